#include "wave/analysis/payload.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "wave/commands/transport.hpp"

namespace vd::wave_session {

bool note_payload_size(std::uint64_t size) {
  if (size <= kPayloadTargetBytes || !log::enabled(log::Level::Debug, kWaveSessionLogTarget)) return false;
  log::debug(kWaveSessionLogTarget, "wave response exceeded target payload size: " + std::to_string(size) + " bytes");
  return true;
}

WaveCommandResult<std::string> encode_analysis_response(const WaveAnalysisResponse& response,
                                                        std::span<const WrittenFrameText> written,
                                                        std::vector<std::size_t>* frame_bounds) {
  // The frames' texts are most of the document: room for them and the rest
  // up front spares the buffer its doubling copies of megabytes.
  std::uint64_t expected = 16'384;
  for (const auto& t : written) expected += t.text.size();
  const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(expected, kPayloadHardLimitBytes + 1));
  const auto body = [&](auto& w) { serialize_analysis_response(w, response, written, frame_bounds); };
  // A document the transport keeps is written into the storage of one it
  // let go.
  if (capacity >= wave_commands::kKeptDocumentFrom) {
    return enforce_payload_limit(
        BudgetedBuffer(kPayloadHardLimitBytes, wave_commands::take_document_storage(capacity)), body);
  }
  return enforce_payload_limit(body, kPayloadHardLimitBytes, capacity);
}

}  // namespace vd::wave_session
