// Segment batches, their buffered and mapped reads, and the read-ahead thread.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "common/checked.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "import_thread.hpp"
#include "tick_bin/chunk.hpp"
#include "v4_paths.hpp"

namespace vd::csv_importer::v4_import {

namespace {

// Upper limit of a single read call in the fast path, one byte short of 4 GiB.
constexpr std::uint64_t kMaxReadCall = 4'294'967'295ULL;
// The second, careful read goes in pieces of 16 MiB.
constexpr std::uint64_t kSafePiece = 16'777'216ULL;
// A mapping must start at a multiple of the page size. 64 KiB is a multiple of the 4, 16 and 64
// KiB pages in common use.
constexpr std::uint64_t kMapAlign = 65'536ULL;
// 2 MiB of stack is enough for the read-ahead thread because the batch itself goes to a heap
// buffer.
constexpr std::size_t kReadAheadStack = 2 << 20;

using Clock = std::chrono::steady_clock;

}  // namespace

// ---- batches ---------------------------------------------------------------

std::uint64_t segment_bytes(std::span<const CsvSegment> segments) {
  // A segment whose end lies before its start counts as 0 bytes instead of wrapping to a huge
  // number.
  std::uint64_t sum = 0;
  for (const CsvSegment& s : segments) sum = saturating_add(sum, saturating_sub(s.end, s.start));
  return sum;
}

// Returns nothing for an empty list, which keeps "no segments" apart from "only empty segments";
// the latter gives 0.
std::optional<std::uint64_t> max_segment_bytes(std::span<const CsvSegment> segments) {
  std::optional<std::uint64_t> best;
  for (const CsvSegment& s : segments) {
    const std::uint64_t n = saturating_sub(s.end, s.start);
    if (!best || n > *best) best = n;
  }
  return best;
}

// Cuts the segments into consecutive half-open index ranges of at most one segment per worker.
// With 10 segments, 4 workers and no byte limit these are [0,4), [4,8) and [8,10). With a limit of
// 100 MiB and segments of 40 MiB, a third one would make 120 MiB, so each batch holds two. With a
// limit and one worker, each segment is its own batch.
std::vector<SegmentBatch> plan_segment_batches(std::span<const CsvSegment> segments, std::uint64_t parallel_workers,
                                               std::optional<std::uint64_t> segment_batch_bytes) {
  const std::uint64_t w = std::max<std::uint64_t>(parallel_workers, 1);
  std::vector<SegmentBatch> out;
  std::size_t i = 0;
  while (i < segments.size()) {
    // A batch starts with one segment whatever its size, so a segment above the byte limit still
    // gets through and the loop moves on.
    std::size_t end = i + 1;
    if (!segment_batch_bytes) {
      end = static_cast<std::size_t>(std::min<std::uint64_t>(segments.size(), i + w));
    } else if (w >= 2) {
      std::uint64_t total = saturating_sub(segments[i].end, segments[i].start);
      while (end < segments.size() && end - i < w) {
        const std::uint64_t next = saturating_add(total, saturating_sub(segments[end].end, segments[end].start));
        // A total that exactly meets the limit still fits.
        if (next > *segment_batch_bytes) break;
        total = next;
        ++end;
      }
    }
    out.push_back(SegmentBatch{i, end});
    i = end;
  }
  return out;
}

// ---- buffers and reads -------------------------------------------------------

namespace {
// Segment buffers are tens of MiB, filled by one reader thread that every
// worker waits on. On huge pages the first read into such a buffer faults
// in 2 MiB at a time instead of 4 KiB, and those faults were most of that
// thread's time.
char* allocate_read_bytes(std::size_t n) {
  if (n >= (std::size_t{2} << 20)) return static_cast<char*>(tickbin::allocate_on_huge_pages(n));
  // malloc(0) may return null, so at least one byte is asked for and null means out of memory.
  void* p = std::malloc(std::max<std::size_t>(n, 1));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}
}  // namespace

// Serves both ways of allocating above, so allocate_on_huge_pages has to return memory that
// std::free accepts.
void ReadBuffer::FreeBytes::operator()(char* p) const noexcept { std::free(p); }

// Empties the buffer and makes room for n bytes. Memory that is already large enough is kept,
// which lets one buffer serve many reads without new page faults.
void ReadBuffer::reserve_discard(std::size_t n) {
  size_ = 0;
  if (n <= capacity_) return;
  data_.reset();  // the old contents are not kept: free before allocating
  data_.reset(allocate_read_bytes(n));
  capacity_ = n;
}

// Unlike reserve_discard this keeps the first size_ bytes, so while growing the old and the new
// block exist side by side. Going from 3 to 8 bytes copies 3 and zeroes the other 5; shrinking
// only lowers the size.
void ReadBuffer::resize_zeroed(std::size_t n) {
  if (n > capacity_) {
    Bytes grown(allocate_read_bytes(n));
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = n;
  }
  if (n > size_) std::memset(data_.get() + size_, 0, n - size_);
  size_ = n;
}

// The fast read: the memory is neither cleared nor touched beforehand. The size is set only after
// every byte has arrived, so a failed read leaves the buffer empty.
fs::IoResult<void> fill_read_buffer(const fs::File& file, std::uint64_t offset, std::uint64_t length,
                                    ReadBuffer& buffer) {
  // Refused before the cast to size_t, which could cut the length short where size_t is narrower
  // than 64 bits.
  if (length > std::numeric_limits<std::size_t>::max() / 2) return unexpected(fs::IoError::from_errno(ENOMEM));
  buffer.reserve_discard(static_cast<std::size_t>(length));
  if (auto r = detail::read_exact(file, offset, length, buffer.data(), kMaxReadCall); !r) return r;
  buffer.set_size(static_cast<std::size_t>(length));
  return {};
}

fs::IoResult<void> refill_read_buffer_safely(const fs::File& file, std::uint64_t offset, std::uint64_t length,
                                             ReadBuffer& buffer) {
  if (length > std::numeric_limits<std::size_t>::max() / 2) return unexpected(fs::IoError::from_errno(ENOMEM));
  // Emptied first so that resize_zeroed writes to every byte of the range and keeps nothing of the
  // failed read. The size already equals `length` before the read here, so the contents count only
  // if it succeeds.
  buffer.clear();
  buffer.resize_zeroed(static_cast<std::size_t>(length));
  return detail::read_exact(file, offset, length, buffer.data(), kSafePiece);
}

namespace detail {

// Reads [offset, offset + length) into `out` exactly, in calls of at most
// `piece` bytes.
fs::IoResult<void> read_exact(const fs::File& file, std::uint64_t offset, std::uint64_t length, char* out,
                              std::uint64_t piece) {
  std::uint64_t done = 0;
  while (done < length) {
    // A read may return less than asked, so the loop goes on from `done`. With full reads, 40 MiB
    // in pieces of 16 MiB takes calls of 16, 16 and 8 MiB.
    const auto want = static_cast<std::size_t>(std::min(piece, length - done));
    auto got = file.read_at(std::span<std::byte>(reinterpret_cast<std::byte*>(out + done), want), offset + done);
    if (!got) return unexpected(std::move(got).error());
    // Zero bytes mean that the file ends before the range does, for instance because it was
    // shortened after planning. Without this check the loop would not end.
    if (*got == 0) return unexpected(fs::IoError{EIO, "failed to fill whole CSV read batch"});
    done += *got;
  }
  return {};
}

// Reads [start, end) into the buffer, with one slower second try after EFAULT. `noun` only names
// the range in error texts. The result carries `start` as the base offset, the time spent and
// whether the second try was needed.
ImportResult<SegmentBatchRead> read_file_range(fs::File& file, std::uint64_t start, std::uint64_t end,
                                               ReadBuffer& buffer, std::string_view noun) {
  const auto t0 = Clock::now();
  const std::string n(noun);
  if (end < start) return unexpected(ImportError::worker_spool("invalid " + n + " range " + range_text(start, end)));
  // An empty range is a success that does not touch the file; the buffer is cleared so that no
  // bytes of an earlier read remain visible.
  if (end == start) {
    buffer.clear();
    return SegmentBatchRead{start, since(t0), false};
  }
  const std::uint64_t length = end - start;
  const std::string mib = std::to_string(length / 1'048'576);
  if (auto s = file.seek(start); !s) {
    return unexpected(ImportError::worker_spool("seek " + n + " " + range_text(start, end) + " failed: " + s.error().text));
  }
  auto fast = fill_read_buffer(file, start, length, buffer);
  if (fast) return SegmentBatchRead{start, since(t0), false};
  // EFAULT is this platform's "invalid access to memory location": read again
  // into memory that is touched before the read.
  if (fast.error().code != EFAULT) {
    return unexpected(ImportError::worker_spool("read " + n + " " + range_text(start, end) + " (" + mib +
                                                " MiB) failed: " + fast.error().text));
  }
  if (auto s = file.seek(start); !s) {
    return unexpected(ImportError::worker_spool("seek " + n + " " + range_text(start, end) +
                                                " for safe retry failed after fast read error " + fast.error().text +
                                                ": " + s.error().text));
  }
  if (auto safe = refill_read_buffer_safely(file, start, length, buffer); !safe) {
    return unexpected(ImportError::worker_spool("read " + n + " " + range_text(start, end) + " (" + mib +
                                                " MiB) failed after fast retry fallback; fast error: " +
                                                fast.error().text + "; fallback error: " + safe.error().text));
  }
  // The time runs from t0, so it includes the failed fast read as well.
  return SegmentBatchRead{start, since(t0), true};
}

ImportResult<fs::File> open_csv_sequential(const std::filesystem::path& csv_path) {
  auto file = fs::File::open_read(csv_path);
  if (!file) return unexpected(ImportError::io(file.error()));
  (void)::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::move(file).value();
}

}  // namespace detail

// Reads from the start of the first segment to the end of the last in one go. The segments must
// therefore be in file order, and bytes in a gap between them would be read as well.
ImportResult<SegmentBatchRead> read_segment_batch(fs::File& file, std::span<const CsvSegment> segments,
                                                  ReadBuffer& buffer) {
  if (segments.empty()) {
    buffer.clear();
    return SegmentBatchRead{0, 0, false};
  }
  return detail::read_file_range(file, segments.front().start, segments.back().end, buffer, "CSV segment batch");
}

// ---- mapping -------------------------------------------------------------------

ImportResult<SegmentBatchMapping> map_segment_batch(const fs::File& file, std::span<const CsvSegment> segments) {
  const auto t0 = Clock::now();
  // mmap rejects a length of zero, so an empty batch is an error here, where read_segment_batch
  // accepts it.
  if (segments.empty()) return unexpected(ImportError::worker_spool("cannot mmap an empty CSV segment batch"));
  const std::uint64_t start = segments.front().start;
  const std::uint64_t end = segments.back().end;
  if (end < start) {
    return unexpected(ImportError::worker_spool("invalid CSV mmap segment batch range " + range_text(start, end)));
  }
  if (end == start) {
    return unexpected(ImportError::worker_spool("CSV mmap segment batch " + range_text(start, end) + " is empty"));
  }
  // Rounds down to the alignment and remembers the distance. A start of 200,000 maps from 196,608
  // with 3,392 bytes in front; with an end of 300,000 the mapping is 103,392 bytes long.
  const std::uint64_t map_offset = start / kMapAlign * kMapAlign;
  const std::uint64_t inside = start - map_offset;
  const auto length = checked_add(inside, end - start);
  if (!length) {
    return unexpected(ImportError::worker_spool("CSV mmap segment batch " + range_text(start, end) +
                                                " is too large for this process"));
  }
  if (*length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(ImportError::io(fs::IoError{EINVAL, "mapping length " + std::to_string(*length) + " is invalid"}));
  }
  auto mapping = fs::MappedFile::map_range(file, map_offset, *length);
  if (!mapping) return unexpected(ImportError::io(mapping.error()));
  SegmentBatchMapping m;
  m.mapping = std::move(mapping).value();
  m.base = start;
  // Covers setting up the mapping. Pages not yet in memory are loaded when the parser touches
  // them, so that cost falls into the parsing time.
  m.map_seconds = since(t0);
  m.offset = inside;
  m.length = end - start;
  return m;
}

// Skips the bytes mapped only for alignment, so the first character is the one at file offset
// `base`. The view is valid only as long as the mapping lives.
std::string_view mapped_batch_bytes(const SegmentBatchMapping& mapped) {
  return {reinterpret_cast<const char*>(mapped.mapping.data()) + mapped.offset, static_cast<std::size_t>(mapped.length)};
}

// ---- read-ahead ---------------------------------------------------------------------

struct BatchReadAheadHandle::Impl {
  // Keeps the thread type out of the header. The special members below are defaulted in this file
  // because unique_ptr needs the complete Impl to destroy it.
  detail::ImportThread<ImportResult<BatchReadAhead>> thread;
};

BatchReadAheadHandle::BatchReadAheadHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BatchReadAheadHandle::BatchReadAheadHandle(BatchReadAheadHandle&&) noexcept = default;
BatchReadAheadHandle& BatchReadAheadHandle::operator=(BatchReadAheadHandle&&) noexcept = default;
BatchReadAheadHandle::~BatchReadAheadHandle() = default;

// Waits for the read and hands over its buffer. It works once per handle: the thread is dropped
// afterwards, and a second call gets the error for a missing handle. A thread that broke down and
// a read that failed are told apart by the outer and the inner result.
ImportResult<BatchReadAhead> BatchReadAheadHandle::join() {
  if (!impl_) return unexpected(ImportError::worker_spool("missing CSV pipeline read handle"));
  auto done = impl_->thread.join();
  impl_.reset();
  if (!done) return unexpected(ImportError::worker_spool("CSV pipeline read worker panicked"));
  return std::move(*done);
}

// The thread gets its own copies of the path and the segments and opens its own file handle, so it
// depends on nothing of the caller's and shares no file position with other reads.
ImportResult<BatchReadAheadHandle> spawn_batch_read_ahead(const std::filesystem::path& csv_path,
                                                          std::vector<CsvSegment> segments) {
  auto body = [path = csv_path, segs = std::move(segments)]() -> ImportResult<BatchReadAhead> {
    auto file = detail::open_csv_sequential(path);
    if (!file) return unexpected(std::move(file).error());
    BatchReadAhead out;
    auto read = read_segment_batch(*file, segs, out.buffer);
    if (!read) return unexpected(std::move(read).error());
    // The read's base and timing travel together with the buffer, since the parser needs the base
    // to place the bytes in the file.
    out.read = *read;
    return out;
  };
  auto thread = detail::ImportThread<ImportResult<BatchReadAhead>>::start(std::move(body), kReadAheadStack);
  if (!thread) return unexpected(ImportError::worker_spool(thread.error()));
  auto impl = std::make_unique<BatchReadAheadHandle::Impl>();
  impl->thread = std::move(thread).value();
  return BatchReadAheadHandle(std::move(impl));
}

}  // namespace vd::csv_importer::v4_import
