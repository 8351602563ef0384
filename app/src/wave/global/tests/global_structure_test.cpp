// One chunk of the global structure: reading, checks, pivots and counters,
// error mapping, a three-chunk round trip and seeded fuzzing of whole chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "replay/replay_error.hpp"
#include "tick_bin/granularity.hpp"
#include "wave/global/global_structure.hpp"
#include "wave/global/reply.hpp"

namespace vd::wave_global {
namespace {

using nlohmann::ordered_json;
using wave_core::PivotKind;
using wave_core::PivotScale;
using wave_core::PivotState;
using wave_session::WaveErrorCode;

// One hour in milliseconds, 60 * 60 * 1000. It matches the "1h" granularity of the base request,
// so `n * kHour` is the start of bar n in a series that begins at time 0.
constexpr std::int64_t kHour = 3'600'000;

// A request that reads and passes the checks as it stands, so a test changes just the field it is
// about. The keys stand in the order of the record's fields, and an ordered JSON object keeps that
// order; the positional test relies on it, with granularity at index 6, prior pivots at 18 and
// bars at 19.
ordered_json base_request() {
  return ordered_json{{"projectId", 7},
                      {"symbol", "EURUSD"},
                      {"dataRevision", "rev-1"},
                      {"cursorIndex", 99},
                      {"cursorTimeMs", 10 * kHour},
                      {"visibleEndExclusiveMs", 20 * kHour},
                      {"granularity", "1h"},
                      {"ruleSet", "classic-v1"},
                      {"tickSize", 0.01},
                      {"chunkStartMs", 0},
                      {"chunkEndExclusiveMs", 20 * kHour},
                      {"priorSourceStartMs", nullptr},
                      {"priorScannedBarCount", 0},
                      {"priorChunkCount", 0},
                      {"overlapBarCount", 0},
                      {"includeDeveloping", false},
                      {"reachedHistoryStart", false},
                      {"truncated", false},
                      {"priorPivots", ordered_json::array()},
                      {"bars", ordered_json::array()}};
}

// High and low lie one either side of the price, so open and close fall inside the range for
// ordinary prices: price 1 gives high 2 and low 0. The key order is again the field order, which
// the positional form needs.
ordered_json bar_json(std::int64_t t, double price) {
  return ordered_json{{"timeMs", t}, {"open", price}, {"high", price + 1}, {"low", price - 1}, {"close", price},
                      {"tickCount", 1}};
}

// The id text is deliberately no real pivot id. A prior pivot's id is worked out from its scale,
// time and kind, as the prior pivot test below shows with the id "x", so what stands here has no
// bearing on the result.
ordered_json pivot_json(std::int64_t t, double price, const char* kind, const char* scale = "slow") {
  return ordered_json{{"id", "ignored"},      {"scale", scale},           {"timeMs", t},
                      {"price", price},       {"kind", kind},             {"state", "confirmed"},
                      {"confirmedAtMs", t},   {"strengthAtr", 1.0}};
}

// Goes through text on purpose: `read_request` takes text, and the way the library writes a value
// decides how it is classed. An integer 1 is written as `1`, but a double 1.0 as `1.0`, which an
// integer field refuses.
Result<WaveGlobalStructureRequest, std::string> read(const ordered_json& j) { return read_request(j.dump()); }

// Each case starts from the good request, makes one change and looks for a piece of the error
// text. The last part then checks the values that absent keys leave behind, which the table can't
// show because it asks only whether the reading succeeds.
TEST(GlobalRequestReading, KeysTypesAndDefaults) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
    std::string error;  // empty: reads; otherwise a part of the error text
  };
  // Absent and null are different things here: `ruleSet` may be left out and takes its default,
  // yet an explicit null is a type error. `priorSourceStartMs` may be either absent or null, as
  // the base request already sends null.
  const std::vector<Case> cases = {
      {"as given", [](ordered_json&) {}, ""},
      {"ruleSet absent", [](ordered_json& j) { j.erase("ruleSet"); }, ""},
      {"ruleSet null", [](ordered_json& j) { j["ruleSet"] = nullptr; }, "invalid type"},
      {"priorSourceStartMs absent", [](ordered_json& j) { j.erase("priorSourceStartMs"); }, ""},
      {"unknown request key", [](ordered_json& j) { j["extra"] = 1; }, "unknown field `extra`"},
      {"unknown bar key",
       [](ordered_json& j) {
         // A bar is strict about its keys, as the request itself is: one extra key fails the whole
         // reading.
         auto b = bar_json(0, 1);
         b["volume"] = 3;
         j["bars"].push_back(b);
       },
       "unknown field `volume`"},
      {"unknown prior pivot key",
       [](ordered_json& j) {
         // A prior pivot, unlike a bar, tolerates a key it doesn't know. Prior pivots are copied
         // from an earlier reply, so refusing extra keys would tie what a reply may hold to what a
         // request may hold.
         auto p = pivot_json(0, 1, "low");
         p["note"] = "x";
         j["priorPivots"].push_back(p);
       },
       ""},
      {"prior pivot without confirmedAtMs",
       [](ordered_json& j) {
         auto p = pivot_json(0, 1, "low");
         p.erase("confirmedAtMs");
         j["priorPivots"].push_back(p);
       },
       ""},
      {"projectId 1.0", [](ordered_json& j) { j["projectId"] = 1.0; }, "invalid type"},
      {"cursorIndex -1", [](ordered_json& j) { j["cursorIndex"] = -1; }, "u64"},
      {"missing bars", [](ordered_json& j) { j.erase("bars"); }, "missing field `bars`"},
      {"granularity unknown", [](ordered_json& j) { j["granularity"] = "2h"; }, "unknown variant `2h`"},
      {"price null in a prior pivot",
       [](ordered_json& j) {
         // Tolerance for unknown keys doesn't extend to the known ones: a null price is a type
         // error, not a zero or a NaN.
         auto p = pivot_json(0, 1, "low");
         p["price"] = nullptr;
         j["priorPivots"].push_back(p);
       },
       "invalid type"},
  };
  for (const Case& c : cases) {
    ordered_json j = base_request();
    c.change(j);
    const auto r = read(j);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    } else {
      // ASSERT stops the test here because the next line takes the error out of the result, which
      // must not be done when it holds a value.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
  ordered_json j = base_request();
  j.erase("ruleSet");
  // An integer token is accepted for a double field and gives 1.0, whereas the table above shows
  // that a float token isn't accepted for an integer field.
  j["tickSize"] = 1;
  j["priorPivots"].push_back(pivot_json(0, 1, "low"));
  j["priorPivots"][0].erase("confirmedAtMs");
  const auto r = read(j);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rule_set, "classic-v1");
  EXPECT_EQ(r->tick_size, 1.0);
  EXPECT_FALSE(r->prior_pivots[0].confirmed_at_ms);
  EXPECT_FALSE(r->prior_source_start_ms);
}

// The request, its bars and its prior pivots may also come as arrays of all
// their fields in declaration order, and the granularity as a one-key object:
// each reads to the same record as the object form.
TEST(GlobalRequestReading, PositionalFormsReadAsTheObjectForm) {
  ordered_json object = base_request();
  object["bars"].push_back(bar_json(0, 1));
  object["priorPivots"].push_back(pivot_json(0, 1, "low"));
  const auto expected = read(object);
  ASSERT_TRUE(expected.has_value()) << expected.error();

  // Drops the keys and keeps the values in insertion order. This depends on `ordered_json`; the
  // plain JSON type sorts its keys, and the values would then land in the wrong fields.
  auto values_of = [](const ordered_json& o) {
    ordered_json a = ordered_json::array();
    for (const auto& [key, value] : o.items()) a.push_back(value);
    return a;
  };
  ordered_json positional = values_of(object);
  // The index is the field's place in `base_request`: 6 is the granularity, here as a one-key
  // object whose key is the label and whose value is null. The next two lines replace the single
  // prior pivot and the single bar in the same way, so nested records are covered too. A field
  // added to the request before any of these shifts the numbers.
  positional[6] = ordered_json{{"1h", nullptr}};
  positional[18][0] = values_of(object["priorPivots"][0]);
  positional[19][0] = values_of(object["bars"][0]);
  const auto r = read(positional);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, *expected);

  // Removes the last element, the bars, which leaves 19 of 20. The array form has no defaults for
  // a short array, and the error names both lengths.
  positional.erase(positional.size() - 1);
  const auto short_array = read(positional);
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error(), "invalid length 19, expected struct WaveGlobalStructureRequest with 20 elements");
}

TEST(GlobalRequestReading, DuplicateKeyFails) {
  // A JSON object can't hold one key twice, so the text is spliced by hand: `substr(1)` drops the
  // opening brace of the good request, and a new brace with a first `symbol` goes in front. The
  // later, regular `symbol` is then the duplicate.
  const std::string text = base_request().dump();
  const auto r = read_request("{\"symbol\":\"A\"," + text.substr(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("duplicate field"), std::string::npos) << r.error();
}

// Pairs a value at a limit with the one just past it, so a check that is off by one fails one of
// the two. The changes are made on the record after reading, which keeps the JSON reader out of
// the question.
TEST(GlobalRequestChecks, EachLimitAndOnePast) {
  struct Case {
    const char* name;
    std::function<void(WaveGlobalStructureRequest&)> change;
    bool valid;
  };
  // All the made bars are alike, so their times don't increase, yet 16,384 of them are valid
  // below. `check_request` thus limits the number of bars and doesn't look at their order; that is
  // left to `check_bars_and_extract_pivots`.
  const auto bars = [](std::size_t n) { return std::vector<WaveGlobalBarDto>(n); };
  const auto pivots = [](std::size_t n) { return std::vector<WaveGlobalPivotDto>(n); };
  // The limits hang together. 12,291 prior pivots is 3 * 4,097, the cap of one scale times the
  // three scales, so a full capped reply can be sent back. 511 prior chunks is the last valid
  // count because the chunk being asked for is then number 512.
  const std::vector<Case> cases = {
      {"as read", [](auto&) {}, true},
      {"projectId 0", [](auto& r) { r.project_id = 0; }, false},
      {"cursorIndex 0", [](auto& r) { r.cursor_index = 0; }, false},
      {"symbol of spaces", [](auto& r) { r.symbol = "   "; }, false},
      {"symbol 64 bytes with leading spaces", [](auto& r) { r.symbol = "  " + std::string(62, 'S'); }, true},
      {"symbol 65 bytes", [](auto& r) { r.symbol = std::string(65, 'S'); }, false},
      {"dataRevision 256 bytes", [](auto& r) { r.data_revision = std::string(256, 'r'); }, true},
      {"dataRevision 257 bytes", [](auto& r) { r.data_revision = std::string(257, 'r'); }, false},
      {"cursor at the visible end", [](auto& r) { r.cursor_time_ms = r.visible_end_exclusive_ms; }, false},
      {"empty chunk range", [](auto& r) { r.chunk_end_exclusive_ms = r.chunk_start_ms; }, false},
      {"chunk end past the visible end", [](auto& r) { r.chunk_end_exclusive_ms = r.visible_end_exclusive_ms + 1; },
       false},
      {"16,384 bars", [&](auto& r) { r.bars = bars(16'384); }, true},
      {"16,385 bars", [&](auto& r) { r.bars = bars(16'385); }, false},
      {"12,291 prior pivots", [&](auto& r) { r.prior_pivots = pivots(12'291); }, true},
      {"12,292 prior pivots", [&](auto& r) { r.prior_pivots = pivots(12'292); }, false},
      {"overlap 512", [](auto& r) { r.overlap_bar_count = 512; }, true},
      {"overlap 513", [](auto& r) { r.overlap_bar_count = 513; }, false},
      {"priorChunkCount 511", [](auto& r) { r.prior_chunk_count = 511; }, true},
      {"priorChunkCount 512", [](auto& r) { r.prior_chunk_count = 512; }, false},
  };
  const auto base = read(base_request());
  ASSERT_TRUE(base.has_value());
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one change can't carry over into the next.
    WaveGlobalStructureRequest r = *base;
    c.change(r);
    const auto checked = check_request(r);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      // Whatever limit is broken, the error is the same fixed text and code without details. A
      // caller can't tell from it which field was at fault.
      EXPECT_EQ(checked.error().message, kInvalidRequestText) << c.name;
      EXPECT_EQ(checked.error().code, WaveErrorCode::InvalidWaveConfig) << c.name;
      EXPECT_EQ(checked.error().handling, wave_session::WaveErrorHandling::Report) << c.name;
      EXPECT_FALSE(checked.error().details_json) << c.name;
    }
  }
}

// The counters a chunk passes on to the next one: bars scanned so far, the earliest source start,
// the chunk number and whether the chunk limit is reached. Bars that overlap the previous chunk
// must not be counted twice.
TEST(GlobalChunkCounters, NewBarsSourceStartAndChunkLimit) {
  struct Case {
    const char* name;
    std::uint64_t prior_chunks;
    std::size_t bars;
    std::uint64_t overlap;
    std::uint64_t prior_scanned;
    std::optional<std::int64_t> prior_start;
    std::uint64_t scanned;
    std::int64_t source_start;
    bool limit;
  };
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The second case counts 6,000 + (6,000 - 512) = 11,488. The third has 300 bars and an overlap
  // of 512, where a plain unsigned subtraction would wrap, so the new bars are held at 0 and the
  // total stays 10. A first chunk ignores the overlap, as it has nothing to overlap. The source
  // start is the smaller of the prior start and the chunk start: 5,000 and 1,000 give 1,000, while
  // -5 stays -5.
  const Case cases[] = {
      {"first chunk counts all", 0, 6'000, 512, 0, std::nullopt, 6'000, 1'000, false},
      {"later chunk drops the overlap", 1, 6'000, 512, 6'000, 5'000, 11'488, 1'000, false},
      {"later small chunk adds nothing", 3, 300, 512, 10, -5, 10, -5, false},
      {"saturates", 2, 10, 0, kMax, 2'000, kMax, 1'000, false},
      {"511 prior chunks", 511, 10, 0, 0, std::nullopt, 10, 1'000, true},
  };
  for (const Case& c : cases) {
    WaveGlobalStructureRequest r;
    r.prior_chunk_count = c.prior_chunks;
    r.bars.resize(c.bars);
    r.overlap_bar_count = c.overlap;
    r.prior_scanned_bar_count = c.prior_scanned;
    r.prior_source_start_ms = c.prior_start;
    r.chunk_start_ms = 1'000;
    const ChunkCounters k = chunk_counters(r);
    EXPECT_EQ(k.scanned_bar_count, c.scanned) << c.name;
    EXPECT_EQ(k.source_start_ms, c.source_start) << c.name;
    EXPECT_EQ(k.chunk_limit_reached, c.limit) << c.name;
    // The chunk itself is counted too, so 511 prior chunks give 512, the count at which the limit
    // flag is set.
    EXPECT_EQ(k.chunk_count, c.prior_chunks + 1) << c.name;
  }
}

Pivot pivot(std::int64_t t, double price, PivotKind kind, double strength = 1.0, bool developing = false,
            PivotScale scale = PivotScale::Slow) {
  Pivot p;
  p.scale = scale;
  p.time_ms = t;
  p.price = price;
  p.kind = kind;
  // The id is built from scale, time and kind and holds neither price nor strength. Two pivots
  // that differ only in price are therefore rivals for one place, which is what the replacement
  // rules decide.
  p.id = wave_core::PivotId{scale, t, kind};
  p.strength_atr = strength;
  p.state = developing ? PivotState::Developing : PivotState::Confirmed;
  return p;
}

// Which of two pivots with the same key stays. State is looked at first, then strength, then the
// more extreme price, and a full tie keeps the held one, so inserting the same pivot again changes
// nothing.
TEST(GlobalPivotSet, ReplacementRules) {
  struct Case {
    const char* name;
    Pivot incoming;
    bool replaces;
  };
  const Pivot held = pivot(0, 1.0, PivotKind::High, 1.0);
  // In the first case the newcomer has both the greater strength and the higher price and still
  // loses, because it is developing. The NaN case also has the higher price: an unordered strength
  // must neither win nor count as a tie that goes on to the price.
  const Case cases[] = {
      {"developing never replaces confirmed", pivot(0, 2.0, PivotKind::High, 5.0, true), false},
      {"greater strength", pivot(0, 0.5, PivotKind::High, 1.5), true},
      {"smaller strength", pivot(0, 2.0, PivotKind::High, 0.5), false},
      {"NaN strength", pivot(0, 2.0, PivotKind::High, std::nan("")), false},
      {"equal strength, higher high", pivot(0, 1.5, PivotKind::High, 1.0), true},
      {"everything equal", pivot(0, 1.0, PivotKind::High, 1.0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_replace_pivot(c.incoming, held), c.replaces) << c.name;
  // The state rule the other way round: a confirmed pivot of strength 1 at price 1 displaces a
  // developing one of strength 9 at price 9. The line after it shows that for lows the more
  // extreme price is the lower one, 0.5 over 0.6.
  EXPECT_TRUE(should_replace_pivot(pivot(0, 1.0, PivotKind::High), pivot(0, 9.0, PivotKind::High, 9.0, true)));
  EXPECT_TRUE(should_replace_pivot(pivot(0, 0.5, PivotKind::Low), pivot(0, 0.6, PivotKind::Low)));
}

// After alternation highs and lows take turns. Of neighbours of one kind the more extreme stays,
// so highs of 10 and 12 leave 12, and of equal ones the later stays. Opposite neighbours at one
// price make no swing: in the last case neither pivot at 1.2 survives, and the list begins with
// the low at 1.0.
TEST(GlobalPivotSet, AlternationKeepsExtremesAndDropsEqualPriceNeighbours) {
  struct Case {
    const char* name;
    std::vector<Pivot> in;
    std::vector<std::pair<std::int64_t, double>> out;
  };
  const Case cases[] = {
      {"two highs then a low", {pivot(1, 10, PivotKind::High), pivot(2, 12, PivotKind::High), pivot(3, 5, PivotKind::Low)},
       {{2, 12}, {3, 5}}},
      {"equal highs keep the later", {pivot(1, 10, PivotKind::High), pivot(2, 10, PivotKind::High)}, {{2, 10}}},
      {"confirmed beats developing at one time",
       {pivot(1, 10, PivotKind::High, 9, true), pivot(1, 8, PivotKind::High, 1)}, {{1, 8}}},
      {"opposite neighbours at one price", {pivot(1, 1.2, PivotKind::Low), pivot(2, 1.2, PivotKind::High),
                                            pivot(3, 1.0, PivotKind::Low), pivot(4, 1.5, PivotKind::High)},
       {{3, 1.0}, {4, 1.5}}},
  };
  for (const Case& c : cases) {
    const auto out = alternate_pivots(c.in);
    // Must stop the test on a wrong size, as the loop below indexes the expected list by the size
    // of the result.
    ASSERT_EQ(out.size(), c.out.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].time_ms, c.out[i].first) << c.name;
      EXPECT_EQ(out[i].price, c.out[i].second) << c.name;
      // Positions are renumbered from 0 in the result, so `bar_index` is the place in the list and
      // not the place of a bar in the chunk.
      EXPECT_EQ(out[i].bar_index, i) << c.name;
    }
  }
}

// Tries exactly the cap and a count above it. `cap` answers whether it dropped anything: false for
// 4,097 pivots, true for 5,000, where the oldest 903 go and the pivot at time 4,999 remains the
// last.
TEST(GlobalPivotSet, CapKeepsTheLastPivotsOfEachScale) {
  for (const std::size_t count : {std::size_t{4'097}, std::size_t{5'000}}) {
    PivotSet set;
    for (std::size_t i = 0; i < count; ++i) {
      // Lows at 1.0 and highs at 2.0 take turns, so the alternation in the final list finds
      // nothing to merge and the size shows the cap alone.
      const bool high = i % 2 == 1;
      set.insert_prior(pivot(static_cast<std::int64_t>(i), high ? 2.0 : 1.0, high ? PivotKind::High : PivotKind::Low));
    }
    // `cap` comes before `final_list`, since the size checked below is that of the set after
    // dropping.
    EXPECT_EQ(set.cap(), count > 4'097);
    const auto list = set.final_list();
    ASSERT_EQ(list.size(), 4'097u);
    EXPECT_EQ(list.back().time_ms, static_cast<std::int64_t>(count - 1));
  }
}

// The texts for kind, scale and state are matched exactly, with capitals refused. A strength must
// not be negative, but -0.0 passes because it compares equal to 0.
TEST(GlobalPivotSet, PriorPivotReading) {
  struct Case {
    const char* name;
    std::function<void(WaveGlobalPivotDto&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as given", [](auto&) {}, true},
      {"kind High", [](auto& p) { p.kind = "High"; }, false},
      {"scale Slow", [](auto& p) { p.scale = "Slow"; }, false},
      {"state pending", [](auto& p) { p.state = "pending"; }, false},
      {"NaN price", [](auto& p) { p.price = std::nan(""); }, false},
      {"strength -0.5", [](auto& p) { p.strength_atr = -0.5; }, false},
      {"strength -0", [](auto& p) { p.strength_atr = -0.0; }, true},
      {"strength 0", [](auto& p) { p.strength_atr = 0; }, true},
  };
  for (const Case& c : cases) {
    // A developing low at a negative time, without a confirmation time. The id "x" doesn't come
    // back: the text checked below is put together from the scale, the time and the first letter
    // of the kind.
    WaveGlobalPivotDto dto{"x", "slow", -5, 1.5, "low", "developing", std::nullopt, 1.0};
    c.change(dto);
    const auto p = read_prior_pivot(dto);
    EXPECT_EQ(p.has_value(), c.valid) << c.name;
    if (!p) {
      EXPECT_EQ(p.error().message, kInvalidPriorPivotText);
      EXPECT_EQ(p.error().code, WaveErrorCode::InvalidBarData);
    } else {
      EXPECT_EQ(wave_core::global::pivot_id_text(*p), "global:slow:-5:l");
    }
  }
}

// A segment joins two neighbouring pivots of one scale. The four slow pivots have three
// neighbouring pairs, of which the first lies at 1.2 on both ends and is skipped; the two fast
// pivots add one. That makes 3, with nothing joining the last slow pivot to the first fast one.
TEST(GlobalPivotSet, SegmentsSkipEqualPricesAndMarkDevelopingEnds) {
  const std::vector<Pivot> list = {pivot(0, 1.2, PivotKind::Low), pivot(1, 1.2, PivotKind::High),
                                   pivot(2, 1.1, PivotKind::Low), pivot(3, 1.3, PivotKind::High, 1, true),
                                   pivot(0, 5, PivotKind::High, 1, false, PivotScale::Fast),
                                   pivot(1, 4, PivotKind::Low, 1, false, PivotScale::Fast)};
  const auto segments = build_segments(list);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].id, "global:global:slow:1:h>global:slow:2:l");
  // This segment runs from the low at 1.1 to the high at 1.3. It is provisional because its end is
  // a developing pivot, although its start is confirmed.
  EXPECT_EQ(segments[1].direction, wave_core::WaveDirection::Up);
  EXPECT_TRUE(segments[1].provisional);
  EXPECT_EQ(segments[2].scale, PivotScale::Fast);
}

TEST(GlobalBars, ChecksAndTickEstimate) {
  // The second bar is wrong twice over, with a repeated time and a NaN high. The expected text
  // shows that the time order is judged before the prices.
  std::vector<WaveGlobalBarDto> ordered = {{0, 1, 2, 0.5, 1, 1}, {0, 1, std::nan(""), 0.5, 1, 1}};
  auto r = check_bars_and_extract_pivots(ordered, 0.01, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, kNonMonotonicText);
  // One bar has its high of 0.9 below its open of 1, the other a NaN low. Both come at time 1
  // after a good bar at time 0, so the order check is satisfied and the price check is what
  // answers.
  for (const WaveGlobalBarDto& bad : {WaveGlobalBarDto{1, 1, 0.9, 0.5, 1, 1}, WaveGlobalBarDto{1, 1, 2, std::nan(""), 1, 1}}) {
    std::vector<WaveGlobalBarDto> bars = {{0, 1, 2, 0.5, 1, 1}, bad};
    r = check_bars_and_extract_pivots(bars, 0.01, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, kInvalidOhlcText);
  }
  // Fourteen bars without any range. They are valid and must give an empty list of pivots, not an
  // error, even with developing pivots asked for.
  std::vector<WaveGlobalBarDto> flat(14, WaveGlobalBarDto{0, 2, 2, 2, 2, 1});
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i].time_ms = static_cast<std::int64_t>(i);
  r = check_bars_and_extract_pivots(flat, 0.01, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());

  // The expected 0.0002 is the distance from the close to the high and also to the low; the open
  // and close are only 0.0001 apart, so the estimate isn't the smallest gap among the four prices.
  // A tolerance is needed because these prices have no exact binary form. The flat bars at price 2
  // give 2e-10, a tiny share of the price, and no bars at all give a fixed 1e-8, so the estimate
  // stays above zero in these cases.
  EXPECT_NEAR(estimate_tick_size(std::vector<WaveGlobalBarDto>{{0, 1.1000, 1.1003, 1.0999, 1.1001, 1}}), 0.0002, 1e-12);
  EXPECT_DOUBLE_EQ(estimate_tick_size(flat), 2e-10);
  EXPECT_EQ(estimate_tick_size({}), 1e-8);
}

// Engine errors become command errors with a fixed message, while the details carry a code and,
// for some, a cleaned text. The details are compared as whole strings, so the order of their keys
// matters as well.
TEST(GlobalErrors, EngineErrorsAreMappedWithSanitisedDetails) {
  using E = wave_core::WaveAnalysisError;
  struct Case {
    const char* name;
    E error;
    WaveErrorCode code;
    std::string_view message;
    std::string details;
  };
  // Longer than the 160 characters that are kept, so the long reason case shows the cut.
  const std::string long_reason(200, 'r');
  // In the cleaned texts a space stays in a reason or guideline id but becomes `_` in an edge. The
  // `∞` takes three bytes in UTF-8 yet yields one `_`, so replacement goes by character: `bad/∞`
  // becomes `bad__`. An empty edge is written as `redacted`, whereas an empty reason stays empty.
  const Case cases[] = {
      {"cancelled", E::Cancelled{}, WaveErrorCode::RequestCancelled, kCancelledText, R"({"coreError":"CANCELLED"})"},
      {"graph limit", E::GraphLimitExceeded{5}, WaveErrorCode::AnalysisLimitExceeded, kLimitText,
       R"({"coreError":"GRAPH_LIMIT_EXCEEDED"})"},
      {"time order", E::NonIncreasingTime{1, 2, 3}, WaveErrorCode::NonMonotonicBars, kNonMonotonicText,
       R"({"coreError":"NON_INCREASING_TIME"})"},
      {"bar data", E::InvalidOhlc{1}, WaveErrorCode::InvalidBarData, kInvalidBarDataText,
       R"({"coreError":"INVALID_OHLC"})"},
      {"edge with space and slash", E::DuplicateGraphEdge{"a b/c"}, WaveErrorCode::CoreAnalysisFailed,
       kCoreFailedText, R"({"coreError":"DUPLICATE_GRAPH_EDGE","edge":"a_b_c"})"},
      {"empty edge", E::DuplicateGraphEdge{""}, WaveErrorCode::CoreAnalysisFailed, kCoreFailedText,
       R"({"coreError":"DUPLICATE_GRAPH_EDGE","edge":"redacted"})"},
      {"long reason", E::RecursiveChildWaveIntegration{long_reason}, WaveErrorCode::CoreAnalysisFailed,
       kCoreFailedText, R"({"coreError":"RECURSIVE_CHILD_WAVE_INTEGRATION","reason":")" + std::string(160, 'r') + "\"}"},
      {"empty reason", E::RecursiveChildWaveIntegration{""}, WaveErrorCode::CoreAnalysisFailed, kCoreFailedText,
       R"({"coreError":"RECURSIVE_CHILD_WAVE_INTEGRATION","reason":""})"},
      {"scoring", E::ScoringInvariant{"g=1 x", "bad/∞"}, WaveErrorCode::CoreAnalysisFailed, kCoreFailedText,
       R"({"coreError":"SCORING_INVARIANT","guidelineId":"g=1 x","reason":"bad__"})"},
  };
  for (const Case& c : cases) {
    const WaveCommandError e = command_error_from_core(c.error);
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    EXPECT_EQ(e.details_json, c.details) << c.name;
    EXPECT_FALSE(e.correlation_id) << c.name;
  }
}

// ---- whole chunks ---------------------------------------------------------------

// A deterministic 1h series: a slow wave with noise, bars strictly ordered.
std::vector<WaveGlobalBarDto> series(std::size_t n, std::uint64_t seed) {
  // The engine is fixed by the seed, so two calls with the same arguments in one build give the
  // same bars. The numbers drawn from a normal distribution may differ between standard libraries,
  // so tests should check properties of the series and not particular prices.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.4);
  std::vector<WaveGlobalBarDto> out;
  double price = 100;
  for (std::size_t i = 0; i < n; ++i) {
    // Two slow sine waves, with periods of about 145 and 609 bars (2π times 23 and 97), give
    // swings of different length, so that pivots and segments arise for the analysis to work on.
    const double drift = 0.6 * std::sin(static_cast<double>(i) / 23.0) + 0.3 * std::sin(static_cast<double>(i) / 97.0);
    const double open = price;
    const double close = std::round((open + drift + noise(rng)) * 100) / 100;
    // The wicks are made from absolute values, so the high is never below the open or close and
    // the low never above them. Prices are rounded to 0.01, the tick size of the base request.
    const double high = std::max(open, close) + std::round(std::fabs(noise(rng)) * 100) / 100;
    const double low = std::min(open, close) - std::round(std::fabs(noise(rng)) * 100) / 100;
    out.push_back({static_cast<std::int64_t>(i) * kHour, open, high, low, close, 10});
    // The next bar opens at this close, so the series has no price gaps between bars.
    price = close;
  }
  return out;
}

ordered_json bars_json(std::span<const WaveGlobalBarDto> bars) {
  // Starts as an array, not as the default null, so that no bars are written as `[]`, which the
  // reader takes for a list.
  ordered_json out = ordered_json::array();
  for (const auto& b : bars) {
    out.push_back({{"timeMs", b.time_ms}, {"open", b.open}, {"high", b.high}, {"low", b.low}, {"close", b.close},
                   {"tickCount", b.tick_count}});
  }
  return out;
}

// What every reply promises: the keys in order, and the primary hypothesis
// covering every slow segment exactly once.
void expect_reply_invariants(const ordered_json& reply, const std::string& context) {
  // The list is compared with its order, so adding, renaming or moving a key of the reply must be
  // done here too.
  static const std::vector<std::string> kKeys = {
      "schemaVersion", "projectId", "symbol", "dataRevision", "cursorIndex", "cursorTimeMs", "visibleEndExclusiveMs",
      "granularity", "ruleSet", "maxDegreeDepth", "sourceStartMs", "sourceEndExclusiveMs", "scannedBarCount",
      "chunkCount", "overlapBarCount", "truncated", "pivots", "segments", "hypotheses", "nodes",
      "segmentAssignments"};
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply.items()) keys.push_back(k);
  // An ASSERT in a helper leaves the helper alone, not the test that called it; the caller goes on
  // after a failure here.
  ASSERT_EQ(keys, kKeys) << context;
  std::size_t slow_pivots = 0;
  for (const auto& p : reply["pivots"]) slow_pivots += p["scale"] == "slow" ? 1 : 0;
  std::vector<std::string> slow_segments;
  for (const auto& s : reply["segments"]) {
    if (s["scale"] == "slow") slow_segments.push_back(s["id"]);
  }
  // Pivots in a row have one segment fewer than there are pivots, which also means that no pair
  // was skipped for equal prices. The guard matters at zero, where the unsigned subtraction would
  // wrap.
  if (slow_pivots >= 2) {
    EXPECT_EQ(slow_segments.size(), slow_pivots - 1) << context;
  }
  // A reply without hypotheses is allowed, and it has no primary one to check the assignments
  // against.
  if (reply["hypotheses"].empty()) return;
  const std::string primary = reply["hypotheses"][0]["id"];
  EXPECT_EQ(reply["hypotheses"][0]["role"], "primary") << context;
  std::map<std::string, int> counts;
  for (const auto& a : reply["segmentAssignments"]) {
    if (a["hypothesisId"] == primary) ++counts[a["segmentId"].get<std::string>()];
  }
  // Looking up an id that was never counted gives 0, so a slow segment that was left out fails
  // just as one assigned twice does.
  for (const auto& id : slow_segments) EXPECT_EQ(counts[id], 1) << context << " " << id;
}

// Walks a history backwards as a caller would: the newest chunk first, then older ones, each with
// the counters and pivots of the reply before it. The steps can't be reordered, since a later
// request is built from the previous reply.
TEST(GlobalChunks, ThreeChunkRoundTripFeedsEachReplyBack) {
  const auto bars = series(3'000, 11);
  // Backwards from the end: [1600, 3000), [712, 2112), [0, 1224).
  struct Chunk {
    std::size_t from, to;
  };
  // Neighbouring chunks share 512 bars: 2,112 - 1,600 and 1,224 - 712. The new bars are then
  // 1,400, 888 and 712, which add up to the 3,000 of the series.
  const Chunk chunks[] = {{1'600, 3'000}, {712, 2'112}, {0, 1'224}};
  ordered_json previous;
  std::set<std::string> earlier_ids;
  for (std::size_t c = 0; c < 3; ++c) {
    ordered_json j = base_request();
    j["cursorTimeMs"] = bars.back().time_ms;
    // One bar past the cursor, because the request checks refuse a cursor at the visible end.
    j["visibleEndExclusiveMs"] = bars.back().time_ms + kHour;
    j["chunkStartMs"] = bars[chunks[c].from].time_ms;
    j["chunkEndExclusiveMs"] = bars[chunks[c].to - 1].time_ms + kHour;
    j["overlapBarCount"] = c == 0 ? 0 : 512;
    // Developing pivots are asked for in the newest chunk alone, as the older chunks end where
    // later bars are already known. The start of history is reported with the last chunk, which
    // begins at bar 0.
    j["includeDeveloping"] = c == 0;
    j["reachedHistoryStart"] = c == 2;
    j["bars"] = bars_json(std::span(bars).subspan(chunks[c].from, chunks[c].to - chunks[c].from));
    // The reply's pivots go back unchanged, so this also checks that what the reply writes can be
    // read as prior pivots.
    if (c > 0) {
      j["priorSourceStartMs"] = previous["sourceStartMs"];
      j["priorScannedBarCount"] = previous["scannedBarCount"];
      j["priorChunkCount"] = previous["chunkCount"];
      j["truncated"] = previous["truncated"];
      j["priorPivots"] = previous["pivots"];
    }
    const auto request = read(j);
    ASSERT_TRUE(request.has_value()) << request.error();
    const auto reply = global_structure_worker(*request, {}, {});
    ASSERT_TRUE(reply.has_value()) << reply.error().message << " " << reply.error().details_json.value_or("");
    // The same request must give the same text to the byte, so nothing in the result may depend on
    // addresses, hash order or the clock.
    const auto again = global_structure_worker(*request, {}, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*reply, *again) << "chunk " << c;

    const ordered_json parsed = ordered_json::parse(*reply);
    expect_reply_invariants(parsed, "chunk " + std::to_string(c));
    EXPECT_EQ(parsed["chunkCount"], c + 1);
    EXPECT_EQ(parsed["scannedBarCount"], c == 0 ? 1'400u : (c == 1 ? 1'400u + 888u : 1'400u + 888u + 712u));
    EXPECT_EQ(parsed["sourceStartMs"], bars[chunks[c].from].time_ms);
    EXPECT_FALSE(parsed["hypotheses"].empty());
    // A pivot that survives keeps its id, and ids follow their keys.
    std::size_t survivors = 0;
    for (const auto& p : parsed["pivots"]) {
      const std::string id = p["id"];
      // Rebuilds the id from the pivot's own fields; a slow high one hour in has the id
      // `global:slow:3600000:h`. Stable ids are what lets a pivot be recognised from chunk to
      // chunk.
      const std::string expected = "global:" + p["scale"].get<std::string>() + ":" +
                                   std::to_string(p["timeMs"].get<std::int64_t>()) + ":" +
                                   (p["kind"] == "high" ? "h" : "l");
      EXPECT_EQ(id, expected);
      survivors += earlier_ids.count(id);
    }
    if (c > 0) {
      EXPECT_GT(survivors, 0u);
    }
    // Replaced, not added to, so the survivors are counted against the reply just before and not
    // against all earlier ones.
    earlier_ids.clear();
    for (const auto& p : parsed["pivots"]) earlier_ids.insert(p["id"].get<std::string>());
    previous = parsed;
  }
}

// Reading takes any text as the rule set; it is the worker that trims it and looks it up. The
// reply carries the trimmed name, and a name in other capitals or one that isn't known is refused.
TEST(GlobalChunks, RuleSetIsTrimmedButCaseSensitive) {
  const auto bars = series(200, 3);
  struct Case {
    std::string rule_set;
    std::optional<std::string> written;
  };
  const Case cases[] = {{" classic-v3 ", "classic-v3"}, {"Classic-v3", std::nullopt}, {"classic-v6", std::nullopt}};
  for (const Case& c : cases) {
    ordered_json j = base_request();
    j["ruleSet"] = c.rule_set;
    // The 200 bars start at hours 0 to 199, so the range has to end at hour 200 to hold the last
    // one. The base request's 20 hours would be too short.
    j["chunkEndExclusiveMs"] = 200 * kHour;
    j["visibleEndExclusiveMs"] = 200 * kHour;
    j["bars"] = bars_json(bars);
    const auto reply = global_structure_worker(*read(j), {}, {});
    ASSERT_EQ(reply.has_value(), c.written.has_value()) << c.rule_set;
    if (reply) {
      EXPECT_EQ(ordered_json::parse(*reply)["ruleSet"], *c.written);
    } else {
      EXPECT_EQ(reply.error().message, kUnsupportedRuleSetText);
      EXPECT_EQ(reply.error().code, WaveErrorCode::InvalidWaveConfig);
    }
  }
}

TEST(GlobalChunks, CancellationAndReplyLimit) {
  ordered_json j = base_request();
  j["chunkEndExclusiveMs"] = 200 * kHour;
  j["visibleEndExclusiveMs"] = 200 * kHour;
  j["bars"] = bars_json(series(200, 5));
  const auto request = *read(j);
  // The third argument is asked whether to stop. It says yes from the start, so the worker must
  // give the cancelled error and no partial reply.
  auto r = global_structure_worker(request, {}, [] { return true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, WaveErrorCode::RequestCancelled);
  EXPECT_EQ(r.error().details_json, R"({"coreError":"CANCELLED"})");
  // The last argument limits the length of the reply. The same request is used with a limit of
  // 1,000, too small for it, and gives the limit error.
  r = global_structure_worker(request, {}, {}, 1'000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, WaveErrorCode::AnalysisLimitExceeded);
  EXPECT_EQ(r.error().message, kLimitText);
  // Truncated stays truncated; 511 prior chunks truncate unless the start of history is reached.
  for (const auto& [truncated, chunks, reached, expected] :
       {std::tuple{true, 0, false, true}, std::tuple{false, 511, false, true}, std::tuple{false, 511, true, false}}) {
    // Changes three fields of one good request. With 511 prior chunks this is chunk 512, which
    // reaches the limit and so truncates; when the start of history is reached nothing is left to
    // scan, and the same count doesn't truncate.
    WaveGlobalStructureRequest q = request;
    q.truncated = truncated;
    q.prior_chunk_count = static_cast<std::uint64_t>(chunks);
    q.reached_history_start = reached;
    const auto reply = global_structure_worker(q, {}, {});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(ordered_json::parse(*reply)["truncated"], expected);
  }
}

// Texts that reach the reply are escaped like every other reply of the
// program: control bytes escaped, bytes that are not UTF-8 as U+FFFD, so the
// reply always parses.
TEST(GlobalReplyText, StringsAreEscapedAndRepaired) {
  GlobalStructureReply r;
  // The byte 0xFF can't occur in UTF-8. It must come out as the three bytes of U+FFFD, since the
  // JSON library would refuse to parse the reply otherwise.
  r.symbol = "EUR\xFFUSD";
  r.rule_set = "a\"b\n\x01";
  const auto text = write_reply(r, 1 << 20);
  ASSERT_TRUE(text.has_value());
  // The literal is in three parts because a raw string doesn't turn `\xEF` into a byte; the middle
  // part is an ordinary one.
  EXPECT_NE(text->find(R"("symbol":"EUR)" "\xEF\xBF\xBD" R"(USD")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("ruleSet":"a\"b\n\u0001")"), std::string::npos) << *text;
  const ordered_json parsed = ordered_json::parse(*text);
  EXPECT_EQ(parsed["symbol"], "EUR\xEF\xBF\xBDUSD");
}

// The limit is on the written length: a reply of exactly the limit is
// answered whole, one byte less refuses it.
TEST(GlobalReplyText, LimitIsTheWrittenLength) {
  GlobalStructureReply r;
  r.symbol = "EURUSD";
  // Forty default pivots give the reply some length beyond its fixed keys, so the limit is met
  // within a list too.
  r.pivots.resize(40);
  const auto whole = write_reply(r, 1 << 20);
  ASSERT_TRUE(whole.has_value());
  // The length is measured first and then used as the limit, so the test holds whatever the
  // reply's form is. One less gives an error, not a shortened text.
  EXPECT_EQ(write_reply(r, whole->size()).value(), *whole);
  EXPECT_FALSE(write_reply(r, whole->size() - 1).has_value());
}

// Seeded histories with odd prices, gaps, equal prices and random prior
// pivots: every chunk answers a reply that keeps the promises, or one of the
// listed errors; none crashes.
TEST(GlobalChunks, SeededFuzzKeepsInvariantsOrFailsCleanly) {
  // Cancellation is left out of the set because no stop check is passed in; if it came back here,
  // that would be a failure.
  const std::set<WaveErrorCode> allowed = {WaveErrorCode::InvalidWaveConfig, WaveErrorCode::InvalidBarData,
                                           WaveErrorCode::NonMonotonicBars, WaveErrorCode::AnalysisLimitExceeded,
                                           WaveErrorCode::CoreAnalysisFailed};
  const char* rule_sets[] = {"classic-v1", "classic-v2", "classic-v3", "classic-v4", "classic-v5"};
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    std::mt19937_64 rng(seed);
    // Between 20 and 419 bars, so both very short chunks and ones with many swings occur.
    const std::size_t n = 20 + rng() % 400;
    auto bars = series(n, seed);
    for (auto& b : bars) {
      // About one bar in forty is made flat at the first bar's open, which brings equal prices,
      // and about as many are moved by 1 ms. Bars lie an hour apart, so the move makes the spacing
      // uneven without breaking the order.
      switch (rng() % 40) {
        case 0: b.high = b.low = b.open = b.close = bars.front().open; break;  // flat bar at a repeated price
        case 1: b.time_ms += 1; break;
        default: break;
      }
    }
    ordered_json j = base_request();
    j["ruleSet"] = rule_sets[seed % 5];
    // One hour more than the series needs, so a last bar moved by 1 ms still lies inside the
    // range.
    j["chunkEndExclusiveMs"] = static_cast<std::int64_t>(n + 1) * kHour;
    j["visibleEndExclusiveMs"] = static_cast<std::int64_t>(n + 1) * kHour;
    j["includeDeveloping"] = seed % 2 == 0;
    j["priorChunkCount"] = seed % 3;
    j["bars"] = bars_json(bars);
    const std::size_t priors = rng() % 60;
    for (std::size_t i = 0; i < priors; ++i) {
      const char* scales[] = {"fast", "standard", "slow"};
      // Times fall on whole hours up to 49 hours past the series, so a prior pivot may share its
      // time with a bar or lie beyond the chunk. Whole prices from 90 to 109 and the five
      // strengths set below make ties likely, which reach the last steps of the replacement rules.
      auto p = pivot_json(static_cast<std::int64_t>(rng() % (n + 50)) * kHour, 90.0 + static_cast<double>(rng() % 20),
                          rng() % 2 ? "high" : "low", scales[rng() % 3]);
      p["strengthAtr"] = static_cast<double>(rng() % 5) / 2.0;
      if (rng() % 7 == 0) p["state"] = "developing";
      j["priorPivots"].push_back(p);
    }
    auto request = read(j);
    ASSERT_TRUE(request.has_value()) << request.error();
    // JSON has no NaN: a broken bar is put in after reading.
    if (seed % 6 == 0) request->bars[n / 2].low = std::nan("");
    const auto reply = global_structure_worker(*request, {}, {});
    if (!reply) {
      // An error is an acceptable answer, provided its code is in the list. There is then no reply
      // to check, and the next seed follows.
      EXPECT_TRUE(allowed.count(reply.error().code)) << "seed " << seed << ": " << reply.error().message;
      continue;
    }
    expect_reply_invariants(ordered_json::parse(*reply), "seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace vd::wave_global

namespace vd::wave_global {
namespace {

// A replay session stand-in: records what was asked and answers bars of the
// asked width from `from`, or an error for one label.
struct FakeReplay {
  // Labels in the order they were asked for, including one that then fails, so a test can check
  // both the order and where the cascade stopped.
  std::vector<std::string> asked;
  std::string failing_label;
  // Takes effect together with `failing_label`: the error is answered when that label is asked
  // for, and other labels still get bars.
  std::optional<replay::ReplayError> failure;
  std::string flat_label;  // bars without swings: no window
  bool fractional_time = false;

  // The function returned holds a pointer to this object, so the object must outlive it and must
  // not be moved while it is in use.
  BarLoader loader() {
    return [this](std::string_view label, double from, double to) -> Result<std::vector<LoadedBar>, replay::ReplayError> {
      asked.emplace_back(label);
      if (label == failing_label && failure) return vd::unexpected(*failure);
      const auto g = tickbin::parse_granularity(label);
      // Indexed by the number of the granularity, from one minute up to one day. The order must
      // follow that of the granularity's values; a new one in between would shift the widths.
      const std::int64_t widths[] = {60'000, 300'000, 900'000, 1'800'000, 3'600'000, 14'400'000, 86'400'000};
      const std::int64_t width = widths[static_cast<int>(*g)];
      const auto bars = series(400, 17);
      std::vector<LoadedBar> out;
      for (std::size_t i = 0; i < bars.size(); ++i) {
        const double t = from + static_cast<double>(i) * static_cast<double>(width);
        // The range is half open: a bar that starts at `to` is no longer part of it. At most 400
        // bars are answered, however wide the range is.
        if (t >= to) break;
        const auto& b = bars[i];
        const bool flat = label == flat_label;
        // Half a millisecond added to the fourth bar makes a time that isn't a whole number, which
        // the window loader must refuse. A flat label gets 1.0 for all four prices and so has no
        // swings.
        out.push_back({fractional_time && i == 3 ? t + 0.5 : t, flat ? 1.0 : b.open, flat ? 1.0 : b.high,
                       flat ? 1.0 : b.low, flat ? 1.0 : b.close, 1});
      }
      return out;
    };
  }
};

// The windows are loaded only when the start of history is reached, so that is the default here.
// The range from 0 to 400 hours is long enough for the finer series to have swings.
WaveGlobalStructureRequest window_request(const char* granularity, bool reached = true) {
  WaveGlobalStructureRequest r = *read(base_request());
  r.granularity = *tickbin::parse_granularity(granularity);
  r.reached_history_start = reached;
  r.chunk_start_ms = 0;
  r.visible_end_exclusive_ms = 400 * kHour;
  return r;
}

// The labels asked for show the steps: from 4h to 1h, 15m and 1m, and from 5m straight to 1m. In
// the flat 15m case that label is still asked for but gives no level, and 1m isn't tried, since a
// finer level needs the one above it.
TEST(GlobalWindows, CascadeStepsDownUntilALevelYieldsNothing) {
  struct Case {
    const char* name;
    const char* granularity;
    bool reached;
    std::string flat_label;
    std::vector<std::string> asked;
    std::size_t levels;
  };
  const Case cases[] = {
      {"4h tries three finer steps", "4h", true, "", {"1h", "15m", "1m"}, 3},
      {"1m has no finer step", "1m", true, "", {}, 0},
      {"5m stops at 1m", "5m", true, "", {"1m"}, 1},
      {"not at the start of history", "4h", false, "", {}, 0},
      {"a level without pivots ends the cascade", "4h", true, "15m", {"1h", "15m"}, 1},
  };
  for (const Case& c : cases) {
    FakeReplay replay;
    replay.flat_label = c.flat_label;
    const auto windows = load_lower_timeframe_windows(window_request(c.granularity, c.reached), replay.loader());
    ASSERT_TRUE(windows.has_value()) << c.name;
    EXPECT_EQ(replay.asked, c.asked) << c.name;
    // Levels are filled from the front, so the count ends at the first empty one.
    std::size_t present = 0;
    for (const auto& level : windows->levels) {
      if (!level) break;
      ++present;
      EXPECT_GE(level->pivots.size(), 4u) << c.name;
      for (std::size_t i = 0; i < level->pivots.size(); ++i) EXPECT_EQ(level->pivots[i].bar_index, i) << c.name;
    }
    EXPECT_EQ(present, c.levels) << c.name;
  }
}

// The failure is set on 15m, the second step from 4h, so the 1h level has already been loaded. The
// whole call must still fail with the mapped code and not answer the levels it has.
TEST(GlobalWindows, ReplayErrorsAndBadTimesFailTheCommand) {
  struct Case {
    const char* name;
    replay::ReplayError error;
    WaveErrorCode code;
  };
  const Case cases[] = {
      {"project gone", replay::ReplayError::not_found(7), WaveErrorCode::ProjectNotOpen},
      {"range", replay::ReplayError::invalid_range(1, 2, 0), WaveErrorCode::PrimaryDataUnavailable},
      {"granularity", replay::ReplayError::invalid_granularity("x"), WaveErrorCode::UnsupportedGranularity},
      {"other", replay::ReplayError::snapshot_changed(), WaveErrorCode::ProjectChanged},
  };
  for (const Case& c : cases) {
    FakeReplay replay;
    replay.failing_label = "15m";
    replay.failure = c.error;
    const auto windows = load_lower_timeframe_windows(window_request("4h"), replay.loader());
    ASSERT_FALSE(windows.has_value()) << c.name;
    EXPECT_EQ(windows.error().code, c.code) << c.name;
  }
  FakeReplay replay;
  replay.fractional_time = true;
  const auto windows = load_lower_timeframe_windows(window_request("1h"), replay.loader());
  ASSERT_FALSE(windows.has_value());
  EXPECT_EQ(windows.error().message, kInvalidTimestampText);
}

}  // namespace
}  // namespace vd::wave_global
