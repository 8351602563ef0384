// Writes the indicator fixture the page's own indicator routines are checked
// against: fixed bars (with a flat stretch, a repeated close and a zero close
// for the division guards) and every kind with a few parameter sets, computed
// by the backend's engine. Missing values are written as null.
#include <cstdio>
#include <string>
#include <vector>

#include "common/float_text.hpp"
#include "indicators/indicator_request.hpp"
#include "indicators/indicators.hpp"

namespace {

using vd::indicators::IndicatorRequest;

std::vector<vd::tickbin::Bar> fixture_bars() {
  std::vector<vd::tickbin::Bar> bars;
  for (int i = 0; i < 160; ++i) {
    double close = 1.1 + ((i * 37) % 101) * 0.00125 - ((i * 13) % 17) * 0.000625 + i * 0.0003125;
    double high = close + 0.0005 + (i % 3) * 0.00025;
    double low = close - 0.0005 - (i % 5) * 0.000125;
    if (i >= 60 && i < 80) close = high = low = 1.15;  // flat: zero ranges and deviations
    if (i == 100) close = 0;                           // a zero close for the ratio guards
    if (i == 100) low = 0;
    vd::tickbin::Bar b{};
    b.start_ns = static_cast<std::int64_t>(i) * 14'400'000'000'000LL;
    b.open = close;
    b.high = high;
    b.low = low;
    b.close = close;
    b.tick_count = static_cast<std::uint32_t>(10 + (i * 7) % 23);
    bars.push_back(b);
  }
  return bars;
}

void number(std::string& out, double v) { vd::append_json_number(out, v); }

}  // namespace

int main() {
  const auto bars = fixture_bars();
  std::string out = "{\"bars\":[";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    if (i > 0) out += ',';
    out += "{\"timeMs\":" + std::to_string(b.start_ns / 1'000'000) + ",\"open\":";
    number(out, b.open);
    out += ",\"high\":";
    number(out, b.high);
    out += ",\"low\":";
    number(out, b.low);
    out += ",\"close\":";
    number(out, b.close);
    out += ",\"tickCount\":" + std::to_string(b.tick_count) + "}";
  }
  out += "],\"cases\":[";
  // Each kind with its usual parameters, short ones, a window of one and
  // one longer than the bars.
  struct Params {
    std::uint64_t period, fast, slow, signal, k, d, j;
    double std_mult;
  };
  const Params sets[] = {
      {14, 12, 26, 9, 9, 3, 3, 2},
      {5, 3, 7, 4, 5, 2, 2, 1.5},
      {1, 1, 2, 1, 1, 1, 1, -0.5},
      {200, 150, 170, 180, 200, 3, 3, 2},
  };
  bool first = true;
  for (const Params& p : sets) {
    for (std::size_t k = 0; k < vd::indicators::kIndicatorKindCount; ++k) {
      const auto kind = static_cast<vd::indicators::IndicatorKind>(k);
      IndicatorRequest r;
      r.kind = std::string(vd::indicators::kind_text(kind));
      r.period = p.period;
      r.std_mult = p.std_mult;
      r.fast = p.fast;
      r.slow = p.slow;
      r.signal = p.signal;
      r.k_period = p.k;
      r.d_period = p.d;
      r.j_period = p.j;
      auto spec = vd::indicators::indicator_spec_from_request(r);
      if (!spec) {
        std::fprintf(stderr, "%s\n", spec.error().c_str());
        return 1;
      }
      const auto series = vd::indicators::compute_indicator(bars, *spec);
      if (!first) out += ',';
      first = false;
      out += "\n{\"request\":{\"kind\":\"" + r.kind + "\",\"period\":" + std::to_string(p.period) + ",\"stdMult\":";
      number(out, p.std_mult);
      out += ",\"fast\":" + std::to_string(p.fast) + ",\"slow\":" + std::to_string(p.slow) +
             ",\"signal\":" + std::to_string(p.signal) + ",\"kPeriod\":" + std::to_string(p.k) +
             ",\"dPeriod\":" + std::to_string(p.d) + ",\"jPeriod\":" + std::to_string(p.j) + "},\"lines\":[";
      for (std::size_t l = 0; l < series.lines.size(); ++l) {
        if (l > 0) out += ',';
        out += "{\"name\":\"" + std::string(series.lines[l].name) + "\",\"values\":[";
        for (std::size_t i = 0; i < series.lines[l].values.size(); ++i) {
          if (i > 0) out += ',';
          const double v = series.lines[l].values[i];
          if (v != v) {
            out += "null";
          } else {
            number(out, v);
          }
        }
        out += "]}";
      }
      out += "]}";
    }
  }
  out += "\n]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
