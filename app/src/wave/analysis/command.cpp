#include "wave/analysis/command.hpp"

#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "replay/engine.hpp"
#include "wave/analysis/orchestration.hpp"
#include "wave/commands/checks.hpp"
#include "wave/commands/register.hpp"

namespace vd::wave_session {

Status attach_wave_analyze_command(dispatch::Dispatcher& d, IncrementalEngine engine) {
  return d.attach("jvr_wave_analyze", [engine = std::move(engine)](const dispatch::Args& args,
                                                                   const dispatch::States& states) {
    const auto& request = args.get<wave_commands::WaveAnalyzeRequest>("request");
    if (auto ok = wave_commands::check_analyze_request(request); !ok) {
      return wave_commands::wave_error_reply(ok.error());
    }
    auto& manager = states.get<WaveSessionManager>(dispatch::kSessionsState);
    const auto& replay = states.get<replay::ReplayEngine>(dispatch::kEngineState);
    auto outcome = analyze_request(manager, replay, request, engine);
    if (!outcome) return wave_commands::wave_error_reply(outcome.error());
    // Writing and compressing a large document is CPU work for the pool too.
    auto bytes = manager.blocking_pool().run({}, [&] { return analysis_reply(*outcome); });
    if (!bytes) return wave_commands::wave_error_reply(bytes.error());
    return dispatch::Reply::bytes(std::move(*bytes));
  });
}

}  // namespace vd::wave_session
