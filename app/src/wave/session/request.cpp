/*
 * Builds the keys requests are registered under and handles the shared state byte of their tokens.
 * The state is read with acquire and changed by one compare-and-swap, so threads holding the same
 * token need no lock to agree on how a request ended.
 */
#include "wave/session/request.hpp"

namespace vd::wave_session {
namespace {

WaveRequestKey make_key(std::string scope, std::uint64_t project_id, WaveRequestKind kind, std::uint8_t granularity) {
  return WaveRequestKey{std::move(scope), project_id, kind, granularity};
}

}  // namespace

WaveRequestKey analysis_key(std::string_view scope, std::uint64_t project_id, std::uint8_t granularity) {
  return make_key(std::string(scope), project_id, WaveRequestKind::Analysis, granularity);
}

WaveRequestKey validation_key(std::string_view scope, std::uint64_t project_id, std::uint8_t granularity) {
  return make_key(std::string(scope), project_id, WaveRequestKind::Validation, granularity);
}

WaveRequestKey teaching_key(std::string_view scope, std::uint64_t project_id, std::uint8_t granularity) {
  std::string full(kTeachingScopePrefix);
  full += scope;
  return make_key(std::move(full), project_id, WaveRequestKind::Validation, granularity);
}

// Scope and granularity are fixed, so a project has a single such key whatever timeframe is shown.
WaveRequestKey global_structure_key(std::uint64_t project_id) {
  return make_key(std::string(kGlobalStructureScope), project_id, WaveRequestKind::Analysis, 0);
}

WaveRequestToken new_request_token(WaveRequestState state) {
  return std::make_shared<wave_core::CancelFlag>(static_cast<std::uint8_t>(state));
}

WaveRequestState request_state(const WaveRequestToken& token) {
  return static_cast<WaveRequestState>(token->load(std::memory_order_acquire));
}

// When two threads try to end one request, only the first swap finds it running; the other gets
// false and the first outcome stands. The strong form matters: a weak one may fail spuriously, and
// there is no retry loop here.
bool leave_running(const WaveRequestToken& token, WaveRequestState to) {
  std::uint8_t expected = wave_core::kCancelRunning;
  return token->compare_exchange_strong(expected, static_cast<std::uint8_t>(to), std::memory_order_acq_rel);
}

WaveCommandStatus check_request_cancelled(const WaveRequestToken& token) {
  if (request_state(token) == WaveRequestState::Running) return {};
  return vd::unexpected(WaveCommandError::cancelled());
}

}  // namespace vd::wave_session
