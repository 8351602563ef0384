// The launcher against stand-in workers (small shell scripts) that end the
// ways a real worker can: a crash code, a clean exit without a result, death
// by a signal, a reported error, a successful result, or no end until killed.
#include "csv_import/worker_launcher.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "local_data/catalog/catalog_db.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/testing/wait.hpp"
#include "csv_import/import_tasks.hpp"
#include "platform/process.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;

struct Event {
  std::string phase;
  bool done = false;
  std::string payload;
  // The task's row when a done event was sent: what a page that reloads the task
  // list on that event reads.
  std::string row_when_done;
};

class LauncherFixture : public ::testing::Test {
 protected:
  stdfs::path catalog() const { return dir_.path() / "repo" / "catalog.sqlite"; }
  stdfs::path output() const { return dir_.path() / "repo" / "imports" / "EURUSD_t_1.tickbin"; }
  WorkerFilePaths files() const { return worker_file_paths(catalog(), "task-1"); }

  // A stand-in worker whose body is `script` (sh); $2 is the request path.
  // It runs in the test's folder, so a path that comes out relative (an
  // empty "$2" makes "$(dirname "$2")" the working folder) never lands in
  // the work tree the tests were started from.
  stdfs::path worker(const std::string& script) {
    const stdfs::path p = dir_.path() / "fake-worker.sh";
    std::ofstream(p) << "#!/bin/sh\ncd '" << dir_.path().string() << "' || exit 9\n" << script << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }

  WorkerJob job(const stdfs::path& program) {
    NewImportTask t;
    t.id = "task-1";
    t.source_path = (dir_.path() / "in.csv").string();
    t.target_format = "tickbin-v1";
    t.output_path = output();
    t.symbol = "EURUSD";
    t.total_bytes = 100;
    EXPECT_TRUE(insert_import_task(catalog(), t));
    WorkerJob j;
    j.emit = [this](std::string_view, std::string_view payload) {
      const std::string p(payload);
      Event e;
      e.payload = p;
      const auto phase = p.find("\"phase\":\"") + 9;
      e.phase = p.substr(phase, p.find('"', phase) - phase);
      e.done = p.find("\"done\":true") != std::string::npos;
      if (e.done) e.row_when_done = row();
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
    j.catalog = catalog();
    j.import_id = "task-1";
    j.csv_path = t.source_path;
    j.output_path = output();
    j.symbol = "EURUSD";
    j.stop = register_running_import("task-1");
    j.total_bytes = 100;
    j.worker_program = program;
    j.poll_period = std::chrono::milliseconds(20);
    return j;
  }

  // status|last_error of the task row.
  std::string row() {
    auto db = catalog::open_catalog(catalog());
    auto stmt = db->prepare("SELECT status, COALESCE(last_error, 'NULL') FROM import_tasks WHERE id = 'task-1'");
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->column_text(0) + "|" + stmt->column_text(1);
  }

  // The worker's process id once its script has written it whole.
  static int worker_pid(const stdfs::path& pid_file) {
    std::string text;
    EXPECT_TRUE(vd::testing::wait_until([&] {
      text = fs::read_file(pid_file, 64).value_or("");
      return !text.empty() && text.back() == '\n' && is_import_running("task-1");
    }));
    return text.empty() ? -1 : std::stoi(text);
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void TearDown() override { unregister_running_import("task-1"); }

  testing::TempDir dir_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

TEST_F(LauncherFixture, WorkersThatFailEndTheRowFailedWithTheirMessage) {
  struct Case {
    const char* name;
    std::string script;
    std::string message_start;
  };
  const std::string status_with_error =
      R"(printf '%s' '{"importId":"task-1","rowsRead":7,"rowsWritten":5,"rowsSkipped":2,"bytesRead":50,"totalBytes":100,"phase":"failed","done":true,"error":"row 7: bad price"}' > "$(dirname "$2")/task-1.status.json")";
  const Case cases[] = {
      {"crash code", "exit 3", "CSV 导入 worker 异常退出: exit code: 3"},
      {"killed by a signal", "kill -9 $$", "CSV 导入 worker 异常退出: signal: 9"},
      {"clean exit without a result", "exit 0", "read csv worker result "},
      {"reported error, then exit 2", status_with_error + "\nexit 2", "row 7: bad price"},
      {"result not ok",
       R"(printf '%s' '{"ok":false,"summary":null,"error":null}' > "$(dirname "$2")/task-1.result.json")",
       "CSV 导入 worker 未返回成功结果。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    auto outcome = run_csv_import_worker(job(worker(c.script)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().rfind(c.message_start, 0), 0u) << outcome.error();
    EXPECT_EQ(row(), "failed|" + outcome.error());
    const auto seen = events();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase, "reading");
    EXPECT_EQ(seen.back().phase, "failed");
    EXPECT_TRUE(seen.back().done);
    EXPECT_EQ(seen.back().row_when_done, row());
  }
}

TEST_F(LauncherFixture, ASuccessfulResultIsTheOutcomeAndOldFilesNeverCount) {
  // A result left by an earlier run of the same id must not be read as this run's.
  stdfs::create_directories(files().folder);
  std::ofstream(files().result) << R"({"ok":true,"summary":null,"error":null})";
  const std::string script =
      R"(test -d "$(dirname "$2")/../imports" || exit 4
test -e "$(dirname "$2")/task-1.result.json" && exit 5
printf '%s' '{"importId":"task-1","rowsRead":3,"rowsWritten":3,"rowsSkipped":0,"bytesRead":100,"totalBytes":100,"phase":"finalizing","done":true,"error":null}' > "$(dirname "$2")/task-1.status.json"
printf '%s' '{"ok":true,"summary":{"rowsRead":3,"rowsWritten":3,"rowsSkipped":0,"firstNs":1000000,"lastNs":3000000,"tickOutOfOrderCount":0,"tickDuplicateCount":1,"invalidQuoteCount":0,"negativeSpreadCount":0,"barCountM1":1},"error":null}' > "$(dirname "$2")/task-1.result.json"
sleep 0.2)";
  auto outcome = run_csv_import_worker(job(worker(script)));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->counters.rows_written, 3u);
  EXPECT_EQ(outcome->counters.tick_duplicate_count, 1u);
  EXPECT_EQ(outcome->layout, ResolvedLayout::CustomTick);
  // The done status was persisted at once; success itself is the runner's to record.
  EXPECT_EQ(row(), "finalizing|NULL");
  const auto seen = events();
  EXPECT_EQ(seen.front().phase, "reading");
  EXPECT_EQ(seen.back().phase, "finalizing");
  EXPECT_EQ(seen.back().row_when_done, "finalizing|NULL");
  // The request carries the fixed choices.
  const std::string request = fs::read_file(files().request, 1 << 20).value();
  EXPECT_NE(request.find(R"("preferQdmTurbo":true)"), std::string::npos);
  EXPECT_NE(request.find(R"("timezoneOffsetMinutes":0)"), std::string::npos);
}

TEST_F(LauncherFixture, StopKillsAndReapsTheWorkerAndRemovesTemporaries) {
  stdfs::create_directories(output().parent_path());
  const stdfs::path temp = output().parent_path() / ".EURUSD_t_1.tickbin.4711.99.tmp";
  std::ofstream(temp) << "partial";
  const stdfs::path pid_file = dir_.path() / "worker.pid";
  WorkerJob j = job(worker("echo $$ > '" + pid_file.string() + "'\nexec sleep 600"));
  const StopFlag stop = j.stop;
  std::optional<Result<WorkerOutcome, std::string>> outcome;
  std::thread launcher([&] { outcome = run_csv_import_worker(std::move(j)); });
  const int pid = worker_pid(pid_file);
  stop->store(true);
  launcher.join();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), kWorkerStopped);
  EXPECT_EQ(row(), "cancelled|" + std::string(kWorkerStopped));
  EXPECT_FALSE(stdfs::exists(temp));
  // Reaped: the process id no longer names a process (not even a zombie).
  EXPECT_NE(::kill(pid, 0), 0);
  const auto seen = events();
  EXPECT_EQ(seen.back().phase, "cancelled");
  EXPECT_TRUE(seen.back().done);
  EXPECT_EQ(seen.back().row_when_done, "cancelled|" + std::string(kWorkerStopped));
}

TEST_F(LauncherFixture, CancelTakesTheWorkerOutAndTheLauncherStillReapsItOnce) {
  const stdfs::path pid_file = dir_.path() / "worker.pid";
  WorkerJob j = job(worker("echo $$ > '" + pid_file.string() + "'\nexec sleep 600"));
  const StopFlag stop = j.stop;
  std::optional<Result<WorkerOutcome, std::string>> outcome;
  std::thread launcher([&] { outcome = run_csv_import_worker(std::move(j)); });
  (void)worker_pid(pid_file);
  // What the cancel command does: take the child, raise the flag and kill it. Taken before
  // the flag: once the flag is up the launcher may end and unregister the child first, which
  // the command allows but which would leave this test nothing to take.
  std::shared_ptr<platform::ChildProcess> child;
  ASSERT_TRUE(vd::testing::wait_until([&] { return (child = take_csv_worker("task-1")) != nullptr; }));
  stop->store(true);
  child->terminate();
  launcher.join();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), kWorkerStopped);
  auto status = child->try_wait();
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->signal, 9);
  child->terminate();  // after the reap: no signal goes anywhere
}

TEST_F(LauncherFixture, AStartThatFailsNeverLeavesTheRowRunning) {
  auto outcome = run_csv_import_worker(job(dir_.path() / "no-such-program"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("start csv import worker: ", 0), 0u) << outcome.error();
  EXPECT_EQ(row(), "failed|" + outcome.error());
  EXPECT_FALSE(is_import_running("task-1") && take_csv_worker("task-1"));
}

}  // namespace
}  // namespace vd::csv_import
