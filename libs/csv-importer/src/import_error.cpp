/*
 * Builds the message text for errors in a single row and for errors of the whole import. The kind
 * decides which of the stored values are filled and in what order they are printed, so a new kind
 * needs matching code both here and where the error is made.
 */
#include "csv_importer/import_error.hpp"

#include <cstdio>

#include "common/float_text.hpp"

namespace vd::csv_importer {

std::string RowError::display() const {
  const auto f = [](double v) { return format_shortest(v); };
  switch (kind_) {
    case Kind::MissingColumn: return "missing column " + a_;
    case Kind::BadTimestamp: return "could not parse timestamp " + quoted_text(a_);
    case Kind::BadNumber: return "could not parse number " + quoted_text(a_) + " for column " + b_;
    case Kind::NonFinitePrice: return "non-finite price (bid=" + f(v_[0]) + ", ask=" + f(v_[1]) + ")";
    case Kind::NonPositivePrice: return "non-positive price (bid=" + f(v_[0]) + ", ask=" + f(v_[1]) + ")";
    case Kind::NegativeSpread: return "ask " + f(v_[1]) + " < bid " + f(v_[0]) + " (negative spread)";
    case Kind::InvalidOhlc:
      return "invalid OHLC geometry open=" + f(v_[0]) + ", high=" + f(v_[1]) + ", low=" + f(v_[2]) +
             ", close=" + f(v_[3]);
    case Kind::NonFiniteOhlc:
      return "OHLC prices must be finite and positive open=" + f(v_[0]) + ", high=" + f(v_[1]) +
             ", low=" + f(v_[2]) + ", close=" + f(v_[3]);
    case Kind::BadVolume: return "volume must be finite and non-negative, got " + f(v_[0]);
    case Kind::TimestampBackwards:
      // The earlier row's time is in slot 0, the offending one in slot 1, which is named first.
      return "timestamp " + std::to_string(t_[1]) + " is earlier than previous " + std::to_string(t_[0]);
  }
  // The switch has no default, so a compiler can warn about a kind without a text; such a value
  // gives an empty string.
  return {};
}

std::string ImportError::display() const {
  switch (kind_) {
    case Kind::Io: return "io: " + text_;
    case Kind::CsvParse: return "csv parse: " + text_;
    case Kind::TickBin: return "tickbin: " + tick_bin_.display();
    case Kind::Json: return "json: " + text_;
    case Kind::Encoding: return "csv encoding: " + text_;
    case Kind::LayoutNotDetected: return "could not auto-detect column layout from header " + text_;
    case Kind::CustomLayoutColumn:
      return "custom layout references column " + std::to_string(n_[0]) + " but header has only " +
             std::to_string(n_[1]);
    // Wraps the row's own message, as in "row 7: missing column bid".
    case Kind::Row: return "row " + std::to_string(n_[0]) + ": " + row_.display();
    case Kind::TooManyBadRows:
      return "too many bad rows: " + std::to_string(n_[0]) + " > limit " + std::to_string(n_[1]);
    case Kind::RecordTooLarge:
      // Slot 0 holds the size met, slot 1 the limit.
      return "csv record is larger than rolling window limit: " + std::to_string(n_[0]) + " > " +
             std::to_string(n_[1]);
    case Kind::TimestampOutOfOrder:
      // Previous time first, then the one that went back.
      return "timestamp out of order while planning chunks: " + std::to_string(t_[0]) + " -> " +
             std::to_string(t_[1]);
    case Kind::TimestampOutOfRange:
      return "timestamp " + std::to_string(t_[0]) + " is outside the supported chunk planning range";
    case Kind::WorkerSpool: return "worker spool: " + text_;
    case Kind::Cancelled: return "import cancelled";
  }
  return {};
}

}  // namespace vd::csv_importer
