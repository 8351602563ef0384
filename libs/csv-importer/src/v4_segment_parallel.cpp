// The segment-parallel import path: plan segments, run the chosen read
// strategy batch by batch (or the pipeline over the whole file), then join
// the per-segment outputs in file order.
#include "csv_importer/v4_segment_parallel.hpp"

#include <algorithm>
#include <chrono>

#include "common/checked.hpp"
#include "v4_paths.hpp"

namespace vd::csv_importer::v4_import {

namespace {

// Bounds of a computed segment target: 16 MiB and 128 MiB. A segment_target given by the caller is
// used as it is.
constexpr std::uint64_t kMinSegment = 16'777'216;
constexpr std::uint64_t kMaxSegment = 134'217'728;

using Clock = std::chrono::steady_clock;

// The driver's running totals.
struct Totals {
  detail::RowCounts rows;
  std::uint64_t ticks = 0;
  SegmentTimings timings;
  // A unit is one batch, or a single segment when the segment pipeline runs.
  std::uint64_t peak_unit_bytes = 0;
  std::uint64_t peak_unit_ticks = 0;
  // For SegmentPipeline the measured peak of the queue, for BufferedPipeline the size of the
  // largest batch read ahead; 0 for the other strategies.
  std::uint64_t prefetch_peak_bytes = 0;
  std::vector<SegmentOutput> outputs;

  // Adds one read unit's result; returns the unit's tick count.
  std::uint64_t add(SegmentWorkerSetResult r) {
    std::sort(r.outputs.begin(), r.outputs.end(),
              [](const SegmentOutput& a, const SegmentOutput& b) { return a.segment.index < b.segment.index; });
    std::uint64_t unit_ticks = 0;
    for (const SegmentOutput& o : r.outputs) {
      // Saturating sums stick at the largest value instead of wrapping round to a small one.
      rows.read = saturating_add(rows.read, o.rows_read);
      rows.skipped = saturating_add(rows.skipped, o.rows_skipped);
      ticks = saturating_add(ticks, o.stats.ticks);
      unit_ticks = saturating_add(unit_ticks, o.stats.ticks);
    }
    // Taken while r is still whole, because the next loop moves its outputs away.
    timings.add(r);
    for (SegmentOutput& o : r.outputs) outputs.push_back(std::move(o));
    return unit_ticks;
  }

  void report(const ProgressFn& progress, std::uint64_t bytes_read, std::uint64_t total_bytes) const {
    if (progress) {
      // The cap keeps the figure within total_bytes even when the planned segments end beyond the
      // size the caller passed in.
      progress(V4ImportProgress{rows.read, ticks, rows.skipped, std::min(bytes_read, total_bytes), total_bytes,
                                ImportPhase::Reading});
    }
  }
};

// Runs one batch with the chosen strategy.
class BatchRunner {
 public:
  BatchRunner(const std::filesystem::path& csv_path, fs::File& file, const QdmParseSettings& settings,
              const std::filesystem::path& output_dir, const QdmV4ImportOptions& o)
      : csv_path_(csv_path), file_(file), settings_(settings), output_dir_(output_dir), o_(o) {}

  // `read_ahead` and `next_segs` matter to BufferedPipeline alone. On entry the handle must hold
  // the read of exactly `segs`; on success it holds the read of `next_segs`, or nothing after the
  // last batch. The other strategies leave it untouched.
  ImportResult<SegmentWorkerSetResult> run(std::span<const CsvSegment> segs,
                                           std::optional<BatchReadAheadHandle>& read_ahead,
                                           std::span<const CsvSegment> next_segs) {
    switch (o_.segment_read_strategy) {
      case SegmentReadStrategy::BufferedBatch: {
        auto read = read_segment_batch(file_, segs, buffer_);
        if (!read) return unexpected(std::move(read).error());
        // The view points into buffer_, which the next batch's read overwrites, so the bytes must
        // be parsed before run is called again.
        return run_segment_worker(buffer_.view(), *read, segs, settings_, output_dir_, o_);
      }
      case SegmentReadStrategy::BufferedPipeline: {
        if (!read_ahead) return unexpected(ImportError::worker_spool("missing CSV pipeline read handle"));
        auto ready = read_ahead->join();
        read_ahead.reset();
        if (!ready) return unexpected(std::move(ready).error());
        // The next read starts before this batch is parsed, so that reading and parsing overlap.
        // As the handle was joined first, there is at most one read in flight beside the one batch
        // being parsed.
        if (!next_segs.empty()) {
          auto next = spawn_batch_read_ahead(csv_path_, std::vector<CsvSegment>(next_segs.begin(), next_segs.end()));
          if (!next) return unexpected(std::move(next).error());
          read_ahead.emplace(std::move(next).value());
        }
        return run_segment_worker(ready->buffer.view(), ready->read, segs, settings_, output_dir_, o_);
      }
      case SegmentReadStrategy::BatchMmap: {
        auto mapped = map_segment_batch(file_, segs);
        if (!mapped) return unexpected(std::move(mapped).error());
        // A mapping has no second, slower read to fall back on, hence the fixed false. The base is
        // the file offset of the first byte in the view.
        const SegmentBatchRead read{mapped->base, mapped->map_seconds, false};
        return run_segment_worker(mapped_batch_bytes(*mapped), read, segs, settings_, output_dir_, o_);
      }
      case SegmentReadStrategy::ParallelRanged:
        // The two ranged strategies get the path instead of file_, and no bytes are read on this
        // side of the call.
        return run_ranged_segment_worker(csv_path_, segs, settings_, output_dir_, o_);
      case SegmentReadStrategy::StreamingRanged:
        return run_streaming_ranged_worker(csv_path_, segs, settings_, output_dir_, o_);
      // import_segment_parallel runs this strategy over the whole file and does not come here with
      // it; the break leads to the error below.
      case SegmentReadStrategy::SegmentPipeline: break;
    }
    return unexpected(ImportError::worker_spool("segment read strategy has no batch form"));
  }

 private:
  // These are references, so everything passed to the constructor must outlive the runner.
  const std::filesystem::path& csv_path_;
  fs::File& file_;
  const QdmParseSettings& settings_;
  const std::filesystem::path& output_dir_;
  const QdmV4ImportOptions& o_;
  ReadBuffer buffer_;  // bufferedBatch: one buffer for every batch
};

}  // namespace

// Aims at four segments per worker, within the bounds above. With 8 workers (32 parts), 1 GiB
// gives 32 MiB, 10 GiB gives 320 MiB and is cut to 128 MiB, and 100 MiB gives about 3 MiB and is
// raised to 16 MiB. A 5 MiB file is first raised to 16 MiB and then lowered to its own size, so it
// becomes one segment.
std::uint64_t segment_parallel_target(std::uint64_t total_bytes, std::uint64_t parallel_workers) {
  // An empty file still gets a target above zero, since import_segment_parallel reads 0 as "not
  // chosen".
  if (total_bytes == 0) return 1;
  // Counting at least one worker keeps `parts` at 4 or more, so the division below cannot be by
  // zero.
  const std::uint64_t parts = saturating_mul<std::uint64_t>(4, std::max<std::uint64_t>(parallel_workers, 1));
  std::uint64_t target = saturating_add(total_bytes, parts - 1) / parts;
  target = std::max(target, kMinSegment);
  target = std::min(target, total_bytes);
  return std::min(target, kMaxSegment);
}

// Plans the segments, reads and parses them with the chosen strategy, then joins the results and
// finishes the package. A `segment_target` of 0 means that the target is computed from the file
// size and the worker count. The first error ends the import.
ImportResult<QdmV4ImportSummary> import_segment_parallel(const std::filesystem::path& csv_path,
                                                         const std::filesystem::path& output_dir,
                                                         const QdmV4ImportOptions& o, std::uint64_t total_bytes,
                                                         const ProgressFn& progress, std::uint64_t segment_target) {
  const std::uint64_t w = o.parallel_workers;
  const std::uint64_t target = segment_target != 0 ? segment_target : segment_parallel_target(total_bytes, w);
  auto planned = plan_segments(csv_path, target, o.max_record_bytes);
  if (!planned) return unexpected(std::move(planned).error());
  const std::vector<CsvSegment> segments = std::move(planned).value();
  // Made once up front, before any worker starts writing its segment's output.
  if (auto made = fs::create_directories(output_dir / "ticks" / "segments"); !made) {
    return unexpected(ImportError::io(made.error()));
  }
  if (progress) progress(V4ImportProgress{0, 0, 0, 0, total_bytes, ImportPhase::Reading});
  auto file = detail::open_csv_sequential(csv_path);
  if (!file) return unexpected(std::move(file).error());
  const QdmParseSettings settings = detail::parse_settings(o);

  Totals totals;
  if (o.segment_read_strategy == SegmentReadStrategy::SegmentPipeline) {
    auto r = run_segment_pipeline(csv_path, segments, settings, output_dir, o, w);
    if (!r) return unexpected(std::move(r).error());
    // Workers take segments one at a time here, so the largest single segment is the peak unit.
    totals.peak_unit_bytes = max_segment_bytes(segments).value_or(0);
    totals.prefetch_peak_bytes = r->peak_queued_bytes;
    // Must come before totals.add, which takes r over. The tick count add returns is ignored here,
    // because it would cover the whole file and not one segment.
    for (const SegmentOutput& out : r->outputs) totals.peak_unit_ticks = std::max(totals.peak_unit_ticks, out.stats.ticks);
    totals.add(std::move(r).value());
    // run_segment_pipeline is not handed `progress`, so the reading phase reports once more only
    // after all segments are done.
    totals.report(progress, total_bytes, total_bytes);
  } else {
    const std::vector<SegmentBatch> batches = plan_segment_batches(segments, w, o.segment_batch_bytes);
    const auto batch_span = [&](std::size_t k) {
      // An index past the last batch gives an empty span, which tells BatchRunner that there is
      // nothing left to read ahead.
      if (k >= batches.size()) return std::span<const CsvSegment>{};
      return std::span<const CsvSegment>(segments).subspan(batches[k].first, batches[k].end - batches[k].first);
    };
    std::optional<BatchReadAheadHandle> read_ahead;
    // Starts the first read by hand, as run expects to find its batch already under way. From then
    // on run starts each following one.
    if (o.segment_read_strategy == SegmentReadStrategy::BufferedPipeline && !batches.empty()) {
      const auto first = batch_span(0);
      auto started = spawn_batch_read_ahead(csv_path, std::vector<CsvSegment>(first.begin(), first.end()));
      if (!started) return unexpected(std::move(started).error());
      read_ahead.emplace(std::move(started).value());
    }
    BatchRunner runner(csv_path, *file, settings, output_dir, o);
    for (std::size_t k = 0; k < batches.size(); ++k) {
      // Cancellation is checked here between batches, before the next one is taken up.
      if (auto c = detail::cancel_point(o); !c) return unexpected(std::move(c).error());
      const auto segs = batch_span(k);
      totals.peak_unit_bytes = std::max(totals.peak_unit_bytes, segment_bytes(segs));
      const auto next = batch_span(k + 1);
      if (o.segment_read_strategy == SegmentReadStrategy::BufferedPipeline && !next.empty()) {
        // The next batch is read while this one is parsed, so its full size counts as prefetched.
        totals.prefetch_peak_bytes = std::max(totals.prefetch_peak_bytes, segment_bytes(next));
      }
      auto r = runner.run(segs, read_ahead, next);
      if (!r) return unexpected(std::move(r).error());
      totals.peak_unit_ticks = std::max(totals.peak_unit_ticks, totals.add(std::move(r).value()));
      // Batches run in file order and hold at least one segment, so the end of the last segment is
      // how far into the file the import has come.
      totals.report(progress, segs.back().end, total_bytes);
    }
  }

  // Join in file order.
  std::sort(totals.outputs.begin(), totals.outputs.end(),
            [](const SegmentOutput& a, const SegmentOutput& b) { return a.segment.index < b.segment.index; });
  // A file whose rows were all skipped is an error. The check comes before finish_import, so no
  // package is finished without ticks.
  if (totals.ticks == 0) return unexpected(ImportError::worker_spool("QDM fast-path import produced no valid ticks"));
  TickStats stats;
  std::vector<ManifestChunkRecord> chunks;
  std::vector<M1PartResult> parts;
  for (const SegmentOutput& out : totals.outputs) {
    // The statistics are appended in file order, and append can refuse; chunks and parts are
    // filled in the same order, so equal positions belong to the same segment.
    if (auto a = stats.append(out.stats); !a) return unexpected(std::move(a).error());
    chunks.push_back(out.chunk);
    parts.push_back(out.m1_part);
  }
  double m1_merge_seconds = 0;
  // The bar cache is built inside a callback, so finish_import decides when it runs. The callback
  // writes its duration to m1_merge_seconds by reference, which is why that value is copied to the
  // summary only after this call.
  auto s = detail::finish_import(
      output_dir, o, total_bytes, totals.rows, stats, chunks,
      [&]() {
        const auto t0 = Clock::now();
        auto bars = build_m1_bar_cache(output_dir, o.symbol, o.price_scale, parts);
        m1_merge_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return bars;
      },
      progress);
  if (!s) return s;
  s->segment_count = segments.size();
  s->peak_unit_bytes = totals.peak_unit_bytes;
  s->peak_unit_ticks = totals.peak_unit_ticks;
  // Counts 32 bytes for each tick, so a peak of 1,000,000 ticks is reported as 32,000,000 bytes.
  s->peak_unit_tick_bytes = saturating_mul<std::uint64_t>(totals.peak_unit_ticks, 32);
  s->prefetch_peak_bytes = totals.prefetch_peak_bytes;
  const SegmentTimings& t = totals.timings;
  s->read_seconds = t.read_seconds;
  s->wall_seconds = t.wall_seconds;
  s->parse_seconds = t.parse_seconds;
  s->encode_seconds = t.encode_seconds;
  s->write_seconds = t.write_seconds;
  s->finish_seconds = t.finish_seconds;
  s->m1_merge_seconds = m1_merge_seconds;
  s->fallback_reads = t.fallback_reads;
  return s;
}

}  // namespace vd::csv_importer::v4_import
