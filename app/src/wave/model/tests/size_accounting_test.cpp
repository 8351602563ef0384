// The cache's size accounting: the counting sink against the writer's text,
// the weight of a record of frames, and the engine analysis in its counted
// form over real engine output.
#include "wave/model/size_accounting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "wave/model/engine_json.hpp"
#include "wave/model/frame.hpp"
#include "wave/model/frame_json.hpp"
#include "wave/model/projection.hpp"
#include "wave/session/result_cache.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/ranking.hpp"
// The engine's own generated series and session settings.
#include "frame_fixtures.hpp"

namespace vd::wave_types {
namespace {

namespace wc = wave_core;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

template <class Body>
std::pair<std::uint64_t, std::string> count_and_write(Body&& body) {
  SerializedByteCounter counter;
  JsonWriter<SerializedByteCounter> cw(counter);
  body(cw);
  EXPECT_FALSE(counter.failed());
  std::string text = write_json_text([&](JsonWriter<ByteBuffer>& w) { body(w); });
  return {counter.size(), std::move(text)};
}

TEST(SizeAccounting, CountsEveryValueAsTheWriterWritesIt) {
  struct Case {
    const char* name;
    std::function<void(JsonWriter<SerializedByteCounter>&)> count;
    std::function<void(JsonWriter<ByteBuffer>&)> write;
    std::uint64_t expected;
  };
  // One body per row, run on both sinks.
  auto row = [](const char* name, auto body, std::uint64_t expected) {
    return Case{name, body, body, expected};
  };
  const std::vector<Case> cases = {
      row("quotation mark", [](auto& w) { w.string("\""); }, 4),
      row("tab", [](auto& w) { w.string("\t"); }, 4),
      row("byte 0x01", [](auto& w) { w.string(std::string_view("\x01", 1)); }, 8),
      row("byte 0x00", [](auto& w) { w.string(std::string_view("\0", 1)); }, 8),
      row("three-byte character", [](auto& w) { w.string("\xE2\x82\xAC"); }, 5),
      row("slash", [](auto& w) { w.string("/"); }, 3),
      row("delete byte", [](auto& w) { w.string("\x7F"); }, 3),
      row("u64 max", [](auto& w) { w.u64(kMax); }, 20),
      row("zero", [](auto& w) { w.u64(0); }, 1),
      row("minus one", [](auto& w) { w.i64(-1); }, 2),
      row("hundredths 8734", [](auto& w) { engine_json::hundredths(w, 8734); }, 5),
      row("hundredths 100", [](auto& w) { engine_json::hundredths(w, 100); }, 3),
      row("NaN", [](auto& w) { w.number(std::nan("")); }, 4),
      row("infinity", [](auto& w) { w.number(-INFINITY); }, 4),
      row("true false null",
          [](auto& w) {
            w.begin_array();
            w.boolean(true);
            w.boolean(false);
            w.null();
            w.end_array();
          },
          17),
      row("empty object and array",
          [](auto& w) {
            w.begin_object();
            w.key("a");
            w.begin_array();
            w.end_array();
            w.end_object();
          },
          8),
      row("joined string", [](auto& w) { w.string_concat("classic-v2", "-geometry-v1"); }, 24),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerializedByteCounter counter;
    JsonWriter<SerializedByteCounter> cw(counter);
    c.count(cw);
    std::string text = write_json_text(c.write);
    EXPECT_EQ(counter.size(), c.expected) << text;
    EXPECT_EQ(text.size(), c.expected) << text;
  }
}

TEST(SizeAccounting, TheCounterRefusesToWrapAndKeepsItsCount) {
  auto counter = SerializedByteCounter::starting_at(kMax - 2);
  counter.write("ab");
  EXPECT_EQ(counter.size(), kMax);
  EXPECT_FALSE(counter.failed());
  counter.put('c');
  EXPECT_TRUE(counter.failed());
  EXPECT_EQ(counter.size(), kMax);
  EXPECT_EQ(counter.error(), "serialized byte counter overflow");
  counter = SerializedByteCounter::starting_at(kMax - 1);
  counter.write("abc");  // a write that does not fit adds nothing, not even a part
  EXPECT_TRUE(counter.failed());
  EXPECT_EQ(counter.size(), kMax - 1);
}

TEST(SizeAccounting, WeightOfARecord) {
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, {}), 336u);
  EXPECT_EQ(with_half_added(1001), 1501u);
  EXPECT_EQ(with_half_added(kMax), kMax);
  EXPECT_EQ(*measure_loaded_frames(kMax, 0, 0, {}), kMax);
  EXPECT_EQ(*measure_loaded_frames(0, kMax - 300, 0, {}), kMax);
  EXPECT_EQ(saturating_mul(kMax / 2, 3), kMax);

  // Texts weigh what they hold on the heap: a short text held inside the
  // string object weighs nothing, one built with spare room its capacity.
  std::string inline_text = "abc";
  EXPECT_EQ(heap_capacity(inline_text), 0u);
  std::string roomy;
  roomy.reserve(500);
  EXPECT_EQ(heap_capacity(roomy), roomy.capacity());

  std::vector<LoadedFrame> frames(2);
  frames[0].key.reserve(100);
  const std::uint64_t key_cap = frames[0].key.capacity();
  // 3 x 40 + 104 + 2 x 64, two frames of 1552, the key's capacity, plus half.
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, frames), with_half_added(224 + 128 + 2 * 1552 + key_cap));
  EXPECT_EQ(*measure_loaded_frames(10, 20, 30, frames), with_half_added(3 * 50 + 124 + 30 + 128 + 2 * 1552 + key_cap));
}

TEST(SizeAccounting, SeedBuffersWeighTheirCapacities) {
  wc::incremental::IncrementalSeedState seed;
  seed.atr.reserve(10);
  seed.swings.resize(3);
  seed.swings.shrink_to_fit();
  seed.swings[1].swings.reserve(4);
  seed.constraints_fingerprint = std::string(40, 'c');
  const std::uint64_t expected = 8 * seed.atr.capacity() + 32 * 3 + 40 * seed.swings[1].swings.capacity() +
                                 seed.constraints_fingerprint->capacity();
  EXPECT_EQ(seed_buffer_weight(seed), expected);
  // An absent optional text weighs nothing.
  const std::uint64_t fingerprint = seed.constraints_fingerprint->capacity();
  seed.constraints_fingerprint.reset();
  EXPECT_EQ(seed_buffer_weight(seed), expected - fingerprint);

  // The window bars weigh 48 bytes each by capacity. The C-wave windows and
  // the anchor runs weigh what the engine found when it made them: the weight
  // reads that number (here unlike what the empty records hold) rather than
  // walking them again.
  const std::uint64_t buffers = seed_buffer_weight(seed);
  auto bars = std::make_shared<std::vector<wc::WaveBar>>();
  bars->reserve(25);
  seed.window_bars = bars;
  EXPECT_EQ(seed_buffer_weight(seed), buffers + 48 * bars->capacity());
  seed.c_windows = std::make_shared<const std::vector<wc::current_wave::CWaveWindow>>();
  seed.c_windows_heap_bytes = 777;
  auto book = std::make_shared<wc::search::AnchorRunBook>();
  book->heap_bytes = 5000;
  seed.anchor_runs = book;
  EXPECT_EQ(seed_buffer_weight(seed), buffers + 48 * bars->capacity() + 777 + 5000);
}

// A seed made by a step that took part of the previous search: its anchor
// runs, most carried over, weigh at least the objects, points and texts of
// their candidates and snapshots, and a record holding them weighs that
// (plus the half) more than one without them. A cache whose total budget
// holds two records weighed without the runs keeps only the newer of them
// weighed with them.
TEST(SizeAccounting, ARecordWeighsTheAnchorRunsOfItsSeeds) {
  auto bars = wc::testing::generated_series(1521, 7003);
  wc::incremental::IncrementalRequest request;
  request.source_key = "series";
  request.config = wc::testing::session_config(wc::FrameProfile::ClassicV1Standard);
  const auto analyze = [&](std::size_t n, std::shared_ptr<const wc::incremental::IncrementalAnalysis> seed) {
    request.bars.assign(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(n));
    request.cursor_time_ms = request.bars.back().time_ms;
    request.stable_bar_count = n - 1;
    request.seed = std::move(seed);
    auto r = wc::incremental::analyze_incremental(request, nullptr, nullptr);
    EXPECT_TRUE(r.has_value());
    return std::make_shared<const wc::incremental::IncrementalAnalysis>(std::move(*r));
  };
  auto state = analyze(1500, nullptr);
  std::uint64_t carried = 0;
  for (std::size_t n = 1501; n <= bars.size() && carried == 0; ++n) {
    const auto previous = state;
    state = analyze(n, previous);
    // A step whose graph did not move keeps the whole book; one that moved
    // it files a new book, with the runs it took from the previous one.
    if (state->seed_state.anchor_runs == previous->seed_state.anchor_runs) continue;
    const auto& earlier = previous->seed_state.anchor_runs->runs;
    for (const auto& [key, run] : state->seed_state.anchor_runs->runs) {
      const auto it = earlier.find(key);
      carried += it != earlier.end() && it->second == run ? 1 : 0;
    }
  }
  ASSERT_GT(carried, 0u);
  const wc::search::AnchorRunBook& book = *state->seed_state.anchor_runs;
  std::uint64_t held = 0;
  for (const auto& [key, run] : book.runs) {
    held += sizeof(wc::search::AnchorRun) + run->completed.size() * sizeof(wc::search::WaveCandidate) +
            run->snapshots.size() * sizeof(wc::PrefixSnapshot);
    for (const auto& c : run->completed) {
      held += c.pivots.size() * sizeof(wc::Pivot) + c.evaluation.candidate_key.size() +
              c.priority.stable_path_id.size();
    }
    for (const auto& p : run->snapshots) held += p.pivots.size() * sizeof(wc::Pivot) + p.priority.stable_path_id.size();
  }
  // And the records of the output counts it keeps for the next step.
  for (const auto& [key, record] : book.ranked) {
    const wc::projection::CompletionProjection& p = record->projection;
    held += sizeof(wc::search::RankedRecord) + record->pivots.size() * sizeof(wc::Pivot) +
            p.target_zones.size() * sizeof(wc::projection::PriceTargetZone) +
            p.time_windows.size() * sizeof(wc::projection::TimeWindow) +
            p.completion_intersections.size() * sizeof(wc::projection::CompletionIntersection) +
            p.evidence.size() * sizeof(wc::projection::ProjectionEvidence);
    for (const auto& e : p.evidence) held += (e.actual.size() + e.expected.size()) * sizeof(wc::EvidenceValue);
    for (const auto* list : {&record->fit_evidence, &record->stability_evidence}) {
      for (const auto& e : *list) {
        held += sizeof(e) + (e.measurements.size() + e.parameters.size()) * sizeof(wc::EvidenceValue);
      }
    }
  }
  EXPECT_GT(held, 10'000u);
  EXPECT_GE(book.heap_bytes, held);
  EXPECT_LE(book.heap_bytes, 4 * held);

  // Two copies, so that both hold their buffers at the same capacities.
  const auto with = std::make_shared<const wc::incremental::IncrementalAnalysis>(*state);
  auto without = std::make_shared<wc::incremental::IncrementalAnalysis>(*state);
  without->seed_state.anchor_runs.reset();
  const std::uint64_t engine = *engine_analysis_json_length(*state->automatic().value());
  const auto weight = [&](std::shared_ptr<const wc::incremental::IncrementalAnalysis> s) {
    LoadedFrame f;
    f.state = std::move(s);
    f.state_json_length = engine;
    return *measure_loaded_frames(0, 0, 0, std::vector<LoadedFrame>{f});
  };
  const std::uint64_t with_runs = weight(with), without_runs = weight(without);
  EXPECT_GE(with_runs - without_runs, book.heap_bytes + book.heap_bytes / 2 - 1);
  EXPECT_LE(with_runs - without_runs, book.heap_bytes + book.heap_bytes / 2 + 1);

  wave_session::WaveCacheLimits limits;
  limits.max_total_bytes = without_runs + with_runs;
  for (const std::uint64_t size : {without_runs, with_runs}) {
    SCOPED_TRACE(size);
    wave_session::WaveResultCache cache(limits);
    const wave_session::WaveClock::time_point now{std::chrono::hours(1)};
    for (const char* scope : {"one", "two"}) {
      wave_session::WaveResultKey key;
      key.symbol = scope;
      cache.store(key, wave_session::WaveCachedResult{{}, 0}, wave_session::analysis_key(scope, 1, 0),
                  wave_session::WaveFrameCacheEntry{"rev", "cfg", nullptr, now, 0, size}, now);
    }
    EXPECT_EQ(cache.holds_frames(wave_session::analysis_key("one", 1, 0)), size == without_runs);
    EXPECT_TRUE(cache.holds_frames(wave_session::analysis_key("two", 1, 0)));
    EXPECT_EQ(cache.frame_bytes(), size == without_runs ? 2 * size : size);
  }
}

nlohmann::ordered_json parse(const std::string& text) { return nlohmann::ordered_json::parse(text); }

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

TEST(SizeAccounting, AnEmptyAnalysisHasTheTenAlwaysPresentMembers) {
  wc::FrameAnalysis analysis;
  analysis.rule_set = wc::RuleSet::classic(2);
  analysis.frame_profile = wc::FrameProfile::ClassicV3Slow;
  const auto [count, text] = count_and_write([&](auto& w) { engine_json::frame_analysis(w, analysis); });
  EXPECT_EQ(count, text.size());
  const auto json = parse(text);
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{"ruleSetId", "profile", "cursorTimeMs", "visibleBarCount",
                                                      "pivots", "graph", "search", "developingPrefixes",
                                                      "recursiveChildWaves", "currentWave"}));
  EXPECT_EQ(json["ruleSetId"], "classic-v3");
  EXPECT_EQ(json["profile"], "classic-v3-slow-v1");
  // No developing pivot is "developing":null, and no selected hypothesis is no key at all.
  EXPECT_NE(text.find(R"({"confirmed":[],"developing":null})"), std::string::npos);
  EXPECT_EQ(keys_of(json["currentWave"]),
            (std::vector<std::string>{"profile", "cursorTimeMs", "hypotheses", "retiredHypotheses"}));
  EXPECT_TRUE(text.ends_with(R"("retiredHypotheses":[]}})")) << text;
  EXPECT_EQ(json["search"]["candidates"], nlohmann::ordered_json::array());
  EXPECT_EQ(json["search"]["truncationReason"], nullptr);
}

template <class Body>
std::uint64_t counted(Body&& body) {
  SerializedByteCounter counter;
  JsonWriter<SerializedByteCounter> w(counter);
  body(w);
  return counter.size();
}

// The records a reply embeds as general values (members in byte order) are
// counted in the engine's member order: same members, same texts, same length.
void expect_reply_values_weigh_the_same(const wc::FrameAnalysis& a) {
  using namespace engine_json;
  if (a.variants) {
    for (const auto& v : a.variants->variants) {
      ASSERT_EQ(counted([&](auto& w) { v5_evaluation(w, v); }), json_text(v5_evaluation_value(v)).size());
    }
  }
  for (const auto& t : a.recursion.structures) {
    ASSERT_EQ(counted([&](auto& w) { child_grammar(w, t.grammar); }), json_text(child_grammar_value(t.grammar)).size());
  }
  for (const auto& c : a.search.candidates) {
    const auto& ev = c.candidate.evaluation;
    ASSERT_EQ(counted([&](auto& w) { candidate_evaluation(w, ev); }), json_text(candidate_evaluation_value(ev)).size());
    const auto& p = c.projection;
    ASSERT_EQ(counted([&](auto& w) { target_zones(w, p.target_zones); }),
              json_text(target_zones_value(p.target_zones)).size());
    ASSERT_EQ(counted([&](auto& w) { time_windows(w, p.time_windows); }),
              json_text(time_windows_value(p.time_windows)).size());
    if (p.channel) {
      ASSERT_EQ(counted([&](auto& w) { channel(w, *p.channel); }), json_text(channel_value(*p.channel)).size());
    }
    ASSERT_EQ(counted([&](auto& w) {
                list(w, p.definition.hard_invalidation_levels,
                     [&](const auto& l) { hard_invalidation_level(w, l); });
              }),
              json_text(hard_invalidation_levels_value(p.definition.hard_invalidation_levels)).size());
    ASSERT_EQ(counted([&](auto& w) { observation(w, p.observation); }),
              json_text(observation_value(p.observation)).size());
    for (const auto& x : p.completion_intersections) {
      ASSERT_EQ(counted([&](auto& w) { boundary(w, x.lower_boundary); }),
                json_text(boundary_value(x.lower_boundary)).size());
    }
    for (const auto& e : p.evidence) {
      ASSERT_EQ(counted([&](auto& w) { evidence_values(w, e.actual); }), json_text(metrics_array(e.actual)).size());
    }
  }
}

// Real engine output under every profile: the count of each counted shape is
// the length of its written text, the text is JSON, and the members that a
// profile may leave out appear exactly when the analysis holds them. The 2,000
// seeded analyses are cut into four blocks of consecutive runs (each covers every
// profile), which run side by side.
class SizeAccountingRuns : public ::testing::TestWithParam<int> {};

TEST_P(SizeAccountingRuns, CountedLengthEqualsWrittenLengthOverSeededAnalyses) {
  constexpr int kRuns = 500;
  const int first = GetParam() * kRuns;
  int with_candidates = 0;
  int with_combinations = 0;
  int with_variants = 0;
  for (int run = first; run < first + kRuns; ++run) {
    SCOPED_TRACE(run);
    const int profile = run % wc::kFrameProfileCount;
    const std::size_t bars_count = 60 + static_cast<std::size_t>((run * 37) % 120);
    const auto bars = wc::testing::generated_series(bars_count, 1000u + static_cast<std::uint32_t>(run));
    const auto config = wc::testing::session_config(wc::testing::profile_at(profile), 4, 1 + run % 3);
    const auto analysis =
        wc::analysis::analyze(wc::profile_rule_set(config.frame_profile), bars, bars.back().time_ms, config, nullptr);
    ASSERT_TRUE(analysis.has_value());

    const auto [count, text] = count_and_write([&](auto& w) { engine_json::frame_analysis(w, *analysis); });
    ASSERT_EQ(count, text.size());
    ASSERT_EQ(*engine_analysis_json_length(*analysis), text.size());

    WaveFrameMeta meta;
    meta.profile = config.frame_profile;
    meta.source_fingerprint = "fingerprint";
    meta.source_start_ms = bars.front().time_ms;
    meta.source_end_exclusive_ms = bars.back().time_ms + 60'000;
    const auto frame = to_public_result(meta, *analysis);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(*public_frame_json_length(*frame), frame_text(*frame).size());

    // Parsing every text is the slow part; a sample of runs is enough for it.
    if (run % 25 == 0 || analysis->combinations || analysis->variants) {
      const auto json = parse(text);
      ASSERT_EQ(json.contains("combinationSearch"), analysis->combinations.has_value());
      ASSERT_EQ(json.contains("v5Search"), analysis->variants.has_value());
      const auto keys = keys_of(json);
      if (analysis->variants) {
        EXPECT_EQ(keys.back(), "v5Search");
      }
      ASSERT_EQ(json["search"]["candidates"].size(), analysis->search.candidates.size());
      ASSERT_EQ(json["graph"]["edges"].size(), analysis->graph.edges.size());
    }
    if (run % 10 == 0 || analysis->variants) expect_reply_values_weigh_the_same(*analysis);
    with_candidates += !analysis->search.candidates.empty();
    with_combinations += analysis->combinations && !analysis->combinations->combinations.empty();
    with_variants += analysis->variants && !analysis->variants->variants.empty();
  }
  // The sample reaches the deep records, not only empty searches.
  EXPECT_GT(with_candidates, kRuns / 2);
  EXPECT_GT(with_combinations, 0);
  EXPECT_GT(with_variants, 0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SizeAccountingRuns, ::testing::Range(0, 4));

// A count lent the frame's previous analysis gives the count of a fresh one,
// whatever the earlier analysis holds: the step before at the bar cap (most
// lists come again), the same analysis, one whose evidence items changed
// under the same candidate keys, and lengths that do not fit it.
TEST(SizeAccounting, ALentCountIsTheFreshCount) {
  constexpr std::size_t kWindow = 400;
  const auto bars = wc::testing::generated_series(kWindow + 4, 4242);
  auto config = wc::testing::session_config(wc::FrameProfile::ClassicV3Standard, 8, 2);
  config.max_bars = kWindow;
  const auto analysis_at = [&](std::size_t first) {
    const auto window = std::span<const wc::WaveBar>(bars).subspan(first, kWindow);
    return *wc::analysis::analyze(wc::profile_rule_set(config.frame_profile), window, window.back().time_ms, config,
                                  nullptr);
  };
  const auto fresh = [](const wc::FrameAnalysis& a) { return *engine_analysis_json_length(a, std::nullopt); };
  const wc::FrameAnalysis before = analysis_at(0);
  const EngineTreeLength before_length = fresh(before);
  ASSERT_EQ(before_length.total, *engine_analysis_json_length(before));
  ASSERT_FALSE(before.search.candidates.empty());

  // Every evidence item of the earlier candidates one byte longer: the same
  // keys, no list the same.
  wc::FrameAnalysis changed = before;
  for (auto& c : changed.search.candidates) {
    for (auto* list : {&c.fit_evidence, &c.stability_evidence}) {
      for (auto& e : *list) e.id += "x";
    }
    for (auto& f : c.candidate.evaluation.findings) f.message_key += "x";
    for (auto& e : c.projection.evidence) e.message_key += "x";
  }
  EngineTreeLength short_lengths = before_length;
  short_lengths.candidates.pop_back();

  struct Case {
    const char* name;
    std::size_t first;  // the window of the counted analysis
    const wc::FrameAnalysis* earlier;
    const EngineTreeLength* earlier_length;
  };
  const EngineTreeLength changed_length = fresh(changed);
  const Case cases[] = {
      {"the step before at the cap", 1, &before, &before_length},
      {"the same analysis", 0, &before, &before_length},
      {"changed items under the same keys", 0, &changed, &changed_length},
      {"changed items lent the lengths of the unchanged ones", 0, &changed, &before_length},
      {"lengths that do not fit the earlier analysis", 1, &before, &short_lengths},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wc::FrameAnalysis now = analysis_at(c.first);
    const auto lent = engine_analysis_json_length(now, std::pair{c.earlier, c.earlier_length});
    ASSERT_TRUE(lent.has_value());
    const EngineTreeLength plain = fresh(now);
    EXPECT_EQ(lent->total, *engine_analysis_json_length(now));
    EXPECT_EQ(lent->total, plain.total);
    EXPECT_EQ(lent->candidates, plain.candidates);
  }
}

// A count lent an earlier analysis takes a whole candidate or an edge only
// when it writes the same text: each case changes the written length of one
// member the earlier analysis holds (so a member the comparison missed would
// lend a wrong length), and one appends a bar below the limit.
TEST(SizeAccounting, ALentCountTakesOnlyWhatWritesTheSame) {
  constexpr std::size_t kWindow = 300;
  const auto bars = wc::testing::generated_series(kWindow + 1, 5151);
  auto config = wc::testing::session_config(wc::FrameProfile::ClassicV3Standard, 8, 2);
  config.max_bars = kWindow + 1;
  const auto analysis_of = [&](std::size_t count) {
    const auto window = std::span<const wc::WaveBar>(bars).first(count);
    return *wc::analysis::analyze(wc::profile_rule_set(config.frame_profile), window, window.back().time_ms, config,
                                  nullptr);
  };
  const auto fresh = [](const wc::FrameAnalysis& a) { return *engine_analysis_json_length(a, std::nullopt); };
  const wc::FrameAnalysis now = analysis_of(kWindow + 1);
  ASSERT_FALSE(now.search.candidates.empty());
  ASSERT_FALSE(now.graph.edges.empty());
  const EngineTreeLength plain = fresh(now);

  using Change = std::function<void(wc::FrameAnalysis&)>;
  const auto first = [](wc::FrameAnalysis& a) -> wc::search::RankedCandidate& { return a.search.candidates.front(); };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"nothing", [](wc::FrameAnalysis&) {}},
      {"rank", [&](wc::FrameAnalysis& a) { first(a).rank += 100; }},
      {"cluster id", [&](wc::FrameAnalysis& a) { first(a).cluster_id += "x"; }},
      {"search pass", [&](wc::FrameAnalysis& a) { first(a).candidate.fallback = !first(a).candidate.fallback; }},
      {"validity", [&](wc::FrameAnalysis& a) {
         first(a).candidate.evaluation.hard_valid = !first(a).candidate.evaluation.hard_valid;
       }},
      {"priority", [&](wc::FrameAnalysis& a) { first(a).candidate.priority.stable_path_id += "x"; }},
      {"fit score", [&](wc::FrameAnalysis& a) { first(a).fit_score += 100'000; }},
      {"ranking score", [&](wc::FrameAnalysis& a) { first(a).ranking_score += 100'000; }},
      {"a point's bar", [&](wc::FrameAnalysis& a) { first(a).candidate.pivots.front().bar_index += 100'000; }},
      {"an edge id of the candidate", [&](wc::FrameAnalysis& a) { first(a).candidate.edge_ids.push_back("x"); }},
      {"projection id", [&](wc::FrameAnalysis& a) { first(a).projection.projection_id += "x"; }},
      {"the first edge", [](wc::FrameAnalysis& a) { a.graph.edges.front().id += "x"; }},
      {"the last edge", [](wc::FrameAnalysis& a) { a.graph.edges.back().bar_count += 100'000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wc::FrameAnalysis earlier = now;
    c.change(earlier);
    const EngineTreeLength earlier_length = fresh(earlier);
    const auto lent = engine_analysis_json_length(now, std::pair{&earlier, &earlier_length});
    ASSERT_TRUE(lent.has_value());
    EXPECT_EQ(lent->total, plain.total);
    EXPECT_EQ(lent->candidates, plain.candidates);
    EXPECT_EQ(lent->edges, plain.edges);
  }

  SCOPED_TRACE("a bar appended below the limit");
  const wc::FrameAnalysis before = analysis_of(kWindow);
  const EngineTreeLength before_length = fresh(before);
  const auto lent = engine_analysis_json_length(now, std::pair{&before, &before_length});
  ASSERT_TRUE(lent.has_value());
  EXPECT_EQ(lent->total, plain.total);
  EXPECT_EQ(lent->total, *engine_analysis_json_length(now));
  EXPECT_EQ(lent->edges, plain.edges);
}

// A count lent an earlier analysis takes a hypothesis's length only from an
// equal hypothesis at the same place: each case changes the written length
// of the earlier current wave at one place or moves its hypotheses.
TEST(SizeAccounting, ALentCountTakesAHypothesisOnlyWhenItWritesTheSame) {
  const auto bars = wc::testing::generated_series(300, 5151);
  const auto config = wc::testing::session_config(wc::FrameProfile::ClassicV3Standard, 8, 2);
  wc::FrameAnalysis now =
      *wc::analysis::analyze(wc::profile_rule_set(config.frame_profile), bars, bars.back().time_ms, config, nullptr);
  auto& wave = now.current_wave;
  ASSERT_FALSE(wave.hypotheses.empty());
  // Three of each at least, each of its own text.
  for (auto* list : {&wave.hypotheses, &wave.retired_hypotheses}) {
    if (list->empty()) list->push_back(wave.hypotheses.front());
    while (list->size() < 3) {
      list->push_back(list->back());
      list->back().id += std::to_string(list->size()) + "x";
    }
  }
  const auto fresh = [](const wc::FrameAnalysis& a) { return *engine_analysis_json_length(a, std::nullopt); };
  const EngineTreeLength plain = fresh(now);
  ASSERT_EQ(plain.hypotheses.size(), wave.hypotheses.size());
  ASSERT_EQ(plain.retired_hypotheses.size(), wave.retired_hypotheses.size());

  using cw_wave = decltype(now.current_wave);
  struct Case {
    const char* name;
    std::function<void(cw_wave&)> change;
  };
  const Case cases[] = {
      {"nothing", [](cw_wave&) {}},
      {"a live hypothesis's id", [](cw_wave& c) { c.hypotheses[1].id += "longer"; }},
      {"a retired hypothesis's bar", [](cw_wave& c) { c.retired_hypotheses[2].endpoint_bar_index += 100'000; }},
      {"a hypothesis put in front", [](cw_wave& c) { c.hypotheses.insert(c.hypotheses.begin(), c.retired_hypotheses[0]); }},
      {"the lists swapped", [](cw_wave& c) { std::swap(c.hypotheses, c.retired_hypotheses); }},
      {"a hypothesis gone", [](cw_wave& c) { c.retired_hypotheses.erase(c.retired_hypotheses.begin()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wc::FrameAnalysis earlier = now;
    c.change(earlier.current_wave);
    const EngineTreeLength earlier_length = fresh(earlier);
    const auto lent = engine_analysis_json_length(now, std::pair{&earlier, &earlier_length});
    ASSERT_TRUE(lent.has_value());
    EXPECT_EQ(std::tuple(lent->total, lent->hypotheses, lent->retired_hypotheses),
              std::tuple(plain.total, plain.hypotheses, plain.retired_hypotheses));
  }
}

TEST(SizeAccounting, ARecordWeighsBothTreesOfEachFrame) {
  const auto bars = wc::testing::generated_series(300, 77);
  const auto config = wc::testing::session_config(wc::testing::profile_at(13), 6, 2);
  auto analysis =
      wc::analysis::analyze(wc::profile_rule_set(config.frame_profile), bars, bars.back().time_ms, config, nullptr);
  ASSERT_TRUE(analysis.has_value());
  WaveFrameMeta meta;
  meta.profile = config.frame_profile;
  auto frame = to_public_result(meta, *analysis);
  ASSERT_TRUE(frame.has_value());

  auto state = std::make_shared<wc::incremental::IncrementalAnalysis>();
  state->result = std::make_shared<const wc::FrameAnalysis>(*analysis);
  state->seed_state.atr.assign(300, 1.0);
  LoadedFrame f;
  f.state = state;
  f.frame = std::make_shared<PublicWaveFrame>(*frame);
  const std::uint64_t engine = *engine_analysis_json_length(*analysis);
  const std::uint64_t pub = frame_text(*frame).size();
  EXPECT_GT(engine, 10'000u);
  const std::vector<LoadedFrame> frames{f};
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, frames),
            with_half_added(224 + 64 + 1552 + seed_buffer_weight(state->seed_state) + engine + pub));
  // A frame whose text is already written weighs that text's length, uncounted.
  LoadedFrame written = f;
  written.frame_json_length = pub;
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, std::vector<LoadedFrame>{written}), *measure_loaded_frames(0, 0, 0, frames));
  written.frame_json_length = pub + 10;
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, std::vector<LoadedFrame>{written}),
            with_half_added(224 + 64 + 1552 + seed_buffer_weight(state->seed_state) + engine + pub + 10));
  // So does a state counted before.
  LoadedFrame counted = f;
  counted.state_json_length = engine;
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, std::vector<LoadedFrame>{counted}), *measure_loaded_frames(0, 0, 0, frames));
  counted.state_json_length = engine + 7;
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, std::vector<LoadedFrame>{counted}),
            with_half_added(224 + 64 + 1552 + seed_buffer_weight(state->seed_state) + engine + 7 + pub));

  // The constrained result weighs the analysis it holds, the same way.
  auto constrained = std::make_shared<wc::incremental::IncrementalAnalysis>(*state);
  constrained->result = std::make_shared<const wc::FrameSearchResult>(wc::FrameSearchResult{*analysis, {}});
  f.state = constrained;
  const std::vector<LoadedFrame> constrained_frames{f};
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, constrained_frames), *measure_loaded_frames(0, 0, 0, frames));

  // A seed that keeps its own copy of the analysis for the next step holds
  // that tree a second time.
  auto seeded = std::make_shared<wc::incremental::IncrementalAnalysis>(*state);
  seeded->seed_state.frame = std::make_shared<const wc::FrameAnalysis>(*analysis);
  f.state = seeded;
  EXPECT_EQ(*measure_loaded_frames(0, 0, 0, std::vector<LoadedFrame>{f}),
            with_half_added(224 + 64 + 1552 + seed_buffer_weight(seeded->seed_state) + 2 * engine + pub));
  // A seed that points at the result's own tree (as the engine makes them,
  // in either mode) holds it once.
  for (const auto& holder : {state, constrained}) {
    auto sharing = std::make_shared<wc::incremental::IncrementalAnalysis>(*holder);
    sharing->seed_state.frame = std::shared_ptr<const wc::FrameAnalysis>(holder, &holder->analysis());
    f.state = sharing;
    EXPECT_EQ(*measure_loaded_frames(0, 0, 0, std::vector<LoadedFrame>{f}),
              with_half_added(224 + 64 + 1552 + seed_buffer_weight(sharing->seed_state) + engine + pub));
  }
}

}  // namespace
}  // namespace vd::wave_types
