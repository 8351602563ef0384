#include "common/parallel_parts.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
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
  std::size_t hint = 0;
  for (const TextPart& p : parts) hint += p.bytes_hint;
  // Room for the whole text at once: only the pages written are touched.
  reserve_large_text(head, hint);
  const auto writers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, max_threads) - 1, parts.size()));
  if (writers == 0 || parts.size() < 2) {
    for (const TextPart& p : parts) p.write(head);
    return head;
  }
  // The writers take the parts in order; the calling thread joins each part
  // as soon as it is written, while the writers go on with the later ones.
  std::vector<std::string> texts(parts.size());
  std::unique_ptr<std::atomic<bool>[]> written(new std::atomic<bool>[parts.size()]);
  for (std::size_t i = 0; i < parts.size(); ++i) written[i] = false;
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto write_some = [&] {
    for (std::size_t i = next++; i < parts.size(); i = next++) {
      try {
        reserve_large_text(texts[i], parts[i].bytes_hint);
        parts[i].write(texts[i]);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
      written[i] = true;
      written[i].notify_one();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(writers);
  for (unsigned t = 0; t < writers; ++t) threads.emplace_back(write_some);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    written[i].wait(false);
    head += texts[i];
    std::string().swap(texts[i]);
  }
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return head;
}

}  // namespace vd
