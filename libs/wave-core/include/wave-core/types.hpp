// Shared wave-engine values that geometry and scoring need: the direction of
// a pattern and the scoring-invariant failure of the analysis error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vd::wave_core {

// A pattern's direction is that of its first leg.
enum class WaveDirection : std::uint8_t { Up = 0, Down = 1 };

// A broken scoring contract: the guideline whose measure failed (or
// "score-aggregate" for the weighted aggregation) and a fixed reason text.
struct ScoringInvariant {
  std::string guideline_id;
  std::string_view reason;  // always a string literal

  // "scoring invariant <guideline>: <reason>"
  std::string message() const;
  friend bool operator==(const ScoringInvariant&, const ScoringInvariant&) = default;
};

}  // namespace vd::wave_core
