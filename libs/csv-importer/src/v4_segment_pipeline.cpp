// The segment pipeline: one reader thread reads the segments in file order
// through one handle and hands them over a bounded queue to a fixed set of
// parser workers, so the one sequential pass over the file overlaps with the
// parsing and chunk writing on every worker.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <variant>

#include "common/checked.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "import_thread.hpp"
#include "v4_paths.hpp"

namespace vd::csv_importer::v4_import {

namespace {

using Clock = std::chrono::steady_clock;
struct ReadSegment {
  CsvSegment segment;
  ReadBuffer bytes;
  std::uint64_t base = 0;
  double read_seconds = 0;
  bool fallback_used = false;
};

using PipelineMessage = std::variant<ReadSegment, ImportError>;

// A bounded first-in first-out queue with one sender and any number of
// receivers. A send waits while the queue is full and fails once every
// receiver has gone; a receive waits while it is empty and ends once the
// sender has closed it and it is drained.
class SegmentQueue {
 public:
  SegmentQueue(std::size_t capacity, std::size_t receivers) : capacity_(capacity), receivers_(receivers) {}

  // False when no receiver is left; the message is then given back.
  bool send(PipelineMessage& m) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_ || receivers_ == 0; });
    if (receivers_ == 0) return false;
    items_.push_back(std::move(m));
    not_empty_.notify_one();
    return true;
  }

  // Waits until a send would not wait; false when no receiver is left. With
  // one sender the room cannot go away before its send.
  bool wait_for_room() {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_ || receivers_ == 0; });
    return receivers_ > 0;
  }

  std::optional<PipelineMessage> receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    PipelineMessage m = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return m;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
  }

  void receiver_gone() {
    std::lock_guard lock(mu_);
    --receivers_;
    not_full_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<PipelineMessage> items_;
  std::size_t capacity_;
  std::size_t receivers_;
  bool closed_ = false;
};

// A mutex that is marked broken when a thread leaves it by an exception, so
// that the others can tell its state may be half-updated.
class BreakableLock {
 public:
  class Held {
   public:
    explicit Held(BreakableLock& l) : lock_(l.mu_), owner_(l), exceptions_(std::uncaught_exceptions()) {}
    ~Held() {
      if (std::uncaught_exceptions() > exceptions_) owner_.broken_ = true;
    }
    bool broken() const { return owner_.broken_; }

   private:
    std::lock_guard<std::mutex> lock_;
    BreakableLock& owner_;
    int exceptions_;
  };

 private:
  std::mutex mu_;
  bool broken_ = false;
};

// Bytes read and sent but not yet taken by a worker; a measurement only.
struct QueueByteTracker {
  BreakableLock lock;
  std::uint64_t queued = 0;
  std::uint64_t peak = 0;
};

constexpr const char* kTrackerBroken = "segment pipeline queue byte tracker poisoned";

struct ReaderResult {
  double read_seconds = 0;
  std::uint64_t fallback_reads = 0;
  std::uint64_t peak_queued_bytes = 0;
};

// Segment buffers the workers are done with, for the reader's next reads.
// A fresh buffer costs a page fault (and the kernel clearing the page) for
// every 4 KiB it receives, which on one reader thread is what held every
// worker back; a buffer read into before costs only the copy. At most one
// buffer more than there are workers exists: one being read or queued while
// every worker parses its own, which keeps the memory of 128 MiB segments
// under what the fresh buffers of a fast reader would have reached.
class SpareBuffers {
 public:
  SpareBuffers(std::size_t limit, std::size_t workers) : limit_(limit), workers_(workers) {}

  // A buffer to read into; nothing once every worker has gone (nobody would
  // give one back, nor take what is read).
  std::optional<ReadBuffer> take() {
    std::unique_lock lock(mu_);
    returned_.wait(lock, [&] { return !spare_.empty() || made_ < limit_ || workers_ == 0; });
    if (workers_ == 0) return std::nullopt;
    if (spare_.empty()) {
      ++made_;
      return ReadBuffer{};
    }
    ReadBuffer b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void give_back(ReadBuffer&& b) {
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(b));
    returned_.notify_one();
  }
  void worker_gone() {
    std::lock_guard lock(mu_);
    --workers_;
    returned_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<ReadBuffer> spare_;
  std::size_t made_ = 0;
  std::size_t limit_;
  std::size_t workers_;
};

struct Shared {
  SegmentQueue queue;
  BreakableLock receiver;
  QueueByteTracker tracker;
  SpareBuffers spare;
};

ImportResult<ReaderResult> segment_pipeline_reader(const std::filesystem::path& csv_path,
                                                   std::vector<CsvSegment> segments, Shared& shared,
                                                   const QdmV4ImportOptions& options) {
  // The queue closes whatever way the reader ends, so the workers drain it
  // and stop.
  struct CloseOnExit {
    SegmentQueue& q;
    ~CloseOnExit() { q.close(); }
  } close_on_exit{shared.queue};
  ReaderResult r;
  auto file = detail::open_csv_sequential(csv_path);
  if (!file) return unexpected(std::move(file).error());
  std::uint64_t peak_seen = 0;
  // Every buffer is made large enough for the largest segment, so that any
  // of them serves any later segment as it is.
  const std::uint64_t largest = max_segment_bytes(segments).value_or(0);
  for (const CsvSegment& s : segments) {
    if (options.cancelled()) {
      PipelineMessage m = ImportError::cancelled();
      (void)shared.queue.send(m);
      return unexpected(ImportError::cancelled());
    }
    // A segment is read only once the queue can take it, so the reader never
    // holds a full buffer beside a full queue.
    if (!shared.queue.wait_for_room()) break;  // every worker has ended
    auto buffer = shared.spare.take();
    if (!buffer) break;
    ReadSegment item;
    item.segment = s;
    item.bytes = std::move(*buffer);
    if (item.bytes.capacity() < largest) item.bytes.reserve_discard(static_cast<std::size_t>(largest));
    auto read = read_segment_batch(*file, std::span<const CsvSegment>(&s, 1), item.bytes);
    if (!read) {
      PipelineMessage m = std::move(read).error();
      (void)shared.queue.send(m);
      return r;  // the worker that takes the error reports it
    }
    if (read->fallback_used) ++r.fallback_reads;
    const std::uint64_t length = item.bytes.size();
    {
      BreakableLock::Held held(shared.tracker.lock);
      if (held.broken()) return unexpected(ImportError::worker_spool(kTrackerBroken));
      shared.tracker.queued = saturating_add(shared.tracker.queued, length);
      shared.tracker.peak = std::max(shared.tracker.peak, shared.tracker.queued);
      peak_seen = std::max(peak_seen, shared.tracker.peak);
    }
    r.read_seconds += read->read_seconds;
    item.base = read->base;
    item.read_seconds = read->read_seconds;
    item.fallback_used = read->fallback_used;
    PipelineMessage m = std::move(item);
    if (!shared.queue.send(m)) {
      BreakableLock::Held held(shared.tracker.lock);
      if (held.broken()) return unexpected(ImportError::worker_spool(kTrackerBroken));
      shared.tracker.queued = saturating_sub(shared.tracker.queued, length);
      break;  // every worker has ended
    }
  }
  BreakableLock::Held held(shared.tracker.lock);
  if (held.broken()) return unexpected(ImportError::worker_spool(kTrackerBroken));
  r.peak_queued_bytes = std::max(peak_seen, shared.tracker.peak);
  return r;
}

using WorkerOutputs = std::vector<SegmentOutput>;

ImportResult<WorkerOutputs> segment_pipeline_worker(Shared& shared, const QdmParseSettings& settings,
                                                    const std::filesystem::path& output_dir,
                                                    const QdmV4ImportOptions& options) {
  struct Leave {
    Shared& shared;
    ~Leave() {
      shared.queue.receiver_gone();
      shared.spare.worker_gone();
    }
  } leave{shared};
  WorkerOutputs done;
  for (;;) {
    std::optional<PipelineMessage> m;
    {
      BreakableLock::Held held(shared.receiver);
      if (held.broken()) return unexpected(ImportError::worker_spool("segment pipeline receiver mutex poisoned"));
      m = shared.queue.receive();
    }
    if (!m) return done;
    if (auto* e = std::get_if<ImportError>(&*m)) return unexpected(std::move(*e));
    auto& item = std::get<ReadSegment>(*m);
    {
      BreakableLock::Held held(shared.tracker.lock);
      if (held.broken()) return unexpected(ImportError::worker_spool(kTrackerBroken));
      shared.tracker.queued = saturating_sub<std::uint64_t>(shared.tracker.queued, item.bytes.size());
    }
    auto out = parse_segment_to_chunk(item.bytes.view(), item.base, item.segment, settings, output_dir, options);
    shared.spare.give_back(std::move(item.bytes));
    if (!out) return unexpected(std::move(out).error());
    out->read_seconds = item.read_seconds;
    out->fallback_used = item.fallback_used;
    done.push_back(std::move(out).value());
  }
}

}  // namespace

ImportResult<SegmentWorkerSetResult> run_segment_pipeline(const std::filesystem::path& csv_path,
                                                          std::span<const CsvSegment> segments,
                                                          const QdmParseSettings& settings,
                                                          const std::filesystem::path& output_dir,
                                                          const QdmV4ImportOptions& options,
                                                          std::uint64_t parallel_workers) {
  if (segments.empty()) return SegmentWorkerSetResult{};
  const auto t0 = Clock::now();
  const auto workers =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(parallel_workers, 1), segments.size()));
  Shared shared{SegmentQueue(std::min<std::size_t>(workers, 2), workers), {}, {}, SpareBuffers(workers + 1, workers)};

  using ReaderThread = detail::ImportThread<ImportResult<ReaderResult>>;
  using WorkerThread = detail::ImportThread<ImportResult<WorkerOutputs>>;
  std::vector<CsvSegment> copy(segments.begin(), segments.end());
  auto reader = ReaderThread::start([&, copy = std::move(copy)]() mutable {
    return segment_pipeline_reader(csv_path, std::move(copy), shared, options);
  });
  if (!reader) return unexpected(ImportError::worker_spool(reader.error()));

  std::vector<WorkerThread> threads;
  std::optional<ImportError> not_started;
  for (std::size_t i = 0; i < workers; ++i) {
    auto t = WorkerThread::start([&] { return segment_pipeline_worker(shared, settings, output_dir, options); });
    if (!t) {
      not_started = ImportError::worker_spool(t.error());
      // The workers that will never run must not hold the reader up.
      for (std::size_t k = i; k < workers; ++k) {
        shared.queue.receiver_gone();
        shared.spare.worker_gone();
      }
      break;
    }
    threads.push_back(std::move(t).value());
  }

  std::optional<ImportError> workers_failed;
  std::vector<WorkerOutputs> lists;
  for (WorkerThread& t : threads) {
    auto done = t.join();
    if (workers_failed) continue;
    if (!done) {
      workers_failed = ImportError::worker_spool("QDM segment pipeline worker panicked");
    } else if (!*done) {
      workers_failed = std::move(*done).error();
    } else {
      lists.push_back(std::move(**done));
    }
  }
  if (!workers_failed && not_started) workers_failed = std::move(not_started);

  auto read = reader->join();
  if (!read) return unexpected(ImportError::worker_spool("QDM segment pipeline reader panicked"));
  if (workers_failed) return unexpected(std::move(*workers_failed));
  if (!*read) return unexpected(std::move(*read).error());

  SegmentWorkerSetResult r;
  for (WorkerOutputs& list : lists) {
    for (SegmentOutput& o : list) {
      if (o.fallback_used) ++r.fallback_reads;
      r.add_segment(o);
      r.outputs.push_back(std::move(o));
    }
  }
  r.read_seconds = (*read)->read_seconds;
  r.wall_seconds = since(t0);
  r.peak_queued_bytes = (*read)->peak_queued_bytes;
  return r;
}

}  // namespace vd::csv_importer::v4_import
