/*
 * Logs why a guarded wave job ended, using one fixed prefix for every reason.
 */
#include "wave/session/worker_guard.hpp"

#include <string>

#include "common/log.hpp"

namespace vd::wave_session {

void log_worker_failure(std::string_view what) {
  log::error("tarvik_lib::wave_session", std::string("wave analysis worker failed: ") + std::string(what));
}

}  // namespace vd::wave_session
