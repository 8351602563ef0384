/*
 * Splits a stream of ticks into monthly chunks of limited size and spools their ticks to disk.
 * ChunkCoordinator::assign names the chunk for each timestamp, and ChunkSpooler collects the ticks
 * per chunk and appends them to part files. The part records it returns go to register_spool_part,
 * which gathers the parts of each chunk. finish_chunk_writer then closes a chunk's writer and
 * checks it against the plan before the chunk is added to the manifest list. Timestamps must not
 * run backwards.
 */
#include "csv_importer/v4_chunks.hpp"

#include <cstdio>
#include <cstring>

#include "common/fs.hpp"
#include "common/time.hpp"

namespace vd::csv_importer::v4_import {

namespace {

constexpr std::int64_t kDayNs = 86'400'000'000'000LL;

// Rounds down for negative values, so that -1 ns belongs to day -1, the last day of 1969, instead
// of day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string upper_trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The width is a minimum: 7 with width 4 gives 0007, while 12345 stays whole. The buffer has room
// for the 20 digits of the largest value.
std::string padded(std::uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

ChunkCoordinator::ChunkCoordinator(std::string_view symbol, std::uint64_t max_ticks_per_chunk)
    : symbol_(upper_trimmed(symbol)), max_ticks_(max_ticks_per_chunk == 0 ? 1 : max_ticks_per_chunk) {}

// Must run again whenever month_key or sequence changes, because id and file are derived from
// them. EURUSD with key 2024-03 and sequence 2 gives the id EURUSD_2024-03_0002 and the file
// ticks/month/2024/EURUSD_2024-03_0002.qxchunk.
void ChunkCoordinator::name_current() {
  ChunkPlan& c = *current_;
  c.id = symbol_ + "_" + c.month_key + "_" + padded(c.sequence, 4);
  c.file = "ticks/month/" + c.month_key.substr(0, c.month_key.rfind('-')) + "/" + c.id + ".qxchunk";
}

ImportResult<void> ChunkCoordinator::open_month(std::int64_t t) {
  const CivilDate date = civil_from_days(floor_div(t, kDayNs));
  const std::int64_t next_year = date.month == 12 ? date.year + 1 : date.year;
  const unsigned next_month = date.month == 12 ? 1 : date.month + 1;
  std::int64_t end = 0;
  // The month end is the first instant of the next month and is exclusive. 64-bit nanoseconds run
  // out in April 2262, so a tick in that month fails here because 1 May can no longer be
  // expressed.
  if (__builtin_mul_overflow(days_from_civil(next_year, next_month, 1), kDayNs, &end)) {
    return unexpected(ImportError::timestamp_out_of_range(t));
  }
  month_end_ns_ = end;
  ChunkPlan plan;
  plan.symbol = symbol_;
  char key[32];
  std::snprintf(key, sizeof key, "%04lld-%02u", static_cast<long long>(date.year), date.month);
  plan.month_key = key;
  plan.first_ns = plan.last_ns = t;
  // The tick that opens a chunk is already counted, so assign must not add it again.
  plan.tick_count = 1;
  plan.sequence = 0;
  current_ = std::move(plan);
  name_current();
  return {};
}

void ChunkCoordinator::close_current() {
  // Stores a copy and leaves current_ filled, which lets assign reuse its symbol and month for the
  // next chunk.
  finished_.push_back(*current_);
}

// Counts one tick into the right chunk. With a limit of 3, five ticks in March fill sequence 0
// with three and sequence 1 with two, and the first tick in April starts again at sequence 0. The
// returned pointer refers to current_, which later calls change and finish clears, so a caller
// that needs the plan for longer has to copy it.
ImportResult<const ChunkPlan*> ChunkCoordinator::assign(std::int64_t t) {
  if (last_time_ && t < *last_time_) return unexpected(ImportError::timestamp_out_of_order(*last_time_, t));
  last_time_ = t;
  if (!current_) {
    if (auto r = open_month(t); !r) return unexpected(std::move(r).error());
  } else if (t >= month_end_ns_) {
    close_current();
    if (auto r = open_month(t); !r) return unexpected(std::move(r).error());
  } else if (current_->tick_count < max_ticks_) {
    current_->last_ns = t;
    ++current_->tick_count;
  } else {
    close_current();
    ChunkPlan& c = *current_;
    if (c.sequence != UINT32_MAX) ++c.sequence;
    c.first_ns = c.last_ns = t;
    c.tick_count = 1;
    name_current();
  }
  if (!current_) return unexpected(ImportError::worker_spool("chunk coordinator did not expose current plan"));
  return &*current_;
}

// The plan is both recorded and returned. A second call finds no current chunk and gives nullopt.
std::optional<ChunkPlan> ChunkCoordinator::finish() {
  if (!current_) return std::nullopt;
  ChunkPlan last = std::move(*current_);
  current_.reset();
  finished_.push_back(last);
  return last;
}

void ChunkCoordinator::register_spool_part(const SpoolPartRecord& record) {
  if (record.ticks == 0) return;
  auto& list = parts_[record.chunk_id];
  for (const auto& p : list) {
    // The spooler appends repeated flushes to the same file, so a path may arrive many times but
    // must be listed once, or its ticks would be read twice.
    if (p.path == record.path) return;
  }
  list.push_back(tickbin::SpoolPart{record.path, record.order});
}

ChunkSpooler::ChunkSpooler(const std::filesystem::path& output_dir, std::uint32_t worker_index, std::uint64_t order,
                           std::uint64_t flush_threshold)
    : root_(output_dir / ".spool"), worker_(worker_index), order_(order),
      threshold_(flush_threshold == 0 ? 1 : flush_threshold) {}

// Returns a record when this tick filled the bucket and caused a flush, otherwise an empty
// optional. With a threshold of 3, the third tick for a chunk writes all three.
ImportResult<std::optional<SpoolPartRecord>> ChunkSpooler::push(const ChunkPlan& plan, const QdmTick& tick) {
  auto it = buckets_.find(plan.id);
  if (it == buckets_.end()) {
    it = buckets_.emplace(plan.id, Bucket{plan, {}}).first;
    it->second.pending.reserve(threshold_);
  }
  it->second.pending.push_back(tick);
  if (it->second.pending.size() < threshold_) return std::optional<SpoolPartRecord>{};
  auto flushed = flush(plan.id);
  if (!flushed) return unexpected(std::move(flushed).error());
  return std::optional<SpoolPartRecord>{std::move(flushed).value()};
}

// Needed after the last push, since buckets below the threshold are still only in memory. Flushing
// neither adds nor removes buckets, so the loop over the map stays valid.
ImportResult<std::vector<SpoolPartRecord>> ChunkSpooler::flush_all() {
  std::vector<SpoolPartRecord> out;
  for (auto& [id, bucket] : buckets_) {
    if (bucket.pending.empty()) continue;
    auto r = flush(id);
    if (!r) return unexpected(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

ImportResult<SpoolPartRecord> ChunkSpooler::flush(const std::string& chunk_id) {
  auto it = buckets_.find(chunk_id);
  if (it == buckets_.end()) return unexpected(ImportError::worker_spool("missing worker bucket for chunk " + chunk_id));
  SpoolPartRecord rec;
  rec.chunk_id = chunk_id;
  // For worker 3 the directory is .spool/worker-0003. Workers must have different numbers, because
  // appending first reads the file size and then writes at that position.
  rec.path = root_ / ("worker-" + padded(worker_, 4)) / (chunk_id + ".qxpart");
  rec.order = order_;
  auto& pending = it->second.pending;
  if (pending.empty()) return rec;
  if (auto made = fs::create_directories(rec.path.parent_path()); !made) {
    return unexpected(ImportError::io(made.error()));
  }
  std::vector<std::byte> buf(pending.size() * tickbin::kSpoolRecordBytes);
  std::byte* w = buf.data();
  for (const QdmTick& t : pending) {
    encode_spool_record(t, w);
    w += tickbin::kSpoolRecordBytes;
  }
  auto file = fs::File::open_read_write(rec.path);
  if (!file) return unexpected(ImportError::io(file.error()));
  auto size = file->size();
  if (!size) return unexpected(ImportError::io(size.error()));
  if (auto wr = file->write_all_at(buf, *size); !wr) return unexpected(ImportError::io(wr.error()));
  // The counts cover this flush alone, not the whole file. An empty bucket returns earlier with no
  // ticks written.
  rec.ticks = pending.size();
  rec.bytes = buf.size();
  // Cleared only after the write succeeded; the vector keeps its capacity for the next round.
  pending.clear();
  return rec;
}

ImportResult<void> finish_chunk_writer(std::optional<OpenChunkWriter>& slot, const ChunkPlan& plan,
                                       std::vector<ManifestChunkRecord>& chunks) {
  if (!slot) return unexpected(ImportError::worker_spool("chunk " + plan.id + " finished before writer opened"));
  // The slot is emptied before the checks, so it is free for the next chunk whether or not they
  // pass.
  OpenChunkWriter open = std::move(*slot);
  slot.reset();
  if (open.chunk_id != plan.id) {
    return unexpected(ImportError::worker_spool("finished chunk mismatch " + open.chunk_id + " != " + plan.id));
  }
  auto summary = open.writer.finish();
  if (!summary) return unexpected(ImportError::tick_bin(std::move(summary).error()));
  // The plan counted ticks as they were assigned and the writer as they were written, so a
  // difference shows that some were lost or repeated on the way through the spool.
  if (summary->tick_count != plan.tick_count) {
    return unexpected(ImportError::worker_spool("chunk " + plan.id + " tick count mismatch writer=" +
                                                std::to_string(summary->tick_count) +
                                                " planner=" + std::to_string(plan.tick_count)));
  }
  chunks.push_back(ManifestChunkRecord{plan, summary->file_bytes});
  return {};
}

}  // namespace vd::csv_importer::v4_import
