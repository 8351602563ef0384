// The size gate every analysis response passes before it leaves: a document
// above 2 MiB is noted in the debug log, one above 8 MiB is refused. The
// document is written into a byte-budgeted buffer that stops keeping bytes
// once the hard limit is crossed, so an oversized response never costs more
// memory than the limit plus the one write that crossed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wave/analysis/response.hpp"
#include "wave/model/json_writer.hpp"
#include "wave/session/command_error.hpp"

namespace vd::wave_session {

inline constexpr std::uint64_t kPayloadTargetBytes = 2'097'152;
inline constexpr std::uint64_t kPayloadHardLimitBytes = 8'388'608;
inline constexpr std::string_view kPayloadLimitText = "wave response exceeded the hard payload limit";
inline constexpr std::string_view kSerializationFailedText = "wave response serialization failed";
inline constexpr std::string_view kWaveSessionLogTarget = "tarvik_lib::wave_session";

// A ByteBuffer that keeps at most `limit` + 1 bytes: the first write that
// crosses the limit is cut at limit + 1 and everything after it is dropped.
class BudgetedBuffer {
 public:
  explicit BudgetedBuffer(std::uint64_t limit, std::size_t initial_capacity = 128)
      : limit_(limit), buffer_(initial_capacity) {}
  // Writes into `storage` (emptied first), keeping its room.
  BudgetedBuffer(std::uint64_t limit, std::string&& storage) : limit_(limit), buffer_(std::move(storage)) {}

  void put(char c) {
    if (over()) return;
    buffer_.put(c);
  }
  void write(std::string_view bytes) {
    if (over()) return;
    const std::uint64_t room = limit_ + 1 - buffer_.size();
    buffer_.write(bytes.size() > room ? bytes.substr(0, room) : bytes);
  }
  template <class F>
  void write_bounded(std::size_t max_bytes, F&& f) {
    if (over()) return;
    // Far from the limit the bytes go straight into the buffer; only near it
    // are they formatted aside and cut.
    if (limit_ + 1 - buffer_.size() >= max_bytes) {
      buffer_.write_bounded(max_bytes, std::forward<F>(f));
      return;
    }
    char scratch[64];
    write({scratch, static_cast<std::size_t>(f(scratch) - scratch)});
  }

  bool over() const { return buffer_.size() > limit_; }
  std::size_t size() const { return buffer_.size(); }
  std::string_view view() const { return buffer_.view(); }
  std::string take() { return buffer_.take(); }

 private:
  std::uint64_t limit_;
  wave_types::ByteBuffer buffer_;
};

// Logs the debug record of a document above the target size (when debug
// records are kept); true when it did.
bool note_payload_size(std::uint64_t size);

// Runs `body(writer)` into a budgeted buffer: the bytes, or
// ANALYSIS_LIMIT_EXCEEDED (user action) above the hard limit.
template <class F>
WaveCommandResult<std::string> enforce_payload_limit(BudgetedBuffer buffer, F&& body) {
  wave_types::JsonWriter<BudgetedBuffer> w(buffer);
  body(w);
  if (buffer.over()) {
    return unexpected(WaveCommandError::user_action(WaveErrorCode::AnalysisLimitExceeded, kPayloadLimitText));
  }
  note_payload_size(buffer.size());
  return buffer.take();
}
template <class F>
WaveCommandResult<std::string> enforce_payload_limit(F&& body, std::uint64_t hard_limit = kPayloadHardLimitBytes,
                                                     std::size_t initial_capacity = 128) {
  return enforce_payload_limit(BudgetedBuffer(hard_limit, initial_capacity), std::forward<F>(body));
}

// `written` holds texts of the response's frames that are already written;
// `frame_bounds`, when given, gets where each frame's text starts and ends in
// the document (for the transport's cuts).
WaveCommandResult<std::string> encode_analysis_response(const WaveAnalysisResponse& response,
                                                        std::span<const WrittenFrameText> written = {},
                                                        std::vector<std::size_t>* frame_bounds = nullptr);

}  // namespace vd::wave_session
