// The segment worker body (one segment into one chunk file and one M1 part)
// and the read strategies that run it one thread per segment of a batch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/checked.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "import_thread.hpp"
#include "v4_paths.hpp"

namespace vd::csv_importer::v4_import {

namespace {

// record_tick polls for cancellation when the count of ticks already taken is a multiple of this:
// at 0, 8192, 16384 and so on. The first tick of a segment therefore polls too.
constexpr std::uint64_t kCancelEveryTicks = 8'192;
// Largest read, in bytes, that the streaming strategy makes at once. A segment of 40,000,000 bytes
// is read as 16,777,216, 16,777,216 and 6,445,568.
constexpr std::uint64_t kStreamWindow = 16'777'216;

using Clock = std::chrono::steady_clock;
// Index 7 of symbol EURUSD gives EURUSD-local-000007. Six digits is a minimum width: a larger
// index makes a longer id instead of being cut, so the ids of one symbol stay distinct.
std::string segment_chunk_id(std::string_view symbol, std::uint64_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(index));
  return std::string(symbol) + "-local-" + digits;
}

// One segment being turned into its chunk file and M1 part: the parser, the
// per-tick sink and the counters, fed whole lines in file order.
class SegmentChunkBuilder {
 public:
  // The parser comes first, so settings it rejects fail before a chunk file or M1 part is created.
  // Id and file name depend only on symbol and index, so segments that run together must not share
  // an index, or their workers would write to the same chunk file.
  static ImportResult<SegmentChunkBuilder> create(const CsvSegment& segment, const QdmParseSettings& settings,
                                                  const std::filesystem::path& output_dir,
                                                  const QdmV4ImportOptions& o) {
    auto parser = QdmLineParser::create(settings, !segment.is_first);
    if (!parser) {
      return unexpected(
          ImportError::worker_spool("QDM fast-path parser configuration failed: " + parser.error().text()));
    }
    const std::string id = segment_chunk_id(o.symbol, segment.index);
    // Relative to output_dir: the writer gets the joined path, while the plan keeps this short
    // form.
    const std::string file = "ticks/segments/" + id + ".qxchunk";
    auto writer = tickbin::V4ChunkWriter::create(output_dir / file, o.symbol, o.digits, o.price_scale, id,
                                                 detail::writer_options(o));
    if (!writer) return unexpected(ImportError::tick_bin(std::move(writer).error()));
    auto m1 = create_m1_part(output_dir, o.price_scale, segment.index);
    if (!m1) return unexpected(std::move(m1).error());
    return SegmentChunkBuilder(segment, std::move(parser).value(), std::move(writer).value(), std::move(m1).value(),
                               id, file, o);
  }

  // Whole lines (the last of the segment may lack its line feed). A failing
  // line is reported with its number counted from the segment's first line.
  ImportResult<void> feed(std::string_view lines) {
    // Each tick found goes straight to record_tick. An error from there comes back in f.sink and
    // is passed on as it is; a line that cannot be parsed comes back in f.parse.
    auto counts = parser_.parse_buffer(lines, [this](const QdmTick& t) { return record_tick(t); });
    if (!counts) {
      QdmBufferFailure f = std::move(counts).error();
      if (f.sink) return unexpected(std::move(*f.sink));
      // f.row counts within this buffer only, so the rows of earlier feeds are added: after 500
      // rows, a failure at row 3 is reported as 503.
      return unexpected(explain_fixed_columns(saturating_add(out_.rows_read, f.row), *f.parse));
    }
    out_.rows_read = saturating_add(out_.rows_read, counts->rows);
    out_.rows_skipped = saturating_add(out_.rows_skipped, counts->skipped);
    return {};
  }

  // The per-tick sink.
  ImportResult<void> record_tick(const QdmTick& t) {
    // The check comes first so that a tick older than the one before it never reaches the writer.
    // The count comes last, so stats.ticks holds only ticks that both the writer and the M1 part
    // have taken.
    if (auto c = out_.stats.check(t.time_ns, t.bid, t.ask); !c) return c;
    // Under ZeroReplayOnly the stored volume is 0 whatever the CSV line held; time and prices are
    // unchanged.
    const tickbin::V4TickRecord rec{t.time_ns, t.bid, t.ask,
                                    options_->volume_mode == VolumeMode::ZeroReplayOnly ? 0 : t.volume};
    if (auto p = writer_->push(rec); !p) return unexpected(ImportError::tick_bin(std::move(p).error()));
    if (auto b = push_m1_part_tick(*m1_, t.time_ns, t.bid); !b) return b;
    if (out_.stats.ticks % kCancelEveryTicks == 0 && options_->cancelled()) {
      return unexpected(ImportError::cancelled());
    }
    out_.stats.count(t.time_ns);
    return {};
  }

  // Finishes the chunk file and the M1 part; a segment without a tick leaves
  // no chunk file and fails with "<what> <index> produced no valid ticks".
  ImportResult<SegmentOutput> finish(std::string_view what) {
    if (out_.stats.ticks == 0) {
      writer_.reset();  // an unfinished writer removes its file
      if (m1_) discard_m1_part(std::move(*m1_));
      return unexpected(ImportError::worker_spool(std::string(what) + " " + std::to_string(out_.segment.index) +
                                                  " produced no valid ticks"));
    }
    auto summary = writer_->finish();
    if (!summary) return unexpected(ImportError::tick_bin(std::move(summary).error()));
    ChunkPlan& plan = out_.chunk.plan;
    // The writer's own first and last times are preferred; the stats supply them when the summary
    // has none.
    plan.first_ns = summary->first_ns.value_or(out_.stats.first_ns);
    plan.last_ns = summary->last_ns.value_or(out_.stats.last_ns);
    plan.tick_count = out_.stats.ticks;
    out_.chunk.raw_size = summary->file_bytes;
    out_.encode_seconds = summary->encode_seconds;
    out_.write_seconds = summary->write_seconds;
    out_.finish_seconds = summary->finish_seconds;
    auto part = finish_m1_part(std::move(*m1_));
    if (!part) return unexpected(std::move(part).error());
    out_.m1_part = std::move(part).value();
    // The output is moved out and the builder is spent, so finish is the last call on it, after
    // the last feed.
    return std::move(out_);
  }

  // Lets the worker functions store timings that the builder does not measure. They must do so
  // before finish moves the output away.
  SegmentOutput& output() { return out_; }

 private:
  SegmentChunkBuilder(const CsvSegment& segment, QdmLineParser parser, tickbin::V4ChunkWriter writer, M1PartWriter m1,
                      std::string id, std::string file, const QdmV4ImportOptions& o)
      : parser_(std::move(parser)), writer_(std::move(writer)), m1_(std::move(m1)), options_(&o) {
    out_.segment = segment;
    ChunkPlan& plan = out_.chunk.plan;
    plan.symbol = o.symbol;
    // The same key goes into each chunk built here, so it does not tell them apart; id and file
    // do.
    plan.month_key = "segment";
    plan.id = std::move(id);
    plan.file = std::move(file);
    // sequence is 32 bits wide, so an index above 4,294,967,295 is held at that value instead of
    // wrapping round to a small number.
    plan.sequence = static_cast<std::uint32_t>(std::min<std::uint64_t>(segment.index, UINT32_MAX));
  }

  QdmLineParser parser_;
  // Optional so that finish can destroy the writer, and with it an unfinished file, while the
  // builder is still alive.
  std::optional<tickbin::V4ChunkWriter> writer_;
  std::optional<M1PartWriter> m1_;
  // Not owned: the options must outlive the builder. A pointer, unlike a reference member, does
  // not rule out move assignment.
  const QdmV4ImportOptions* options_;
  SegmentOutput out_;
};

// One thread per segment, started in segment order and waited for in that
// order; the first failure in segment order decides once every thread has
// ended. `body(segment)` gives the segment's output.
template <class Body>
ImportResult<std::vector<SegmentOutput>> run_per_segment(std::span<const CsvSegment> segments, const Body& body,
                                                         const char* crash_text) {
  using Thread = detail::ImportThread<ImportResult<SegmentOutput>>;
  std::vector<Thread> threads;
  threads.reserve(segments.size());
  std::optional<ImportError> not_started;
  for (const CsvSegment& s : segments) {
    // The thread borrows body and the segment, so both must stay alive until the joins below. s
    // refers to the span's own element, not to a copy that ends with the loop pass.
    auto t = Thread::start([&body, &s] { return body(s); });
    if (!t) {
      // No further segment is started, but the threads already running still use the caller's data
      // and have to be joined before returning.
      not_started = ImportError::worker_spool(t.error());
      break;
    }
    threads.push_back(std::move(t).value());
  }
  std::vector<SegmentOutput> outputs;
  std::optional<ImportError> failure;
  for (Thread& t : threads) {
    auto done = t.join();
    // After a failure the remaining threads are still joined and only their results are dropped.
    // If segments 2 and 5 both fail, the error of 2 is returned even when 5 failed sooner.
    if (failure) continue;
    // The join result has two layers: the outer one tells whether the thread delivered a result at
    // all, the inner one is the body's own success or error.
    if (!done) {
      failure = ImportError::worker_spool(crash_text);
    } else if (!*done) {
      failure = std::move(*done).error();
    } else {
      outputs.push_back(std::move(**done));
    }
  }
  // An error from a started segment goes before the start failure, because the started segments
  // come earlier in segment order.
  if (failure) return unexpected(std::move(*failure));
  if (not_started) return unexpected(std::move(*not_started));
  return outputs;
}

// The ranged strategies: one thread per segment that reads its own range.
// Their read time is the slowest worker's read (or whole loop when
// streaming) and their wall time the rest of the elapsed time.
template <class Body>
ImportResult<SegmentWorkerSetResult> run_ranged(std::span<const CsvSegment> segments, bool streaming,
                                                const char* crash_text, const Body& body) {
  const auto t0 = Clock::now();
  if (segments.empty()) return SegmentWorkerSetResult{};
  auto outputs = run_per_segment(segments, body, crash_text);
  if (!outputs) return unexpected(std::move(outputs).error());
  SegmentWorkerSetResult r;
  r.outputs = std::move(outputs).value();
  for (const SegmentOutput& o : r.outputs) {
    // The workers read side by side, so the slowest one counts and not the sum: reads of 1.0 and
    // 1.5 seconds in a run of 5.0 give a read time of 1.5 and a wall time of 3.5.
    r.read_seconds = std::max(r.read_seconds, streaming ? o.loop_seconds : o.read_seconds);
    if (o.fallback_used) ++r.fallback_reads;
    r.add_segment(o);
  }
  // The two times are measured separately, so their difference is kept from dropping below zero.
  r.wall_seconds = std::max(0.0, since(t0) - r.read_seconds);
  return r;
}

ImportResult<SegmentOutput> read_and_parse_ranged_segment(const std::filesystem::path& csv_path, const CsvSegment& s,
                                                          const QdmParseSettings& settings,
                                                          const std::filesystem::path& output_dir,
                                                          const QdmV4ImportOptions& o) {
  if (o.cancelled()) return unexpected(ImportError::cancelled());
  // Tested before the read, because the unsigned length end - start would wrap round to a huge
  // value.
  if (s.end < s.start) return unexpected(ImportError::worker_spool("invalid CSV segment range " + range_text(s.start, s.end)));
  ReadBuffer buffer;
  SegmentBatchRead read;
  {
    auto file = detail::open_csv_sequential(csv_path);
    if (!file) return unexpected(std::move(file).error());
    auto r = detail::read_file_range(*file, s.start, s.end, buffer, "CSV segment");
    if (!r) return unexpected(std::move(r).error());
    read = *r;
  }
  // The buffer begins at the segment's own first byte, so the base is s.start and the slice taken
  // from the view starts at 0.
  auto out = parse_segment_to_chunk(buffer.view(), s.start, s, settings, output_dir, o);
  if (!out) return out;
  // The parse step knows nothing of the read, so its figures are filled in afterwards for
  // run_ranged to collect.
  out->read_seconds = read.read_seconds;
  out->fallback_used = read.fallback_used;
  return out;
}

// Holds one window and the carry in memory instead of the whole segment, by parsing each window
// before reading the next. Reads and parsing alternate, so a single loop time covers both.
ImportResult<SegmentOutput> stream_segment_to_chunk(const std::filesystem::path& csv_path, const CsvSegment& s,
                                                    const QdmParseSettings& settings,
                                                    const std::filesystem::path& output_dir,
                                                    const QdmV4ImportOptions& o) {
  if (o.cancelled()) return unexpected(ImportError::cancelled());
  if (s.end < s.start) {
    return unexpected(ImportError::worker_spool("invalid CSV streaming segment range " + range_text(s.start, s.end)));
  }
  auto file = detail::open_csv_sequential(csv_path);
  if (!file) return unexpected(std::move(file).error());
  if (auto sk = file->seek(s.start); !sk) {
    return unexpected(ImportError::worker_spool("seek CSV streaming segment " + range_text(s.start, s.end) +
                                                " failed: " + sk.error().text));
  }
  auto builder = SegmentChunkBuilder::create(s, settings, output_dir, o);
  if (!builder) return unexpected(std::move(builder).error());

  ReadBuffer window;
  // A segment shorter than kStreamWindow gets a buffer of its own length. Each read overwrites the
  // window, which is why a cut line has to be copied to the carry.
  window.resize_zeroed(static_cast<std::size_t>(std::min<std::uint64_t>(kStreamWindow, s.end - s.start)));
  std::string carry;  // the start of a line cut by the previous window
  const auto t0 = Clock::now();
  // Parses the window's whole lines; the cut tail goes to the carry, or
  // everything when this is the segment's last window.
  const auto feed_stream_window = [&](std::string_view bytes, bool last) -> ImportResult<void> {
    if (bytes.empty()) return {};
    if (last) return builder->feed(bytes);
    // Searches backwards for the last line feed. With / for a line feed, the window a/b/c feeds
    // a/b/ and carries c; if d/e/ follows, the carry becomes cd/ and is fed before e/.
    const void* lf = ::memrchr(bytes.data(), '\n', bytes.size());
    if (lf == nullptr) {
      // No line ends in these bytes, so all of them wait in the carry for a later window.
      carry.append(bytes);
      return {};
    }
    const auto upto = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
    if (auto f = builder->feed(bytes.substr(0, upto)); !f) return f;
    carry.append(bytes.substr(upto));
    return {};
  };
  std::uint64_t offset = s.start;
  std::uint64_t remaining = s.end - s.start;
  while (remaining > 0) {
    if (o.cancelled()) return unexpected(ImportError::cancelled());
    const std::uint64_t n = std::min(kStreamWindow, remaining);
    // Must be worked out before remaining is reduced. A segment of exactly one window is already
    // on its last.
    const bool last = kStreamWindow >= remaining;
    if (auto r = detail::read_exact(*file, offset, n, window.data()); !r) {
      return unexpected(ImportError::worker_spool("read CSV streaming segment " + range_text(s.start, s.end) +
                                                  " failed: " + r.error().text));
    }
    offset += n;
    remaining -= n;
    std::string_view bytes(window.data(), static_cast<std::size_t>(n));
    if (!carry.empty()) {
      // The cut line is completed by this window's first line and parsed
      // once, whole.
      const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
      // A window can lie wholly inside one long line. It then only lengthens the carry, and if it
      // is the last window, the line is fed without a line feed.
      if (lf == nullptr) {
        carry.append(bytes);
        // Emptied because the carry now holds these bytes; otherwise feed_stream_window would take
        // them a second time. remove_prefix below does the same for the part that completed a cut
        // line.
        bytes = {};
        if (last) {
          if (auto f = builder->feed(carry); !f) return unexpected(std::move(f).error());
          carry.clear();
        }
      } else {
        const auto upto = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
        carry.append(bytes.substr(0, upto));
        if (auto f = builder->feed(carry); !f) return unexpected(std::move(f).error());
        carry.clear();
        bytes.remove_prefix(upto);
      }
    }
    if (auto f = feed_stream_window(bytes, last); !f) return unexpected(std::move(f).error());
  }
  if (!carry.empty()) {
    if (auto f = builder->feed(carry); !f) return unexpected(std::move(f).error());
  }
  // Set before finish moves the output out. The loop time includes the reads, and run_ranged takes
  // loop_seconds as the read time when streaming, so the same seconds show up under both reading
  // and parsing.
  builder->output().parse_seconds = builder->output().loop_seconds = since(t0);
  return builder->finish("QDM streaming segment");
}

}  // namespace

// Wall time is summed like the rest, which fits sets that ran one after another; for sets that
// overlapped, the total would exceed the elapsed time.
void SegmentTimings::add(const SegmentTimings& o) {
  read_seconds += o.read_seconds;
  wall_seconds += o.wall_seconds;
  parse_seconds += o.parse_seconds;
  encode_seconds += o.encode_seconds;
  write_seconds += o.write_seconds;
  finish_seconds += o.finish_seconds;
  fallback_reads = saturating_add(fallback_reads, o.fallback_reads);
}

// Read, wall and fallback figures are left to the callers, which derive them differently: ranged
// runs take the slowest read, a batch its one shared read. The sums here are thread time, so four
// workers parsing for 2 seconds each add 8.
void SegmentTimings::add_segment(const SegmentOutput& out) {
  parse_seconds += out.parse_seconds;
  encode_seconds += out.encode_seconds;
  write_seconds += out.write_seconds;
  finish_seconds += out.finish_seconds;
}

// bytes starts at file offset base, while the segment's offsets count from the start of the file.
// With base 1000, the segment 1500..1800 needs at least 800 bytes and is taken as substr(500,
// 300).
ImportResult<SegmentOutput> parse_segment_to_chunk(std::string_view bytes, std::uint64_t base,
                                                   const CsvSegment& segment, const QdmParseSettings& settings,
                                                   const std::filesystem::path& output_dir,
                                                   const QdmV4ImportOptions& o) {
  detail::lower_thread_priority();
  if (o.cancelled()) return unexpected(ImportError::cancelled());
  if (segment.end < segment.start || segment.start < base) {
    return unexpected(ImportError::worker_spool("invalid CSV segment range " + range_text(segment.start, segment.end) +
                                                " for batch base " + std::to_string(base)));
  }
  // The test above ensures base <= start <= end, so this unsigned subtraction cannot wrap.
  if (segment.end - base > bytes.size()) {
    return unexpected(ImportError::worker_spool("CSV segment " + range_text(segment.start, segment.end) +
                                                " exceeds batch range base " + std::to_string(base) + " len " +
                                                std::to_string(bytes.size())));
  }
  auto builder = SegmentChunkBuilder::create(segment, settings, output_dir, o);
  if (!builder) return unexpected(std::move(builder).error());
  const auto t0 = Clock::now();
  const std::string_view own = bytes.substr(static_cast<std::size_t>(segment.start - base),
                                            static_cast<std::size_t>(segment.end - segment.start));
  if (auto f = builder->feed(own); !f) return unexpected(std::move(f).error());
  builder->output().parse_seconds = since(t0);
  return builder->finish("QDM segment");
}

// The workers parse views into the one batch buffer, so it is neither read again nor copied per
// segment. The buffer must stay valid until this returns, by which time all threads have been
// joined.
ImportResult<SegmentWorkerSetResult> run_segment_worker(std::string_view batch_bytes, const SegmentBatchRead& read,
                                                        std::span<const CsvSegment> segments,
                                                        const QdmParseSettings& settings,
                                                        const std::filesystem::path& output_dir,
                                                        const QdmV4ImportOptions& options) {
  const auto t0 = Clock::now();
  SegmentWorkerSetResult r;
  if (segments.empty()) return r;
  auto outputs = run_per_segment(
      segments,
      [&](const CsvSegment& s) {
        return parse_segment_to_chunk(batch_bytes, read.base, s, settings, output_dir, options);
      },
      "QDM segment worker panicked");
  if (!outputs) return unexpected(std::move(outputs).error());
  r.outputs = std::move(outputs).value();
  for (const SegmentOutput& o : r.outputs) r.add_segment(o);
  // The batch was read before this call, so the elapsed time is all parsing and, unlike in
  // run_ranged, no read time is taken off.
  r.wall_seconds = since(t0);
  r.read_seconds = read.read_seconds;
  // One read served all the segments, so a fallback counts once here, whereas run_ranged counts
  // one for each segment that needed it.
  r.fallback_reads = read.fallback_used ? 1 : 0;
  return r;
}

// Each worker loads its whole range into its own buffer, so memory use grows with the combined
// size of the segments passed in one call.
ImportResult<SegmentWorkerSetResult> run_ranged_segment_worker(const std::filesystem::path& csv_path,
                                                               std::span<const CsvSegment> segments,
                                                               const QdmParseSettings& settings,
                                                               const std::filesystem::path& output_dir,
                                                               const QdmV4ImportOptions& options) {
  return run_ranged(segments, false, "QDM ranged segment worker panicked", [&](const CsvSegment& s) {
    return read_and_parse_ranged_segment(csv_path, s, settings, output_dir, options);
  });
}

ImportResult<SegmentWorkerSetResult> run_streaming_ranged_worker(const std::filesystem::path& csv_path,
                                                                 std::span<const CsvSegment> segments,
                                                                 const QdmParseSettings& settings,
                                                                 const std::filesystem::path& output_dir,
                                                                 const QdmV4ImportOptions& options) {
  return run_ranged(segments, true, "QDM streaming ranged segment worker panicked", [&](const CsvSegment& s) {
    return stream_segment_to_chunk(csv_path, s, settings, output_dir, options);
  });
}

}  // namespace vd::csv_importer::v4_import
