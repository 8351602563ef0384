// The shell's own small commands: `greet` and `app_version`.
#pragma once

#include "common/app_version.hpp"

#include <string_view>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::dispatch {

inline constexpr std::string_view kBuildProfile = "release";

Status attach_shell_commands(Dispatcher& dispatcher);

}  // namespace vd::dispatch
