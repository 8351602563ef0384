// Decimal text of a count or an offset, for the chunk files' error texts.
#pragma once

#include <cstdint>
#include <string>

namespace vd::tickbin {

inline std::string str(std::uint64_t v) { return std::to_string(v); }

}  // namespace vd::tickbin
