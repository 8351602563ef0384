#include "tick_bin/session_bars.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/parallel_parts.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/manifest.hpp"
#include "tickpack_json.hpp"

namespace vd::tickbin {

namespace stdfs = std::filesystem;

// ---- BarCacheMap ----

SharedBarCache BarCacheMap::find(Granularity g) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(g);
  return it == entries_.end() ? nullptr : it->second;
}

SharedBarCache BarCacheMap::insert(Granularity g, SharedBarCache file) {
  std::lock_guard lock(mutex_);
  return entries_.try_emplace(g, std::move(file)).first->second;
}

bool bar_cache_fits_tick_file(const BarCacheFile& cache, const TickFile& ticks, Granularity g) {
  if (cache.file_stamp().mtime_ns < ticks.file_stamp().mtime_ns) return false;
  const std::span<const Bar> bars = cache.bars();
  const std::span<const Tick> records = ticks.ticks();
  std::uint64_t counted = 0;
  for (const Bar& b : bars) counted += b.tick_count;  // at most 2^32 per bar, within the mapped count of bars
  if (counted != records.size()) return false;
  if (records.empty()) return bars.empty();
  return !bars.empty() && bars.front().start_ns == bucket_start(g, records.front().time_ns) &&
         bars.back().start_ns == bucket_start(g, records.back().time_ns);
}

TbResult<BarCacheFile> open_tick_file_sidecar(const stdfs::path& path, const TickFile& ticks, Granularity g) {
  auto file = open_bar_cache(bar_cache_sidecar_path(path, g), g);
  if (!file) return file;
  if (!bar_cache_fits_tick_file(*file, ticks, g)) {
    return unexpected(TickBinError::invalid_header("bar cache does not belong to its tick file"));
  }
  return file;
}

namespace {

void warn(const std::string& message) {
  if (log::enabled(log::Level::Warn, kBarsLogTarget)) log::warn(kBarsLogTarget, message);
}

std::size_t bar_lower_bound(std::span<const Bar> bars, std::int64_t time_ns) {
  auto it = std::partition_point(bars.begin(), bars.end(), [&](const Bar& b) { return b.start_ns < time_ns; });
  return static_cast<std::size_t>(it - bars.begin());
}

void append_bars(std::vector<Bar>& out, std::span<const Bar> bars, std::size_t from, std::size_t to) {
  if (to > from) out.insert(out.end(), bars.begin() + static_cast<std::ptrdiff_t>(from), bars.begin() + static_cast<std::ptrdiff_t>(to));
}

// The aggregation rule of aggregate_ticks_to_bars, appended to `out` without
// sizing the result by the tick count (a day of bars from millions of ticks).
void append_aggregate(std::vector<Bar>& out, std::span<const Tick> ticks, Granularity g) {
  BarAccumulator acc(g);
  acc.add_ticks(ticks, out);
  if (auto last = acc.take_open()) out.push_back(*last);
}

// Below this many ticks a pass is done before helper threads start.
constexpr std::size_t kTicksPerPart = std::size_t{1} << 18;
constexpr std::size_t kMostParts = 4;

// append_aggregate over ticks in memory, in a few runs at once. A run starts
// only where a tick's bucket differs from the one before it: there one pass
// closes the bar of the earlier tick and opens a new one with the later
// tick alone, as a run of its own would, so the bars are the same.
void append_aggregate_in_parts(std::vector<Bar>& out, std::span<const Tick> ticks, Granularity g) {
  const std::size_t n = ticks.size();
  const std::size_t parts = std::min(n / kTicksPerPart, kMostParts);
  std::vector<std::size_t> cuts{0};
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t at = n * k / parts;
    if (at <= cuts.back()) continue;
    const std::int64_t bucket = bucket_start(g, ticks[at].time_ns);
    // The first tick past that bucket when the ticks are in time order. Out
    // of order, the search still ends between a tick whose bucket is not
    // later and one whose bucket is; the cut rests on that, so it is checked.
    const auto past = std::partition_point(ticks.begin() + static_cast<std::ptrdiff_t>(at), ticks.end(),
                                           [&](const Tick& t) { return bucket_start(g, t.time_ns) <= bucket; });
    const auto cut = static_cast<std::size_t>(past - ticks.begin());
    if (cut >= n || cut <= cuts.back()) continue;
    if (bucket_start(g, ticks[cut - 1].time_ns) == bucket_start(g, ticks[cut].time_ns)) continue;
    cuts.push_back(cut);
  }
  cuts.push_back(n);
  if (cuts.size() <= 2) {
    append_aggregate(out, ticks, g);
    return;
  }
  std::vector<std::vector<Bar>> runs(cuts.size() - 1);
  run_each(runs.size(), static_cast<unsigned>(runs.size()), [&](std::size_t k) {
    append_aggregate(runs[k], ticks.subspan(cuts[k], cuts[k + 1] - cuts[k]), g);
  });
  std::size_t total = out.size();
  for (const auto& r : runs) total += r.size();
  out.reserve(total);
  for (const auto& r : runs) out.insert(out.end(), r.begin(), r.end());
}

// Ticks between two reports of a pass that reports its bars (a megabyte).
constexpr std::size_t kTicksPerReport = (std::size_t{1} << 20) / sizeof(Tick);

// append_aggregate, reporting the closed bars every kTicksPerReport ticks
// while more ticks follow. The accumulator carries the open bar from one
// stretch to the next, so the bars are those of one pass.
void append_aggregate_reporting(std::vector<Bar>& out, std::span<const Tick> ticks, Granularity g,
                                const std::function<void(std::span<const Bar>)>& report) {
  BarAccumulator acc(g);
  std::size_t reported = out.size();
  for (std::size_t from = 0; from < ticks.size(); from += kTicksPerReport) {
    acc.add_ticks(ticks.subspan(from, std::min(kTicksPerReport, ticks.size() - from)), out);
    if (from + kTicksPerReport < ticks.size() && out.size() > reported) {
      report(std::span<const Bar>(out).subspan(reported));
      reported = out.size();
    }
  }
  if (auto last = acc.take_open()) out.push_back(*last);
}

// ---- tick file ----

std::vector<Bar> tick_file_bars(const TickFile& file, const stdfs::path& path, BarCacheMap& caches, Granularity g,
                                std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                                const BarQueryOptions& options) {
  const std::span<const Tick> ticks = file.ticks();
  const std::size_t n = ticks.size();
  std::size_t c = 0;
  std::size_t e = n;
  if (start && end) {
    std::tie(c, e) = file.lower_bounds(*start, *end);
  } else if (start) {
    c = file.lower_bound(*start);
  } else if (end) {
    e = file.lower_bound(*end);
  }
  std::vector<Bar> out;
  if (c >= n || e <= c) return out;
  const std::span<const Tick> selected = ticks.subspan(c, e - c);

  SharedBarCache cache = caches.find(g);
  if (!cache) {
    auto opened = open_tick_file_sidecar(path, file, g);
    if (!opened) {
      if (file.prepare_pass(c, e)) {
        append_aggregate_in_parts(out, selected, g);
      } else if (options.on_bars) {
        append_aggregate_reporting(out, selected, g, options.on_bars);
      } else {
        append_aggregate(out, selected, g);
      }
      return out;
    }
    cache = caches.insert(g, std::make_shared<const BarCacheFile>(std::move(opened).value()));
  }

  const std::int64_t x = bucket_start(g, ticks[c].time_ns);
  const std::int64_t l = bucket_start(g, ticks[e - 1].time_ns);
  if (x == l) {
    append_aggregate(out, selected, g);
    return out;
  }
  // The first index past the first bucket, by its end (ticks are in time
  // order), never before c nor past e.
  const std::size_t i = std::clamp(file.lower_bound(bucket_end(g, ticks[c].time_ns)), c + 1, e);
  const std::span<const Bar> bars = cache->bars();
  const std::size_t from = bar_lower_bound(bars, saturating_add<std::int64_t>(x, 1));
  const std::size_t to = std::max(from, bar_lower_bound(bars, l));
  // The first and the last bucket give a bar each.
  out.reserve((to - from) + 2 + options.spare_bars);
  append_aggregate(out, ticks.subspan(c, i - c), g);
  append_bars(out, bars, from, to);

  const std::size_t j = std::min(std::max(i, file.lower_bound(l)), e);
  append_aggregate(out, ticks.subspan(j, e - j), g);
  return out;
}

// ---- tick package ----

std::optional<stdfs::path> tickpack_root(const stdfs::path& data_path) {
  std::error_code ec;
  const auto status = stdfs::symlink_status(data_path, ec);
  if (!ec && stdfs::is_directory(status)) return data_path;
  if (!data_path.has_parent_path()) return std::nullopt;
  return data_path.parent_path();
}

// A manifest bar path as a relative path of plain components, or nothing when
// it could name a file outside the package.
std::optional<stdfs::path> safe_bar_path(std::string_view raw) {
  std::string text(detail::trim_unicode(raw));
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::replace(text.begin(), text.end(), '\\', '/');
  if (!detail::ascii_lower(text).ends_with(".qxbars")) return std::nullopt;
  if (text.front() == '/') return std::nullopt;
  // A drive prefix ("C:...") names a root on the systems that write these
  // manifests.
  if (text.size() >= 2 && text[1] == ':') return std::nullopt;
  stdfs::path out;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t slash = std::min(text.find('/', from), text.size());
    const std::string_view part = std::string_view(text).substr(from, slash - from);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out /= std::string(part);
    from = slash + 1;
  }
  return out;
}

// Bar files of `g` listed in the manifest: nothing when the manifest has no
// bar listing (the folder layout is used then), an empty list when it has one
// without a usable entry of `g`.
std::optional<std::vector<stdfs::path>> manifest_bar_files(const stdfs::path& root, Granularity g) {
  auto text = fs::read_file(root / kManifestFileName, kMaxManifestBytes);
  if (!text) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto bars = doc.find("bars");
  if (bars == doc.end() || !bars->is_object() || bars->empty()) return std::nullopt;
  auto chunks = bars->find("chunks");
  if (chunks == bars->end() || !chunks->is_array()) return std::nullopt;

  std::vector<stdfs::path> files;
  const std::string_view wanted = granularity_short_name(g);
  for (const nlohmann::json& entry : *chunks) {
    if (!entry.is_object() || entry.empty()) continue;
    auto tf = entry.find("timeframe");
    if (tf == entry.end() || !tf->is_string()) continue;
    if (!detail::iequals_ascii(detail::trim_unicode(tf->get_ref<const std::string&>()), wanted)) continue;

    std::optional<stdfs::path> relative;
    for (const char* key : {"installFile", "install_file", "file"}) {
      auto v = entry.find(key);
      if (v == entry.end()) continue;
      if (v->is_string()) relative = safe_bar_path(v->get_ref<const std::string&>());
      break;
    }
    if (!relative) {
      auto id = entry.find("id");
      warn("skip unsafe tickpack bar cache path in manifest chunk " +
           (id != entry.end() && id->is_string() ? id->get<std::string>() : std::string("<unknown>")));
      continue;
    }
    files.push_back(std::move(*relative));
  }
  return files;
}

bool has_qxbars_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  return detail::iequals_ascii(std::string_view(name).substr(dot + 1), "qxbars");
}

// Bar files of `g` in bars/<short name>/year/<any>/, relative to the root.
std::vector<stdfs::path> directory_bar_files(const stdfs::path& root, Granularity g) {
  const stdfs::path base = stdfs::path("bars") / std::string(granularity_short_name(g)) / "year";
  std::vector<stdfs::path> files;
  std::error_code ec;
  stdfs::directory_iterator years(root / base, ec);
  if (ec) return files;
  for (; years != stdfs::directory_iterator(); years.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    const auto status = years->symlink_status(kind_ec);
    if (kind_ec || !stdfs::is_directory(status)) continue;
    std::error_code list_ec;
    stdfs::directory_iterator inner(years->path(), list_ec);
    if (list_ec) continue;
    for (; inner != stdfs::directory_iterator(); inner.increment(list_ec)) {
      if (list_ec) break;
      const std::string name = inner->path().filename().string();
      if (has_qxbars_extension(name)) files.push_back(base / years->path().filename() / name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Whole buckets of the files inside the bounds, or, for ranges that do not
// start and end on bucket starts, the buckets that end by the end bound.
std::vector<Bar> bars_from_files(const std::vector<BarCacheFile>& files, Granularity g,
                                 std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  const bool aligned = (!start || bucket_start(g, *start) == *start) && (!end || bucket_start(g, *end) == *end);
  std::vector<Bar> out;
  for (const BarCacheFile& f : files) {
    const std::span<const Bar> bars = f.bars();
    const std::size_t lo = start ? bar_lower_bound(bars, *start) : 0;
    std::size_t hi = bars.size();
    if (end) {
      // Not aligned: the bars that start at or before end - width (width > 0,
      // so the bound plus one cannot overflow).
      hi = aligned ? bar_lower_bound(bars, *end) : bar_lower_bound(bars, saturating_sub(*end, fixed_width_ns(g)) + 1);
    }
    append_bars(out, bars, lo, hi);
  }
  return out;
}

// 30m from 15m files and 1mn from 4h files: whole source bars inside the
// bounds, merged into buckets of `g`.
std::optional<std::vector<Bar>> derived_bars(const stdfs::path& data_path, Granularity g, std::uint64_t* unreadable,
                                             std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  Granularity from;
  if (g == Granularity::M30) {
    from = Granularity::M15;
  } else if (g == Granularity::MN1) {
    from = Granularity::H4;
  } else {
    return std::nullopt;
  }
  auto files = tickpack_bar_cache_entries(data_path, from, unreadable);
  if (!files) return std::nullopt;
  const std::int64_t k = fixed_width_ns(from);
  std::vector<Bar> out;
  BarAccumulator acc(g);
  for (const BarCacheFile& f : *files) {
    for (const Bar& b : f.bars()) {
      if (start && b.start_ns < *start) continue;
      if (end && saturating_add(b.start_ns, k) > *end) continue;
      if (auto closed = acc.add(b.start_ns, b.open, b.high, b.low, b.close, b.tick_count)) out.push_back(*closed);
    }
  }
  if (auto last = acc.take_open()) out.push_back(*last);
  return out;
}

std::vector<Bar> aggregate_pack_ticks(const TickPackReader& pack, Granularity g, std::optional<std::int64_t> start,
                                      std::optional<std::int64_t> end, std::uint64_t cap, bool* over_cap,
                                      std::uint64_t* unreadable) {
  const std::uint64_t a = start ? pack.seek_ms(*start) : 0;
  const std::uint64_t b = end ? std::min(pack.tick_count(), pack.seek_ms(*end)) : pack.tick_count();
  const std::uint64_t count = b > a ? b - a : 0;
  std::vector<Bar> out;
  if (count > cap) {
    warn("skip uncached tickpack bar aggregation for " + std::string(granularity_short_name(g)) + ": window exceeds " +
         std::to_string(cap) + " ticks");
    if (over_cap != nullptr) *over_cap = true;
    return out;
  }
  BarAccumulator acc(g);
  for (std::uint64_t i = a; i < b; ++i) {
    auto tick = pack.tick_at(i);
    if (!tick) {
      if (unreadable != nullptr) *unreadable += b - i;
      break;
    }
    if (auto closed = acc.add_tick(tick->time_ns, tick->bid)) out.push_back(*closed);
  }
  if (auto last = acc.take_open()) out.push_back(*last);
  return out;
}

std::vector<Bar> tickpack_bars(const TickPackReader& pack, const stdfs::path& data_path, Granularity g,
                               std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                               const BarQueryOptions& options) {
  if (auto files = tickpack_bar_cache_entries(data_path, g, options.unreadable)) {
    auto out = bars_from_files(*files, g, start, end);
    if (!out.empty()) return out;
  } else if (auto derived = derived_bars(data_path, g, options.unreadable, start, end); derived && !derived->empty()) {
    return std::move(*derived);
  }
  // Bar files that do not cover the range: the ticks still answer, within the cap.
  return aggregate_pack_ticks(pack, g, start, end, options.tickpack_tick_cap, options.over_tick_cap,
                              options.unreadable);
}

}  // namespace

std::optional<std::vector<BarCacheFile>> tickpack_bar_cache_entries(const stdfs::path& data_path, Granularity g,
                                                                    std::uint64_t* unreadable) {
  const auto root = tickpack_root(data_path);
  if (!root) return std::nullopt;
  std::vector<stdfs::path> relative;
  if (auto listed = manifest_bar_files(*root, g)) {
    relative = std::move(*listed);
  } else {
    relative = directory_bar_files(*root, g);
  }
  if (relative.empty()) return std::nullopt;

  std::vector<BarCacheFile> files;
  for (const stdfs::path& rel : relative) {
    auto opened = BarCacheFile::open_beneath(*root, rel, g);
    if (!opened) {
      warn("skip unreadable tickpack bar cache " + (*root / rel).string() + ": " + opened.error().display());
      if (unreadable != nullptr) ++*unreadable;
      continue;
    }
    files.push_back(std::move(opened).value());
  }
  if (files.empty()) return std::nullopt;
  std::stable_sort(files.begin(), files.end(), [](const BarCacheFile& a, const BarCacheFile& b) {
    return a.header().first_start_ns < b.header().first_start_ns;
  });
  return files;
}

std::vector<Bar> bars_for_granularity(const MarketDataSource& source, const stdfs::path& data_path,
                                      BarCacheMap& caches, Granularity g, std::optional<std::int64_t> start,
                                      std::optional<std::int64_t> end, const BarQueryOptions& options) {
  if (const TickFile* file = source.tick_file()) {
    std::vector<Bar> out = tick_file_bars(*file, data_path, caches, g, start, end, options);
    // The first reply is made: the warm-up may read the whole file now.
    if (options.release_warmup) release_bar_cache_warmup(data_path);
    return out;
  }
  return tickpack_bars(*source.tick_pack(), data_path, g, start, end, options);
}

}  // namespace vd::tickbin
