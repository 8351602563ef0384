// A blocking WebSocket and HTTP client for the command server's tests and
// benchmarks: connects as a window would, sends JSON messages, waits for
// replies and events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace vd::shell::testing {

struct ConnectOptions {
  std::uint16_t port = 0;
  std::string label = "main";
  std::string token;                   // offered as the token sub-protocol unless empty
  std::optional<std::string> origin;   // default: the server's own origin
  std::optional<std::string> host;     // default: "127.0.0.1:<port>"
  std::size_t max_message_bytes = 64u << 20;
};

struct HttpReply {
  int status = 0;
  std::string content_type;
  std::string csp;
  std::string launch;  // the X-Vomardesk-Launch header
  std::string body;
};

// One GET (or HEAD) over a fresh connection.
Result<HttpReply> http_get(std::uint16_t port, const std::string& target, const std::string& host = {},
                           bool head = false);

class WsTestClient {
 public:
  // Fails with the HTTP status of a refused upgrade ("refused 403").
  static Result<std::unique_ptr<WsTestClient>> connect(const ConnectOptions& options);
  ~WsTestClient();

  // Sends a message (the id is added) and waits for the reply with that id;
  // events that arrive meanwhile are kept for next_event.
  struct Answer {
    bool ok = false;
    std::string json;   // the "ok" or "err" value as JSON text
    std::string bytes;  // set for a binary reply
    bool binary = false;
  };
  Result<Answer> request(std::string kind_and_fields_json);
  // Sends a message without waiting; returns its id.
  std::uint64_t send(const std::string& kind_and_fields_json);
  Result<Answer> invoke(const std::string& cmd, const std::string& args_json = "{}");
  // Sends a text frame exactly as given (no id added).
  void send_text(const std::string& text);
  // The next reply frame (JSON text of the whole frame), waiting up to
  // `timeout_ms`; events that arrive meanwhile are kept for next_event.
  std::optional<std::string> next_reply(int timeout_ms = 10000);
  // The next frame of any kind, as it came (a binary frame keeps its id
  // prefix), unparsed: for benchmarks that time large replies.
  std::optional<std::string> next_frame(int timeout_ms = 10000);
  // The next event frame (JSON text), waiting up to `timeout_ms`.
  std::optional<std::string> next_event(int timeout_ms = 2000);

  // Writes bytes straight to the socket (for malformed-frame tests) and reads
  // what the server answers; nothing when it stays silent for `timeout_ms`.
  void write_raw(const std::string& bytes);
  std::optional<std::string> read_raw(int timeout_ms);

  struct Impl;

 private:
  explicit WsTestClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vd::shell::testing
