/*
 * Lists the project records, and merges records, catalog rows and data found on disk into a list
 * with one entry per data path. The deep listing adds its sources in a fixed order: records first,
 * then indexed catalog rows, which take precedence, then walked folders and leftover rows, which
 * fill only the keys still free. Entries meet under the key made by local_data_path_key, so each
 * source has to use it. One DataPathFacts is shared by the whole run, and the loops over files
 * stop with an error once shutdown is requested.
 */
#include "local_data/local_list/local_lists.hpp"

#include <algorithm>
#include <system_error>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/local_data.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/shutdown.hpp"
#include "local_data/local_index/discovery.hpp"
#include "local_data/local_index/local_listing.hpp"
#include "local_data/local_list/entry_checks.hpp"
#include "local_data/maintenance/repair.hpp"
#include "platform/text.hpp"
#include "project/paths.hpp"

namespace vd::local_list {
namespace {

constexpr std::string_view kLogTarget = "tarvik_lib::commands";

bool is_record_name(const std::string& name) { return name.ends_with(project::kProjectFileSuffix); }

// The sort is stable, so records with the same time keep the order in which the folder gave them.
void newest_first(std::vector<LocalDataFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const LocalDataFile& a, const LocalDataFile& b) { return a.updated_at_ms > b.updated_at_ms; });
}

// Trailing slashes are cut, so "/data/" becomes "/data", but a lone "/" stays. inside_root depends
// on this when it looks for the separator right after the root.
std::string root_key(const stdfs::path& root) {
  std::string key = catalog::normalized_path_key(path_text(root));
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool inside_root(const std::string& key, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    if (key == root) return true;
    // A bare prefix is not enough: with root "/data/a", "/data/a/x" is inside but "/data/ab" is
    // not, as its next character is 'b'. The root "/" is a case of its own because its slash is
    // already part of the prefix.
    return key.size() > root.size() && key.starts_with(root) && (root == "/" || key[root.size()] == '/');
  });
}

// symlink_status does not follow links, so a link to a folder is not a real directory here. A path
// that cannot be examined is not one either.
bool is_real_directory(const std::string& path) {
  std::error_code ec;
  return stdfs::symlink_status(stdfs::path(path), ec).type() == stdfs::file_type::directory;
}

bool has_tickbin_extension(const stdfs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  // A dot at the start does not begin an extension: ".tickbin" is refused, while "EURUSD.TICKBIN"
  // is accepted.
  return dot != std::string::npos && dot != 0 && platform::ascii_lower(name.substr(dot + 1)) == "tickbin";
}

// What the disk says about a data-center package row: its chunk states in
// the catalog, the manifest's entries and which chunk files are usable.
Status add_package_facts(sqlite::Connection& db, local_index::LocalIndexedAsset& row) {
  if (!is_tickpack_format(row.data_format)) return {};
  const auto last = project::last_component(row.root_path);
  // The package is looked up by its folder name; the manifest path takes over when that name is
  // absent, blank or not valid UTF-8.
  const std::string package_key = last && platform::is_valid_utf8(*last) && !platform::trim_unicode_whitespace(*last).empty()
                                      ? std::string(*last)
                                      : row.manifest_path;
  const auto summary = summarize_tickpack_chunks(row.root_path);
  // The chunk states are read even without a usable manifest, in which case no digest is passed. A
  // failing query is returned as an error and not hidden as zero counts.
  auto counts = maintenance::tickpack_chunk_state_counts(
      db, row.symbol, package_key, summary ? std::optional<std::string>(summary->manifest_sha256) : std::nullopt);
  if (!counts) return unexpected(counts.error());
  row.completed_chunks = counts->completed;
  row.failed_chunks = counts->failed;
  // Without a summary the manifest figures are not touched, and the later merge falls back to the
  // counts the row already has.
  if (summary) {
    row.manifest_chunk_entries = summary->entry_total;
    row.tick_chunks = summary->tick_entries;
    row.available_tick_chunks = summary->tick_present;
    row.bar_chunks = summary->bar_entries;
    row.available_bar_chunks = summary->bar_present;
    row.failed_chunks_when_any = summary->missing;
    row.manifest_data_range = summary->data_range;
    row.manifest_version = summary->manifest_version;
    row.manifest_catalog_version = summary->catalog_version;
  }
  row.partial_files = maintenance::count_part_files(row.root_path);
  return {};
}

// The entry of data that no record stands for: a fresh record's facts, the
// data's own, checked.
void add_unrecorded(const ListingContext& ctx, const local_index::CatalogMap& catalog, EntryMap& entries,
                    const std::string& data_path, std::uint64_t updated_at_ms, DataPathFacts& facts) {
  auto state = project::default_project_state(ctx.fresh, data_path);
  // Replaces the fresh record's own time, so the entry is ranked by the age of the data and not by
  // when it was listed.
  state.updated_at_ms = updated_at_ms;
  auto entry = project_file_entry(project::project_file_path_for(ctx.entry.app_data_dir, data_path), state, facts);
  // The check may raise updated_at_ms from the catalog, so it must come before the insertion,
  // which compares that time.
  check_tickpack_entry(entry, catalog, ctx.entry.now_ms, facts);
  insert_newer_local_data_file(entries, std::move(entry));
}

// An entry that went away between the listing and the look at it (an import
// publishing, a deletion staging) is passed over: it is no longer there to
// list, and the rest of the list is still right.
bool vanished(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory; }

Result<std::vector<LocalDataFile>, std::string> scan_project_files(const stdfs::path& app_data_dir, bool include_data_only,
                                                                   DataPathFacts& facts) {
  const stdfs::path folder = project::projects_folder(app_data_dir);
  const std::string folder_text = path_text(folder);
  std::vector<LocalDataFile> files;
  std::error_code ec;
  (void)stdfs::status(folder, ec);
  // A projects folder that cannot be looked up, such as one not created yet, gives an empty list;
  // one that is there but cannot be opened is an error.
  if (ec) return files;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return unexpected("read_dir " + folder_text + ": " + ec.message());
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (shutdown_requested()) return unexpected(std::string(kShuttingDownText));
    const stdfs::path path = it->path();
    if (!is_record_name(path.filename().string())) continue;
    auto state = project::load_project_state(path);
    // An unreadable record costs only its own entry: it is logged and the scan goes on.
    if (!state) {
      const std::string message = "skip corrupt project file " + path_text(path) + ": " + state.error();
      log::record_diagnostic_event(kProjectListContext, message);
      log::warn(kLogTarget, message);
      continue;
    }
    auto entry = project_file_entry(path, *state, facts);
    if (entry.data_only && !include_data_only) continue;
    files.push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish as if
  // complete. Without this test a shortened list would pass for a full one.
  if (ec) return unexpected("read_dir entry: " + ec.message());
  newest_first(files);
  return files;
}

}  // namespace

Result<std::vector<LocalDataFile>, std::string> scan_project_files(const stdfs::path& app_data_dir,
                                                                   bool include_data_only) {
  DataPathFacts facts;
  return scan_project_files(app_data_dir, include_data_only, facts);
}

Status collect_local_data_paths(const stdfs::path& folder, const std::set<std::string>& skipped,
                                std::vector<stdfs::path>& out) {
  std::error_code ec;
  (void)stdfs::status(folder, ec);
  if (ec) return {};
  if (skipped.contains(catalog::normalized_path_key(path_text(folder)))) return {};
  // A package is taken as a whole and not entered, so its inner files are never listed as separate
  // data.
  if (local_data::is_local_tickpack_dir(folder)) {
    out.push_back(folder);
    return {};
  }
  stdfs::directory_iterator it(folder, ec);
  if (vanished(ec)) return {};
  if (ec) return unexpected("read_dir " + path_text(folder) + ": " + ec.message());
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (shutdown_requested()) return unexpected(std::string(kShuttingDownText));
    // This program's own temporaries and staging folders hold data that is
    // being written or deleted: never data of their own.
    if (local_data::is_own_temporary_name(it->path().filename().native())) continue;
    std::error_code type_ec;
    // Links are not followed, which keeps the recursion out of linked folders and their cycles; a
    // link is judged by its name alone.
    const auto type = it->symlink_status(type_ec).type();
    if (vanished(type_ec)) continue;
    if (type_ec) return unexpected("read_dir entry: " + type_ec.message());
    if (type == stdfs::file_type::directory) {
      VD_TRY(collect_local_data_paths(it->path(), skipped, out));
    } else if (has_tickbin_extension(it->path())) {
      out.push_back(it->path());
    }
  }
  if (ec) return unexpected("read_dir entry: " + ec.message());
  return {};
}

void insert_newer_local_data_file(EntryMap& entries, LocalDataFile entry) {
  const std::string key = local_data::local_data_path_key(entry.tickbin_path);
  const auto it = entries.find(key);
  // On equal times the entry already present stays, so the order of insertion decides ties.
  if (it != entries.end() && it->second.updated_at_ms >= entry.updated_at_ms) return;
  entries.insert_or_assign(key, std::move(entry));
}

Result<std::vector<LocalDataFile>, std::string> list_local_data_deep(const ListingContext& ctx) {
  // The callback measures each package row while the catalog is read, so the rows already carry
  // their disk counts in the steps below.
  auto catalog = local_index::read_catalog_map(ctx.repository_dir, &add_package_facts);
  if (!catalog) return unexpected(std::move(catalog).error());
  const auto roots = local_data::local_data_roots(ctx.entry.app_data_dir, ctx.repository_dir);
  DataPathFacts facts;
  auto projects = scan_project_files(ctx.entry.app_data_dir, /*include_data_only=*/true, facts);
  if (!projects) return unexpected(std::move(projects).error());

  std::vector<std::string> root_keys;
  for (const auto& root : roots) root_keys.push_back(root_key(root));
  EntryMap entries;
  for (auto& entry : *projects) {
    const std::string key = local_data::local_data_path_key(entry.tickbin_path);
    // Records whose data has no path or lies outside the local data roots do not belong in this
    // list.
    if (key.empty() || !inside_root(key, root_keys)) continue;
    // The catalog's entry of indexed data stands for it over its records.
    if (const auto row = catalog->find(key); row != catalog->end() && !row->second.asset_id.empty()) continue;
    check_tickpack_entry(entry, *catalog, ctx.entry.now_ms, facts);
    insert_newer_local_data_file(entries, std::move(entry));
  }
  for (const auto& [key, row] : *catalog) {
    // Rows without an asset id wait for the last loop, so a record or a file found on disk can
    // describe them first.
    if (!row.asset_id.empty()) entries.insert_or_assign(key, local_index::classify_local_data_entry(ctx.entry, row, true));
  }

  // Healthy imported packages are described by the catalog; their folders
  // hold many chunk files and are not walked.
  std::set<std::string> healthy;
  for (const auto& [key, row] : *catalog) {
    // An absent failure count is read as 0. A row with any doubt about it, such as another
    // version, a failed or missing chunk, or a folder that is only a link, is not exempt from the
    // walk.
    if (is_tickpack_format(row.data_format) && row.tickpack_version &&
        platform::ascii_lower(*row.tickpack_version) == "v4-local" && row.failed_chunks.value_or(0) == 0 &&
        row.failed_chunks_when_any.value_or(0) == 0 && !platform::trim_unicode_whitespace(row.root_path).empty() &&
        is_real_directory(row.root_path)) {
      healthy.insert(local_data::local_data_path_key(row.root_path));
    }
  }
  std::vector<stdfs::path> found;
  for (const auto& root : roots) VD_TRY(collect_local_data_paths(root, healthy, found));
  // Packages under "chunks" join the same list. A path found twice does no harm, since the loop
  // below skips keys that already have an entry.
  VD_TRY(local_index::discover_tickpacks(ctx.repository_dir / "chunks", found, {}));

  for (const auto& path : found) {
    if (shutdown_requested()) return unexpected(std::string(kShuttingDownText));
    const std::string text = path_text(path);
    if (entries.contains(local_data::local_data_path_key(text))) continue;
    const auto& size = facts.size(text);
    // Data whose size cannot be measured gets time 0 and so ranks as the oldest, unless the
    // catalog check supplies a later time.
    add_unrecorded(ctx, *catalog, entries, text, size ? size->modified_ms : 0, facts);
  }
  for (const auto& [key, row] : *catalog) {
    // What remains are rows without an asset id that neither a record nor the walk has covered,
    // including those whose data is gone.
    if (entries.contains(key)) continue;
    add_unrecorded(ctx, *catalog, entries, row.root_path, std::max(row.created_at_ms, row.updated_at_ms), facts);
  }

  std::vector<LocalDataFile> files;
  files.reserve(entries.size());
  // The entries are moved out, so the map must not be read after this loop.
  for (auto& [key, entry] : entries) files.push_back(std::move(entry));
  local_index::order_local_data_files(files);
  return files;
}

}  // namespace vd::local_list
