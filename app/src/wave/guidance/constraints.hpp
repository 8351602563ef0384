// The user's wave constraints as a request carries them, checked and turned
// into the engine's constraint set: version and item count, each item's
// target, the pinned count, the rule set's support for every constrained
// pattern, then the engine's own validation and fingerprint. Pure: reads the
// request, takes no lock. Every failure is INVALID_WAVE_CONSTRAINT for the
// user to mend.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/commands/requests.hpp"
#include "wave/session/command_error.hpp"
#include "wave_core/constraints.hpp"

namespace vd::wave_constraints {

using wave_session::WaveCommandResult;

inline constexpr std::size_t kMaxConstraintItems = 32;

struct ValidatedWaveConstraints {
  wave_core::constraints::ConstraintSet set;
  std::string fingerprint;
  std::vector<std::string> applied_ids;  // items and the pinned count, ascending bytes
  std::optional<std::string> pinned_lineage_id;
  std::optional<wave_commands::WavePinnedCandidateDto> pinned_candidate;
};

// What a constrained request says about its constraints.
struct ConstraintFields {
  std::uint32_t version = 0;
  std::uint64_t revision = 0;
  std::span<const wave_commands::WaveConstraintDto> items;
  const wave_commands::WavePinnedCandidateDto* pinned = nullptr;
  std::string_view rule_set;
};

WaveCommandResult<wave_core::WavePattern> parse_constraint_pattern(std::string_view text);
WaveCommandResult<wave_core::constraints::ConstraintItem> convert_constraint_item(
    const wave_commands::WaveConstraintDto& item);
// In request order; the first failing item's error.
WaveCommandResult<std::vector<wave_core::constraints::ConstraintItem>> convert_constraint_items(
    std::span<const wave_commands::WaveConstraintDto> items);

WaveCommandResult<ValidatedWaveConstraints> validate_constraints(const ConstraintFields& fields);
WaveCommandResult<ValidatedWaveConstraints> validate_constraints(
    const wave_commands::WaveConstrainedAnalyzeRequest& request);
// Nothing when the attempt gives no constraint field at all; otherwise the
// set with version 1 and revision 0 where the attempt leaves them out.
WaveCommandResult<std::optional<ValidatedWaveConstraints>> validate_teaching_constraints(
    const wave_commands::WaveTeachingAttemptRequest& request);

}  // namespace vd::wave_constraints
