// The broker has no logging library: it reports its few warnings (an order
// cancelled because its fill failed validation, position ids running out)
// through one hook that the application sets. The default drops them.
#pragma once

#include <string_view>

namespace vd::broker {

inline constexpr std::string_view kLogTarget = "broker_core";

using WarningSink = void (*)(std::string_view target, std::string_view message);

// Installs the hook (nullptr restores the default). Set it once at start-up,
// before any broker runs on another thread.
void set_warning_sink(WarningSink sink);

}  // namespace vd::broker
