// Helpers shared by the broker's source files.
#pragma once

#include <string_view>

#include "broker_core/broker.hpp"
#include "broker_core/order_rules.hpp"

namespace vd::broker {

void emit_warning(std::string_view message);

}  // namespace vd::broker
