/*
 * Turns one byte range of a CSV file into a spool file of fixed 32-byte tick records. The whole
 * range is read into memory first, then cut into lines, parsed and appended through a buffered
 * writer. The returned counters belong to the file: its length must equal ticks_written times the
 * record size, because the replay compares the two before it decodes anything.
 */
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "common/checked.hpp"
#include "common/fs.hpp"
#include "csv_importer/v4_chunks.hpp"
#include "import_thread.hpp"

namespace vd::csv_importer::v4_import {

ImportResult<SegmentSpoolResult> parse_segment_to_spool(const CsvSegment& segment,
                                                        const std::filesystem::path& csv_path,
                                                        const std::filesystem::path& spool_path,
                                                        const QdmParseSettings& settings) {
  detail::lower_thread_priority();
  if (auto made = fs::create_directories(fs::parent_or_dot(spool_path)); !made) {
    return unexpected(ImportError::io(made.error()));
  }
  if (segment.end < segment.start) {
    return unexpected(ImportError::worker_spool("invalid CSV segment range " + std::to_string(segment.start) + ".." +
                                                std::to_string(segment.end)));
  }
  auto csv = fs::File::open_read(csv_path);
  if (!csv) return unexpected(ImportError::io(csv.error()));
  (void)::posix_fadvise(csv->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::uint64_t length = segment.end - segment.start;
  if (length > SIZE_MAX / 2) return unexpected(ImportError::worker_spool("CSV segment is too large to read"));
  std::vector<char> bytes(static_cast<std::size_t>(length));
  // A read may return fewer bytes than asked, so both the target and the file offset move on by
  // done. For a 1000-byte segment at 5000, a first read of 600 is followed by a request for 400
  // bytes at 5600.
  for (std::size_t done = 0; done < bytes.size();) {
    auto got = csv->read_at(std::span<std::byte>(reinterpret_cast<std::byte*>(bytes.data() + done), bytes.size() - done),
                            segment.start + done);
    if (!got) return unexpected(ImportError::io(got.error()));
    if (*got == 0) return unexpected(ImportError::io(fs::IoError::from_errno(EIO)));  // the file shrank
    done += *got;
  }
  auto parser = QdmLineParser::create(settings, !segment.is_first);
  if (!parser) return unexpected(ImportError::worker_spool("QDM segment parser setup failed: " + parser.error().text()));
  auto out_file = fs::File::create_truncate(spool_path);
  if (!out_file) return unexpected(ImportError::io(out_file.error()));
  fs::BufferedWriter out(std::move(out_file).value(), 8 << 20);

  SegmentSpoolResult r;
  r.spool_path = spool_path;
  r.segment = segment;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    // next lies past the line feed, so p lands on the start of the following line; a last line
    // without a line feed runs to end and is still parsed.
    const char* next = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
    const QdmLine line = parser->parse_line(std::string_view(p, static_cast<std::size_t>(next - p)));
    p = next;
    if (line.kind == QdmLine::Kind::Error) {
      return unexpected(ImportError::worker_spool("QDM segment parse failed: " + line.error.text()));
    }
    r.lines_seen = saturating_add<std::uint64_t>(r.lines_seen, 1);
    // A line that is neither an error nor a tick counts as seen and skipped, so lines_seen is the
    // sum of tick_lines and skipped_lines.
    if (line.kind != QdmLine::Kind::Tick) {
      ++r.skipped_lines;
      continue;
    }
    ++r.tick_lines;
    std::byte rec[32];
    encode_spool_record(line.tick, rec);
    if (auto w = out.write(rec); !w) return unexpected(ImportError::io(w.error()));
    ++r.ticks_written;
    r.bytes_written = saturating_add<std::uint64_t>(r.bytes_written, 32);
  }
  // flush hands the buffered records to the file before sync asks for them to reach storage; in
  // the other order the tail would miss the sync.
  if (auto f = out.flush(); !f) return unexpected(ImportError::io(f.error()));
  if (auto s = out.file().sync(); !s) return unexpected(ImportError::io(s.error()));
  return r;
}

}  // namespace vd::csv_importer::v4_import
