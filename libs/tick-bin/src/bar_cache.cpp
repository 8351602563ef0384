/*
 * Builds bar files for several timeframes from one tick stream and reads them back through a
 * memory map. Minute bars are the common source: BarCacheBuilder hands each closed one to pass_on,
 * which writes it if M1 was requested and folds it into the coarser levels. Every level writes to
 * a temporary file; after finish has completed them, commit_bar_cache syncs each one and renames
 * it to its final name. The list from targets has to be taken before finish, which gives up the
 * writers. On reading, the header is checked before any bar is exposed.
 */
#include "tick_bin/bar_cache.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/temp_sweep.hpp"
#include "common/time.hpp"
#include "storage_io.hpp"

namespace vd::tickbin {

namespace stdfs = std::filesystem;

// The full tick file name is kept, extension included: "a.tickbin" becomes "a.tickbin.", the
// timeframe label, then ".qxbars". The warm-up's clean-up of leftovers matches this same prefix
// and suffix, so the two must change together.
stdfs::path bar_cache_path(const stdfs::path& tick_file, Granularity g) {
  std::string name = tick_file.filename().string();
  if (name.empty() || name == "." || name == "..") name = "ticks.tickbin";
  name += ".";
  name += granularity_label(g);
  name += ".qxbars";
  return tick_file.parent_path() / name;
}

namespace {

constexpr std::string_view kBarCacheSuffix = ".qxbars";

// The system reads a path only up to its first NUL: a name with one inside
// could end in the suffix here and name the user's tick file there.
TbResult<void> check_bar_cache_name(const std::string& name) {
  // The size must exceed the suffix's 7 characters, so a file called just ".qxbars" is refused.
  if (name.find('\0') == std::string::npos && name.size() > kBarCacheSuffix.size() && name.ends_with(kBarCacheSuffix)) {
    return {};
  }
  std::string shown = name;
  std::replace(shown.begin(), shown.end(), '\0', '?');
  return unexpected(TickBinError::io("not a bar cache name: " + shown));
}

}  // namespace

// The temporary file shares the final path's folder, so the later rename stays within one file
// system.
TbResult<stdfs::path> bar_cache_temp_path(const stdfs::path& final_path) {
  const std::string name = final_path.filename().string();
  VD_TRY(check_bar_cache_name(name));
  // The process id and the time in ns keep concurrent builders and leftovers
  // of earlier runs apart; the leading dot keeps the file out of listings.
  return final_path.parent_path() /
         temporary_name(name, static_cast<std::uint32_t>(::getpid()), now_ns(), TemporaryStyle::Hidden);
}

// ---- BarFileWriter ----

TbResult<BarFileWriter> BarFileWriter::create(const stdfs::path& path, Granularity g) {
  auto file = fs::File::create_truncate(path);
  if (!file) return unexpected(detail::io_error(file.error()));
  BarFileWriter writer(std::move(file).value());
  writer.header_.timeframe_minutes = granularity_minutes(g);
  // This first header only reserves its place ahead of the bars. Count and first and last start
  // are unknown until finish writes the header again at offset 0.
  if (auto r = writer.out_->write(detail::bytes_of(writer.header_)); !r) {
    return unexpected(detail::io_error(r.error()));
  }
  return writer;
}

TbResult<void> BarFileWriter::append_bar(const Bar& bar) {
  if (!out_) return unexpected(TickBinError::io("writer is closed"));
  // Starts must strictly increase: after a bar at 60, one at 60 or 0 is refused and the header
  // stays as it was. The count test lets the first bar have any start, even a negative one.
  if (header_.bar_count > 0 && bar.start_ns <= last_start_) {
    return unexpected(TickBinError::out_of_order(last_start_, bar.start_ns));
  }
  if (header_.bar_count == 0) header_.first_start_ns = bar.start_ns;
  ++header_.bar_count;
  header_.last_start_ns = bar.start_ns;
  last_start_ = bar.start_ns;
  // The copy forces the reserved bytes to zero in the file whatever the caller left in them.
  Bar record = bar;
  record.reserved = 0;
  if (auto r = out_->write(detail::bytes_of(record)); !r) return unexpected(detail::io_error(r.error()));
  // The buffer is flushed first because a sync only covers bytes already handed to the system. The
  // count was just raised, so it is at least 1 here.
  if (header_.bar_count % kBarSyncEvery == 0) {
    if (auto r = out_->flush(); !r) return unexpected(detail::io_error(r.error()));
    if (auto r = out_->file().sync(); !r) return unexpected(detail::io_error(r.error()));
  }
  return {};
}

TbResult<std::uint64_t> BarFileWriter::finish() && {
  if (!out_) return unexpected(TickBinError::io("writer is closed"));
  // Moving the writer out closes the file on every return below, and a later append or finish
  // reports "writer is closed".
  fs::BufferedWriter out = std::move(*out_);
  out_.reset();
  if (auto r = out.flush(); !r) return unexpected(detail::io_error(r.error()));
  // The real count is written only after all bars have been flushed. Nothing is synced here;
  // commit_bar_cache does that before the rename.
  if (auto r = out.file().write_all_at(detail::bytes_of(header_), 0); !r) {
    return unexpected(detail::io_error(r.error()));
  }
  out.file().close();
  return header_.bar_count;
}

// ---- BarCacheBuilder ----

TbResult<BarCacheBuilder> BarCacheBuilder::create(const stdfs::path& tick_file,
                                                  std::span<const Granularity> requested) {
  // Indexing by code drops duplicates and fixes the order: a request of H1, M5, M5 opens one M5
  // writer (code 1), then one H1 writer (code 4).
  std::array<bool, kGranularityCount> wanted{};
  for (Granularity g : requested) wanted[granularity_code(g)] = true;

  BarCacheBuilder builder;
  auto open_writer = [&](Level& level) -> TbResult<void> {
    level.final_path = bar_cache_path(tick_file, level.granularity);
    auto temporary = bar_cache_temp_path(level.final_path);
    if (!temporary) return unexpected(std::move(temporary).error());
    // Recorded before the file is created, so that discard can also remove a file whose header
    // write failed.
    level.temporary_path = std::move(temporary).value();
    auto writer = BarFileWriter::create(level.temporary_path, level.granularity);
    if (!writer) return unexpected(std::move(writer).error());
    level.writer.emplace(std::move(writer).value());
    return {};
  };
  // A failure part-way leaves no temporary file behind: nobody else knows
  // their names.
  auto discard = [&](TickBinError e) -> TbResult<BarCacheBuilder> {
    builder.base_.writer.reset();
    for (Level& level : builder.levels_) level.writer.reset();
    if (!builder.base_.temporary_path.empty()) (void)fs::remove_file(builder.base_.temporary_path);
    for (const Level& level : builder.levels_) {
      if (!level.temporary_path.empty()) (void)fs::remove_file(level.temporary_path);
    }
    return unexpected(std::move(e));
  };
  if (wanted[0]) {
    if (auto r = open_writer(builder.base_); !r) return discard(std::move(r).error());
  }
  // Eight coarser levels is the maximum, so adding one never moves levels whose writers are
  // already open.
  builder.levels_.reserve(kGranularityCount - 1);
  for (std::size_t code = 1; code < kGranularityCount; ++code) {
    if (!wanted[code]) continue;
    builder.levels_.emplace_back(static_cast<Granularity>(code));
    if (auto r = open_writer(builder.levels_.back()); !r) return discard(std::move(r).error());
  }
  return builder;
}

std::vector<CommitTarget> BarCacheBuilder::targets() const {
  std::vector<CommitTarget> out;
  auto add = [&](const Level& level) {
    // Levels without a writer are skipped: an unrequested M1, and everything once finish has run.
    if (level.writer) out.push_back({level.temporary_path, level.granularity, level.final_path});
  };
  add(base_);
  for (const Level& level : levels_) add(level);
  return out;
}

TbResult<void> BarCacheBuilder::pass_on(const Bar& minute_bar) {
  if (base_.writer) VD_TRY(base_.writer->append_bar(minute_bar));
  for (Level& level : levels_) {
    auto closed = level.acc.add(minute_bar.start_ns, minute_bar.open, minute_bar.high, minute_bar.low,
                                minute_bar.close, minute_bar.tick_count);
    if (closed) VD_TRY(level.writer->append_bar(*closed));
  }
  return {};
}

TbResult<std::vector<std::pair<Granularity, std::uint64_t>>> BarCacheBuilder::finish() && {
  // The last minute bar must reach the coarser levels before they give up their own open bars, or
  // its ticks would be missing from them.
  if (auto last = base_.acc.take_open()) VD_TRY(pass_on(*last));
  std::vector<std::pair<Granularity, std::uint64_t>> counts;
  auto finish_level = [&](Level& level) -> TbResult<void> {
    if (!level.writer) return {};
    // M1 is excluded because pass_on has already written its last bar.
    if (level.granularity != Granularity::M1) {
      if (auto open = level.acc.take_open()) VD_TRY(level.writer->append_bar(*open));
    }
    auto count = std::move(*level.writer).finish();
    level.writer.reset();
    if (!count) return unexpected(std::move(count).error());
    counts.emplace_back(level.granularity, *count);
    return {};
  };
  VD_TRY(finish_level(base_));
  for (Level& level : levels_) VD_TRY(finish_level(level));
  return counts;
}

// ---- commit ----

TbResult<void> commit_bar_cache(const stdfs::path& temporary_path, const stdfs::path& final_path) {
  // Checked before anything else because the fallback below deletes the file at this path.
  VD_TRY(check_bar_cache_name(final_path.filename().string()));
  {
    // The bars must be on the disk before the name points at them.
    auto file = fs::File::open_read(temporary_path);
    if (!file) return unexpected(detail::io_error(file.error()));
    if (auto r = file->sync(); !r) return unexpected(detail::io_error(r.error()));
  }
  auto first = fs::rename_replace(temporary_path, final_path);
  if (!first) {
    // If nothing stands at the final path, removing it cannot help and the first error is
    // returned. Otherwise the old cache is deleted and the rename tried once more; should that
    // fail too, the temporary file is left for the caller to remove.
    if (!fs::exists(final_path)) return unexpected(detail::io_error(first.error()));
    (void)fs::remove_file(final_path);
    if (auto second = fs::rename_replace(temporary_path, final_path); !second) {
      return unexpected(detail::io_error(second.error()));
    }
  }
  // A failed folder sync leaves a complete cache in place; a lost rename only
  // means the cache is built again.
  (void)fs::sync_directory(fs::parent_or_dot(final_path));
  return {};
}

// ---- reader ----

TbResult<BarCacheFile> BarCacheFile::open(const stdfs::path& path, Granularity g) {
  auto file = fs::File::open_read(path);
  if (!file) return unexpected(detail::io_error(file.error()));
  return from_opened(std::move(file).value(), g);
}

TbResult<BarCacheFile> BarCacheFile::open_beneath(const stdfs::path& root, const stdfs::path& relative,
                                                  Granularity g) {
  auto file = fs::File::open_read_beneath(root, relative);
  if (!file) return unexpected(detail::io_error(file.error()));
  return from_opened(std::move(file).value(), g);
}

TbResult<BarCacheFile> BarCacheFile::from_opened(fs::File opened_file, Granularity g) {
  // Taken from the open file before it is moved into the mapping, so the stamp describes the very
  // file that is mapped, even if the path is replaced meanwhile.
  auto stamp = opened_file.stamp();
  if (!stamp) return unexpected(detail::io_error(stamp.error()));
  auto opened = detail::map_opened_storage_file(std::move(opened_file), kBarHeaderSize, "bar cache smaller than header");
  if (!opened) return unexpected(std::move(opened).error());
  BarCacheFile file;
  file.map_ = std::move(opened->map);
  file.stamp_ = *stamp;
  std::memcpy(&file.header_, file.map_.data(), kBarHeaderSize);
  const BarCacheHeader& h = file.header_;
  if (h.magic != kBarMagic) return unexpected(TickBinError::bad_magic());
  if (h.version != kBarVersion) return unexpected(TickBinError::unknown_version(h.version));
  // A cache holding another timeframe's bars is refused even when its file name asks for this one.
  if (h.timeframe_minutes != granularity_minutes(g)) {
    return unexpected(TickBinError::invalid_header("bar cache granularity mismatch"));
  }
  // The count comes from the file, so it is checked against the mapped size before the span is
  // made; 3 bars, for example, need 144 bytes after the header.
  VD_TRY(detail::check_record_area(h.bar_count, kBarRecordSize, file.map_.size(), kBarHeaderSize));
  // The bars are not copied: the span points into the mapping and is valid only as long as that
  // lives.
  file.bars_ = {reinterpret_cast<const Bar*>(file.map_.data() + kBarHeaderSize), static_cast<std::size_t>(h.bar_count)};
  return file;
}

}  // namespace vd::tickbin
