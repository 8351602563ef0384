// The output of the CSV-to-tick-file import: the tick file is written under
// a temporary sibling name, bar caches ("sidecars") of one or all nine
// timeframes are built from the ticks as they stream past, and only at the
// end are the finished files moved over their final names. Replacing an
// older file never leaves the final path empty: when the new file cannot be
// moved in, the old one is moved back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/fs.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/types.hpp"

namespace vd::csv_importer {

// 0: no sidecars, 1: the 1-minute sidecar only, 2: all nine timeframes.
enum class SidecarMode : std::uint8_t { None = 0, MinuteOnly = 1, All = 2 };

// ".{file name}.{pid}.{ns}.tmp" beside `output` ("out.tickbin" stands in for
// a missing or non-UTF-8 file name).
std::filesystem::path temp_output_path(const std::filesystem::path& output);
std::filesystem::path temp_output_path(const std::filesystem::path& output, long pid, std::uint64_t time_ns);

// "{tick file name}.{label}.qxbars" beside the tick file ("ticks.tickbin"
// stands in for a missing or non-UTF-8 name).
std::filesystem::path bar_sidecar_path(const std::filesystem::path& tick_path, tickbin::Granularity g);

struct SidecarPaths {
  std::filesystem::path temporary;
  std::filesystem::path final_path;
  friend bool operator==(const SidecarPaths&, const SidecarPaths&) = default;
};

// None in mode 0, "1m" in mode 1, codes 0..8 in mode 2, in code order.
std::vector<SidecarPaths> bar_sidecar_paths(const std::filesystem::path& temp_tick, const std::filesystem::path& final_tick,
                                            SidecarMode mode);

// Builds the sidecars from the bid of every accepted tick, in time order.
// Higher timeframes are fed from finished 1-minute bars only.
class BarSidecars {
 public:
  BarSidecars() = default;  // the disabled builder
  BarSidecars(BarSidecars&&) noexcept = default;
  BarSidecars& operator=(BarSidecars&&) noexcept = default;

  // Errors of the bar-cache writer (OutOfOrder, Io).
  tickbin::TbResult<void> push_price(std::int64_t time_ns, double price);
  bool enabled() const { return !levels_.empty(); }

 private:
  friend tickbin::TbResult<BarSidecars> open_bar_sidecars(const std::filesystem::path&, SidecarMode);
  friend tickbin::TbResult<std::uint64_t> finish_bar_sidecars(BarSidecars&&);
  struct Level {
    explicit Level(tickbin::Granularity g) : acc(g) {}
    tickbin::BarAccumulator acc;
    std::optional<tickbin::BarFileWriter> writer;
  };
  tickbin::TbResult<void> pass_on(const tickbin::Bar& minute_bar);
  std::vector<Level> levels_;  // [0] is 1m
};

// Creates (truncating) the sidecar files beside the temporary tick file;
// nothing is opened in mode 0. Errors: Io of the first file that fails.
tickbin::TbResult<BarSidecars> open_bar_sidecars(const std::filesystem::path& temp_tick, SidecarMode mode);
// Writes the open bars and the headers; returns the number of 1-minute bars.
tickbin::TbResult<std::uint64_t> finish_bar_sidecars(BarSidecars&& sidecars);

// Renames temp over final. When that fails and final exists, final is moved
// aside first and moved back if the second rename fails too; when final does
// not exist, temp is deleted. Errors: the rename's.
fs::IoResult<void> replace_output_file(const std::filesystem::path& temp, const std::filesystem::path& final_path);

// Delete the temporary, respectively the final, file of every pair; failures
// (a missing file included) are ignored.
void remove_temp_sidecars(const std::vector<SidecarPaths>& pairs);
void remove_final_sidecars(const std::vector<SidecarPaths>& pairs);

}  // namespace vd::csv_importer
