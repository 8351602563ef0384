#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "frame_fixtures.hpp"
#include "wave_core/current_wave.hpp"
#include "wave_core/features.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/heap_bytes.hpp"
#include "wave_core/incremental.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/rules/diagonal.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/ranking.hpp"
#include "wave_core/search/recursion.hpp"

namespace vd::wave_core::incremental {
namespace {

using testing::dump;
using testing::generated_series;
using testing::profile_at;
using testing::session_config;

constexpr FrameProfile kProfile = FrameProfile::ClassicV1Standard;

IncrementalRequest request_of(const std::vector<WaveBar>& bars, std::shared_ptr<const IncrementalAnalysis> seed,
                              FrameProfile profile = kProfile, std::string key = "series") {
  IncrementalRequest r;
  r.source_key = std::move(key);
  r.config = session_config(profile);
  r.bars = bars;
  r.cursor_time_ms = bars.back().time_ms;
  r.stable_bar_count = bars.size() - 1;  // the last bar is still forming
  r.seed = std::move(seed);
  return r;
}

std::shared_ptr<const IncrementalAnalysis> run(const std::vector<WaveBar>& bars,
                                               std::shared_ptr<const IncrementalAnalysis> seed,
                                               FrameProfile profile = kProfile, std::string key = "series") {
  auto r = analyze_incremental(request_of(bars, std::move(seed), profile, std::move(key)), nullptr, nullptr);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  if (!r) return nullptr;
  return std::make_shared<const IncrementalAnalysis>(std::move(*r));
}

// A call under the given settings; null when it fails (a test failure).
std::shared_ptr<const IncrementalAnalysis> run_with(const AnalysisConfig& config, const std::vector<WaveBar>& bars,
                                                    std::shared_ptr<const IncrementalAnalysis> seed) {
  IncrementalRequest r = request_of(bars, std::move(seed));
  r.config = config;
  auto out = analyze_incremental(std::move(r), nullptr, nullptr);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? std::make_shared<const IncrementalAnalysis>(std::move(*out)) : nullptr;
}

std::string full_dump(const std::vector<WaveBar>& bars, FrameProfile profile = kProfile) {
  auto a = analysis::analyze(profile_rule_set(profile), bars, bars.back().time_ms, session_config(profile), nullptr);
  EXPECT_TRUE(a);
  return a ? dump(*a, false) : std::string();
}

const FrameAnalysis& frame(const IncrementalAnalysis& a) { return *a.automatic().value(); }

// Whatever path a call takes, its analysis equals the whole analysis of the
// same bars: series grown one bar at a time from the previous seed.
TEST(IncrementalAnalysis, AppendedBarsGiveTheWholeAnalysis) {
  std::mt19937 rng(11);
  std::uint64_t extension_calls = 0;
  for (std::uint32_t series = 0; series < 100; ++series) {
    SCOPED_TRACE(series);
    const auto all = generated_series(420, 1000 + series);
    const std::size_t start = std::uniform_int_distribution<std::size_t>(150, 360)(rng);
    const std::size_t appended = std::uniform_int_distribution<std::size_t>(1, 50)(rng);
    std::vector<WaveBar> bars(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(start));
    auto seed = run(bars, nullptr);
    ASSERT_TRUE(seed);
    EXPECT_TRUE(seed->full_recompute);
    for (std::size_t k = 0; k < appended && bars.size() < all.size(); ++k) {
      bars.push_back(all[bars.size()]);
      auto next = run(bars, seed);
      ASSERT_TRUE(next);
      ASSERT_EQ(dump(frame(*next), false), full_dump(bars)) << "after " << bars.size() << " bars";
      if (!next->full_recompute) {
        ++extension_calls;
        EXPECT_GT(next->reused_bar_count, 0u);
        EXPECT_LT(next->reused_bar_count, bars.size());
      }
      seed = std::move(next);
    }
  }
  EXPECT_GT(extension_calls, 0u);
}

// Everything of a frame that two equal analyses share, whole records where
// they compare as values: the pivots, the graph, each ranked candidate's
// pivots, evidence and projection and the current wave, with the summary of
// the rest.
void expect_same_frame(const FrameAnalysis& a, const FrameAnalysis& b, bool with_current_wave) {
  EXPECT_EQ(dump(a, with_current_wave), dump(b, with_current_wave));
  EXPECT_TRUE(a.pivots == b.pivots);
  EXPECT_TRUE(a.graph == b.graph);
  // Every counter the reply carries, the scoring's evidence count among them.
  EXPECT_TRUE(a.search.statistics == b.search.statistics);
  // A ranked count keeps no anchor run alive through the scoring it was lent.
  for (const auto* list : {&a.search.candidates, &a.search.current_candidates, &a.search.settled_candidates}) {
    for (const search::RankedCandidate& r : *list) EXPECT_EQ(r.candidate.score, nullptr);
  }
  const auto same_list = [](const std::vector<search::RankedCandidate>& x,
                            const std::vector<search::RankedCandidate>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i].candidate.pivots == y[i].candidate.pivots && x[i].candidate.edge_ids == y[i].candidate.edge_ids &&
            x[i].projection == y[i].projection && x[i].cluster_id == y[i].cluster_id &&
            x[i].fit_evidence == y[i].fit_evidence && x[i].stability_evidence == y[i].stability_evidence &&
            x[i].ranking_score == y[i].ranking_score && x[i].rank == y[i].rank)) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(same_list(a.search.candidates, b.search.candidates));
  EXPECT_TRUE(same_list(a.search.current_candidates, b.search.current_candidates));
  EXPECT_TRUE(same_list(a.search.settled_candidates, b.search.settled_candidates));
  if (with_current_wave) {
    EXPECT_TRUE(a.current_wave == b.current_wave);
  }
}

// A cursor stepping on by one or ten bars, from the previous step's output
// (whose last bar was still forming), with the window below its bar limit (it grows) and at it (it holds the
// newest bars and its start slides with each step, so every bar index
// moves). Each output, and the ATR and swings it keeps for the next step,
// equal those of the whole analysis of the same window: at the limit even
// its current wave, which has nothing to carry over once the window's first
// bars changed; below it the current wave equals that of a call whose seed
// withholds its search stages, so that one searches again.
TEST(IncrementalAnalysis, SteppedAndSlidWindowsGiveTheWholeAnalysisOfTheirBars) {
  struct Case {
    const char* name;
    std::size_t limit;  // 0: the window grows
    std::size_t step;
  };
  const Case cases[] = {{"below the limit, one bar", 0, 1},
                        {"below the limit, ten bars", 0, 10},
                        {"at the limit, one bar", 260, 1},
                        {"at the limit, ten bars", 260, 10}};
  constexpr std::size_t kSteps = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t series = 0; series < 100; ++series) {
      SCOPED_TRACE(series);
      const auto all = generated_series(260 + 60 + kSteps * 10, 5000 + series);
      // The last bar is still forming: only its open so far. The next step
      // holds it whole, so the seed's last bar is not the one the step sees.
      const auto window = [&](std::size_t end) {
        const std::size_t begin = c.limit == 0 ? 0 : end - c.limit;
        std::vector<WaveBar> bars(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                  all.begin() + static_cast<std::ptrdiff_t>(end));
        WaveBar& forming = bars.back();
        forming.high = forming.low = forming.close = forming.open;
        forming.tick_count = 1;
        return bars;
      };
      AnalysisConfig config = session_config(kProfile);
      if (c.limit != 0) config.max_bars = c.limit;
      const auto call = [&](const std::vector<WaveBar>& bars, std::shared_ptr<const IncrementalAnalysis> seed) {
        return run_with(config, bars, std::move(seed));
      };
      std::size_t end = 260 + series % 60;
      auto seed = call(window(end), nullptr);
      ASSERT_TRUE(seed);
      for (std::size_t k = 0; k < kSteps; ++k) {
        end += c.step;
        const auto bars = window(end);
        auto next = call(bars, seed);
        ASSERT_TRUE(next);
        auto whole = analysis::analyze(profile_rule_set(kProfile), bars, bars.back().time_ms, config, nullptr);
        ASSERT_TRUE(whole);
        SCOPED_TRACE(end);
        expect_same_frame(frame(*next), *whole, c.limit != 0);
        // What the next step starts from is what a scan of the whole window gives.
        EXPECT_EQ(next->seed_state.atr, features::atr_series(bars, config.atr_period).value());
        for (const ScaleSwings& kept : next->seed_state.swings) {
          const PivotSettings& ps = scale_settings(config, kept.scale);
          EXPECT_EQ(kept.swings,
                    pivot::swing_candidates(bars, kept.scale, ps.left_bars, ps.right_bars, ps.left_bars).value());
        }
        if (c.limit == 0) {
          auto withheld = std::make_shared<IncrementalAnalysis>(*seed);
          withheld->seed_state.c_windows = nullptr;
          withheld->seed_state.anchor_runs = nullptr;
          auto again = call(bars, withheld);
          ASSERT_TRUE(again);
          expect_same_frame(frame(*next), frame(*again), true);
        }
        seed = std::move(next);
      }
    }
  }
}

// A slid window's bars are compared with the seed's and fingerprinted in one
// pass, a block of bars at a time: a bar changed anywhere (in the first
// block, on either side of a block's end, at the end) stops the bars taken
// as the seed's there, and the fingerprints are those of a window analysed
// afresh.
TEST(IncrementalAnalysis, ASlidWindowIsComparedAndFingerprintedBarByBar) {
  constexpr std::size_t kLimit = 600;
  const auto all = generated_series(kLimit + 1, 4242);
  AnalysisConfig config = session_config(kProfile);
  config.max_bars = kLimit;
  const auto call = [&](const std::vector<WaveBar>& bars, std::shared_ptr<const IncrementalAnalysis> seed) {
    return run_with(config, bars, std::move(seed));
  };
  auto seed = call(std::vector<WaveBar>(all.begin(), all.end() - 1), nullptr);
  ASSERT_TRUE(seed);
  for (const std::ptrdiff_t changed : {-1, 1, 255, 256, 257, 511, 512, 598}) {
    SCOPED_TRACE(changed);
    std::vector<WaveBar> bars(all.begin() + 1, all.end());
    if (changed >= 0) {
      // A spike: a swing high of every scale where there was none.
      WaveBar& b = bars[static_cast<std::size_t>(changed)];
      b.high = 2 * std::max(b.open, b.close) + 100;
    }
    auto next = call(bars, seed);
    auto fresh = call(bars, nullptr);
    ASSERT_TRUE(next && fresh);
    EXPECT_EQ(next->seed_state.bar_fingerprint, fresh->seed_state.bar_fingerprint);
    EXPECT_EQ(next->seed_state.window_fingerprint, fresh->seed_state.window_fingerprint);
    EXPECT_EQ(next->seed_state.swings, fresh->seed_state.swings);
    EXPECT_EQ(dump(frame(*next), false), dump(frame(*fresh), false));
  }
}

// The rule findings of every ranked candidate, in list order: what the
// frame dump leaves out, and what a run taken at moved bars must give anew
// (a diagonal's wedge finding names its apex by bar index).
std::vector<std::vector<RuleFinding>> ranked_findings(const FrameAnalysis& a) {
  std::vector<std::vector<RuleFinding>> out;
  for (const auto* list : {&a.search.candidates, &a.search.current_candidates, &a.search.settled_candidates}) {
    for (const search::RankedCandidate& r : *list) out.push_back(r.candidate.evaluation.findings);
  }
  return out;
}

// Walks of a cursor with the window at its bar limit, so that the window's
// start slides with every step (by one bar, some steps by three or ten): each
// step takes the anchor runs the seed's search made or carried, their bar
// indexes moved by the bars the window slid since each was made, and gives
// the whole analysis of its own window, the findings of each candidate and
// the proofs of each child-wave structure too. The walks do take anchor runs
// made several slides before, diagonal counts among them, whose wedge
// findings are worked out again at the new bars, and the recursive seeds'
// child-count runs the same way, each count moved with its findings and
// projection (a diagonal judged again, a converging channel's apex worked
// out again).
TEST(IncrementalAnalysis, WalksAtTheBarLimitTakeMovedRunsAndGiveTheWholeAnalysis) {
  constexpr std::size_t kLimit = 640;
  constexpr std::size_t kSteps = 10;
  std::uint64_t moved_runs = 0, moved_diagonals = 0, moved_targets = 0, moved_counts = 0;
  for (const FrameProfile profile :
       {kProfile, FrameProfile::ClassicV3Standard, FrameProfile::ClassicV5Standard}) {
    SCOPED_TRACE(static_cast<int>(profile));
    AnalysisConfig config = session_config(profile);
    config.max_bars = kLimit;
    for (std::uint32_t series = 0; series < 4; ++series) {
      SCOPED_TRACE(series);
      const auto all = generated_series(kLimit + 40 + kSteps * 10, 9100 + series);
      const auto call = [&](std::size_t end, std::shared_ptr<const IncrementalAnalysis> seed) {
        IncrementalRequest r = request_of(
            std::vector<WaveBar>(all.begin() + static_cast<std::ptrdiff_t>(end - kLimit),
                                 all.begin() + static_cast<std::ptrdiff_t>(end)),
            std::move(seed), profile);
        r.config = config;
        auto out = analyze_incremental(std::move(r), nullptr, nullptr);
        EXPECT_TRUE(out) << (out ? "" : out.error().message());
        return out ? std::make_shared<const IncrementalAnalysis>(std::move(*out)) : nullptr;
      };
      std::size_t end = kLimit + series * 4;
      auto seed = call(end, nullptr);
      ASSERT_TRUE(seed);
      for (std::size_t k = 0; k < kSteps; ++k) {
        end += k % 5 == 4 ? 10 : k % 5 == 2 ? 3 : 1;
        SCOPED_TRACE(end);
        auto next = call(end, seed);
        ASSERT_TRUE(next);
        const std::vector<WaveBar> bars(all.begin() + static_cast<std::ptrdiff_t>(end - kLimit),
                                        all.begin() + static_cast<std::ptrdiff_t>(end));
        auto whole = analysis::analyze(profile_rule_set(profile), bars, bars.back().time_ms, config, nullptr);
        ASSERT_TRUE(whole);
        expect_same_frame(frame(*next), *whole, true);
        ASSERT_EQ(ranked_findings(frame(*next)), ranked_findings(*whole));
        // The child waves' proofs, with the projections they carry.
        ASSERT_TRUE(frame(*next).recursion.structures == whole->recursion.structures);
        const auto& book = next->seed_state.anchor_runs;
        ASSERT_TRUE(book);
        for (const auto& [key, run] : book->runs) {
          if (run->origin == book->origin) continue;
          ++moved_runs;
          for (const auto& c : run->completed) moved_diagonals += c.evaluation.pattern == WavePattern::Diagonal;
        }
        for (const auto& [key, run] : book->targets) {
          if (run->origin == book->origin) continue;
          ++moved_targets;
          moved_counts += run->found.size();
        }
        seed = std::move(next);
      }
    }
  }
  EXPECT_GT(moved_runs, 100u);
  EXPECT_GT(moved_diagonals, 0u);
  EXPECT_GT(moved_targets, 100u);
  EXPECT_GT(moved_counts, 0u);
}

// Walks at a bar limit of 520 under two profiles and three series, sliding
// by 1, 1, 3, 1, 10 and 1 bars, each step seeded by the one before: every
// step's frame equals the whole analysis of its bars, and goes to `each`.
void walk_slid_windows(const std::function<void(const IncrementalAnalysis&)>& each) {
  constexpr std::size_t kLimit = 520;
  for (const FrameProfile profile : {kProfile, FrameProfile::ClassicV3Standard}) {
    SCOPED_TRACE(static_cast<int>(profile));
    AnalysisConfig config = session_config(profile);
    config.max_bars = kLimit;
    for (std::uint32_t series = 0; series < 3; ++series) {
      SCOPED_TRACE(series);
      const auto all = generated_series(kLimit + 80, 9300 + series);
      const auto window = [&](std::size_t end) {
        return std::vector<WaveBar>(all.begin() + static_cast<std::ptrdiff_t>(end - kLimit),
                                    all.begin() + static_cast<std::ptrdiff_t>(end));
      };
      const auto call = [&](std::size_t end, std::shared_ptr<const IncrementalAnalysis> seed) {
        IncrementalRequest r = request_of(window(end), std::move(seed), profile);
        r.config = config;
        auto out = analyze_incremental(std::move(r), nullptr, nullptr);
        EXPECT_TRUE(out) << (out ? "" : out.error().message());
        return out ? std::make_shared<const IncrementalAnalysis>(std::move(*out)) : nullptr;
      };
      std::size_t end = kLimit;
      auto seed = call(end, nullptr);
      ASSERT_TRUE(seed);
      for (const std::size_t slide : {1, 1, 3, 1, 10, 1}) {
        end += slide;
        SCOPED_TRACE(end);
        auto next = call(end, seed);
        ASSERT_TRUE(next);
        const std::vector<WaveBar> bars = window(end);
        auto whole = analysis::analyze(profile_rule_set(profile), bars, bars.back().time_ms, config, nullptr);
        ASSERT_TRUE(whole);
        expect_same_frame(frame(*next), *whole, true);
        each(*next);
        seed = std::move(next);
      }
    }
  }
}

// The projections and scoring records of the output counts carried across a
// slid window: each step files what its ranking made of its output counts and
// takes the records of the counts the earlier step also showed, their bar
// indexes moved by the bars the window slid since each was made. Every list
// equals the whole analysis's, projections and evidence included, and the
// walks do carry records with channels, time windows and intersections (a bar
// index left unmoved shows) and channels that converge to an apex, whose
// double is worked out again at the new bars, diagonals among them.
TEST(IncrementalAnalysis, OutputCountsCarriedAcrossASlideKeepTheirProjectionsMoved) {
  std::uint64_t carried = 0, with_channel = 0, with_intersections = 0, with_apex = 0, diagonals = 0;
  const std::string diagonal = ":" + std::string(pattern_name(WavePattern::Diagonal)) + ":";
  walk_slid_windows([&](const IncrementalAnalysis& next) {
    const search::AnchorRunBook& book = *next.seed_state.anchor_runs;
    for (const auto& [key, record] : book.ranked) {
      EXPECT_EQ(record->heap_bytes,
                heap_bytes::kSharedCounts + sizeof(search::RankedRecord) + heap_bytes::held_by(*record));
      if (record->origin == book.origin) continue;
      ++carried;
      const auto& channel = record->projection.channel;
      with_channel += channel.has_value();
      with_apex += channel && channel->domain_apex_bar_index;
      with_intersections += !record->projection.completion_intersections.empty();
      diagonals += key.find(diagonal) != std::string::npos;
    }
  });
  EXPECT_GT(carried, 300u);
  EXPECT_GT(with_channel, 200u);
  EXPECT_GT(with_intersections, 100u);
  EXPECT_GT(with_apex, 0u);
  EXPECT_GT(diagonals, 0u);
}

// The weighted stability records of an output count over walks at the bar
// limit: a count made afresh files the records it is output with, and a
// later step whose count has the same competition item (the same opponent,
// fit lead and cluster) shows those very records, which is most of them; a
// count weighed again has another competition item. Every list equals the
// whole analysis's, evidence included.
TEST(IncrementalAnalysis, CarriedOutputCountsShareTheirWeightedRecords) {
  std::uint64_t made = 0, shared = 0, weighed_again = 0;
  const auto without_contribution = [](scoring::ScoreEvidence e) {
    e.contribution = 0;
    return e;
  };
  walk_slid_windows([&](const IncrementalAnalysis& next) {
    const search::AnchorRunBook& book = *next.seed_state.anchor_runs;
    const SearchSummary& out = frame(next).search;
    for (const auto* list : {&out.candidates, &out.current_candidates, &out.settled_candidates}) {
      for (const search::RankedCandidate& entry : *list) {
        const auto it = book.ranked.find(entry.candidate.evaluation.candidate_key);
        ASSERT_NE(it, book.ranked.end());
        const search::RankedRecord& record = *it->second;
        ASSERT_FALSE(record.weighted_stability.empty());
        if (record.origin == book.origin) {
          ++made;
          EXPECT_TRUE(entry.stability_evidence.shares_with(record.weighted_stability));
        } else if (entry.stability_evidence.shares_with(record.weighted_stability)) {
          ++shared;
        } else {
          ++weighed_again;
          EXPECT_NE(without_contribution(entry.stability_evidence.back()),
                    without_contribution(record.weighted_stability.back()));
        }
      }
    }
  });
  EXPECT_GT(made, 100u);
  EXPECT_GT(shared, made + weighed_again);
}

// A search that takes anchor runs (and the recursive seeds' target runs) from
// the search of an earlier graph gives what a fresh search of its own graph
// gives, however near an anchor or a leg's start the change lies. The change
// is one pivot's strength, which moves the priority of every path through
// that pivot and the pivots its counts and snapshots carry, or one of its
// outgoing edges dropped, which changes what every search through it spends
// and finds: an anchor or a leg that takes its earlier run although a path of
// its reaches the change shows. Each series changes several nodes in turn,
// the developing pivot and its neighbours among them, under profiles with and
// without the combination and variant pools.
TEST(AnchorReuse, AnAnchorWhosePathsReachAChangedPivotSearchesAgain) {
  std::uint64_t reused = 0, at_reach = 0, targets = 0, truncated = 0, spent_more = 0, weighed_afresh = 0;
  // The last case spends the main search's expansion budget part way through
  // its anchors: the anchors after that point search (and stop) as before.
  const std::pair<FrameProfile, std::uint64_t> cases[] = {{kProfile, 0},
                                                          {FrameProfile::ClassicV3Standard, 0},
                                                          {FrameProfile::ClassicV5Standard, 0},
                                                          {kProfile, 300}};
  for (const auto& [profile, expansions] : cases) {
    SCOPED_TRACE(static_cast<int>(profile));
    SCOPED_TRACE(expansions);
    AnalysisConfig config = session_config(profile);
    if (expansions != 0) config.search.max_expansions = expansions;
    const RuleSet rule_set = profile_rule_set(profile);
    for (std::uint32_t series = 0; series < 12; ++series) {
      SCOPED_TRACE(series);
      const auto bars = generated_series(320, 7000 + series);
      auto input = analysis::build_input(bars, bars.back().time_ms, config);
      ASSERT_TRUE(input);
      const ScalePivots pivots = profile_scale(profile) == PivotScale::Fast       ? input->fast
                                 : profile_scale(profile) == PivotScale::Standard ? input->standard
                                                                                  : input->slow;
      const ScaleGraph graph = profile_scale(profile) == PivotScale::Fast       ? input->graph.fast
                               : profile_scale(profile) == PivotScale::Standard ? input->graph.standard
                                                                                : input->graph.slow;
      const auto search = [&](const ScaleGraph& g, search::AnchorReuse* reuse,
                              const AnalysisConfig* with = nullptr) {
        auto r = search::search_classic(rule_set, bars.size(), bars.back().time_ms, pivots, g, with ? *with : config,
                                        nullptr, nullptr, nullptr, reuse);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? std::move(r->analysis) : FrameAnalysis{};
      };
      search::AnchorReuse first;
      search(graph, &first);
      const std::size_t n = graph.nodes.size();
      if (n < 8) continue;
      for (const std::size_t back : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{7}, n / 2, n - 3})
      for (const bool drop_edge : {false, true}) {
        SCOPED_TRACE(back);
        SCOPED_TRACE(drop_edge ? "an outgoing edge dropped" : "strength moved");
        ScaleGraph changed = graph;
        Pivot& node = changed.nodes[n - back];
        if (!drop_edge) {
          node.strength_atr += 0.75;
        } else {
          const auto edge = std::find_if(changed.edges.begin(), changed.edges.end(),
                                         [&](const SearchEdge& e) { return e.start == node.id; });
          if (edge == changed.edges.end()) continue;
          changed.edges.erase(edge);
        }
        search::AnchorReuse reuse;
        reuse.earlier = first.made;
        reuse.changed_distance = search::changed_distance(graph, changed);
        const FrameAnalysis taken = search(changed, &reuse);
        const FrameAnalysis fresh = search(changed, nullptr);
        expect_same_frame(taken, fresh, true);
        EXPECT_TRUE(taken.developing_prefixes.prefixes == fresh.developing_prefixes.prefixes);
        EXPECT_TRUE(taken.recursion.structures == fresh.recursion.structures);
        reused += reuse.reused;
        targets += reuse.reused_targets;
        truncated += fresh.search.truncated ? 1 : 0;
        // The book's weight is its runs' weights, each given when the run was
        // made and carried with a taken run; the anchor runs' part of it is
        // their nodes and runs. A search of the same graph that takes nothing
        // files the same runs and weighs them afresh to the same total.
        std::uint64_t anchor_part = 0;
        for (const auto& [key, run] : reuse.made->runs) {
          ASSERT_EQ(run->heap_bytes, heap_bytes::kSharedCounts + sizeof(search::AnchorRun) + heap_bytes::held_by(*run));
          anchor_part += heap_bytes::kMapNodeLinks + sizeof(std::pair<const std::pair<std::uint8_t, PivotId>,
                                                                      std::shared_ptr<const search::AnchorRun>>) +
                         run->heap_bytes;
        }
        EXPECT_GE(reuse.made->heap_bytes,
                  anchor_part + reuse.made->targets.size() * (heap_bytes::kMapNodeLinks + sizeof(search::TargetKey)));
        if (reuse.made->targets.empty()) {
          EXPECT_EQ(reuse.made->heap_bytes, anchor_part);
        }
        if (!drop_edge && series % 4 == 0) {
          search::AnchorReuse afresh;
          search(changed, &afresh);
          const auto keys = [](const search::AnchorRunBook& b) {
            std::vector<std::pair<std::uint8_t, PivotId>> anchors;
            for (const auto& [key, run] : b.runs) anchors.push_back(key);
            std::vector<search::TargetKey> legs;
            for (const auto& [key, run] : b.targets) legs.push_back(key);
            return std::make_pair(anchors, legs);
          };
          if (keys(*afresh.made) == keys(*reuse.made)) {
            EXPECT_EQ(reuse.made->heap_bytes, afresh.made->heap_bytes);
            ++weighed_afresh;
          }
        }
        for (const auto& [key, run] : reuse.made->runs) {
          const auto earlier = first.made->runs.find(key);
          if (earlier != first.made->runs.end() && earlier->second == run &&
              reuse.changed_distance.at(key.second) == 6) {
            ++at_reach;  // taken although the changed pivot is one edge past its longest path
          }
        }
        if (drop_edge) {
          // And back, the edge restored, under a main-search budget that the
          // search without it just fits: the anchors through the edge now
          // spend more, so an unchanged anchor taken later must still find
          // room for all its earlier run spent, or be searched (and stop).
          AnalysisConfig tight = config;
          tight.search.max_expansions = fresh.search.statistics.expansions;
          search::AnchorReuse without;
          search(changed, &without, &tight);
          search::AnchorReuse restoring;
          restoring.earlier = without.made;
          restoring.changed_distance = search::changed_distance(changed, graph);
          const FrameAnalysis restored = search(graph, &restoring, &tight);
          const FrameAnalysis whole = search(graph, nullptr, &tight);
          expect_same_frame(restored, whole, true);
          EXPECT_TRUE(restored.developing_prefixes.prefixes == whole.developing_prefixes.prefixes);
          EXPECT_TRUE(restored.recursion.structures == whole.recursion.structures);
          spent_more += whole.search.statistics.expansions == tight.search.max_expansions ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(reused, 0u);
  EXPECT_GT(at_reach, 0u);
  EXPECT_GT(targets, 0u);
  EXPECT_GT(truncated, 0u);
  EXPECT_GT(spent_more, 0u);
  EXPECT_GT(weighed_afresh, 0u);
}

// The ATR of a slid window, spliced from the seed's series where the two
// meet, is the whole series of the new window bit for bit: however far it
// slid, with a bar changed inside the shared ones, with bars appended after
// them, when the two never meet within the reach (made afresh), and when the
// window is too short to smooth. A seed value changed past the meeting bar
// shows up in the result: those values are taken, not made again.
TEST(IncrementalAnalysis, TheSlidWindowsAtrIsItsWholeSeries) {
  const auto all = generated_series(3000, 4242);
  struct Case {
    const char* name;
    std::size_t seed_bars, slide, bars, changed_at;  // changed_at 0: no bar changed
    std::uint64_t period, reach;
  };
  const Case cases[] = {
      {"one bar on", 2000, 1, 2000, 0, 14, 4096},
      {"ten bars on", 2000, 10, 2000, 0, 14, 4096},
      {"a bar changed among the shared ones", 2000, 3, 2000, 1500, 14, 4096},
      {"bars appended past the seed's", 2000, 2, 2400, 0, 14, 4096},
      {"no meeting within the reach", 2000, 1, 2000, 0, 14, 40},
      {"a window too short to smooth", 12, 1, 12, 0, 14, 4096},
      {"a slide past the seed", 40, 60, 40, 0, 14, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WaveBar> old_bars(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.seed_bars));
    std::vector<WaveBar> bars(all.begin() + static_cast<std::ptrdiff_t>(c.slide),
                              all.begin() + static_cast<std::ptrdiff_t>(c.slide + c.bars));
    std::size_t shared = std::min(c.bars, c.seed_bars > c.slide ? c.seed_bars - c.slide : 0);
    if (c.changed_at != 0) {
      bars[c.changed_at].high += 0.01;
      shared = c.changed_at;
    }
    const auto seed = features::atr_series(old_bars, c.period);
    const auto whole = features::atr_series(bars, c.period);
    const auto slid = features::slid_atr_series(bars, c.period, *seed, c.slide, shared, c.reach);
    ASSERT_TRUE(seed && whole && slid);
    ASSERT_EQ(slid->size(), whole->size());
    for (std::size_t i = 0; i < whole->size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>((*slid)[i]), std::bit_cast<std::uint64_t>((*whole)[i])) << i;
    }
    if (c.changed_at == 0 && c.reach > 1000 && c.bars > 1000) {
      std::vector<double> planted = *seed;
      planted[c.seed_bars - 1] *= 2;
      const auto taken = features::slid_atr_series(bars, c.period, planted, c.slide, shared, c.reach);
      ASSERT_TRUE(taken);
      EXPECT_EQ((*taken)[c.seed_bars - 1 - c.slide], planted[c.seed_bars - 1]);
    }
  }
}

// Each scale's edge count in the whole build of a window's graphs, with no
// edge limit to meet.
std::array<std::size_t, 3> edge_counts(const std::vector<WaveBar>& bars, const AnalysisConfig& config) {
  const auto atr = features::atr_series(bars, config.atr_period).value();
  std::array<ScalePivots, 3> pivots;
  for (const PivotScale scale : {PivotScale::Fast, PivotScale::Standard, PivotScale::Slow}) {
    const PivotSettings& ps = scale_settings(config, scale);
    const auto swings = pivot::swing_candidates(bars, scale, ps.left_bars, ps.right_bars, ps.left_bars).value();
    pivots[static_cast<std::size_t>(scale)] =
        pivot::detect_pivots(swings, bars, atr, ps, config.tick_size, config.max_pivots_per_scale).value();
  }
  const auto g =
      graph::build_pivot_graph(pivots[0], pivots[1], pivots[2], atr, config.max_forward_pivots, 1u << 30).value();
  return {g.fast.edges.size(), g.standard.edges.size(), g.slow.edges.size()};
}

// A slid step builds the graphs of the scales it does not search only when
// one of them could meet the edge limit; with a limit that low, a walk at
// the bar limit gives what the whole analysis gives at every step, up to
// and including a window whose fast graph (not searched: the profile's
// scale is the standard one) meets the limit and fails the analysis.
TEST(IncrementalAnalysis, SlidStepsFailWhereAnUnsearchedGraphMeetsTheEdgeLimit) {
  constexpr std::size_t kLimit = 640;
  constexpr std::size_t kSteps = 40;
  constexpr FrameProfile profile = FrameProfile::ClassicV3Standard;
  AnalysisConfig config = session_config(profile);
  config.max_bars = kLimit;
  std::size_t failed_walks = 0;
  for (std::uint32_t series = 0; series < 6 && failed_walks == 0; ++series) {
    SCOPED_TRACE(series);
    const auto all = generated_series(kLimit + kSteps + 1, 7300 + series);
    const auto window = [&](std::size_t end) {
      return std::vector<WaveBar>(all.begin() + static_cast<std::ptrdiff_t>(end - kLimit),
                                  all.begin() + static_cast<std::ptrdiff_t>(end));
    };
    // A limit the seed's graphs stay below, and the first later window whose
    // fast graph goes past it while the searched graph stays below it.
    const auto at_seed = edge_counts(window(kLimit), config);
    const std::uint64_t limit = *std::max_element(at_seed.begin(), at_seed.end()) + 1;
    std::size_t fails_at = 0;
    for (std::size_t end = kLimit + 1; end <= kLimit + kSteps && fails_at == 0; ++end) {
      const auto counts = edge_counts(window(end), config);
      if (counts[0] > limit && counts[1] < limit) fails_at = end;
    }
    if (fails_at == 0) continue;
    AnalysisConfig limited = config;
    limited.max_edges = limit;
    ASSERT_TRUE(graph::edge_limit_reachable(limited.max_pivots_per_scale + 1, limited.max_forward_pivots, limit));
    const auto call = [&](std::size_t end, std::shared_ptr<const IncrementalAnalysis> seed) {
      IncrementalRequest r = request_of(window(end), std::move(seed), profile);
      r.config = limited;
      return analyze_incremental(std::move(r), nullptr, nullptr);
    };
    auto first = call(kLimit, nullptr);
    ASSERT_TRUE(first) << first.error().message();
    auto seed = std::make_shared<const IncrementalAnalysis>(std::move(*first));
    for (std::size_t end = kLimit + 1; end <= fails_at; ++end) {
      SCOPED_TRACE(end);
      const auto bars = window(end);
      auto whole = analysis::analyze(profile_rule_set(profile), bars, bars.back().time_ms, limited, nullptr);
      auto step = call(end, seed);
      ASSERT_EQ(static_cast<bool>(step), static_cast<bool>(whole));
      if (!whole) {
        EXPECT_EQ(step.error(), whole.error());
        EXPECT_EQ(whole.error(), WaveAnalysisError(WaveAnalysisError::GraphLimitExceeded{limit}));
        ++failed_walks;
        break;
      }
      expect_same_frame(frame(*step), *whole, true);
      seed = std::make_shared<const IncrementalAnalysis>(std::move(*step));
    }
  }
  EXPECT_GT(failed_walks, 0u);
}

// The number of clusters the primary anchors' counts make decides whether
// the fallback anchors are searched. A search whose primary anchors all take
// the earlier search's runs, in the same order, takes that number too; any
// other search counts again. Each case puts the number at the top-k limit or
// one below it, so that a number taken when it should have been counted, or
// taken wrong by one either way, flips the fallback: the search with the
// earlier book must give what a fresh search gives, whether the graph is
// the same (the number taken) or lost an edge of a primary anchor.
TEST(AnchorReuse, TakenPrimaryRunsTakeTheirClusterCountAndAnyOtherSearchCountsAgain) {
  std::uint64_t took = 0, counted = 0, fallback_changed = 0;
  for (const FrameProfile profile : {kProfile, FrameProfile::ClassicV3Standard}) {
    SCOPED_TRACE(static_cast<int>(profile));
    const RuleSet rule_set = profile_rule_set(profile);
    const PivotScale scale = profile_scale(profile);
    for (std::uint32_t series = 0; series < 8; ++series) {
      SCOPED_TRACE(series);
      const auto bars = generated_series(320, 7100 + series);
      AnalysisConfig config = session_config(profile);
      auto input = analysis::build_input(bars, bars.back().time_ms, config);
      ASSERT_TRUE(input);
      const ScalePivots& pivots = scale == PivotScale::Fast       ? input->fast
                                  : scale == PivotScale::Standard ? input->standard
                                                                  : input->slow;
      const ScaleGraph& graph = scale == PivotScale::Fast       ? input->graph.fast
                                : scale == PivotScale::Standard ? input->graph.standard
                                                                : input->graph.slow;
      const auto search = [&](const ScaleGraph& g, search::AnchorReuse* reuse) {
        auto r = search::search_classic(rule_set, bars.size(), bars.back().time_ms, pivots, g, config, nullptr,
                                        nullptr, nullptr, reuse);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? std::move(r->analysis) : FrameAnalysis{};
      };
      search::AnchorReuse probe;
      search(graph, &probe);
      if (probe.made->primary.empty() || probe.made->primary_clusters == 0) continue;
      const std::size_t clusters = probe.made->primary_clusters;
      for (const std::size_t top_k : {clusters, clusters + 1}) {
        SCOPED_TRACE(top_k);
        config.search.top_k = top_k;
        search::AnchorReuse first;
        const FrameAnalysis before = search(graph, &first);
        ASSERT_EQ(first.made->primary_clusters, clusters);
        std::vector<ScaleGraph> graphs = {graph};
        // The same graph less one outgoing edge of a node that starts a primary count.
        for (const search::AnchorRun* run : first.made->primary) {
          if (run->completed.empty()) continue;
          const PivotId start = run->completed.front().pivots.front().id;
          ScaleGraph changed = graph;
          const auto edge = std::find_if(changed.edges.begin(), changed.edges.end(),
                                         [&](const SearchEdge& e) { return e.start == start; });
          if (edge == changed.edges.end()) continue;
          changed.edges.erase(edge);
          graphs.push_back(std::move(changed));
        }
        for (std::size_t i = 0; i < graphs.size(); ++i) {
          SCOPED_TRACE(i);
          search::AnchorReuse reuse;
          reuse.earlier = first.made;
          reuse.changed_distance = search::changed_distance(graph, graphs[i]);
          const FrameAnalysis taken = search(graphs[i], &reuse);
          const FrameAnalysis fresh = search(graphs[i], nullptr);
          expect_same_frame(taken, fresh, true);
          if (i == 0) {
            EXPECT_TRUE(reuse.reused_clusters);
          }
          (reuse.reused_clusters ? took : counted) += 1;
          fallback_changed += fresh.search.statistics.fallback_used != before.search.statistics.fallback_used;
        }
      }
    }
  }
  EXPECT_GT(took, 0u);
  EXPECT_GT(counted, 0u);
  EXPECT_GT(fallback_changed, 0u);
}

// The recursive seeds' child-count searches of a window that slid by one,
// three or ten bars, taking the runs the same searches made over the window
// before, their bar indexes moved by the slide: the pool, each seed's points,
// findings and projection among it, is what a search that takes nothing
// gives, and so are its counters. The legs are those of the slid window's
// own counts, the same for both windows; the legs the appended bars reach are
// searched again. Diagonal children, whose wedge findings name their apex by
// bar index, are among the runs taken, and so are children whose channel
// converges, whose apex the moved projection works out again.
TEST(AnchorReuse, ChildCountRunsTakenAcrossASlidWindowGiveTheSeedsOfAFreshSearch) {
  constexpr std::size_t kLimit = 1500;
  std::uint64_t taken = 0, moved_counts = 0, moved_diagonals = 0, moved_apexes = 0;
  for (const FrameProfile profile :
       {kProfile, FrameProfile::ClassicV3Standard, FrameProfile::ClassicV5Standard}) {
    SCOPED_TRACE(static_cast<int>(profile));
    AnalysisConfig config = session_config(profile);
    config.max_bars = kLimit;
    const RuleSet rule_set = profile_rule_set(profile);
    const PivotScale scale = profile_scale(profile);
    for (std::uint32_t series = 0; series < 6; ++series) {
      SCOPED_TRACE(series);
      const auto all = generated_series(kLimit + 10, 9300 + series);
      const auto input_of = [&](std::size_t begin) {
        const std::vector<WaveBar> bars(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                        all.begin() + static_cast<std::ptrdiff_t>(begin + kLimit));
        auto input = analysis::build_input(bars, bars.back().time_ms, config);
        EXPECT_TRUE(input);
        return input ? std::move(*input) : AnalysisInput{};
      };
      const auto graph_of = [&](const AnalysisInput& in) {
        return scale == PivotScale::Fast ? in.graph.fast : scale == PivotScale::Standard ? in.graph.standard
                                                                                          : in.graph.slow;
      };
      const AnalysisInput before = input_of(0);
      const ScaleGraph old_graph = graph_of(before);
      for (const std::size_t slide : {std::size_t{1}, std::size_t{3}, std::size_t{10}}) {
        SCOPED_TRACE(slide);
        const AnalysisInput after = input_of(slide);
        const ScaleGraph graph = graph_of(after);
        const ScalePivots& pivots = scale == PivotScale::Fast       ? after.fast
                                    : scale == PivotScale::Standard ? after.standard
                                                                    : after.slow;
        auto counted = search::search_classic(rule_set, after.bar_count, after.cursor_time_ms, pivots, graph, config,
                                              nullptr, nullptr);
        ASSERT_TRUE(counted) << counted.error().message();
        std::vector<search::RecursionCandidate> parents;
        for (const auto* list : {&counted->analysis.search.candidates, &counted->analysis.search.current_candidates}) {
          for (const search::RankedCandidate& r : *list) parents.push_back(search::recursion_candidate_from_ranked(r));
        }
        const auto seeds = [&](const ScaleGraph& g, search::AnchorReuse* reuse) {
          auto pool = search::search_recursive_seeds(rule_set, g, config.tick_size, parents, {}, nullptr, reuse);
          EXPECT_TRUE(pool) << (pool ? "" : pool.error().message());
          return pool ? std::move(*pool) : search::RecursiveSeedPool{};
        };
        search::AnchorReuse first;
        seeds(old_graph, &first);
        search::AnchorReuse reuse;
        reuse.earlier = first.made;
        reuse.changed_distance = search::changed_distance(old_graph, graph, slide);
        reuse.made->origin = first.made->origin + slide;
        double largest = 0;
        for (const Pivot& p : graph.nodes) largest = std::max(largest, std::fabs(p.price));
        for (const Pivot& p : old_graph.nodes) largest = std::max(largest, std::fabs(p.price));
        reuse.moves_exactly = rules::diagonal::wedges_move_with_their_bars(largest, config.tick_size, kLimit);
        ASSERT_TRUE(reuse.moves_exactly);
        const search::RecursiveSeedPool moved = seeds(graph, &reuse);
        const search::RecursiveSeedPool fresh = seeds(graph, nullptr);
        ASSERT_EQ(moved.seeds.size(), fresh.seeds.size());
        for (std::size_t i = 0; i < fresh.seeds.size(); ++i) {
          const search::RecursionCandidate& m = moved.seeds[i];
          const search::RecursionCandidate& f = fresh.seeds[i];
          SCOPED_TRACE(f.id);
          EXPECT_EQ(m.id, f.id);
          EXPECT_TRUE(m.pivots == f.pivots);
          EXPECT_EQ(m.findings, f.findings);
          // Every child is a completed count: its projection is a completion's.
          const auto* mp = std::get_if<projection::CompletionProjection>(&m.projection);
          const auto* fp = std::get_if<projection::CompletionProjection>(&f.projection);
          ASSERT_TRUE(mp != nullptr && fp != nullptr);
          EXPECT_TRUE(*mp == *fp);
          EXPECT_EQ(std::tie(m.stable_path_id, m.confirmed_point_count, m.minimum_strength_milli,
                             m.total_strength_milli, m.skipped_internal_pivot_count, m.end_time_ms,
                             m.pattern_priority, m.depth, m.direction, m.pattern),
                    std::tie(f.stable_path_id, f.confirmed_point_count, f.minimum_strength_milli,
                             f.total_strength_milli, f.skipped_internal_pivot_count, f.end_time_ms,
                             f.pattern_priority, f.depth, f.direction, f.pattern));
        }
        EXPECT_EQ(std::tie(moved.requested_span_count, moved.searched_span_count, moved.targeted_pattern_count,
                           moved.expansion_count, moved.evaluation_count, moved.valid_complete_count, moved.truncated,
                           moved.truncation),
                  std::tie(fresh.requested_span_count, fresh.searched_span_count, fresh.targeted_pattern_count,
                           fresh.expansion_count, fresh.evaluation_count, fresh.valid_complete_count, fresh.truncated,
                           fresh.truncation));
        taken += reuse.reused_targets;
        for (const auto& [key, run] : reuse.made->targets) {
          if (run->origin == reuse.made->origin) continue;
          moved_counts += run->found.size();
          for (const auto& c : run->found) {
            moved_diagonals += c.pattern == WavePattern::Diagonal;
            const auto* p = std::get_if<projection::CompletionProjection>(&c.projection);
            moved_apexes += p != nullptr && p->channel && p->channel->domain_apex_bar_index;
          }
        }
      }
    }
  }
  EXPECT_GT(taken, 100u);
  EXPECT_GT(moved_counts, 100u);
  EXPECT_GT(moved_diagonals, 0u);
  EXPECT_GT(moved_apexes, 0u);
}

// A kept record weighs its vectors' capacities and the texts too long to sit
// inside their string objects, down to the evidence of its findings.
// A count taken from an anchor run leaves the search with findings of its
// own: the run's when nothing in them names a bar, otherwise (a diagonal
// taken across a slide, whose wedge finding names its apex by bar index)
// worked out at the count's own bars. A count so marked whose wedge its own
// bars judge otherwise than the run did is an invariant fault, not a quiet
// copy.
TEST(AnchorReuse, CountsLeavingTheSearchOwnTheFindingsOfTheirBars) {
  constexpr double kTick = 1.0;
  constexpr std::uint64_t kShift = 7;
  const auto diagonal = [](std::uint64_t first_bar, double wave_four) {
    std::vector<Pivot> points;
    const double prices[] = {100, 110, 104, 113, wave_four, 115};
    for (std::size_t i = 0; i < std::size(prices); ++i) {
      Pivot p;
      p.scale = PivotScale::Standard;
      p.bar_index = first_bar + 5 * i;
      p.time_ms = static_cast<std::int64_t>(10 + 5 * i) * 1000;  // the same instants at any bar index
      p.kind = i % 2 == 0 ? PivotKind::Low : PivotKind::High;
      p.id = PivotId{p.scale, p.time_ms, p.kind};
      p.price = prices[i];
      p.strength_atr = 1;
      p.confirmed_at_ms = p.time_ms + 3000;
      points.push_back(p);
    }
    return points;
  };
  const RuleSet rule_set = profile_rule_set(FrameProfile::ClassicV3Standard);
  const auto judged = [&](const std::vector<Pivot>& points) {
    auto e = candidate::evaluate_candidate(
        CandidateInput{points, rule_set, kTick, WaveDirection::Up, WavePattern::Diagonal}, true);
    EXPECT_TRUE(e);
    return e ? *e : CandidateEvaluation{};
  };
  auto in_run = std::make_shared<search::WaveCandidate>();
  in_run->pivots = diagonal(40, 108);
  in_run->evaluation = judged(in_run->pivots);
  ASSERT_TRUE(in_run->evaluation.hard_valid);
  ASSERT_TRUE(search::judged_at_absolute_bars(in_run->evaluation.findings));
  const CandidateEvaluation moved = judged(diagonal(40 - kShift, 108));
  ASSERT_NE(moved.findings, in_run->evaluation.findings);  // the apex moved with the bars

  struct Case {
    const char* name;
    std::uint64_t first_bar;
    double wave_four;
    bool judged_at_own_bars;
    std::optional<std::vector<RuleFinding>> findings;  // none: an invariant fault
  };
  const Case cases[] = {
      {"taken where it was made", 40, 108, false, in_run->evaluation.findings},
      {"taken across a slide", 40 - kShift, 108, true, moved.findings},
      // Waves two and four on a line parallel to one and three: no wedge.
      {"a wedge judged otherwise at its own bars", 40 - kShift, 107, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search::WaveCandidate taken;
    taken.pivots = diagonal(c.first_bar, c.wave_four);
    taken.evaluation = in_run->evaluation;
    taken.evaluation.findings.clear();
    taken.findings_of = in_run;
    taken.judged_at_own_bars = c.judged_at_own_bars;
    const auto owned = search::own_findings(taken, kTick);
    if (!c.findings) {
      ASSERT_FALSE(owned);
      EXPECT_EQ(owned.error(), search::search_invariant(search::kMovedCountJudgedAgain));
      continue;
    }
    ASSERT_TRUE(owned) << owned.error().message();
    EXPECT_EQ(taken.evaluation.findings, *c.findings);
    EXPECT_EQ(taken.findings_of, nullptr);
    EXPECT_FALSE(taken.judged_at_own_bars);
  }
}

TEST(AnchorReuse, KeptRecordsWeighTheVectorsAndTextsTheyHold) {
  search::AnchorRun run;
  search::WaveCandidate c;
  c.evaluation.candidate_key = std::string(40, 'k');
  RuleFinding f;
  f.actual.push_back(EvidenceValue::text(std::string(30, 'a'), std::string(50, 'v')));
  f.expected.push_back(EvidenceValue::number("ratio", 0.5));
  f.involved_pivots.resize(3);
  f.message_key = std::string(60, 'm');
  c.evaluation.findings.push_back(f);
  c.pivots.resize(5);
  c.edge_ids.assign(2, std::string(20, 'e'));
  c.priority.stable_path_id = std::string(70, 'p');
  run.completed.push_back(c);
  PrefixSnapshot snapshot;
  snapshot.pivots.resize(4);
  snapshot.edge_ids.assign(3, "short");
  snapshot.priority.stable_path_id = std::string(90, 's');
  run.snapshots.push_back(snapshot);
  run.snapshots.reserve(3);

  const auto& cand = run.completed[0];
  const auto& finding = cand.evaluation.findings[0];
  const auto text_value = std::get<std::string>(finding.actual[0].value);
  const std::uint64_t candidate_bytes =
      cand.evaluation.candidate_key.capacity() + cand.evaluation.findings.capacity() * sizeof(RuleFinding) +
      finding.actual.capacity() * sizeof(EvidenceValue) + finding.actual[0].key.capacity() + text_value.capacity() +
      finding.expected.capacity() * sizeof(EvidenceValue) + finding.involved_pivots.capacity() * sizeof(PivotId) +
      finding.message_key.capacity() + cand.pivots.capacity() * sizeof(Pivot) +
      cand.edge_ids.capacity() * sizeof(std::string) + 2 * cand.edge_ids[0].capacity() +
      cand.priority.stable_path_id.capacity();
  const auto& snap = run.snapshots[0];
  const std::uint64_t snapshot_bytes = snap.pivots.capacity() * sizeof(Pivot) +
                                       snap.edge_ids.capacity() * sizeof(std::string) +
                                       snap.priority.stable_path_id.capacity();
  EXPECT_EQ(heap_bytes::held_by(run), run.completed.capacity() * sizeof(search::WaveCandidate) + candidate_bytes +
                                          run.snapshots.capacity() * sizeof(PrefixSnapshot) + snapshot_bytes);
  // And the scoring it keeps for its counts.
  const std::uint64_t unscored = heap_bytes::held_by(run);
  run.scores.resize(1);
  run.scores[0].intrinsic.resize(4);
  EXPECT_EQ(heap_bytes::held_by(run),
            unscored + run.scores.capacity() * sizeof(search::ScoreNumbers) +
                run.scores[0].intrinsic.capacity() * sizeof(search::ScoreNumbers::RawAndWeight));

  std::vector<current_wave::CWaveWindow> windows(2);
  windows[0].developing_states.resize(1);
  windows[0].developing_states[0].points.resize(3);
  windows[0].developing_states[0].priority_key.stable_path_id = std::string(45, 'd');
  windows[1].extensions.resize(2);
  windows[1].extensions[1].points.resize(6);
  const auto& state = windows[0].developing_states[0];
  EXPECT_EQ(heap_bytes::held_by(windows),
            windows.capacity() * sizeof(current_wave::CWaveWindow) +
                windows[0].developing_states.capacity() * sizeof(current_wave::DevelopingState) +
                state.points.capacity() * sizeof(WavePivot) + state.priority_key.stable_path_id.capacity() +
                windows[1].extensions.capacity() * sizeof(current_wave::CWindowExtension) +
                windows[1].extensions[1].points.capacity() * sizeof(WavePivot));
}

// A seed weighs the C-wave windows of its search when it makes them and
// carries that weight with them to the seeds that take them over.
TEST(IncrementalAnalysis, SeedsCarryTheWeightOfTheirCWaveWindows) {
  const auto bars = generated_series(320, 7200);
  const auto first = run(bars, nullptr);
  ASSERT_TRUE(first && first->seed_state.c_windows);
  const IncrementalSeedState& seed = first->seed_state;
  EXPECT_EQ(seed.c_windows_heap_bytes, heap_bytes::kSharedCounts + sizeof(std::vector<current_wave::CWaveWindow>) +
                                           heap_bytes::held_by(*seed.c_windows));
  EXPECT_GT(seed.c_windows_heap_bytes, heap_bytes::kSharedCounts + sizeof(std::vector<current_wave::CWaveWindow>));
  const auto again = run(bars, first);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->seed_state.c_windows, seed.c_windows);
  EXPECT_EQ(again->seed_state.c_windows_heap_bytes, seed.c_windows_heap_bytes);
  ASSERT_TRUE(seed.anchor_runs);
  EXPECT_GT(seed.anchor_runs->heap_bytes, 0u);
}

// A seed passes its check only when every ATR value is finite and positive
// and each scale's swings are in (bar, kind, time) order within the window;
// one planted fault, anywhere in the lists, fails it.
TEST(IncrementalAnalysis, ASeedWithOneBadValueOrSwingFailsItsCheck) {
  const auto bars = generated_series(320, 7200);
  const auto first = run(bars, nullptr);
  ASSERT_TRUE(first);
  const IncrementalSeedState& seed = first->seed_state;
  ASSERT_TRUE(seed_is_valid(seed, kProfile));
  ASSERT_GE(seed.swings[1].swings.size(), 3u);
  const auto mid = [](auto& list) -> auto& { return list[list.size() / 2]; };
  const std::vector<std::pair<const char*, std::function<void(IncrementalSeedState&)>>> faults = {
      {"NaN ATR", [&](IncrementalSeedState& s) { mid(s.atr) = std::nan(""); }},
      {"infinite ATR", [&](IncrementalSeedState& s) { s.atr.back() = std::numeric_limits<double>::infinity(); }},
      {"zero ATR", [&](IncrementalSeedState& s) { s.atr.front() = 0; }},
      {"negative ATR", [&](IncrementalSeedState& s) { mid(s.atr) = -1; }},
      {"swing of another scale", [&](IncrementalSeedState& s) { mid(s.swings[1].swings).scale = s.swings[0].scale; }},
      {"swing past the window", [&](IncrementalSeedState& s) { s.swings[1].swings.back().bar_index = s.bar_count; }},
      {"confirmed before its time", [&](IncrementalSeedState& s) {
         auto& w = mid(s.swings[1].swings);
         w.confirmed_at_ms = w.time_ms - 1;
       }},
      {"swings out of bar order", [&](IncrementalSeedState& s) {
         auto& list = s.swings[1].swings;
         std::swap(list[0], list[1]);
       }},
      {"same bar, kinds out of order", [&](IncrementalSeedState& s) {
         auto& list = s.swings[1].swings;
         list[1].bar_index = list[0].bar_index;
         list[0].kind = PivotKind::Low;
         list[1].kind = PivotKind::High;
         list[1].time_ms = list[0].time_ms;
       }},
      {"same bar and kind, times out of order", [&](IncrementalSeedState& s) {
         auto& list = s.swings[1].swings;
         list[1].bar_index = list[0].bar_index;
         list[1].kind = list[0].kind;
         list[1].time_ms = list[0].time_ms;
       }},
  };
  for (const auto& [name, plant] : faults) {
    IncrementalSeedState bad = seed;
    plant(bad);
    EXPECT_FALSE(seed_is_valid(bad, kProfile)) << name;
  }
}

// The fewest edges from each node to a changed one: a changed pivot or a
// changed list of outgoing edges marks the node itself, its predecessors lie
// one edge further each, and a node with no path to a change is far.
TEST(AnchorReuse, ChangedDistanceCountsEdgesToTheNearestChange) {
  const auto bars = generated_series(320, 7100);
  const AnalysisConfig config = session_config(kProfile);
  auto input = analysis::build_input(bars, bars.back().time_ms, config);
  ASSERT_TRUE(input);
  const ScaleGraph& graph = input->graph.standard;
  ASSERT_GT(graph.nodes.size(), 10u);
  const auto same = search::changed_distance(graph, graph);
  for (const Pivot& p : graph.nodes) EXPECT_EQ(same.at(p.id), std::numeric_limits<std::uint64_t>::max());

  ScaleGraph changed = graph;
  const Pivot target = changed.nodes[changed.nodes.size() - 3];
  changed.nodes[changed.nodes.size() - 3].strength_atr += 1;
  const auto d = search::changed_distance(graph, changed);
  // Breadth-first from the changed node along edges taken backwards.
  std::map<PivotId, std::uint64_t> expected;
  for (const Pivot& p : graph.nodes) expected[p.id] = std::numeric_limits<std::uint64_t>::max();
  expected[target.id] = 0;
  for (bool moved = true; moved;) {
    moved = false;
    for (const SearchEdge& e : graph.edges) {
      if (expected[e.end] != std::numeric_limits<std::uint64_t>::max() && expected[e.end] + 1 < expected[e.start]) {
        expected[e.start] = expected[e.end] + 1;
        moved = true;
      }
    }
  }
  EXPECT_EQ(d, expected);

  // A dropped edge changes its start node only; a new node is a change.
  ScaleGraph dropped = graph;
  const SearchEdge edge = dropped.edges[dropped.edges.size() / 2];
  dropped.edges.erase(dropped.edges.begin() + static_cast<std::ptrdiff_t>(dropped.edges.size() / 2));
  EXPECT_EQ(search::changed_distance(graph, dropped).at(edge.start), 0u);
  ScaleGraph shorter = graph;
  const PivotId last = shorter.nodes.back().id;
  shorter.nodes.pop_back();
  std::erase_if(shorter.edges, [&](const SearchEdge& e) { return e.end == last || e.start == last; });
  EXPECT_EQ(search::changed_distance(shorter, graph).at(last), 0u);

  // An earlier graph whose every bar index is higher by the slide is the
  // same graph; by any other number of bars every node is a change.
  ScaleGraph later = graph;
  for (Pivot& p : later.nodes) p.bar_index += 5;
  for (SearchEdge& e : later.edges) {
    e.start_bar_index += 5;
    e.end_bar_index += 5;
  }
  for (const auto& [slide, distance] : {std::pair{5u, std::numeric_limits<std::uint64_t>::max()}, {4u, 0ul}}) {
    const auto slid = search::changed_distance(later, graph, slide);
    for (const Pivot& p : graph.nodes) EXPECT_EQ(slid.at(p.id), distance) << slide;
  }
}

// Under constraints too: each appended bar's constrained output, taken from
// the seed's search stages when no pivot moved, equals that of a call whose
// seed withholds those stages and so searches again; and some bars do reuse.
TEST(IncrementalAnalysis, ConstrainedAppendedBarsEqualASearchAgain) {
  const auto all = generated_series(460, 77);
  std::vector<WaveBar> bars(all.begin(), all.begin() + 400);
  auto first = run(bars, nullptr);
  ASSERT_TRUE(first);
  // A soft lock on a confirmed pivot of the first run, so it resolves on every later bar.
  const Pivot& p = frame(*first).pivots.confirmed.at(frame(*first).pivots.confirmed.size() / 2);
  constraints::ConstraintSet set;
  set.revision = 3;
  set.items = {constraints::ConstraintItem{"lock", constraints::ConstraintStrength::Soft,
                                           constraints::PointTarget{std::nullopt, p.time_ms, p.price}}};
  auto constrained = [&](const std::vector<WaveBar>& b, std::shared_ptr<const IncrementalAnalysis> seed) {
    auto r = analyze_incremental(request_of(b, std::move(seed)), &set, nullptr);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return std::make_shared<const IncrementalAnalysis>(std::move(*r));
  };
  auto seed = constrained(bars, nullptr);
  int reused = 0;
  while (bars.size() < all.size()) {
    bars.push_back(all[bars.size()]);
    auto withheld = std::make_shared<IncrementalAnalysis>(*seed);
    withheld->seed_state.c_windows = nullptr;
    auto again = constrained(bars, withheld);
    auto next = constrained(bars, seed);
    const FrameSearchResult& a = *next->constrained().value();
    const FrameSearchResult& b = *again->constrained().value();
    ASSERT_EQ(dump(a.analysis), dump(b.analysis)) << bars.size();
    EXPECT_EQ(a.constraint_outcome.preferences, b.constraint_outcome.preferences) << bars.size();
    EXPECT_EQ(a.constraint_outcome.conflicts, b.constraint_outcome.conflicts) << bars.size();
    EXPECT_EQ(a.constraint_outcome.empty_due_to_constraints, b.constraint_outcome.empty_due_to_constraints);
    reused += next->seed_state.c_windows == seed->seed_state.c_windows ? 1 : 0;
    seed = std::move(next);
  }
  EXPECT_GT(reused, 0);
}

// Whichever path made it, a record's seed keeps its result's own tree for
// the next step rather than a copy: a whole run, an unchanged call, appended
// bars, a window slid at its limit, and the same under constraints.
TEST(IncrementalAnalysis, TheSeedKeepsTheResultsOwnTree) {
  const auto all = generated_series(420, 31);
  const auto bars = [&](std::size_t begin, std::size_t end) {
    return std::vector<WaveBar>(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                all.begin() + static_cast<std::ptrdiff_t>(end));
  };
  constraints::ConstraintSet set;
  set.revision = 1;
  const auto first = run(bars(0, 400), nullptr);
  ASSERT_TRUE(first);
  const Pivot& p = frame(*first).pivots.confirmed.at(frame(*first).pivots.confirmed.size() / 2);
  set.items = {constraints::ConstraintItem{"lock", constraints::ConstraintStrength::Soft,
                                           constraints::PointTarget{std::nullopt, p.time_ms, p.price}}};
  for (const bool constrained : {false, true}) {
    SCOPED_TRACE(constrained);
    std::shared_ptr<const IncrementalAnalysis> seed;
    const struct {
      const char* path;
      std::size_t begin, end;
    } steps[] = {{"whole", 0, 400}, {"unchanged", 0, 400}, {"appended", 0, 401}, {"slid", 1, 402}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.path);
      IncrementalRequest r = request_of(bars(step.begin, step.end), seed);
      r.config.max_bars = 401;
      auto out = analyze_incremental(std::move(r), constrained ? &set : nullptr, nullptr);
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(out->seed_state.frame.get(), &out->analysis());
      EXPECT_EQ(out->result.index(), constrained ? 1u : 0u);
      seed = std::make_shared<const IncrementalAnalysis>(std::move(*out));
    }
  }
}

TEST(IncrementalAnalysis, IdenticalSecondCallRunsNoSearch) {
  const auto bars = generated_series(400, 5);
  auto first = run(bars, nullptr);
  ASSERT_TRUE(first);
  const std::uint64_t searches = search::classic_search_runs();
  auto second = run(bars, first);
  ASSERT_TRUE(second);
  EXPECT_EQ(search::classic_search_runs(), searches);
  EXPECT_FALSE(second->full_recompute);
  EXPECT_EQ(second->reused_bar_count, bars.size());
  EXPECT_EQ(dump(frame(*second), false), dump(frame(*first), false));
}

// Changes that must not be answered with the old analysis, the path each one
// takes, and whether it searches again: a forming bar that moves no pivot
// leaves the graph as it was, so only the current wave is selected again.
TEST(IncrementalAnalysis, ChangedBarsAreNeverAnsweredFromTheSeed) {
  auto bars = generated_series(400, 9);
  bars.back().tick_count = 0.0;
  auto seed = run(bars, nullptr);
  ASSERT_TRUE(seed);
  struct Row {
    const char* name;
    std::vector<WaveBar> bars;
    bool full;
    bool searched;
  };
  std::vector<Row> rows;
  {
    auto b = bars;  // only the forming bar's close moves: not the unchanged path
    b.back().close = b.back().low;
    rows.push_back({"forming bar close", b, false, false});
  }
  {
    auto b = bars;  // an equal value with other bits: the fingerprints differ, so the bars do
    b.back().tick_count = -0.0;
    rows.push_back({"forming bar tick count -0", b, false, false});
  }
  {
    auto b = bars;  // one tick in a stable bar: the stable prefix differs
    b[10].high += 0.01;
    rows.push_back({"tick in bar 10", b, true, true});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint64_t searches = search::classic_search_runs();
    auto next = run(row.bars, seed);
    ASSERT_TRUE(next);
    EXPECT_EQ(search::classic_search_runs() > searches, row.searched);
    EXPECT_EQ(next->full_recompute, row.full);
    EXPECT_EQ(dump(frame(*next), false), full_dump(row.bars));
  }
}

// A step over the seed's graph takes the seed's ranked lists as they are,
// shared rather than copied, and leaves the seed's analysis as it was.
TEST(IncrementalAnalysis, AStepOverTheSameGraphSharesTheSeedsRankedLists) {
  auto bars = generated_series(400, 9);
  auto seed = run(bars, nullptr);
  ASSERT_TRUE(seed);
  const std::string seed_dump = dump(frame(*seed), false);
  bars.back().close = bars.back().low;  // the forming bar moves; no pivot or edge does
  const std::uint64_t searches = search::classic_search_runs();
  auto next = run(bars, seed);
  ASSERT_TRUE(next);
  ASSERT_EQ(search::classic_search_runs(), searches);
  const SearchSummary& before = frame(*seed).search;
  const SearchSummary& after = frame(*next).search;
  ASSERT_FALSE(before.candidates.empty());
  EXPECT_TRUE(after.candidates.shares_with(before.candidates));
  EXPECT_TRUE(after.current_candidates.shares_with(before.current_candidates));
  EXPECT_TRUE(after.settled_candidates.shares_with(before.settled_candidates));
  EXPECT_EQ(dump(frame(*next), false), full_dump(bars));
  EXPECT_EQ(dump(frame(*seed), false), seed_dump);
}

// A step checks only the bars that are not the seed's window's own: a fault
// in the newest bar, or in a bar that differs from the seed's, fails the
// step as it fails the whole analysis, whether the window grew or slid.
TEST(IncrementalAnalysis, ABadBarUnlikeTheSeedsFailsTheStepAsTheWholeAnalysis) {
  const auto series = generated_series(402, 9);
  const std::vector<WaveBar> first(series.begin(), series.end() - 1);
  auto seed = run(first, nullptr);
  ASSERT_TRUE(seed);
  struct Row {
    const char* name;
    bool slide;
    std::function<void(std::vector<WaveBar>&)> plant;
  };
  const Row rows[] = {
      {"newest bar low above high", false, [](std::vector<WaveBar>& b) { std::swap(b.back().low, b.back().high); }},
      {"newest bar not later", true, [](std::vector<WaveBar>& b) { b.back().time_ms = b[b.size() - 2].time_ms; }},
      {"newest bar NaN open", true, [](std::vector<WaveBar>& b) { b.back().open = std::nan(""); }},
      {"a held bar's ticks negative", true, [](std::vector<WaveBar>& b) { b[200].tick_count = -1; }},
      {"the seed's last bar changed to a NaN", false, [](std::vector<WaveBar>& b) { b[b.size() - 2].close = std::nan(""); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<WaveBar> bars(series.begin() + (row.slide ? 1 : 0), series.end());
    row.plant(bars);
    IncrementalRequest r = request_of(bars, seed);
    if (row.slide) r.config.max_bars = bars.size();
    auto whole = analysis::analyze(profile_rule_set(kProfile), bars, bars.back().time_ms, r.config, nullptr);
    ASSERT_FALSE(whole);
    auto step = analyze_incremental(std::move(r), nullptr, nullptr);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error(), whole.error()) << step.error().diagnostic();
  }
}

// A seed whose stored swing no longer matches its bar is unusable: the call
// falls back to the whole analysis, and so does a seed of another profile.
TEST(IncrementalAnalysis, UnusableSeedsFallBackToTheWholeAnalysis) {
  auto bars = generated_series(400, 13);
  auto seed = run(bars, nullptr);
  ASSERT_TRUE(seed);
  bars.push_back(generated_series(401, 13).back());

  IncrementalAnalysis doctored = *seed;
  for (ScaleSwings& s : doctored.seed_state.swings) {
    if (!s.swings.empty()) s.swings.front().price += 0.5;
  }
  auto from_doctored = run(bars, std::make_shared<const IncrementalAnalysis>(doctored));
  ASSERT_TRUE(from_doctored);
  EXPECT_TRUE(from_doctored->full_recompute);
  EXPECT_EQ(dump(frame(*from_doctored), false), full_dump(bars));

  auto other_profile = run(bars, seed, FrameProfile::ClassicV2Standard);
  ASSERT_TRUE(other_profile);
  EXPECT_TRUE(other_profile->full_recompute);

  auto extended = run(bars, seed);
  ASSERT_TRUE(extended);
  EXPECT_FALSE(extended->full_recompute);
}

// The current wave is carried from one cursor to the next even though the
// sessions' source key (a digest of every bar) changes with each bar.
TEST(IncrementalAnalysis, CurrentWaveCarriesOverAfterAnAppendedBar) {
  using namespace current_wave;
  const auto all = generated_series(700, 21);
  std::vector<WaveBar> bars(all.begin(), all.begin() + 400);
  auto seed = run(bars, nullptr, kProfile, "digest-400");
  ASSERT_TRUE(seed);
  std::size_t retirements = 0, advances = 0;
  for (std::size_t n = 401; n <= all.size() && !(retirements > 0 && advances > 0); ++n) {
    bars.push_back(all[n - 1]);
    auto next = run(bars, seed, kProfile, "digest-" + std::to_string(n));
    ASSERT_TRUE(next);
    const CurrentWave& before = frame(*seed).current_wave;
    const CurrentWave& cw = frame(*next).current_wave;
    SCOPED_TRACE(n);
    ASSERT_GT(cw.cursor_time_ms, before.cursor_time_ms);
    std::map<std::string, const CurrentWaveHypothesis*> was_current, live;
    for (const auto& h : before.hypotheses) {
      if (h.is_current) was_current[h.id] = &h;
    }
    for (const auto& h : cw.hypotheses) live[h.id] = &h;
    // What retires at this bar is a count that was current before it:
    // invalidated by the levels it had, or replaced by a live count of its
    // scope that reaches at least as far.
    for (const auto& r : cw.retired_hypotheses) {
      ASSERT_TRUE(r.transition.has_value());
      if (r.transition->at_ms != cw.cursor_time_ms) continue;
      ++retirements;
      const auto prior = was_current.find(r.id);
      ASSERT_NE(prior, was_current.end()) << r.id;
      const CurrentWaveHypothesis& p = *prior->second;
      EXPECT_FALSE(r.is_current);
      EXPECT_EQ(r.transition->previous_hypothesis_id, p.id);
      EXPECT_EQ(r.transition->from_state, p.state);
      EXPECT_EQ(r.transition->to_state, r.state);
      if (r.transition->kind == HypothesisTransitionKind::Invalidated) {
        EXPECT_EQ(r.state, HypothesisState::Invalidated);
        ASSERT_FALSE(r.transition->invalidation_ids.empty());
        for (const auto& id : r.transition->invalidation_ids) {
          EXPECT_TRUE(std::any_of(p.invalidation.begin(), p.invalidation.end(),
                                  [&](const auto& level) { return level.id == id; }))
              << id;
        }
        EXPECT_FALSE(r.transition->related_hypothesis_id.has_value());
      } else {
        ASSERT_EQ(r.transition->kind, HypothesisTransitionKind::Replaced);
        EXPECT_EQ(r.state, HypothesisState::Replaced);
        ASSERT_TRUE(r.transition->related_hypothesis_id.has_value());
        const auto by = live.find(*r.transition->related_hypothesis_id);
        ASSERT_NE(by, live.end());
        EXPECT_TRUE(by->second->is_current);
        EXPECT_EQ(by->second->scope_id, p.scope_id);
        EXPECT_GE(by->second->endpoint_bar_index, p.endpoint_bar_index);
      }
    }
    // Earlier retirements stay, latest first.
    for (const auto& r : before.retired_hypotheses) {
      if (cw.retired_hypotheses.size() < 64) {
        EXPECT_TRUE(std::any_of(cw.retired_hypotheses.begin(), cw.retired_hypotheses.end(),
                                [&](const auto& x) { return x.id == r.id; }))
            << r.id;
      }
    }
    for (std::size_t i = 1; i < cw.retired_hypotheses.size(); ++i) {
      EXPECT_GE(cw.retired_hypotheses[i - 1].transition->at_ms, cw.retired_hypotheses[i].transition->at_ms);
    }
    // A live transition is an advance of a count that was current, to a
    // higher state, at this bar.
    for (const auto& h : cw.hypotheses) {
      if (!h.transition) continue;
      ++advances;
      EXPECT_EQ(h.transition->kind, HypothesisTransitionKind::Advanced);
      EXPECT_EQ(h.transition->at_ms, cw.cursor_time_ms);
      ASSERT_TRUE(h.transition->previous_hypothesis_id.has_value());
      const auto prior = was_current.find(*h.transition->previous_hypothesis_id);
      ASSERT_NE(prior, was_current.end());
      EXPECT_EQ(h.transition->from_state, prior->second->state);
      EXPECT_EQ(h.transition->to_state, h.state);
      EXPECT_GT(h.state, prior->second->state);
      EXPECT_EQ(h.pattern_type, prior->second->pattern_type);
      EXPECT_EQ(h.direction, prior->second->direction);
    }
    seed = std::move(next);
  }
  EXPECT_GT(retirements, 0u);
  EXPECT_GT(advances, 0u);
}

TEST(IncrementalAnalysis, ResultAccessorsRefuseTheOtherMode) {
  const auto bars = generated_series(300, 2);
  auto a = run(bars, nullptr);
  ASSERT_TRUE(a);
  auto c = a->constrained();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "invalid wave constraint set: constrained incremental output mode mismatch");
}

TEST(IncrementalAnalysis, FingerprintsAreFixedWidthAndSeeEveryField) {
  const auto bars = generated_series(50, 1);
  EXPECT_EQ(bar_fingerprint(bars, 50).size(), 16u);
  EXPECT_NE(bar_fingerprint(bars, 50), bar_fingerprint(bars, 49));
  auto moved = bars;
  moved[3].tick_count += 1;
  EXPECT_NE(bar_fingerprint(bars, 50), bar_fingerprint(moved, 50));
  // Changes that touch only the top bit of a word, or the same bits of two
  // words, must not cancel out: each is a different series of bars.
  struct Change {
    const char* name;
    std::function<void(std::vector<WaveBar>&)> apply;
  };
  const Change changes[] = {
      {"one sign", [](auto& b) { b[7].tick_count = -b[7].tick_count; }},
      {"two signs", [](auto& b) { b[7].tick_count = -b[7].tick_count; b[20].tick_count = -b[20].tick_count; }},
      {"two signs in one bar", [](auto& b) { b[7].open = -b[7].open; b[7].close = -b[7].close; }},
      {"two top time bits", [](auto& b) { b[5].time_ms ^= std::int64_t{1} << 62; b[9].time_ms ^= std::int64_t{1} << 62; }},
      {"swapped bars", [](auto& b) { std::swap(b[11], b[12]); }},
      {"swapped fields", [](auto& b) { std::swap(b[4].high, b[4].low); }},
      {"one field swapped between bars", [](auto& b) { std::swap(b[4].high, b[6].high); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    auto changed = bars;
    c.apply(changed);
    EXPECT_NE(bar_fingerprint(bars, 50), bar_fingerprint(changed, 50));
  }
  AnalysisConfig a = session_config(kProfile), b = a;
  b.search.top_k += 1;
  EXPECT_NE(settings_fingerprint(a), settings_fingerprint(b));
  b = a;
  b.tick_size = -0.0;
  a.tick_size = 0.0;
  EXPECT_EQ(settings_fingerprint(a), settings_fingerprint(b));  // the two zeros are one setting
}

}  // namespace
}  // namespace vd::wave_core::incremental
