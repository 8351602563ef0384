// A quick reader of the chunk request straight from its JSON text, for the
// multi-megabyte chunks of a backwards scan, where building the whole JSON
// tree first costs more than the scan's own reading.
//
// It reads only the plain form the page sends (objects, granularity as its
// label text, ASCII strings without escapes, numbers within range) and gives
// up, answering none, on anything else, including every error. The caller then
// reads the text the usual way, so every error text and every rarer form
// stays that reader's. Whatever it does answer equals what the usual reader
// would have produced from the same text.
#pragma once

#include <optional>
#include <string_view>

#include "wave/global/global_structure.hpp"

namespace vd::wave_global {

// The request from the text of the request object alone.
std::optional<WaveGlobalStructureRequest> read_request_text_quick(std::string_view text);

// The request from a command payload holding only `{"<key>": request}`.
std::optional<WaveGlobalStructureRequest> read_request_payload_quick(std::string_view payload, std::string_view key);

}  // namespace vd::wave_global
