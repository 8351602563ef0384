/*
 * Writes a session's record to disk and sets an earlier record aside under a dated name. The save
 * does its checks, path lookup, serializing and size test first and writes last, so a failure in
 * any of those steps leaves the file on disk as it was. Archiving has to come before the save that
 * replaces the record, since it links or copies whatever the record's name holds at that moment.
 */
#include "replay/project_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/time.hpp"
#include "project/journal.hpp"
#include "project/paths.hpp"

namespace vd::replay {
namespace {

// `v` must be below 100, as the tens digit is one character: 7 gives "07", 59 gives "59".
std::string two_digits(unsigned v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); }

// Splits the time into whole days and the seconds left in the day: 3723000 ms is 3723 s, so day 0
// with 3723 left, which ends in "010203". The fraction of a second is dropped, so two calls within
// one second give the same stamp.
std::string utc_stamp(std::uint64_t ms) {
  const auto secs = static_cast<std::int64_t>(ms / 1000);
  const std::int64_t days = secs / 86400;
  const std::int64_t rest = secs % 86400;
  const CivilDate d = civil_from_days(days);
  return std::to_string(d.year) + two_digits(d.month) + two_digits(d.day) + "-" +
         two_digits(static_cast<unsigned>(rest / 3600)) + two_digits(static_cast<unsigned>(rest / 60 % 60)) +
         two_digits(static_cast<unsigned>(rest % 60));
}

}  // namespace

Status save_project_state(const std::filesystem::path& app_data_dir, const project::ProjectDiskState& record,
                          const std::optional<std::filesystem::path>& record_path) {
  VD_TRY(project::validate_journal_screenshots(record));
  std::filesystem::path target;
  if (record_path) {
    auto resolved = project::resolve_project_file_path(app_data_dir, record_path->string());
    if (!resolved) return unexpected(std::move(resolved).error());
    target = std::move(resolved).value();
  } else {
    target = project::project_file_path_for(app_data_dir, record.tickbin_path);
  }
  auto text = record.serialize(project::JsonLayout::Pretty);
  if (!text) return unexpected("serialize: " + text.error());
  // A record of exactly the limit still passes; one byte more is refused before the target is
  // touched.
  if (text->size() > kMaxProjectStateBytes) {
    return unexpected("PROJECT.STATE_TOO_LARGE: serialized project JSON is " + std::to_string(text->size()) +
                      " bytes; maximum is " + std::to_string(kMaxProjectStateBytes));
  }
  return atomic_write(target, std::move(text).value());
}

Result<std::optional<std::filesystem::path>, std::string> archive_project_record(const std::filesystem::path& record) {
  if (!fs::exists(record)) return std::optional<std::filesystem::path>{};
  std::string name = record.filename().string();
  const std::string_view suffix = project::kProjectFileSuffix;
  // A name without the usual suffix is kept whole as the stem, and the archive name still gets the
  // suffix.
  std::string stem = name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
  const std::string base = stem + "_archived-" + utc_stamp(now_ms());
  // The first try has no number, later ones end in -1 up to -999, for archives made within the
  // same second.
  for (int n = 0; n < 1000; ++n) {
    const std::filesystem::path target =
        record.parent_path() / (base + (n == 0 ? std::string() : "-" + std::to_string(n)) + std::string(suffix));
    if (fs::exists(target)) continue;
    // A hard link never replaces an existing name, and the record keeps its
    // name until the save's own crash-safe replace: no moment without it.
    std::error_code ec;
    std::filesystem::create_hard_link(record, target, ec);
    // The name was taken after the check above, so the next number is tried.
    if (ec == std::errc::file_exists) continue;
    if (ec) {
      // File systems without hard links: a durable copy instead.
      auto bytes = fs::read_file(record, kMaxProjectStateBytes * 2);
      if (!bytes) return unexpected("archive " + record.string() + ": " + bytes.error().text);
      VD_TRY(atomic_write(target, std::move(bytes).value()));
      return std::optional<std::filesystem::path>(target);
    }
    (void)fs::sync_directory(fs::parent_or_dot(record));
    return std::optional<std::filesystem::path>(target);
  }
  return unexpected("archive " + record.string() + ": no free archive name");
}

// A journal that is not an array counts as empty here, so it does not mark the record as holding
// work.
bool record_has_progress(const project::ProjectDiskState& record) {
  const auto& journal = record.ui.journal.value();
  return record.cursor > 0 || !record.trade_log.empty() || (journal.is_array() && !journal.empty());
}

}  // namespace vd::replay
