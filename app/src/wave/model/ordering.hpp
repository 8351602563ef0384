// The candidate list a person sees: ordered by the engine's ranks when they
// are usable, else by scores; the first few places spread over the
// combination patterns; a candidate with a recursive structure kept in view;
// cut to the frame's candidate limit and numbered; then the candidates that
// end at the right edge are marked current and one of them is chosen.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/model/candidate.hpp"
#include "wave/model/frame_records.hpp"

namespace vd::wave_types {

// Candidates whose ids a recursive structure names, ordered bytewise.
using RecursiveCandidateIds = std::set<std::string, std::less<>>;

// Orders, spreads, promotes, cuts to limit and renumbers (1 = first).
// order_ranks: the rank each candidate is ordered by, in list order (a
// shared candidate holds the number of an earlier list); without, its own.
void order_candidates(CandidateList& candidates, std::span<const std::uint64_t> order_ranks, std::uint64_t limit,
                      const RecursiveCandidateIds& recursive_ids);
void order_candidates(CandidateList& candidates, std::uint64_t limit, const RecursiveCandidateIds& recursive_ids);
void order_candidates(std::vector<PublicCandidate>& candidates, std::uint64_t limit,
                      const RecursiveCandidateIds& recursive_ids);

// Sets isCurrent on the candidates that end on one of the last two pivots
// (sorted_pivots: the frame's pivots in their published order) at most 8
// bars before the last bar, and returns the id of the one to show as
// current: fewest pivots after it, a developing terminal first (as the
// candidate's confirmation tells), nearest the last bar, best rank, smallest
// id. Every other candidate's flag is cleared.
std::optional<std::string> mark_current_candidates(CandidateList& candidates,
                                                   const EntryList<PublicPivot>& sorted_pivots,
                                                   std::optional<std::uint64_t> last_bar_index);
std::optional<std::string> mark_current_candidates(std::vector<PublicCandidate>& candidates,
                                                   const EntryList<PublicPivot>& sorted_pivots,
                                                   std::optional<std::uint64_t> last_bar_index);

}  // namespace vd::wave_types

namespace vd::wave_session {

// The first `limit` candidates whose id is not the excluded one, in list order.
std::vector<wave_types::PublicCandidate> drop_excluded_candidates(std::vector<wave_types::PublicCandidate> candidates,
                                                                  std::optional<std::string_view> excluded_id,
                                                                  std::uint64_t limit);
std::vector<wave_types::PublicCandidate> drop_excluded_candidates(const wave_types::CandidateList& candidates,
                                                                  std::optional<std::string_view> excluded_id,
                                                                  std::uint64_t limit);

}  // namespace vd::wave_session
