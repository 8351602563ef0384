/*
 * Works out what market data a path names and reads its symbol, tick range and size from disk.
 * Identity is decided on normalised path text first and on canonical paths where links matter.
 * Tick packages are recognised by the content of their manifest, single tick files by their
 * extension or header, and read_market_data_meta chooses the matching reader before adding the
 * size from a recursive folder walk. No results are kept between calls, so answers follow the disk
 * as it is at that moment.
 */
#include "local_data/catalog/local_data.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/shutdown.hpp"
#include "platform/app_dirs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "settings/app_settings.hpp"
#include "tick_bin/manifest.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickpack_reader.hpp"

namespace vd::local_data {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kDefaultSymbol = "EURUSD";

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool is_manifest_name(std::string_view name) { return lower_ascii(name) == kManifestName; }

std::string text_of(const stdfs::path& p) { return path_text(p); }

std::string os_error(int code) { return fs::IoError::from_errno(code).text; }

// Whole milliseconds since 1970 of a modification time; 0 before 1970.
std::uint64_t unix_ms(const struct timespec& t) {
  // A negative second count would turn into a huge number in the unsigned conversion below. For
  // later times, 1 s and 500000000 ns give 1000 + 500 = 1500.
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

void add_entry(PathSize& total, const struct stat& st) {
  total.size_bytes = saturating_add(total.size_bytes, static_cast<std::uint64_t>(st.st_size));
  total.modified_ms = std::max(total.modified_ms, unix_ms(st.st_mtim));
}

std::vector<stdfs::path> components(const stdfs::path& p) {
  std::vector<stdfs::path> out;
  for (const auto& part : p) {
    // Iterating "/a/b/" yields a last empty part for the trailing slash; dropping it makes the
    // path equal to "/a/b".
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Whether `inner` lies strictly inside `outer`, component by component.
bool strictly_inside(const stdfs::path& inner, const stdfs::path& outer) {
  const auto i = components(inner);
  const auto o = components(outer);
  // Whole components are compared, so "/database/x" is not inside "/data". Nothing is normalised
  // here; the caller passes canonical paths. The size test comes first because std::equal reads as
  // many parts of `i` as `o` has.
  return i.size() > o.size() && std::equal(o.begin(), o.end(), i.begin());
}

// Whether `inner` is `outer` or lies inside it, compared lexically.
bool inside_or_same(const stdfs::path& inner, const stdfs::path& outer) {
  // Normalising resolves "." and ".." in the text without touching the disk, so links are not
  // followed and the folders need not exist.
  const auto i = components(inner.lexically_normal());
  const auto o = components(outer.lexically_normal());
  return i.size() >= o.size() && std::equal(o.begin(), o.end(), i.begin());
}

std::string trimmed_text(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return {};
  return std::string(platform::trim_unicode_whitespace(it->get_ref<const std::string&>()));
}

// The text of `key`, or of `fallback` when `key` is absent.
std::string text_with_fallback(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
  auto it = object.find(std::string(key));
  // The fallback serves only an absent key. When `key` is present but holds something other than a
  // string, the result is empty even if the fallback has text.
  if (it == object.end()) it = object.find(std::string(fallback));
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Result<tickbin::MarketDataMeta, std::string> read_tick_file_meta(const stdfs::path& path) {
  const auto fail = [&](const tickbin::TickBinError& e) {
    return unexpected("open tickbin " + text_of(path) + ": " + e.display());
  };
  auto file = fs::File::open_read(path);
  if (!file) return fail(tickbin::TickBinError::io(file.error().text));
  tickbin::Header header;
  // The bytes go straight into the struct, so the file's header layout must equal that of
  // tickbin::Header in memory. Ticks are not read.
  auto n = file->read_at(std::as_writable_bytes(std::span(&header, 1)), 0);
  if (!n) return fail(tickbin::TickBinError::io(n.error().text));
  // A short read would leave part of the header unfilled, so the length is tested before the
  // fields. The magic comes next, so that a foreign file is reported as such and not as an unknown
  // version.
  if (*n != sizeof(header)) return fail(tickbin::TickBinError::invalid_header("file smaller than header"));
  if (header.magic != tickbin::kTickMagic) return fail(tickbin::TickBinError::bad_magic());
  if (header.version != tickbin::kTickVersion) return fail(tickbin::TickBinError::unknown_version(header.version));
  return tickbin::MarketDataMeta::from_header(header);
}

Result<tickbin::MarketDataMeta, std::string> read_tickpack_meta(const stdfs::path& path) {
  const auto inspect_error = [&](const std::string& e) { return unexpected("inspect tickpack " + text_of(path) + ": " + e); };
  auto manifest = tickbin::Manifest::read(tickbin::manifest_path(path));
  if (!manifest) return inspect_error(manifest.error().display());
  if (auto valid = manifest->validate(); !valid) return inspect_error(valid.error().display());
  auto info = manifest->summarize(text_of(path));
  if (!info) return inspect_error(info.error().display());
  if (info->columnar) {
    // Columnar packages are described by their manifest alone; no chunk is opened.
    tickbin::MarketDataMeta meta;
    meta.format = tickbin::MarketDataFormat::TickPack;
    meta.symbol = info->symbol;
    meta.digits = info->digits;
    meta.tick_count = info->tick_count;
    // A package without a first or last time reports 0 for it.
    meta.first_ns = info->first_ns.value_or(0);
    meta.last_ns = info->last_ns.value_or(0);
    return meta;
  }
  auto reader = tickbin::TickPackReader::open(path);
  if (!reader) return unexpected("open tickpack " + text_of(path) + ": " + reader.error().display());
  auto meta = reader->meta();
  meta.format = tickbin::MarketDataFormat::TickPack;
  return meta;
}

bool vanished_folder(const stdfs::path& folder) {
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone still counts as present.
  // Errors other than ENOENT, such as a denied permission, do not count as vanished.
  return ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::vector<stdfs::path> local_data_roots(const stdfs::path& app_dir, const stdfs::path& repository_dir) {
  std::vector<stdfs::path> roots{app_dir};
  // With "/u/app" as application folder, "/u/app/repo" adds no second root while "/u/repo" does.
  // An application folder inside the repository still gives two roots.
  if (!inside_or_same(repository_dir, app_dir)) roots.push_back(repository_dir);
  return roots;
}

Result<std::vector<stdfs::path>, std::string> local_data_roots() {
  auto app_dir = platform::app_local_data_dir();
  if (!app_dir) return unexpected(std::move(app_dir).error());
  auto repository = settings::data_repository_dir();
  if (!repository) return unexpected(std::move(repository).error());
  return local_data_roots(*app_dir, *repository);
}

bool has_temporary_output_ending(std::string_view name) {
  // "x.tmp.7.qxbars" counts as temporary through the last test, while a finished "x.qxbars" does
  // not.
  return name.ends_with(".tmp") || name.ends_with(".parts") || name.ends_with(".qxbody") ||
         (name.find(".tmp.") != std::string_view::npos && name.ends_with(".qxbars"));
}

bool is_own_temporary_name(std::string_view name) {
  // The leading dot is required: "a.tmp" has a temporary ending but is not claimed as this
  // program's own.
  if (!name.starts_with('.') || name == "." || name == "..") return false;
  return has_temporary_output_ending(name) || name.find(".vomar-delete-") != std::string_view::npos;
}

std::string local_data_path_key(std::string_view path_text) {
  const std::string key = catalog::normalized_path_key(platform::trim_unicode_whitespace(path_text));
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(key) : std::string_view(key).substr(slash + 1);
  // "D:\d\EU\Manifest.json" becomes "D:/d/EU". A slash at position 0 is kept, so "/manifest.json"
  // gives "/" and not an empty key. A bare "manifest.json" names no folder and stays as it is.
  if (slash != std::string::npos && is_manifest_name(name)) return key.substr(0, slash == 0 ? 1 : slash);
  return key;
}

bool same_local_data_path(std::string_view a, std::string_view b) {
  // The text comparison needs no disk access and also settles equal paths that do not exist;
  // canonical forms are needed only for links and relative spellings.
  if (local_data_path_key(a) == local_data_path_key(b)) return true;
  auto ca = platform::canonicalize(stdfs::path(std::string(a)));
  auto cb = platform::canonicalize(stdfs::path(std::string(b)));
  if (!ca || !cb) return false;
  const auto key = [](const stdfs::path& p) {
    // Trailing slashes are cut below, but a lone "/" must survive as the root.
    std::string k = catalog::normalized_path_key(text_of(p));
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    return k;
  };
  return key(*ca) == key(*cb);
}

bool is_local_tickpack_dir(const stdfs::path& path) {
  struct stat st {};
  // lstat makes a link to a package folder fail the directory test.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto text = fs::read_file(path / std::string(kManifestName), tickbin::kMaxManifestBytes);
  if (!text) return false;
  // With exceptions switched off, broken JSON comes back as a discarded value, which the next line
  // turns into a plain false.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  if (trimmed_text(doc, "symbol").empty()) return false;
  const auto version = doc.find("version");
  // One of three signs is enough once a symbol is present: this version text, the package version
  // below, or a known chunk format.
  if (version != doc.end() && version->is_string() && lower_ascii(version->get<std::string>()) == "tickpack-v1") return true;
  if (lower_ascii(text_with_fallback(doc, "tickpackVersion", "tickpack_version")) == "v4-local") return true;
  std::string format = lower_ascii(platform::trim_unicode_whitespace(text_with_fallback(doc, "chunkFormat", "chunk_format")));
  // Hyphens and underscores are treated alike: "V4-Columnar" is lowered to "v4-columnar" and then
  // matches "v4_columnar".
  for (char& c : format) c = c == '-' ? '_' : c;
  return format == "v3_row" || format == "v4_columnar" || format == "qxchunk_v3_row" || format == "qxchunk_v4_columnar";
}

bool is_repository_managed_data(const std::vector<stdfs::path>& roots, const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!is_local_tickpack_dir(path)) return false;
  } else {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 starts a hidden name and not an extension, so a file called just
    // ".tickbin" is refused, while "EURUSD.TickBin" is accepted.
    if (dot == std::string::npos || dot == 0 || lower_ascii(std::string_view(name).substr(dot + 1)) != "tickbin") return false;
  }
  // Links are resolved before the comparison, so a link placed under a root but pointing outside
  // it is not managed data. A root itself is refused too, because the test asks for strict
  // containment.
  auto canonical = platform::canonicalize(path);
  if (!canonical) return false;
  for (const auto& root : roots) {
    auto canonical_root = platform::canonicalize(root);
    if (canonical_root && strictly_inside(*canonical, *canonical_root)) return true;
  }
  return false;
}

Result<MarketDataFacts, std::string> read_market_data_meta(const stdfs::path& path) {
  // The name test covers a path to the manifest file itself, which is not a directory. A folder
  // that does not qualify as a package goes to the tick file reader, and its error is the one
  // reported.
  const bool tickpack = is_local_tickpack_dir(path) || is_manifest_name(path.filename().native());
  auto meta = tickpack ? read_tickpack_meta(path) : read_tick_file_meta(path);
  if (!meta) return unexpected(std::move(meta).error());
  auto size = path_size_bytes(path);
  if (!size) return unexpected(std::move(size).error());
  return MarketDataFacts{std::move(*meta), size->size_bytes};
}

std::string symbol_from_file_name(const stdfs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty()) return std::string(kDefaultSymbol);
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!platform::is_valid_utf8(stem)) return std::string(kDefaultSymbol);
  std::vector<std::string> runs;
  std::string run;
  const auto close_run = [&] {
    // A run longer than 12 letters is dropped whole, not shortened.
    if (run.size() >= 3 && run.size() <= 12) runs.push_back(run);
    run.clear();
  };
  for (char c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') {
      run.push_back(c);
    } else {
      close_run();
    }
  }
  // Closes a run that reaches the end of the stem, where no separator follows.
  close_run();
  // For "dax_eurusd_m1" the kept runs are DAX and EURUSD, M being too short; EURUSD wins although
  // it comes second. "dax_m1" leaves only DAX, which is then returned.
  for (const auto& r : runs) {
    if (r.size() >= 6) return r;
  }
  return runs.empty() ? std::string(kDefaultSymbol) : runs.front();
}

std::string symbol_for_data_path(const stdfs::path& path) {
  // Failure of any kind, including one while measuring the size, leads to the file name instead of
  // an error.
  if (auto facts = read_market_data_meta(path)) return facts->meta.symbol;
  return symbol_from_file_name(path);
}

Result<PathSize, std::string> path_size_bytes(const stdfs::path& path) {
  struct stat st {};
  struct stat lst {};
  // stat follows links and lstat does not. Only a real folder is walked; a link to a folder falls
  // through and reports the size and time of the target's own entry.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::lstat(path.c_str(), &lst) == 0 && !S_ISLNK(lst.st_mode)) {
    PathSize total;
    VD_TRY(add_directory_size(path, total));
    return total;
  }
  if (::stat(path.c_str(), &st) != 0) return unexpected("metadata " + text_of(path) + ": " + os_error(errno));
  return PathSize{static_cast<std::uint64_t>(st.st_size), unix_ms(st.st_mtim)};
}

// Calls itself for subfolders with the same `total`. On an error `total` keeps what was added so
// far, so a caller must not use it then.
Status add_directory_size(const stdfs::path& folder, PathSize& total) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return unexpected("read_dir " + text_of(folder) + ": " + os_error(errno));
  // The descriptor belongs to `dir` and must not be closed separately. Looking entries up through
  // it stays with the opened folder even if its path is renamed meanwhile.
  const int fd = ::dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on failure; only a cleared errno tells the two
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return unexpected("read_dir entry: " + os_error(errno));
      return {};
    }
    const std::string_view name = entry->d_name;
    // Following these entries would recurse without end.
    if (name == "." || name == "..") continue;
    if (shutdown_requested()) return unexpected(std::string(kShuttingDownText));
    struct stat st {};
    // Links are measured as links and never entered, so a link that points back up the tree cannot
    // cause a loop.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing (a file being replaced or deleted): it has no
      // size to add any more.
      if (errno == ENOENT) continue;
      return unexpected("read_dir entry: " + os_error(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      auto inner = add_directory_size(folder / entry->d_name, total);
      // A subfolder deleted during the walk is forgiven, and what it had already added stays in
      // the total. Other errors, a shutdown among them, end the walk at every level as long as the
      // subfolder still exists.
      if (!inner && !vanished_folder(folder / entry->d_name)) return inner;
    } else {
      add_entry(total, st);
    }
  }
}

}  // namespace vd::local_data
