/*
 * Turns one WorkerJob into a request file, a child process and a final verdict, all inside a
 * single Launch object used for one run. Control goes from run to start_and_follow, which prepares
 * the files, spawns the child, hands it to follow for polling and passes the exit status to
 * decide. Status records update the shared counters and the last worker error on the way, and
 * decide falls back on that error when the result file has none. The finished_ flag keeps a task
 * row from being ended twice.
 */
#include "csv_import/worker_launcher.hpp"

#include <span>
#include <system_error>
#include <thread>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "csv_import/import_tasks.hpp"
#include "platform/process.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kCommandsLogTarget = "tarvik_lib::commands";

// A status file is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxStatusBytes = 1 << 20;

// Gives nullopt for whatever read error occurs, so a status file the worker has not written yet
// simply counts as no news in this poll.
std::optional<std::string> read_whole(const stdfs::path& path) {
  auto text = fs::read_file(path, kMaxStatusBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Writes straight to the final name without a rename; that is enough for the request because the
// child is spawned only after this has returned.
fs::IoResult<void> write_whole(const stdfs::path& path, const std::string& text) {
  auto file = fs::File::create_truncate(path);
  if (!file) return unexpected(std::move(file).error());
  return file->write_all(std::as_bytes(std::span(text.data(), text.size())));
}

// One launch, with the state its failure paths share.
class Launch {
 public:
  explicit Launch(WorkerJob job) : job_(std::move(job)) {
    // Seeds the total so that the first event, sent before the worker has reported anything,
    // already carries the file size; later status records overwrite it.
    progress_.total_bytes = job_.total_bytes;
  }

  Result<WorkerOutcome, std::string> run() {
    auto outcome = start_and_follow();
    // Every path that ends without a final row update of its own (the
    // folder, the request, the start of the child, a failed exit query, an
    // unreadable result) still ends the row: a failed launch never leaves a
    // task "running".
    if (!outcome && !finished_) fail(outcome.error(), "failed to persist failed csv worker task: ");
    // The outcome is returned unchanged, so the caller gets the same error text that went into the
    // task row and the last event.
    return outcome;
  }

 private:
  Result<WorkerOutcome, std::string> start_and_follow() {
    const WorkerFilePaths files = worker_file_paths(job_.catalog, job_.import_id);
    std::error_code ec;
    stdfs::create_directories(files.folder, ec);
    if (ec) return unexpected("create csv worker dir " + files.folder.string() + ": " + ec.message());
    // The worker writes its output beside the final name and expects the folder.
    if (job_.output_path.has_parent_path()) {
      stdfs::create_directories(job_.output_path.parent_path(), ec);
      if (ec) return unexpected("create csv import output dir " + job_.output_path.parent_path().string() + ": " + ec.message());
    }
    // Both names derive from the import id, so an earlier run of the same import may have left
    // them behind. An old status would be taken for progress of this run, and an old result could
    // decide its outcome. The error code is ignored because the files are usually absent.
    stdfs::remove(files.status, ec);
    stdfs::remove(files.result, ec);

    CsvImportWorkerRequest request;
    request.import_id = job_.import_id;
    request.csv_path = job_.csv_path;
    request.out_path = path_text(job_.output_path);
    request.symbol = job_.symbol;
    request.digits = job_.digits;
    request.lenient = job_.lenient;
    request.max_bad = job_.max_bad;
    // A job without an offset is sent as 0 minutes, since the request field is not optional.
    request.timezone_offset_minutes = job_.timezone_offset_minutes.value_or(0);
    request.layout = job_.layout;
    request.has_headers = job_.has_headers;
    request.source_encoding = job_.source_encoding;
    request.prefer_qdm_turbo = true;
    request.status_path = path_text(files.status);
    request.result_path = path_text(files.result);
    auto text = serialize_request(request);
    if (!text) return unexpected("serialize csv worker request: " + text.error());
    // Must succeed before the spawn: the child gets nothing but this file's path to tell it what
    // to import.
    if (auto w = write_whole(files.request, *text); !w) {
      return unexpected("write csv worker request " + files.request.string() + ": " + w.error().text);
    }

    emit("reading", false, std::nullopt);
    // A failed row update is only logged, here and in on_status, because the import itself does
    // not depend on it.
    if (auto u = update_import_progress(job_.catalog, job_.import_id, "running", progress_, std::nullopt); !u) {
      log::warn(kCommandsLogTarget, "failed to persist initial csv worker progress: " + u.error());
    }

    std::optional<stdfs::path> program = job_.worker_program;
    if (!program) program = platform::current_exe();
    if (!program) return unexpected(std::string("current_exe: the running executable cannot be found"));
    // The first argument is the program's own path, as argv[0] by convention; the worker flag and
    // the request path follow it.
    auto child = platform::ChildProcess::spawn_quiet(*program, {program->string(), "--csv-import-worker", files.request.string()});
    if (!child) return unexpected("start csv import worker: " + child.error().text);
    insert_csv_worker(job_.import_id, *child);
    auto exit = follow(**child, files);
    // Unregisters the child before the exit result is looked at, so a failed wait also leaves no
    // entry behind for the cancel command.
    remove_csv_worker(job_.import_id, *child);
    if (!exit) return unexpected(std::move(exit).error());
    return decide(*exit, files);
  }

  // Polls until the child has exited; its exit status.
  Result<platform::ExitStatus, std::string> follow(platform::ChildProcess& child, const WorkerFilePaths& files) {
    // Text of the last status handled. An unchanged file is skipped, so a slow worker does not
    // cause repeated events, and a text that fails to parse is not parsed again on the next poll.
    std::string seen;
    const auto read_status = [&] {
      auto text = read_whole(files.status);
      if (!text || *text == seen) return;
      seen = std::move(*text);
      if (auto status = parse_status(seen)) on_status(*status);
    };
    for (;;) {
      // Raising the stop flag does not leave the loop: the child is told to end and polling goes
      // on until try_wait reports the exit, so decide runs after the worker is gone. A stop is
      // noticed at the latest about one poll period after it is raised.
      if (job_.stop && job_.stop->load()) child.terminate();
      read_status();
      auto exited = child.try_wait();
      if (!exited) return unexpected("wait csv import worker: " + exited.error().text);
      if (*exited) {
        // A worker that writes its last status (its error) and exits between the read above
        // and the wait would otherwise lose that message.
        read_status();
        return **exited;
      }
      std::this_thread::sleep_for(job_.poll_period);
    }
  }

  void on_status(const CsvImportWorkerStatus& s) {
    // Kept once set; a later status without an error does not clear it, so decide can still use
    // the message.
    if (s.error) last_worker_error_ = s.error;
    progress_ = {s.rows_read, s.rows_written, s.rows_skipped, s.bytes_read, s.total_bytes};
    const std::uint64_t now = now_ms();
    // Yields 0 if the clock has stepped back, where the unsigned subtraction would wrap to a huge
    // value. With the last write at 10,000 ms, a status at 11,500 is not persisted and one at
    // 12,000 is, while a done status is written at any time.
    const std::uint64_t since = now >= last_persist_ms_ ? now - last_persist_ms_ : 0;
    if (since >= kWorkerPersistPeriodMs || s.done) {
      // Done without an error becomes "finalizing", not a finished state, because the result file
      // has yet to be read and the caller completes the row.
      const std::string_view status = !s.done ? "running" : s.error ? "failed" : "finalizing";
      if (auto u = update_import_progress(job_.catalog, job_.import_id, status, progress_, s.error); !u) {
        log::warn(kCommandsLogTarget, "failed to persist csv worker progress: " + u.error());
      }
      last_persist_ms_ = now;
    }
    emit_csv_import_progress(job_.emit, job_.import_id, progress_, s.phase, s.done, s.error);
  }

  Result<WorkerOutcome, std::string> decide(const platform::ExitStatus& exit, const WorkerFilePaths& files) {
    // Checked before the exit status, since a terminated child would otherwise be reported as a
    // crash. A worker that managed to succeed just before the stop is still treated as cancelled.
    if (job_.stop && job_.stop->load()) {
      (void)cleanup_task_files(job_.output_path);
      const std::string message(kWorkerStopped);
      finish("cancelled", message, "failed to persist cancelled csv worker task: ");
      emit("cancelled", true, message);
      return unexpected(message);
    }
    // The message comes from the most specific source available: the error in the result file,
    // then the last error seen in a status, then the crash text with the exit status, for a worker
    // that died without writing either.
    if (!exit.success()) {
      auto result = read_csv_worker_result(files.result);
      std::string message;
      if (result && result->error) {
        message = *result->error;
      } else if (last_worker_error_) {
        message = *last_worker_error_;
      } else {
        message = std::string(kWorkerCrashed) + exit.display();
      }
      (void)cleanup_task_files(job_.output_path);
      fail(message, "failed to persist failed csv worker task: ");
      return unexpected(message);
    }
    auto result = read_csv_worker_result(files.result);
    // This return and the one for a missing summary do not call fail themselves; run sees
    // finished_ still false and ends the row.
    if (!result) return unexpected("read csv worker result " + files.result.string() + ": " + result.error());
    if (!result->ok) {
      const std::string message = result->error.value_or(std::string(kWorkerNotOk));
      (void)cleanup_task_files(job_.output_path);
      fail(message, "failed to persist failed csv worker result: ");
      return unexpected(message);
    }
    if (!result->summary) return unexpected(std::string(kWorkerNoSummary));
    WorkerOutcome outcome;
    outcome.layout = ResolvedLayout::CustomTick;
    outcome.counters = *result->summary;
    outcome.lenient = job_.lenient;
    return outcome;
  }

  void emit(std::string_view phase, bool done, const std::optional<std::string>& error) {
    emit_csv_import_progress(job_.emit, job_.import_id, progress_, phase, done, error);
  }

  void finish(std::string_view status, const std::string& message, std::string_view warning) {
    // Set before the database write, so a failed write is logged but does not make run end the
    // task again and send a second final event.
    finished_ = true;
    if (auto f = finish_import_task(job_.catalog, job_.import_id, status, std::nullopt, job_.output_path, message); !f) {
      log::warn(kCommandsLogTarget, std::string(warning) + f.error());
    }
  }

  void fail(const std::string& message, std::string_view warning) {
    finish("failed", message, warning);
    emit("failed", true, message);
  }

  WorkerJob job_;
  ImportProgressCounters progress_;
  std::uint64_t last_persist_ms_ = 0;
  std::optional<std::string> last_worker_error_;
  bool finished_ = false;
};

}  // namespace

Result<WorkerOutcome, std::string> run_csv_import_worker(WorkerJob job) { return Launch(std::move(job)).run(); }

}  // namespace vd::csv_import
