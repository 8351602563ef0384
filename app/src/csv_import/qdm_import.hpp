// The in-process fast import of a fixed-column tick CSV (DateTime,Bid,Ask,
// Volume) into a local columnar tick package. The runner validates, takes
// the symbol's and the output's resource keys, checks the source, its
// encoding and the free disk space, records the task row and runs the
// conversion job: transcode when needed, convert into a staged folder,
// publish. It then builds the quality verdict, opens the package as a replay
// session, completes the row, indexes the package and starts its background
// bar builds. A stop request is honoured before publication (nothing
// published), after the job and while the session opens (the package stays,
// the row says "cancelled").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "csv_import/import_deps.hpp"
#include "csv_import/import_summary.hpp"
#include "csv_importer/v4_options.hpp"

namespace vd::replay {
class ReplayEngine;
}

namespace vd::csv_import {

inline constexpr std::string_view kQdmSourceSchema = "qdm_datetime_bid_ask_volume:fixed_columns";
inline constexpr std::string_view kImportStopped = "CSV 导入已停止，已保留任务参数；点击继续会重新构建输出。";

struct QdmImportRequest {
  std::string csv_path;
  std::string symbol;
  std::uint32_t digits = 0;
  std::optional<std::uint64_t> price_scale;
  std::optional<std::int32_t> timezone_offset_minutes;
  std::optional<std::string> encoding;
  std::optional<std::string> import_id;
  std::optional<std::string> performance_mode;
  std::optional<std::uint64_t> parallel_workers;
};

// The reply JSON ({"meta", "summary"}) or the error text.
Result<std::string, std::string> run_qdm_v4_import(const CsvImportDeps& deps, replay::ReplayEngine& engine,
                                                   const QdmImportRequest& request);

// "direct" (or blank) keeps the options; "segmentParallel" in any case,
// with "-", "_" or spaces, or the words joined the other way round, selects
// the segment-parallel pipeline with 2..16 workers (default 2).
Result<csv_importer::v4_import::QdmV4ImportOptions, std::string> apply_performance_mode(
    csv_importer::v4_import::QdmV4ImportOptions options, const std::optional<std::string>& performance_mode,
    const std::optional<std::uint64_t>& parallel_workers);

// "2024.01.31 23:58:30.250 UTC"; absent outside the calendar's range.
std::optional<std::string> format_utc_ns(std::int64_t ns);

// The summary of a finished conversion with its notes and quality verdict.
CsvImportSummary qdm_import_summary(const csv_importer::v4_import::QdmV4ImportSummary& result,
                                    const std::filesystem::path& manifest_path);

}  // namespace vd::csv_import
