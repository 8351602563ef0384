// The chart analysis commands of this module: the indicator commands over an
// open replay session ("engine") and the candle pattern scan over page bars.
#pragma once

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::chart {

// Defines the readers of "IndicatorRequest", "[IndicatorBatchRequest]" and
// "[BarDto]" and attaches `jvr_compute_indicator`, `jvr_compute_indicators`
// and `jvr_compute_candle_patterns`.
Status attach_chart_commands(dispatch::Dispatcher& dispatcher);

}  // namespace vd::chart
