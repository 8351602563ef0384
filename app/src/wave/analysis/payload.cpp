#include "wave/analysis/payload.hpp"

#include "common/log.hpp"

namespace vd::wave_session {

bool note_payload_size(std::uint64_t size) {
  if (size <= kPayloadTargetBytes || !log::enabled(log::Level::Debug, kWaveSessionLogTarget)) return false;
  log::debug(kWaveSessionLogTarget, "wave response exceeded target payload size: " + std::to_string(size) + " bytes");
  return true;
}

WaveCommandResult<std::string> encode_analysis_response(const WaveAnalysisResponse& response,
                                                        std::span<const WrittenFrameText> written) {
  return enforce_payload_limit([&](auto& w) { serialize_analysis_response(w, response, written); });
}

}  // namespace vd::wave_session
