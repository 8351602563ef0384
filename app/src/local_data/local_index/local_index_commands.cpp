/*
 * Carries out three dispatcher commands on the catalog.sqlite in the repository folder: storing a
 * note, rebuilding the bar caches of a CSV-imported package and listing local data. Each call asks
 * the deps for the repository folder and opens the catalog anew, so the handlers share nothing but
 * one Commands object holding those deps. Failures travel up as error values and leave as error
 * replies. Notes pass through stored_note before they are written, and the rebuild keeps the
 * catalog's status in step with the work on disk.
 */
#include "local_data/local_index/local_index_commands.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "local_data/catalog/bar_status.hpp"
#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "local_data/local_index/asset_index.hpp"
#include "local_data/local_index/discovery.hpp"
#include "local_data/local_index/local_listing.hpp"
#include "platform/app_dirs.hpp"
#include "settings/app_settings.hpp"
#include "platform/text.hpp"

namespace vd::local_index {

namespace stdfs = std::filesystem;
using dispatch::Args;
using dispatch::Reply;
using dispatch::States;
using nlohmann::json;

namespace {

constexpr std::string_view kBlankPath = "本地数据路径不能为空。";
constexpr std::string_view kNoCatalogRow = "未找到这份本地数据的 catalog 记录，请先刷新或执行一次修复扫描。";
constexpr std::string_view kOnlyCsvImports = "仅 CSV 导入生成的 TickPack v4-local 支持重建 K线缓存。";
constexpr std::string_view kRebuildFailed = "重建 v4-local K线缓存失败: ";

stdfs::path catalog_in(const stdfs::path& repository) { return repository / "catalog.sqlite"; }

// A negative change count adds nothing. The room left is compared before adding, since the sum
// itself could wrap: with the counter 5 below the maximum, adding 9 stops at the maximum.
void add_saturating(std::uint64_t& counter, std::int64_t changed) {
  const auto c = static_cast<std::uint64_t>(changed < 0 ? 0 : changed);
  counter = c > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max() : counter + c;
}

// The SQL must take the note as ?1, the time in milliseconds as ?2 and the row key as ?3. Stamping
// the time also moves the entry up in the list, which is sorted by it.
sqlite::SqlResult<void> run_note_update(sqlite::Connection& db, std::string_view sql, const std::string& note,
                                        const std::string& key, std::uint64_t& counter) {
  auto st = db.prepare(sql);
  if (!st) return unexpected(st.error());
  // The lambda gives VD_TRY a scope to return from, so a failed bind lands in `ran` and the
  // counter stays untouched.
  auto ran = [&]() -> sqlite::SqlResult<void> {
    VD_TRY(st->bind(1, note));
    VD_TRY(st->bind(2, static_cast<std::int64_t>(now_ms())));
    VD_TRY(st->bind(3, key));
    return st->run();
  }();
  // The change count belongs to the latest statement on the connection, so it has to be read
  // before another one runs.
  if (ran) add_saturating(counter, db.changes());
  return ran;
}

}  // namespace

// Trimming comes before the cut, so leading blanks do not use up the limit, though a cut note may
// end in a blank. Continuation bytes are not counted: 160 three-byte characters, 480 bytes, are
// kept whole. At the 161st starting byte the count is already 160, and the text before that byte
// is returned, so no character is split.
std::string stored_note(std::string_view note) {
  const std::string_view t = platform::trim_unicode_whitespace(note);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A scalar value starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && chars++ == kMaxNoteChars) return std::string(t.substr(0, i));
  }
  return std::string(t);
}

// Paths are compared by a key computed in code, so both tables are read in full and filtered here
// instead of in SQL. A table that does not exist is skipped and is no error.
Result<bool, std::string> set_local_data_note(sqlite::Connection& db, std::string_view path, const std::string& note) {
  const std::string key = local_data::local_data_path_key(path);
  std::uint64_t counter = 0;
  auto local = catalog::table_exists(db, "local_assets");
  if (!local) return unexpected(std::move(local).error());
  if (*local) {
    // Matches are collected first and updated after the SELECT has run to its end, so that no
    // update changes the table while it is being read.
    std::vector<std::string> ids;
    auto st = db.prepare("SELECT asset_id, root_path, manifest_path FROM local_assets");
    if (!st) return unexpected("prepare local asset rows: " + st.error().text);
    for (;;) {
      auto row = st->step();
      if (!row) return unexpected("read local asset row: " + row.error().text);
      if (!*row) break;
      // Either path may match, so the caller can name the package folder or its manifest file.
      if (local_data::local_data_path_key(st->column_text(1)) == key ||
          local_data::local_data_path_key(st->column_text(2)) == key) {
        ids.push_back(st->column_text(0));
      }
    }
    for (const auto& id : ids) {
      auto r = run_note_update(db, "UPDATE local_assets SET note = ?1, updated_at_ms = ?2 WHERE asset_id = ?3", note, id,
                               counter);
      if (!r) return unexpected("update local asset note: " + r.error().text);
    }
  }
  auto assets = catalog::table_exists(db, "assets");
  if (!assets) return unexpected(std::move(assets).error());
  if (*assets) {
    std::vector<std::string> symbols;
    auto st = db.prepare("SELECT symbol, local_path FROM assets");
    if (!st) return unexpected("prepare asset note rows: " + st.error().text);
    for (;;) {
      auto row = st->step();
      if (!row) return unexpected("read asset note rows: " + row.error().text);
      if (!*row) break;
      if (local_data::local_data_path_key(st->column_text(1)) == key) symbols.push_back(st->column_text(0));
    }
    // The update goes by symbol and not by path: any assets row with a matched symbol takes the
    // note.
    for (const auto& symbol : symbols) {
      auto r = run_note_update(db, "UPDATE assets SET note = ?1, updated_at_ms = ?2 WHERE symbol = ?3", note, symbol,
                               counter);
      if (!r) return unexpected("update catalog asset note: " + r.error().text);
    }
  }
  // SQLite counts the rows an UPDATE matched even if the values stay equal, so storing the same
  // note twice is true both times. False means that no row was matched.
  return counter > 0;
}

namespace {

// Keeps no results between calls; a method's outcome is in its Reply and in the catalog.
class Commands {
 public:
  explicit Commands(LocalIndexDeps deps) : deps_(std::move(deps)) {}

  // Tries the rows already in the catalog first and indexes the package only if none matched. The
  // catalog is opened before the path is checked, so a catalog error is reported ahead of a blank
  // path.
  Reply set_note(const std::string& tickbin_path, const std::string& note_arg) {
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto db = open_local_catalog(catalog_in(*repo));
    if (!db) return Reply::error(db.error());
    const std::string note = stored_note(note_arg);
    const std::string_view trimmed = platform::trim_unicode_whitespace(tickbin_path);
    if (trimmed.empty()) return Reply::error(kBlankPath);
    auto changed = set_local_data_note(*db, tickbin_path, note);
    if (!changed) return Reply::error(changed.error());
    if (*changed) return Reply::null();
    // Not indexed yet: a local v4 package folder is indexed on the spot.
    const stdfs::path path{std::string(trimmed)};
    if (local_data::is_local_tickpack_dir(path)) {
      // A package that cannot be opened, or has another version, gets no error of its own and
      // falls through to the reply that no catalog record was found.
      auto pack = open_tickpack_dir(path);
      if (pack && pack->manifest.tickpack_version && platform::ascii_lower(*pack->manifest.tickpack_version) == "v4-local") {
        auto indexed = index_local_tickpack(*db, path);
        if (!indexed) return Reply::error(indexed.error());
        // The note goes to the row just indexed, found by its id: matching
        // it again by path could miss it when the given spelling differs
        // from the one the index stores, leaving a new row and an error.
        std::uint64_t counter = 0;
        auto stored = run_note_update(*db, "UPDATE local_assets SET note = ?1, updated_at_ms = ?2 WHERE asset_id = ?3",
                                      note, *indexed, counter);
        if (!stored) return Reply::error("update local asset note: " + stored.error().text);
        if (counter > 0) return Reply::null();
      }
    }
    return Reply::error(kNoCatalogRow);
  }

  // Runs in a fixed order: lock, check the package, refresh the index, mark "building", build,
  // refresh again, read back the lists, emit, release. The call returns only when the build has
  // ended.
  Reply rebuild(const std::string& tickbin_path) {
    const stdfs::path given{tickbin_path};
    // Two keys are locked, the asset by the symbol derived from the path and the path itself. They
    // are taken before the package is opened, so the checks and the build fall under the same
    // guard.
    auto guard = resource_locks::acquire({resource_locks::ResourceKey::asset(local_data::symbol_for_data_path(given)),
                                          resource_locks::ResourceKey::target(given)});
    if (!guard) return Reply::error(guard.error());
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    const stdfs::path catalog = catalog_in(*repo);
    // The folder and its manifest are both accepted: "X.tickpack/manifest.json" becomes
    // "X.tickpack". From here on `package` is the path used in the catalog, the event and the
    // reply.
    const stdfs::path package = platform::ascii_lower(given.filename().string()) == "manifest.json"
                                    ? (given.has_parent_path() ? given.parent_path() : given)
                                    : given;
    const stdfs::path manifest = package / "manifest.json";
    auto pack = open_tickpack_dir(manifest);
    if (!pack) {
      return Reply::error("inspect v4-local tickpack " + path_text(manifest) + ": " + pack.error().display());
    }
    const auto& m = pack->manifest;
    // A package without a source type is refused like one from another source; the letter case of
    // the type does not matter.
    if (!is_v4_local(*pack) || !m.source_type || platform::ascii_lower(*m.source_type) != "csv_import") {
      return Reply::error(kOnlyCsvImports);
    }
    // The index is refreshed on both sides of the build: here before the status is set, and
    // afterwards to take in what the build left on disk.
    if (auto r = refresh_local_asset_index(catalog, package); !r) return Reply::error(r.error());
    if (auto r = catalog::set_v4_background_bar_status(catalog, package, "building"); !r) return Reply::error(r.error());
    auto built = build_v4_local_bar_caches(package);
    // The status is moved from "building" to "failed" so that the catalog does not go on showing a
    // build in progress. The result of that write is dropped on purpose, because the build error
    // is the one to report.
    if (!built) {
      (void)catalog::set_v4_background_bar_status(catalog, package, "failed");
      return Reply::error(std::string(kRebuildFailed) + built.error().display());
    }
    if (auto r = refresh_local_asset_index(catalog, package); !r) return Reply::error(r.error());
    // Both lists come from the refreshed catalog, not from the build result. They stay empty if no
    // row has the package's key, and the reply is still a success.
    std::vector<std::string> available, failed;
    {
      auto db = open_local_catalog(catalog);
      if (!db) return Reply::error(db.error());
      auto assets = read_local_indexed_assets(*db);
      if (!assets) return Reply::error(assets.error());
      if (const auto* a = find_indexed_asset_by_path(*assets, local_data::local_data_path_key(path_text(package)))) {
        available = a->available_bar_timeframes;
        failed = a->failed_bar_timeframes;
      }
    }
    // Sent after the block above has closed its catalog connection and while the guard is still
    // held; a failed rebuild returns earlier and emits nothing.
    emit_local_data_changed(deps_.emit, "v4BackgroundBarsRebuilt", m.symbol, package, std::nullopt);
    guard->release();
    // The reply's keys keep their declared order.
    std::vector<std::string> codes;
    for (const auto& c : built->second) codes.push_back(c.timeframe);
    // Built by hand because nlohmann's plain json sorts object keys. Each value still goes through
    // dump, which does the quoting and escaping.
    std::string text = "{\"tickbinPath\":" + json(path_text(package)).dump() + ",\"symbol\":" + json(m.symbol).dump() +
                       ",\"builtTimeframes\":" + json(codes).dump() +
                       ",\"availableBarTimeframes\":" + json(available).dump() +
                       ",\"failedBarTimeframes\":" + json(failed).dump() + "}";
    return Reply::json(std::move(text));
  }

  // Exceptions, for example from the filesystem or the JSON code, are turned into an error reply
  // here instead of leaving the handler.
  Reply list_quick() const {
    try {
      auto app_dir = deps_.app_data_dir ? deps_.app_data_dir() : platform::app_local_data_dir();
      if (!app_dir) return Reply::error(app_dir.error());
      auto repository = deps_.repository_dir();
      if (!repository) return Reply::error(repository.error());
      auto files = list_local_data_quick(listing_entry_context(*app_dir), *repository);
      if (!files) return Reply::error(files.error());
      return Reply::json(local_data_file_json(*files));
    } catch (const std::exception& e) {
      return Reply::error(std::string("加载本地数据列表线程异常: ") + e.what());
    }
  }

 private:
  LocalIndexDeps deps_;
};

}  // namespace

// The three closures share ownership of one Commands object, so it lives as long as any handler
// does. The first failing attach ends the function, and the commands after it are not attached.
Status attach_local_index_commands(dispatch::Dispatcher& d, LocalIndexDeps deps) {
  auto c = std::make_shared<Commands>(std::move(deps));
  VD_TRY(d.attach("jvr_set_local_data_note", [c](const Args& a, const States&) {
    return c->set_note(a.path("tickbinPath"), a.str("note"));
  }));
  VD_TRY(d.attach("jvr_rebuild_v4_local_bar_caches", [c](const Args& a, const States&) {
    return c->rebuild(a.path("tickbinPath"));
  }));
  VD_TRY(d.attach("jvr_list_local_data_files_quick", [c](const Args&, const States&) { return c->list_quick(); }));
  return {};
}

}  // namespace vd::local_index
