// The account records that a project record carries are the broker's own:
// position mode, order side, cost model and account settings.
#pragma once

#include "broker_core/types.hpp"

namespace vd::project {

using broker::AccountSettings;
using broker::CostModel;
using broker::PositionMode;
using broker::Side;

}  // namespace vd::project
