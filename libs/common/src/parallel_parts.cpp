#include "common/parallel_parts.hpp"

#include <algorithm>
#include <atomic>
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
  stream.finish(parts.size() + 1);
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
