/*
 * Runs one CSV import from a request file and reports through two JSON files, a status and a
 * result. The request is read and parsed first, because it names both output files; a failure up
 * to that point can be reported only through the returned Status. After that the status file goes
 * from "reading" through the import's progress to "finalizing" or "failed", and the result file is
 * written last.
 */
#include "csv_import/worker.hpp"

#include <signal.h>
#include <sys/prctl.h>

#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "csv_import/worker_import.hpp"
#include "platform/text.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;

namespace {
// 16 x 1,048,576 = 16,777,216 bytes, the limit handed to the file read.
constexpr std::uint64_t kMaxRequestBytes = 16ull << 20;

// A bare file name such as "status.json" has an empty parent and needs no folder. The prefix in
// what must end with a space, since the path is appended directly.
Status create_parent(const std::string& path, const char* what) {
  const stdfs::path parent = stdfs::path(path).parent_path();
  if (parent.empty()) return {};
  if (auto made = fs::create_directories(parent); !made) {
    return unexpected(std::string(what) + path_text(parent) + ": " + made.error().text);
  }
  return {};
}
}  // namespace

Status run_worker(const stdfs::path& request_path) {
  // The worker has no use once the application is gone: it ends with it.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);

  const std::string shown = path_text(request_path);
  auto text = fs::read_file(request_path, kMaxRequestBytes);
  if (!text) return unexpected("read worker request " + shown + ": " + text.error().text);
  if (!platform::is_valid_utf8(*text)) {
    return unexpected("read worker request " + shown + ": stream did not contain valid UTF-8");
  }
  auto request = parse_request(*text);
  if (!request) return unexpected("parse worker request " + shown + ": " + request.error());
  // Both folders must exist before the first write, because write_worker_json creates its
  // temporary file beside the target.
  VD_TRY(create_parent(request->status_path, "create worker status dir "));
  VD_TRY(create_parent(request->result_path, "create worker result dir "));

  std::error_code ec;
  std::uint64_t total = stdfs::file_size(request->csv_path, ec);
  // An unreadable size becomes a total of 0 and does not end the run here.
  if (ec) total = 0;
  CsvImportWorkerStatus status;
  status.import_id = request->import_id;
  status.total_bytes = total;
  status.phase = "reading";
  VD_TRY(write_status(request->status_path, status));

  const stdfs::path status_path = request->status_path;
  const std::string import_id = request->import_id;
  auto summary = run_import(*request, [&](const WorkerProgress& p) { report_progress(status_path, import_id, p); });

  status.done = true;
  CsvImportWorkerResult result;
  if (!summary) {
    const auto& e = summary.error();
    // A stop gets its own text, so it does not read as an import failure. The same text goes into
    // the status and the result.
    const std::string message =
        e.kind() == csv_importer::ImportError::Kind::Cancelled ? "CSV 导入已停止。" : "CSV 导入失败: " + e.display();
    status.phase = "failed";
    status.error = message;
    // The status goes out before the result, so whoever finds the new result also finds the
    // closing status. If this write fails, no result is written.
    VD_TRY(write_status(request->status_path, status));
    result.ok = false;
    result.error = message;
    VD_TRY(write_result(request->result_path, result));
    return unexpected(std::string(kWorkerFailed));
  }
  status.rows_read = summary->rows_read;
  status.rows_written = summary->rows_written;
  status.rows_skipped = summary->rows_skipped;
  // The byte count is set to the total so that the closing status shows the whole source as read.
  status.bytes_read = total;
  status.phase = "finalizing";
  VD_TRY(write_status(request->status_path, status));
  result.ok = true;
  result.summary = *summary;
  return write_result(request->result_path, result);
}

}  // namespace vd::csv_import
