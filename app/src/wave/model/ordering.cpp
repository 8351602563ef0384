/*
 * Ordering works on pairs of a candidate entry and the rank it is sorted by, so a rank can be
 * applied without writing to the entry. The vector overloads wrap their input in a CandidateList,
 * and both shorter order_candidates forms end in the one that takes ranks. There the sort comes
 * first, then two steps that rearrange the head, then the cut, then the numbering.
 * mark_current_candidates reads the rank field as a tie-break, so it belongs after that numbering.
 * drop_excluded_candidates neither sorts nor renumbers.
 */
#include "wave/model/ordering.hpp"

#include <algorithm>
#include <compare>
#include <tuple>
#include <unordered_map>

namespace vd::wave_types {
namespace {

// A candidate as ordering sees it: its entry and the rank it is ordered by
// (the one its conversion gives; a shared entry still holds the rank of the
// list it was numbered in).
struct Placed {
  CandidateList::Entry entry;
  std::uint64_t rank = 0;
  const PublicCandidate& operator*() const { return *entry; }
  const PublicCandidate* operator->() const { return entry.get(); }
};

// Ranks 3, 1, 7 pass, since gaps do not matter, while 1, 2, 2 and 0, 1, 2 fail. One bad rank
// rejects the ranks of the whole list. An empty list passes.
bool engine_ranks_usable(const std::vector<Placed>& candidates) {
  std::vector<std::uint64_t> ranks;
  ranks.reserve(candidates.size());
  for (const auto& c : candidates) {
    if (c.rank == 0) return false;
    ranks.push_back(c.rank);
  }
  std::sort(ranks.begin(), ranks.end());
  return std::adjacent_find(ranks.begin(), ranks.end()) == ranks.end();
}

// Scores compare in the total order of doubles, so a NaN has one fixed place
// and the sort stays a strict weak order.
bool score_order(const Placed& a, const Placed& b) {
  // The arguments are swapped so that the higher score comes first; rank and id below compare the
  // plain way, smaller first.
  if (auto c = std::strong_order(b->scores.ranking, a->scores.ranking); c != 0) return c < 0;
  if (auto c = std::strong_order(b->scores.stability, a->scores.stability); c != 0) return c < 0;
  if (auto c = std::strong_order(b->scores.fit, a->scores.fit); c != 0) return c < 0;
  if (a.rank != b.rank) return a.rank < b.rank;
  return a->id < b->id;
}

// Picks combination candidates of patterns not yet picked, up to w - 1, then
// fills up to w from the head; the picked ones lead in their sorted order.
void spread_combination_patterns(std::vector<Placed>& candidates, std::size_t w) {
  // With w = 3 and the list A1, A2, x, B1, where A and B are combination patterns and x is no
  // combination, the first loop picks A1 and B1, the fill adds A2, and the result is A1, A2, B1,
  // x.
  std::vector<bool> picked(candidates.size(), false);
  std::set<std::string_view> patterns;
  std::size_t count = 0;
  for (std::size_t i = 0; i < candidates.size() && count + 1 < w; ++i) {
    if (candidates[i]->kind != "combination") continue;
    if (!patterns.insert(candidates[i]->pattern_type).second) continue;
    picked[i] = true;
    ++count;
  }
  if (count == 0) return;
  for (std::size_t i = 0; i < candidates.size() && count < w; ++i) {
    if (picked[i]) continue;
    picked[i] = true;
    ++count;
  }
  std::vector<Placed> arranged;
  arranged.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (picked[i]) arranged.push_back(std::move(candidates[i]));
  }
  // This pass must test picked and not the entries, because the picked entries have already been
  // moved from.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!picked[i]) arranged.push_back(std::move(candidates[i]));
  }
  candidates = std::move(arranged);
}

// Needs w to be at most the list size, since the first loop does not check its index. With w = 5
// and the first match at index 7, that candidate lands at index 4, and the former 4, 5 and 6
// become 5, 6 and 7.
void keep_recursive_in_view(std::vector<Placed>& candidates, std::size_t w,
                            const RecursiveCandidateIds& recursive_ids) {
  // Without the test for 0, w - 1 would point before the first element in the rotate.
  if (w == 0 || recursive_ids.empty()) return;
  for (std::size_t i = 0; i < w; ++i) {
    if (recursive_ids.contains(candidates[i]->id)) return;
  }
  for (std::size_t i = w; i < candidates.size(); ++i) {
    if (!recursive_ids.contains(candidates[i]->id)) continue;
    // Position w (1-based) is index w - 1; the candidates from there move down one.
    std::rotate(candidates.begin() + static_cast<std::ptrdiff_t>(w - 1),
                candidates.begin() + static_cast<std::ptrdiff_t>(i),
                candidates.begin() + static_cast<std::ptrdiff_t>(i + 1));
    return;
  }
}

}  // namespace

void order_candidates(CandidateList& candidates, std::span<const std::uint64_t> order_ranks, std::uint64_t limit,
                      const RecursiveCandidateIds& recursive_ids) {
  std::vector<Placed> placed;
  placed.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A candidate past the end of order_ranks gets rank 0, which engine_ranks_usable refuses, so a
    // short rank list sends the whole list to the score order.
    placed.push_back({std::move(candidates.entries()[i]), i < order_ranks.size() ? order_ranks[i] : 0});
  }
  if (engine_ranks_usable(placed)) {
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      return a.rank != b.rank ? a.rank < b.rank : a->id < b->id;
    });
  } else {
    std::stable_sort(placed.begin(), placed.end(), score_order);
  }
  // The head is at most 5 places and never larger than the list or the limit: 12 candidates with
  // limit 3 give w = 3. A candidate promoted into the head therefore survives the cut.
  const std::size_t w =
      static_cast<std::size_t>(std::min<std::uint64_t>({static_cast<std::uint64_t>(placed.size()), 5, limit}));
  if (w >= 2) spread_combination_patterns(placed, w);
  keep_recursive_in_view(placed, w, recursive_ids);
  if (placed.size() > limit) placed.resize(static_cast<std::size_t>(limit));
  auto& entries = candidates.entries();
  entries.clear();
  for (auto& p : placed) entries.push_back(std::move(p.entry));
  // A rank that already fits is left alone, so a shared entry is not edited without need.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].rank != i + 1) candidates.edit(i).rank = i + 1;
  }
}

void order_candidates(CandidateList& candidates, std::uint64_t limit, const RecursiveCandidateIds& recursive_ids) {
  std::vector<std::uint64_t> ranks;
  ranks.reserve(candidates.size());
  for (const auto& c : candidates) ranks.push_back(c.rank);
  order_candidates(candidates, ranks, limit, recursive_ids);
}

void order_candidates(std::vector<PublicCandidate>& candidates, std::uint64_t limit,
                      const RecursiveCandidateIds& recursive_ids) {
  CandidateList list(std::move(candidates));
  order_candidates(list, limit, recursive_ids);
  candidates = list.values();
}

std::optional<std::string> mark_current_candidates(CandidateList& candidates,
                                                   const EntryList<PublicPivot>& sorted_pivots,
                                                   std::optional<std::uint64_t> last_bar_index) {
  std::vector<bool> current(candidates.size(), false);
  std::optional<std::string> chosen;
  if (!sorted_pivots.empty() && last_bar_index) {
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(sorted_pivots.size());
    for (std::size_t i = 0; i < sorted_pivots.size(); ++i) position.emplace(sorted_pivots[i].id, i);

    using Key = std::tuple<std::size_t, bool, std::uint64_t, std::uint64_t, std::string_view>;
    std::optional<Key> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto& c = candidates[i];
      if (c.pivot_ids.empty() || !c.endpoint_bar_index || *c.endpoint_bar_index > *last_bar_index) continue;
      const auto it = position.find(c.pivot_ids.back());
      if (it == position.end()) continue;
      // With 10 pivots and the candidate's last pivot at index 8, after is 1. Endpoint bar 95 and
      // last bar 100 give distance 5, so the candidate is current; endpoint bar 91 gives 9, so it
      // is not. Endpoints beyond the last bar were skipped above, so the subtraction cannot wrap.
      const std::size_t after = sorted_pivots.size() - 1 - it->second;
      const std::uint64_t distance = *last_bar_index - *c.endpoint_bar_index;
      if (after > 1 || distance >= 9) continue;
      current[i] = true;
      const bool confirmed_end = c.confirmation.terminal_pivot != "developing";
      // The smallest key wins, field by field, and false sorts before true. A confirmed end on the
      // last pivot still beats a developing one on the pivot before it, because after is compared
      // first.
      Key key{after, confirmed_end, distance, c.rank, c.id};
      if (!best || key < *best) best = key;
    }
    // The key only views the candidate's id, so the text is copied before the edits below.
    if (best) chosen = std::string(std::get<4>(*best));
  }
  // A candidate is written to only when its flag changes, so a shared one stays shared.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].is_current != current[i]) candidates.edit(i).is_current = current[i];
  }
  return chosen;
}

std::optional<std::string> mark_current_candidates(std::vector<PublicCandidate>& candidates,
                                                   const EntryList<PublicPivot>& sorted_pivots,
                                                   std::optional<std::uint64_t> last_bar_index) {
  CandidateList list(std::move(candidates));
  auto chosen = mark_current_candidates(list, sorted_pivots, last_bar_index);
  candidates = list.values();
  return chosen;
}

}  // namespace vd::wave_types

namespace vd::wave_session {

std::vector<wave_types::PublicCandidate> drop_excluded_candidates(std::vector<wave_types::PublicCandidate> candidates,
                                                                  std::optional<std::string_view> excluded_id,
                                                                  std::uint64_t limit) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < candidates.size() && kept < limit; ++i) {
    // The excluded candidate uses up no place: with limit 3 and the excluded one at index 1,
    // indexes 0, 2 and 3 are kept.
    if (excluded_id && candidates[i].id == *excluded_id) continue;
    // Until something is dropped kept equals i, and the test avoids moving a candidate onto
    // itself.
    if (kept != i) candidates[kept] = std::move(candidates[i]);
    ++kept;
  }
  candidates.resize(kept);
  return candidates;
}

std::vector<wave_types::PublicCandidate> drop_excluded_candidates(const wave_types::CandidateList& candidates,
                                                                  std::optional<std::string_view> excluded_id,
                                                                  std::uint64_t limit) {
  std::vector<wave_types::PublicCandidate> kept;
  for (const auto& c : candidates) {
    // Testing before the push makes limit 0 give an empty result.
    if (kept.size() >= limit) break;
    if (excluded_id && c.id == *excluded_id) continue;
    kept.push_back(c);
  }
  return kept;
}

}  // namespace vd::wave_session
