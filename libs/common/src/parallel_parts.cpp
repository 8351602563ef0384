#include "common/parallel_parts.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/large_text.hpp"

namespace vd {

namespace {
// Below this a text is written faster than threads start.
constexpr std::size_t kParallelTextBytes = 4u << 20;
}  // namespace

void run_each(std::size_t count, unsigned max_threads, const std::function<void(std::size_t)>& job) {
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, max_threads), count));
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto run_some = [&] {
    try {
      for (std::size_t i = next++; i < count; i = next++) job(i);
    } catch (...) {
      next = count;  // the others stop after their current job
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  try {
    for (unsigned t = 1; t < workers; ++t) threads.emplace_back(run_some);
  } catch (const std::system_error&) {
    // No further thread to be had: the ones there are do the rest.
  }
  run_some();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

unsigned writer_threads(std::size_t bytes, unsigned most) {
  if (bytes < kParallelTextBytes) return 1;
  return std::max(1u, std::min(most, std::thread::hardware_concurrency() / 2));
}

std::string write_parts_joined(std::string head, std::span<const TextPart> parts, unsigned max_threads) {
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, max_threads), parts.size()));
  if (workers <= 1) {
    std::size_t hint = 0;
    for (const TextPart& p : parts) hint += p.bytes_hint;
    reserve_large_text(head, hint);
    for (const TextPart& p : parts) p.write(head);
    return head;
  }
  std::vector<std::string> texts(parts.size());
  run_each(parts.size(), workers, [&](std::size_t i) {
    reserve_large_text(texts[i], parts[i].bytes_hint);
    parts[i].write(texts[i]);
  });
  std::size_t size = 0;
  for (const std::string& t : texts) size += t.size();
  reserve_large_text(head, size);
  for (std::string& t : texts) {
    head += t;
    std::string().swap(t);
  }
  return head;
}

}  // namespace vd
