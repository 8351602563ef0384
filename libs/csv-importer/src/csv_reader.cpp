/*
 * Splits delimited text into records of string fields with quote handling, either pulled from a
 * file block by block or taken from a line in memory. The reader walks one byte buffer and refills
 * it whenever it is used up, so a field, a quoted section or a doubled quote may straddle two
 * blocks. Position, line number and byte count carry over from one record to the next, which makes
 * the reader strictly sequential. A record over the byte limit ends in an error, not in ever
 * growing memory.
 */
#include "csv_importer/csv_reader.hpp"

#include <cstring>

namespace vd::csv_importer {

namespace {
constexpr std::size_t kReadBlock = 1 << 20;
}

// A limit of 0 is raised to 1, so 0 does not mean "unlimited".
CsvRecordReader::CsvRecordReader(fs::File file, char delimiter, std::uint64_t record_limit)
    : file_(std::move(file)), delimiter_(delimiter), limit_(record_limit == 0 ? 1 : record_limit), buf_(kReadBlock) {}

// The text is the one and only block: with eof_ already set, fill() does not touch the empty file
// object.
CsvRecordReader CsvRecordReader::over_text(std::string text, char delimiter, std::uint64_t record_limit) {
  CsvRecordReader r(fs::File{}, delimiter, record_limit);
  r.buf_.assign(text.begin(), text.end());
  r.len_ = r.buf_.size();
  r.eof_ = true;
  return r;
}

// Replaces the whole buffer, so it may be called only when pos_ has reached len_. False means the
// end of input, and both positions are then 0.
ImportResult<bool> CsvRecordReader::fill() {
  if (eof_) {
    pos_ = len_ = 0;
    return false;
  }
  auto n = file_.read_at(std::as_writable_bytes(std::span<char>(buf_)), file_offset_);
  if (!n) return unexpected(ImportError::io(n.error()));
  pos_ = 0;
  len_ = *n;
  file_offset_ += *n;
  if (*n == 0) eof_ = true;
  return *n != 0;
}

// Returns false only when the input ends before the record's first byte; a last record without a
// line feed is still delivered, and an empty line gives one empty field.
ImportResult<bool> CsvRecordReader::next(std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false;       // inside a quoted section
  bool any = false;          // the record has at least one byte
  std::uint64_t size = 0;    // bytes of this record
  std::uint64_t quote_line = 0;
  record_line_ = line_;
  const auto end_record = [&] {
    if (!field.empty() && field.back() == '\r') field.pop_back();
    fields.push_back(std::move(field));
  };
  for (;;) {
    if (pos_ == len_) {
      auto more = fill();
      if (!more) return unexpected(std::move(more).error());
      if (!*more) {
        if (quoted) {
          return unexpected(ImportError::csv_parse("unterminated quoted field starting at line " +
                                                   std::to_string(quote_line)));
        }
        if (!any) return false;
        end_record();
        return true;
      }
    }
    // Plain bytes of an unquoted field are copied in one run.
    if (!quoted) {
      const char* p = buf_.data() + pos_;
      const char* e = buf_.data() + len_;
      const char* q = p;
      while (q < e && *q != delimiter_ && *q != '\n' && *q != '"') ++q;
      if (q > p) {
        const auto run = static_cast<std::size_t>(q - p);
        size += run;
        // Tested before the append, so an oversized run is not copied.
        if (size > limit_) break;
        field.append(p, run);
        any = true;
        pos_ += run;
        consumed_ += run;
        continue;
      }
    }
    const char c = buf_[pos_++];
    ++consumed_;
    if (++size > limit_) break;
    any = true;
    if (quoted) {
      if (c == '"') {
        // A quote in the last byte of the block needs the next block to tell a closing quote from
        // a doubled one. At the end of input it closes.
        if (pos_ == len_) {
          auto more = fill();
          if (!more) return unexpected(std::move(more).error());
        }
        if (pos_ < len_ && buf_[pos_] == '"') {
          ++pos_, ++consumed_, ++size;
          field.push_back('"');
        } else {
          quoted = false;
        }
        continue;
      }
      // A line feed inside quotes is data, yet it counts as a line, so later records report their
      // true line in the file.
      if (c == '\n') ++line_;
      field.push_back(c);
      continue;
    }
    if (c == '"') {
      quoted = true;
      quote_line = line_;
      continue;
    }
    if (c == delimiter_) {
      fields.push_back(std::move(field));
      // A moved-from string has unspecified content; clearing it makes the next field start empty.
      field.clear();
      continue;
    }
    // c == '\n'
    ++line_;
    end_record();
    return true;
  }
  return unexpected(ImportError::csv_parse("record starting at line " + std::to_string(record_line_) +
                                           " is longer than " + std::to_string(limit_) + " bytes"));
}

// Unlike the reader, it lets a quote that is still open at the end of the line pass. An empty line
// gives one empty field.
std::vector<std::string> split_csv_line(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  while (!field.empty() && (field.back() == '\r' || field.back() == '\n')) field.pop_back();
  fields.push_back(std::move(field));
  return fields;
}

}  // namespace vd::csv_importer
