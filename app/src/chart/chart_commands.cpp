/*
 * Connects the chart computations to the dispatcher: it registers the readers of the JSON
 * arguments, then the commands that use the converted values. The indicator commands take the
 * replay engine from the shared states, while the pattern scan needs only the bars sent with the
 * call. Registration runs in order and ends at the first failure, whose status goes back to the
 * caller.
 */
#include "chart/chart_commands.hpp"

#include "chart/bar_dto.hpp"
#include "chart/candle_patterns.hpp"
#include "chart/indicator_commands.hpp"
#include "common/large_text.hpp"
#include "bars/page_bars.hpp"
#include "replay/engine.hpp"

namespace vd::chart {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

Status attach_chart_commands(dispatch::Dispatcher& d) {
  VD_TRY(d.define_type<indicators::IndicatorRequest>("IndicatorRequest", &read_indicator_request));
  VD_TRY(d.define_type<std::vector<IndicatorBatchItem>>("[IndicatorBatchRequest]", &read_indicator_batch));
  VD_TRY(d.define_type("[BarDtoAsSent]", &bars::read_bars_as_sent));

  VD_TRY(d.attach("jvr_compute_indicator", [](const Args& a, const States& s) {
    const auto& engine = s.get<replay::ReplayEngine>(dispatch::kEngineState);
    auto output = compute_indicator_command(engine, a.uint("projectId"), a.str("granularity"), a.opt_num("startMs"),
                                            a.opt_num("endMs"), a.get<indicators::IndicatorRequest>("request"));
    if (!output) return Reply::error(output.error());
    std::string out;
    // Reserving by the estimate first spares the growing text repeated copies.
    reserve_large_text(out, indicator_output_size_hint(*output));
    write_indicator_output(out, *output);
    return Reply::json(std::move(out));
  }));

  // Deferred only to hand its reply over before the parts are written (a
  // caller that streams it sends the first while the rest are written).
  VD_TRY(d.attach_deferred("jvr_compute_indicators", [](Args a, States s, dispatch::Responder& responder) {
    const auto& engine = s.get<replay::ReplayEngine>(dispatch::kEngineState);
    auto batch = compute_indicators_parts(engine, a.uint("projectId"), a.str("granularity"), a.opt_num("startMs"),
                                          a.opt_num("endMs"), a.get<std::vector<IndicatorBatchItem>>("requests"));
    if (!batch) return responder.send(Reply::error(batch.error()));
    // Much of the work is still ahead here: the parts compute their indicators when they are
    // written, so the checks that can refuse the batch must all come before this call.
    responder.send_parts(std::move(batch->head), batch->parts, batch->threads);
  }));

  return d.attach("jvr_compute_candle_patterns", [](const Args& a, const States&) {
    // The hits do not point into the bars, so the temporary list may end with this statement.
    const auto hits = scan_candle_patterns(a.get<std::vector<BarDto>>("bars"));
    return Reply::json(candle_patterns_json(hits));
  });
}

}  // namespace vd::chart
