/*
 * Decides what kind of package a product offers, which URLs and chunk paths are acceptable, and
 * what the files are called on disk. A name hint taken from the product or its URL feeds both the
 * format detection and the naming functions, which take the detected format as input. Chunk paths
 * go through one shared path test, with a stricter layer for the place of installation. Two small
 * helpers read Content-Range values and remove empty folders. Refusals come back as error texts
 * that begin with a code or the failed operation.
 */
#include "data_center/package_rules.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/path_text.hpp"
#include "data_center/normalize.hpp"
#include "platform/text.hpp"

namespace vd::data_center {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Maximal runs of ASCII letters and digits, lower-cased.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  // Lower-casing first lets callers compare with lower-case words: "TickBin+ZST" gives "tickbin"
  // and "zst".
  for (char c : ascii_lower(text)) {
    if (is_alnum(c)) {
      current += c;
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool has_word(const std::vector<std::string>& ws, std::string_view w) {
  for (const auto& x : ws) {
    if (x == w) return true;
  }
  return false;
}

// Whole words count, not substrings: "tickbin.zst" gives TickbinZst, while "tickbinzst" is one
// unknown word and gives no verdict. A TickPack word wins over "tickbin", and "zstd" alone decides
// nothing.
std::optional<PackageFormat> format_verdict(const DataCenterProduct& product) {
  if (!product.format) return std::nullopt;
  const auto ws = words(*product.format);
  if (has_word(ws, "tickpack") || has_word(ws, "qxpack") || has_word(ws, "qxchunk")) return PackageFormat::TickPack;
  if (has_word(ws, "tickbin")) {
    return has_word(ws, "zst") || has_word(ws, "zstd") ? PackageFormat::TickbinZst : PackageFormat::Tickbin;
  }
  return std::nullopt;
}

bool drive_prefix(std::string_view p) { return p.size() >= 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':'; }

// The rule for both download and install paths. Absolute URLs are caught by "://" and a changed
// host by a leading "//". A single leading "/" passes here; chunk_install_rel_path refuses it on
// top of this.
bool unsafe_download_path(std::string_view p) {
  return p.find("..") != std::string_view::npos || p.find('\\') != std::string_view::npos ||
         p.find("://") != std::string_view::npos || p.rfind("//", 0) == 0 ||
         (drive_prefix(p) && p.size() >= 3 && p[2] == '/') || p.find('\0') != std::string_view::npos;
}

// The two code members are prefixes that the chunk id is appended to; the two text members are
// complete messages. All view string literals, so they stay valid after texts_of returns.
struct ChunkTexts {
  std::string_view file_code, url_text, path_code, path_text;
};
ChunkTexts texts_of(ChunkKind kind) {
  if (kind == ChunkKind::Tick) {
    return {"DATA_CENTER.TICKPACK_CHUNK_FILE: ", "DATA_CENTER.TICKPACK_CHUNK_URL: 分片下载路径不安全",
            "DATA_CENTER.TICKPACK_CHUNK_FILE: ", "DATA_CENTER.TICKPACK_CHUNK_PATH: 分片路径不安全"};
  }
  return {"DATA_CENTER.TICKPACK_BAR_FILE: ", "DATA_CENTER.TICKPACK_BAR_URL: Bar 分片下载路径不安全",
          "DATA_CENTER.TICKPACK_BAR_FILE: ", "DATA_CENTER.TICKPACK_BAR_PATH: Bar 分片路径不安全"};
}

std::optional<std::uint64_t> parse_u64(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. At v = 1844674407370955161 the digit 5 still
    // fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool tick_file_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return ends_with(lower, ".tickbin") || ends_with(lower, ".tickbin.zst");
}

}  // namespace

// Compressed and plain tick files share one text, since the distinction concerns the transfer and
// not the installed data.
std::string_view data_format_text(PackageFormat format) { return format == PackageFormat::TickPack ? "tickpack" : "tickbin"; }

std::optional<std::string> package_file_name_hint(const DataCenterProduct& product, std::string_view download_url) {
  if (product.package_name) {
    const std::string_view name = trim(*product.package_name);
    if (!name.empty()) return std::string(name);
  }
  auto url = net::parse_url(download_url);
  if (!url) return std::nullopt;
  for (const auto& [key, value] : url->query_pairs()) {
    if (key != "file" && key != "package") continue;
    if (!trim(value).empty()) return value;
    // Only the first matching key is considered; when its value is blank, the path segment is
    // tried next.
    break;
  }
  if (url->path.empty() || url->path[0] != '/') return std::nullopt;
  const std::string last = net::percent_decode(url->path.substr(url->path.rfind('/') + 1), false);
  const std::string_view name = trim(last);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Result<PackageFormat, std::string> detect_package_format(const DataCenterProduct& product, std::string_view download_url) {
  // Without a hint the name is empty, no ending matches, and the declared format alone decides.
  const std::string name = ascii_lower(package_file_name_hint(product, download_url).value_or(""));
  const auto verdict = format_verdict(product);
  // A tick-file ending beats the declared format. These two tests must stay ahead of the refusal
  // list, whose ".zst" would otherwise reject "EURUSD.tickbin.zst".
  if (ends_with(name, ".tickbin.zst")) return PackageFormat::TickbinZst;
  if (ends_with(name, ".tickbin")) return PackageFormat::Tickbin;
  if ((ends_with(name, ".tickpack.json") || ends_with(name, "manifest.json")) && verdict == PackageFormat::TickPack) {
    return PackageFormat::TickPack;
  }
  // These endings are refused even when the declared format is a supported one, because name and
  // format then contradict each other.
  for (std::string_view refused : {".qxbin", ".qxbin.zst", ".zst", ".zip", ".gz", ".bin", ".csv", ".parquet", ".qxchunk",
                                   ".qxchunk.zst", ".tickpack"}) {
    if (ends_with(name, refused)) return unexpected(std::string(kPackageUnsupportedText));
  }
  if (verdict) return *verdict;
  return unexpected(std::string(kPackageAmbiguousText));
}

Status validate_download_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return unexpected(std::string(kDownloadUrlCode) + ": " + url.error());
  if (url->scheme == "https") {
    if (url->host.empty()) return unexpected(std::string(kDownloadUrlNoHostText));
    return {};
  }
  // Plain http is accepted for the loopback names only; any other host needs https.
  if (url->scheme == "http" && (url->host == "127.0.0.1" || url->host == "localhost" || url->host == "[::1]")) return {};
  return unexpected(std::string(kDownloadUrlSchemeText));
}

Result<net::Url, std::string> resolve_download_url(const net::Url* base, std::string_view raw, std::string_view code) {
  const std::string_view text = trim(raw);
  // Checked before parsing, because "//other/x" joined to a base would keep only the scheme and
  // take its host from the text.
  if (text.rfind("//", 0) == 0) return unexpected(std::string(code) + ": scheme-relative URL is not allowed");
  auto url = net::parse_url(text);
  // The text is tried alone first and joined to `base` only when the parser reports a missing
  // base. This depends on the parser's exact wording: if that message changes, relative paths stop
  // resolving.
  if (!url && url.error().find("relative URL without a base") != std::string::npos) url = net::parse_url(text, base);
  if (!url) return unexpected(std::string(code) + ": " + url.error());
  // The finished URL is tested, not the raw text, so a relative path is held to the same scheme
  // and host rules as an absolute one.
  if (auto ok = validate_download_url(url->serialize()); !ok) {
    std::string message = ok.error();
    // Replaces the general URL code with the caller's. The search resumes behind the inserted
    // text, so a `code` that contains the general code cannot loop forever.
    for (auto at = message.find(kDownloadUrlCode); at != std::string::npos; at = message.find(kDownloadUrlCode, at + code.size())) {
      message.replace(at, kDownloadUrlCode.size(), code);
    }
    return unexpected(std::move(message));
  }
  return url;
}

Result<std::string, std::string> validate_chunk_download_path(const ChunkRef& chunk, ChunkKind kind) {
  const auto t = texts_of(kind);
  const std::string_view path = trim(chunk.file);
  if (path.empty()) return unexpected(std::string(t.file_code) + chunk.id + " 缺少 file");
  if (unsafe_download_path(path)) return unexpected(std::string(t.url_text));
  return std::string(path);
}

Result<std::string, std::string> chunk_install_rel_path(const ChunkRef& chunk, ChunkKind kind) {
  const auto t = texts_of(kind);
  std::string_view path = trim(chunk.install_file);
  // A chunk without an install path is installed under its download path, which must then meet the
  // stricter install rule.
  if (path.empty()) path = trim(chunk.file);
  if (path.empty()) return unexpected(std::string(t.path_code) + chunk.id + " 缺少 installFile");
  // The result has to stay relative, because joining an absolute path to a folder with
  // std::filesystem discards the folder.
  if (unsafe_download_path(path) || path.front() == '/' || drive_prefix(path)) return unexpected(std::string(t.path_text));
  return std::string(path);
}

// The name depends only on the chunk and its kind, so a later run finds the same part file. A tick
// chunk "ticks/A_03.qxchunk" with id "A_03" gives "A_03.qxchunk.t.a_03.part".
Result<std::filesystem::path, std::string> chunk_part_path(const std::filesystem::path& downloads, const ChunkRef& chunk,
                                                           ChunkKind kind) {
  auto path = validate_chunk_download_path(chunk, kind);
  if (!path) return unexpected(std::move(path).error());
  std::string name = path->substr(path->rfind('/') == std::string::npos ? 0 : path->rfind('/') + 1);
  // A path that ends in "/" has no last segment, so the id stands in for it.
  if (name.empty()) name = chunk.id;
  // The kind and the id keep chunks whose file names sanitise alike apart.
  return downloads / (sanitize_file_component(name) + (kind == ChunkKind::Tick ? ".t." : ".b.") +
                      sanitize_file_component(ascii_lower(trim(chunk.id))) + ".part");
}

// Names the installed form, without compression: "EURUSD.tickbin.zst" becomes "EURUSD.tickbin". A
// hint that is not a tick file name is ignored in favour of the symbol, as in "EURUSD_1Y.tickbin".
Result<std::string, std::string> local_package_path(const DataCenterProduct& product, std::string_view download_url,
                                                    PackageFormat format) {
  if (format == PackageFormat::TickPack) {
    std::string name = sanitize_file_component(product.symbol) + ".tickpack";
    if (name == ".tickpack") return unexpected(std::string(kTickPackNameText));
    return name;
  }
  auto hint = package_file_name_hint(product, download_url);
  std::string name = hint && tick_file_name(*hint) ? *hint : product.symbol + "_1Y.tickbin";
  name = sanitize_file_component(name);
  if (format == PackageFormat::TickbinZst && ends_with(ascii_lower(name), ".zst")) name.resize(name.size() - 4);
  // Tested after sanitising, since the cut at 120 bytes can remove the ending.
  if (!ends_with(ascii_lower(name), ".tickbin")) name += ".tickbin";
  if (name == ".tickbin") return unexpected(std::string(kPackageNameText));
  return name;
}

// Names the package as it is transferred, so a compressed one keeps or gains ".zst": the fallback
// "EURUSD_1Y.tickbin" becomes "EURUSD_1Y.tickbin.zst". A TickPack is fetched through its manifest
// and ends in ".json", as in "EURUSD.tickpack.json".
Result<std::string, std::string> package_file_name(const DataCenterProduct& product, std::string_view download_url,
                                                   PackageFormat format) {
  auto hint = package_file_name_hint(product, download_url);
  std::string name;
  if (hint && tick_file_name(*hint)) {
    name = *hint;
  } else {
    auto local = local_package_path(product, download_url, format);
    name = local ? *local : product.symbol + "_1Y.tickbin";
  }
  name = sanitize_file_component(name);
  const std::string lower = ascii_lower(name);
  switch (format) {
    case PackageFormat::Tickbin:
      if (!ends_with(lower, ".tickbin")) name += ".tickbin";
      break;
    case PackageFormat::TickbinZst:
      if (ends_with(lower, ".tickbin.zst")) break;
      name += ends_with(lower, ".tickbin") ? ".zst" : ".tickbin.zst";
      break;
    case PackageFormat::TickPack:
      if (!ends_with(lower, ".json")) name += ".json";
      break;
  }
  // A bare ending means the hint held no name of its own.
  if (name == ".tickbin" || name == ".tickbin.zst") return unexpected(std::string(kPackageNameText));
  return name;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  std::string_view v = trim(value);
  if (v.rfind("bytes ", 0) != 0) return std::nullopt;
  v.remove_prefix(6);
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange out;
  const std::string_view total = v.substr(slash + 1);
  if (total != "*") {
    out.total = parse_u64(total);
    if (!out.total) return std::nullopt;
  }
  const std::string_view range = v.substr(0, slash);
  if (range == "*") return out;
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parse_u64(range.substr(0, dash));
  if (!start) return std::nullopt;
  out.start = *start;
  return out;
}

Status remove_dir_if_empty(const std::filesystem::path& folder) {
  // rmdir, not remove: a file at that path must never go.
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return {};
  return unexpected("remove_dir " + path_text(folder) + ": " + std::generic_category().message(errno));
}

}  // namespace vd::data_center
