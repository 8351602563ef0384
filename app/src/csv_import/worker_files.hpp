// The three files through which the application and its CSV-import worker
// process talk: the request (parent to worker, written once), the status
// (rewritten by the worker as the import goes on) and the result (written
// once at the end). All three are compact JSON objects with a fixed key
// order; readers reject duplicate keys, wrong types, out-of-range numbers
// and trailing bytes, and ignore unknown keys. The worker replaces the
// status and result through a temporary sibling and a rename, so a reader
// sees the previous or the new record, never half of one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "csv_importer/encoding.hpp"

namespace vd::csv_import {

struct CsvImportWorkerLayout {
  std::string kind;  // "tick", "customTick", "ohlc", "ohlcBar"
  std::optional<std::uint64_t> date;
  std::uint64_t time = 0;
  std::optional<std::uint64_t> bid, ask, open, high, low, close, volume;
  std::optional<std::uint32_t> spread_points;
  friend bool operator==(const CsvImportWorkerLayout&, const CsvImportWorkerLayout&) = default;
};

struct CsvImportWorkerRequest {
  std::string import_id;
  std::string csv_path;
  std::string out_path;
  std::string symbol;
  std::uint32_t digits = 0;
  bool lenient = false;
  std::uint64_t max_bad = 0;
  std::int32_t timezone_offset_minutes = 0;
  std::optional<CsvImportWorkerLayout> layout;
  bool has_headers = true;
  csv_importer::CsvEncoding source_encoding = csv_importer::CsvEncoding::Auto;
  bool prefer_qdm_turbo = true;
  std::string status_path;
  std::string result_path;
  friend bool operator==(const CsvImportWorkerRequest&, const CsvImportWorkerRequest&) = default;
};

struct CsvImportWorkerStatus {
  std::string import_id;
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t total_bytes = 0;
  std::string phase;  // "reading", "finalizing", "failed", ...
  bool done = false;
  std::optional<std::string> error;
  friend bool operator==(const CsvImportWorkerStatus&, const CsvImportWorkerStatus&) = default;
};

struct CsvImportWorkerSummary {
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  std::uint64_t tick_out_of_order_count = 0;
  std::uint64_t tick_duplicate_count = 0;
  std::uint64_t invalid_quote_count = 0;
  std::uint64_t negative_spread_count = 0;
  std::uint64_t bar_count_m1 = 0;
  friend bool operator==(const CsvImportWorkerSummary&, const CsvImportWorkerSummary&) = default;
};

struct CsvImportWorkerResult {
  bool ok = false;
  std::optional<CsvImportWorkerSummary> summary;
  std::optional<std::string> error;
  friend bool operator==(const CsvImportWorkerResult&, const CsvImportWorkerResult&) = default;
};

// The layout object as requests and the import command carry it: required
// "kind" and "time", the other columns optional or null, unknown keys ignored.
Result<CsvImportWorkerLayout, std::string> read_worker_layout(const nlohmann::json& value);
// The layout object as a task row stores it, and read back (absent when the
// text is not such an object).
std::string worker_layout_json(const CsvImportWorkerLayout& layout);
std::optional<CsvImportWorkerLayout> parse_stored_layout(std::string_view text);

// "auto", "utf8", "utf16-le", "utf16-be", "gbk", "gb18030".
std::string_view worker_encoding_text(csv_importer::CsvEncoding e);

// Compact JSON in the records' key order.
Result<std::string, std::string> serialize_request(const CsvImportWorkerRequest& r);
Result<std::string, std::string> serialize_status(const CsvImportWorkerStatus& s);
Result<std::string, std::string> serialize_result(const CsvImportWorkerResult& r);

// The reading rules; the error is the parser's text.
Result<CsvImportWorkerRequest, std::string> parse_request(std::string_view text);
Result<CsvImportWorkerStatus, std::string> parse_status(std::string_view text);
Result<CsvImportWorkerResult, std::string> parse_result(std::string_view text);

// The import id with every character other than an ASCII letter, digit,
// "-", "." or "_" made one "_"; "csv-import" for an empty id.
std::string worker_file_stem(std::string_view import_id);

struct WorkerFilePaths {
  std::filesystem::path folder;  // ".csv-import-workers" beside the catalog
  std::filesystem::path request, status, result;
};
WorkerFilePaths worker_file_paths(const std::filesystem::path& catalog_db, std::string_view import_id);

// Writes through "<stem>.tmp" and a rename over the target, with "<stem>.bak"
// holding the old file when a direct rename fails. Errors: "serialize worker
// json: ..", "write T: ..", "backup worker json P failed after E1: E2",
// "replace worker json P failed after E1: E3".
Status write_status(const std::filesystem::path& path, const CsvImportWorkerStatus& status);
Status write_result(const std::filesystem::path& path, const CsvImportWorkerResult& result);

// "read P: .." or "parse P: ..".
Result<CsvImportWorkerResult, std::string> read_csv_worker_result(const std::filesystem::path& path);
// The summary of a successful result, or the failure text it carries.
Result<CsvImportWorkerSummary, std::string> interpret_worker_result(const CsvImportWorkerResult& result);

}  // namespace vd::csv_import
