/*
 * Swaps a staged output directory into its final place by renames: an existing package is moved
 * aside first, and moved back if the second rename fails. Each try looks again at what stands on
 * disk, so publish_output_dir can repeat it with growing pauses until one succeeds or the attempts
 * run out. The text of the last failure then goes into the error.
 */
#include <algorithm>
#include <thread>

#include <unistd.h>

#include "common/fs.hpp"
#include "csv_importer/v4_import.hpp"

namespace vd::csv_importer::v4_import {

namespace {

// symlink_status does not follow links, so a dangling symlink at the path counts as existing and
// is moved aside too.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

std::string path_display(const std::filesystem::path& p) { return p.string(); }

// One attempt: the old package aside, the new one in, the old one removed.
Result<void, std::string> replace_once(const std::filesystem::path& staged, const std::filesystem::path& final_dir,
                                       unsigned attempt) {
  std::filesystem::path aside;
  if (path_exists(final_dir)) {
    // The aside name lies in the same parent directory. For `out`, process 812 and attempt 3 it is
    // `.out.replaced-812-3`.
    aside = final_dir.parent_path() / ("." + final_dir.filename().string() + ".replaced-" +
                                       std::to_string(::getpid()) + "-" + std::to_string(attempt));
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);  // a leftover of an earlier crash
    if (auto moved = fs::rename_replace(final_dir, aside); !moved) return unexpected(moved.error().text);
  }
  if (auto in = fs::rename_replace(staged, final_dir); !in) {
    if (!aside.empty()) (void)fs::rename_replace(aside, final_dir);  // put the old package back
    return unexpected(in.error().text);
  }
  (void)fs::sync_directory(fs::parent_or_dot(final_dir));
  if (!aside.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);  // only space is lost when this fails
  }
  return {};
}

}  // namespace

void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

ImportResult<void> publish_output_dir(const std::filesystem::path& staged_dir, const std::filesystem::path& final_dir,
                                      const RetrySleep& sleep) {
  constexpr unsigned kAttempts = 16;
  std::string last_error;
  for (unsigned n = 1; n <= kAttempts; ++n) {
    auto done = replace_once(staged_dir, final_dir, n);
    if (done) return {};
    last_error = std::move(done).error();
    // The pause grows with the square of the attempt: 75, 300, 675, 1200 and 1875 ms, then the
    // 2000 ms cap from n = 6 on.
    sleep(std::chrono::milliseconds(std::min<unsigned>(75 * n * n, 2000)));
  }
  return unexpected(ImportError::worker_spool("replace import output " + path_display(staged_dir) + " -> " +
                                              path_display(final_dir) + " failed after retries: " + last_error));
}

}  // namespace vd::csv_importer::v4_import
