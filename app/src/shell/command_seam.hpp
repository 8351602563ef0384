// The seam between the command server and the command dispatcher.
//
// The server hands every command call of a page to one CommandHandler with the
// calling window's label, the command name and the argument object as JSON
// text. A handler that knows the command takes the Reply and answers it exactly
// once, from any thread, now or later; a handler that does not know it returns
// false and the server answers "Command <name> not found".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd {
class StreamedText;
}

namespace vd::shell {

struct CommandOutcome {
  enum class Kind {
    Json,   // body: the reply's JSON text
    Error,  // body: the error's JSON text (a JSON string, or an error record)
    Bytes,  // body: raw bytes, sent to the page as a binary frame
    Message,  // body: the whole message to the page, sent as it stands (a refusal carrying its own id)
  };
  Kind kind = Kind::Json;
  std::string body;
  // Json: the rest of the reply's text after `body`, in pieces sent as they are.
  std::vector<std::string> more;
  // Json: the whole text instead, as a stream of pieces still being written
  // (body and more empty); the server sends each piece as it comes.
  std::shared_ptr<StreamedText> stream;

  static CommandOutcome json(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static CommandOutcome error_json(std::string text) { return {Kind::Error, std::move(text), {}}; }
  // An error text, quoted as a JSON string.
  static CommandOutcome error_text(std::string_view text);
  static CommandOutcome bytes(std::string data) { return {Kind::Bytes, std::move(data), {}}; }
  static CommandOutcome message(std::string text) { return {Kind::Message, std::move(text), {}}; }
};

// What the server's reading of the whole message says of argument text it
// handed over unchecked: `refusal`, the whole answer to send, when the message
// is refused; else `args` when the message's arguments are not all of that
// text (then this is their text).
struct ArgumentsVerdict {
  std::optional<std::string> refusal;
  std::optional<std::string> args;
};
using ArgumentsCheck = std::function<ArgumentsVerdict(std::string_view args_json)>;

// A one-shot reply. Only the first send counts; a Reply dropped without any
// send answers the page with an error, so no call is left waiting forever.
class Reply {
 public:
  using Sink = std::function<void(CommandOutcome)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(CommandOutcome outcome);
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

inline constexpr std::string_view kDroppedReplyText = "command ended without a reply";

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Returns false, leaving `reply` untouched, when no command `name` exists.
  virtual bool handle(std::string_view window_label, std::string_view name, std::string_view args_json,
                      Reply& reply) = 0;

  // Whether command `name` reads its argument text with a reader that takes
  // only well-formed JSON: the server then hands a large argument text over
  // without walking it first (handle_unchecked).
  virtual bool reads_argument_text(std::string_view name) const {
    (void)name;
    return false;
  }
  // handle() of argument text that was only delimited: unless such a reader
  // takes it, the handler asks `check` before acting on it, and on a refusal
  // sends that as the reply and stops.
  virtual bool handle_unchecked(std::string_view window_label, std::string_view name, std::string_view args_json,
                                Reply& reply, ArgumentsCheck check) {
    ArgumentsVerdict verdict = check(args_json);
    if (verdict.refusal) {
      reply.send(CommandOutcome::message(std::move(*verdict.refusal)));
      return true;
    }
    return handle(window_label, name, verdict.args ? std::string_view(*verdict.args) : args_json, reply);
  }
  // handle(), or with `check` handle_unchecked(), of argument text that
  // stays where the server received it while `owner` is kept: a handler that
  // runs the command later may keep `owner` instead of copying the text.
  virtual bool handle_held(std::string_view window_label, std::string_view name, std::string_view args_json,
                           std::shared_ptr<const void> owner, Reply& reply, ArgumentsCheck check) {
    (void)owner;
    return check ? handle_unchecked(window_label, name, args_json, reply, std::move(check))
                 : handle(window_label, name, args_json, reply);
  }
};

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace vd::shell
