#include "common/parallel_parts.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/large_text.hpp"

namespace vd {

namespace {
// Below this a text is written faster than threads start.
constexpr std::size_t kParallelTextBytes = 4u << 20;
}  // namespace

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
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto write_some = [&] {
    try {
      for (std::size_t i = next++; i < parts.size(); i = next++) {
        reserve_large_text(texts[i], parts[i].bytes_hint);
        parts[i].write(texts[i]);
      }
    } catch (...) {
      next = parts.size();  // the others stop after their current part
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned t = 1; t < workers; ++t) threads.emplace_back(write_some);
  write_some();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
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
