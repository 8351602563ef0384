// A streaming reader of delimited records: fields separated by one byte,
// double-quoted fields that may hold delimiters, doubled quotes and line
// breaks, records ended by LF or CRLF. Every record has a size cap, so a
// quote that is never closed cannot make one record swallow the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.hpp"
#include "csv_importer/import_error.hpp"

namespace vd::csv_importer {

class CsvRecordReader {
 public:
  static constexpr std::uint64_t kDefaultRecordLimit = 16ull << 20;

  explicit CsvRecordReader(fs::File file, char delimiter, std::uint64_t record_limit = kDefaultRecordLimit);
  // Reads records from text already in memory.
  static CsvRecordReader over_text(std::string text, char delimiter, std::uint64_t record_limit = kDefaultRecordLimit);

  // Reads the next record into `fields`; false at the end of the file.
  // Errors: Io, CsvParse ("record starting at line N is longer than ..." or
  // "unterminated quoted field starting at line N").
  ImportResult<bool> next(std::vector<std::string>& fields);

  // 1-based line on which the record last returned started.
  std::uint64_t record_line() const { return record_line_; }
  // Bytes consumed so far (the end of the record last returned).
  std::uint64_t position() const { return consumed_; }

 private:
  ImportResult<bool> fill();

  fs::File file_;
  char delimiter_;
  std::uint64_t limit_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t file_offset_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 0;
  bool eof_ = false;
};

// A record of `line` split by the same rules (one line, no reader needed).
std::vector<std::string> split_csv_line(std::string_view line, char delimiter);

}  // namespace vd::csv_importer
