// Project records: reading and writing a 10 MB record against parsing the
// same bytes with nlohmann::json alone, and the crash-safe replace of a 1 MB
// record against a plain write and fsync of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/testing/temp_dir.hpp"
#include "project/record.hpp"
#include "test_records.hpp"

namespace {

using vd::project::JsonLayout;
using vd::project::ProjectDiskState;

// Built on the first call and kept for the process, so the benchmarks that use the record share
// one copy. The size asked for is 8 << 20 = 8,388,608.
const ProjectDiskState& record_10mb() {
  static const ProjectDiskState r = vd::project::testing::sized_record(8 << 20, 3);
  return r;
}
// Serialized once from the shared record in the Pretty layout, so both parsers read the same
// bytes, indentation included.
const std::string& text_10mb() {
  static const std::string t = *record_10mb().serialize(JsonLayout::Pretty);
  return t;
}

// The text is fetched before the loop, which keeps building and serializing the record out of the
// timing.
void BM_BaselineNlohmannParse(benchmark::State& state) {
  const std::string& text = text_10mb();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BaselineNlohmannParse)->Unit(benchmark::kMillisecond);

void BM_ReadRecord(benchmark::State& state) {
  const std::string& text = text_10mb();
  for (auto _ : state) benchmark::DoNotOptimize(ProjectDiskState::deserialize(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond);

void BM_BaselineNlohmannDump(benchmark::State& state) {
  // Parsed ahead of the loop: only the dump is timed.
  const nlohmann::json tree = nlohmann::json::parse(text_10mb());
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump(2));
  // The rate counts the record's own text, not the dump's output, so it has the same bytes per
  // pass as BM_WriteRecord.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_10mb().size()));
}
BENCHMARK(BM_BaselineNlohmannDump)->Unit(benchmark::kMillisecond);

void BM_WriteRecord(benchmark::State& state) {
  const ProjectDiskState& r = record_10mb();
  for (auto _ : state) benchmark::DoNotOptimize(r.serialize(JsonLayout::Pretty));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_10mb().size()));
}
BENCHMARK(BM_WriteRecord)->Unit(benchmark::kMillisecond);

// Asks for 800 << 10 = 819,200; both file benchmarks write this one string.
const std::string& text_1mb() {
  static const std::string t = *vd::project::testing::sized_record(800 << 10, 4).serialize(JsonLayout::Pretty);
  return t;
}

void BM_BaselineWriteAndSync(benchmark::State& state) {
  vd::testing::TempDir dir;
  const std::string path = (dir / "plain.json").string();
  const std::string& text = text_1mb();
  for (auto _ : state) {
    // The first pass creates the file; later ones cut it to zero length and rewrite it in place.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as an error too. SkipWithError does not leave the loop body, so the
    // descriptor is still synced and closed before the loop ends.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BaselineWriteAndSync)->Unit(benchmark::kMillisecond);

void BM_AtomicWrite(benchmark::State& state) {
  vd::testing::TempDir dir;
  // The path stays the same, so passes after the first replace an existing record.
  const auto path = dir / "record.tarvik-project.json";
  const std::string& text = text_1mb();
  for (auto _ : state) {
    if (!vd::atomic_write(path, text)) state.SkipWithError("atomic_write");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AtomicWrite)->Unit(benchmark::kMillisecond);

}  // namespace
