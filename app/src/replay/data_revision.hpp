// The data revision of an opened source: 64 lower-case hexadecimal digits of
// a SHA-256 over the source's meta, its first and last tick and the identity
// of the file (size and modification time of a tick file, the manifest bytes
// of a tick package). Any change of those gives a new revision; the wave
// layer uses it to notice changed data. It never fails: what cannot be read
// is left out of the digest.
#pragma once

#include <filesystem>
#include <string>

#include "tick_bin/market_data_source.hpp"

namespace vd::replay {

// A manifest larger than this is left out of the digest rather than read.
inline constexpr std::uintmax_t kMaxRevisionManifestBytes = 64ull << 20;

std::string data_revision(const std::filesystem::path& path, const tickbin::MarketDataSource& source);

}  // namespace vd::replay
