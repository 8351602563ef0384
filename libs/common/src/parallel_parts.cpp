#include "common/parallel_parts.hpp"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/large_text.hpp"
#include "common/streamed_text.hpp"

namespace vd {

namespace {
// Below this a text is written faster than threads start.
constexpr std::size_t kParallelTextBytes = 4u << 20;

// One run_each's shared state: the next index, the first failure, and the
// helpers that joined it and have not finished.
struct Share {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* job = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  unsigned joined = 0;  // guarded by the pool's mutex
  std::condition_variable finished;
  // The caller's thread name: a helper carries it while it works for the
  // caller, so a profile or a check of where work runs sees whose work it is.
  char caller_name[16] = {};

  void run_some() {
    try {
      for (std::size_t i = next++; i < count; i = next++) (*job)(i);
    } catch (...) {
      next = count;  // the others stop after their current job
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  }
};

// Threads kept for run_each, so that a request's parts do not each pay for
// a thread's start and end (a good part of a millisecond on a busy machine).
// A caller offers a share of its work to idle helpers and does the rest
// itself; offers no helper took are withdrawn before it waits, so it waits
// only for work under way (a job may run run_each itself: it then offers
// and works in turn, and never waits for a helper to become free).
class HelperPool {
 public:
  static HelperPool& instance() {
    // Kept to the process's end: its threads may still be waiting then.
    static HelperPool* pool = new HelperPool;
    return *pool;
  }

  // Offers `helpers` shares of `share` to the helpers, starting helpers
  // for the offers no idle or starting one will take, up to the pool's size.
  void offer(Share& share, unsigned helpers) {
    std::size_t start = 0;
    {
      const std::lock_guard lock(mutex_);
      for (unsigned i = 0; i < helpers; ++i) offers_.push_back(&share);
      const std::size_t ready = idle_ + starting_;
      if (offers_.size() > ready) start = std::min<std::size_t>(offers_.size() - ready, kMostHelpers - started_);
      starting_ += start;
      started_ += start;
    }
    // One helper woken per offer, never every idle one: the helpers that
    // find nothing left still take a core while they look, and on a machine
    // with few cores the scheduler then puts the one that gets the work on
    // the caller's core, where it preempts the caller, while the other core
    // idles (seen on two cores: the two parts of a frame's conversion ran
    // one after the other on one core).
    for (unsigned i = 0; i < helpers; ++i) cv_.notify_one();
    for (std::size_t i = 0; i < start; ++i) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        // No further thread: the callers do the rest.
        const std::lock_guard lock(mutex_);
        starting_ -= start - i;
        started_ -= start - i;
        break;
      }
    }
  }

  // Withdraws the offers of `share` no helper took, then waits for the
  // helpers that took one.
  void settle(Share& share) {
    std::unique_lock lock(mutex_);
    std::erase(offers_, &share);
    share.finished.wait(lock, [&] { return share.joined == 0; });
  }

 private:
  static constexpr std::size_t kMostHelpers = 16;
  static constexpr const char* kIdleName = "vd-parts";

  static void name_this_thread(const char* name) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
  }

  void serve() {
    name_this_thread(kIdleName);
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !offers_.empty(); });
      --idle_;
      Share* share = offers_.front();
      offers_.pop_front();
      ++share->joined;
      lock.unlock();
      if (share->caller_name[0] != '\0') name_this_thread(share->caller_name);
      share->run_some();
      name_this_thread(kIdleName);
      lock.lock();
      if (--share->joined == 0) share->finished.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Share*> offers_;
  std::size_t idle_ = 0;      // helpers waiting for an offer
  std::size_t starting_ = 0;  // helpers started, not yet waiting
  std::size_t started_ = 0;
};

}  // namespace

void run_each(std::size_t count, unsigned max_threads, const std::function<void(std::size_t)>& job) {
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, max_threads), count));
  Share share;
  share.count = count;
  share.job = &job;
  if (workers <= 1) {
    share.run_some();
  } else {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    pthread_getname_np(pthread_self(), share.caller_name, sizeof share.caller_name);
#endif
    HelperPool& pool = HelperPool::instance();
    pool.offer(share, workers - 1);
    share.run_some();
    pool.settle(share);
  }
  if (share.failure) std::rethrow_exception(share.failure);
}

unsigned writer_threads(std::size_t bytes, unsigned most) {
  if (bytes < kParallelTextBytes) return 1;
  return std::max(1u, std::min(most, std::thread::hardware_concurrency() / 2));
}

std::vector<std::string> write_parts(std::string head, std::span<const TextPart> parts, unsigned max_threads) {
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, max_threads), parts.size()));
  std::vector<std::string> pieces;
  if (workers <= 1) {
    std::size_t hint = 0;
    for (const TextPart& p : parts) hint += p.bytes_hint;
    reserve_large_text(head, hint);
    for (const TextPart& p : parts) p.write(head);
    pieces.push_back(std::move(head));
    return pieces;
  }
  pieces.resize(parts.size() + 1);
  pieces[0] = std::move(head);
  run_each(parts.size(), workers, [&](std::size_t i) {
    reserve_large_text(pieces[i + 1], parts[i].bytes_hint);
    parts[i].write(pieces[i + 1]);
  });
  return pieces;
}

void write_parts_streamed(std::string head, std::span<const TextPart> parts, unsigned max_threads,
                          StreamedText& stream) {
  // The count is known before any part is written: the sender ends the text
  // as soon as its last piece is there, not once every writer has also
  // returned (on a busy machine a helper may be off its core for a while).
  stream.finish(parts.size() + 1);
  stream.put(0, std::move(head));
  try {
    run_each(parts.size(), max_threads, [&](std::size_t i) {
      std::string piece;
      reserve_large_text(piece, parts[i].bytes_hint);
      parts[i].write(piece);
      stream.put(i + 1, std::move(piece));
    });
  } catch (const std::exception& e) {
    stream.fail(e.what());
    throw;
  } catch (...) {
    stream.fail("the text could not be written");
    throw;
  }
}

std::string joined(std::vector<std::string> pieces) {
  if (pieces.empty()) return {};
  std::size_t size = 0;
  for (const std::string& p : pieces) size += p.size();
  std::string text = std::move(pieces[0]);
  reserve_large_text(text, size - text.size());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    text += pieces[i];
    std::string().swap(pieces[i]);
  }
  return text;
}

std::string write_parts_joined(std::string head, std::span<const TextPart> parts, unsigned max_threads) {
  return joined(write_parts(std::move(head), parts, max_threads));
}

}  // namespace vd
