// The worker-spooled import path: waves of workers parse segments into raw
// spool files; the driver then replays the spools in segment order through
// the monthly chunking, statistics and bars of the single-reader path, and
// writes every chunk from its spool parts.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/checked.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "import_thread.hpp"
#include "v4_paths.hpp"

namespace vd::csv_importer::v4_import {

namespace {

constexpr std::size_t kSpoolReadBuffer = 8 << 20;
constexpr std::size_t kWorkerStack = 2 << 20;

// Worker 3 with segment 12 gives segment-0003-12.qxpart. The index is part of the name, so a
// worker number used for several segments does not make their files collide.
std::string spool_name(const CsvSegment& s) {
  char name[64];
  std::snprintf(name, sizeof name, "segment-%04u-%llu.qxpart", s.worker_id, static_cast<unsigned long long>(s.index));
  return name;
}

// Reads time, bid, ask and volume from bytes 0, 8, 16 and 24, which must stay in step with
// encode_spool_record. memcpy is used because p need not be aligned for 64-bit values; the bytes
// are taken in the machine's own order.
QdmTick decode_spool_record(const char* p) {
  QdmTick t;
  std::memcpy(&t.time_ns, p, 8);
  std::memcpy(&t.bid, p + 8, 8);
  std::memcpy(&t.ask, p + 16, 8);
  std::memcpy(&t.volume, p + 24, 8);
  return t;
}

// Parse stage: waves of at most w workers, each wave waited for whole.
ImportResult<std::vector<SegmentSpoolResult>> parse_in_waves(const std::filesystem::path& csv_path,
                                                             const std::filesystem::path& output_dir,
                                                             const std::vector<CsvSegment>& segments,
                                                             const QdmV4ImportOptions& o, std::uint64_t w) {
  using Thread = detail::ImportThread<ImportResult<SegmentSpoolResult>>;
  const QdmParseSettings settings = detail::parse_settings(o);
  std::vector<SegmentSpoolResult> results;
  std::size_t next = 0;
  // w must be at least 1, or wave_end would equal next and the loop would never advance. Ten
  // segments with w = 4 run as 0..3, 4..7 and 8..9.
  while (next < segments.size()) {
    if (auto c = detail::cancel_point(o); !c) return unexpected(std::move(c).error());
    const std::size_t wave_end = static_cast<std::size_t>(std::min<std::uint64_t>(segments.size(), next + w));
    std::vector<Thread> threads;
    std::optional<ImportError> not_started;
    for (std::size_t i = next; i < wave_end; ++i) {
      const CsvSegment& s = segments[i];
      const std::filesystem::path spool = output_dir / ".segments" / spool_name(s);
      // spool is captured by value because it ends with this loop pass. What is captured by
      // reference outlives the threads, as the wave is joined before the function can return.
      auto t = Thread::start([&csv_path, &settings, &s, spool] { return parse_segment_to_spool(s, csv_path, spool, settings); },
                             kWorkerStack);
      if (!t) {
        not_started = ImportError::worker_spool(t.error());
        break;
      }
      threads.push_back(std::move(t).value());
    }
    std::optional<ImportError> failure;
    for (Thread& t : threads) {
      auto done = t.join();
      // Joining goes on after a failure, since the remaining workers still use settings and
      // segments; only their results are dropped.
      if (failure) continue;
      if (!done) {
        failure = ImportError::worker_spool("QDM segment worker panicked");
      } else if (!*done) {
        failure = std::move(*done).error();
      } else {
        results.push_back(std::move(**done));
      }
    }
    if (failure) return unexpected(std::move(*failure));
    if (not_started) return unexpected(std::move(*not_started));
    next = wave_end;
    if (auto c = detail::cancel_point(o); !c) return unexpected(std::move(c).error());
  }
  // The spools are replayed in the order returned here, so it has to be index order whatever order
  // the segments were listed in.
  std::sort(results.begin(), results.end(), [](const SegmentSpoolResult& a, const SegmentSpoolResult& b) {
    return a.segment.index < b.segment.index;
  });
  return results;
}

// Replays one segment spool through the sink, record by record.
ImportResult<void> merge_spool(const SegmentSpoolResult& r, detail::TickSink& sink, std::vector<char>& buffer) {
  const std::string path = r.spool_path.string();
  auto file = fs::File::open_read(r.spool_path);
  if (!file) return unexpected(ImportError::io(file.error()));
  auto size = file->size();
  if (!size) return unexpected(ImportError::io(size.error()));
  // The parser's own tick count says how long the file should be. A spool that was cut short or
  // has extra bytes is refused before its first record reaches the sink.
  const std::uint64_t expected = saturating_mul<std::uint64_t>(r.ticks_written, tickbin::kSpoolRecordBytes);
  if (*size != expected) {
    return unexpected(ImportError::worker_spool("QDM segment part " + path + " has invalid length " +
                                                std::to_string(*size) + "; expected " + std::to_string(expected)));
  }
  std::uint64_t offset = 0;
  std::uint64_t record = 0;
  std::size_t held = 0;  // bytes of a record split across two reads
  while (offset < *size) {
    // New bytes land behind the held ones. There is always room for them, because held is less
    // than one record and the buffer is far larger.
    auto got = file->read_at(std::span<std::byte>(reinterpret_cast<std::byte*>(buffer.data() + held),
                                                  buffer.size() - held),
                             offset);
    if (!got) {
      return unexpected(ImportError::worker_spool("read QDM segment part " + path + " record " +
                                                  std::to_string(record) + ": " + got.error().text));
    }
    if (*got == 0) {
      return unexpected(ImportError::worker_spool("read QDM segment part " + path + " record " +
                                                  std::to_string(record) + ": " +
                                                  fs::IoError::from_errno(EIO).text));
    }
    offset += *got;
    const std::size_t have = held + *got;
    // Rounds down to whole records. With 32-byte records, 100 bytes give whole = 96 and held = 4;
    // those 4 move to the front, and the next read completes their record.
    const std::size_t whole = have / tickbin::kSpoolRecordBytes * tickbin::kSpoolRecordBytes;
    for (std::size_t p = 0; p < whole; p += tickbin::kSpoolRecordBytes) {
      if (auto a = sink.accept(decode_spool_record(buffer.data() + p)); !a) return a;
      ++record;
    }
    held = have - whole;
    // If less than one record has arrived, whole is 0 and source and target are the same bytes,
    // which memmove allows.
    if (held > 0) std::memmove(buffer.data(), buffer.data() + whole, held);
  }
  return {};
}

}  // namespace

std::uint64_t worker_spooled_target(std::uint64_t total_bytes, std::uint64_t parallel_workers) {
  // The formula below would give a segment size of 0 for an empty input.
  if (total_bytes == 0) return 1;
  const std::uint64_t w = std::max<std::uint64_t>(parallel_workers, 1);
  // Rounds up so that w segments of this size cover the input: 10 bytes for 4 workers give (10 +
  // 3) / 4 = 3, where 2 would leave bytes over for a fifth.
  return saturating_add(total_bytes, w - 1) / w;
}

ImportResult<QdmV4ImportSummary> import_worker_spooled(const std::filesystem::path& csv_path,
                                                       const std::filesystem::path& output_dir,
                                                       const QdmV4ImportOptions& o, std::uint64_t total_bytes,
                                                       const ProgressFn& progress) {
  // Zero workers count as one. The wave loop depends on this to move forward.
  const std::uint64_t w = std::max<std::uint64_t>(o.parallel_workers, 1);
  auto planned = plan_segments(csv_path, worker_spooled_target(total_bytes, w), o.max_record_bytes);
  if (!planned) return unexpected(std::move(planned).error());
  // All spools are complete before the replay starts, so a bad line in any segment ends the import
  // before a single tick is replayed.
  auto spools = parse_in_waves(csv_path, output_dir, *planned, o, w);
  if (!spools) return unexpected(std::move(spools).error());

  detail::TickSink sink(o, output_dir);
  auto bars = create_import_bar_set(output_dir, o.symbol, o.price_scale, o.m1_only_bars);
  if (!bars) return unexpected(std::move(bars).error());
  sink.bars = std::move(bars).value();
  if (progress) progress(V4ImportProgress{0, 0, 0, 0, total_bytes, ImportPhase::Reading});
  if (auto c = detail::cancel_point(o); !c) return unexpected(std::move(c).error());

  detail::RowCounts rows;
  std::vector<char> buffer(kSpoolReadBuffer);
  for (const SegmentSpoolResult& r : *spools) {
    if (auto c = detail::cancel_point(o); !c) return unexpected(std::move(c).error());
    rows.read = saturating_add(rows.read, r.lines_seen);
    rows.skipped = saturating_add(rows.skipped, r.skipped_lines);
    // Each segment gets a new spooler labelled with its worker and index. emplace destroys the
    // previous one, so that one must have been flushed and its parts registered by then.
    sink.spooler.emplace(output_dir, r.segment.worker_id, r.segment.index,
                         std::max<std::uint64_t>(o.max_block_ticks, 1));
    if (auto m = merge_spool(r, sink, buffer); !m) return unexpected(std::move(m).error());
    auto flushed = sink.spooler->flush_all();
    if (!flushed) return unexpected(std::move(flushed).error());
    // Registered one segment at a time, so the coordinator receives the parts in segment order.
    for (const SpoolPartRecord& rec : *flushed) sink.coordinator.register_spool_part(rec);
    if (progress) {
      // The segment's end serves as the byte position, capped so that the reported progress cannot
      // pass total_bytes.
      progress(V4ImportProgress{rows.read, sink.stats.ticks, rows.skipped, std::min(r.segment.end, total_bytes),
                                total_bytes, ImportPhase::Reading});
    }
    if (auto c = detail::cancel_point(o); !c) return unexpected(std::move(c).error());
  }

  sink.coordinator.finish();
  if (sink.stats.ticks == 0) return unexpected(ImportError::worker_spool("QDM fast-path import produced no valid ticks"));
  if (auto c = detail::cancel_point(o); !c) return unexpected(std::move(c).error());
  if (auto wr = detail::write_spooled_chunks(sink); !wr) return unexpected(std::move(wr).error());
  std::error_code ec;
  // Reached only once the chunks are written, since they are built from the spool parts. Errors
  // land in ec and are not acted on, so a directory that cannot be removed does not fail the
  // import.
  std::filesystem::remove_all(output_dir / ".spool", ec);
  std::filesystem::remove_all(output_dir / ".segments", ec);
  // The bars are handed over as a callback, so finish_import chooses when they are finished. The
  // callback moves them out of the sink and can therefore do its work only once.
  return detail::finish_import(output_dir, o, total_bytes, rows, sink.stats, sink.chunks,
                               [&] { return finish_import_bar_set(std::move(sink.bars)); }, progress);
}

}  // namespace vd::csv_importer::v4_import
