// Records for the tests: seeded random records covering every member kind,
// and a JSON-aware white-space remover.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "project/record.hpp"

namespace vd::project::testing {

// A record with random account values, every trade action variant, opaque
// members of every JSON kind (nested, with awkward text) and wave settings
// that are default, typed or preserved. Reading its writing gives it back.
ProjectDiskState random_record(std::uint64_t seed);

// The text without the white space outside strings.
std::string strip_json_space(const std::string& text);

// A record of about `bytes` bytes of pretty text (mostly opaque shapes).
ProjectDiskState sized_record(std::size_t bytes, std::uint64_t seed);

}  // namespace vd::project::testing
