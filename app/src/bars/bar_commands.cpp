#include "bars/bar_commands.hpp"

#include "common/float_text.hpp"
#include "dispatch/command_table.hpp"

namespace vd::bars {

std::string bars_json(std::span<const wave_global::SessionBar> bars) {
  std::string out;
  out.reserve(16 + bars.size() * 120);
  out += '[';
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    if (i > 0) out += ',';
    out += "{\"timeMs\":";
    append_json_number(out, b.time_ms);
    out += ",\"open\":";
    append_json_number(out, b.open);
    out += ",\"high\":";
    append_json_number(out, b.high);
    out += ",\"low\":";
    append_json_number(out, b.low);
    out += ",\"close\":";
    append_json_number(out, b.close);
    out += ",\"tickCount\":";
    out += std::to_string(b.tick_count);
    out += '}';
  }
  out += ']';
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
