// One command reply: a JSON success value, raw bytes, a failure text (sent as
// a JSON string), or a failure record (a JSON object).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vd {
class StreamedText;
}

namespace vd::dispatch {

struct Reply {
  enum class Kind { Json, Bytes, Error, ErrorRecord };

  Kind kind = Kind::Json;
  // Json: compact JSON text; Bytes: the raw bytes; Error: the failure text
  // already written as a JSON string; ErrorRecord: a JSON object text.
  std::string data;
  // Json: the rest of the text after `data`, in pieces (a large document
  // written in parts), for a caller that sends them as they are; every other
  // caller gets them joined into `data` (see Dispatcher::dispatch).
  std::vector<std::string> more;
  // Json: the whole text instead, still being written: its pieces are sent
  // as each is done (only to a caller that takes streamed replies; see
  // Responder::send_parts).
  std::shared_ptr<StreamedText> stream;

  bool ok() const { return kind == Kind::Json || kind == Kind::Bytes; }

  static Reply json(std::string json_text) { return {Kind::Json, std::move(json_text), {}}; }
  // The JSON text that `pieces` make one after another (at least one).
  static Reply json_pieces(std::vector<std::string> pieces);
  static Reply json_string(std::string_view text);  // success whose value is a JSON string
  static Reply null() { return {Kind::Json, "null", {}}; }
  static Reply bytes(std::string raw) { return {Kind::Bytes, std::move(raw), {}}; }
  static Reply error(std::string_view display_text);
  static Reply error_record(std::string json_object) { return {Kind::ErrorRecord, std::move(json_object), {}}; }
};

// Receives the one reply of a request; may be called from any thread.
using ReplyFn = std::function<void(Reply)>;

// A JSON string literal of text, quotes included. Invalid UTF-8 sequences
// become U+FFFD, so the result is always valid JSON.
std::string json_quote(std::string_view text);

// "Command {command} not found": the answer for a name that no body serves.
std::string unknown_command_text(std::string_view command);

}  // namespace vd::dispatch
