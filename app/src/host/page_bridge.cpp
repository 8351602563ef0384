/*
 * Joins the command server to the dispatcher in both directions. The handle variants all funnel
 * into pass_on, which hands the server's reply object to the dispatcher's callback and converts
 * the answer on its way back. Events take a separate path, forwarded under a lock to whichever
 * server is connected at that moment.
 */
#include "host/page_bridge.hpp"

#include "shell/command_server.hpp"

namespace vd::host {

shell::CommandOutcome to_outcome(dispatch::Reply reply) {
  using Kind = dispatch::Reply::Kind;
  switch (reply.kind) {
    case Kind::Json: {
      // Only a JSON reply carries its more and stream parts over; the other kinds pass on data
      // alone.
      auto outcome = shell::CommandOutcome::json(std::move(reply.data));
      outcome.more = std::move(reply.more);
      outcome.stream = std::move(reply.stream);
      return outcome;
    }
    case Kind::Bytes: return shell::CommandOutcome::bytes(std::move(reply.data));
    case Kind::Error:  // already a JSON string
    case Kind::ErrorRecord: return shell::CommandOutcome::error_json(std::move(reply.data));
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new kind is not handled.
  return shell::CommandOutcome::error_text("command reply of an unknown kind");
}

bool DispatcherCommands::handle(std::string_view, std::string_view name, std::string_view args_json,
                                shell::Reply& reply) {
  // The null check leaves payload_check empty in pass_on, so the dispatcher gets the arguments
  // with no verdict step.
  return pass_on(name, args_json, reply, nullptr);
}

bool DispatcherCommands::reads_argument_text(std::string_view name) const { return dispatcher_.reads_text(name); }

bool DispatcherCommands::handle_unchecked(std::string_view, std::string_view name, std::string_view args_json,
                                          shell::Reply& reply, shell::ArgumentsCheck check) {
  return pass_on(name, args_json, reply, std::move(check));
}

bool DispatcherCommands::handle_held(std::string_view, std::string_view name, std::string_view args_json,
                                     std::shared_ptr<const void> owner, shell::Reply& reply,
                                     shell::ArgumentsCheck check) {
  // The owner goes along so that the argument text can be kept alive without a copy.
  return pass_on(name, args_json, reply, std::move(check), std::move(owner));
}

bool DispatcherCommands::pass_on(std::string_view name, std::string_view args_json, shell::Reply& reply,
                                 shell::ArgumentsCheck check, std::shared_ptr<const void> owner) {
  // The server's Reply is move-only and the dispatcher's callback must be
  // copyable: share it. The reply may come before dispatch() returns, so it
  // is handed over first and taken back when no body serves the name.
  auto pending = std::make_shared<shell::Reply>(std::move(reply));
  // Holds a share of the reply, so an answer may arrive long after pass_on has returned.
  auto answer = [pending](dispatch::Reply r) { pending->send(to_outcome(std::move(r))); };
  dispatch::PayloadCheck payload_check;
  if (check) {
    payload_check = [pending, check = std::move(check)](std::string_view payload) {
      shell::ArgumentsVerdict verdict = check(payload);
      if (verdict.refusal) {
        // A refusal answers the call here, through the same pending reply, and the true verdict
        // reports that; otherwise the verdict is false and carries the check's args.
        pending->send(shell::CommandOutcome::message(std::move(*verdict.refusal)));
        return dispatch::PayloadVerdict{true, std::nullopt};
      }
      return dispatch::PayloadVerdict{false, std::move(verdict.args)};
    };
  }
  // Without an owner the text is copied.
  const bool handled = dispatcher_.dispatch_held(name, args_json, std::move(owner), std::move(answer),
                                                 std::move(payload_check), dispatch::ReplyText::Streamed);
  // Gives the caller a usable reply again when nothing served the name; when handled, the caller's
  // object stays moved-from.
  if (!handled) reply = std::move(*pending);
  return handled;
}

void ServerEvents::connect(shell::CommandServer* server) {
  std::lock_guard lock(mutex_);
  server_ = server;
}

void ServerEvents::emit(std::string_view event, std::string_view payload_json) {
  // The lock is held through the send, so connect(nullptr) cannot return while the server is in
  // use. Without a server the event is dropped, not queued.
  std::lock_guard lock(mutex_);
  if (server_ != nullptr) server_->emit_to_all(event, payload_json);
}

}  // namespace vd::host
