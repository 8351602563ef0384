/*
 * Turns a package's manifest JSON into plain structs, reading each key leniently and answering
 * with an empty optional where a value is absent or mistyped. The summary reader checks the file,
 * parses it, and walks the tick and bar entries through one shared loop, which the record reader
 * uses too. Both build on the entry reader, which insists on an id and a path that passes the
 * textual check. The first bad entry ends the walk, so a caller gets either a complete result or
 * an error. The timeframe functions work on text alone and need no manifest.
 */
#include "local_data/local_index/manifest_summary.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "local_data/catalog/bar_status.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "platform/text.hpp"

namespace vd::local_index {

using nlohmann::json;

namespace {

// JSON integers only: a value written with a fraction or exponent is a float.
std::optional<std::uint64_t> as_unsigned(const json& v) {
  // The parser stores non-negative integers as unsigned, so the signed branch below serves values
  // that code put into the document as signed numbers, and turns negative ones away.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// Values above the signed maximum give none instead of wrapping to a negative time:
// 9223372036854775807 is returned, 9223372036854775808 is not.
std::optional<std::int64_t> as_signed(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// A key that is present but holds no usable integer does not end the search, so {"rawSize": "x",
// "raw_size": 5} gives 5. The object check is left to the callers.
std::optional<std::uint64_t> unsigned_field(const json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (auto v = as_unsigned(*it)) return v;
  }
  return std::nullopt;
}

// The first key decides whenever it is present.
std::optional<std::int64_t> time_field(const json& object, std::string_view first, std::string_view fallback) {
  auto it = object.find(first);
  if (it == object.end()) it = object.find(fallback);
  if (it == object.end()) return std::nullopt;
  // A mistyped value under the chosen key gives none: {"firstNs": "x", "startNs": 5} does not fall
  // back to 5.
  return as_signed(*it);
}

struct TimeframeName {
  std::string_view name;
  tickbin::Granularity granularity;
};
// Names must stay in upper case, because timeframe_name raises the piece to upper case and then
// compares it exactly.
constexpr TimeframeName kTimeframeNames[] = {
    {"M1", tickbin::Granularity::M1}, {"M5", tickbin::Granularity::M5}, {"M15", tickbin::Granularity::M15},
    {"M30", tickbin::Granularity::M30}, {"H1", tickbin::Granularity::H1}, {"H4", tickbin::Granularity::H4},
    {"D1", tickbin::Granularity::D1}, {"W1", tickbin::Granularity::W1}, {"MN1", tickbin::Granularity::MN1}};

// Matches the whole piece, so "m15" finds M15 and "M15x" finds nothing. The pointer leads into the
// constant table and stays valid for the whole run; null means no match.
const TimeframeName* timeframe_name(std::string_view piece) {
  const std::string up = platform::ascii_upper(piece);
  for (const auto& t : kTimeframeNames) {
    if (t.name == up) return &t;
  }
  return nullptr;
}

}  // namespace

stdfs::path summary_manifest_path(const stdfs::path& package) {
  return platform::ascii_lower(package.filename().string()) == "manifest.json" ? package : package / "manifest.json";
}

std::optional<std::string> format_date_dots(std::int64_t time_ns) {
  std::int64_t days = time_ns / 86'400'000'000'000LL;
  // Division truncates toward zero, so a time before 1970 that is not exactly midnight needs one
  // day less: -1 ns gives day 0, then day -1, which is 1969.12.31.
  if (time_ns % 86'400'000'000'000LL < 0) --days;
  const CivilDate d = civil_from_days(days);
  if (d.year < 0 || d.year > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld.%02u.%02u", static_cast<long long>(d.year), d.month, d.day);
  return std::string(buf);
}

std::optional<std::string> manifest_text_field(const json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    // The view points into the JSON value and is copied before returning. A blank string counts as
    // absent, so the next key gets its turn.
    const std::string_view t = platform::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> manifest_data_range(const json& document) {
  if (!document.is_object()) return std::nullopt;
  auto chunks = document.find("chunks");
  if (chunks == document.end() || !chunks->is_array() || chunks->empty()) return std::nullopt;
  std::optional<std::int64_t> first, last;
  for (const json& e : *chunks) {
    if (!e.is_object()) continue;
    if (auto f = e.find("firstNs"); f != e.end()) {
      if (auto v = as_signed(*f); v && (!first || *v < *first)) first = v;
    }
    if (auto l = e.find("lastNs"); l != e.end()) {
      if (auto v = as_signed(*l); v && (!last || *v > *last)) last = v;
    }
  }
  if (!first || !last) return std::nullopt;
  auto a = format_date_dots(*first);
  auto b = format_date_dots(*last);
  if (!a || !b) return std::nullopt;
  return *a == *b ? *a : *a + " 至 " + *b;
}

std::optional<std::uint64_t> manifest_total_chunks(const json& local_install) {
  if (!local_install.is_object()) return std::nullopt;
  return unsigned_field(local_install, {"totalChunks", "total_chunks"});
}

// The check is purely textual and touches no file. An absent path and a blank one share the first
// error.
Result<std::string, std::string> check_safe_chunk_path(const std::optional<std::string>& path, std::string_view id) {
  const std::string_view t = path ? platform::trim_unicode_whitespace(*path) : std::string_view{};
  if (t.empty()) return unexpected("TickPack 分片 " + std::string(id) + " 缺少 installFile");
  const bool drive = t.size() >= 3 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z')) && t[1] == ':' &&
                     t[2] == '/';
  // A drive letter without a slash, as in "C:x", is relative to that drive's current folder on
  // Windows, so it is refused like "C:/x".
  const bool drive_relative = t.size() >= 2 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z')) && t[1] == ':';
  // The ".." test looks for the two characters anywhere, so a plain name such as "a..b" is refused
  // as well.
  if (t.find("..") != std::string_view::npos || t.find('\\') != std::string_view::npos ||
      t.find("://") != std::string_view::npos || t.starts_with("//") || drive || t.starts_with('/') ||
      drive_relative || t.find('\0') != std::string_view::npos) {
    return unexpected("TickPack 分片 " + std::string(id) + " 本地路径不安全");
  }
  // Callers store this trimmed text, so the path they later join to the package is exactly the one
  // that was checked.
  return std::string(t);
}

Result<TickPackChunkEntry, std::string> read_tickpack_chunk_entry(const json& value, std::string_view kind) {
  // The id is read first because the path errors name it. An array element that is not an object
  // also ends here, as a missing id.
  auto id = manifest_text_field(value, {"id"});
  if (!id) return unexpected("TickPack " + std::string(kind) + " 分片缺少 id");
  auto path = check_safe_chunk_path(manifest_text_field(value, {"installFile", "install_file", "file"}), *id);
  if (!path) return unexpected(std::move(path).error());
  TickPackChunkEntry e;
  e.kind = std::string(kind);
  e.id = std::move(*id);
  e.install_path = std::move(*path);
  e.raw_sha256 = manifest_text_field(value, {"rawSha256", "raw_sha256"});
  e.sha256 = manifest_text_field(value, {"sha256"});
  // unsigned_field does not check for an object itself; value is known to be one by now, since its
  // id was found.
  e.raw_size = unsigned_field(value, {"rawSize", "raw_size"});
  e.compressed_size = unsigned_field(value, {"compressedSize", "compressed_size"});
  return e;
}

Result<TickPackChunkRecord, std::string> read_tickpack_chunk_record(const json& value, std::string_view kind) {
  auto entry = read_tickpack_chunk_entry(value, kind);
  if (!entry) return unexpected(std::move(entry).error());
  TickPackChunkRecord r;
  r.first_ns = time_field(value, "firstNs", "startNs");
  r.last_ns = time_field(value, "lastNs", "endNs");
  // Tick and bar counts share one field; the first key in this order that holds a non-negative
  // integer supplies it.
  r.record_count = unsigned_field(value, {"tickCount", "tick_count", "barCount", "bar_count"});
  r.raw_size = entry->raw_size;
  r.kind = std::move(entry->kind);
  r.id = std::move(entry->id);
  r.install_path = std::move(entry->install_path);
  r.raw_sha256 = std::move(entry->raw_sha256);
  r.sha256 = std::move(entry->sha256);
  return r;
}

namespace {

// The arrays of tick and bar entries; absent or mistyped ones contribute none.
template <class F>
Status for_each_chunk_value(const json& document, F&& f) {
  if (!document.is_object()) return {};
  if (auto c = document.find("chunks"); c != document.end() && c->is_array()) {
    for (const json& v : *c) VD_TRY(f(v, "tick"));
  }
  if (auto b = document.find("bars"); b != document.end() && b->is_object()) {
    if (auto c = b->find("chunks"); c != b->end() && c->is_array()) {
      for (const json& v : *c) VD_TRY(f(v, "bar"));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<TickPackChunkRecord>, std::string> read_tickpack_chunk_records(const json& document) {
  std::vector<TickPackChunkRecord> out;
  VD_TRY(for_each_chunk_value(document, [&](const json& v, std::string_view kind) -> Status {
    auto r = read_tickpack_chunk_record(v, kind);
    if (!r) return unexpected(std::move(r).error());
    out.push_back(std::move(*r));
    return {};
  }));
  return out;
}

Result<TickPackManifestSummary, std::string> read_tickpack_manifest_summary(const stdfs::path& package) {
  const stdfs::path manifest = summary_manifest_path(package);
  const std::string manifest_text = path_text(manifest);
  // lstat looks at the link itself and not at its target, so a symbolic link fails the
  // regular-file test below.
  struct stat st {};
  if (::lstat(manifest.c_str(), &st) != 0) {
    return unexpected("metadata " + manifest_text + ": " + fs::IoError::from_errno(errno).text);
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxSummaryManifestBytes) {
    return unexpected("TickPack manifest 不可用: " + manifest_text);
  }
  // The file can change between lstat and this read, so the size limit is given again.
  auto bytes = fs::read_file(manifest, kMaxSummaryManifestBytes);
  if (!bytes) return unexpected("read " + manifest_text + ": " + bytes.error().text);
  auto doc = std::make_shared<json>();
  try {
    *doc = json::parse(*bytes);
  } catch (const json::exception& e) {
    return unexpected("parse manifest: " + std::string(e.what()));
  }
  TickPackManifestSummary s;
  auto symbol = manifest_text_field(*doc, {"symbol"});
  // A document whose root is not an object ends here too, so the lookups below can rely on having
  // an object.
  if (!symbol) return unexpected(std::string("TickPack manifest 缺少 symbol"));
  s.symbol = std::move(*symbol);
  if (auto d = doc->find("digits"); d != doc->end()) {
    // digits stays 0 when the key is missing, not a non-negative integer or too large for 32 bits,
    // so 0 does not tell "none given" from a real 0.
    if (auto v = as_unsigned(*d); v && *v <= std::numeric_limits<std::uint32_t>::max()) s.digits = static_cast<std::uint32_t>(*v);
  }
  s.tickpack_version = manifest_text_field(*doc, {"tickpackVersion", "tickpack_version"});
  if (!s.tickpack_version) s.tickpack_version = manifest_text_field(*doc, {"version"});
  s.catalog_version = manifest_text_field(*doc, {"catalogVersion", "catalog_version"});
  VD_TRY(for_each_chunk_value(*doc, [&](const json& v, std::string_view kind) -> Status {
    auto e = read_tickpack_chunk_entry(v, kind);
    if (!e) return unexpected(std::move(e).error());
    s.chunk_entries.push_back(std::move(*e));
    return {};
  }));
  // This counts the entries actually read, bars included, while total_chunks is the number the
  // manifest states; the two may differ.
  s.entry_count = s.chunk_entries.size();
  s.data_range = manifest_data_range(*doc);
  if (auto li = doc->find("localInstall"); li != doc->end()) s.total_chunks = manifest_total_chunks(*li);
  // The hash covers the bytes as read, not the parsed document, so a change of whitespace alone
  // changes it.
  s.manifest_sha256 = sha256_hex(*bytes);
  // This empties doc, so it has to follow the last read through it. Copies of the summary then
  // share one parsed document.
  s.document = std::move(doc);
  return s;
}

// Segments are tried from the left and the first match wins: "bars\m5\full\x.qxbars" skips "bars"
// and returns M5. The file name is tried as a whole segment, so "EURUSD_M5_full.qxbars" alone does
// not match.
std::optional<tickbin::Granularity> bar_cache_timeframe_label(std::string_view path) {
  std::string p(path);
  for (char& c : p) c = c == '\\' ? '/' : c;
  std::string_view rest = p;
  while (true) {
    const auto slash = rest.find('/');
    if (const auto* t = timeframe_name(rest.substr(0, slash))) return t->granularity;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

std::string bar_cache_timeframe(std::string_view install_path, std::string_view id) {
  if (auto g = bar_cache_timeframe_label(install_path)) {
    for (const auto& t : kTimeframeNames) {
      if (t.granularity == *g) return std::string(t.name);
    }
  }
  // The id is split the same way when the path names no timeframe: "EURUSD_H4_full" fails on
  // "EURUSD" and returns "H4".
  std::string_view rest = id;
  while (true) {
    const auto cut = rest.find('_');
    if (const auto* t = timeframe_name(rest.substr(0, cut))) return std::string(t->name);
    if (cut == std::string_view::npos) return "UNKNOWN";
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace vd::local_index
