/*
 * Runs the unconstrained search end to end on one synthetic chart and checks both its answer and
 * its repeatability. Turning points are expanded into bars, the bars into a scale graph, and the
 * graph goes to the search with fixed settings. One test reads the top-ranked candidate directly.
 * The other flattens the outcome to text, so that repeated runs, a forked process and two parallel
 * threads can be compared by string equality.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../bar_fixtures.hpp"
#include "../search_fixtures.hpp"
#include "wave_core/search/run.hpp"

namespace vd::wave_core {
namespace {

// A hand-drawn 300-bar chart: a five-wave advance from bar 10 to bar 200,
// then an a-b-c decline, each bar spanning +-0.3 around the line through
// the turning points.
const std::vector<std::pair<std::size_t, double>> kDrawn = {
    {0, 106}, {10, 100}, {50, 130}, {70, 111.5}, {150, 190}, {175, 160},
    {220, 200.5}, {240, 180}, {255, 192}, {285, 170}, {299, 176}};

std::int64_t bar_time(std::size_t i) { return 1'000'000 + 60'000 * static_cast<std::int64_t>(i); }

std::vector<WaveBar> drawn_bars() {
  std::vector<WaveBar> bars;
  for (std::size_t k = 0; k + 1 < kDrawn.size(); ++k) {
    const auto [b0, p0] = kDrawn[k];
    const auto [b1, p1] = kDrawn[k + 1];
    // Segments are half-open so that a shared turning point is emitted once, by the segment that
    // starts there. The last one also takes its end bar, which gives bars 0 to 299.
    for (std::size_t i = b0; i < b1 || (k + 2 == kDrawn.size() && i == b1); ++i) {
      // Bar 30 is halfway from {10, 100} to {50, 130}, so mid = 100 + 30 * 20 / 40 = 115.
      const double mid = p0 + (p1 - p0) * static_cast<double>(i - b0) / static_cast<double>(b1 - b0);
      bars.push_back(testing::bar(bar_time(i), mid, mid + 0.3, mid - 0.3, mid));
    }
  }
  return bars;
}

ScaleGraph drawn_graph() {
  return testing::standard_graph_of(drawn_bars(), PivotSettings{5, 5, 3, 2.0, 0.0, 2}, 0.01);
}

SearchSettings frame_settings() { return SearchSettings{12, 24, 48, 50'000, 4'000, 512, 5, 1}; }

// Seventeen significant digits tell any two different doubles apart, so even a last-bit change in
// a price shows in the dump.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void dump_list(std::ostringstream& out, const char* name, const std::vector<search::RankedCandidate>& list) {
  out << name << " " << list.size() << "\n";
  for (const auto& r : list) {
    out << r.rank << " " << r.cluster_id << " " << r.candidate.evaluation.candidate_key << " " << r.fit_score << " "
        << r.stability_score << " " << r.ranking_score << " " << r.candidate.priority.stable_path_id << " "
        << r.projection.projection_id << " " << r.projection.evidence.size() << "\n";
    for (const auto& e : r.stability_evidence) out << "  " << e.id << " " << e.raw_score << " " << e.contribution << "\n";
    for (const auto& p : r.candidate.pivots) out << "  " << p.time_ms << " " << number(p.price) << "\n";
  }
}

// Everything a reader of the outcome sees, as text.
std::string dump(const search::SearchOutcome& o) {
  std::ostringstream out;
  dump_list(out, "candidates", o.candidates);
  dump_list(out, "current", o.current_candidates);
  dump_list(out, "settled", o.settled_candidates);
  const SearchStatistics& s = o.statistics;
  // A braced list needs one common element type, so these counters must all share it. A new
  // counter is compared only once it is added here.
  for (std::uint64_t v : {s.searched_anchors, s.expansions, s.pruned_prefixes, s.beam_pruned, s.evaluations,
                          s.invalid_completions, s.valid_completions, s.suppressed_flats, s.clusters,
                          s.ranked_candidates, s.score_evidence_items, s.truncated_competitions,
                          s.representative_changes, s.output_candidates, s.projection_evidence_items,
                          s.unavailable_projection_evidence_items, s.completion_intersections}) {
    out << v << " ";
  }
  out << s.fallback_used << " " << o.truncated << " " << static_cast<int>(o.truncation) << "\n";
  for (const auto& c : o.component_pool) out << c.candidate_id << " " << c.ranking_score << "\n";
  return out.str();
}

// A failure also becomes text, so two equal failures would compare equal; the caller must rule out
// the "error" prefix in its reference first.
std::string run_once(const ScaleGraph& g) {
  auto out = search::run_search_unconstrained(RuleSet::classic(2), g, 0.01, frame_settings(), nullptr);
  return out ? dump(*out) : "error: " + out.error().message();
}

TEST(BeamSearchEndToEnd, RanksTheDrawnImpulseFirst) {
  const ScaleGraph g = drawn_graph();
  const auto out = search::run_search_unconstrained(RuleSet::classic(2), g, 0.01, frame_settings(), nullptr);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_FALSE(out->candidates.empty());
  const auto& first = out->candidates.front();
  EXPECT_EQ(first.rank, 1u);
  EXPECT_EQ(first.candidate.evaluation.pattern, WavePattern::Impulse);
  EXPECT_EQ(first.candidate.evaluation.direction, WaveDirection::Up);
  std::vector<std::int64_t> times;
  for (const Pivot& p : first.candidate.pivots) times.push_back(p.time_ms);
  // The start and the five wave ends. The drawn points at bar 0 and after bar 220 must stay out.
  EXPECT_EQ(times, (std::vector<std::int64_t>{bar_time(10), bar_time(50), bar_time(70), bar_time(150), bar_time(175),
                                              bar_time(220)}));
  EXPECT_EQ(first.projection.rule_set, RuleSet::classic(2));
}

TEST(BeamSearchEndToEnd, TheDumpIsByteIdenticalAcrossRunsProcessesAndThreads) {
  const ScaleGraph g = drawn_graph();
  const std::string reference = run_once(g);
  ASSERT_EQ(reference.rfind("error", 0), std::string::npos) << reference;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(run_once(g), reference) << "run " << i;

  // A second process computes it from scratch and sends it back.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    const std::string text = run_once(drawn_graph());
    std::size_t sent = 0;
    while (sent < text.size()) {
      // A write may take only part of the text, so the loop resumes at the offset reached.
      const ssize_t n = write(fds[1], text.data() + sent, text.size() - sent);
      if (n <= 0) _exit(2);
      sent += static_cast<std::size_t>(n);
    }
    // _exit skips the exit handlers and stdio flushing inherited from the test process.
    _exit(0);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // hang.
  close(fds[1]);
  std::string received;
  char buf[4096];
  // Drain before waitpid: a dump larger than the pipe's capacity blocks the child until someone
  // reads.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received, reference);

  // Two frames at once on their own threads share nothing.
  std::string a, b;
  // Thread ta reads the graph built above while tb builds its own. Each writes its own string,
  // read only after both joins.
  std::thread ta([&] { a = run_once(g); });
  std::thread tb([&] { b = run_once(drawn_graph()); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, reference);
  EXPECT_EQ(b, reference);
}

}  // namespace
}  // namespace vd::wave_core
