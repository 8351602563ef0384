/*
 * Checks the replay that walks through a list of strokes and keeps formal segments, one current
 * hypothesis about the next segment, and a history of hypotheses that were promoted or
 * invalidated. Short zigzags of turning prices are replayed and compared as text lines, so a
 * mismatch shows the whole outcome at once; break_status is checked separately on feature
 * sequences built from similar zigzags. Longer random walks then test what must hold whatever the
 * prices: the history only grows, apart from its limit, and a record has the fields its state
 * calls for.
 */
#include "chan_core/hypothesis.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "stroke_fixtures.hpp"

namespace vd::chan_core {
namespace {

using test::zigzag;

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ";") + t;
  return out;
}

std::string rules(const ChanEvidence& evidence) {
  std::string out;
  for (const auto& e : evidence) out += (out.empty() ? "" : ",") + std::string(e.rule_id);
  return out;
}

// "state start..end rev:N [missing] {rules}"
std::string hypothesis_text(const ChanSegmentHypothesis& h) {
  // The range is in stroke indices with both ends included, so 0..4 is five strokes.
  return std::string(hypothesis_state_text(h.state)) + " " + std::to_string(h.start_bi_index) + ".." +
         std::to_string(h.current_end_bi_index) + " rev:" + std::to_string(h.revision) + " [" +
         join(h.missing_confirmation) + "] {" + rules(h.evidence) + "}";
}

// The whole replay as lines: formal segments, history entries oldest first,
// then the current hypothesis.
std::vector<std::string> replay_lines(const std::vector<double>& turns) {
  // n turning prices make n - 1 strokes: {10, 20, 15} is stroke 0 up and stroke 1 down.
  const auto r = segment::replay_segment_hypotheses(zigzag(turns));
  std::vector<std::string> out;
  for (const auto& s : r.segments) {
    out.push_back("segment " + std::to_string(s.start_bi_index) + ".." + std::to_string(s.end_bi_index) + " " +
                  std::string(state_text(s.state)) + " {" + rules(s.evidence) + "}");
  }
  for (const auto& h : r.history) out.push_back("history " + hypothesis_text(h));
  if (r.current) out.push_back("current " + hypothesis_text(*r.current));
  return out;
}

struct ReplayCase {
  const char* name;
  std::vector<double> turns;
  std::vector<std::string> lines;
};

TEST(SegmentHypotheses, ReplayTable) {
  // Evidence is compared in order, with the segment rules ahead of the hypothesis rules.
  const std::string seg = "SEG-H-001,SEG-H-002,SEG-H-003,SEG-H-004,SEG-V2-H-004,SEG-V2-H-005";
  const std::string hyp = "SEG-HYP-V2-001,SEG-HYP-V2-002";
  const std::string drawn = hyp + ",SEG-HYP-V2-003";
  // Two reasons as join() puts them together: the feature sequence has fewer than three valid
  // elements; its break is not complete yet.
  const std::string too_few = "特征序列不足三个有效元素;尚未完成特征序列破坏";
  // In {10, 20, 15, 25, 18, 30, 22, 28, 21} the down strokes 3, 5 and 7 span 18..25, 22..30 and
  // 21..28. Stroke 5 is the top among them, so the segment ends with stroke 4 at 30. Stroke 7
  // confirms it but stays open until stroke 9, from 26 to 12, follows without inclusion. In the
  // case where the start moves on, no later price passes 100, so the segment runs down from there
  // to 40 over strokes 1..5.
  const ReplayCase cases[] = {
      {"two strokes: drawn from stroke 0, still a candidate", {10, 20, 15},
       {"current candidate 0..0 rev:1 [" + too_few + "] {" + drawn + "}"}},
      {"three strokes reaching beyond the start: developing", {10, 20, 15, 25},
       {"current developing 0..2 rev:2 [" + too_few + "] {" + drawn + "}"}},
      {"a developing candidate stays the current hypothesis without history",
       {10, 20, 15, 25, 18, 30, 22, 28, 21},
       {"current developing 0..4 rev:0 [第一种破坏确认元素尚未封存] {" + seg + "," + hyp + "}"}},
      {"the sealed confirming element promotes; the entry is written before the completion is fixed",
       {10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 12},
       {"segment 0..4 structurallyComplete {" + seg + ",SEG-V2-H-002}",
        "history promotedToSegment 0..4 rev:1 [] {" + seg + "," + hyp + "}",
        "current developing 5..9 rev:4 [" + too_few + "] {" + drawn + "}"}},
      {"a second promotion confirms the first segment",
       {10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 23, 35, 27, 33, 29, 31, 24, 26},
       {"segment 0..4 confirmed {" + seg + ",SEG-V2-H-002,SEG-H-006,SEG-V2-H-001}",
        "segment 5..7 structurallyComplete {" + seg + ",SEG-V2-H-002}",
        "history promotedToSegment 0..4 rev:2 [] {" + seg + "," + hyp + "}",
        "history promotedToSegment 5..7 rev:3 [] {" + seg + "," + hyp + "}",
        "current developing 8..10 rev:0 [尚未完成第二种破坏确认] "
        "{SEG-H-001,SEG-H-002,SEG-H-003,SEG-H-005,SEG-V2-H-004,SEG-V2-H-005," + hyp + "}"}},
      {"no segment can start at stroke 0: the start moves on and marks everything until the promotion",
       {10, 100, 60, 80, 50, 70, 40, 60, 45, 75, 55, 65, 35, 50},
       {"segment 1..5 structurallyComplete {" + seg + ",SEG-V2-H-006,SEG-V2-H-002}",
        "history promotedToSegment 1..5 rev:3 [] {" + seg + ",SEG-V2-H-006," + hyp + "}",
        "current developing 6..8 rev:0 [第一种破坏确认元素尚未封存] {" + seg + "," + hyp + "}"}},
      {"a more extreme developing endpoint invalidates the held one",
       {10, 20, 15, 25, 18, 40, 32, 38, 30, 50, 42, 45, 37},
       {"history invalidated 0..4 rev:1 [出现更极端端点，旧假设被替换] "
        "{SEG-H-001,SEG-H-002,SEG-H-003,SEG-H-005,SEG-V2-H-004,SEG-V2-H-005," + hyp + ",SEG-HYP-V2-004}",
        "current developing 0..8 rev:1 [尚未完成第二种破坏确认] "
        "{SEG-H-001,SEG-H-002,SEG-H-003,SEG-H-005,SEG-V2-H-004,SEG-V2-H-005,SEG-V2-H-003," + hyp + "}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay_lines(c.turns), c.lines);
  }
}

TEST(SegmentHypotheses, InvalidatedEntryNamesBothEndpoints) {
  // Strokes 0..4 run from 10 to 40 and are held as the hypothesis until stroke 8 reaches 50, which
  // moves the end and closes the old record.
  const auto r = segment::replay_segment_hypotheses(zigzag({10, 20, 15, 25, 18, 40, 32, 38, 30, 50, 42, 45, 37}));
  ASSERT_EQ(r.history.size(), 1u);
  const ChanSegmentHypothesis& h = r.history[0];
  // Id and lineage are made from the direction and the starting stroke, so they stay the same when
  // the end moves. The endpoint lineage adds the end stroke and tells the two ends apart.
  EXPECT_EQ(h.id, "chan-segment-hypothesis-v2-up-chan-bi-s0");
  EXPECT_EQ(h.lineage_id, "chan-segment-hypothesis-lineage-v2-up-chan-bi-s0");
  EXPECT_EQ(h.endpoint_lineage_id, "chan-segment-hypothesis-endpoint-v2-up-chan-bi-s0-chan-bi-s4");
  // An invalidated record names its own end as the previous one and the winner as the replacement.
  EXPECT_EQ(h.previous_endpoint_lineage_id, h.endpoint_lineage_id);
  EXPECT_EQ(h.replacement_endpoint_lineage_id, "chan-segment-hypothesis-endpoint-v2-up-chan-bi-s0-chan-bi-s8");
  EXPECT_EQ(h.current_end_price, 40);
  // The invalidation price is where the hypothesis starts, not the end that was outrun.
  EXPECT_EQ(h.invalidation_price, 10);
  EXPECT_FALSE(h.promoted_segment_id);
  ASSERT_TRUE(r.current);
  EXPECT_EQ(r.current->current_end_price, 50);
  // The link is kept on the old record only; the new hypothesis does not point back.
  EXPECT_FALSE(r.current->previous_endpoint_lineage_id);
}

TEST(SegmentHypotheses, BreakStatus) {
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::string texts;
  };
  // A gap between neighbouring elements decides the kind of break. With turns 25, 18, 30, 22 the
  // elements 18..25 and 22..30 overlap, which is the first kind. With 25, 18, 40, 32 there is a
  // gap from 25 to 32, which is the second kind and also needs a retrace: a low of 30 is not
  // enough, while the drop to 24 crosses the gap. The last element is open until one follows
  // without inclusion, as 30..45 does after 24..35.
  const Case cases[] = {
      {"two elements", {10, 20, 15, 25, 18}, "特征序列不足三个有效元素;尚未完成特征序列破坏"},
      {"no top among rising elements", {10, 20, 15, 25, 18, 30, 22, 35, 28}, "尚未形成有效特征序列分型;尚未完成特征序列破坏"},
      {"first kind, confirming element still open", {10, 20, 15, 25, 18, 30, 22, 28, 21}, "第一种破坏确认元素尚未封存"},
      {"first kind, confirming element sealed", {10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 12}, "结构完成，等待晋升为正式线段"},
      {"second kind without a retrace", {10, 20, 15, 25, 18, 40, 32, 38, 30}, "尚未完成第二种破坏确认"},
      {"second kind, retracing element still open", {10, 20, 15, 25, 18, 40, 32, 38, 30, 35, 24}, "第二种破坏确认元素尚未封存"},
      {"second kind, retracing element sealed", {10, 20, 15, 25, 18, 40, 32, 38, 30, 35, 24, 45, 30},
       "结构完成，等待晋升为正式线段"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto strokes = zigzag(c.turns);
    const auto elements = segment::build_feature_sequence(strokes, 0, ChanGeneration::V2);
    // In English the further texts say: no valid fractal in the feature sequence yet; the element
    // confirming the first or second kind of break is not sealed yet; the second kind of break is
    // not confirmed yet; the structure is complete and waits for promotion to a formal segment.
    EXPECT_EQ(join(segment::break_status(ChanDirection::Up, elements)), c.texts);
  }
  // The same zigzag gives a break of the first kind for Up. Without a direction neither a top nor
  // a bottom can be chosen, so no fractal is reported.
  EXPECT_EQ(join(segment::break_status(ChanDirection::Unknown,
                                       segment::build_feature_sequence(zigzag({10, 20, 15, 25, 18, 30, 22, 28, 21}), 0,
                                                                       ChanGeneration::V2))),
            "尚未形成有效特征序列分型;尚未完成特征序列破坏");
}

// The replay sees only the strokes up to the one it is at: the history after
// n strokes is what a longer list's history starts with (apart from entries
// the limit has pushed out), and entries never change once written.
// Checks the history of the strokes' first n against that of their first
// n - 1, for each n in [first, last].
void expect_history_grows_only(std::span<const Stroke> strokes, std::size_t first, std::size_t last,
                               std::size_t& full_histories) {
  std::vector<std::string> before;
  // Starting one short gives the first comparison something to compare with, so first must be at
  // least 1; with 1, the replay begins on no strokes at all.
  for (std::size_t n = first - 1; n <= last; ++n) {
    const auto r = segment::replay_segment_hypotheses(strokes.first(n));
    std::vector<std::string> now;
    // hypothesis_text leaves out ids and direction. The endpoint lineage brings them in, so an
    // entry rewritten to another end would show.
    for (const auto& h : r.history) now.push_back(h.endpoint_lineage_id + " " + hypothesis_text(h));
    // ASSERT needs a function returning void, which is why the count goes back through a
    // reference. A failure leaves this helper only, and the caller carries on.
    ASSERT_LE(now.size(), segment::kHypothesisHistoryLimit);
    if (n >= first) {
      // The oldest entries the limit pushed out, then the rest unchanged.
      std::size_t dropped = 0;
      auto rest_matches = [&] {
        // The size is compared first so that std::equal does not read past the end of now.
        const std::size_t kept = before.size() - dropped;
        return kept <= now.size() &&
               std::equal(before.begin() + static_cast<std::ptrdiff_t>(dropped), before.end(), now.begin());
      };
      while (dropped < before.size() && !rest_matches()) ++dropped;
      ASSERT_TRUE(rest_matches()) << "n " << n;
      // Once everything is dropped the comparison above holds trivially, so the rule rests on this
      // line: entries may be missing from the front only when the history is full.
      ASSERT_TRUE(dropped == 0 || now.size() == segment::kHypothesisHistoryLimit) << "n " << n;
    }
    if (now.size() == segment::kHypothesisHistoryLimit) ++full_histories;
    before = std::move(now);
  }
}

TEST(SegmentHypotheses, HistoryIsTheSameWhenStrokesArriveLater) {
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  std::size_t full_histories = 0;
  for (int walk = 0; walk < 8; ++walk) {
    SCOPED_TRACE(walk);
    const auto strokes = test::random_zigzag(x, 260);
    expect_history_grows_only(strokes, 1, strokes.size(), full_histories);
  }
  // These walks never fill the history, so no entry may have been dropped in them and the check is
  // for pure growth.
  EXPECT_EQ(full_histories, 0u);
  // A long walk past the limit: the oldest entries go, the others stay.
  const auto strokes = test::random_zigzag(x, 1000);
  expect_history_grows_only(strokes, 900, strokes.size(), full_histories);
  // Shows that the long walk did reach the limit; otherwise it would test no more than the short
  // ones.
  EXPECT_GT(full_histories, 0u);
}

// Every entry keeps the shape its state calls for, on many walks.
TEST(SegmentHypotheses, RecordsKeepTheirShape) {
  // In order: the starting stroke can no longer build a valid feature sequence; a complete break
  // confirmed a new formal segment end; the end cannot advance, so the old hypothesis fails; a
  // more extreme end replaced it; added strokes left it short of the feature sequence conditions.
  const std::set<std::string> reasons = {"起始笔无法继续建立有效特征序列", "完整破坏确认了新的正式线段端点",
                                         "线段端点无法推进，旧假设失效", "出现更极端端点，旧假设被替换",
                                         "新增笔使原线段假设不再满足特征序列条件"};
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::size_t invalidated = 0, promoted = 0;
  for (int walk = 0; walk < 40; ++walk) {
    const auto strokes = test::random_zigzag(x, 300);
    const auto r = segment::replay_segment_hypotheses(strokes);
    std::set<std::string> promoted_ids;
    for (const auto& h : r.history) {
      EXPECT_EQ(h.invalidation_price, h.start_price);
      // With at least two rules, the access to the second to last one below stays in range.
      ASSERT_GE(h.evidence.size(), 2u);
      if (h.state == ChanHypothesisState::Invalidated) {
        ++invalidated;
        ASSERT_EQ(h.missing_confirmation.size(), 1u);
        EXPECT_TRUE(reasons.contains(h.missing_confirmation[0])) << h.missing_confirmation[0];
        EXPECT_EQ(h.previous_endpoint_lineage_id, h.endpoint_lineage_id);
        // These three reasons involve another end point, which the record must then name. With the
        // other two nothing takes over, and the replacement stays empty.
        const bool by_candidate = h.missing_confirmation[0] == "出现更极端端点，旧假设被替换" ||
                                  h.missing_confirmation[0] == "完整破坏确认了新的正式线段端点" ||
                                  h.missing_confirmation[0] == "线段端点无法推进，旧假设失效";
        EXPECT_EQ(h.replacement_endpoint_lineage_id.has_value(), by_candidate);
        EXPECT_EQ(h.evidence.back().rule_id, "SEG-HYP-V2-004");
        EXPECT_EQ(h.evidence[h.evidence.size() - 2].rule_id, "SEG-HYP-V2-002");
      } else {
        ASSERT_EQ(h.state, ChanHypothesisState::PromotedToSegment);
        ++promoted;
        ASSERT_TRUE(h.promoted_segment_id);
        promoted_ids.insert(*h.promoted_segment_id);
        EXPECT_TRUE(h.missing_confirmation.empty());
        EXPECT_EQ(h.evidence.back().rule_id, "SEG-HYP-V2-002");
        for (const auto& e : h.evidence) EXPECT_NE(e.rule_id, "SEG-V2-H-002");
      }
    }
    // A formal segment was either promoted or took its predecessor's place.
    for (std::size_t i = 0; i < r.segments.size(); ++i) {
      const ChanSegment& s = r.segments[i];
      const bool replaced = std::any_of(s.evidence.begin(), s.evidence.end(),
                                        [](const auto& e) { return e.rule_id == "SEG-V2-H-003"; });
      // A full history may have lost the promotion entry of an early segment, so the check applies
      // only below the limit.
      if (r.history.size() < segment::kHypothesisHistoryLimit) {
        EXPECT_TRUE(promoted_ids.contains(s.id) || replaced) << s.id;
      }
      if (i > 0) {
        // Formal segments follow each other without gap or overlap: 0..4 is followed by one
        // starting at 5.
        EXPECT_EQ(s.start_bi_index, r.segments[i - 1].end_bi_index + 1);
      }
    }
    ASSERT_TRUE(r.current);
    EXPECT_EQ(r.current->invalidation_price, r.current->start_price);
  }
  // Without both counts above zero, one of the two branches would have gone untested in all the
  // walks.
  EXPECT_GT(invalidated, 0u);
  EXPECT_GT(promoted, 0u);
}

}  // namespace
}  // namespace vd::chan_core
