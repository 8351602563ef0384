/*
 * Cuts a CSV at line feeds in two ways. next_batch streams the file from front to back, handing
 * out views of complete lines and keeping the unfinished tail in the same buffer for the next
 * call. plan_segments reads only around the wanted cut points and returns adjoining byte ranges
 * that can be parsed separately. Both treat a read that fails with EPIPE as the end of input, and
 * both fail when the search for a line feed runs past the record limit.
 */
#include "csv_importer/rolling.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/checked.hpp"

namespace vd::csv_importer {

namespace {

const char* find_last_lf(const char* p, std::size_t n) {
  return static_cast<const char*>(::memrchr(p, '\n', n));
}

}  // namespace

RollingRecordReader::RollingRecordReader(fs::File file, std::uint64_t window_bytes, std::uint64_t record_limit_bytes)
    : file_(std::move(file)), window_(std::max<std::uint64_t>(window_bytes, 1)),
      limit_(std::max<std::uint64_t>(record_limit_bytes, 1)) {}

// The returned bytes point into buf_, so a batch must be used up before the next call, which moves
// data in that buffer and may reallocate it. With a window of 8, the text ab LF cd LF ef gives its
// first 6 bytes as range 0..6 and carries ef; the next call finds no more input and returns ef as
// range 6..8 with last set.
ImportResult<std::optional<LineBatch>> RollingRecordReader::next_batch() {
  // Drop what the previous batch handed out; keep the carry at the front.
  if (handed_ > 0) {
    std::memmove(buf_.data(), buf_.data() + handed_, carry_);
    handed_ = 0;
  }
  for (;;) {
    if (eof_) {
      // A file that ends in LF leaves no carry, so its stream ends here without a batch marked
      // last. done_ makes further calls give the same empty result.
      if (done_ || carry_ == 0) {
        done_ = true;
        return std::optional<LineBatch>{};
      }
      done_ = true;
      LineBatch b;
      b.bytes = std::string_view(buf_.data(), carry_);
      b.begin = offset_;
      b.end = saturating_add<std::uint64_t>(offset_, carry_);
      b.last = true;
      offset_ = b.end;
      carry_ = 0;
      return std::optional<LineBatch>{b};
    }
    const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(window_, SIZE_MAX / 2));
    // A record longer than the window is collected over several reads, so there must be room for
    // the carry plus one full window.
    if (buf_.size() < carry_ + window) buf_.resize(carry_ + window);
    auto got = file_.read_at(std::span<std::byte>(reinterpret_cast<std::byte*>(buf_.data() + carry_), window),
                             read_offset_);
    if (!got) {
      if (got.error().code == EPIPE) {
        eof_ = true;
        continue;
      }
      return unexpected(ImportError::io(got.error()));
    }
    if (*got == 0) {
      eof_ = true;
      continue;
    }
    read_offset_ += *got;
    total_read_ = saturating_add<std::uint64_t>(total_read_, *got);
    const std::size_t joined = carry_ + *got;
    // The carry holds no LF, being what followed the last one found, so searching the new bytes is
    // enough.
    const char* lf = find_last_lf(buf_.data() + carry_, *got);
    if (lf == nullptr) {
      // With a limit of 10, a carry of 8 and 4 new bytes without an LF make 12 and fail.
      if (joined > limit_) return unexpected(ImportError::record_too_large(joined, limit_));
      carry_ = joined;
      continue;
    }
    const auto len = static_cast<std::size_t>(lf - buf_.data()) + 1;
    LineBatch b;
    b.bytes = std::string_view(buf_.data(), len);
    b.begin = offset_;
    b.end = saturating_add<std::uint64_t>(offset_, len);
    offset_ = b.end;
    carry_ = joined - len;
    // The tail stays behind the handed-out bytes until the next call, because moving it now would
    // overwrite the view being returned.
    handed_ = len;
    return std::optional<LineBatch>{b};
  }
}

// Segments cover the file without gaps or overlap. With a target of 10 and a 30-byte file whose
// LFs are at 9, 14 and 29, the probe at 10 finds the LF at 14 and gives 0..15; the next probe at
// 25 finds 29 and gives 15..30. An empty file yields an empty plan.
ImportResult<std::vector<CsvSegment>> plan_segments(const std::filesystem::path& csv, std::uint64_t target_bytes,
                                                    std::uint64_t record_limit_bytes) {
  std::error_code ec;
  const std::uint64_t length = std::filesystem::file_size(csv, ec);
  if (ec) return unexpected(ImportError::io(ec.message()));
  std::vector<CsvSegment> plan;
  if (length == 0) return plan;
  auto file = fs::File::open_read(csv);
  if (!file) return unexpected(ImportError::io(file.error()));
  const std::uint64_t target = std::max<std::uint64_t>(target_bytes, 1);
  const std::uint64_t limit = std::max<std::uint64_t>(record_limit_bytes, 1);
  std::vector<char> scan(65'536);
  std::uint64_t start = 0;
  std::uint64_t index = 0;
  while (start < length) {
    const std::uint64_t probe = saturating_add(start, target);
    std::uint64_t end = length;
    if (probe < length) {
      std::uint64_t pos = probe;
      std::uint64_t scanned = 0;
      end = length;
      while (pos < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(scan.size(), length - pos));
        auto got = file->read_at(std::span<std::byte>(reinterpret_cast<std::byte*>(scan.data()), want), pos);
        if (!got) {
          // end still equals length at this point, so input that stops early makes this the final
          // segment.
          if (got.error().code == EPIPE) break;
          return unexpected(ImportError::io(got.error()));
        }
        if (*got == 0) break;
        const void* lf = std::memchr(scan.data(), '\n', *got);
        if (lf != nullptr) {
          const auto upto = static_cast<std::uint64_t>(static_cast<const char*>(lf) - scan.data()) + 1;
          scanned += upto;
          if (scanned > limit) return unexpected(ImportError::record_too_large(scanned, limit));
          end = pos + upto;
          break;
        }
        scanned += *got;
        if (scanned > limit) return unexpected(ImportError::record_too_large(scanned, limit));
        pos += *got;
      }
    }
    // Each round must move start forward, or the loop would not end.
    if (end <= start) {
      return unexpected(ImportError::worker_spool("CSV segment planner produced non-advancing range " +
                                                  std::to_string(start) + ".." + std::to_string(end)));
    }
    // The index is also stored as a 32-bit worker id below, so it must fit before the cast.
    if (index >= (1ULL << 32)) return unexpected(ImportError::worker_spool("CSV segment count exceeds u32 worker id range"));
    plan.push_back(CsvSegment{index, start, end, static_cast<std::uint32_t>(index), start == 0});
    ++index;
    start = end;
  }
  return plan;
}

}  // namespace vd::csv_importer
