// BarDto: one bar as the page sends it to the analysis commands. The chart's
// candle scan and the structure analyses read the same "[BarDto]" argument.
#pragma once

#include "structure_core/common.hpp"

namespace vd::chart {

using BarDto = structure::BarDto;

}  // namespace vd::chart
