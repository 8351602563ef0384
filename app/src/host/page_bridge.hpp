// The bridge between the page's transport and the command backend: page
// calls go to the dispatcher, and backend events go to the page's windows.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "dispatch/events.hpp"
#include "shell/command_seam.hpp"

namespace vd::shell {
class CommandServer;
}

namespace vd::host {

// Hands each page call to the dispatcher and turns its reply into the
// server's form: JSON values as JSON (a text in pieces stays in pieces),
// failure texts and failure records as errors, bytes as a binary frame; a text written in
// parts goes out as its pieces are done. Names without a body are left to the
// server ("Command <name> not found").
class DispatcherCommands final : public shell::CommandHandler {
 public:
  explicit DispatcherCommands(dispatch::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  bool handle(std::string_view window_label, std::string_view name, std::string_view args_json,
              shell::Reply& reply) override;
  bool reads_argument_text(std::string_view name) const override;
  bool handle_unchecked(std::string_view window_label, std::string_view name, std::string_view args_json,
                        shell::Reply& reply, shell::ArgumentsCheck check) override;
  bool handle_held(std::string_view window_label, std::string_view name, std::string_view args_json,
                   std::shared_ptr<const void> owner, shell::Reply& reply, shell::ArgumentsCheck check) override;

 private:
  bool pass_on(std::string_view name, std::string_view args_json, shell::Reply& reply, shell::ArgumentsCheck check,
               std::shared_ptr<const void> owner = nullptr);
  dispatch::Dispatcher& dispatcher_;
};

shell::CommandOutcome to_outcome(dispatch::Reply reply);

// Sends backend events to every connected window while a server runs; drops
// them before the server starts and after it stops.
class ServerEvents final : public dispatch::EventSink {
 public:
  void connect(shell::CommandServer* server);  // nullptr disconnects
  void emit(std::string_view event, std::string_view payload_json) override;

 private:
  std::mutex mutex_;
  shell::CommandServer* server_ = nullptr;
};

}  // namespace vd::host
