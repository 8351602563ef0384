// The worker's import pipeline and its two sequential row paths.
#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/fs.hpp"
#include "common/checked.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/worker_import.hpp"
#include "csv_importer/importer.hpp"
#include "csv_importer/qdm_fast.hpp"
#include "csv_importer/tick_output.hpp"
#include "csv_importer/unicode_text.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
using namespace csv_importer;
using tickbin::Tick;

namespace {

constexpr std::size_t kTickBuffer = 65'536;
constexpr std::size_t kReadBuffer = 8u << 20;

void advise_sequential(const fs::File& f) { (void)::posix_fadvise(f.fd(), 0, 0, POSIX_FADV_SEQUENTIAL); }


// The row rules both sequential paths share: counting, lenient skipping,
// duplicates and earlier ticks, the tick buffer and progress.
class RowRules {
 public:
  RowRules(const WorkerImportOptions& o, tickbin::TickbinWriter writer, std::uint64_t total, const ProgressSink& p)
      : o_(o), writer_(std::move(writer)), total_(total), progress_(p), threshold_(o.progress_every_rows) {
    buffer_.reserve(kTickBuffer);
  }

  // One data row taken from the input, good or bad: what rowsRead and the
  // row numbers of messages count. A header line is no data row; blank lines
  // count only where the path hands them on as rows (the simple path does,
  // the general path's reader drops them).
  void row_taken() { ++s_.rows_read; }
  std::uint64_t rows_read() const { return s_.rows_read; }

  // A failed row: counted, then skipped (lenient) or fatal.
  ImportResult<void> bad_row(const RowError& e, std::uint64_t row_number) {
    switch (e.kind()) {
      case RowError::Kind::NonFinitePrice:
      case RowError::Kind::NonPositivePrice:
      case RowError::Kind::InvalidOhlc:
      case RowError::Kind::NonFiniteOhlc:
      case RowError::Kind::BadVolume: ++s_.invalid_quote_count; break;
      case RowError::Kind::NegativeSpread: ++s_.negative_spread_count; break;
      default: break;
    }
    if (!o_.lenient) return unexpected(ImportError::row(e, row_number));
    if (!first_bad_) first_bad_ = ImportError::row(e, row_number);
    return count_bad();
  }

  ImportResult<void> write_row(std::span<const Tick> ticks, std::uint64_t row_number) {
    for (const Tick& t : ticks) {
      if (any_ && t.time_ns < last_) {
        if (!o_.lenient) return unexpected(ImportError::row(RowError::timestamp_backwards(last_, t.time_ns), row_number));
        if (!first_bad_) first_bad_ = ImportError::row(RowError::timestamp_backwards(last_, t.time_ns), row_number);
        ++s_.tick_out_of_order_count;
        return count_bad();  // the rest of the row goes too
      }
      if (any_ && t.time_ns == last_) ++s_.tick_duplicate_count;
      if (!any_) s_.first_ns = t.time_ns;
      any_ = true;
      last_ = s_.last_ns = t.time_ns;
      buffer_.push_back(t);
      ++s_.rows_written;
      if (buffer_.size() == kTickBuffer) {
        if (auto f = flush(); !f) return f;
      }
    }
    return {};
  }

  void after_row(std::uint64_t bytes_read) {
    if (s_.rows_read < threshold_) return;
    report(WorkerPhase::Reading, std::min(bytes_read, total_));
    threshold_ = vd::saturating_add<std::uint64_t>(threshold_, o_.progress_every_rows == 0 ? 1 : o_.progress_every_rows);
  }

  ImportResult<CsvImportWorkerSummary> finish() && {
    if (!any_) return unexpected(no_tick_read(first_bad_));
    if (auto f = flush(); !f) return unexpected(std::move(f).error());
    if (auto done = std::move(writer_).finish(); !done) return unexpected(ImportError::tick_bin(done.error()));
    report(WorkerPhase::Finalizing, total_);
    return s_;
  }

 private:
  ImportResult<void> count_bad() {
    ++bad_;
    s_.rows_skipped = bad_;
    if (bad_ > o_.max_bad) return unexpected(ImportError::too_many_bad_rows(bad_, o_.max_bad));
    return {};
  }
  ImportResult<void> flush() {
    if (buffer_.empty()) return {};
    auto w = writer_.append_ticks(buffer_);
    buffer_.clear();
    if (!w) return unexpected(ImportError::tick_bin(w.error()));
    return {};
  }
  void report(WorkerPhase phase, std::uint64_t bytes) {
    if (!progress_) return;
    progress_(WorkerProgress{s_.rows_read, s_.rows_written, s_.rows_skipped, bytes, total_, phase});
  }

  const WorkerImportOptions& o_;
  tickbin::TickbinWriter writer_;
  std::uint64_t total_;
  const ProgressSink& progress_;
  std::uint64_t threshold_;
  std::vector<Tick> buffer_;
  CsvImportWorkerSummary s_;
  std::uint64_t bad_ = 0;
  std::optional<ImportError> first_bad_;
  std::int64_t last_ = 0;
  bool any_ = false;
};

ImportResult<RowRules> start_rules(const WorkerImportOptions& o, const stdfs::path& temp, std::uint64_t total,
                                   const ProgressSink& progress) {
  auto writer = tickbin::TickbinWriter::create(temp, o.symbol, o.digits);
  if (!writer) return unexpected(ImportError::tick_bin(writer.error()));
  return RowRules(o, std::move(*writer), total, progress);
}

// Field `i` of the record, trimmed, or MissingColumn(name).
Result<std::string_view, RowError> field(const std::vector<std::string>& rec, std::size_t i, const char* name) {
  if (i >= rec.size()) return unexpected(RowError::missing_column(name));
  return trim_unicode(rec[i]);
}

Result<double, RowError> field_number(const std::vector<std::string>& rec, std::size_t i, const char* name) {
  auto f = field(rec, i, name);
  if (!f) return unexpected(std::move(f).error());
  return parse_decimal_cell(*f, name);
}

// The ticks of one record of the general path.
Result<std::vector<Tick>, RowError> record_ticks(const std::vector<std::string>& rec, const ResolvedCsvLayout& l,
                                                 const WorkerImportOptions& o) {
  std::string time_text;
  {
    auto t = field(rec, l.time, "time");
    if (!t) return unexpected(std::move(t).error());
    if (l.date) {
      auto d = field(rec, *l.date, "date");
      if (!d) return unexpected(std::move(d).error());
      time_text.append(*d).append(" ").append(*t);
    } else {
      time_text.assign(*t);
    }
  }
  const auto time = parse_timestamp_ns(time_text, o.timezone_offset_seconds);
  if (!time) return unexpected(RowError::bad_timestamp(time_text));
  if (!l.is_bar()) {
    const bool ask_first = l.kind == ResolvedCsvLayout::Kind::DukascopyTick;
    double bid = 0, ask = 0;
    for (int k = 0; k < 2; ++k) {
      const bool is_ask = (k == 0) == ask_first;
      auto v = field_number(rec, is_ask ? l.ask : l.bid, is_ask ? "ask" : "bid");
      if (!v) return unexpected(std::move(v).error());
      (is_ask ? ask : bid) = *v;
    }
    if (auto e = check_quote(bid, ask)) return unexpected(std::move(*e));
    return std::vector<Tick>{Tick{*time, bid, ask}};
  }
  double p[4];
  const std::size_t cols[4] = {l.open, l.high, l.low, l.close};
  const char* names[4] = {"open", "high", "low", "close"};
  for (int k = 0; k < 4; ++k) {
    auto v = field_number(rec, cols[k], names[k]);
    if (!v) return unexpected(std::move(v).error());
    p[k] = *v;
  }
  const double open = p[0], high = p[1], low = p[2], close = p[3];
  for (const double v : p) {
    if (!std::isfinite(v) || v <= 0) return unexpected(RowError::ohlc(RowError::Kind::NonFiniteOhlc, open, high, low, close));
  }
  if (high < std::max(open, close) || low > high || low > std::min(open, close)) {
    return unexpected(RowError::ohlc(RowError::Kind::InvalidOhlc, open, high, low, close));
  }
  if (l.volume) {
    auto v = field_number(rec, *l.volume, "volume");
    if (!v) return unexpected(std::move(v).error());
    if (!std::isfinite(*v) || *v < 0) return unexpected(RowError::bad_volume(*v));
  }
  const double spread = l.spread_points ? static_cast<double>(*l.spread_points) / std::pow(10.0, o.digits) : 0.0;
  return row_ticks(*time, time_text, spread, p);
}

bool blank_record(const std::vector<std::string>& rec) { return rec.size() == 1 && rec[0].empty(); }

// Lines of a file through a large buffer, each with its line feed, capped.
class LineReader {
 public:
  explicit LineReader(fs::File f) : file_(std::move(f)), buf_(kReadBuffer) {}
  // False at the end of the file.
  ImportResult<bool> next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        if (eof_) return !line.empty();
        auto n = file_.read_at(std::as_writable_bytes(std::span(buf_.data(), buf_.size())), offset_);
        if (!n) return unexpected(ImportError::io(n.error()));
        offset_ += *n;
        pos_ = 0;
        len_ = *n;
        if (*n == 0) {
          eof_ = true;
          return !line.empty();
        }
      }
      const char* p = buf_.data() + pos_;
      const void* lf = std::memchr(p, '\n', len_ - pos_);
      const std::size_t take = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : len_ - pos_;
      if (line.size() + take > kRecordLimit) return unexpected(ImportError::record_too_large(line.size() + take, kRecordLimit));
      line.append(p, take);
      pos_ += take;
      if (lf != nullptr) return true;
    }
  }

 private:
  fs::File file_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t offset_ = 0;
  bool eof_ = false;
};

// Whether the first data line reads as a compact time, bid and ask: the
// simple path cannot read epoch or day-first times, which the general path
// reads (and lenient mode would otherwise drop every row of such a file).
bool first_data_line_is_simple(const stdfs::path& source, bool has_headers, std::int32_t offset_seconds) {
  auto file = fs::File::open_read(source);
  if (!file) return false;
  LineReader lines(std::move(*file));
  std::string line;
  bool header_seen = !has_headers;
  for (;;) {
    auto more = lines.next(line);
    if (!more || !*more) return false;
    if (!header_seen) {
      header_seen = true;
      continue;
    }
    if (trim_ascii(line).empty()) continue;
    return parse_simple_tick_line(line, offset_seconds).has_value();
  }
}

}  // namespace

ImportError no_tick_read(const std::optional<ImportError>& first_bad_row) {
  std::string text(kNoTickReadText);
  if (first_bad_row) {
    text.append(kFirstRowErrorText).append(first_bad_row->display());
  } else {
    text.append("。");
  }
  return ImportError::worker_spool(std::move(text));
}

Result<std::int32_t, std::string> timezone_offset_seconds(std::int32_t minutes) {
  std::int32_t seconds = 0;
  if (__builtin_mul_overflow(minutes, 60, &seconds)) return unexpected(std::string(kTimezoneTooLarge));
  if (seconds < -86'399 || seconds > 86'399) return unexpected(std::string(kTimezoneOutOfRange));
  return seconds;
}

std::string_view worker_phase_text(WorkerPhase p) {
  switch (p) {
    case WorkerPhase::Reading: return "reading";
    case WorkerPhase::Finalizing: return "finalizing";
    case WorkerPhase::BuildingCache: return "buildingCache";
  }
  return "reading";
}

void report_progress(const stdfs::path& status_path, std::string_view import_id, const WorkerProgress& p) {
  CsvImportWorkerStatus s;
  s.import_id = std::string(import_id);
  s.rows_read = p.rows_read;
  s.rows_written = p.rows_written;
  s.rows_skipped = p.rows_skipped;
  s.bytes_read = p.bytes_read;
  s.total_bytes = p.total_bytes;
  s.phase = std::string(worker_phase_text(p.phase));
  (void)write_status(status_path, s);
}

Result<ResolvedCsvLayout, std::string> convert_layout(const CsvImportWorkerLayout& in) {
  ResolvedCsvLayout l;
  l.date = in.date;
  l.time = in.time;
  if (in.kind == "tick" || in.kind == "customTick") {
    if (!in.bid) return unexpected(std::string("请选择 Bid 列"));
    if (!in.ask) return unexpected(std::string("请选择 Ask 列"));
    l.kind = ResolvedCsvLayout::Kind::CustomTick;
    l.bid = *in.bid;
    l.ask = *in.ask;
    return l;
  }
  if (in.kind == "ohlc" || in.kind == "ohlcBar") {
    if (!in.open) return unexpected(std::string("请选择 Open 列"));
    if (!in.high) return unexpected(std::string("请选择 High 列"));
    if (!in.low) return unexpected(std::string("请选择 Low 列"));
    if (!in.close) return unexpected(std::string("请选择 Close 列"));
    l.kind = ResolvedCsvLayout::Kind::OhlcBar;
    l.open = *in.open;
    l.high = *in.high;
    l.low = *in.low;
    l.close = *in.close;
    l.volume = in.volume;
    if (in.spread_points && *in.spread_points != 0) l.spread_points = in.spread_points;
    return l;
  }
  return unexpected("unknown CSV layout kind: " + in.kind);
}

bool first_data_line_is_fixed_columns(const stdfs::path& csv, std::uint32_t digits, std::int32_t offset_seconds) {
  auto file = fs::File::open_read(csv);
  if (!file) return false;
  std::string head(64 * 1024, '\0');
  auto n = file->read_at(std::as_writable_bytes(std::span(head.data(), head.size())), 0);
  if (!n) return false;
  const bool whole_file = *n < head.size();
  head.resize(*n);
  QdmParseSettings settings;
  settings.price_scale = 1;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(digits, 10); ++i) settings.price_scale *= 10;
  settings.timezone_offset_minutes = offset_seconds / 60;
  settings.parse_volume = true;
  auto parser = QdmLineParser::create(settings, false);
  if (!parser) return false;
  std::size_t at = 0;
  while (at < head.size()) {
    const std::size_t lf = head.find('\n', at);
    if (lf == std::string::npos && !whole_file) return false;  // the line runs past the sample
    const std::size_t end = lf == std::string::npos ? head.size() : lf;
    const std::string_view line(head.data() + at, end - at);
    at = end + 1;
    if (trim_ascii(line).empty()) continue;
    const QdmLine out = parser->parse_line(line);
    if (out.kind == QdmLine::Kind::Tick) return true;
    if (out.kind != QdmLine::Kind::NoTick) return false;
  }
  return false;
}

ImportResult<CsvImportWorkerSummary> import_rows(const WorkerImportOptions& o, CsvRecordReader& reader,
                                                 const ResolvedCsvLayout& layout, const stdfs::path& temp,
                                                 std::uint64_t total, const ProgressSink& progress) {
  auto rules = start_rules(o, temp, total, progress);
  if (!rules) return unexpected(std::move(rules).error());
  std::vector<std::string> rec;
  for (;;) {
    auto more = reader.next(rec);
    std::uint64_t row_number = 0;
    if (more && !*more) break;
    if (more && blank_record(rec)) continue;  // no record at all
    rules->row_taken();
    row_number = rules->rows_read() + (o.has_headers ? 1 : 0);
    if (!more) {
      // A record the reader cannot deliver is a bad row of its own; a file
      // that cannot be read at all ends the import.
      if (more.error().kind() != ImportError::Kind::CsvParse) return unexpected(std::move(more).error());
      if (auto b = rules->bad_row(RowError::bad_number(more.error().message(), "csv"), row_number); !b) {
        return unexpected(std::move(b).error());
      }
      // The reader cannot find the next record after a broken one; ending
      // here as a success would drop the rest of the file unseen.
      return unexpected(std::move(more).error());
    }
    auto ticks = record_ticks(rec, layout, o);
    if (!ticks) {
      if (auto b = rules->bad_row(ticks.error(), row_number); !b) return unexpected(std::move(b).error());
    } else if (auto w = rules->write_row(*ticks, row_number); !w) {
      return unexpected(std::move(w).error());
    }
    rules->after_row(reader.position());
  }
  return std::move(*rules).finish();
}

ImportResult<CsvImportWorkerSummary> import_simple_comma_ticks(const WorkerImportOptions& o, const stdfs::path& source,
                                                               const stdfs::path& out_path, std::uint64_t total,
                                                               const ProgressSink& progress) {
  auto file = fs::File::open_read(source);
  if (!file) return unexpected(ImportError::io(file.error()));
  advise_sequential(*file);
  const stdfs::path temp = temp_output_path(out_path);
  const auto run = [&]() -> ImportResult<CsvImportWorkerSummary> {
    auto rules = start_rules(o, temp, total, progress);
    if (!rules) return unexpected(std::move(rules).error());
    LineReader lines(std::move(*file));
    std::string line;
    std::uint64_t bytes = 0;
    if (o.has_headers) {
      auto h = lines.next(line);
      if (!h) return unexpected(std::move(h).error());
      bytes = vd::saturating_add<std::uint64_t>(bytes, line.size());
    }
    for (;;) {
      auto more = lines.next(line);
      if (!more) return unexpected(std::move(more).error());
      if (!*more) break;
      bytes = vd::saturating_add<std::uint64_t>(bytes, line.size());
      rules->row_taken();
      const std::uint64_t row_number = rules->rows_read() + (o.has_headers ? 1 : 0);
      auto tick = parse_simple_tick_line(line, o.timezone_offset_seconds);
      if (!tick) {
        if (auto b = rules->bad_row(tick.error(), row_number); !b) return unexpected(std::move(b).error());
      } else if (auto w = rules->write_row({&*tick, 1}, row_number); !w) {
        return unexpected(std::move(w).error());
      }
      rules->after_row(bytes);
    }
    return std::move(*rules).finish();
  };
  auto summary = run();
  if (!summary) {
    (void)fs::remove_file(temp);
    return summary;
  }
  if (auto r = replace_output_file(temp, out_path); !r) return unexpected(ImportError::io(r.error()));
  return summary;
}

ImportResult<CsvImportWorkerSummary> run_import(const CsvImportWorkerRequest& req, const ProgressSink& progress) {
  auto offset = timezone_offset_seconds(req.timezone_offset_minutes);
  if (!offset) return unexpected(ImportError::worker_spool(offset.error()));
  WorkerImportOptions o;
  o.lenient = req.lenient;
  o.max_bad = req.max_bad;
  o.symbol = req.symbol;
  o.digits = req.digits;
  o.timezone_offset_seconds = *offset;
  o.has_headers = req.has_headers;
  o.source_encoding = req.source_encoding;
  if (req.layout) {
    auto l = convert_layout(*req.layout);
    if (!l) return unexpected(ImportError::worker_spool(l.error()));
    o.layout = *l;
  }
  const stdfs::path out_path = req.out_path;
  const bool fixed_layout = !o.layout || (o.layout->kind == ResolvedCsvLayout::Kind::CustomTick && !o.layout->date &&
                                          o.layout->time == 0 && o.layout->bid == 1 && o.layout->ask == 2);

  // Named as a temporary sibling of the output: a copy a killed worker left
  // is removed with the output's other leftovers.
  auto transcoded = transcode_to_utf8(req.csv_path, req.source_encoding, fs::parent_or_dot(out_path), nullptr,
                                      temp_output_owner_name(out_path));
  if (!transcoded) return unexpected(transcoded.error().to_import_error());
  const stdfs::path source = transcoded->path;

  // The fast path only for a file whose first data line is in the fixed
  // format; everything else honours the row rules of the general paths.
  if (req.prefer_qdm_turbo && fixed_layout && first_data_line_is_fixed_columns(source, o.digits, *offset)) {
    return import_parallel_fixed_columns(o, source, out_path, progress);
  }

  auto file = fs::File::open_read(source);
  if (!file) return unexpected(ImportError::io(file.error()));
  advise_sequential(*file);
  std::uint64_t total = 0;
  if (auto size = file->size()) total = *size;

  char delimiter = ',';
  {
    auto probe = fs::File::open_read(source);
    if (!probe) return unexpected(ImportError::io(probe.error()));
    LineReader lines(std::move(*probe));
    std::string line;
    for (;;) {
      auto more = lines.next(line);
      if (!more) return unexpected(std::move(more).error());
      if (!*more) break;
      if (!trim_unicode(line).empty()) {
        if (!is_valid_utf8(line)) return unexpected(ImportError::io("stream did not contain valid UTF-8"));
        delimiter = detect_delimiter(line);
        break;
      }
    }
  }

  CsvRecordReader reader(std::move(*file), delimiter, kRecordLimit);
  HeaderRecord header;
  {
    // The header record, or without headers the first record on its own
    // (the reader below still starts at the top, so it is imported too).
    std::vector<std::string> rec;
    CsvRecordReader* from = &reader;
    std::optional<CsvRecordReader> first;
    if (!o.has_headers) {
      auto again = fs::File::open_read(source);
      if (!again) return unexpected(ImportError::io(again.error()));
      first.emplace(std::move(*again), delimiter, kRecordLimit);
      from = &*first;
    }
    for (;;) {
      auto more = from->next(rec);
      if (!more) return unexpected(std::move(more).error());
      if (!*more) break;
      if (blank_record(rec)) continue;
      header = rec;
      break;
    }
  }
  ResolvedCsvLayout layout;
  if (o.layout) {
    layout = *o.layout;
  } else if (auto found = detect_import_columns(header)) {
    layout = *found;
  } else {
    std::string joined;
    for (std::size_t i = 0; i < header.size(); ++i) joined += (i ? "," : "") + header[i];
    return unexpected(ImportError::layout_not_detected(joined));
  }
  if (auto c = check_layout_columns(layout, header.size()); !c) return unexpected(std::move(c).error());

  const bool simple = delimiter == ',' &&
                      (layout.kind == ResolvedCsvLayout::Kind::MtTick || layout.kind == ResolvedCsvLayout::Kind::CustomTick) &&
                      !layout.date && layout.time == 0 && layout.bid == 1 && layout.ask == 2 && header.size() >= 4;
  if (simple && first_data_line_is_simple(source, o.has_headers, o.timezone_offset_seconds)) {
    return import_simple_comma_ticks(o, source, out_path, total, progress);
  }

  const stdfs::path temp = temp_output_path(out_path);
  auto summary = import_rows(o, reader, layout, temp, total, progress);
  if (!summary) {
    (void)fs::remove_file(temp);
    return summary;
  }
  if (auto r = replace_output_file(temp, out_path); !r) return unexpected(ImportError::io(r.error()));
  return summary;
}

}  // namespace vd::csv_import
