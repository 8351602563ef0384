/*
 * Turns spool parts, plain files of fixed-size tick records, into one columnar chunk file per
 * planned chunk. For each plan entry, write_spooled_chunks finds the parts by chunk id,
 * distinct_parts removes repeats and orders them, and merge_chunk streams them through a
 * V4ChunkWriter. Ticks are concatenated, not sorted, so the parts must already follow one another
 * in time; a step backwards is an error. One read buffer is shared by all chunks, and results
 * reach the caller only when the whole plan succeeds.
 */
#include "tick_bin/chunk_spool.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/fs.hpp"
#include "count_text.hpp"

namespace vd::tickbin {

namespace {

constexpr std::size_t kSpoolReadBufferBytes = 8u << 20;  // a multiple of the record size

// The chunk's parts, each path once, in merge order.
Result<std::vector<SpoolPart>, SpoolMergeError> distinct_parts(const std::vector<SpoolPart>& listed) {
  std::vector<SpoolPart> parts;
  // A path listed twice with the same order is kept once, so its ticks are not merged twice.
  // Listing A:2, B:1, A:2 gives B, A, while A:2 with A:3 is refused because its place would be
  // ambiguous.
  for (const SpoolPart& p : listed) {
    auto seen = std::find_if(parts.begin(), parts.end(), [&](const SpoolPart& q) { return q.path == p.path; });
    if (seen == parts.end()) {
      parts.push_back(p);
    } else if (seen->order != p.order) {
      return unexpected(SpoolMergeError::worker_spool("spool part " + p.path.string() + " has conflicting order " +
                                                      str(seen->order) + " vs " + str(p.order)));
    }
  }
  // Paths are unique by now, so breaking ties by path gives one fixed sequence whatever order the
  // parts were listed in.
  std::sort(parts.begin(), parts.end(), [](const SpoolPart& a, const SpoolPart& b) {
    return a.order != b.order ? a.order < b.order : a.path < b.path;
  });
  return parts;
}

// The buffer must hold at least one record. With an empty one, each pass would read zero records
// and the read loop would never advance.
Result<SpooledChunkResult, SpoolMergeError> merge_chunk(const std::filesystem::path& output_dir,
                                                         const SpoolImportSettings& settings,
                                                         const PlannedChunk& planned,
                                                         const std::vector<SpoolPart>& parts,
                                                         std::vector<std::byte>& buffer) {
  const std::filesystem::path chunk_path = output_dir / planned.file_name;
  if (auto r = fs::create_directories(chunk_path.parent_path()); !r) return unexpected(SpoolMergeError::io(r.error().text));
  auto writer = V4ChunkWriter::create(chunk_path, settings.symbol, settings.digits, settings.price_scale,
                                      planned.chunk_id, settings.writer);
  if (!writer) return unexpected(SpoolMergeError::tick_bin(std::move(writer).error()));

  std::uint64_t merged = 0;
  // Kept across parts, so order is checked at their borders too. If one part ends at 500, the next
  // may begin at 500 but not at 499.
  std::optional<std::int64_t> previous;
  for (const SpoolPart& part : parts) {
    const std::string name = part.path.string();
    std::error_code ec;
    const std::uint64_t length = std::filesystem::file_size(part.path, ec);
    if (ec) return unexpected(SpoolMergeError::io(fs::IoError::from_errno(ec.value()).text));
    if (length % kSpoolRecordBytes != 0) {
      return unexpected(SpoolMergeError::worker_spool("spool part " + name + " has invalid length " + str(length) +
                                                      "; expected multiple of " + str(kSpoolRecordBytes)));
    }
    if (length == 0) continue;
    auto file = fs::File::open_read(part.path);
    if (!file) return unexpected(SpoolMergeError::io(file.error().text));
    const std::uint64_t records = length / kSpoolRecordBytes;
    std::uint64_t record = 0;
    while (record < records) {
      // The final read of a part shrinks to what is left: with room for 1000 records and 2500 in
      // the part, the reads take 1000, 1000 and 500.
      const std::uint64_t want = std::min<std::uint64_t>(buffer.size() / kSpoolRecordBytes, records - record);
      const std::size_t bytes = static_cast<std::size_t>(want * kSpoolRecordBytes);
      auto got = file->read_at(std::span(buffer.data(), bytes), record * kSpoolRecordBytes);
      if (!got || *got < bytes) {
        // Names the first record that was not read whole. With 32-byte records, a read starting at
        // record 100 that returns 70 bytes holds two full ones, so 102 is reported.
        const std::uint64_t failed_at = record + (got ? *got / kSpoolRecordBytes : 0);
        const std::string why = got ? std::string("failed to fill whole buffer") : got.error().text;
        return unexpected(
            SpoolMergeError::worker_spool("read spool part " + name + " record " + str(failed_at) + ": " + why));
      }
      for (std::uint64_t i = 0; i < want; ++i) {
        V4TickRecord tick;
        const std::byte* p = buffer.data() + i * kSpoolRecordBytes;
        // Copying field by field needs no alignment of the buffer and does not depend on padding
        // in V4TickRecord. The values are taken in the machine's own byte order.
        std::memcpy(&tick.time_ns, p, 8);
        std::memcpy(&tick.bid, p + 8, 8);
        std::memcpy(&tick.ask, p + 16, 8);
        std::memcpy(&tick.volume, p + 24, 8);
        if (previous && tick.time_ns < *previous) {
          return unexpected(SpoolMergeError::out_of_order(*previous, tick.time_ns));
        }
        previous = tick.time_ns;
        // Cleared before the push, so the spooled volume never reaches the writer in this mode.
        if (settings.volume_mode == SpoolVolumeMode::ZeroReplayOnly) tick.volume = 0;
        if (auto r = writer->push_checked(tick); !r) return unexpected(SpoolMergeError::tick_bin(std::move(r).error()));
        ++merged;
      }
      record += want;
    }
  }
  auto summary = writer->finish();
  if (!summary) return unexpected(SpoolMergeError::tick_bin(std::move(summary).error()));
  // First the writer's count is held against the ticks pushed, then those against the plan. The
  // second test catches a missing or surplus part whose records were otherwise readable.
  if (summary->tick_count != merged) {
    return unexpected(SpoolMergeError::worker_spool("spool merge tick count mismatch writer=" +
                                                    str(summary->tick_count) + " merged=" + str(merged)));
  }
  if (merged != planned.tick_count) {
    return unexpected(SpoolMergeError::worker_spool("spooled chunk " + planned.chunk_id + " tick count mismatch writer=" +
                                                    str(merged) + " planner=" + str(planned.tick_count)));
  }
  return SpooledChunkResult{planned, merged, std::move(summary).value()};
}

}  // namespace

// A TickBin error prefers the nested error's own text and uses the stored text when there is none.
// The return after the switch covers a kind value outside the listed cases.
std::string SpoolMergeError::display() const {
  switch (kind_) {
    case Kind::WorkerSpool:
      return "worker spool: " + text_;
    case Kind::TickBin:
      return "tickbin: " + (tick_bin_ ? tick_bin_->display() : text_);
    case Kind::OutOfOrder:
      return "timestamp out of order while planning chunks: " + std::to_string(previous_) + " -> " +
             std::to_string(next_);
    case Kind::Io:
      return "io: " + text_;
  }
  return text_;
}

// On failure, results is left as it was, though chunk files completed earlier in the call are not
// removed here. Map entries for chunks outside the plan are ignored, while a planned chunk without
// an entry is an error.
Result<void, SpoolMergeError> write_spooled_chunks(const std::filesystem::path& output_dir,
                                                   const SpoolImportSettings& settings,
                                                   const std::vector<PlannedChunk>& plan,
                                                   const std::map<std::string, std::vector<SpoolPart>>& parts,
                                                   std::vector<SpooledChunkResult>& results) {
  std::vector<SpooledChunkResult> written;
  std::vector<std::byte> buffer;
  for (const PlannedChunk& planned : plan) {
    auto listed = parts.find(planned.chunk_id);
    if (listed == parts.end()) {
      return unexpected(SpoolMergeError::worker_spool("missing spool part for chunk " + planned.chunk_id));
    }
    auto ordered = distinct_parts(listed->second);
    if (!ordered) return unexpected(std::move(ordered).error());
    // Allocated once, on the first chunk that has parts listed, then reused; an empty plan
    // allocates nothing.
    if (buffer.empty()) buffer.resize(kSpoolReadBufferBytes);
    auto result = merge_chunk(output_dir, settings, planned, *ordered, buffer);
    if (!result) return unexpected(std::move(result).error());
    written.push_back(std::move(result).value());
  }
  results.insert(results.end(), std::make_move_iterator(written.begin()), std::make_move_iterator(written.end()));
  return {};
}

}  // namespace vd::tickbin
