/*
 * Builds the health report of a local data path by one of two routes. A tick file is opened and
 * handed whole to the shared scan. A tick package is checked piece by piece: manifest entries
 * against the disk, then bar caches, then a sample of ticks, with the counts turned into notes and
 * a score at the end. Failing to open the tick file or to read the package's basic information is
 * an error, whereas later problems become findings that lower the score.
 */
#include "local_data/health/local_report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "local_data/catalog/local_data.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "local_data/local_index/asset_index.hpp"
#include "local_data/local_index/manifest_summary.hpp"
#include "platform/text.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickpack_reader.hpp"

namespace vd::health {

namespace stdfs = std::filesystem;

namespace {

// Sampling whole runs of neighbours, and not just scattered ticks, is what makes the time-order
// checks possible, since these compare adjacent indices only.
constexpr std::uint64_t kSampleSpan = 256;
constexpr std::uint64_t kSampleSpread = 64;

// Limits are in points, so their price size depends on the digits: 300 points at 2 digits is 3.00,
// while 1500 points at 5 digits is 0.01500. The full scan derives its limit from the median spread
// instead.
double sample_threshold(std::uint32_t digits) {
  if (digits <= 2) return 300;
  if (digits == 3) return 3000;
  if (digits == 4) return 1000;
  return 1500;
}

// The line is dropped once the issue list is full, so callers bump their counter separately and
// the totals stay complete.
void push_detail(std::vector<HealthIssue>& issues, std::string kind, std::uint64_t index, const tickbin::Tick& tick,
                 std::optional<double> spread, std::string message) {
  push_issue(issues, {std::move(kind), time_ms(tick.time_ns), index, {}, spread, tick.bid, tick.ask, {}, std::move(message)});
}

// Fills each "{}" from left to right. With too few values the remaining "{}" stay in the text, and
// surplus values are ignored: "a {} b {}" with only 3 gives "a 3 b {}".
std::string with_counts(std::string_view pattern, std::initializer_list<std::uint64_t> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}" && it != values.end()) {
      out += std::to_string(*it++);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

Result<ProjectHealthReport, std::string> tick_file_report(std::string_view data_path, std::string_view granularity) {
  auto file = tickbin::TickFile::open(stdfs::path(std::string(data_path)));
  if (!file) return unexpected("open tickbin " + std::string(data_path) + ": " + file.error().display());
  return scan_tick_bar_quality(file->ticks(), granularity, file->header().digits, data_path);
}

// Accepts the package folder or the manifest inside it. The timeframe only labels the report here;
// it does not select which bar caches or ticks are checked.
Result<ProjectHealthReport, std::string> package_report(std::string_view data_path, std::string_view granularity) {
  const stdfs::path given{std::string(data_path)};
  stdfs::path dir = given;
  if (platform::ascii_lower(given.filename().string()) == "manifest.json") {
    // A bare "manifest.json" has no parent part, so there is no folder name to work with.
    if (!given.has_parent_path()) return unexpected("manifest path has no parent: " + std::string(data_path));
    dir = given.parent_path();
  }
  auto summary = local_index::read_tickpack_manifest_summary(dir);
  if (!summary) return unexpected(std::move(summary).error());
  auto pack = local_index::open_tickpack_dir(dir);
  if (!pack) return unexpected("inspect tickpack " + path_text(dir) + ": " + pack.error().display());

  ProjectHealthReport r;
  r.source_label = path_text(dir);
  r.granularity = std::string(granularity);
  r.tick_count = pack->info.tick_count;
  if (pack->info.first_ns) r.first_ms = time_ms(*pack->info.first_ns);
  if (pack->info.last_ns) r.last_ms = time_ms(*pack->info.last_ns);

  std::uint64_t missing = 0, mismatched = 0, unsafe = 0, bars_failed = 0;
  for (const auto& e : summary->chunk_entries) {
    // Paths come from the manifest, so each is checked before being joined to the folder; a
    // rejected one is counted and never looked up on disk.
    auto safe = local_index::check_safe_chunk_path(e.install_path, e.id);
    if (!safe) {
      bump(unsafe);
      push_issue(r.issues, {"unsafeChunkPath", {}, {}, {}, {}, {}, {}, {}, "分片路径不安全: " + e.id + " (" + safe.error() + ")"});
      continue;
    }
    const stdfs::path file = dir / *safe;
    struct stat st {};
    // Anything but a regular file counts as missing, including a folder of the same name.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      bump(missing);
      push_issue(r.issues, {"missingChunk", {}, {}, {}, {}, {}, {}, {}, "分片文件缺失: " + *safe});
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // An entry without a recorded size is not compared. A mismatch does not end the checks, so a
    // bar cache of the wrong size is still opened below and can be counted a second time if that
    // fails.
    if (e.raw_size && *e.raw_size != size) {
      bump(mismatched);
      push_issue(r.issues, {"chunkSizeMismatch", {}, {}, {}, {}, {}, {}, {},
                            "分片大小不一致: " + *safe + "，manifest=" + std::to_string(*e.raw_size) +
                                "，本地=" + std::to_string(size)});
    }
    if (e.kind != "bar") continue;
    const auto g = local_index::bar_cache_timeframe_label(*safe);
    if (!g) continue;
    auto cache = tickbin::BarCacheFile::open(file, *g);
    if (!cache) {
      bump(bars_failed);
      push_issue(r.issues, {"barCacheOpenFailed", {}, {}, {}, {}, {}, {}, {},
                            "K线缓存无法打开: " + *safe + " (" + cache.error().display() + ")"});
      continue;
    }
    // Adds up the bars of all caches that open, across their timeframes.
    bump(r.bar_count, cache->bar_count());
  }
  // For a package this field counts chunk problems, not holes between bars: 2 missing files and 1
  // wrong size give 3. Rejected paths are left out and appear only in the notes and score.
  bump(r.bar_gap_count, missing);
  bump(r.bar_gap_count, mismatched);
  bump(r.bar_gap_count, bars_failed);

  const std::uint32_t digits = pack->info.digits;
  const double point = std::pow(10.0, -static_cast<double>(digits));
  const double threshold = sample_threshold(digits);
  std::uint64_t sampled = 0;
  std::optional<std::string> reader_failure;
  auto reader = tickbin::TickPackReader::open(dir);
  if (!reader) {
    reader_failure = "TickPack Reader 打开失败: " + reader.error().display();
    push_issue(r.issues, {"tickpackOpenFailed", {}, {}, {}, {}, {}, {}, {}, *reader_failure});
  } else {
    std::optional<std::pair<std::uint64_t, tickbin::Tick>> previous;
    for (const std::uint64_t index : package_sample_indices(reader->tick_count())) {
      auto tick = reader->tick_at(index);
      // A tick that cannot be read is skipped without replacing the previous one, so the tick
      // after it is no longer adjacent and its time is not compared.
      if (!tick) continue;
      ++sampled;
      // Where the sample jumps, say from index 255 to 372, the two ticks are not neighbours and
      // equal or reversed times are not looked for.
      if (previous && previous->first + 1 == index) {
        if (tick->time_ns < previous->second.time_ns) {
          bump(r.tick_out_of_order_count);
          push_detail(r.issues, "tickOutOfOrder", index, *tick, {}, "抽样发现 tick 时间倒序。");
        } else if (tick->time_ns == previous->second.time_ns) {
          bump(r.tick_duplicate_count);
          push_detail(r.issues, "tickDuplicate", index, *tick, {}, "抽样发现 tick 时间戳重复。");
        }
      }
      // Set before the quote check, so a tick with a bad price still serves as the time reference
      // for the next one.
      previous = {index, *tick};
      if (!std::isfinite(tick->bid) || !std::isfinite(tick->ask) || tick->bid <= 0 || tick->ask <= 0) {
        bump(r.invalid_quote_count);
        push_detail(r.issues, "invalidQuote", index, *tick, {}, "抽样发现无效报价。");
        continue;
      }
      // With 5 digits, a bid of 1.10000 and an ask of 1.10020 give about 20 points, far below the
      // limit of 1500.
      const double p = (tick->ask - tick->bid) / point;
      if (p < 0) {
        bump(r.negative_spread_count);
        push_detail(r.issues, "negativeSpread", index, *tick, p, "抽样发现负点差，通常意味着 Bid/Ask 列序或源数据异常。");
      } else if (p > threshold) {
        bump(r.large_spread_count);
        push_detail(r.issues, "largeSpread", index, *tick, p, "抽样发现异常点差 " + fixed(p, 0) + " points。");
      }
    }
  }

  std::vector<std::string> notes;
  if (missing > 0) notes.push_back(with_counts("发现 {} 个 manifest 引用分片缺失。", {missing}));
  if (mismatched > 0) notes.push_back(with_counts("发现 {} 个分片大小与 manifest 不一致。", {mismatched}));
  if (unsafe > 0) notes.push_back(with_counts("发现 {} 个不安全分片路径。", {unsafe}));
  if (bars_failed > 0) notes.push_back(with_counts("发现 {} 个 K线缓存无法打开。", {bars_failed}));
  // The all-passed note is added only when the reader opened and no earlier note exists, so it
  // never stands beside a failure.
  if (reader_failure) {
    notes.push_back(*reader_failure);
  } else if (notes.empty()) {
    notes.emplace_back("TickPack 清单、分片文件和 K线缓存轻量检查通过。");
  }
  if (sampled > 0) {
    const bool clean = r.tick_out_of_order_count == 0 && r.tick_duplicate_count == 0 && r.invalid_quote_count == 0 &&
                       r.negative_spread_count == 0 && r.large_spread_count == 0;
    notes.push_back(clean ? with_counts("抽样检查 {} 个 tick，未发现负点差、无效报价或明显异常点差。", {sampled})
                          : with_counts("抽样检查 {} 个 tick：负点差 {}、无效报价 {}、异常点差 {}。",
                                        {sampled, r.negative_spread_count, r.invalid_quote_count, r.large_spread_count}));
  }
  // Each count is capped at 8 before weighting, so one kind of problem has a bounded cost. Two
  // missing files and one unopened bar cache give 100 - 20 - 5 = 75; 20 missing files cost 80, the
  // same as 8.
  const auto cap = [](std::uint64_t n) { return static_cast<std::int64_t>(std::min<std::uint64_t>(n, 8)); };
  std::int64_t raw = 100 - 10 * (cap(missing) + cap(mismatched) + cap(unsafe) + cap(r.invalid_quote_count)) -
                     5 * cap(bars_failed) - 12 * (cap(r.negative_spread_count) + cap(r.tick_out_of_order_count)) -
                     3 * (cap(r.large_spread_count) + cap(r.tick_duplicate_count));
  const bool open_failed_held = std::any_of(r.issues.begin(), r.issues.end(),
                                            [](const HealthIssue& i) { return i.kind == "tickpackOpenFailed"; });
  // With no other finding this leaves 70, the lowest score that is not yet labelled abnormal.
  if (open_failed_held) raw -= 30;
  r.quality = quality_summary(raw, std::move(notes));
  return r;
}

}  // namespace

// For n = 1000 the runs are 0 to 255, 372 to 627 and 744 to 999, and the spread adds 0, 15, 31 and
// so on up to 999. The set removes overlaps, so a small package is simply read in full, and n = 0
// gives an empty set.
std::set<std::uint64_t> package_sample_indices(std::uint64_t n) {
  std::set<std::uint64_t> out;
  const std::uint64_t j = std::min(n, kSampleSpan);
  for (std::uint64_t i = 0; i < j; ++i) out.insert(i);
  const std::uint64_t m = n / 2 >= j / 2 ? n / 2 - j / 2 : 0;
  for (std::uint64_t i = m; i < std::min(n, m + j); ++i) out.insert(i);
  for (std::uint64_t i = n - j; i < n; ++i) out.insert(i);
  // A single tick would make the divisor c - 1 zero; index 0 is already in the set by then.
  if (n > 1) {
    const std::uint64_t c = std::min(n, kSampleSpread);
    for (std::uint64_t k = 0; k < c; ++k) {
      // k * (n - 1) cannot overflow for k < 64 unless n is near 2^58.
      __extension__ typedef unsigned __int128 Wide;
      const Wide v = static_cast<Wide>(k) * (n - 1) / (c - 1);
      out.insert(static_cast<std::uint64_t>(v));
    }
  }
  return out;
}

Result<ProjectHealthReport, std::string> build_local_data_health_report(std::string_view data_path,
                                                                        std::string_view granularity) {
  const stdfs::path path{std::string(data_path)};
  // The name test catches a path to the manifest itself. Whatever matches neither test is opened
  // as a tick file, so an unknown format ends as an open error.
  if (local_data::is_local_tickpack_dir(path) || platform::ascii_lower(path.filename().string()) == "manifest.json") {
    return package_report(data_path, granularity);
  }
  return tick_file_report(data_path, granularity);
}

}  // namespace vd::health
