// The page compiled into the program (generated at build time from frontend/).
#pragma once

#include "shell/assets.hpp"

namespace vd::shell {

const AssetTable& embedded_page_assets();

}  // namespace vd::shell
