// The middle of every wave request that runs the engine: wait for one of the
// two analysis permits, confirm the request is still current, run the work on
// the blocking pool, give the permit back, then confirm again that neither the request nor the
// replay session changed before the answer goes out.
//
// A request superseded or cancelled while it waits answers at once (the wait
// reads its token); one superseded while the work ran reports that, not the
// work's result. The permit goes back before the result is checked, so the
// next waiting request can start while this one verifies and stores.
#pragma once

#include <utility>

#include "replay/engine.hpp"
#include "wave/session/command_error.hpp"
#include "wave/session/request.hpp"
#include "wave/session/session_manager.hpp"
#include "wave/snapshot/replay_snapshot.hpp"

namespace vd::wave_session {

// `work()` returns WaveCommandResult<T>; a throw from it (a broken invariant)
// ends this request only, as WORKER_FAILED. Without a snapshot (a request
// that brings its own bars) the replay session is not checked again.
template <class Work>
auto run_permitted_work(WaveSessionManager& manager, const replay::ReplayEngine& replay, const WaveRequestKey& key,
                        const WaveRequestTicket& ticket, const ReplayAnalysisSnapshot* snapshot, Work&& work)
    -> decltype(work()) {
  using Outcome = decltype(work());
  Outcome worked = unexpected(WaveCommandError::worker_failed());
  {
    auto waited = manager.analysis_semaphore().acquire_blocking(ticket.token);
    if (!waited) return unexpected(std::move(waited).error());
    AnalysisSemaphore::Permit permit = std::move(*waited);
    VD_TRY(manager.ensure_request_current(key, ticket));
    // On the blocking pool, with the permit: it goes back on the pool thread
    // as the work ends. A throw is answered WORKER_FAILED there.
    worked = manager.blocking_pool().run(ticket.token, [&work, held = std::move(permit)] { return work(); });
  }
  // A superseded or cancelled request says so, even when its worker failed.
  VD_TRY(manager.ensure_request_current(key, ticket));
  if (!worked) return worked;
  if (snapshot != nullptr) {
    if (auto ok = verify_replay_snapshot(replay, *snapshot); !ok) {
      return unexpected(WaveCommandError::from_frame_error(std::move(ok.error())));
    }
    VD_TRY(manager.ensure_request_current(key, ticket));
  }
  return worked;
}

}  // namespace vd::wave_session
