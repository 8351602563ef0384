// The seam between the command server and the command dispatcher.
//
// The server hands every command call of a page to one CommandHandler with the
// calling window's label, the command name and the argument object as JSON
// text. A handler that knows the command takes the Reply and answers it exactly
// once, from any thread, now or later; a handler that does not know it returns
// false and the server answers "Command <name> not found".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vd::shell {

struct CommandOutcome {
  enum class Kind {
    Json,   // body: the reply's JSON text
    Error,  // body: the error's JSON text (a JSON string, or an error record)
    Bytes,  // body: raw bytes, sent to the page as a binary frame
  };
  Kind kind = Kind::Json;
  std::string body;

  static CommandOutcome json(std::string text) { return {Kind::Json, std::move(text)}; }
  static CommandOutcome error_json(std::string text) { return {Kind::Error, std::move(text)}; }
  // An error text, quoted as a JSON string.
  static CommandOutcome error_text(std::string_view text);
  static CommandOutcome bytes(std::string data) { return {Kind::Bytes, std::move(data)}; }
};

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
};

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace vd::shell
