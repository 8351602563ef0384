/*
 * Names, writes and installs the tick output file and the bar files that sit beside it.
 * open_bar_sidecars creates one writer per granularity, push_price builds minute bars from ticks,
 * and pass_on writes each finished minute and feeds it to the coarser levels. finish_bar_sidecars
 * closes the bars still open and must come after the last price. Output is written under a
 * temporary name in the target directory and then moved over the final name by
 * replace_output_file.
 */
#include "csv_importer/tick_output.hpp"

#include <unistd.h>

#include "common/temp_sweep.hpp"
#include "common/time.hpp"
#include "csv_importer/unicode_text.hpp"

namespace vd::csv_importer {

namespace {
// The fallback covers paths without a last component, such as one ending in a slash, and names
// that are not valid UTF-8.
std::string file_name_or(const std::filesystem::path& p, const char* fallback) {
  const std::string name = p.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return fallback;
  return name;
}
}  // namespace

// The temporary file shares the directory of the output so that the later rename stays within one
// file system.
std::filesystem::path temp_output_path(const std::filesystem::path& output, long pid, std::uint64_t time_ns) {
  return output.parent_path() /
         temporary_name(file_name_or(output, "out.tickbin"), static_cast<std::uint32_t>(pid), time_ns, TemporaryStyle::Hidden);
}

std::filesystem::path temp_output_path(const std::filesystem::path& output) {
  return temp_output_path(output, static_cast<long>(::getpid()), now_ns());
}

// The suffix is added to the full name, so a.tickbin with a label L becomes a.tickbin.L.qxbars.
std::filesystem::path bar_sidecar_path(const std::filesystem::path& tick_path, tickbin::Granularity g) {
  return tick_path.parent_path() /
         (file_name_or(tick_path, "ticks.tickbin") + "." + std::string(tickbin::granularity_label(g)) + ".qxbars");
}

std::vector<SidecarPaths> bar_sidecar_paths(const std::filesystem::path& temp_tick,
                                            const std::filesystem::path& final_tick, SidecarMode mode) {
  std::vector<SidecarPaths> out;
  // MinuteOnly takes the first entry of kAllGranularities, so the minute granularity has to stay
  // at index 0. open_bar_sidecars counts the same way, which keeps its files in step with these
  // paths.
  const std::size_t count = mode == SidecarMode::None ? 0 : mode == SidecarMode::MinuteOnly ? 1 : tickbin::kAllGranularities.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto g = tickbin::kAllGranularities[i];
    out.push_back(SidecarPaths{bar_sidecar_path(temp_tick, g), bar_sidecar_path(final_tick, g)});
  }
  return out;
}

tickbin::TbResult<BarSidecars> open_bar_sidecars(const std::filesystem::path& temp_tick, SidecarMode mode) {
  BarSidecars out;
  const std::size_t count = mode == SidecarMode::None ? 0 : mode == SidecarMode::MinuteOnly ? 1 : tickbin::kAllGranularities.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto g = tickbin::kAllGranularities[i];
    auto writer = tickbin::BarFileWriter::create(bar_sidecar_path(temp_tick, g), g);
    if (!writer) return unexpected(std::move(writer).error());
    out.levels_.emplace_back(g);
    out.levels_.back().writer.emplace(std::move(*writer));
  }
  return out;
}

// Coarser bars are built from finished minutes rather than from ticks. Level 0 has already
// accumulated this minute, so here it is just written, while each other level adds it and writes a
// bar when add returns one.
tickbin::TbResult<void> BarSidecars::pass_on(const tickbin::Bar& minute) {
  if (auto w = levels_[0].writer->append_bar(minute); !w) return w;
  for (std::size_t i = 1; i < levels_.size(); ++i) {
    Level& l = levels_[i];
    if (auto closed = l.acc.add(minute.start_ns, minute.open, minute.high, minute.low, minute.close, minute.tick_count)) {
      if (auto w = l.writer->append_bar(*closed); !w) return w;
    }
  }
  return {};
}

tickbin::TbResult<void> BarSidecars::push_price(std::int64_t time_ns, double price) {
  // SidecarMode::None opens no levels, so prices are ignored without an error.
  if (levels_.empty()) return {};
  if (auto closed = levels_[0].acc.add_tick(time_ns, price)) return pass_on(*closed);
  return {};
}

tickbin::TbResult<std::uint64_t> finish_bar_sidecars(BarSidecars&& s) {
  if (s.levels_.empty()) return std::uint64_t{0};
  // The open minute has to go through pass_on before any coarser bar is closed, or its ticks would
  // be missing from those bars.
  if (auto last = s.levels_[0].acc.take_open()) {
    if (auto w = s.pass_on(*last); !w) return unexpected(std::move(w).error());
  }
  auto minutes = std::move(*s.levels_[0].writer).finish();
  // The result is the bar count of the minute file alone; the counts of the coarser files are used
  // only to detect failure.
  if (!minutes) return minutes;
  for (std::size_t i = 1; i < s.levels_.size(); ++i) {
    auto& l = s.levels_[i];
    if (auto open = l.acc.take_open()) {
      if (auto w = l.writer->append_bar(*open); !w) return unexpected(std::move(w).error());
    }
    if (auto done = std::move(*l.writer).finish(); !done) return unexpected(std::move(done).error());
  }
  s.levels_.clear();
  return minutes;
}

// Tries a plain replacing rename first. If that fails while a final file exists, the old file is
// moved aside, the rename is repeated, and the old file is put back should the second attempt fail
// too.
fs::IoResult<void> replace_output_file(const std::filesystem::path& temp, const std::filesystem::path& final_path) {
  // Syncing the directory helps the rename survive a power loss. Its result is ignored because the
  // new file is already in place by then.
  const auto synced = [&]() -> fs::IoResult<void> {
    (void)fs::sync_directory(fs::parent_or_dot(final_path));
    return {};
  };
  auto first = fs::rename_replace(temp, final_path);
  if (first) return synced();
  // With no old file in the way, moving one aside cannot help, so the temporary file is dropped
  // and the first error returned.
  if (!fs::exists(final_path)) {
    (void)fs::remove_file(temp);
    return first;
  }
  const std::filesystem::path backup = temp_output_path(final_path);
  // If the old file cannot be moved, it is still under its final name and nothing needs to be
  // restored.
  if (auto aside = fs::rename_replace(final_path, backup); !aside) return aside;
  if (auto second = fs::rename_replace(temp, final_path); !second) {
    (void)fs::rename_replace(backup, final_path);
    (void)fs::remove_file(temp);
    return second;
  }
  (void)fs::remove_file(backup);
  return synced();
}

// Removal is best effort: a file that cannot be deleted does not stop the others from being tried.
void remove_temp_sidecars(const std::vector<SidecarPaths>& pairs) {
  for (const auto& p : pairs) (void)fs::remove_file(p.temporary);
}

void remove_final_sidecars(const std::vector<SidecarPaths>& pairs) {
  for (const auto& p : pairs) (void)fs::remove_file(p.final_path);
}

}  // namespace vd::csv_importer
