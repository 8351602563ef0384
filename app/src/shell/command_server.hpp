// The command server: a loopback HTTP server that serves the embedded page and
// carries each window's command calls, replies and events over one WebSocket.
//
// It listens on 127.0.0.1 only, on a free port. A WebSocket connection must
// offer the per-launch token (compared in constant time) in its
// Sec-WebSocket-Protocol list, come with the page's Origin and name the
// server in its Host header; anything else is refused before the upgrade.
// A message above the size cap is read through without being kept and
// answered with an error that names its size; one above the flood cap is
// refused from its frame header and closes the connection.
//
// All network work runs on one thread of the server's own. The public methods
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/assets.hpp"
#include "shell/command_seam.hpp"

namespace vd::shell {

// Shell operations (windows, dialogs, links) requested by a page. The window
// host implements them; browser mode has none. `args_json` is the operation's
// argument object. Called on the server thread; answer through `reply`.
class ShellOperations {
 public:
  virtual ~ShellOperations() = default;
  virtual void run(std::string_view window_label, std::string_view op, std::string_view args_json,
                   Reply reply) = 0;
};

// The longest text reply a page can take, with room for the reply's envelope:
// the desktop window's engine holds strings of up to 2^31 - 1 characters.
// (A Chromium page in browser mode holds up to 2^29 - 24.)
inline constexpr std::size_t kDesktopPageMaxReplyBytes = (std::size_t{1} << 31) - (std::size_t{1} << 16);

struct CommandServerOptions {
  const AssetTable* assets = nullptr;  // required; must outlive the server
  CommandHandler* commands = nullptr;  // may be null: every command is "not found"
  ShellOperations* shell = nullptr;    // may be null: shell operations fail
  std::uint16_t port = 0;              // 0: a free port
  // With port 0: the port tried first (the one the last launch had), a free
  // port when another program holds it. 0: none.
  std::uint16_t preferred_port = 0;
  // A request above this is answered with request_too_large_text and not
  // run; the connection keeps serving. Memory stays within this cap.
  std::size_t max_message_bytes = 64u << 20;
  // A message above this is taken as a flood: refused from its frame header,
  // the connection is closed. Reading through what lies between the two caps
  // costs time on the server thread, never memory.
  std::size_t max_flood_message_bytes = std::size_t{1} << 30;
  // Per connection, the messages waiting behind the one being written (which
  // goes out in fragments whatever its size) and the next one (a second large
  // reply); beyond it the window is taken as not reading and disconnected.
  std::size_t max_queued_bytes = 256u << 20;
  // A text reply above this is answered with reply_too_large_text instead:
  // the page's script engine could not hold it as one string.
  std::size_t max_reply_bytes = kDesktopPageMaxReplyBytes;
  // Origins admitted besides the server's own "http://127.0.0.1:<port>".
  std::vector<std::string> extra_origins;
  std::string token;  // empty: a fresh random token
};

class CommandServer {
 public:
  static Result<std::unique_ptr<CommandServer>> start(CommandServerOptions options);
  ~CommandServer();  // stops the server and joins its thread

  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  std::string origin() const;        // "http://127.0.0.1:<port>"
  std::string ipc_endpoint() const;  // "ws://127.0.0.1:<port>/ipc"

  // Sends a backend event to every window that listens to it.
  void emit_to_all(std::string_view event, std::string_view payload_json);
  // Sends an event to the windows labelled `label`; the callback (optional, on
  // the server thread) learns whether any such window was connected.
  void emit_to_label(std::string_view label, std::string_view event, std::string_view payload_json,
                     std::function<void(bool delivered)> done = {});

  // Closes the connections and stops accepting; idempotent.
  void stop();

  struct Impl;

 private:
  explicit CommandServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The error a command gets instead of a text reply of `size` bytes when that
// is above `limit` (CommandServerOptions::max_reply_bytes).
std::string reply_too_large_text(std::size_t size, std::size_t limit);

// The error a request of `size` bytes gets when that is above `limit`
// (CommandServerOptions::max_message_bytes).
std::string request_too_large_text(std::size_t size, std::size_t limit);

// 32 random bytes as 64 lower-case hex digits, from the kernel's generator.
std::string make_launch_token();

// Equal length and content, in time that depends only on the length.
bool constant_time_equal(std::string_view a, std::string_view b);

// The WebSocket sub-protocol the page offers, and the prefix of the token entry.
inline constexpr std::string_view kIpcSubprotocol = "vomar-ipc";
inline constexpr std::string_view kTokenProtocolPrefix = "vomar-token.";

}  // namespace vd::shell
