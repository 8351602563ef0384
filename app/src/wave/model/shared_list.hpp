// The public model shares its evidence lists the way the engine's records do.
#pragma once

#include "wave_core/shared_list.hpp"

namespace vd::wave_types {

using wave_core::SharedList;

}  // namespace vd::wave_types
