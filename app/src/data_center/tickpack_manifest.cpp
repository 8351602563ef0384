/*
 * Turns a manifest body into typed records, checks them, and rebuilds the text to be installed.
 * Reading goes top down: parse_tickpack_manifest calls read_manifest, whose nested readers throw
 * Refused at the first bad value, and that exception becomes an error result at the public
 * boundary. Reading settles only types and required keys; validate_tickpack_manifest must run
 * afterwards, because the paths, digests, sizes and times are still raw in a freshly parsed
 * record. local_tickpack_manifest_text then needs both the fetched body and the parsed record.
 */
#include "data_center/tickpack_manifest.hpp"

#include <functional>
#include <set>

#include "common/json_strict.hpp"
#include "data_center/normalize.hpp"
#include "data_center/record_json.hpp"
#include "data_center/verify.hpp"

namespace vd::data_center {
namespace {

using vd::json::Json;

// Thrown inside the readers below and caught in parse_tickpack_manifest. It does not derive from
// std::exception, so a handler for that type would miss it.
struct Refused {
  std::string message;
};

// Unwraps a result or throws its error, so that readers nested in lambdas and loops need not pass
// a Result back through every level. Call it only beneath the catch in parse_tickpack_manifest.
template <class T>
T take(Result<T, std::string> r) {
  if (!r) throw Refused{std::move(r).error()};
  return std::move(r).value();
}

// Visits the members of an object; `required` keys must be present.
void members(const Json& v, std::string_view record, std::initializer_list<std::string_view> required,
             const std::function<void(const std::string& key, const Json& value)>& visit) {
  // Visiting comes before the check for missing keys, so a value of the wrong type is reported
  // ahead of an absent one. A key that the visitor does not recognize is passed over without an
  // error.
  if (!v.is_object()) throw Refused{vd::json::invalid_type(v, "struct " + std::string(record))};
  for (auto it = v.begin(); it != v.end(); ++it) visit(it.key(), it.value());
  for (auto key : required) {
    if (!v.contains(std::string(key))) throw Refused{vd::json::missing_field(key)};
  }
}

// An explicit null reads the same as an absent key: both leave the field empty. A value of the
// wrong type is still refused.
template <class T, class F>
std::optional<T> optional_field(const Json& v, F read) {
  if (v.is_null()) return std::nullopt;
  return take(read(v));
}

std::string text(const Json& v) { return take(vd::json::read_string(v)); }

// The members every downloadable chunk file has, tick or bar; false for any other key.
template <class Chunk>
bool read_file_member(Chunk& c, const std::string& k, const Json& x) {
  // Shared by both chunk types through the template, so a new file member needs a branch here and
  // a field of the same name in each struct.
  if (k == "file") c.file = text(x);
  else if (k == "installFile") c.install_file = text(x);
  else if (k == "downloadUrl") c.download_url = optional_field<std::string>(x, vd::json::read_string);
  else if (k == "sha256") c.sha256 = optional_field<std::string>(x, vd::json::read_string);
  else if (k == "rawSha256") c.raw_sha256 = optional_field<std::string>(x, vd::json::read_string);
  else if (k == "compressedSize") c.compressed_size = optional_field<std::uint64_t>(x, vd::json::read_u64);
  else if (k == "rawSize") c.raw_size = optional_field<std::uint64_t>(x, vd::json::read_u64);
  else if (k == "firstNs") c.first_ns = optional_field<std::int64_t>(x, vd::json::read_i64);
  else if (k == "lastNs") c.last_ns = optional_field<std::int64_t>(x, vd::json::read_i64);
  else return false;
  // Reached when one of the branches above took the key; the caller then stops looking.
  return true;
}

TickPackCloudChunk read_chunk(const Json& v) {
  TickPackCloudChunk c;
  // Only the id is required at this stage. Absent numbers and digests stay empty and are refused
  // later by validate_tick_chunk_entry, which can name the chunk in its message.
  members(v, "TickPackCloudChunk", {"id"}, [&](const std::string& k, const Json& x) {
    if (k == "id") c.id = text(x);
    else if (read_file_member(c, k, x)) return;
    else if (k == "startNs") c.start_ns = optional_field<std::int64_t>(x, vd::json::read_i64);
    else if (k == "endNs") c.end_ns = optional_field<std::int64_t>(x, vd::json::read_i64);
    else if (k == "tickCount") c.tick_count = optional_field<std::uint64_t>(x, vd::json::read_u64);
  });
  return c;
}

TickPackCloudBarChunk read_bar_chunk(const Json& v) {
  TickPackCloudBarChunk c;
  // The timeframe is taken as plain text here; whether the label is a supported one is decided in
  // validate_bar_chunk_entry.
  members(v, "TickPackCloudBarChunk", {"id", "timeframe"}, [&](const std::string& k, const Json& x) {
    if (k == "id") c.id = text(x);
    else if (k == "timeframe") c.timeframe = text(x);
    else if (read_file_member(c, k, x)) return;
    else if (k == "barCount") c.bar_count = optional_field<std::uint64_t>(x, vd::json::read_u64);
  });
  return c;
}

// T is deduced from the reader's signature, so passing &read_chunk yields a vector of tick chunks.
// The first element that fails ends the whole read.
template <class T>
std::vector<T> list_of(const Json& v, T (*read)(const Json&)) {
  // Null is not an empty list: it is refused like any other value that is not an array.
  if (!v.is_array()) throw Refused{vd::json::invalid_type(v, "a sequence")};
  std::vector<T> out;
  for (const auto& e : v) out.push_back(read(e));
  return out;
}

TickPackCloudManifest read_manifest(const Json& v) {
  TickPackCloudManifest m;
  // Collects the raw package members during the visit, since they are handed on together with the
  // symbol, which may be visited later than they are.
  Json packages = Json::object();
  members(v, "TickPackCloudManifest", {"version", "symbol", "digits", "chunks"}, [&](const std::string& k, const Json& x) {
    if (k == "version") m.version = text(x);
    else if (k == "formatVersion") m.format_version = optional_field<std::uint32_t>(x, vd::json::read_u32);
    else if (k == "symbol") m.symbol = text(x);
    else if (k == "digits") m.digits = take(vd::json::read_u32(x));
    else if (k == "chunks") m.chunks = list_of(x, &read_chunk);
    else if (k == "bars" && !x.is_null()) {
      // A null `bars` never gets here and leaves m.bars empty, as an absent one does. An empty
      // object does get here and gives a present record with two empty lists.
      TickPackCloudBars bars;
      members(x, "TickPackCloudBars", {}, [&](const std::string& bk, const Json& bx) {
        if (bk == "timeframes") bars.timeframes = list_of<std::string>(bx, &text);
        else if (bk == "chunks") bars.chunks = list_of(bx, &read_bar_chunk);
      });
      m.bars = std::move(bars);
    } else if (k == "fullPackage" || k == "yearPackages") {
      packages[k] = x;
    }
  });
  // The package members follow the product record's own rules.
  packages["symbol"] = m.symbol;
  // The small object poses as a product holding just the symbol and the packages, so package
  // parsing exists in one place. Whatever product_from_value refuses makes the whole manifest
  // fail.
  auto carrier = take(product_from_value(packages));
  m.full_package = std::move(carrier.full_package);
  m.year_packages = std::move(carrier.year_packages);
  return m;
}

// Judges the trimmed id, so the limit of 120 does not count outer blanks. The character set has no
// slash, backslash or colon, and the two dot names are refused separately because their characters
// would pass: "EU-2024.01" is accepted, "a/b" and ".." are not.
bool safe_id(std::string_view raw) {
  const std::string_view id = trim(raw);
  if (id.empty() || id.size() > 120 || id == "." || id == "..") return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A missing digest and a malformed one both give false, and so share one message in the callers.
// 64 hex digits are the 32 bytes of a SHA-256, in either letter case.
bool is_digest(const std::optional<std::string>& d) {
  if (!d) return false;
  const std::string_view t = trim(*d);
  return t.size() == 64 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Builds errors of the form "DATA_CENTER.<code>: <message>"; the code is passed without that
// prefix.
Status fail(std::string_view code, const std::string& message) { return unexpected("DATA_CENTER." + std::string(code) + ": " + message); }

}  // namespace

// Syntax errors from the strict parser and refusals from the readers leave with the same prefix,
// so callers see one error form for both.
Result<TickPackCloudManifest, std::string> parse_tickpack_manifest(std::string_view body) {
  auto doc = vd::json::parse_strict(body);
  if (!doc) return unexpected(std::string(kManifestJsonPrefix) + doc.error().display());
  try {
    return read_manifest(*doc);
  } catch (const Refused& r) {
    return unexpected(std::string(kManifestJsonPrefix) + r.message);
  }
}

// The label is trimmed and uppercased before the lookup, so " h4 " gives 240. A month counts as 30
// days, 30 * 1440 = 43200 minutes.
std::optional<std::uint32_t> parse_bar_timeframe(std::string_view label) {
  static constexpr std::pair<std::string_view, std::uint32_t> kTable[] = {
      {"M1", 1}, {"M5", 5}, {"M15", 15}, {"M30", 30}, {"H1", 60}, {"H4", 240}, {"D1", 1440}, {"W1", 10080}, {"MN1", 43200}};
  const std::string upper = ascii_upper(trim(label));
  for (const auto& [name, minutes] : kTable) {
    if (upper == name) return minutes;
  }
  return std::nullopt;
}

// A size equal to the limit passes; only a larger one is refused. `field` and `id` serve the
// message alone.
Status check_chunk_size(std::uint64_t size, std::string_view field, std::string_view id) {
  if (size == 0) return fail("TICKPACK_CHUNK_SIZE", std::string(id) + " " + std::string(field) + " 不能为 0");
  if (size > kMaxDownloadBytes) return fail("TICKPACK_CHUNK_SIZE", std::string(id) + " " + std::string(field) + " 超过 128GB 安全上限");
  return {};
}

// Presence is tested before each optional is read, so the order of these lines matters.
Status check_tick_chunk_range(const TickPackCloudChunk& c) {
  const std::string& id = c.id;
  if (!c.start_ns) return fail("TICKPACK_CHUNK_RANGE", id + " 缺少 startNs");
  if (!c.end_ns) return fail("TICKPACK_CHUNK_RANGE", id + " 缺少 endNs");
  if (!(*c.start_ns < *c.end_ns)) return fail("TICKPACK_CHUNK_RANGE", id + " 时间范围无效");
  if (!c.tick_count) return fail("TICKPACK_CHUNK_RANGE", id + " 缺少 tickCount");
  if (*c.tick_count == 0) return fail("TICKPACK_CHUNK_RANGE", id + " tickCount 不能为 0");
  if (!c.first_ns) return fail("TICKPACK_CHUNK_RANGE", id + " 缺少 firstNs");
  if (!c.last_ns) return fail("TICKPACK_CHUNK_RANGE", id + " 缺少 lastNs");
  // Both bounds are inclusive. With a span of 100 to 200, ticks from 100 to 200 pass, while a last
  // tick at 201 is refused.
  if (!(*c.start_ns <= *c.first_ns && *c.first_ns <= *c.last_ns && *c.last_ns <= *c.end_ns)) {
    return fail("TICKPACK_CHUNK_RANGE", id + " tick 时间超出分片范围");
  }
  return {};
}

// The id is checked first because the messages after it quote the id; its own failure message
// leaves the id out.
Status validate_tick_chunk_entry(const TickPackCloudChunk& c) {
  const std::string& id = c.id;
  if (!safe_id(id)) return fail("TICKPACK_CHUNK_ID", "分片 id 不安全");
  auto file = validate_chunk_download_path(c.ref(), ChunkKind::Tick);
  if (!file) return unexpected(std::move(file).error());
  auto install = chunk_install_rel_path(c.ref(), ChunkKind::Tick);
  if (!install) return unexpected(std::move(install).error());
  // The installed name must be the unpacked form, while the fetched name may also carry ".zst".
  if (!ends_with_ci(*install, ".qxchunk")) return fail("TICKPACK_CHUNK_PATH", id + " installFile 必须是 .qxchunk");
  if (!ends_with_ci(*file, ".qxchunk") && !ends_with_ci(*file, ".qxchunk.zst")) {
    return fail("TICKPACK_CHUNK_FILE", id + " file 必须是 .qxchunk 或 .qxchunk.zst");
  }
  if (!is_digest(c.sha256)) return fail("TICKPACK_CHUNK_SHA", id + " 缺少压缩包 SHA");
  if (!is_digest(c.raw_sha256)) return fail("TICKPACK_CHUNK_SHA", id + " 缺少原始分片 SHA");
  VD_TRY(check_tick_chunk_range(c));
  if (!c.raw_size) return fail("TICKPACK_CHUNK_SIZE", id + " 缺少 rawSize");
  VD_TRY(check_chunk_size(*c.raw_size, "rawSize", id));
  // Only a compressed file must state its compressed size. When a plain file states one anyway,
  // the next line still checks it.
  if (ends_with_ci(*file, ".qxchunk.zst") && !c.compressed_size) return fail("TICKPACK_CHUNK_SIZE", id + " 缺少 compressedSize");
  if (c.compressed_size) VD_TRY(check_chunk_size(*c.compressed_size, "compressedSize", id));
  return {};
}

// Follows the tick rules with its own error codes, but a bar chunk has no startNs or endNs, so
// only the order of its first and last times can be checked.
Status validate_bar_chunk_entry(const TickPackCloudBarChunk& c) {
  const std::string& id = c.id;
  if (!safe_id(id)) return fail("TICKPACK_BAR_ID", "Bar 分片 id 不安全");
  if (!parse_bar_timeframe(c.timeframe)) return fail("TICKPACK_BAR_TIMEFRAME", id + " 周期不受支持");
  auto file = validate_chunk_download_path(c.ref(), ChunkKind::Bar);
  if (!file) return unexpected(std::move(file).error());
  auto install = chunk_install_rel_path(c.ref(), ChunkKind::Bar);
  if (!install) return unexpected(std::move(install).error());
  if (!ends_with_ci(*install, ".qxbars")) return fail("TICKPACK_BAR_PATH", id + " installFile 必须是 .qxbars");
  if (!ends_with_ci(*file, ".qxbars") && !ends_with_ci(*file, ".qxbars.zst")) {
    return fail("TICKPACK_BAR_FILE", id + " file 必须是 .qxbars 或 .qxbars.zst");
  }
  if (!is_digest(c.sha256)) return fail("TICKPACK_BAR_SHA", id + " 缺少压缩包 SHA");
  if (!is_digest(c.raw_sha256)) return fail("TICKPACK_BAR_SHA", id + " 缺少原始 Bar SHA");
  if (!c.raw_size) return fail("TICKPACK_BAR_SIZE", id + " 缺少 rawSize");
  VD_TRY(check_chunk_size(*c.raw_size, "rawSize", id));
  if (!c.bar_count) return fail("TICKPACK_BAR_RANGE", id + " 缺少 barCount");
  if (*c.bar_count == 0) return fail("TICKPACK_BAR_RANGE", id + " barCount 不能为 0");
  if (!c.first_ns) return fail("TICKPACK_BAR_RANGE", id + " 缺少 firstNs");
  if (!c.last_ns) return fail("TICKPACK_BAR_RANGE", id + " 缺少 lastNs");
  // Equal times pass, as a chunk with a single bar needs.
  if (*c.first_ns > *c.last_ns) return fail("TICKPACK_BAR_RANGE", id + " Bar 时间范围无效");
  if (ends_with_ci(*file, ".qxbars.zst") && !c.compressed_size) return fail("TICKPACK_BAR_SIZE", id + " 缺少 compressedSize");
  if (c.compressed_size) VD_TRY(check_chunk_size(*c.compressed_size, "compressedSize", id));
  return {};
}

Status validate_tickpack_manifest(std::string_view expected_symbol, const TickPackCloudManifest& m) {
  // A missing formatVersion is accepted; one that is present must be 1.
  if (m.version != "tickpack-v1" || (m.format_version && *m.format_version != 1)) {
    return fail("TICKPACK_VERSION", "不支持的 TickPack 版本");
  }
  // Only the manifest's symbol is normalized here, so the caller must pass an expected symbol that
  // is already in normalized form.
  auto symbol = normalize_symbol(m.symbol);
  if (!symbol || *symbol != expected_symbol) return fail("TICKPACK_SYMBOL", "清单品种与产品不一致");
  if (m.digits > 12) return fail("TICKPACK_DIGITS", "价格精度异常");
  if (m.chunks.empty()) return fail("TICKPACK_EMPTY", "清单没有任何分片");
  // Ids and paths are compared in lower case, so "A1" and "a1" count as the same id and cannot
  // both be installed.
  std::set<std::string> ids, paths;
  for (const auto& c : m.chunks) {
    VD_TRY(validate_tick_chunk_entry(c));
    if (!ids.insert(ascii_lower(trim(c.id))).second) return fail("TICKPACK_CHUNK_DUPLICATE", "分片 id 重复 " + c.id);
    auto install = chunk_install_rel_path(c.ref(), ChunkKind::Tick);
    if (!install) return unexpected(std::move(install).error());
    if (!paths.insert(ascii_lower(*install)).second) return fail("TICKPACK_CHUNK_DUPLICATE", "分片安装路径重复 " + *install);
  }
  if (m.bars) {
    // Bars get sets of their own, so a bar chunk may share an id with a tick chunk. Their install
    // paths cannot meet, because the required endings differ.
    std::set<std::string> bar_ids, bar_paths;
    for (const auto& c : m.bars->chunks) {
      VD_TRY(validate_bar_chunk_entry(c));
      if (!bar_ids.insert(ascii_lower(trim(c.id))).second) return fail("TICKPACK_BAR_DUPLICATE", "Bar 分片 id 重复 " + c.id);
      auto install = chunk_install_rel_path(c.ref(), ChunkKind::Bar);
      if (!install) return unexpected(std::move(install).error());
      if (!bar_paths.insert(ascii_lower(*install)).second) return fail("TICKPACK_BAR_DUPLICATE", "Bar 分片安装路径重复 " + *install);
    }
  }
  return {};
}

// Parses the body a second time, since writing out the typed record would drop members it has no
// field for. Exceptions from parsing or dumping come back as an error with the manifest prefix.
Result<std::string, std::string> local_tickpack_manifest_text(std::string_view body, const TickPackCloudManifest& manifest) {
  try {
    auto object = vd::json::OrderedJson::parse(body);
    if (!object.is_object()) return unexpected(std::string(kManifestJsonPrefix) + "not an object");
    serialize_full_package(object, manifest.full_package);
    serialize_year_packages(object, manifest.year_packages);
    return object.dump(2);
  } catch (const std::exception& e) {
    return unexpected(std::string(kManifestJsonPrefix) + e.what());
  }
}

}  // namespace vd::data_center
