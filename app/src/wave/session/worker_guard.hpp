// The boundary of a blocking wave job. A broken invariant inside the engine or
// a converter (thrown as an exception, like an assertion) ends only that job:
// it is answered as WORKER_FAILED, logged, and the process goes on.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>

#include "wave/session/command_error.hpp"

namespace vd::wave_session {

// Logs what ended a job abnormally (the text of the exception, or that it had none).
void log_worker_failure(std::string_view what);

// Runs `body`, which returns a WaveCommandResult<T>; any exception it lets
// out becomes WaveCommandError::worker_failed().
template <class F>
auto run_guarded(F&& body) noexcept -> std::invoke_result_t<F&&> {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    log_worker_failure(e.what());
  } catch (...) {
    log_worker_failure("unknown exception");
  }
  try {
    return vd::unexpected(WaveCommandError::worker_failed());
  } catch (...) {
    std::terminate();  // not even the error record could be built: out of memory
  }
}

}  // namespace vd::wave_session
