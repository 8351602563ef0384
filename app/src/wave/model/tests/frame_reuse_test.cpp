// A frame converted and written with the last frame of the same frame at
// hand takes unchanged candidates and text parts from it: whatever changed,
// the frame and its text must be those of a conversion and a write from
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "frame_fixture.hpp"
#include "wave/model/frame_json.hpp"

namespace vd::wave_types {
namespace {

using namespace testing;

PublicWaveFrame converted(const WaveFrameMeta& meta, const wc::FrameAnalysis& analysis, const PreviousFrame& previous = {}) {
  auto result = to_public_result(meta, analysis, 0, previous);
  EXPECT_TRUE(result.has_value());
  return std::move(result).value();
}

wc::search::RankedCandidate& ranked(wc::FrameAnalysis& a, std::string_view key) {
  for (auto& r : a.search.candidates) {
    if (r.candidate.evaluation.candidate_key == key) return r;
  }
  throw std::logic_error("no such candidate in the fixture");
}

// A change made to the fixture's analysis and frame metadata.
struct AnalysisChange {
  const char* name;
  std::function<void(wc::FrameAnalysis&, WaveFrameMeta&)> change;
};

// After each change, the frame converted with the fixture's frame at hand,
// and its text written from the fixture's text, are those made from nothing.
void expect_made_as_from_nothing(std::span<const AnalysisChange> cases) {
  const wc::FrameAnalysis before = frame_analysis();
  const PublicWaveFrame published = converted(frame_meta(), before);
  const FrameTextWithLayout published_text = write_frame_text(published);
  for (const auto& c : cases) {
    wc::FrameAnalysis after = frame_analysis();
    WaveFrameMeta meta = frame_meta();
    c.change(after, meta);
    const PublicWaveFrame fresh = converted(meta, after);
    const PublicWaveFrame reused = converted(meta, after, {&before, &published});
    EXPECT_EQ(reused, fresh) << c.name;
    const std::string text = frame_text(fresh);
    EXPECT_EQ(frame_text(reused), text) << c.name;
    EXPECT_EQ(write_frame_text(reused, {&published, published_text.text, &published_text.layout}).text, text)
        << c.name;
  }
}

TEST(FrameReuse, AChangedCandidateIsConvertedAgain) {
  const auto all = pivots(0, 10, true);
  const AnalysisChange cases[] = {
      {"nothing", [](wc::FrameAnalysis&, WaveFrameMeta&) {}},
      {"projection", [&](wc::FrameAnalysis& a, WaveFrameMeta&) {
         ranked(a, "k3").projection = projection("proj:k3", slice(all, 5, 4), true);  // a channel now
       }},
      {"finding", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         ranked(a, "k1").candidate.evaluation.findings[0].status = wc::RuleStatus::Failed;
       }},
      {"fit evidence", [](wc::FrameAnalysis& a, WaveFrameMeta&) { ranked(a, "k0").fit_evidence[0].raw_score = 1234; }},
      {"ranking score", [](wc::FrameAnalysis& a, WaveFrameMeta&) { ranked(a, "k2").ranking_score = 9999; }},
      {"fit and stability scores", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         ranked(a, "k1").fit_score += 7;
         ranked(a, "k4").stability_score += 3;
       }},
      // The current candidate's scores: the new conversion is marked again.
      {"every score and rank", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         for (auto& r : a.search.candidates) {
           r.ranking_score = 100 + r.rank;
           r.rank = a.search.candidates.size() + 1 - r.rank;
         }
       }},
      {"a score and the forming bar", [](wc::FrameAnalysis& a, WaveFrameMeta& m) {
         ranked(a, "k3").fit_score += 1;
         m.provisional_from_ms = kT0 + 75 * kMinute;
       }},
      {"a score and the tree", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         ranked(a, "k2").fit_score += 1;
         a.recursion.structures[0].validated_depth = 2;
       }},
      {"engine rank", [](wc::FrameAnalysis& a, WaveFrameMeta&) { std::swap(ranked(a, "k0").rank, ranked(a, "k1").rank); }},
      {"pivot price", [](wc::FrameAnalysis& a, WaveFrameMeta&) { ranked(a, "k0").candidate.pivots[1].price += 0.25; }},
      {"pivot bar", [](wc::FrameAnalysis& a, WaveFrameMeta&) { ranked(a, "k5").candidate.pivots.back().bar_index += 1; }},
      // A moved bar index with one evidence list changed: the unchanged lists
      // may be taken, the changed one must not.
      {"pivot bar and a finding", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         auto& r = ranked(a, "k0");
         r.candidate.pivots.back().bar_index += 1;
         r.candidate.evaluation.findings[0].actual[0] = wc::EvidenceValue::number("ratio", 0.5);
       }},
      {"pivot bar and fit evidence", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         auto& r = ranked(a, "k1");
         r.candidate.pivots.back().bar_index += 1;
         r.fit_evidence[0].raw_score = 4321;
       }},
      {"pivot bar and stability evidence", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         auto& r = ranked(a, "k2");
         r.candidate.pivots.back().bar_index += 1;
         r.stability_evidence.push_back(r.fit_evidence[0]);
       }},
      {"pivot bar and projection evidence", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         auto& r = ranked(a, "k3");
         r.candidate.pivots.back().bar_index += 1;
         r.projection.evidence[0].message_key = "wave.projection.other";
       }},
      {"projection evidence", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         ranked(a, "k4").projection.evidence[0].status = wc::projection::ProjectionStatus::Applied;
         ranked(a, "k4").projection.evidence[0].reasons.clear();
       }},
      {"edges", [](wc::FrameAnalysis& a, WaveFrameMeta&) { ranked(a, "k6").candidate.edge_ids.pop_back(); }},
      {"tree changed", [](wc::FrameAnalysis& a, WaveFrameMeta&) { a.recursion.structures[0].validated_depth = 2; }},
      {"tree added", [&](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.recursion.structures.push_back(tree_for("k5", slice(all, 0, 4)));
       }},
      {"tree gone", [](wc::FrameAnalysis& a, WaveFrameMeta&) { a.recursion.structures.clear(); }},
      // The pivots at 80 and 90 minutes become provisional, and with them k3.
      {"forming bar earlier", [](wc::FrameAnalysis&, WaveFrameMeta& m) { m.provisional_from_ms = kT0 + 75 * kMinute; }},
      {"no forming bar", [](wc::FrameAnalysis&, WaveFrameMeta& m) { m.provisional_from_ms.reset(); }},
      {"other role", [](wc::FrameAnalysis&, WaveFrameMeta& m) { m.role = WaveFrameRole::Higher; }},
      {"candidate gone", [](wc::FrameAnalysis& a, WaveFrameMeta&) { a.search.candidates.erase(a.search.candidates.begin()); }},
      // The current wave's hypotheses are taken from the earlier frame as well.
      {"a live hypothesis", [](wc::FrameAnalysis& a, WaveFrameMeta&) { a.current_wave.hypotheses[0].endpoint_time_ms += 1; }},
      {"a retired hypothesis", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.current_wave.retired_hypotheses[0].endpoint_bar_index += 1;
       }},
  };
  expect_made_as_from_nothing(cases);
}

// A candidate taken whole is the earlier frame's own object: a step neither
// copies nor frees it. One whose inputs changed is made anew, and so is every
// combination candidate.
TEST(FrameReuse, ACandidateTakenWholeIsTheEarlierFramesObject) {
  const wc::FrameAnalysis before = frame_analysis();
  const PublicWaveFrame published = converted(frame_meta(), before);
  wc::FrameAnalysis after = frame_analysis();
  ranked(after, "k0").fit_evidence[0].raw_score = 1234;  // the list keeps its place
  const PublicWaveFrame reused = converted(frame_meta(), after, {&before, &published});
  ASSERT_EQ(reused, converted(frame_meta(), after));
  const std::string changed = scoped_id("candidate", WaveFrameRole::Primary, "k0");
  std::size_t shared = 0;
  for (const auto& c : reused.candidates) {
    const auto earlier = std::find_if(published.candidates.begin(), published.candidates.end(),
                                      [&](const PublicCandidate& p) { return p.id == c.id; });
    if (earlier == published.candidates.end()) continue;
    const bool same_object = &*earlier == &c;
    EXPECT_EQ(same_object, c.kind == "simple" && c.id != changed) << c.id;
    shared += same_object ? 1 : 0;
  }
  EXPECT_GT(shared, 1u) << "the fixture shares too few candidates to show anything";
}

// A hypothesis list the engine gave again unchanged is the earlier frame's
// own list; a changed one is made anew.
TEST(FrameReuse, AnUnchangedHypothesisListIsTheEarlierFramesList) {
  const wc::FrameAnalysis before = frame_analysis();
  const PublicWaveFrame published = converted(frame_meta(), before);
  wc::FrameAnalysis after = frame_analysis();
  after.current_wave.cursor_time_ms += kMinute;
  after.current_wave.hypotheses[0].endpoint_time_ms += kMinute;
  const PublicWaveFrame reused = converted(frame_meta(), after, {&before, &published});
  ASSERT_EQ(reused, converted(frame_meta(), after));
  EXPECT_FALSE(reused.current_wave.hypotheses.shares_with(published.current_wave.hypotheses));
  EXPECT_TRUE(reused.current_wave.retired_hypotheses.shares_with(published.current_wave.retired_hypotheses));
}

// The edge of the fixture's graph from pivot `from` to pivot `from + 1`
// (the graph keeps them from the latest back).
wc::SearchEdge& edge_from(wc::FrameAnalysis& a, int from) { return a.graph.edges[8 - from]; }

// Pivots, legs and trees are taken from the earlier frame where their inputs
// are the same: whatever moved, the frame and its text are those made from
// nothing.
TEST(FrameReuse, AMovedPivotOrLegIsConvertedAgain) {
  const auto all = pivots(0, 10, true);
  const AnalysisChange cases[] = {
      {"the developing pivot and its leg", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.pivots.developing->price += 0.5;
         edge_from(a, 8).end_price += 0.5;
       }},
      {"a pivot's strength", [](wc::FrameAnalysis& a, WaveFrameMeta&) { a.pivots.confirmed[3].strength_atr += 1; }},
      {"a pivot's confirmation", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         *a.pivots.confirmed[4].confirmed_at_ms += kMinute;
       }},
      {"a pivot's kind", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         auto& p = a.pivots.confirmed[5];
         p.kind = p.id.kind = wc::PivotKind::Low;
       }},
      {"a pivot's scale", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.pivots.confirmed[2].id.scale = wc::PivotScale::Slow;
       }},
      // Bar indexes are not published: every pivot and leg is taken.
      {"every bar index", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         for (auto& p : a.pivots.confirmed) p.bar_index += 5;
         a.pivots.developing->bar_index += 5;
       }},
      {"the developing pivot confirmed, the oldest dropped", [&](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.pivots.confirmed.erase(a.pivots.confirmed.begin());
         auto confirmed = all[9];
         confirmed.state = wc::PivotState::Confirmed;
         confirmed.confirmed_at_ms = confirmed.time_ms + 2 * kMinute;
         a.pivots.confirmed.push_back(confirmed);
         a.pivots.developing = pivot(10, true);
         a.graph.edges.pop_back();
         a.graph.edges.insert(a.graph.edges.begin(), edge(confirmed, *a.pivots.developing));
         edge_from(a, 8) = edge(all[8], confirmed);
       }},
      // Ties in time are ordered by id.
      {"two pivots at one time", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         auto& p = a.pivots.confirmed[6];
         p.time_ms = p.id.time_ms = a.pivots.confirmed[5].time_ms;
       }},
      {"a leg's end price", [](wc::FrameAnalysis& a, WaveFrameMeta&) { edge_from(a, 3).end_price += 0.25; }},
      {"a leg's ATR multiple", [](wc::FrameAnalysis& a, WaveFrameMeta&) { edge_from(a, 1).atr_multiple = 3.0; }},
      {"a leg's bar count", [](wc::FrameAnalysis& a, WaveFrameMeta&) { edge_from(a, 5).bar_count += 1; }},
      {"a leg's direction", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         edge_from(a, 6).direction = edge_from(a, 6).direction == wc::WaveDirection::Up ? wc::WaveDirection::Down
                                                                                       : wc::WaveDirection::Up;
       }},
      {"a leg's end pivot", [](wc::FrameAnalysis& a, WaveFrameMeta&) { edge_from(a, 2).end.kind = wc::PivotKind::Low; }},
      {"a leg gone", [](wc::FrameAnalysis& a, WaveFrameMeta&) { a.graph.edges.erase(a.graph.edges.begin() + 3); }},
      {"a leg added before the others", [&](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.graph.edges.insert(a.graph.edges.begin(), edge(all[0], all[1]));
       }},
      // Two legs of the same start and end times: neither earlier leg stands for one.
      {"a second leg of the same times", [&](wc::FrameAnalysis& a, WaveFrameMeta&) {
         auto twin = edge(all[4], all[5]);
         twin.id += ":twin";
         twin.end.scale = wc::PivotScale::Slow;
         a.graph.edges.push_back(twin);
       }},
      // Pivot 8 (80 minutes, confirmed at 83) becomes provisional, and with it
      // the leg into it, while nothing of the engine's changed.
      {"the forming bar before a confirmation", [](wc::FrameAnalysis&, WaveFrameMeta& m) {
         m.provisional_from_ms = kT0 + 82 * kMinute;
       }},
      {"no forming bar", [](wc::FrameAnalysis&, WaveFrameMeta& m) { m.provisional_from_ms.reset(); }},
      {"other role", [](wc::FrameAnalysis&, WaveFrameMeta& m) { m.role = WaveFrameRole::Lower; }},
      {"a second tree", [&](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.recursion.structures.insert(a.recursion.structures.begin(), tree_for("k5", slice(all, 0, 4)));
       }},
  };
  expect_made_as_from_nothing(cases);
}

// Two legs of the same start and end times in the earlier frame: each new
// leg is the one of its own edge, never the other.
TEST(FrameReuse, LegsOfTheSameTimesAreNotTakenForEachOther) {
  const auto all = pivots(0, 10, true);
  wc::FrameAnalysis before = frame_analysis();
  auto twin = edge(all[4], all[5]);
  twin.id += ":twin";
  twin.end.scale = wc::PivotScale::Slow;
  twin.atr_multiple = 4.0;
  before.graph.edges.push_back(twin);
  const PublicWaveFrame published = converted(frame_meta(), before);
  for (const bool moved : {false, true}) {
    wc::FrameAnalysis after = before;
    if (moved) after.pivots.developing->price += 0.5;
    EXPECT_EQ(converted(frame_meta(), after, {&before, &published}), converted(frame_meta(), after)) << moved;
  }
}

// A pivot or leg whose inputs stayed is the earlier frame's own object, and
// so are the trees when they all stayed: a step neither copies nor frees them.
TEST(FrameReuse, AnUnmovedPivotOrLegIsTheEarlierFramesObject) {
  const wc::FrameAnalysis before = frame_analysis();
  const PublicWaveFrame published = converted(frame_meta(), before);
  wc::FrameAnalysis after = frame_analysis();
  after.pivots.developing->price += 0.5;
  edge_from(after, 8).end_price += 0.5;
  const PublicWaveFrame reused = converted(frame_meta(), after, {&before, &published});
  ASSERT_EQ(reused, converted(frame_meta(), after));
  ASSERT_EQ(reused.pivots.size(), published.pivots.size());
  for (std::size_t i = 0; i < reused.pivots.size(); ++i) {
    EXPECT_EQ(&reused.pivots[i] == &published.pivots[i], i + 1 < reused.pivots.size()) << i;
  }
  const std::string moved = pivot_public_id(WaveFrameRole::Primary, after.pivots.developing->id);
  ASSERT_EQ(reused.legs.size(), published.legs.size());
  for (std::size_t i = 0; i < reused.legs.size(); ++i) {
    EXPECT_EQ(&reused.legs[i] == &published.legs[i], reused.legs[i].end_pivot_id != moved) << i;
  }
  EXPECT_TRUE(reused.recursive_structures.shares_with(published.recursive_structures));
}

// In a changed list, a hypothesis the engine gave again unchanged is the
// earlier frame's own object; the changed one is made anew.
TEST(FrameReuse, AnUnchangedHypothesisIsTheEarlierFramesObject) {
  wc::FrameAnalysis before = frame_analysis();
  auto& live = before.current_wave.hypotheses;
  live.push_back(live.front());
  live.back().id += "-second";
  const PublicWaveFrame published = converted(frame_meta(), before);
  wc::FrameAnalysis after = before;
  after.current_wave.hypotheses[0].endpoint_time_ms += kMinute;
  const PublicWaveFrame reused = converted(frame_meta(), after, {&before, &published});
  ASSERT_EQ(reused, converted(frame_meta(), after));
  const auto& was = published.current_wave.hypotheses;
  const auto& now = reused.current_wave.hypotheses;
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(&now[0], &was[0]);
  EXPECT_EQ(&now[1], &was[1]);
  EXPECT_FALSE(now.shares_with(was));
}

// A candidate whose only change is its rank or a score is a new object that
// takes its evidence lists from the earlier one.
TEST(FrameReuse, ARescoredCandidateKeepsTheEarlierEvidence) {
  const wc::FrameAnalysis before = frame_analysis();
  const PublicWaveFrame published = converted(frame_meta(), before);
  wc::FrameAnalysis after = frame_analysis();
  ranked(after, "k0").fit_score += 5;
  const PublicWaveFrame reused = converted(frame_meta(), after, {&before, &published});
  ASSERT_EQ(reused, converted(frame_meta(), after));
  const std::string id = scoped_id("candidate", WaveFrameRole::Primary, "k0");
  const auto find = [&](const PublicWaveFrame& f) {
    return std::find_if(f.candidates.begin(), f.candidates.end(), [&](const PublicCandidate& c) { return c.id == id; });
  };
  ASSERT_NE(find(reused), reused.candidates.end());
  ASSERT_NE(find(published), published.candidates.end());
  const PublicCandidate& now = *find(reused);
  const PublicCandidate& was = *find(published);
  EXPECT_NE(&now, &was);
  EXPECT_NE(now.scores.fit, was.scores.fit);
  EXPECT_TRUE(now.scores.evidence.shares_with(was.scores.evidence));
  EXPECT_TRUE(now.hard_rule_evidence.shares_with(was.hard_rule_evidence));
}

// The previous frame as it is kept: ordered and marked, with combination
// candidates and trimmed ones among the engine's; an id shared by a
// combination candidate is never taken for a classic one.
TEST(FrameReuse, OnlyClassicCandidatesOfThePreviousFrameAreTaken) {
  wc::FrameAnalysis before = frame_analysis();
  PublicWaveFrame published = converted(frame_meta(), before);
  // A combination candidate first in the list, under the id of a classic one
  // that is not provisional either.
  const auto combination = std::find_if(published.candidates.begin(), published.candidates.end(),
                                        [](const PublicCandidate& c) { return c.kind != "simple"; });
  ASSERT_NE(combination, published.candidates.end());
  const auto at = combination - published.candidates.begin();
  published.candidates.edit(static_cast<std::size_t>(at)).id = scoped_id("candidate", WaveFrameRole::Primary, "k2");
  auto& entries = published.candidates.entries();
  std::rotate(entries.begin(), entries.begin() + at, entries.begin() + at + 1);
  const wc::FrameAnalysis after = frame_analysis();
  EXPECT_EQ(converted(frame_meta(), after, {&before, &published}), converted(frame_meta(), after));
}

std::string candidate_text(const PublicCandidate& c) {
  return write_json_text([&](JsonWriter<ByteBuffer>& w) { serialize_candidate(w, c); });
}

// Every span of the layout holds what it names, in the text it came with.
void expect_layout_holds(const FrameTextWithLayout& written, const PublicWaveFrame& frame, const char* name) {
  ASSERT_EQ(written.layout.candidates.size(), frame.candidates.size()) << name;
  for (std::size_t i = 0; i < frame.candidates.size(); ++i) {
    const auto span = written.layout.candidates[i];
    EXPECT_EQ(written.text.substr(span.begin, span.end - span.begin), candidate_text(frame.candidates[i]))
        << name << " candidate " << i;
  }
  ASSERT_EQ(written.layout.candidate_lists.size(), frame.candidates.size()) << name;
  for (std::size_t i = 0; i < frame.candidates.size(); ++i) {
    const auto& c = frame.candidates[i];
    const std::span<const WaveRuleEvidence> lists[] = {c.hard_rule_evidence, c.scores.evidence, c.projection.evidence};
    for (std::size_t k = 0; k < kCandidatePartCount; ++k) {
      const auto span = written.layout.candidate_lists[i][k];
      EXPECT_EQ(written.text.substr(span.begin, span.end - span.begin),
                write_json_text([&](JsonWriter<ByteBuffer>& w) { write_rule_evidence_list(w, lists[k]); }))
          << name << " candidate " << i << " list " << k;
    }
  }
  const auto pivots = written.layout.parts[static_cast<std::size_t>(FramePart::Pivots)];
  const std::string pivot_text = write_json_text([&](JsonWriter<ByteBuffer>& w) {
    w.begin_array();
    for (const auto& p : frame.pivots) write_pivot(w, p);
    w.end_array();
  });
  EXPECT_EQ(written.text.substr(pivots.begin, pivots.end - pivots.begin), pivot_text) << name;
  const auto diagnostics = written.layout.parts[static_cast<std::size_t>(FramePart::Diagnostics)];
  EXPECT_EQ(written.text.substr(diagnostics.begin, diagnostics.end - diagnostics.begin),
            write_json_text([&](JsonWriter<ByteBuffer>& w) { write_value(w, frame.diagnostics); }))
      << name;
}

// The text of `frame` written from the text of `before`, which must be the
// frame's whole text, with a layout that holds what it names.
FrameTextWithLayout written_after(const PublicWaveFrame& frame, const PublicWaveFrame& before,
                                  const FrameTextWithLayout& before_text, const char* name) {
  auto written = write_frame_text(frame, {&before, before_text.text, &before_text.layout});
  EXPECT_EQ(written.text, frame_text(frame)) << name;
  expect_layout_holds(written, frame, name);
  return written;
}

// Every item span of the layout holds the text of its evidence item.
void expect_items_hold(const FrameTextWithLayout& written, const PublicWaveFrame& frame, const char* name) {
  const auto& at = written.layout.candidate_items;
  ASSERT_EQ(at.size(), frame.candidates.size() + 1) << name;
  ASSERT_EQ(at.back(), written.layout.items.size()) << name;
  for (std::size_t i = 0; i < frame.candidates.size(); ++i) {
    const auto& c = frame.candidates[i];
    std::vector<const WaveRuleEvidence*> items;
    for (const std::span<const WaveRuleEvidence> list :
         {std::span<const WaveRuleEvidence>(c.hard_rule_evidence), std::span<const WaveRuleEvidence>(c.scores.evidence),
          std::span<const WaveRuleEvidence>(c.projection.evidence)}) {
      for (const auto& e : list) items.push_back(&e);
    }
    ASSERT_EQ(at[i + 1] - at[i], items.size()) << name << " candidate " << i;
    for (std::size_t j = 0; j < items.size(); ++j) {
      const TextSpan span = written.layout.items[at[i] + j];
      EXPECT_EQ(written.text.substr(span.begin, span.end - span.begin),
                write_json_text([&](JsonWriter<ByteBuffer>& w) { write_rule_evidence(w, *items[j]); }))
          << name << " candidate " << i << " item " << j;
    }
  }
}

// A changed evidence list copies the text of each item equal to the one at
// its place before and writes the others; over several steps, so that the
// item spans of copied candidates and lists are where they say.
TEST(FrameReuse, AChangedListCopiesItsUnchangedItems) {
  struct Case {
    const char* name;
    std::function<void(PublicWaveFrame&)> change;
  };
  const auto scores = [](PublicWaveFrame& f, std::size_t i) -> std::vector<WaveRuleEvidence>& {
    return f.candidates.edit(i).scores.evidence.edit();
  };
  const Case cases[] = {
      {"nothing", [](PublicWaveFrame&) {}},
      {"one item in the middle", [&](PublicWaveFrame& f) { scores(f, 1)[1].status = "failed"; }},
      {"the first item", [&](PublicWaveFrame& f) { scores(f, 2)[0].id += "x"; }},
      {"an item put in front", [&](PublicWaveFrame& f) {
         auto& list = scores(f, 0);
         list.insert(list.begin(), list.back());
       }},
      {"the last item gone", [&](PublicWaveFrame& f) { scores(f, 3).pop_back(); }},
      {"a hard rule and a projection item", [](PublicWaveFrame& f) {
         auto& c = f.candidates.edit(4);
         c.hard_rule_evidence.edit().back().message_key += "x";
         c.projection.evidence.edit().front().status = "unavailable";
       }},
      {"the candidate only", [](PublicWaveFrame& f) { f.candidates.edit(5).scores.fit += 0.01; }},
  };
  // Lists of three items at least, each item of its own text.
  PublicWaveFrame first = converted(frame_meta(), frame_analysis());
  ASSERT_GE(first.candidates.size(), 6u);
  for (std::size_t i = 0; i < first.candidates.size(); ++i) {
    auto& c = first.candidates.edit(i);
    for (auto* list : {&c.hard_rule_evidence, &c.scores.evidence, &c.projection.evidence}) {
      auto& items = list->edit();
      if (items.empty()) items.push_back(c.scores.evidence.empty() ? WaveRuleEvidence{} : c.scores.evidence[0]);
      while (items.size() < 3) {
        items.push_back(items.back());
        items.back().id += std::to_string(items.size());
      }
    }
  }
  const FrameTextWithLayout first_text = write_frame_text(first);
  expect_items_hold(first_text, first, "first");
  for (const auto& c : cases) {
    PublicWaveFrame second = first;
    c.change(second);
    const auto written = written_after(second, first, first_text, c.name);
    expect_items_hold(written, second, c.name);
    // Two more steps, each from the text before: one changes an item of
    // every candidate, one changes nothing.
    PublicWaveFrame third = second;
    for (std::size_t i = 0; i < third.candidates.size(); ++i) {
      auto& list = third.candidates.edit(i).scores.evidence;
      if (!list.empty()) list.edit().back().status += "x";
    }
    const auto again = written_after(third, second, written, c.name);
    expect_items_hold(again, third, c.name);
    const PublicWaveFrame fourth = third;
    expect_items_hold(written_after(fourth, third, again, c.name), fourth, c.name);
  }
}

TEST(FrameReuse, AChangedPartIsWrittenAgainAndTheRestCopied) {
  struct Case {
    const char* name;
    std::function<void(PublicWaveFrame&)> change;
  };
  const Case cases[] = {
      {"nothing", [](PublicWaveFrame&) {}},
      {"a candidate's score", [](PublicWaveFrame& f) { f.candidates.edit(2).scores.fit += 0.01; }},
      {"a candidate's confirmation", [](PublicWaveFrame& f) { f.candidates.edit(0).confirmation.parent_position = "validated"; }},
      {"candidates reordered", [](PublicWaveFrame& f) { std::swap(f.candidates.entries()[0], f.candidates.entries()[3]); }},
      {"a candidate gone", [](PublicWaveFrame& f) { f.candidates.entries().erase(f.candidates.entries().begin() + 1); }},
      {"a candidate under another id", [](PublicWaveFrame& f) { f.candidates.edit(4).id += "x"; }},
      // A candidate whose bar index moved, as at a frame's bar limit: its
      // evidence lists may be copied, a changed list must be written.
      {"a candidate's bar index", [](PublicWaveFrame& f) { *f.candidates.edit(1).endpoint_bar_index += 1; }},
      {"a candidate's bar index and hard rules", [](PublicWaveFrame& f) {
         auto& c = f.candidates.edit(0);
         *c.endpoint_bar_index += 1;
         c.hard_rule_evidence[0].status = "failed";
       }},
      {"a candidate's bar index and scores", [](PublicWaveFrame& f) {
         auto& c = f.candidates.edit(2);
         *c.endpoint_bar_index += 1;
         c.scores.evidence.push_back(c.scores.evidence[0]);
       }},
      {"a candidate's bar index and projection evidence", [](PublicWaveFrame& f) {
         auto& c = f.candidates.edit(5);
         *c.endpoint_bar_index += 1;
         c.projection.evidence.clear();
       }},
      {"a pivot", [](PublicWaveFrame& f) { f.pivots.edit(3).strength_atr += 1.0; }},
      {"a leg", [](PublicWaveFrame& f) {
         auto& leg = f.legs.edit(f.legs.size() - 1);
         leg.provisional = !leg.provisional;
       }},
      {"the recursive structures", [](PublicWaveFrame& f) { f.recursive_structures.clear(); }},
      {"the current wave", [](PublicWaveFrame& f) { f.current_wave.cursor_time_ms += 1; }},
      {"the variants", [](PublicWaveFrame& f) { f.v5_candidates.pop_back(); }},
      {"the developing states", [](PublicWaveFrame& f) { f.developing_states[0].is_current = !f.developing_states[0].is_current; }},
      {"the diagnostics", [](PublicWaveFrame& f) { f.diagnostics.set("truncated", false); }},
      {"the frame's own members", [](PublicWaveFrame& f) {
         f.source_end_exclusive_ms += kMinute;
         f.source_fingerprint = "beef";
         f.selected_candidate_id = f.candidates[1].id;
       }},
  };
  const PublicWaveFrame first = converted(frame_meta(), frame_analysis());
  const FrameTextWithLayout first_text = write_frame_text(first);
  ASSERT_EQ(first_text.text, frame_text(first));
  expect_layout_holds(first_text, first, "first");
  for (const auto& c : cases) {
    PublicWaveFrame second = first;
    c.change(second);
    const auto written = written_after(second, first, first_text, c.name);
    // A third frame written from the second's copied text and layout.
    PublicWaveFrame third = second;
    if (!third.candidates.empty()) third.candidates.edit(third.candidates.size() - 1).scores.ranking += 0.5;
    written_after(third, second, written, c.name);
  }
}

// Every hypothesis span of the layout holds the text of its hypothesis.
void expect_hypotheses_hold(const FrameTextWithLayout& written, const PublicWaveFrame& frame, const char* name) {
  const EntryList<PublicWaveHypothesis>* lists[] = {&frame.current_wave.hypotheses,
                                                    &frame.current_wave.retired_hypotheses};
  for (std::size_t k = 0; k < kHypothesisListCount; ++k) {
    ASSERT_EQ(written.layout.hypotheses[k].size(), lists[k]->size()) << name << " list " << k;
    for (std::size_t i = 0; i < lists[k]->size(); ++i) {
      const TextSpan span = written.layout.hypotheses[k][i];
      EXPECT_EQ(written.text.substr(span.begin, span.end - span.begin),
                write_json_text([&](JsonWriter<ByteBuffer>& w) { write_hypothesis(w, (*lists[k])[i]); }))
          << name << " list " << k << " hypothesis " << i;
    }
  }
}

// A changed current wave copies the text of each hypothesis equal to the one
// of its id before and writes the others; over several steps, one of which
// copies the whole current wave, so that the spans of copied text are where
// they say.
TEST(FrameReuse, AChangedCurrentWaveCopiesItsUnchangedHypotheses) {
  struct Case {
    const char* name;
    std::function<void(PublicCurrentWave&)> change;
  };
  const Case cases[] = {
      {"nothing", [](PublicCurrentWave&) {}},
      {"the cursor only", [](PublicCurrentWave& c) { c.cursor_time_ms += kMinute; }},
      {"one live hypothesis", [](PublicCurrentWave& c) { c.hypotheses.edit(1).endpoint_bar_index += 1; }},
      {"a retired hypothesis's transition", [](PublicCurrentWave& c) { c.retired_hypotheses.edit(0).transition->at_ms += 1; }},
      {"the live hypotheses reordered", [](PublicCurrentWave& c) {
         std::swap(c.hypotheses.entries()[0], c.hypotheses.entries()[2]);
       }},
      {"a hypothesis put in front", [](PublicCurrentWave& c) {
         auto& live = c.hypotheses.entries();
         live.insert(live.begin(), live.back());
         c.hypotheses.edit(0).id += "-new";
       }},
      {"a hypothesis retired", [](PublicCurrentWave& c) {
         c.retired_hypotheses.push_back(c.hypotheses.back());
         c.hypotheses.entries().pop_back();
       }},
      // The same id in the other list, and a live one under a retired one's id.
      {"ids across the lists", [](PublicCurrentWave& c) {
         c.retired_hypotheses.push_back(c.hypotheses[0]);
         c.hypotheses.edit(1).id = c.retired_hypotheses[0].id;
       }},
  };
  // Three live and two retired hypotheses, each of its own text.
  PublicWaveFrame first = converted(frame_meta(), frame_analysis());
  for (auto* list : {&first.current_wave.hypotheses, &first.current_wave.retired_hypotheses}) {
    ASSERT_FALSE(list->empty());
    while (list->size() < (list == &first.current_wave.hypotheses ? 3u : 2u)) {
      list->push_back(list->back());
      auto& added = list->edit(list->size() - 1);
      added.id += std::to_string(list->size());
      added.endpoint_time_ms += kMinute;
    }
  }
  const FrameTextWithLayout first_text = write_frame_text(first);
  expect_hypotheses_hold(first_text, first, "first");
  for (const auto& c : cases) {
    PublicWaveFrame second = first;
    c.change(second.current_wave);
    const auto written = written_after(second, first, first_text, c.name);
    expect_hypotheses_hold(written, second, c.name);
    // A step that copies the whole current wave, then one that changes the
    // last live hypothesis and the cursor.
    const PublicWaveFrame third = second;
    const auto copied = written_after(third, second, written, c.name);
    expect_hypotheses_hold(copied, third, c.name);
    PublicWaveFrame fourth = third;
    fourth.current_wave.cursor_time_ms += kMinute;
    auto& live = fourth.current_wave.hypotheses;
    live.edit(live.size() - 1).state += "x";
    expect_hypotheses_hold(written_after(fourth, third, copied, c.name), fourth, c.name);
  }
}

// A taken candidate shares its evidence lists with the frame it came from.
// Whatever happens to that frame afterwards (a holder changing its copy),
// the new frame keeps what a conversion from nothing gives.
TEST(FrameReuse, ATakenCandidateKeepsItsEvidenceWhenTheEarlierFrameChanges) {
  const wc::FrameAnalysis analysis = frame_analysis();
  PublicWaveFrame published = converted(frame_meta(), analysis);
  const PublicWaveFrame fresh = converted(frame_meta(), analysis);
  const PublicWaveFrame reused = converted(frame_meta(), analysis, {&analysis, &published});
  ASSERT_EQ(reused, fresh);
  std::size_t shared = 0;
  for (std::size_t i = 0; i < reused.candidates.size(); ++i) {
    if (reused.candidates[i].kind != published.candidates[i].kind) continue;
    shared += reused.candidates[i].hard_rule_evidence.shares_with(published.candidates[i].hard_rule_evidence) ? 1 : 0;
  }
  EXPECT_GT(shared, 0u) << "the fixture takes no list, so the case shows nothing";
  for (std::size_t i = 0; i < published.candidates.size(); ++i) {
    auto& c = published.candidates.edit(i);
    if (!c.hard_rule_evidence.empty()) c.hard_rule_evidence[0].status = "failed";
    c.scores.evidence.push_back(WaveRuleEvidence{});
    c.projection.evidence.clear();
  }
  EXPECT_EQ(reused, fresh);
  EXPECT_EQ(frame_text(reused), frame_text(fresh));
}

}  // namespace
}  // namespace vd::wave_types
