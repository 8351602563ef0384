// Prints every indicator kind over a fixed bar list, value by value as bits,
// through the module's C interface. Built natively and with emscripten; the
// two outputs must be the same bytes.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "../wasm/indicators_module.hpp"

int main() {
  constexpr std::int32_t kCount = 300;
  // Exactly representable prices, so both builds start from the same bits.
  std::vector<double> bars;
  for (std::int32_t i = 0; i < kCount; ++i) {
    const double close = 100.0 + ((i * 37) % 101) * 0.125 - ((i * 13) % 17) * 0.0625 + i * 0.03125;
    bars.insert(bars.end(), {close + 0.5 + (i % 3) * 0.25, close - 0.5 - (i % 5) * 0.125, close,
                             static_cast<double>(10 + (i * 7) % 23)});
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> param_sets = {
      {14, 2, 12, 26, 9, 9, 3, 3},
      {5, -1.5, 3, 4, 1, nan, 2, 1},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {1e30, 2.5, 299, 300, 2, 300, 1, 1},
  };
  std::vector<std::int32_t> kinds;
  std::vector<double> params;
  for (const auto& set : param_sets) {
    for (std::int32_t k = 0; k < 24; ++k) {
      kinds.push_back(k);
      params.insert(params.end(), set.begin(), set.end());
    }
  }
  const auto n = static_cast<std::int32_t>(kinds.size());
  std::vector<double> out(static_cast<std::size_t>(n) * 3 * kCount, 0.0);
  const std::int32_t lines = compute_indicators_batch(n, kinds.data(), params.data(), bars.data(), kCount, out.data());
  std::printf("lines %d\n", lines);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::isnan(out[i])) {
      std::puts("nan");
      continue;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &out[i], sizeof bits);
    std::printf("%016" PRIx64 "\n", bits);
  }
  std::printf("unknown %d\n", compute_indicator(24, params.data(), bars.data(), kCount, out.data()));
  return 0;
}
