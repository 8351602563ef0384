// Line-aligned reading of large CSV files.
//
// RollingRecordReader streams a file as batches of whole lines through a
// bounded window: memory stays at one window plus one carried partial line.
// plan_segments cuts a file into consecutive line-aligned byte ranges of
// about a target size, reading only a little around each cut. Both refuse a
// line longer than the record limit (RecordTooLarge), so a file without line
// breaks can never make them read without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/fs.hpp"
#include "csv_importer/import_error.hpp"

namespace vd::csv_importer {

// A run of whole lines ending with a line feed (only the last batch of a file
// may end without one), with its file offsets [begin, end).
struct LineBatch {
  std::string_view bytes;  // valid until the next call of next_batch
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool last = false;
};

class RollingRecordReader {
 public:
  // window and record limit of 0 act as 1.
  RollingRecordReader(fs::File file, std::uint64_t window_bytes, std::uint64_t record_limit_bytes);

  // The next batch, nothing at the end of the file, or Io / RecordTooLarge.
  ImportResult<std::optional<LineBatch>> next_batch();

  std::uint64_t total_read() const { return total_read_; }

 private:
  fs::File file_;
  std::uint64_t window_;
  std::uint64_t limit_;
  std::vector<char> buf_;      // carry at [0, carry_), then the bytes just read
  std::size_t carry_ = 0;
  std::size_t handed_ = 0;     // bytes of buf_ handed out by the previous batch
  std::uint64_t read_offset_ = 0;  // file position of the next read
  std::uint64_t total_read_ = 0;
  std::uint64_t offset_ = 0;   // file offset of the next batch
  bool eof_ = false;
  bool done_ = false;
};

struct CsvSegment {
  std::uint64_t index = 0;
  std::uint64_t start = 0;  // 0 or the byte after a line feed
  std::uint64_t end = 0;    // exclusive
  std::uint32_t worker_id = 0;
  bool is_first = false;
  friend bool operator==(const CsvSegment&, const CsvSegment&) = default;
};

// Target and limit of 0 act as 1. Errors: Io, RecordTooLarge, WorkerSpool.
ImportResult<std::vector<CsvSegment>> plan_segments(const std::filesystem::path& csv, std::uint64_t target_bytes,
                                                    std::uint64_t record_limit_bytes);

}  // namespace vd::csv_importer
