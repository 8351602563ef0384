// The per-anchor beam search. From one anchor it starts two-point prefixes on
// the anchor's outgoing edges for every ordinary pattern of the rule set,
// drops those a hard rule already forbids, grows the rest one leg per layer
// (a separate beam per direction, Up first) and evaluates every prefix that
// reaches its pattern's length. Hard-valid counts are kept as candidates in
// the search context; prefixes that end at the developing pivot are recorded
// as snapshots. Every budget counts over the whole search: a spent budget
// stops the search with a truncation, never with an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/constraints.hpp"
#include "wave_core/error.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_core/search/prefix.hpp"
#include "wave_core/search/priority.hpp"
#include "wave_core/search/settings.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::search {

// The cancel check of a flag: true when it reads 1 or 2.
inline std::function<bool()> cancel_check(const CancelFlag* flag) {
  if (flag == nullptr) return {};
  return [flag] { return is_cancelled(*flag); };
}

// What the ranking reads of a count's scoring (scoring::stability_score)
// under a rule set: the fit score, the number of the rule set the scoring
// gives, the raw score and weight of each intrinsic stability record, and how
// many records the fit and the stability gave.
struct ScoreNumbers {
  RuleSet rule_set;  // scored under
  std::uint16_t fit_score = 0;
  std::uint8_t scored_rule_set = 0;
  struct RawAndWeight {
    std::uint16_t raw = 0;
    std::uint16_t weight = 0;
  };
  std::vector<RawAndWeight> intrinsic;
  std::uint64_t records = 0;
};

// A complete, hard-valid count as the search keeps it; it owns its parts.
struct WaveCandidate {
  CandidateEvaluation evaluation;  // the full evaluation: id text, findings, rule set, direction, pattern
  std::vector<Pivot> pivots;       // in path order
  std::vector<std::string> edge_ids;
  PriorityKey priority;  // of the prefix it was completed from
  bool fallback = false;  // completed from a fallback anchor
  // What scoring it gives, when a kept anchor run knows it; the ranking reads
  // it instead of scoring the count and drops it, so that no ranked candidate
  // keeps a run alive.
  std::shared_ptr<const ScoreNumbers> score;
  // A count taken from a kept anchor run comes without its findings, which
  // no stage reads before the count is output: they are this count of the
  // run's (the same at any slide but a diagonal's wedge finding, see
  // `judged_at_own_bars`). The ranking copies them into the entries it
  // outputs (own_findings) and drops the pointer, as it drops `score`.
  std::shared_ptr<const WaveCandidate> findings_of;
  // Set on a diagonal taken across a slide: its wedge finding names bars,
  // so that finding is worked out again at the count's own pivots when the
  // count leaves the search. Its validity needs no new judging before, since
  // a run is only taken across a slide while every wedge moves exactly
  // (AnchorReuse::moves_exactly).
  bool judged_at_own_bars = false;
};

// Gives the count its findings when it borrows them (see
// WaveCandidate::findings_of): a count that leaves the search owns them.
// `tick_size`: the search's, for a count whose findings are judged again.
WaveStatus own_findings(WaveCandidate& candidate, double tick_size);

// Snapshots of prefixes ending at the developing pivot kept by one search.
inline constexpr std::size_t kMaxDevelopingSnapshots = 256;
// The cancel flag is read every this many expansion steps.
inline constexpr std::uint64_t kCancelPollInterval = 256;

// What one anchor added to a search that ran to its end inside every
// budget: its counts, its candidates and its snapshots, in the order made.
// An anchor's search reads nothing but the pivots and edges on its paths and
// the budgets left, so over a graph whose nodes and edges within a path's
// reach of the anchor are the same, with as much of every budget left, it
// adds exactly this again. It reads bar indexes only to order points and as
// differences, except in a diagonal's wedge (rules/diagonal.hpp), so over the
// same nodes and edges moved by a number of bars (a window that slid) it adds
// the same with every bar index moved by as much, a diagonal's wedge finding
// worked out at the new bars.
struct AnchorRun {
  SearchStatistics added;
  std::vector<WaveCandidate> completed;
  std::vector<PrefixSnapshot> snapshots;
  // The scoring of each completed count, in order, for a run of the main
  // search whose counts all scored; otherwise empty. Scoring reads bar
  // indexes only as differences, except in a diagonal's wedge, so a count
  // moved by a slide scores the same unless it is a diagonal.
  std::vector<ScoreNumbers> scores;
  // The origin (see AnchorRunBook) of the search that made it: its bar
  // indexes count from that bar.
  std::uint64_t origin = 0;
  // Its allocation and what it holds, approximately (wave_core/heap_bytes.hpp),
  // weighed once when the run is made.
  std::uint64_t heap_bytes = 0;
};

// What one child-count search of the recursive seeds added (search/recursion.hpp),
// by leg (start, end, direction), pattern and generation.
struct TargetRun;
// What the ranking made of one output count (search/ranking.hpp), by count id.
struct RankedRecord;
using TargetKey = std::tuple<PivotId, PivotId, WaveDirection, WavePattern, std::uint64_t>;

// The anchor runs of one search (the main search's two phases and the
// developing-prefix search), by phase and anchor, and its target runs.
struct AnchorRunBook {
  std::map<std::pair<std::uint8_t, PivotId>, std::shared_ptr<const AnchorRun>> runs;
  std::map<TargetKey, std::shared_ptr<const TargetRun>> targets;
  std::map<std::string, std::shared_ptr<const RankedRecord>> ranked;
  // Where the window of its search starts, in bars from a fixed bar of the
  // series: a window that slid by s bars files its book at the earlier
  // book's origin plus s, so a run whose origin is lower by s holds each bar
  // index s higher than this window's.
  std::uint64_t origin = 0;
  // The runs that stood for the main search's primary anchors, in anchor
  // order, when every one of them filed its run, and the number of clusters
  // (at `primary_differences` positions) of the counts they completed, which
  // decides whether the fallback anchors are searched. A later search whose
  // primary anchors take these same runs in the same order completes the
  // same counts, bar indexes and wedge findings aside, which the clusters
  // do not read: it takes the number. Empty when a primary anchor filed none.
  std::vector<const AnchorRun*> primary;
  std::size_t primary_clusters = 0;
  std::size_t primary_differences = 0;
  // The approximate heap bytes of its maps and of `primary`: each node and
  // the weight of the run it files, added as the run is filed (see keep_run),
  // and the list's slots. A run carried over from an earlier book brings the
  // weight it was given when made.
  std::uint64_t heap_bytes = 0;
};

// Files the run under its key unless the key is filed already, adding the
// node and the run's weight to the book's.
void keep_run(AnchorRunBook& book, const std::pair<std::uint8_t, PivotId>& key, std::shared_ptr<const AnchorRun> run);

// How a search takes anchor runs from an earlier search of the same rule set,
// settings and tick size, without constraints, and keeps its own for the next.
struct AnchorReuse {
  std::shared_ptr<const AnchorRunBook> earlier;  // none: every anchor is searched
  // For each node of this search's graph, the fewest edges from it to a node
  // whose pivot or outgoing edges differ from the earlier graph's (0: it
  // differs itself; a node not listed counts as 0).
  std::map<PivotId, std::uint64_t> changed_distance;
  std::shared_ptr<AnchorRunBook> made = std::make_shared<AnchorRunBook>();
  // Whether a run made at another origin than made->origin may be taken, its
  // bar indexes moved: only when every wedge of this graph and the earlier
  // one moves with its bars (rules::diagonal::wedges_move_with_their_bars).
  // The same holds for target runs.
  bool moves_exactly = false;
  std::uint64_t reused = 0;          // anchors taken from `earlier`
  std::uint64_t reused_targets = 0;  // target searches taken from `earlier`
  bool reused_clusters = false;      // the primary counts' cluster number taken from `earlier`
  std::uint64_t reused_ranked = 0;   // output counts whose records were taken from `earlier`
};

// For each node of `after`, the fewest edges to a node whose pivot (bit for
// bit) or list of outgoing edges differs from `before`'s or that `before`
// lacks. `slide`: the bars by which the window of `after` starts later, so
// that each of `before`'s bar indexes is compared less that many.
std::map<PivotId, std::uint64_t> changed_distance(const ScaleGraph& before, const ScaleGraph& after,
                                                  std::uint64_t slide = 0);

// Moves a kept run's pivots to a window that starts `shift` bars later: each
// bar index `shift` lower. False, with the pivots part moved, when one would
// fall before the window.
bool shift_pivots(std::vector<Pivot>& pivots, std::uint64_t shift);

// Whether a count's findings read its bar indexes other than as differences
// (a diagonal's wedge, whose apex is a bar): a count moved to other bars is
// judged again then; every other finding stays as it was.
bool judged_at_absolute_bars(std::span<const RuleFinding> findings);

// The snapshots of a run taken from an earlier search, read in place: the
// run's list, each bar index `shift` higher than this search's, recorded
// after the first `at` of the search's own snapshots.
struct LentSnapshots {
  std::shared_ptr<const AnchorRun> run;
  std::uint64_t shift = 0;
  std::size_t at = 0;
};

// The state of one search, shared by every call of search_anchor.
struct SearchContext {
  RuleSetDefinition definition;
  std::vector<WaveCandidate> completed;  // completion order, at most max_completed
  std::vector<PrefixSnapshot> developing_snapshots;  // recording order, at most 256
  SearchStatistics statistics;
  const SearchGraph* graph = nullptr;  // borrowed
  std::function<bool()> cancel;  // true once the analysis is cancelled; empty: never
  const constraints::AppliedConstraints* constraints = nullptr;  // borrowed, optional
  double tick_size = 0;
  SearchSettings settings;
  bool evaluate = true;  // false: complete prefixes are dropped unevaluated
  SearchTruncation truncation = SearchTruncation::None;
  std::uint64_t dropped_snapshots = 0;  // snapshots not kept because 256 were held
  // False: a search whose snapshots no one reads holds empty ones in their
  // place, only their count (the budget above) mattering.
  bool snapshots_read = true;
  std::vector<LentSnapshots> lent_snapshots;  // lending order
  std::size_t lent_snapshot_count = 0;
  AnchorReuse* reuse = nullptr;  // borrowed, optional
  std::uint8_t phase = 0;        // which search of a frame this is, for `reuse`

  bool cancelled() const { return cancel && cancel(); }
  // The snapshots recorded so far, own and lent.
  std::size_t snapshot_count() const { return developing_snapshots.size() + lent_snapshot_count; }
};

// Every snapshot of the search, own and lent, in recording order, each with
// the bars its pivots are to be moved lower by.
std::vector<std::pair<const PrefixSnapshot*, std::uint64_t>> recorded_snapshots(const SearchContext& context);

// The point a label names in a count of the pattern: origin 0, one..five
// 1..5 (impulse, diagonal), a..c 1..3 (zigzags, flats, triangles), d, e 4, 5
// (triangles), w, x, y 1..3 and z 5 (the combinations that have them). None
// for "any point" and for a label the pattern does not have.
std::optional<std::size_t> label_point_index(PointLabel label, WavePattern pattern);

// Keep-going false: a budget ran out and the caller ends its anchor phase.
WaveResult<bool> search_anchor(SearchContext& context, const PivotId& anchor, bool fallback);

// Whether the points (a prefix or a whole count) can still satisfy the hard
// pattern, direction and point items of the constraints.
bool path_satisfies_constraints(const constraints::AppliedConstraints* constraints, WavePattern pattern,
                                WaveDirection direction, std::span<const Pivot> points);

// Records a snapshot of a prefix of 4 points (any pattern) or 5-6 points
// (five-leg patterns only) while fewer than 256 are held.
WaveStatus record_developing_prefix(SearchContext& context, const SearchPrefix& prefix);

// Hard-rule codes of the violated findings, in finding order.
std::vector<HardRuleId> collect_failed_rule_ids(std::span<const RuleFinding> findings);

// Budgets of an evaluation outside any beam (the child-seed search).
struct PrefixEvaluationCounters {
  static constexpr std::uint64_t kMaxEvaluations = 65'536;
  static constexpr std::uint64_t kMaxCompletions = 32'768;
  static constexpr std::uint8_t kReasonEvaluationBudget = 1;
  static constexpr std::uint8_t kReasonCompletionBudget = 2;
  static constexpr std::uint8_t kReasonNone = 6;
  std::uint64_t evaluations = 0;
  std::uint64_t completions = 0;
  std::uint8_t truncation = kReasonNone;
};

// One complete prefix evaluated under the counters' own budgets: the
// candidate, nothing (not hard-valid or a budget spent), or an error.
WaveResult<std::optional<WaveCandidate>> evaluate_prefix(const RuleSet& rule_set, const SearchPrefix& prefix,
                                                         const PivotLookup& pivots, double tick_size,
                                                         PrefixEvaluationCounters& counters,
                                                         const CancelFlag* cancel);

namespace state {

// Appends while fewer than max_completed are held (counting a valid
// completion); otherwise records the completion budget and drops it.
bool push_candidate(SearchContext& context, WaveCandidate candidate);

}  // namespace state
}  // namespace vd::wave_core::search
