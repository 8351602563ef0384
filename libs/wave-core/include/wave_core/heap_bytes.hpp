// Approximate heap bytes of the records a seed keeps for the next run beside
// its analysis (the anchor runs of its search and its C-wave windows): every
// vector's capacity times its element's size, every text's capacity once it
// no longer fits inside the string object, and the same again for what each
// element holds. Whoever makes such records weighs them once and keeps the
// number with them: a cache that weighs a seed on every step then reads a
// number instead of walking records that mostly carry over from the last step.
#pragma once

#include <cstdint>
#include <vector>

namespace vd::wave_core {

namespace search {
struct AnchorRun;
struct RecursionCandidate;
struct RankedRecord;
}  // namespace search
namespace current_wave {
struct CWaveWindow;
}  // namespace current_wave

namespace heap_bytes {

// The links and colour of a std::map node, besides the value it holds.
inline constexpr std::uint64_t kMapNodeLinks = 32;
// The reference counts std::make_shared puts beside the object it makes.
inline constexpr std::uint64_t kSharedCounts = 16;

// What each holds beyond its own object (the run's heap_bytes is not read).
std::uint64_t held_by(const search::AnchorRun& run);
std::uint64_t held_by(const std::vector<search::RecursionCandidate>& found);
std::uint64_t held_by(const std::vector<current_wave::CWaveWindow>& windows);
std::uint64_t held_by(const search::RankedRecord& record);

}  // namespace heap_bytes
}  // namespace vd::wave_core
