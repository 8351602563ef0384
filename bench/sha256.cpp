// SHA-256 of several 1 MB messages: the library's digest one message after
// another (the baseline) against the same messages in two and three
// interleaved lanes; and one message, the library against one lane.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256_together.hpp"

namespace {

// Generates messages from a fixed seed, so every case and every run of the program hashes the same
// bytes for the same sizes. One shared routine prepares the messages outside the timing, then
// hashes them all in a single call per run; the benchmarks differ only in message count and lane
// mode.
std::vector<std::string> messages_of(const std::vector<std::size_t>& sizes) {
  std::mt19937_64 rng(7);
  std::vector<std::string> out;
  for (std::size_t size : sizes) {
    std::string m(size, '\0');
    for (char& c : m) c = static_cast<char>(rng());
    out.push_back(std::move(m));
  }
  return out;
}

void hash_all(benchmark::State& state, const std::vector<std::size_t>& sizes, vd::Sha256Lanes lanes) {
  const auto texts = messages_of(sizes);
  // These are views into texts, which must stay alive and unchanged while the loop runs.
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::vector<vd::Sha256::Digest> out(texts.size());
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  for (auto _ : state) {
    std::vector<vd::Sha256Pieces> sources;
    std::vector<vd::Sha256Source*> messages;
    sources.reserve(texts.size());
    // Each source covers exactly one piece, so message i is hashed on its own and its digest has
    // its own slot in out.
    for (std::size_t i = 0; i < texts.size(); ++i) sources.emplace_back(std::span(pieces).subspan(i, 1));
    // Addresses are taken only once all sources are in place, since a growing vector could move
    // them.
    for (auto& s : sources) messages.push_back(&s);
    vd::sha256_together(messages, out, lanes);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the bytes of all messages, 2 MiB a run for two and 3 MiB for three, so rates compare
  // across message counts.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

constexpr std::size_t kMb = 1 << 20;

void BM_Sha256TwoMessagesLibrary(benchmark::State& s) { hash_all(s, {kMb, kMb}, vd::Sha256Lanes::Library); }
void BM_Sha256TwoMessagesTwoLanes(benchmark::State& s) { hash_all(s, {kMb, kMb}, vd::Sha256Lanes::Two); }
void BM_Sha256TwoMessagesThreeLanes(benchmark::State& s) { hash_all(s, {kMb, kMb}, vd::Sha256Lanes::Three); }
void BM_Sha256ThreeMessagesLibrary(benchmark::State& s) { hash_all(s, {kMb, kMb, kMb}, vd::Sha256Lanes::Library); }
// More messages than lanes, so the third cannot start alongside the first two.
void BM_Sha256ThreeMessagesTwoLanes(benchmark::State& s) { hash_all(s, {kMb, kMb, kMb}, vd::Sha256Lanes::Two); }
void BM_Sha256ThreeMessagesThreeLanes(benchmark::State& s) { hash_all(s, {kMb, kMb, kMb}, vd::Sha256Lanes::Three); }
void BM_Sha256OneMessageLibrary(benchmark::State& s) { hash_all(s, {kMb}, vd::Sha256Lanes::Library); }
// Two-lane mode with a single message leaves just one lane with work.
void BM_Sha256OneMessageOneLane(benchmark::State& s) { hash_all(s, {kMb}, vd::Sha256Lanes::Two); }

BENCHMARK(BM_Sha256TwoMessagesLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256TwoMessagesTwoLanes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256TwoMessagesThreeLanes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256ThreeMessagesLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256ThreeMessagesTwoLanes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256ThreeMessagesThreeLanes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256OneMessageLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256OneMessageOneLane)->Unit(benchmark::kMicrosecond);

}  // namespace
