#include "bars/bar_commands.hpp"

#include <algorithm>
#include <charconv>

#include "common/float_text.hpp"
#include "dispatch/command_table.hpp"

namespace vd::bars {

namespace {

char* put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

}  // namespace

std::string bars_json(std::span<const wave_global::SessionBar> bars) {
  // Keys, five numbers and a count per bar, written in place.
  constexpr std::size_t kBarRoom = 64 + 5 * kMaxJsonNumberChars + 24;
  std::string out(2 + bars.size() * kBarRoom, '\0');
  char* p = out.data();
  *p++ = '[';
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    if (i > 0) *p++ = ',';
    p = write_json_number(put(p, "{\"timeMs\":"), b.time_ms);
    p = write_json_number(put(p, ",\"open\":"), b.open);
    p = write_json_number(put(p, ",\"high\":"), b.high);
    p = write_json_number(put(p, ",\"low\":"), b.low);
    p = write_json_number(put(p, ",\"close\":"), b.close);
    p = put(p, ",\"tickCount\":");
    p = std::to_chars(p, p + 24, b.tick_count).ptr;
    *p++ = '}';
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

Status attach_bar_commands(dispatch::Dispatcher& d) {
  return d.attach("jvr_get_bars", [](const dispatch::Args& args, const dispatch::States& states) {
    const auto& engine = states.get<replay::ReplayEngine>(dispatch::kEngineState);
    auto bars = wave_global::load_bars(engine, args.uint("projectId"), args.str("granularity"), args.opt_num("startMs"),
                                       args.opt_num("endMs"));
    if (!bars) return dispatch::Reply::error(bars.error().display());
    return dispatch::Reply::json(bars_json(*bars));
  });
}

}  // namespace vd::bars
