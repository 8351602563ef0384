// The frame-result ids of runs made side by side, hashed two texts at a time
// as the runs arrive: whatever the order of arrival and whichever runs bring
// no text (a kept run has its id already), every text gets its own id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wave/analysis/frame_run.hpp"

namespace vd::wave_session {
namespace {

// Length and letter both depend on the run: run 0 has 1,000 times 'a', run 1 has 1,700 times 'b',
// run 2 has 2,400 times 'c'. Paired texts thus differ in length, and a swapped id cannot go
// unnoticed.
std::shared_ptr<const std::string> text_of(std::size_t run) {
  std::string t = "{\"frame\":" + std::to_string(run) + ",\"candidates\":[";
  t.append(1'000 + 700 * run, static_cast<char>('a' + run));
  t += "]}";
  return std::make_shared<const std::string>(std::move(t));
}

// The flags are indexed by run, not by place of arrival, and order names each run once.
struct ArrivalCase {
  const char* name;
  std::vector<bool> has_text;       // per run
  std::vector<std::size_t> order;  // of arrival
};

TEST(FrameIdPairing, EveryTextGetsItsOwnIdInAnyOrderOfArrival) {
  const ArrivalCase cases[] = {
      {"three texts in run order", {true, true, true}, {0, 1, 2}},
      {"three texts, the last run first", {true, true, true}, {2, 1, 0}},
      {"a kept run between two texts", {true, false, true}, {0, 1, 2}},
      {"a waiting text, then a kept run, then the last text", {true, false, true}, {2, 1, 0}},
      {"a waiting text and only kept runs after it", {true, false, false}, {0, 1, 2}},
      {"only the last to arrive has a text", {false, false, true}, {0, 1, 2}},
      {"no text at all", {false, false, false}, {1, 0, 2}},
      {"one run", {true}, {0}},
      {"two runs", {true, true}, {1, 0}},
  };
  for (const ArrivalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.has_text.size();
    FrameIdPairing pairing(n);
    std::vector<std::shared_ptr<const std::string>> texts(n);
    for (std::size_t run : c.order) {
      // A run without a text still arrives, with a null pointer, because the pairing was told to
      // expect n arrivals.
      if (c.has_text[run]) texts[run] = text_of(run);
      pairing.arrive(run, texts[run]);
    }
    for (std::size_t run = 0; run < n; ++run) {
      if (texts[run]) {
        // An id is taken only where a text was brought, and is compared with the id of that text
        // hashed by itself.
        EXPECT_EQ(pairing.take(run), frame_result_id_of_text(*texts[run])) << run;
      }
    }
  }
}

// Left for its caller: a text still alone when the last run arrives waits
// for finish(); every other text is hashed as before.
TEST(FrameIdPairing, OnlyATextAloneAtTheLastArrivalIsLeftForFinish) {
  struct LeftCase {
    const char* name;
    std::vector<bool> has_text;
    std::vector<std::size_t> order;
    std::vector<std::size_t> left;  // the runs whose id waits for finish()
  };
  // In the first case text 0 waits, text 1 completes the pair, and text 2 comes last with no
  // partner, so run 2 is left. A kept run is no partner: in the fourth case text 0 is still alone
  // at the end.
  const LeftCase cases[] = {
      {"three texts: the pair is hashed, the last is left", {true, true, true}, {0, 1, 2}, {2}},
      {"three texts, the last run first", {true, true, true}, {2, 1, 0}, {0}},
      {"two texts: hashed together, none left", {true, true}, {1, 0}, {}},
      {"a waiting text and only kept runs after it", {true, false, false}, {0, 1, 2}, {0}},
      {"a kept run last: the pair before it is hashed", {true, true, false}, {0, 1, 2}, {}},
      {"no text at all", {false, false, false}, {0, 1, 2}, {}},
      {"one run", {true}, {0}, {0}},
  };
  for (const LeftCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.has_text.size();
    // With LastText::Left the last arrival does not hash a lone text itself, unlike the pairings
    // of the other tests.
    FrameIdPairing pairing(n, FrameIdPairing::LastText::Left);
    std::vector<std::shared_ptr<const std::string>> texts(n);
    for (std::size_t run : c.order) {
      if (c.has_text[run]) texts[run] = text_of(run);
      pairing.arrive(run, texts[run]);
    }
    std::vector<std::size_t> left;
    for (std::size_t run = 0; run < n; ++run) {
      if (pairing.left(run)) left.push_back(run);
    }
    EXPECT_EQ(left, c.left);
    std::vector<std::string> ids(n);
    for (std::size_t run = 0; run < n; ++run) {
      // Taken before finish(), which shows that these ids do not depend on it.
      if (texts[run] && !pairing.left(run)) ids[run] = pairing.take(run);
    }
    pairing.finish();
    // Only the runs listed as left are taken after finish(); the loop below then checks all ids
    // together.
    for (std::size_t run : c.left) ids[run] = pairing.take(run);
    for (std::size_t run = 0; run < n; ++run) {
      if (texts[run]) {
        EXPECT_EQ(ids[run], frame_result_id_of_text(*texts[run])) << run;
      }
    }
  }
}

TEST(FrameIdPairing, RunsArrivingAtOnceFromTheirThreadsGetTheirOwnIds) {
  constexpr std::size_t kRuns = 3;
  std::vector<std::shared_ptr<const std::string>> texts;
  std::vector<std::string> expected;
  for (std::size_t run = 0; run < kRuns; ++run) {
    texts.push_back(text_of(run));
    expected.push_back(frame_result_id_of_text(*texts.back()));
  }
  // Repeated because the order in which threads arrive varies from round to round; each round
  // needs a new pairing.
  for (int round = 0; round < 20; ++round) {
    FrameIdPairing pairing(kRuns);
    std::vector<std::thread> threads;
    // The run number is captured by value, since the loop variable changes while the thread may
    // not have started yet.
    for (std::size_t run = 0; run < kRuns; ++run) threads.emplace_back([&, run] { pairing.arrive(run, texts[run]); });
    // All threads are joined before any id is taken, so every run has arrived by then.
    for (auto& t : threads) t.join();
    for (std::size_t run = 0; run < kRuns; ++run) EXPECT_EQ(pairing.take(run), expected[run]) << round << " " << run;
  }
}

}  // namespace
}  // namespace vd::wave_session
