// ImportError: the one error type of the CSV import engine, and RowError, the
// error of one CSV row. Their display texts are the messages a failed import
// reports, so they are fixed English strings; the engine's own messages
// travel as WorkerSpool and show after "worker spool: ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fs.hpp"
#include "common/quoted_text.hpp"
#include "common/result.hpp"
#include "tick_bin/types.hpp"

namespace vd::csv_importer {

class RowError {
 public:
  enum class Kind {
    MissingColumn,
    BadTimestamp,
    BadNumber,
    NonFinitePrice,
    NonPositivePrice,
    NegativeSpread,
    InvalidOhlc,
    NonFiniteOhlc,
    BadVolume,
    TimestampBackwards,
  };
  RowError() = default;
  static RowError missing_column(std::string column) { return {Kind::MissingColumn, std::move(column), {}}; }
  static RowError bad_timestamp(std::string cell) { return {Kind::BadTimestamp, std::move(cell), {}}; }
  static RowError bad_number(std::string cell, std::string column) {
    return {Kind::BadNumber, std::move(cell), std::move(column)};
  }
  static RowError prices(Kind k, double bid, double ask) {
    RowError e{k, {}, {}};
    e.v_[0] = bid;
    e.v_[1] = ask;
    return e;
  }
  static RowError ohlc(Kind k, double open, double high, double low, double close) {
    RowError e{k, {}, {}};
    e.v_[0] = open;
    e.v_[1] = high;
    e.v_[2] = low;
    e.v_[3] = close;
    return e;
  }
  static RowError bad_volume(double volume) {
    RowError e{Kind::BadVolume, {}, {}};
    e.v_[0] = volume;
    return e;
  }
  static RowError timestamp_backwards(std::int64_t previous, std::int64_t next) {
    RowError e{Kind::TimestampBackwards, {}, {}};
    e.t_[0] = previous;
    e.t_[1] = next;
    return e;
  }

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  RowError(Kind k, std::string a, std::string b) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_ = Kind::MissingColumn;
  std::string a_;
  std::string b_;
  double v_[4] = {0, 0, 0, 0};
  std::int64_t t_[2] = {0, 0};
};

class ImportError {
 public:
  enum class Kind {
    Io,
    CsvParse,
    TickBin,
    Json,
    Encoding,
    LayoutNotDetected,
    CustomLayoutColumn,
    Row,
    TooManyBadRows,
    RecordTooLarge,
    TimestampOutOfOrder,
    TimestampOutOfRange,
    WorkerSpool,
    Cancelled,
  };

  ImportError() = default;  // only so that a result without a value can hold one
  static ImportError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static ImportError io(const fs::IoError& e) { return io(e.text); }
  static ImportError csv_parse(std::string text) { return {Kind::CsvParse, std::move(text)}; }
  static ImportError tick_bin(tickbin::TickBinError e) {
    ImportError r{Kind::TickBin, {}};
    r.tick_bin_ = std::move(e);
    return r;
  }
  static ImportError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static ImportError encoding(std::string text) { return {Kind::Encoding, std::move(text)}; }
  static ImportError layout_not_detected(std::string header) { return {Kind::LayoutNotDetected, std::move(header)}; }
  static ImportError custom_layout_column(std::uint64_t column, std::uint64_t fields) {
    return numbers(Kind::CustomLayoutColumn, column, fields);
  }
  static ImportError row(RowError e, std::uint64_t row_number) {
    ImportError r = numbers(Kind::Row, row_number, 0);
    r.row_ = std::move(e);
    return r;
  }
  static ImportError too_many_bad_rows(std::uint64_t bad, std::uint64_t limit) {
    return numbers(Kind::TooManyBadRows, bad, limit);
  }
  static ImportError record_too_large(std::uint64_t bytes, std::uint64_t limit) {
    return numbers(Kind::RecordTooLarge, bytes, limit);
  }
  static ImportError timestamp_out_of_order(std::int64_t previous, std::int64_t next) {
    ImportError r{Kind::TimestampOutOfOrder, {}};
    r.t_[0] = previous;
    r.t_[1] = next;
    return r;
  }
  static ImportError timestamp_out_of_range(std::int64_t time_ns) {
    ImportError r{Kind::TimestampOutOfRange, {}};
    r.t_[0] = time_ns;
    return r;
  }
  static ImportError worker_spool(std::string message) { return {Kind::WorkerSpool, std::move(message)}; }
  static ImportError cancelled() { return {Kind::Cancelled, {}}; }

  Kind kind() const { return kind_; }
  // The payload text of Io, CsvParse, Json, Encoding, LayoutNotDetected and
  // WorkerSpool ("" for the others).
  const std::string& message() const { return text_; }
  const tickbin::TickBinError& tick_bin_error() const { return tick_bin_; }
  std::uint64_t first_number() const { return n_[0]; }
  std::uint64_t second_number() const { return n_[1]; }
  // "io: ...", "tickbin: ...", "worker spool: ...", "import cancelled", ...
  std::string display() const;

 private:
  ImportError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  static ImportError numbers(Kind k, std::uint64_t a, std::uint64_t b) {
    ImportError r{k, {}};
    r.n_[0] = a;
    r.n_[1] = b;
    return r;
  }
  Kind kind_ = Kind::Io;
  std::string text_;
  tickbin::TickBinError tick_bin_;
  RowError row_;
  std::uint64_t n_[2] = {0, 0};
  std::int64_t t_[2] = {0, 0};
};

template <class T>
using ImportResult = Result<T, ImportError>;

// A text in double quotation marks with '"', '\\', \n, \r and \t escaped by a
// backslash and other control characters written as \u{hex}.
inline std::string quoted_text(std::string_view text) { return display_quoted(text); }

}  // namespace vd::csv_importer
