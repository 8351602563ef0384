// The parser threads of the worker's turbo import of fixed-column tick
// files. Each thread takes line-aligned segments from a shared queue, parses
// one segment at a time with the fixed-column line parser and writes its
// ticks as 24-byte tick records (no header) into "segment-{index:08}.qxbody"
// in the spool folder, then sends one message per segment to the worker,
// which joins the bodies in segment order into the tick file.
//
// The first failing thread sets the shared stop flag and sends its error;
// the others end before their next segment. A set cancel flag does the same
// without an error. Threads share nothing else but the queue and the channel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <variant>

#include "csv_importer/import_error.hpp"
#include "csv_importer/qdm_fast.hpp"
#include "csv_importer/rolling.hpp"

namespace vd::csv_importer {

struct SegmentResult {
  std::filesystem::path body_path;
  CsvSegment segment;
  std::uint64_t rows_read = 0;     // lines seen, blank and header lines included
  std::uint64_t rows_written = 0;  // ticks written
  std::uint64_t rows_skipped = 0;  // lines that gave no tick
  std::uint64_t tick_count = 0;
  std::uint64_t body_bytes = 0;    // tick_count x 24, saturating
  std::int64_t first_ns = 0;       // 0 without ticks
  std::int64_t last_ns = 0;
};

using SegmentMessage = std::variant<SegmentResult, ImportError>;

// A many-senders, one-receiver channel. Sending fails once the receiver
// has closed it; receiving waits for a message or for every sender to leave.
class SegmentChannel {
 public:
  explicit SegmentChannel(std::size_t senders) : senders_(senders) {}
  bool send(SegmentMessage message);
  // Called once by every sender when it ends.
  void sender_done();
  // Nothing once every sender is done and the queue is empty.
  std::optional<SegmentMessage> receive();
  // The receiver is gone: later sends fail.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SegmentMessage> queue_;
  std::size_t senders_;
  bool closed_ = false;
};

struct SegmentQueue {
  std::mutex mu;
  std::deque<CsvSegment> segments;
};

struct SegmentParserInputs {
  SegmentChannel* results = nullptr;
  std::filesystem::path spool_dir;
  std::filesystem::path csv_path;  // UTF-8
  std::uint64_t price_scale = 0;   // 10^digits
  QdmParseSettings settings;       // price_scale is taken from above
  std::atomic<bool>* stop = nullptr;
  SegmentQueue* queue = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::size_t kSegmentBodyBufferBytes = 8 * 1024 * 1024;

// "segment-00000003.qxbody" in the spool folder.
std::filesystem::path segment_body_path(const std::filesystem::path& spool_dir, std::uint64_t index);

// The body of one parser thread; returns when the queue is empty, a flag is
// set, sending fails, or after sending an error. Calls sender_done() last.
void run_segment_parser(const SegmentParserInputs& in);

// Lowers the calling thread one step below the process's priority (ignored
// when refused).
void lower_current_thread_priority();

}  // namespace vd::csv_importer
