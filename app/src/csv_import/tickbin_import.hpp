// The standard CSV import: one CSV file of tick or bar rows becomes a tick
// file in the repository's "imports" folder. The runner validates, names the
// output, takes the resource keys of the symbol and the output, checks the
// source and the free disk space, records the task row and runs the worker
// launcher; after a successful run it completes the row, registers the tick
// file in the catalog's local assets, opens it as a replay session and
// replies with the session's meta and the import summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "csv_import/import_deps.hpp"
#include "csv_import/worker_files.hpp"
#include "csv_importer/encoding.hpp"

namespace vd::replay {
class ReplayEngine;
}

namespace vd::csv_import {

inline constexpr std::string_view kImportStillRunning =
    "同一个 CSV 导入任务仍在运行或停止中，请等待当前任务退出后再继续。";
inline constexpr std::string_view kImportedNotOpened = "CSV 已导入完成；因为你已请求停止，本次不自动打开复盘。";

struct TickbinImportRequest {
  std::string csv_path;
  std::string symbol;
  std::uint32_t digits = 0;
  bool lenient = false;
  std::uint64_t max_bad = 0;
  std::optional<std::int32_t> timezone_offset_minutes;
  std::optional<CsvImportWorkerLayout> layout;
  std::optional<bool> has_headers;
  std::optional<std::string> encoding;
  std::optional<std::string> import_id;
};

// The reply JSON ({"meta", "summary"}) or the error text.
Result<std::string, std::string> run_tickbin_import(const CsvImportDeps& deps, replay::ReplayEngine& engine,
                                                    const TickbinImportRequest& request);

// The task's source schema: "auto_detect:", "qdm_datetime_bid_ask_volume:",
// "tick_custom:d.._t.._b.._a..:", "ohlc_custom:...:" or "<kind>_custom:",
// then "with_headers" or "no_headers".
std::string layout_id(const std::optional<CsvImportWorkerLayout>& layout, bool has_headers);

// Passes when the folder's volume has the source, a quarter more, half more
// again when transcoding, and 1 GiB to spare; a volume that cannot be asked
// passes with a warning. "CSV_IMPORT.DISK_SPACE: ..." otherwise.
Status check_disk_space(const std::filesystem::path& folder, std::uint64_t source_bytes, bool needs_transcoding,
                        const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>& free_bytes = {});

// The encoding a source is read in: the choice ("auto" detects it), and
// whether the file needs a UTF-8 copy first (any other encoding, or a UTF-8
// byte-order mark). "不支持的 CSV 编码 ..." or "CSV 编码检测失败: ..." otherwise.
struct SourceEncoding {
  csv_importer::CsvEncoding encoding = csv_importer::CsvEncoding::Utf8;
  bool needs_transcoding = false;
};
Result<SourceEncoding, std::string> resolve_source_encoding(const std::string& csv_path,
                                                           const std::optional<std::string>& encoding);
// "utf-8", "utf-16le", "utf-16be", "gbk" or "gb18030".
std::string_view stored_encoding_name(csv_importer::CsvEncoding e);

// "512 B", "1.5 KB", ... "1.3 GB", "2.0 TB".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace vd::csv_import
