/*
 * Reads the JSON manifest of a tick package, checks it and condenses it into a summary. Parsing
 * checks only that the fields are present and of the right type; the rules on versions, ids, paths
 * and price scale are applied by validate(), which parse() and read() do not call. validate()
 * relies on is_columnar() for the chunk format and on install_path() for the path of each chunk.
 * summarize() folds the chunks into one time range and one tick total, and does not validate
 * first.
 */
#include "tick_bin/manifest.hpp"

#include <set>
#include <system_error>

#include "common/checked.hpp"
#include "common/fs.hpp"
#include "tickpack_json.hpp"

namespace vd::tickbin {

using detail::invalid;
using detail::Json;

namespace detail {

namespace {
// Length of a Unicode white-space character at the start (or end) of s, or 0.
std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  // A position past the end reads as 0, which equals none of the bytes tested below, so a cut-off
  // sequence counts as no space.
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Tries the last one, two and three bytes and accepts a tail only when space_prefix() covers all
// of it. For a text ending in E2 80 89, the tails 89 and 80 89 give 0 and the full three bytes
// give 3. A space followed by x gives 1 for a tail of 2 and is refused.
std::size_t space_suffix(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (space_prefix(tail) == len) return len;
  }
  return 0;
}
}  // namespace

// Both helpers return 0 for an empty view, so a text of nothing but spaces ends the loops as an
// empty result. The result points into the bytes of s and must not outlive them.
std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

}  // namespace detail

namespace {

using detail::ascii_lower;
using detail::iequals_ascii;
using detail::trim_unicode;

// "file" and "installFile" may be left out but not given as null.
TbResult<std::string> read_path_key(const Json& o, std::string_view key) {
  const Json* v = json::find_member(o, key);
  // An absent key becomes an empty string, so install_path() can fall back from one key to the
  // other and fail only when both are blank.
  if (v == nullptr) return std::string();
  auto s = json::read_string(*v);
  if (!s) return unexpected(detail::json_error(s.error() + " for field `" + std::string(key) + "`"));
  return std::move(s).value();
}

TbResult<ManifestChunk> parse_chunk(const Json& o) {
  if (!o.is_object()) return unexpected(detail::json_error(json::invalid_type(o, "struct ManifestChunk")));
  ManifestChunk c;
  VD_ASSIGN_OR_RETURN(c.id, detail::req_str(o, "id"));
  VD_ASSIGN_OR_RETURN(c.file, read_path_key(o, "file"));
  VD_ASSIGN_OR_RETURN(c.install_file, read_path_key(o, "installFile"));
  VD_ASSIGN_OR_RETURN(c.start_ns, detail::req_i64(o, "startNs"));
  VD_ASSIGN_OR_RETURN(c.end_ns, detail::req_i64(o, "endNs"));
  // These two may be absent; summarize() then uses startNs and endNs in their place.
  VD_ASSIGN_OR_RETURN(c.first_ns, detail::opt_i64(o, "firstNs"));
  VD_ASSIGN_OR_RETURN(c.last_ns, detail::opt_i64(o, "lastNs"));
  VD_ASSIGN_OR_RETURN(c.tick_count, detail::req_u64(o, "tickCount"));
  VD_ASSIGN_OR_RETURN(c.raw_size, detail::opt_u64(o, "rawSize"));
  return c;
}

// An absent version counts as not columnar, and letter case is ignored.
bool is_local_columnar_version(const std::optional<std::string>& v) {
  return v && iequals_ascii(*v, kLocalColumnarTickpackVersion);
}

// Plain ASCII ranges, so the bytes of a non-ASCII character fail, as do slashes and inner spaces.
bool valid_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

TbResult<Manifest> Manifest::parse(std::string_view json_text) {
  VD_ASSIGN_OR_RETURN(Json root, detail::parse_object(json_text, "Manifest"));
  Manifest m;
  VD_ASSIGN_OR_RETURN(m.version, detail::req_str(root, "version"));
  VD_ASSIGN_OR_RETURN(m.format_version, detail::opt_u32(root, "formatVersion"));
  VD_ASSIGN_OR_RETURN(m.tickpack_version, detail::opt_str(root, "tickpackVersion"));
  VD_ASSIGN_OR_RETURN(m.source_type, detail::opt_str(root, "sourceType"));
  VD_ASSIGN_OR_RETURN(m.chunk_format, detail::opt_str(root, "chunkFormat"));
  VD_ASSIGN_OR_RETURN(m.price_scale, detail::opt_u64(root, "priceScale"));
  VD_ASSIGN_OR_RETURN(m.import_task_id, detail::opt_str(root, "importTaskId"));
  VD_ASSIGN_OR_RETURN(m.symbol, detail::req_str(root, "symbol"));
  VD_ASSIGN_OR_RETURN(m.digits, detail::req_u32(root, "digits"));
  const Json* chunks = json::find_member(root, "chunks");
  // A missing list is an error here, while an empty one parses and is refused only by validate().
  if (chunks == nullptr) return unexpected(detail::json_error(json::missing_field("chunks")));
  if (!chunks->is_array()) {
    return unexpected(detail::json_error(json::invalid_type(*chunks, "a sequence") + " for field `chunks`"));
  }
  m.chunks.reserve(chunks->size());
  for (const Json& c : *chunks) {
    VD_ASSIGN_OR_RETURN(ManifestChunk chunk, parse_chunk(c));
    m.chunks.push_back(std::move(chunk));
  }
  return m;
}

TbResult<Manifest> Manifest::read(const std::filesystem::path& manifest_file) {
  auto text = fs::read_file(manifest_file, kMaxManifestBytes);
  // A failed read is reported as the io kind; bad content keeps the error that parse() gives it.
  if (!text) return unexpected(TickBinError::io(text.error().text));
  return parse(*text);
}

TbResult<bool> Manifest::is_columnar() const {
  // Without chunkFormat, tickpackVersion alone decides, and anything but the local columnar
  // version means rows.
  if (!chunk_format) return is_local_columnar_version(tickpack_version);
  std::string name = ascii_lower(trim_unicode(*chunk_format));
  // Hyphens and underscores are treated alike: " V4-Columnar " has become "v4_columnar" after this
  // loop and gives true. A name in neither list below is an error, not a silent choice of rows.
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  if (name == "v3_row" || name == "row_v3" || name == "legacy" || name == "qxchunk_v3_row") return false;
  if (name == "v4_columnar" || name == "columnar_v4" || name == "qxchunk_v4_columnar") return true;
  return unexpected(invalid("unsupported chunkFormat " + *chunk_format));
}

TbResult<std::string> ManifestChunk::install_path() const {
  std::string_view path = trim_unicode(install_file);
  // file is used only when installFile is blank. An installFile that is refused below is not
  // replaced by file.
  if (path.empty()) path = trim_unicode(file);
  if (path.empty()) return unexpected(invalid("chunk " + id + " has no installFile/file"));
  const bool drive_absolute = path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                              path[1] == ':' && path[2] == '/';
  // Besides the traversal forms, a POSIX absolute path, a NUL byte and empty
  // components ("a//b", a trailing "/") are refused: the path comes from a
  // downloaded file and must name something inside the package folder.
  const bool unsafe = path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
                      path.find("://") != std::string_view::npos || path.starts_with("//") || drive_absolute ||
                      path.starts_with('/') || path.find('\0') != std::string_view::npos ||
                      path.find("//") != std::string_view::npos || path.ends_with('/');
  // The search for two dots looks at the whole text, not at components, so a name such as
  // "a..b.qxchunk" is refused too.
  if (unsafe) return unexpected(invalid("chunk " + id + " path is unsafe"));
  // The ending may be in any letter case, and the returned path keeps the case it was given in.
  if (!ascii_lower(path).ends_with(".qxchunk")) {
    return unexpected(invalid("chunk " + id + " install path must end with .qxchunk"));
  }
  return std::string(path);
}

TbResult<void> Manifest::validate() const {
  if (version != kManifestVersion) return unexpected(invalid("unsupported manifest version " + version));
  if (format_version && *format_version != 1) {
    return unexpected(invalid("unsupported formatVersion Some(" + std::to_string(*format_version) + ")"));
  }
  if (trim_unicode(symbol).empty()) return unexpected(invalid("missing symbol"));
  if (digits > 10) return unexpected(invalid("unreasonable digits " + std::to_string(digits)));
  VD_ASSIGN_OR_RETURN(const bool columnar, is_columnar());
  if (columnar) {
    // chunkFormat alone can make is_columnar() true, so the version still has to be checked here.
    if (!is_local_columnar_version(tickpack_version)) {
      return unexpected(invalid("v4 columnar chunks require tickpackVersion v4-local"));
    }
    // Only columnar manifests need a price scale; one with row chunks passes without it.
    if (!price_scale || *price_scale == 0) return unexpected(invalid("v4-local manifest requires positive priceScale"));
  }
  if (chunks.empty()) return unexpected(invalid("manifest has no chunks"));
  std::set<std::string> ids;
  std::set<std::string> paths;
  for (const ManifestChunk& c : chunks) {
    // The rules apply to the trimmed id, but the chunk itself keeps the id as it was read.
    const std::string_view trimmed = trim_unicode(c.id);
    bool safe = !trimmed.empty() && trimmed.size() <= 120 && trimmed != "." && trimmed != "..";
    for (char ch : trimmed) safe = safe && valid_id_char(ch);
    if (!safe) return unexpected(invalid("unsafe chunk id " + std::string(trimmed)));
    // Ids are compared in lower case, so "A1" and "a1" are duplicates.
    if (!ids.insert(ascii_lower(trimmed)).second) return unexpected(invalid("duplicate chunk id " + c.id));
    VD_ASSIGN_OR_RETURN(std::string path, c.install_path());
    // Two paths that differ only in case would name one file on a case-insensitive file system, so
    // they clash here as well.
    if (!paths.insert(ascii_lower(path)).second) return unexpected(invalid("duplicate chunk path " + path));
  }
  return {};
}

TbResult<ManifestInfo> Manifest::summarize(std::string path) const {
  ManifestInfo info;
  info.path = std::move(path);
  info.version = version;
  info.symbol = symbol;
  info.tickpack_version = tickpack_version;
  info.source_type = source_type;
  info.import_task_id = import_task_id;
  info.price_scale = price_scale;
  info.chunk_count = chunks.size();
  // validate() accepts an absent formatVersion as well as 1, so both are shown as 1.
  info.format_version = format_version.value_or(1);
  info.digits = digits;
  for (const ManifestChunk& c : chunks) {
    // Each end falls back on its own: a chunk with firstNs but no lastNs uses firstNs and endNs.
    const std::int64_t start = c.first_ns.value_or(c.start_ns);
    const std::int64_t end = c.last_ns.value_or(c.end_ns);
    // The first chunk sets the range and later ones can only widen it, so the chunks need not be
    // in time order. Chunks of 100 to 200 and 50 to 150 give 50 to 200.
    info.first_ns = info.first_ns ? std::min(*info.first_ns, start) : start;
    info.last_ns = info.last_ns ? std::max(*info.last_ns, end) : end;
    auto sum = checked_add(info.tick_count, c.tick_count);
    if (!sum) return unexpected(invalid("manifest tick count overflows u64"));
    info.tick_count = *sum;
  }
  VD_ASSIGN_OR_RETURN(info.columnar, is_columnar());
  return info;
}

// A folder stands for the manifest inside it. Any other path comes back unchanged, even one that
// does not exist, because this form of is_directory() reports failure through ec and returns
// false.
std::filesystem::path manifest_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return path / kManifestFileName;
  return path;
}

}  // namespace vd::tickbin
