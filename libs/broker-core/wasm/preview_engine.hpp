// The page's preview broker engine: the broker behind a JSON-text interface
// that keeps no state between calls. Every call takes the whole engine state
// (account with nanosecond times, plus the stop-loss/take-profit asked for
// entry orders that have not filled yet) and answers the new state with the
// account snapshot the page shows. Built natively for tests and with
// emscripten for the page.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::broker::preview {

struct EngineReply {
  std::string output;  // {"account":...,"pendingProtections":...,"nextOrderId":...,...,"engine":...}
  std::string engine;  // the engine state alone (the value of "engine" in output)
};

using EngineResult = Result<EngineReply, std::string>;

// CreateSettings {initialBalance, positionMode?, costModel}.
EngineResult create(std::string_view settings_json);
// One action ({"type": "applyQuote" | "mark" | "placeMarket" | ...}) on an engine state.
EngineResult step(std::string_view engine_json, std::string_view action_json);
// An account in the snapshot form (millisecond times) with optional id counters.
EngineResult import_legacy_state(std::string_view legacy_json);

}  // namespace vd::broker::preview
