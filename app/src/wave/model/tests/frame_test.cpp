/*
 * Checks how an engine analysis becomes the public wave frame and how that frame is written as
 * JSON. Hand-built meta and analysis records go through to_public_result, and the frame is then
 * compared as text with a golden string, measured with a counting writer or inspected field by
 * field. Developing prefixes and the manual result id are tested through their own functions,
 * without a whole frame. Expected values rest on the fixtures' scale of one bar per minute from
 * kT0, with pivot i at bar 10 * i, so a change there moves the numbers here. Inside vd::wave_types
 * the name testing finds the nested fixture namespace before gtest's global one.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame_fixture.hpp"
#include "wave/model/frame_json.hpp"
#include "wave/model/manual_result.hpp"

namespace vd::wave_types {
namespace {

using namespace testing;

#include "frame_golden.inc"

// Shared start of most tests: the same fixture records are built afresh on each call, and buckets
// is handed on to the conversion. EXPECT_TRUE does not stop the test, so value() is still reached
// after a failed conversion.
PublicWaveFrame converted_frame(std::size_t buckets = 0) {
  auto result = to_public_result(frame_meta(), frame_analysis(), buckets);
  EXPECT_TRUE(result.has_value());
  return std::move(result).value();
}

// Runs the same callback twice over one record, first for real text and then into a ByteCounter,
// and compares the lengths. The callback therefore has to be repeatable and free of side effects
// on the record.
template <class Record, class Write>
void expect_counted_as_written(const Record& record, Write write) {
  const std::string text = write_json_text([&](auto& w) { write(w, record); });
  ByteCounter counter;
  JsonWriter<ByteCounter> w(counter);
  write(w, record);
  // The first 80 characters of the text tell which record failed, since many records share this
  // one check.
  EXPECT_EQ(counter.size(), text.size()) << text.substr(0, 80);
}

TEST(FrameText, AWholeFrameAsWritten) {
  const std::string text = frame_text(converted_frame());
  // On a mismatch the full text goes to stderr as one plain line, which can be diffed against the
  // golden text or used to renew it after an intended format change.
  if (text != kFrameGolden) std::fprintf(stderr, "%s\n", text.c_str());
  EXPECT_EQ(text, kFrameGolden);
}

TEST(FrameText, TheSameAnalysisGivesTheSameBytesWhateverTheHashMaps) {
  const std::string first = frame_text(converted_frame());
  // The repeat with the same setting would catch state carried over between conversions. The
  // bucket counts 1 and 4093 then push the hash maps to opposite layouts, so output that followed
  // their iteration order would differ from the first text.
  EXPECT_EQ(frame_text(converted_frame()), first);
  EXPECT_EQ(frame_text(converted_frame(1)), first);
  EXPECT_EQ(frame_text(converted_frame(4093)), first);
}

TEST(FrameText, EveryRecordIsCountedAsItIsWritten) {
  const auto frame = converted_frame();
  EXPECT_EQ(frame_text_size(frame), frame_text(frame).size());
  // Checking record by record points at the writer that miscounts, which the total above cannot
  // do. An empty list passes without checking anything, so the fixture has to keep each of these
  // lists filled.
  auto each = [](const auto& list, auto write) {
    for (const auto& r : list) expect_counted_as_written(r, write);
  };
  each(frame.pivots, [](auto& w, const auto& r) { write_pivot(w, r); });
  each(frame.legs, [](auto& w, const auto& r) { write_leg(w, r); });
  each(frame.candidates, [](auto& w, const auto& r) { serialize_candidate(w, r); });
  each(frame.recursive_structures, [](auto& w, const auto& r) { write_recursive_structure(w, r); });
  each(frame.current_wave.hypotheses, [](auto& w, const auto& r) { write_hypothesis(w, r); });
  each(frame.current_wave.retired_hypotheses, [](auto& w, const auto& r) { write_hypothesis(w, r); });
  each(frame.developing_states, [](auto& w, const auto& r) { write_developing_state(w, r); });
  each(frame.v5_candidates, [](auto& w, const auto& r) { write_v5_candidate(w, r); });
  expect_counted_as_written(frame.diagnostics, [](auto& w, const auto& r) { write_value(w, r); });
}

TEST(FrameConversion, OrderWindowAndCurrentCandidate) {
  const auto frame = converted_frame();
  // Eight classic and three combination candidates: the engine ranks repeat,
  // so the scores order them; the limit is 8 and the window of 5 holds one
  // candidate of each combination pattern, then the three best others.
  ASSERT_EQ(frame.candidates.size(), 8u);
  // Kind and pattern are joined into one string so that a single comparison pins the order, the
  // mix of kinds and the window.
  std::vector<std::string> kinds;
  for (const auto& c : frame.candidates) kinds.push_back(c.kind + ":" + c.pattern_type);
  EXPECT_EQ(kinds, (std::vector<std::string>{"simple:zigzag", "simple:impulse", "simple:zigzag", "combination:wxy",
                                             "combination:doubleZigzag", "simple:flat", "simple:impulse",
                                             "simple:zigzag"}));
  // The public rank is the position in the final list counted from 1, so it stays unique where the
  // engine ranks repeat.
  for (std::size_t i = 0; i < frame.candidates.size(); ++i) EXPECT_EQ(frame.candidates[i].rank, i + 1);
  EXPECT_EQ(frame.selected_candidate_id, frame.candidates[0].id);
  // k0 and k1 end on the developing pivot, 7 bars before the last bar; k0 ranks first.
  EXPECT_EQ(frame.current_candidate_id, scoped_id("candidate", WaveFrameRole::Primary, "k0"));
  // Two candidates are current at once, while current_candidate_id names just one of them.
  EXPECT_TRUE(frame.candidates[0].is_current);
  EXPECT_TRUE(frame.candidates[1].is_current);
  EXPECT_FALSE(frame.candidates[2].is_current);
  // The recursive structure's candidate k2 is inside the window.
  EXPECT_EQ(frame.candidates[2].id, scoped_id("candidate", WaveFrameRole::Primary, "k2"));
  EXPECT_EQ(frame.candidates[2].semantic_status, "partialChildGrammar");
  // The first combination keeps no edge from the first pivot, where no leg starts.
  EXPECT_EQ(frame.candidates[3].edge_ids.size(), 2u);
}

TEST(FrameConversion, PivotsAndLegsAreSortedAndMarkedProvisional) {
  const auto frame = converted_frame();
  // The leg count is fixed here because the indexes below depend on it: no leg starts at pivot 0,
  // so leg i runs from pivot i + 1 to pivot i + 2, and leg 7 ends on pivot 9.
  ASSERT_EQ(frame.pivots.size(), 10u);
  ASSERT_EQ(frame.legs.size(), 8u);
  // The comparison is strict, so two legs with the same start time would fail as well as two in
  // the wrong order.
  for (std::size_t i = 1; i < frame.legs.size(); ++i) {
    EXPECT_LT(frame.legs[i - 1].start_time_ms, frame.legs[i].start_time_ms);
  }
  // Provisional from bar 97: pivot 8 is confirmed at bar 83, so only the
  // developing pivot and the leg into it are provisional.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_FALSE(frame.pivots[i].provisional) << i;
  EXPECT_TRUE(frame.pivots[9].provisional);
  EXPECT_EQ(frame.legs[7].end_pivot_id, frame.pivots[9].id);
  EXPECT_TRUE(frame.legs[7].provisional);
  EXPECT_FALSE(frame.legs[6].provisional);

  // A confirmation at or after the provisional-from time makes a confirmed pivot provisional.
  auto meta = frame_meta();
  // The limit is set to the very minute at which pivot 8 is confirmed (bar 80 plus 3), which pins
  // the comparison as inclusive. Pivot 7, confirmed at bar 73, stays settled, and leg 6 turns
  // provisional because it ends on pivot 8.
  meta.provisional_from_ms = kT0 + 83 * kMinute;
  const auto earlier = to_public_result(meta, frame_analysis());
  ASSERT_TRUE(earlier.has_value());
  EXPECT_TRUE(earlier->pivots[8].provisional);
  EXPECT_FALSE(earlier->pivots[7].provisional);
  EXPECT_TRUE(earlier->legs[6].provisional);
}

TEST(FrameConversion, AnEmptyAnalysisGivesEmptyListsAndNulls) {
  wave_core::FrameAnalysis empty;
  auto meta = frame_meta();
  // With this optional time cleared, the key must still be written, with the value null.
  meta.confirmed_through_ms.reset();
  const auto frame = to_public_result(meta, empty);
  ASSERT_TRUE(frame.has_value());
  const std::string text = frame_text(*frame);
  // Each needle spans neighbouring keys, so it fixes their order and the empty values together.
  // The last two literals are joined by the compiler into one needle.
  for (const char* needle :
       {R"("confirmedThroughMs":null)", R"("pivots":[],"legs":[],"candidates":[],"recursiveStructures":[])",
        R"("hypotheses":[],"retiredHypotheses":[],"selectedHypothesisId":null})",
        R"("v5Candidates":[],"selectedCandidateId":null,"currentCandidateId":null,"developingStates":[],)"
        R"("currentDevelopingStateId":null,"diagnostics":{"recursiveChildWaves":)"}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  }
  // Neither search ran: their keys are absent, not null.
  EXPECT_EQ(text.find("combinationSearch"), std::string::npos);
  EXPECT_EQ(text.find("v5Search"), std::string::npos);
  EXPECT_NE(text.find(R"("truncated":false,"truncationReason":null)"), std::string::npos);
}

TEST(DevelopingStates, LabelsAndTheCurrentPrefix) {
  using P = wave_core::WavePattern;
  const auto all = pivots(0, 10, true);
  // Every row ends on pivot 9, the developing one. With n points the current label is number n - 1
  // of the pattern and the ones before it are completed: 4 impulse points give "three" after "one"
  // and "two". A prefix with more points than its target (5 against 4) is not listed, one that
  // just reaches it (6 of 6) is. A flat aiming at 5 points would need a fourth label, which it
  // lacks, so its final label is empty.
  const struct {
    const char* name;
    int first;
    int count;
    P pattern;
    std::uint64_t target;
    bool listed;
    const char* current;
    std::vector<std::string> completed;
    std::optional<std::string> final_label;
  } cases[] = {
      {"zigzag of 5 points", 5, 5, P::Zigzag, 4, false, "", {}, std::nullopt},
      {"triangle of 6 points", 4, 6, P::ContractingTriangle, 6, true, "e", {"a", "b", "c", "d"}, "e"},
      {"impulse of 4 points", 6, 4, P::Impulse, 6, true, "three", {"one", "two"}, "five"},
      {"zigzag of 3 points", 7, 3, P::Zigzag, 4, true, "b", {"a"}, "c"},
      {"single point", 9, 1, P::Zigzag, 1, true, "origin", {}, "origin"},
      {"flat aiming at 5 points", 6, 4, P::Flat, 5, true, "c", {"a", "b"}, std::nullopt},
  };
  const std::optional<wave_core::PivotId> developing = all[9].id;
  for (const auto& c : cases) {
    const std::vector<wave_core::PrefixSnapshot> prefixes{prefix(slice(all, c.first, c.count), c.pattern, c.target)};
    const auto states = developing_prefixes_to_public(WaveFrameRole::Primary, prefixes, developing, 97);
    // This has to be a fatal check, because the lines below index states[0].
    ASSERT_EQ(states.size(), c.listed ? 1u : 0u) << c.name;
    if (!c.listed) continue;
    EXPECT_EQ(states[0].current_label, c.current) << c.name;
    EXPECT_EQ(states[0].completed_labels, c.completed) << c.name;
    EXPECT_EQ(states[0].expected_final_label, c.final_label) << c.name;
    EXPECT_TRUE(states[0].is_current) << c.name;
  }
  // Ending on the developing pivot (bar 90): current at 8 bars before the last bar, not at 9.
  const std::vector<wave_core::PrefixSnapshot> one{prefix(slice(all, 7, 3), P::Zigzag, 4)};
  EXPECT_TRUE(developing_prefixes_to_public(WaveFrameRole::Primary, one, developing, 98)[0].is_current);
  EXPECT_FALSE(developing_prefixes_to_public(WaveFrameRole::Primary, one, developing, 99)[0].is_current);
  // Without a developing pivot or without a last bar nothing counts as current, yet the prefix is
  // still listed, which the [0] relies on.
  EXPECT_FALSE(developing_prefixes_to_public(WaveFrameRole::Primary, one, std::nullopt, 98)[0].is_current);
  EXPECT_FALSE(developing_prefixes_to_public(WaveFrameRole::Primary, one, developing, std::nullopt)[0].is_current);
}

TEST(ManualResultId, HashesTheCompactArrayOfTheResult) {
  const auto id = manual_result_to_public("valid", {}, {}, {});
  ASSERT_TRUE(id.has_value());
  // Built here independently: tag, zero byte, then the kind and the one part,
  // each after its length as 8 bytes little-endian.
  const std::string text = R"([1,"valid",[],[],[],[]])";
  std::string input = "tarvik-wave-public-id-v1";
  // Appended on its own, since a zero inside the literal would end the string there.
  input.push_back('\0');
  // Takes the low byte first: 13 becomes the byte 0x0D followed by seven zero bytes.
  auto length = [&](std::uint64_t n) {
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>(n >> (8 * i)));
  };
  // 13 is the length of "manual-result" and has to change with it.
  length(13);
  input += "manual-result";
  length(text.size());
  input += text;
  unsigned char digest[32];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string hex = "manual-result:";
  for (unsigned char b : digest) {
    // High half of the byte first, in lowercase, so 0xA5 becomes "a5" and the whole digest 64
    // characters.
    static constexpr char kHex[] = "0123456789abcdef";
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  EXPECT_EQ(*id, hex);

  const std::vector<PublicManualAnchor> anchors{{"a1", "origin", kT0, 100.5}};
  // One anchor must change the id, and the same anchor given again must lead to the same id.
  const auto with_anchor = manual_result_to_public("valid", anchors, {}, {});
  EXPECT_NE(*with_anchor, *id);
  EXPECT_EQ(*manual_result_to_public("valid", anchors, {}, {}), *with_anchor);
}

}  // namespace
}  // namespace vd::wave_types
