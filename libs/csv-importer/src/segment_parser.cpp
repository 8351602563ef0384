/*
 * Parses planned CSV segments on worker threads and passes the results to a consumer through a
 * channel. Each worker runs run_segment_parser, which takes a segment from the shared queue, has
 * parse_one turn it into a body file of fixed 24-byte tick records, and sends a summary or an
 * error. The first failure raises the shared stop flag, so workers take no further segments. A
 * worker reports sender_done once as it leaves, and the consumer's receive loop relies on that to
 * end.
 */
#include "csv_importer/segment_parser.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs.hpp"

namespace vd::csv_importer {

// A false result means the channel was closed and the message dropped; run_segment_parser takes it
// as the signal to quit.
bool SegmentChannel::send(SegmentMessage message) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

// All waiters are woken because the last sender leaving changes the answer for each of them, while
// a queued message concerns just one.
void SegmentChannel::sender_done() {
  {
    std::lock_guard lock(mu_);
    if (senders_ > 0) --senders_;
  }
  cv_.notify_all();
}

// Queued messages are delivered even after the last sender has gone; nullopt comes only when the
// queue is empty and no sender remains. With two senders done and one message queued, the first
// call returns the message and the second nullopt.
std::optional<SegmentMessage> SegmentChannel::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
  if (queue_.empty()) return std::nullopt;
  SegmentMessage m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

// Discards what is queued and makes later sends fail. senders_ is left alone, so receive still
// waits for the workers to report that they are done.
void SegmentChannel::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
}

std::filesystem::path segment_body_path(const std::filesystem::path& spool_dir, std::uint64_t index) {
  char name[40];
  std::snprintf(name, sizeof name, "segment-%08llu.qxbody", static_cast<unsigned long long>(index));
  return spool_dir / name;
}

// On Linux the nice value belongs to the thread, so passing the thread id leaves the other threads
// as they were. A larger value means lower priority, and 19 is the top of the range.
void lower_current_thread_priority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // getpriority may return -1 as a valid priority, so only errno can tell that from a failure, and
  // it has to be cleared first.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && current < 19) (void)::setpriority(PRIO_PROCESS, tid, current + 1);
}

namespace {

// Writes ticks as time, bid and ask of 8 bytes each in the machine's byte order, and tracks what
// the segment summary needs. It borrows the writer, which must outlive it.
struct BodySink {
  fs::BufferedWriter* out;
  double scale;
  std::uint64_t count = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;

  Result<void, ImportError> push(const QdmTick& t) {
    // Equal timestamps are accepted; only a step backwards fails. The check starts with the second
    // tick, since last has no meaning before that.
    if (count > 0 && t.time_ns < last) return unexpected(ImportError::timestamp_out_of_order(last, t.time_ns));
    if (count == 0) first = t.time_ns;
    last = t.time_ns;
    if (count != UINT64_MAX) ++count;
    // Division by the scale gives the double nearest to the decimal price;
    // multiplying by its reciprocal can land one unit in the last place off.
    const double bid = static_cast<double>(t.bid) / scale;
    const double ask = static_cast<double>(t.ask) / scale;
    std::byte rec[24];
    std::memcpy(rec, &t.time_ns, 8);
    std::memcpy(rec + 8, &bid, 8);
    std::memcpy(rec + 16, &ask, 8);
    if (auto w = out->write(rec); !w) return unexpected(ImportError::io(w.error()));
    return {};
  }
};

ImportResult<SegmentResult> parse_one(const SegmentParserInputs& in, const CsvSegment& seg) {
  SegmentResult r;
  r.segment = seg;
  r.body_path = segment_body_path(in.spool_dir, seg.index);
  if (auto made = fs::create_directories(fs::parent_or_dot(r.body_path)); !made) {
    return unexpected(ImportError::io(made.error()));
  }
  if (seg.end < seg.start) {
    return unexpected(ImportError::worker_spool("invalid CSV segment range " + std::to_string(seg.start) + ".." +
                                                std::to_string(seg.end)));
  }
  // The whole segment is held in memory while it is parsed, so the segment size sets the memory
  // use of each worker. The inner block closes the CSV before parsing starts.
  std::string bytes;
  {
    auto csv = fs::File::open_read(in.csv_path);
    if (!csv) return unexpected(ImportError::io(csv.error()));
    bytes.resize(seg.end - seg.start);
    auto n = csv->read_at(std::as_writable_bytes(std::span(bytes.data(), bytes.size())), seg.start);
    if (!n) return unexpected(ImportError::io(n.error()));
    // The range was planned from an earlier file size, so a short read means the file no longer
    // holds the segment; parsing the rest would lose rows silently.
    if (*n != bytes.size()) {
      return unexpected(ImportError::io("file ended inside CSV segment " + std::to_string(seg.index)));
    }
  }
  QdmParseSettings settings = in.settings;
  settings.price_scale = in.price_scale;
  // The second argument is false just for the segment marked is_first, which plan_segments sets on
  // the one starting at byte 0.
  auto parser = QdmLineParser::create(settings, !seg.is_first);
  if (!parser) {
    return unexpected(ImportError::worker_spool("QDM segment parser setup failed: " + parser.error().text()));
  }
  auto body = fs::File::create_truncate(r.body_path);
  if (!body) return unexpected(ImportError::io(body.error()));
  fs::BufferedWriter out(std::move(*body), kSegmentBodyBufferBytes);
  BodySink sink{&out, static_cast<double>(in.price_scale)};
  auto parsed = parser->parse_buffer(bytes, [&](const QdmTick& t) { return sink.push(t); });
  if (!parsed) {
    QdmBufferFailure& f = parsed.error();
    // An error raised by push is passed on unchanged; a parse error is wrapped with the row and
    // segment index to help find it.
    if (f.sink) return unexpected(std::move(*f.sink));
    return unexpected(ImportError::worker_spool("QDM segment parse failed near row " + std::to_string(f.row) +
                                                " in segment " + std::to_string(seg.index) + ": " +
                                                f.parse->text()));
  }
  // The buffered bytes must reach the file before sync can make them durable, and both must
  // succeed before the segment is reported as done.
  if (auto fl = out.flush(); !fl) return unexpected(ImportError::io(fl.error()));
  if (auto sy = out.file().sync(); !sy) return unexpected(ImportError::io(sy.error()));
  r.rows_read = parsed->rows;
  r.rows_written = parsed->ticks;
  r.rows_skipped = parsed->skipped;
  r.tick_count = sink.count;
  r.body_bytes = sink.count > UINT64_MAX / 24 ? UINT64_MAX : sink.count * 24;
  // Zero also stands for a segment without ticks, so tick_count has to be checked before these
  // times are used.
  r.first_ns = sink.count > 0 ? sink.first : 0;
  r.last_ns = sink.count > 0 ? sink.last : 0;
  return r;
}

}  // namespace

void run_segment_parser(const SegmentParserInputs& in) {
  bool lowered = false;
  for (;;) {
    if (in.stop->load() || (in.cancel != nullptr && in.cancel->load())) break;
    std::optional<CsvSegment> seg;
    {
      std::lock_guard lock(in.queue->mu);
      if (!in.queue->segments.empty()) {
        seg = in.queue->segments.front();
        in.queue->segments.pop_front();
      }
    }
    if (!seg) break;
    // Done after the first segment is taken, so a thread that finds no work keeps its priority.
    // The flag matters because each call lowers the priority by one more step.
    if (!lowered) {
      lower_current_thread_priority();
      lowered = true;
    }
    auto r = parse_one(in, *seg);
    if (!r) {
      // Raised before the error is sent, so other workers see it without waiting for the consumer.
      // Segments already being parsed still run to their end.
      in.stop->store(true);
      (void)in.results->send(std::move(r).error());
      break;
    }
    if (!in.results->send(std::move(*r))) break;
  }
  in.results->sender_done();
}

}  // namespace vd::csv_importer
