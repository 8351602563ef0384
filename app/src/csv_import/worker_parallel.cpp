// The worker's parallel fixed-column path: at most two parser threads turn
// line-aligned segments into body files of tick records; the main thread
// checks that the parts follow each other in time and joins them behind a
// tick-file header into the temporary tick file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/fs.hpp"
#include "common/checked.hpp"
#include "common/time.hpp"
#include "csv_import/worker_import.hpp"
#include "csv_importer/rolling.hpp"
#include "csv_importer/segment_parser.hpp"
#include "csv_importer/tick_output.hpp"
#include "csv_importer/unicode_text.hpp"
#include "tick_bin/tick_file.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
using namespace csv_importer;

namespace {

// Used both as the read size for body files and as the output writer's buffer size.
constexpr std::size_t kJoinBlock = 8u << 20;
constexpr std::uint64_t kReportEveryBytes = 64ull << 20;
constexpr std::uint64_t kSyncEveryBytes = 256ull << 20;
constexpr auto kCollectReportEvery = std::chrono::milliseconds(400);


// Builds a hidden folder name beside the output, made distinct by process id and time so that
// concurrent or repeated imports do not share body files. For /data/a.bin, process 42 and time
// 1700 it gives /data/.a.bin.42.1700.parts. An empty or non-UTF-8 file name is replaced by a fixed
// one.
stdfs::path parts_dir_for(const stdfs::path& out_path) {
  std::string name = out_path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "out.tickbin";
  return out_path.parent_path() /
         ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(now_ns()) + ".parts");
}

ImportError tick_io(const std::string& text) { return ImportError::tick_bin(tickbin::TickBinError::io(text)); }

}  // namespace

// Works in three stages: parser threads fill body files and send back one result per segment, this
// thread sorts and checks those results, then it copies the bodies behind one header. No tick is
// decoded again during the join; the checks rest on the counts and the first and last times in the
// results.
ImportResult<CsvImportWorkerSummary> import_parallel_fixed_columns(const WorkerImportOptions& o,
                                                                   const stdfs::path& source,
                                                                   const stdfs::path& out_path,
                                                                   const ProgressSink& progress) {
  std::error_code ec;
  std::uint64_t total = stdfs::file_size(source, ec);
  // The size serves only the progress reports, so failing to read it does not stop the import.
  if (ec) total = 0;
  const stdfs::path temp = temp_output_path(out_path);
  const stdfs::path parts = parts_dir_for(out_path);
  // Ten to the power of digits, so 5 digits give 100,000; the exponent is capped at 10.
  std::uint64_t scale = 1;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(o.digits, 10); ++i) scale *= 10;
  const auto report = [&](WorkerPhase phase, std::uint64_t read, std::uint64_t written, std::uint64_t skipped,
                          std::uint64_t bytes, std::uint64_t of) {
    if (progress) progress(WorkerProgress{read, written, skipped, bytes, of, phase});
  };

  // Filled by run through its capture: row counts as results arrive, first and last time after
  // sorting. The out-of-order, duplicate, quote, spread and bar counters are not touched on this
  // path and stay 0.
  CsvImportWorkerSummary s;
  // Wrapped in a lambda so that each early return passes through the one cleanup below, after the
  // lambda's locals, the output writer among them, have been destroyed.
  const auto run = [&]() -> ImportResult<void> {
    // The option can raise the target size but not take it below 128 MiB.
    auto segments = plan_segments(source, std::max<std::uint64_t>(o.segment_target_bytes, 128ull << 20), kRecordLimit);
    if (!segments) return unexpected(std::move(segments).error());
    report(WorkerPhase::Reading, 0, 0, 0, 0, total);

    // One segment gets one thread and five get two. An empty plan still starts one parser and
    // later ends in the error for an import without ticks.
    const std::size_t threads = segments->empty() ? 1 : std::min<std::size_t>(segments->size(), 2);
    SegmentChannel channel(threads);
    SegmentQueue queue;
    queue.segments.assign(segments->begin(), segments->end());
    std::atomic<bool> stop{false};
    SegmentParserInputs in;
    in.results = &channel;
    in.spool_dir = parts;
    in.csv_path = source;
    in.price_scale = scale;
    // The options hold seconds and the parser takes minutes; an offset made from whole minutes
    // divides back exactly, such as 19,800 to 330.
    in.settings.timezone_offset_minutes = o.timezone_offset_seconds / 60;
    in.settings.parse_volume = false;
    in.stop = &stop;
    in.queue = &queue;
    std::vector<std::thread> pool;
    // The threads use the channel, queue, stop flag and inputs by reference or pointer, all locals
    // of this lambda. Nothing may return between here and the joins: destroying a joinable
    // std::thread terminates the process.
    for (std::size_t i = 0; i < threads; ++i) pool.emplace_back([&in] { run_segment_parser(in); });

    std::vector<SegmentResult> outputs;
    std::optional<ImportError> failure;
    std::uint64_t bytes = 0;
    auto last_report = std::chrono::steady_clock::now();
    while (auto m = channel.receive()) {
      if (auto* e = std::get_if<ImportError>(&*m)) {
        // Keeps the first error and leaves the loop with break rather than return, so the threads
        // are still joined; the stop flag tells the other parser to give up.
        failure = std::move(*e);
        stop = true;
        break;
      }
      auto& r = std::get<SegmentResult>(*m);
      // An empty or inverted segment adds 0 instead of a wrapped unsigned difference.
      bytes = vd::saturating_add<std::uint64_t>(bytes, r.segment.end > r.segment.start ? r.segment.end - r.segment.start : 0);
      s.rows_read = vd::saturating_add<std::uint64_t>(s.rows_read, r.rows_read);
      s.rows_written = vd::saturating_add<std::uint64_t>(s.rows_written, r.rows_written);
      // A segment reads every line and skips the ones that give no tick (its
      // header and blank lines); this path refuses a bad row outright.
      s.rows_skipped = vd::saturating_add<std::uint64_t>(s.rows_skipped, r.rows_skipped);
      // The move comes last because the counters above are read from r.
      outputs.push_back(std::move(r));
      const auto now = std::chrono::steady_clock::now();
      // Reports at most every 400 ms, except that the last segment is reported regardless of the
      // time.
      if (now - last_report >= kCollectReportEvery || outputs.size() == segments->size()) {
        last_report = now;
        report(WorkerPhase::Reading, s.rows_read, s.rows_written, s.rows_skipped, std::min(bytes, total), total);
      }
    }
    // Nothing is received after the loop, so the channel is closed before joining; a parser
    // blocked on a send would otherwise keep the join waiting.
    channel.close();
    for (auto& t : pool) t.join();
    if (failure) return unexpected(std::move(*failure));
    // Catches parsers that ended without sending either an error or all their results; joining
    // what did arrive would leave a gap in the ticks.
    if (outputs.size() != segments->size()) {
      return unexpected(ImportError::worker_spool("QDM parallel import completed " + std::to_string(outputs.size()) +
                                                  " of " + std::to_string(segments->size()) + " segments"));
    }
    // Results arrive in the order the threads finish. The time check and the join both need file
    // order.
    std::sort(outputs.begin(), outputs.end(),
              [](const SegmentResult& a, const SegmentResult& b) { return a.segment.index < b.segment.index; });
    bool any = false;
    for (const auto& r : outputs) {
      if (r.tick_count == 0) continue;
      // Compares only the borders between parts, passing over parts without ticks. If one part
      // ends at 1,000, the next may start at 1,000 but not at 999.
      if (any && r.first_ns < s.last_ns) return unexpected(ImportError::timestamp_out_of_order(s.last_ns, r.first_ns));
      if (!any) s.first_ns = r.first_ns;
      s.last_ns = r.last_ns;
      any = true;
    }
    if (!any) return unexpected(no_tick_read(std::nullopt));
    // Lets at most 31 bytes through, which the unchecked memcpy into the header below relies on.
    if (o.symbol.size() >= 32) return unexpected(ImportError::tick_bin(tickbin::TickBinError::symbol_too_long()));
    std::uint64_t total_out = tickbin::kTickHeaderSize;
    std::uint64_t tick_total = 0;
    for (const auto& r : outputs) {
      if (r.tick_count == 0) continue;
      const std::uint64_t size = stdfs::file_size(r.body_path, ec);
      if (ec) return unexpected(tick_io(ec.message()));
      // A tick record takes 24 bytes, so 1,000 ticks must give a body of 24,000. Checking before
      // the header is written keeps its tick count in step with the data that follows.
      if (size != r.tick_count * 24) {
        return unexpected(ImportError::tick_bin(tickbin::TickBinError::invalid_tickpack(
            "trusted TickBin body part " + r.body_path.string() + " has " + std::to_string(size) + " bytes; expected " +
            std::to_string(r.tick_count * 24))));
      }
      total_out = vd::saturating_add<std::uint64_t>(total_out, size);
      tick_total = vd::saturating_add<std::uint64_t>(tick_total, r.tick_count);
    }

    auto file = fs::File::create_truncate(temp);
    if (!file) return unexpected(tick_io(file.error().text));
    fs::BufferedWriter out(std::move(*file), kJoinBlock);
    tickbin::Header header;
    std::memcpy(header.symbol.data(), o.symbol.data(), o.symbol.size());
    header.digits = o.digits;
    // Count and times are final here because all parts are known, so the header can go first and
    // needs no later rewrite.
    header.tick_count = tick_total;
    header.first_ns = s.first_ns;
    header.last_ns = s.last_ns;
    if (auto w = out.write(std::as_bytes(std::span(&header, 1))); !w) return unexpected(tick_io(w.error().text));
    // From here the byte figures measure the output file, header included, instead of the CSV, so
    // the reported position starts over.
    report(WorkerPhase::Finalizing, s.rows_read, s.rows_written, s.rows_skipped, tickbin::kTickHeaderSize, total_out);
    std::uint64_t written = tickbin::kTickHeaderSize;
    std::uint64_t reported = written;
    std::uint64_t since_sync = 0;
    std::vector<std::byte> block(kJoinBlock);
    for (const auto& r : outputs) {
      if (r.tick_count == 0) continue;
      auto body = fs::File::open_read(r.body_path);
      if (!body) return unexpected(tick_io(body.error().text));
      std::uint64_t offset = 0;
      for (;;) {
        auto n = body->read_at(block, offset);
        if (!n) return unexpected(tick_io(n.error().text));
        if (*n == 0) break;
        offset += *n;
        // Passes on just the bytes read, since the final block of a body is usually shorter than
        // the buffer and the rest holds old data.
        if (auto w = out.write(std::span(block.data(), *n)); !w) return unexpected(tick_io(w.error().text));
        written = vd::saturating_add<std::uint64_t>(written, *n);
        since_sync += *n;
        // True after 64 MiB, which is eight full blocks, and at the end of the output.
        if (written - reported > kReportEveryBytes - 1 || written >= total_out) {
          reported = written;
          report(WorkerPhase::Finalizing, s.rows_read, s.rows_written, s.rows_skipped, std::min(written, total_out),
                 total_out);
        }
        if (since_sync > kSyncEveryBytes - 1) {
          since_sync = 0;
          // Flush precedes sync because sync cannot reach bytes still held in the writer's buffer.
          // Syncing every 256 MiB limits how much is left for the final sync.
          if (auto f = out.flush(); !f) return unexpected(tick_io(f.error().text));
          if (auto y = out.file().sync(); !y) return unexpected(tick_io(y.error().text));
        }
      }
    }
    if (auto f = out.flush(); !f) return unexpected(tick_io(f.error().text));
    if (auto y = out.file().sync(); !y) return unexpected(tick_io(y.error().text));
    report(WorkerPhase::Finalizing, s.rows_read, s.rows_written, s.rows_skipped, total_out, total_out);
    return {};
  };
  // The failed run has already closed its files and joined its threads, so nothing is still
  // writing to the paths removed here.
  if (auto r = run(); !r) {
    (void)fs::remove_file(temp);
    stdfs::remove_all(parts, ec);
    return unexpected(std::move(r).error());
  }
  // Reached only after the temporary file was flushed and synced, so the output name is not given
  // to a partly written file.
  if (auto r = replace_output_file(temp, out_path); !r) return unexpected(ImportError::io(r.error()));
  stdfs::remove_all(parts, ec);
  return s;
}

}  // namespace vd::csv_import
