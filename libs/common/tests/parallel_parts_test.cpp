#include "common/parallel_parts.hpp"
#include "common/streamed_text.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vd {
namespace {

// Parts of a text written on several threads join in their order, exactly
// the text one thread writes; a part that throws fails the whole text.
TEST(ParallelParts, JoinedInOrderOnAnyNumberOfThreads) {
  std::vector<TextPart> parts;
  std::string expected = "head:";
  for (std::size_t i = 0; i < 200; ++i) {
    std::string piece = std::to_string(i) + std::string(i * 37 % 5000, static_cast<char>('a' + i % 26)) + ";";
    expected += piece;
    parts.push_back({i % 3 == 0 ? 0 : piece.size(), [piece](std::string& text) { text += piece; }});
  }
  for (const unsigned threads : {1u, 2u, 4u, 16u, 500u}) {
    EXPECT_TRUE(write_parts_joined("head:", parts, threads) == expected) << threads;
    // Left in pieces: the head, then each part, or all in one piece on one thread.
    const std::vector<std::string> pieces = write_parts("head:", parts, threads);
    EXPECT_EQ(pieces.size(), threads == 1 ? 1u : parts.size() + 1) << threads;
    EXPECT_EQ(pieces.front().substr(0, 5), "head:") << threads;
    EXPECT_TRUE(joined(pieces) == expected) << threads;
  }
  EXPECT_EQ(joined({}), "");
  EXPECT_EQ(write_parts_joined("only", {}, 4), "only");
  parts[150].write = [](std::string&) { throw std::runtime_error("part failed"); };
  EXPECT_THROW(write_parts_joined("", parts, 4), std::runtime_error);
  EXPECT_THROW(write_parts_joined("", parts, 1), std::runtime_error);
}

// Many callers at once, and jobs that call run_each themselves, run every
// index exactly once and return only when all of theirs ran; a job that
// throws inside a nested run fails only the runs it is part of.
TEST(ParallelParts, RunEachFromManyCallersAndFromInsideItsJobs) {
  constexpr std::size_t kOuter = 24;
  constexpr std::size_t kInner = 50;
  std::vector<std::atomic<int>> ran(kOuter * kInner * 8);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < 8; ++c) {
    callers.emplace_back([&, c] {
      run_each(kOuter, 6, [&](std::size_t i) {
        run_each(kInner, 4, [&](std::size_t j) { ++ran[(c * kOuter + i) * kInner + j]; });
      });
    });
  }
  for (std::thread& t : callers) t.join();
  for (std::size_t k = 0; k < ran.size(); ++k) ASSERT_EQ(ran[k].load(), 1) << k;
  std::atomic<int> outer_done{0};
  EXPECT_THROW(run_each(10, 4,
                        [&](std::size_t i) {
                          run_each(10, 3, [&](std::size_t j) {
                            if (i == 3 && j == 7) throw std::runtime_error("inner");
                          });
                          ++outer_done;
                        }),
               std::runtime_error);
  EXPECT_LT(outer_done.load(), 10);
}

// A kept helper working for a caller carries the caller's thread name (what
// a profile, or a check that work runs on its own pool, sees), and takes its
// own name again when it is idle: a second caller's work is not shown under
// the first one's name.
TEST(ParallelParts, HelpersCarryTheNameOfTheCallerTheyWorkFor) {
  const auto names_seen = [](const char* caller_name) {
    std::set<std::string> names;
    std::thread caller([&] {
      pthread_setname_np(pthread_self(), caller_name);
      std::mutex m;
      std::condition_variable cv;
      std::set<std::thread::id> threads;
      run_each(8, 4, [&](std::size_t) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock lock(m);
        names.insert(name);
        threads.insert(std::this_thread::get_id());
        cv.notify_all();
        // Until a helper took a share (bounded, for a machine that starts no thread).
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return threads.size() > 1; });
      });
    });
    caller.join();
    return names;
  };
  EXPECT_EQ(names_seen("vd-first-caller"), std::set<std::string>{"vd-first-caller"});
  EXPECT_EQ(names_seen("vd-other-caller"), std::set<std::string>{"vd-other-caller"});
}

// Everything a stream gives, taken as its sender takes it: the pieces in the
// order taken, whether it ended, its failure.
struct Drained {
  std::vector<std::string> pieces;
  bool done = false;
  std::optional<std::string> failure;
};
Drained drain(StreamedText& stream) {
  Drained out;
  for (;;) {
    auto taken = stream.take_or_wait(nullptr);
    if (!taken) return out;
    for (std::string& p : taken->pieces) out.pieces.push_back(std::move(p));
    out.done = taken->done;
    out.failure = taken->failure;
    if (taken->done || taken->failure || taken->pieces.empty()) return out;
  }
}

// Pieces given out of order are handed on in order, each as soon as every
// piece before it is there; a waiting sender is woken once, only when there
// is something for it; a failure ends the stream at once.
TEST(StreamedText, PiecesAreTakenInOrderAsSoonAsThoseBeforeThemAreThere) {
  StreamedText stream(100);
  EXPECT_EQ(stream.expected_bytes(), 100u);
  int wakes = 0;
  EXPECT_FALSE(stream.take_or_wait([&] { ++wakes; }));
  stream.put(2, "c");
  stream.put(1, "b");
  EXPECT_EQ(wakes, 0);  // nothing in order yet
  stream.put(0, "a");
  EXPECT_EQ(wakes, 1);
  stream.put(4, "e");
  EXPECT_EQ(wakes, 1);  // woken once per wait
  auto taken = stream.take_or_wait([&] { ++wakes; });
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->pieces, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(taken->done);
  EXPECT_FALSE(stream.take_or_wait([&] { ++wakes; }));
  stream.finish(5);  // piece 3 is still missing
  EXPECT_EQ(wakes, 1);
  stream.put(3, "d");
  EXPECT_EQ(wakes, 2);
  taken = stream.take_or_wait(nullptr);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->pieces, (std::vector<std::string>{"d", "e"}));
  EXPECT_TRUE(taken->done);

  StreamedText failing(10);
  failing.put(0, "a");
  failing.put(2, "c");
  EXPECT_FALSE(drain(failing).done);
  EXPECT_FALSE(failing.take_or_wait([&] { ++wakes; }));
  failing.fail("disk full");
  EXPECT_EQ(wakes, 3);
  failing.put(1, "b");  // dropped
  const Drained after = drain(failing);
  EXPECT_TRUE(after.pieces.empty());
  EXPECT_EQ(after.failure, "disk full");
  EXPECT_FALSE(after.done);
}

// A text written into a stream is the text write_parts gives, on any number
// of threads; a part that throws fails the stream with its text and is
// thrown again.
TEST(StreamedText, PartsWrittenIntoAStreamGiveTheTextOfTheParts) {
  std::vector<TextPart> parts;
  std::string expected = "head:";
  for (std::size_t i = 0; i < 120; ++i) {
    std::string piece = std::to_string(i) + std::string(i * 53 % 3000, static_cast<char>('a' + i % 26)) + ";";
    expected += piece;
    parts.push_back({piece.size(), [piece](std::string& text) { text += piece; }});
  }
  for (const unsigned threads : {1u, 3u, 16u}) {
    StreamedText stream(0);
    std::atomic<int> wakes{0};
    EXPECT_FALSE(stream.take_or_wait([&] { ++wakes; }));
    write_parts_streamed("head:", parts, threads, stream);
    EXPECT_EQ(wakes.load(), 1) << threads;
    const Drained got = drain(stream);
    EXPECT_TRUE(got.done) << threads;
    EXPECT_EQ(got.pieces.size(), parts.size() + 1) << threads;
    EXPECT_TRUE(joined(got.pieces) == expected) << threads;
  }
  parts[70].write = [](std::string&) { throw std::runtime_error("part failed"); };
  for (const unsigned threads : {1u, 4u}) {
    StreamedText stream(0);
    EXPECT_THROW(write_parts_streamed("head:", parts, threads, stream), std::runtime_error) << threads;
    const Drained got = drain(stream);
    EXPECT_EQ(got.failure, "part failed") << threads;
    EXPECT_FALSE(got.done) << threads;
  }
}

// The sender is told the text ended in the same take that brings its last
// piece: the end does not wait for the writers to return from their parts
// (one that is off its core a while would hold the whole reply).
TEST(StreamedText, TheTextEndsWithItsLastPiece) {
  std::vector<TextPart> parts;
  std::string expected = "head:";
  for (std::size_t i = 0; i < 40; ++i) {
    expected += std::to_string(i) + ";";
    parts.push_back({8, [i](std::string& text) { text += std::to_string(i) + ";"; }});
  }
  for (const unsigned threads : {1u, 3u}) {
    StreamedText stream(0);
    std::mutex mutex;
    std::vector<std::string> got;
    int ends = 0;
    bool ended_with_a_piece = false;
    std::function<void()> take = [&] {
      for (;;) {
        auto taken = stream.take_or_wait(take);
        if (!taken) return;
        const std::lock_guard lock(mutex);
        for (std::string& piece : taken->pieces) got.push_back(std::move(piece));
        if (taken->done) {
          ++ends;
          ended_with_a_piece = !taken->pieces.empty();
          return;
        }
      }
    };
    take();
    write_parts_streamed("head:", parts, threads, stream);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(ends, 1) << threads;
    EXPECT_TRUE(ended_with_a_piece) << threads;
    EXPECT_TRUE(joined(got) == expected) << threads;
  }
}

}  // namespace
}  // namespace vd
