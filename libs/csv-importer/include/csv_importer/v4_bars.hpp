// The bar caches of an imported columnar tick package: one ".qxbars" file
// per timeframe at "bars/<label>/full/<symbol>_<label>_full.qxbars".
//
// The M1 builder takes integer ticks (bid x price scale) and writes a bar
// whenever a tick falls into another minute, converting the integers by
// division by the scale. Higher timeframes are fed finished M1 bars, never
// ticks. Bars come out strictly increasing for ticks in time order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_importer/import_error.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/granularity.hpp"

namespace vd::csv_importer::v4_import {

struct BarEntry {
  std::uint64_t bar_count = 0;
  tickbin::Granularity timeframe = tickbin::Granularity::M1;
  std::string file;  // relative to the package folder, forward slashes
  friend bool operator==(const BarEntry&, const BarEntry&) = default;
};

// "bars/M1/full/EURUSD_M1_full.qxbars".
std::string bar_cache_relative_path(std::string_view symbol, tickbin::Granularity timeframe);

// One bar file being built.
class BarAggregator {
 public:
  BarAggregator(BarAggregator&&) noexcept = default;
  BarAggregator& operator=(BarAggregator&&) noexcept = default;

  tickbin::Granularity timeframe() const { return timeframe_; }
  const std::string& relative_file() const { return relative_; }

  // Higher timeframes: one finished M1 bar.
  ImportResult<void> push(const tickbin::Bar& m1_bar);

 private:
  friend struct BarBuilders;
  BarAggregator(tickbin::BarFileWriter writer, tickbin::Granularity tf, std::string relative, std::uint64_t scale)
      : writer_(std::move(writer)), timeframe_(tf), relative_(std::move(relative)), scale_(scale), acc_(tf) {}

  struct OpenM1 {
    std::int64_t start = 0;
    std::int64_t open = 0, high = 0, low = 0, close = 0;
    std::uint32_t ticks = 0;
  };
  tickbin::Bar m1_bar() const;

  tickbin::BarFileWriter writer_;
  tickbin::Granularity timeframe_;
  std::string relative_;
  std::uint64_t scale_ = 1;  // M1 only
  std::optional<OpenM1> m1_;  // M1 only
  tickbin::BarAccumulator acc_;  // higher timeframes
};

// The M1 builder and, unless only M1 is wanted, M5 to MN1 in code order.
struct ImportBarSet {
  std::optional<BarAggregator> m1;
  std::vector<BarAggregator> higher;
};

ImportResult<BarAggregator> create_m1_bar_builder(const std::filesystem::path& dir, std::string_view symbol,
                                                  std::uint64_t price_scale);
ImportResult<BarAggregator> create_bar_builder(const std::filesystem::path& dir, std::string_view symbol,
                                               tickbin::Granularity timeframe);
// A higher-timeframe builder writing to exactly `path` (a temporary sibling
// that the caller commits); `relative` is the file its result names.
ImportResult<BarAggregator> create_bar_builder_at(const std::filesystem::path& path, std::string relative,
                                                  tickbin::Granularity timeframe);
ImportResult<ImportBarSet> create_import_bar_set(const std::filesystem::path& dir, std::string_view symbol,
                                                 std::uint64_t price_scale, bool m1_only);

// One accepted tick (time, bid x scale); closed M1 bars go on to every higher
// builder.
ImportResult<void> push_m1_tick(ImportBarSet& set, std::int64_t time_ns, std::int64_t bid);

// Writes the open bars and the headers: M1 first, then M5 to MN1.
ImportResult<std::vector<BarEntry>> finish_import_bar_set(ImportBarSet set);
ImportResult<BarEntry> finish_m1_bar_builder(BarAggregator m1);
ImportResult<BarEntry> finish_bar_writer(BarAggregator higher);

// ---- per-segment M1 parts (segment-parallel imports) ----------------------

// One segment's M1 bars at <output>/.m1-parts/segment-<nnnnnn>.qxbars.
struct M1PartWriter {
  BarAggregator m1;
  std::filesystem::path path;
};

struct M1PartResult {
  std::filesystem::path path;
  std::uint64_t bar_count = 0;
};

ImportResult<M1PartWriter> create_m1_part(const std::filesystem::path& output_dir, std::uint64_t price_scale,
                                          std::uint64_t segment_index);
ImportResult<void> push_m1_part_tick(M1PartWriter& part, std::int64_t time_ns, std::int64_t bid);
ImportResult<M1PartResult> finish_m1_part(M1PartWriter part);
// Drops the writer; the file stays.
void discard_m1_part(M1PartWriter part);

// Merges the parts, in segment order, into the package's M1 cache; a minute
// cut by a segment boundary comes out once. Removes ".m1-parts" on success.
ImportResult<std::vector<BarEntry>> build_m1_bar_cache(const std::filesystem::path& output_dir, std::string_view symbol,
                                                       std::uint64_t price_scale,
                                                       const std::vector<M1PartResult>& parts);

}  // namespace vd::csv_importer::v4_import
