// ReplayError: the error of every replay operation and trading command. Its
// display() text is what the page receives, so the wording is fixed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "broker_core/error.hpp"
#include "tick_bin/types.hpp"

namespace vd::replay {

// Pairs a kind, for code that must tell errors apart, with the finished text. The constructor is
// private, so new errors come from the named functions and the wording stays in this class.
class ReplayError {
 public:
  enum class Kind : std::uint8_t {
    Broker,
    NotFound,
    Tickbin,
    Io,
    InvalidRange,
    InvalidSpeed,
    InvalidCursor,
    InvalidGranularity,
    UnsupportedDataFormat,
    SnapshotChanged,
    PositionModeLocked,
  };

  // The broker's message goes through without a prefix, unlike the tick file and io errors below.
  static ReplayError broker(const broker::BrokerError& e) { return {Kind::Broker, e.message()}; }
  static ReplayError not_found(std::uint64_t id) {
    return {Kind::NotFound, "project " + std::to_string(id) + " not found"};
  }
  static ReplayError tickbin(const tickbin::TickBinError& e) { return {Kind::Tickbin, "tickbin: " + e.display()}; }
  // The view is copied into the text, so the caller's buffer need not outlive the error.
  static ReplayError io(std::string_view os_text) { return {Kind::Io, "io: " + std::string(os_text)}; }
  static ReplayError invalid_range(std::uint64_t start, std::uint64_t count, std::uint64_t len);
  static ReplayError invalid_speed(double speed);
  static ReplayError invalid_cursor(std::uint64_t cursor, std::uint64_t tick_count);
  static ReplayError invalid_granularity(std::string_view label);
  static ReplayError unsupported_data_format(std::string_view what) {
    return {Kind::UnsupportedDataFormat, "unsupported data format for this operation: " + std::string(what)};
  }
  static ReplayError snapshot_changed() {
    return {Kind::SnapshotChanged, "replay analysis snapshot changed before completion"};
  }
  static ReplayError position_mode_locked();

  Kind kind() const { return kind_; }
  // The reference is good only as long as this error lives.
  const std::string& display() const { return text_; }

 private:
  // Must not become explicit: the functions above return braced lists, which need an implicit
  // constructor.
  ReplayError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace vd::replay
