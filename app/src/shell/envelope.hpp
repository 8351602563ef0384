// The envelope of one page message on the command WebSocket:
//   {"id": 7, "kind": "invoke", "cmd": "jvr_get_meta", "args": {...}}
//   {"id": 8, "kind": "shell",  "op": "window.show", "args": {...}}
//   {"id": 9, "kind": "listen" | "unlisten", "event": "jvr://tick"}
//   {"id": 10, "kind": "emit", "event": "x", "payload": ..., "target": "main"}
//
// The reader walks the text once without recursion, bounds the nesting of
// every member, and keeps the argument value as the exact text the page sent,
// so a large argument is parsed once (by the command) and never re-serialised.
// Every fault is an error that names the member; the id of a refused message
// is kept when it can be read, so the page can still match the error reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::shell {

struct Envelope {
  std::uint64_t id = 0;
  std::string kind;
  std::string name;                 // "cmd", "op" or "event", by kind; empty for other kinds
  std::optional<std::string> target;  // "emit" only
  // The raw JSON text of "args" (invoke, shell) or "payload" (emit); empty
  // when the member is absent. It lies inside the message text.
  std::string_view value;
  // False when read_envelope_leaving_arguments only delimited the value.
  bool value_checked = true;
};

struct EnvelopeError {
  std::string id_json = "null";  // the id to answer with, as JSON text
  std::string message;
};

// Whether `text` is one JSON value nesting at most `max_depth` levels, when
// that is quick to be sure of: false also for valid JSON it leaves to the
// parser (strings with non-ASCII bytes or \u escapes, numbers that might
// overflow a double).
bool surely_valid_json(std::string_view text, std::size_t max_depth);

// The id of a message too large to be read, as JSON text, from its first and
// last bytes: `{"id": N, ...` or `..., "id": N}` (the page puts it last);
// "null" when neither end holds it.
std::string refused_message_id(std::string_view head, std::string_view tail);

// `text` must outlive the returned envelope's `value`.
Result<Envelope, EnvelopeError> read_envelope(std::string_view text);

// read_envelope, except that the large arguments of an invoke message in the
// page's form (the id last) are only delimited, not checked (value_checked
// false): the walk over tens of megabytes is left to a reader that takes only
// well-formed text and reads them anyway. Where such a reader refuses them,
// read_left_arguments tells what read_envelope makes of the message.
Result<Envelope, EnvelopeError> read_envelope_leaving_arguments(std::string_view text);

// What read_envelope makes of the message `head + args + tail`, whose
// arguments `args` were left unchecked: its refusal, or none and, when the
// message's arguments are not all of `args` (a message whose members go on
// inside that text), their text.
struct LeftArgumentsReading {
  std::optional<EnvelopeError> refusal;
  std::optional<std::string> value;
};
LeftArgumentsReading read_left_arguments(std::string_view head, std::string_view args, std::string_view tail);

}  // namespace vd::shell
