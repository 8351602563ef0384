/*
 * Builds the quick local data list from the catalog. read_catalog_map merges two tables into one
 * map keyed by local-data path: rows of assets first, then rows of local_assets, which replace
 * them. list_local_data_quick turns each remaining row into an entry and sorts the result. The
 * catalog is prepared and its schema set up before either table is read, and a repository without
 * a catalog file gives an empty list.
 */
#include "local_data/local_index/local_listing.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "settings/app_settings.hpp"

namespace vd::local_index {
namespace {

constexpr std::string_view kListingLogTarget = "tarvik_lib::commands";

// The columns are read by position in read_catalog_assets, 0 for symbol to 14 for updated_at_ms,
// so a change to this list has to be matched there.
constexpr std::string_view kAssetsSql =
    "SELECT symbol, display_name, note, data_format, source_kind, local_path, package_name, data_range, digits, "
    "file_size, total_chunks, downloaded_chunks, reused_chunks, installed_at_ms, updated_at_ms FROM assets";

// SQLite reads NULL as integer 0, so NULL, 0 and negative values all end as 0.
std::uint64_t non_negative_column(const sqlite::Statement& s, int i) {
  const auto v = s.column_int64(i);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Keeps "unknown" apart from zero: NULL and -1 are absent, 0 is a known 0. completion_status
// treats the two differently.
OptU64 optional_count_column(const sqlite::Statement& s, int i) {
  if (s.column_is_null(i)) return {};
  const auto v = s.column_int64(i);
  return v < 0 ? OptU64{} : OptU64{static_cast<std::uint64_t>(v)};
}

// An empty string is blank too, since all_of holds for an empty range.
bool blank_path(const std::string& p) {
  return std::all_of(p.begin(), p.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Of two rows of the same data from the same table the freshest stays.
void keep_freshest(CatalogMap& map, LocalIndexedAsset row) {
  auto key = local_data::local_data_path_key(row.root_path);
  // try_emplace leaves an existing entry alone, and the comparison is strict: after a row updated
  // at 100, another at 100 is dropped and one at 200 takes its place.
  auto [it, inserted] = map.try_emplace(std::move(key), row);
  if (!inserted && row.updated_at_ms > it->second.updated_at_ms) it->second = std::move(row);
}

}  // namespace

// The flag separates two failures. It is true only when the query cannot be prepared, as with a
// missing column; an error while stepping leaves it false, and the caller then gives up.
Result<std::vector<LocalIndexedAsset>, std::string> read_catalog_assets(sqlite::Connection& db, bool& layout_unusable) {
  layout_unusable = false;
  auto s = db.prepare(kAssetsSql);
  if (!s) {
    layout_unusable = true;
    return unexpected(s.error().text);
  }
  std::vector<LocalIndexedAsset> rows;
  while (true) {
    auto more = s->step();
    if (!more) return unexpected("read catalog asset row: " + more.error().text);
    if (!*more) break;
    LocalIndexedAsset a;
    a.symbol = s->column_text(0);
    a.display_name = s->column_text(1);
    a.note = s->column_text(2);
    a.data_format = s->column_text(3);
    a.source_kind = s->column_text(4);
    a.root_path = s->column_text(5);
    a.manifest_path = s->column_text(6);
    a.data_range = s->column_text(7);
    if (!s->column_is_null(8)) {
      const auto d = s->column_int64(8);
      // A negative value becomes 0, while NULL or a value of 2^32 and above leaves digits absent,
      // so nothing is cut down to 32 bits.
      if (d < 0) a.digits = 0;
      else if (d < (std::int64_t{1} << 32)) a.digits = static_cast<std::uint32_t>(d);
    }
    a.file_size = non_negative_column(*s, 9);
    a.total_chunks = optional_count_column(*s, 10);
    a.downloaded_chunks = optional_count_column(*s, 11);
    a.reused_chunks = optional_count_column(*s, 12);
    a.created_at_ms = non_negative_column(*s, 13);
    a.updated_at_ms = non_negative_column(*s, 14);
    if (!blank_path(a.root_path)) rows.push_back(std::move(a));
  }
  return rows;
}

// A failed settings load is not an error: the built-in default balance stays. The clock is read
// once, so all entries made with this context carry the same check time.
EntryContext listing_entry_context(const std::filesystem::path& app_data_dir) {
  EntryContext ctx{app_data_dir, settings::AppSettings{}.default_initial_balance, now_ms()};
  if (auto loaded = settings::load_app_settings(app_data_dir)) ctx.default_initial_balance = loaded->default_initial_balance;
  return ctx;
}

// std::sort does not keep the order of equal elements, so ties in time are settled by path;
// otherwise the list could change between calls.
void order_local_data_files(std::vector<LocalDataFile>& files) {
  std::sort(files.begin(), files.end(), [](const LocalDataFile& a, const LocalDataFile& b) {
    if (a.updated_at_ms != b.updated_at_ms) return a.updated_at_ms > b.updated_at_ms;
    return a.tickbin_path < b.tickbin_path;
  });
}

Result<CatalogMap, std::string> read_catalog_map(const std::filesystem::path& repository_dir, const AssetRowHook& hook) {
  const auto catalog_path = repository_dir / "catalog.sqlite";
  const std::string catalog_text = path_text(catalog_path);
  CatalogMap map;
  std::error_code ec;
  (void)std::filesystem::status(catalog_path, ec);
  // Leaves before prepare_catalog is called, so merely listing does not get as far as opening a
  // catalog that is not there.
  if (ec) return map;

  if (auto p = catalog::prepare_catalog(catalog_path); !p) return unexpected("open catalog " + catalog_text + ": " + p.error());
  auto db = catalog::open_catalog(catalog_path);
  if (!db) return unexpected("open catalog " + catalog_text + ": " + db.error());
  VD_TRY(catalog::init_local_data_catalog_schema(*db));

  bool layout_unusable = false;
  auto assets = read_catalog_assets(*db, layout_unusable);
  if (!assets && !layout_unusable) return unexpected(std::move(assets).error());
  if (!assets) {
    // An older assets layout hides only the data-center rows; the indexed
    // local packages are still listed.
    log::warn(kListingLogTarget, "local data catalog assets unavailable " + catalog_text + ": " + assets.error());
  } else {
    for (auto& row : *assets) {
      // The hook sees each data-center row before duplicates are settled, including rows that then
      // lose to a fresher one. An error from it ends the whole read.
      if (hook) VD_TRY(hook(*db, row));
      keep_freshest(map, std::move(row));
    }
  }
  auto local = read_local_indexed_assets(*db);
  if (!local) return unexpected(std::move(local).error());
  // Indexed rows need a map of their own so that they compete for freshness only with each other.
  // Merged afterwards, an indexed row updated at 500 replaces an assets row updated at 900.
  CatalogMap indexed;
  for (auto& row : *local) {
    if (!blank_path(row.root_path)) keep_freshest(indexed, std::move(row));
  }
  // An indexed row stands for its data over a data-center row of the same path.
  for (auto& [key, row] : indexed) map.insert_or_assign(key, std::move(row));
  return map;
}

// Uses no row hook and the shallow classification, so entries are judged from catalog counts alone
// and a vanished folder is not reported here.
Result<std::vector<LocalDataFile>, std::string> list_local_data_quick(const EntryContext& ctx,
                                                                      const std::filesystem::path& repository_dir) {
  auto map = read_catalog_map(repository_dir);
  if (!map) return unexpected(std::move(map).error());
  std::vector<LocalDataFile> files;
  files.reserve(map->size());
  for (const auto& [key, row] : *map) files.push_back(classify_local_data_entry(ctx, row, /*deep=*/false));
  order_local_data_files(files);
  return files;
}

}  // namespace vd::local_index
