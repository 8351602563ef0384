/*
 * Checks the bounded lists of DiagnosticsStore on local instances, then the process-wide capture
 * functions, then the logger feeding a store from several threads. The tests on the process-wide
 * list look at its newest entry, because other tests in the same process may have added events
 * before. Installing a logger changes global state, so the test that does it clears the backend
 * before its local store goes away.
 */
#include "diagnostics/capture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "diagnostics/logger.hpp"

namespace vd::diagnostics {
namespace {

TEST(DiagnosticsStore, KeepsTheNewest120LogsOldestFirst) {
  DiagnosticsStore store;
  // 121 records, "0" to "120", are one more than the list holds, so exactly "0" is dropped and "1"
  // becomes the front.
  for (int i = 0; i < 121; ++i) store.add_log(log::Level::Info, "t", std::to_string(i));
  auto logs = store.recent_logs();
  ASSERT_EQ(logs.size(), kMaxRecentLogs);
  EXPECT_EQ(logs.front().message, "1");
  EXPECT_EQ(logs.back().message, "120");
  EXPECT_EQ(logs.back().level, "INFO");
}

TEST(DiagnosticsStore, The81stErrorEventEvictsTheOldest) {
  DiagnosticsStore store;
  for (int i = 0; i < 80; ++i) store.add_error("ctx", "event " + std::to_string(i));
  // At 80 events the list is full and nothing has been evicted yet; the next event is the first to
  // push one out.
  EXPECT_EQ(store.recent_error_count(), 80U);
  EXPECT_EQ(store.recent_errors().front().message, "event 0");
  store.add_error("ctx", "event 80");
  const auto errors = store.recent_errors();
  ASSERT_EQ(errors.size(), kMaxRecentErrors);
  EXPECT_EQ(errors.front().message, "event 1");
  EXPECT_EQ(errors.back().message, "event 80");
}

TEST(DiagnosticsStore, ContextIsKeptAsGivenAndTheMessageRedacted) {
  DiagnosticsStore store;
  // The message keeps "D:\x" because the path rule applies just to a text that begins with a path,
  // and this one begins with "password".
  store.add_error("C:\\secret\\password=hunter22", "password=hunter22 at D:\\x");
  const auto e = store.recent_errors().at(0);
  EXPECT_EQ(e.context, "C:\\secret\\password=hunter22");
  EXPECT_EQ(e.message, "password=[REDACTED] at D:\\x");
  EXPECT_GT(e.at_ms, 0U);
}

TEST(DiagnosticsCapture, PageTextsAreRedactedAndCapped) {
  // About 30,000 bytes of short words. The blanks keep the text from being taken for one token, so
  // only the password value is redacted and the cap has to shorten the rest.
  std::string words;
  for (int i = 0; i < 10'000; ++i) words += "ab ";
  record_page_diagnostic_event("ctx password=hunter22 " + words, "TypeError password=hunter22 " + words);
  const auto e = recent_diagnostic_errors().back();
  EXPECT_LE(e.context.size(), kMaxPageContextBytes);
  EXPECT_EQ(e.context.rfind("ctx password=[REDACTED] ab ab", 0), 0U);
  EXPECT_LE(e.message.size(), kMaxPageMessageBytes);
  EXPECT_EQ(e.message.rfind("TypeError password=[REDACTED] ab ab", 0), 0U);
  EXPECT_TRUE(e.message.ends_with("…[truncated]"));
}

TEST(DiagnosticsCapture, CapCutsAtACharacterBoundary) {
  const std::string text = "ab" + std::string("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");  // 2 + 16 bytes
  const std::string capped = cap_text(text, 17);  // 17 - 14 (marker) = 3: "ab" + half a character
  // The half character is dropped, not kept, so the result is 16 bytes (2 + 14) and may stay below
  // the limit.
  EXPECT_EQ(capped, "ab…[truncated]");
  EXPECT_EQ(cap_text("short", 17), "short");
}

TEST(DiagnosticsCapture, EventsReachTheStoreThroughTheLogFacade) {
  // Set here explicitly, so the test does not depend on whether another one installed the capture
  // first.
  log::set_diagnostic_event_recorder(&record_diagnostic_event);
  log::record_diagnostic_event("project_state.quarantine", "moved aside");
  const auto e = recent_diagnostic_errors().back();
  EXPECT_EQ(e.context, "project_state.quarantine");
  EXPECT_EQ(e.message, "moved aside");
}

// Eight threads log 10,000 records each: the list keeps exactly 120, for each
// thread a run of its own newest records in order, and capture times never go
// backwards.
TEST(DiagnosticsCapture, ConcurrentLoggingKeepsTheNewest120InOrder) {
  DiagnosticsStore store;
  LoggerOptions options;
  options.filter = LogFilter::parse("info");
  // No output stream: the 80,000 records are captured without flooding standard error.
  options.output = nullptr;
  options.store = &store;
  install_logger(options);

  constexpr int kThreads = 8;
  constexpr int kRecords = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each message is "thread:index", such as "3:9999", and is split at the colon again below.
      for (int i = 0; i < kRecords; ++i) log::info("tarvik_lib::test", std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();

  const auto logs = store.recent_logs();
  ASSERT_EQ(logs.size(), kMaxRecentLogs);
  std::map<int, std::vector<int>> per_thread;
  std::uint64_t last_ms = 0;
  for (const auto& e : logs) {
    EXPECT_GE(e.at_ms, last_ms);
    last_ms = e.at_ms;
    const auto colon = e.message.find(':');
    per_thread[std::stoi(e.message.substr(0, colon))].push_back(std::stoi(e.message.substr(colon + 1)));
  }
  // A thread with none of its records among the last 120 is missing from the map and is not
  // checked. For one that is present, its record 9,999 is newer than its others, so it must be the
  // last, and the indexes before it must rise by one without a gap.
  for (const auto& [thread, seqs] : per_thread) {
    EXPECT_EQ(seqs.back(), kRecords - 1) << "thread " << thread;
    for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << "thread " << thread;
  }

  log::info("tarvik_lib::test", "after");
  EXPECT_EQ(store.recent_logs().back().message, "after");
  EXPECT_EQ(store.recent_logs().size(), kMaxRecentLogs);
  // The installed logger still points to the local store, so it is removed before the store is
  // destroyed.
  log::set_backend({});
}

// Readers copy while writers record: each copy is a consistent, bounded list.
TEST(DiagnosticsCapture, CopiesWhileRecordingStayBounded) {
  DiagnosticsStore store;
  std::thread writer([&] {
    for (int i = 0; i < 20'000; ++i) store.add_error("ctx", std::to_string(i));
  });
  for (int i = 0; i < 200; ++i) {
    const auto copy = store.recent_errors();
    ASSERT_LE(copy.size(), kMaxRecentErrors);
    for (std::size_t k = 1; k < copy.size(); ++k) {
      // A single writer adds rising numbers, so neighbours in a copy must differ by exactly one; a
      // larger step would mean a copy taken halfway through a change. An empty copy skips this
      // loop.
      ASSERT_EQ(std::stoi(copy[k].message), std::stoi(copy[k - 1].message) + 1);
    }
  }
  writer.join();
}

}  // namespace
}  // namespace vd::diagnostics
