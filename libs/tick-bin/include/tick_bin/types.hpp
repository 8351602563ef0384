// The shared records of the storage formats: ticks, bars, timeframes, the
// description of a data source, and TickBinError, the one error type of tick
// files, bar caches and tick packages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::tickbin {

// 24 bytes in files: time in ns since 1970 UTC, bid, ask (little-endian).
struct Tick {
  std::int64_t time_ns = 0;
  double bid = 0;
  double ask = 0;
  friend bool operator==(const Tick&, const Tick&) = default;
};
static_assert(sizeof(Tick) == 24);

// 48 bytes in files: bucket start, open, high, low, close (from the bid),
// tick count and 4 zero bytes.
struct Bar {
  std::int64_t start_ns = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::uint32_t tick_count = 0;
  std::uint32_t reserved = 0;  // always zero; keeps the record exactly 48 bytes
  friend bool operator==(const Bar&, const Bar&) = default;
};
static_assert(sizeof(Bar) == 48);

// Timeframes, codes 0..8.
enum class Granularity : std::uint8_t { M1 = 0, M5, M15, M30, H1, H4, D1, W1, MN1 };
inline constexpr int kGranularityCount = 9;

enum class MarketDataFormat { TickBin, TickPack };

struct Header;  // the 128-byte header of a tick file (tick_bin/tick_file.hpp)

struct MarketDataMeta {
  MarketDataFormat format = MarketDataFormat::TickBin;
  std::string symbol;
  std::uint32_t digits = 0;
  std::uint64_t tick_count = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;

  // The description of an opened tick file, taken from its header alone: the
  // symbol up to its first zero byte (empty when not valid UTF-8).
  static MarketDataMeta from_header(const Header& header);

  friend bool operator==(const MarketDataMeta&, const MarketDataMeta&) = default;
};

class TickBinError {
 public:
  enum class Kind {
    Io,
    Json,
    BadMagic,
    UnknownVersion,
    Truncated,
    SymbolTooLong,
    NonFiniteQuote,
    InvalidQuote,
    OutOfOrder,
    InvalidHeader,
    InvalidTickpack,
  };

  // Only so that a result without a value can hold one; never raised as is.
  TickBinError() : TickBinError(Kind::Io, {}) {}

  static TickBinError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static TickBinError json(std::string reader_text) { return {Kind::Json, std::move(reader_text)}; }
  static TickBinError bad_magic() { return {Kind::BadMagic, {}}; }
  static TickBinError unknown_version(std::uint32_t v) { return {Kind::UnknownVersion, {}, v}; }
  static TickBinError truncated(std::uint64_t claimed, std::uint64_t bytes) {
    return {Kind::Truncated, {}, claimed, bytes};
  }
  static TickBinError symbol_too_long() { return {Kind::SymbolTooLong, {}}; }
  static TickBinError non_finite_quote() { return {Kind::NonFiniteQuote, {}}; }
  static TickBinError invalid_quote(double bid, double ask) {
    TickBinError e{Kind::InvalidQuote, {}};
    e.bid_ = bid;
    e.ask_ = ask;
    return e;
  }
  static TickBinError out_of_order(std::int64_t previous, std::int64_t next) {
    TickBinError e{Kind::OutOfOrder, {}};
    e.prev_ = previous;
    e.next_ = next;
    return e;
  }
  static TickBinError invalid_header(std::string message) { return {Kind::InvalidHeader, std::move(message)}; }
  static TickBinError invalid_tickpack(std::string message) { return {Kind::InvalidTickpack, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The payload text: the OS or JSON error, or the header/tickpack message.
  const std::string& message() const { return text_; }
  std::uint64_t claimed() const { return a_; }
  std::uint64_t bytes_present() const { return b_; }
  std::uint32_t version() const { return static_cast<std::uint32_t>(a_); }

  // The fixed English display text, e.g. "time_ns out of order: 5 -> 4".
  std::string display() const;

  friend bool operator==(const TickBinError&, const TickBinError&) = default;

 private:
  TickBinError(Kind k, std::string t, std::uint64_t a = 0, std::uint64_t b = 0)
      : kind_(k), text_(std::move(t)), a_(a), b_(b) {}
  Kind kind_;
  std::string text_;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  double bid_ = 0;
  double ask_ = 0;
  std::int64_t prev_ = 0;
  std::int64_t next_ = 0;
};

template <class T>
using TbResult = Result<T, TickBinError>;

}  // namespace vd::tickbin
