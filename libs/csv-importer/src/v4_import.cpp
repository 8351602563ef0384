/*
 * Imports a QDM tick CSV into tick chunk files, bar caches and a manifest.json. import_qdm_csv
 * validates the request and picks one of three routes from spooled, segment_parallel and
 * parallel_workers; the single-reader route is implemented here. On that route the parser hands
 * ticks to TickSink::accept, which keeps one coordinator, one set of statistics and one bar set
 * for the run and sends ticks either to an open chunk writer or to the spooler. When the input
 * ends, the last chunk is closed or the spool parts are merged, and only then does finish_import
 * build the bars, the manifest and the summary.
 */
#include "csv_importer/v4_import.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/checked.hpp"
#include "common/fs.hpp"
#include "csv_importer/qdm_fast.hpp"
#include "csv_importer/rolling.hpp"
#include "csv_importer/v4_bars.hpp"
#include "csv_importer/v4_chunks.hpp"
#include "csv_importer/v4_manifest.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "v4_paths.hpp"
#include "tick_bin/chunk_spool.hpp"

namespace vd::csv_importer::v4_import {

namespace detail {

tickbin::V4ChunkWriterOptions writer_options(const QdmV4ImportOptions& o) {
  tickbin::V4ChunkWriterOptions w;
  // The option acts as a switch, not as a level: 1 and 9 both select Zstd, and only 0 selects
  // None.
  w.compression = o.writer_block_payload_compression != 0 ? tickbin::V4Compression::Zstd : tickbin::V4Compression::None;
  // A setting of 0 is raised to 1, so the writer is not given an empty block size.
  w.max_block_ticks = std::max<std::uint64_t>(o.max_block_ticks, 1);
  w.min_bitpack_savings_percent = o.writer_min_bitpack_savings_percent;
  return w;
}

namespace {

constexpr std::uint64_t kCancelEveryTicks = 8'192;

// Translates a merge failure into the importer's own error type, keeping the two timestamps of an
// ordering failure. The switch has no default, which lets the compiler warn when a new Kind is
// added.
ImportError from_spool_merge(const tickbin::SpoolMergeError& e) {
  using K = tickbin::SpoolMergeError::Kind;
  switch (e.kind()) {
    case K::WorkerSpool: return ImportError::worker_spool(e.text());
    // The nested tick-bin error may be absent; its text is then wrapped as an I/O error so that
    // the message survives.
    case K::TickBin: return ImportError::tick_bin(e.tick_bin_error().value_or(tickbin::TickBinError::io(e.text())));
    case K::OutOfOrder: return ImportError::timestamp_out_of_order(e.previous_time(), e.next_time());
    case K::Io: return ImportError::io(e.text());
  }
  // Reached only for a value outside the four enumerators.
  return ImportError::io(e.text());
}

}  // namespace

// options and output_dir are stored as references, so both arguments must outlive the sink.
TickSink::TickSink(const QdmV4ImportOptions& o, const std::filesystem::path& out)
    : options(o), output_dir(out), coordinator(o.symbol, o.max_ticks_per_chunk), writer_settings(writer_options(o)) {}

// Opens the file of one chunk with its tick counter at zero. accept calls it only while writer is
// empty, because emplace would otherwise replace a writer that is still open.
ImportResult<void> TickSink::open_writer(const ChunkPlan& plan) {
  const std::filesystem::path path = output_dir / plan.file;
  // plan.file is relative to the output directory and may contain subdirectories, so the parent is
  // created before the writer opens the file.
  if (auto made = fs::create_directories(path.parent_path()); !made) return unexpected(ImportError::io(made.error()));
  auto w = tickbin::V4ChunkWriter::create(path, options.symbol, options.digits, options.price_scale, plan.id,
                                          writer_settings);
  if (!w) return unexpected(ImportError::tick_bin(std::move(w).error()));
  writer.emplace(OpenChunkWriter{plan.id, std::move(w).value(), 0});
  return {};
}

// Takes ticks in input order. The order of steps matters: the tick is checked first, then assigned
// to a chunk, stored, added to the M1 bars and counted last, so stats.ticks holds only ticks that
// passed each stage.
ImportResult<void> TickSink::accept(const QdmTick& tick) {
  const std::int64_t t = tick.time_ns;
  if (auto c = stats.check(t, tick.bid, tick.ask); !c) return c;
  // assign may close the current chunk when this tick belongs to a later one. Comparing the size
  // of finished() before and after is how the direct path notices that.
  const std::size_t closed_before = coordinator.finished().size();
  auto plan = coordinator.assign(t);
  if (!plan) return unexpected(std::move(plan).error());
  if (spooler) {
    auto rec = spooler->push(**plan, tick);
    if (!rec) return unexpected(std::move(rec).error());
    // push yields a part record only at times; it has to be registered, because the later merge
    // sees just the parts the coordinator knows.
    if (*rec) coordinator.register_spool_part(**rec);
  } else {
    // With 2 finished chunks before assign and 3 after, the open writer still belongs to the third
    // one. It is finished here, before this tick is pushed, or the tick would land in the previous
    // chunk's file. The test below then finds writer empty and opens the new chunk.
    if (coordinator.finished().size() != closed_before) {
      if (auto f = finish_chunk_writer(writer, coordinator.finished().back(), chunks); !f) return f;
    }
    if (!writer) {
      if (auto o = open_writer(**plan); !o) return o;
    }
    tickbin::V4TickRecord rec{t, tick.bid, tick.ask,
                              options.volume_mode == VolumeMode::ZeroReplayOnly ? 0 : tick.volume};
    if (auto p = writer->writer.push(rec); !p) return unexpected(ImportError::tick_bin(std::move(p).error()));
    ++writer->ticks;
  }
  // Ticks are counted at the end of accept, so this polls at counts 0, 8192, 16384 and so on,
  // including the very first tick. Polling on each tick would add a callback to the hot path.
  if (stats.ticks % kCancelEveryTicks == 0 && options.cancelled()) return unexpected(ImportError::cancelled());
  if (auto b = push_m1_tick(bars, t, tick.bid); !b) return b;
  stats.count(t);
  return {};
}

// Needs the coordinator to be finished and all spool parts registered, since both lists are read
// here as final.
ImportResult<void> write_spooled_chunks(TickSink& sink) {
  const QdmV4ImportOptions& o = sink.options;
  tickbin::SpoolImportSettings spool;
  spool.symbol = o.symbol;
  spool.digits = o.digits;
  spool.price_scale = o.price_scale;
  spool.writer = sink.writer_settings;
  spool.volume_mode =
      o.volume_mode == VolumeMode::ZeroReplayOnly ? tickbin::SpoolVolumeMode::ZeroReplayOnly : tickbin::SpoolVolumeMode::Source;
  std::vector<tickbin::PlannedChunk> plan;
  for (const ChunkPlan& c : sink.coordinator.finished()) {
    plan.push_back(tickbin::PlannedChunk{c.id, c.file, c.tick_count, c.first_ns, c.last_ns});
  }
  std::vector<tickbin::SpooledChunkResult> written;
  auto merged = tickbin::write_spooled_chunks(sink.output_dir, spool, plan, sink.coordinator.spool_parts(), written);
  if (!merged) return unexpected(from_spool_merge(merged.error()));
  // Results are matched to chunks by position: written[i] must describe finished()[i], the order
  // in which the plan was built above.
  for (std::size_t i = 0; i < written.size(); ++i) {
    sink.chunks.push_back(ManifestChunkRecord{sink.coordinator.finished()[i], written[i].summary.file_bytes});
  }
  return {};
}

ImportResult<QdmV4ImportSummary> finish_import(const std::filesystem::path& output_dir, const QdmV4ImportOptions& o,
                                               std::uint64_t total_bytes, RowCounts rows, const TickStats& stats,
                                               const std::vector<ManifestChunkRecord>& chunks,
                                               const BarFinisher& finish_bars, const ProgressFn& progress) {
  // Cancellation is polled around both the progress callback and the bar build, as either can take
  // long enough for the user to cancel meanwhile.
  if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());
  // The input is fully consumed by now, so the byte position is reported as the total.
  V4ImportProgress report{rows.read, stats.ticks, rows.skipped, total_bytes, total_bytes, ImportPhase::BuildingCache};
  if (progress) progress(report);
  if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());
  auto entries = finish_bars();
  if (!entries) return unexpected(std::move(entries).error());
  if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());
  // The manifest lists the bar files and their counts, so it can only be written after the bars.
  // There is no cancel point after it: once it is written, the import ends as a success.
  if (auto w = write_manifest(output_dir, o, chunks, *entries); !w) return unexpected(std::move(w).error());
  report.phase = ImportPhase::Finalizing;
  if (progress) progress(report);

  QdmV4ImportSummary s;
  stats.fill(s);
  s.manifest_path = output_dir / "manifest.json";
  s.output_dir = output_dir;
  s.performance_mode = performance_mode_label(o);
  s.writer_strategy = writer_strategy_label(o);
  s.volume_mode = o.volume_mode == VolumeMode::ZeroReplayOnly ? "zeroReplayOnly" : "source";
  s.rows_read = rows.read;
  s.rows_written = stats.ticks;
  s.rows_skipped = rows.skipped;
  s.chunk_count = chunks.size();
  // Only the first M1 entry supplies the count; without one the summary keeps its default.
  for (const BarEntry& e : *entries) {
    if (e.timeframe == tickbin::Granularity::M1) {
      s.m1_bar_count = e.bar_count;
      break;
    }
  }
  return s;
}

}  // namespace detail

namespace {

using detail::cancel_point;

// Spooling takes precedence over segment_parallel, and a single worker is not enough:
// segment_parallel with parallel_workers = 1 falls back to the single reader. The labels and the
// dispatch share this test, so the manifest names the route that really ran.
bool parallel_segments(const QdmV4ImportOptions& o) {
  return o.segment_parallel && !o.spooled && o.parallel_workers >= 2;
}

// The single-reader path: one thread reads window by window, parses and
// writes (direct) or spools (singleSpooled) every tick.
ImportResult<QdmV4ImportSummary> import_single_reader(const std::filesystem::path& csv_path,
                                                      const std::filesystem::path& output_dir,
                                                      const QdmV4ImportOptions& o, std::uint64_t total_bytes,
                                                      const ProgressFn& progress) {
  auto parser = QdmLineParser::create(detail::parse_settings(o), false);
  if (!parser) {
    return unexpected(ImportError::worker_spool("QDM fast-path parser configuration failed: " + parser.error().text()));
  }
  auto file = fs::File::open_read(csv_path);
  if (!file) return unexpected(ImportError::io(file.error()));
  (void)::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  detail::TickSink sink(o, output_dir);
  if (o.spooled) sink.spooler.emplace(output_dir, 0, 0, std::max<std::uint64_t>(o.max_block_ticks, 1));
  auto bars = create_import_bar_set(output_dir, o.symbol, o.price_scale, o.m1_only_bars);
  if (!bars) return unexpected(std::move(bars).error());
  sink.bars = std::move(bars).value();

  V4ImportProgress report{0, 0, 0, 0, total_bytes, ImportPhase::Reading};
  if (progress) progress(report);
  if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());

  RollingRecordReader reader(std::move(file).value(), o.window_bytes, o.max_record_bytes);
  detail::RowCounts rows;
  for (;;) {
    auto batch = reader.next_batch();
    if (!batch) return unexpected(std::move(batch).error());
    // An empty batch marks the end of the input, as opposed to a failed one.
    if (!*batch) break;
    if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());
    auto counts = parser->parse_buffer((*batch)->bytes, [&](const QdmTick& t) { return sink.accept(t); });
    if (!counts) {
      // A failure raised by accept, such as a cancellation, is passed on unchanged. A parse
      // failure knows its row only within the batch, so the rows of earlier batches are added:
      // 5000 rows read and row 12 give 5012.
      QdmBufferFailure f = std::move(counts).error();
      if (f.sink) return unexpected(std::move(*f.sink));
      return unexpected(explain_fixed_columns(saturating_add(rows.read, f.row), *f.parse));
    }
    rows.read = saturating_add(rows.read, counts->rows);
    rows.skipped = saturating_add(rows.skipped, counts->skipped);
    // total_bytes comes from the caller and may be lower than what is read. With a total of 1000
    // and a batch ending at 1200, progress shows 1000.
    report = V4ImportProgress{rows.read, sink.stats.ticks, rows.skipped, std::min((*batch)->end, total_bytes),
                              total_bytes, ImportPhase::Reading};
    if (progress) progress(report);
    if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());
  }

  if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());
  // finish() runs in both modes because it sits in the initialiser of the if. Only the direct mode
  // has an open writer to close; a spooled chunk gets its file in the merge below.
  if (auto last = sink.coordinator.finish(); last && !sink.spooler) {
    if (auto f = finish_chunk_writer(sink.writer, *last, sink.chunks); !f) return unexpected(std::move(f).error());
  }
  // An input with nothing but skipped rows fails here, before a manifest is written.
  if (sink.stats.ticks == 0) return unexpected(ImportError::worker_spool("QDM fast-path import produced no valid ticks"));
  if (sink.spooler) {
    if (auto c = cancel_point(o); !c) return unexpected(std::move(c).error());
    // Ticks still buffered in the spooler become the last parts. They must be registered before
    // the merge, or the end of the data would be missing from it.
    auto flushed = sink.spooler->flush_all();
    if (!flushed) return unexpected(std::move(flushed).error());
    for (const auto& rec : *flushed) sink.coordinator.register_spool_part(rec);
    if (auto w = detail::write_spooled_chunks(sink); !w) return unexpected(std::move(w).error());
    std::error_code ec;
    // The error code is deliberately dropped: the chunks are already written, so leftover spool
    // files do not fail the import.
    std::filesystem::remove_all(output_dir / ".spool", ec);
  }
  return detail::finish_import(output_dir, o, total_bytes, rows, sink.stats, sink.chunks,
                               [&] { return finish_import_bar_set(std::move(sink.bars)); }, progress);
}

}  // namespace

const char* phase_label(ImportPhase phase) {
  switch (phase) {
    case ImportPhase::Reading: return "reading";
    case ImportPhase::Finalizing: return "finalizing";
    case ImportPhase::BuildingCache: return "buildingCache";
  }
  return "reading";
}

const char* segment_read_strategy_label(SegmentReadStrategy s) {
  switch (s) {
    case SegmentReadStrategy::BufferedBatch: return "bufferedBatch";
    case SegmentReadStrategy::BufferedPipeline: return "bufferedPipeline";
    case SegmentReadStrategy::BatchMmap: return "batchMmap";
    case SegmentReadStrategy::ParallelRanged: return "parallelRanged";
    case SegmentReadStrategy::SegmentPipeline: return "segmentPipeline";
    case SegmentReadStrategy::StreamingRanged: return "streamingRanged";
  }
  return "segmentPipeline";
}

// Mirrors the dispatch in import_qdm_csv and must change with it. For example, spooled with 1
// worker gives "singleSpooled", with 4 workers "parallelSpooled".
std::string performance_mode_label(const QdmV4ImportOptions& o) {
  if (parallel_segments(o)) return "segmentParallel";
  if (o.spooled) return o.parallel_workers < 2 ? "singleSpooled" : "parallelSpooled";
  return "direct";
}

std::string writer_strategy_label(const QdmV4ImportOptions& o) {
  if (parallel_segments(o)) {
    return o.segment_read_strategy == SegmentReadStrategy::StreamingRanged ? "streaming_ranged_worker_qxchunk_write"
                                                                          : "batch_read_worker_qxchunk_write";
  }
  return o.spooled ? "worker_spool_then_merge" : "single_thread_streaming_writer";
}

// The comparisons are spelled out as ASCII ranges, so the result does not depend on the locale.
// Path separators are not in the set, and the ban on a leading dot rules out "." and "..", while
// "US.500" passes.
ImportResult<void> check_symbol_for_file_names(std::string_view symbol) {
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '#' || c == '+' || c == '-';
  };
  const bool ok = !symbol.empty() && symbol.size() <= 64 && symbol.front() != '.' &&
                  std::all_of(symbol.begin(), symbol.end(), allowed);
  if (ok) return {};
  return unexpected(ImportError::worker_spool("symbol " + quoted_text(symbol) +
                                              " cannot name files: use 1 to 64 letters, digits or . _ # + -"));
}

ImportResult<QdmV4ImportSummary> import_qdm_csv(const std::filesystem::path& csv_path,
                                                const std::filesystem::path& output_dir,
                                                const QdmV4ImportOptions& options, std::uint64_t total_bytes,
                                                const ProgressFn& progress) {
  if (options.cancelled()) return unexpected(ImportError::cancelled());
  // Checked before any route starts, because the symbol becomes part of file names.
  if (auto s = check_symbol_for_file_names(options.symbol); !s) return unexpected(std::move(s).error());
  if (parallel_segments(options)) {
    return import_segment_parallel(csv_path, output_dir, options, total_bytes, progress);
  }
  // Spooled imports with fewer than 2 workers are left to the single reader, which does its own
  // spooling.
  if (options.spooled && options.parallel_workers >= 2) {
    return import_worker_spooled(csv_path, output_dir, options, total_bytes, progress);
  }
  return import_single_reader(csv_path, output_dir, options, total_bytes, progress);
}

}  // namespace vd::csv_importer::v4_import
