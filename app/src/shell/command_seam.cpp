/*
 * Implements the one-shot Reply, whose non-empty sink_ means an answer is still owed.
 */
#include "shell/command_seam.hpp"

#include <nlohmann/json.hpp>

namespace vd::shell {

CommandOutcome CommandOutcome::error_text(std::string_view text) {
  // Invalid UTF-8 is replaced, since dump would otherwise throw.
  return {Kind::Error,
          nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call this Reply still owed is answered before its sink is overwritten.
    if (sink_) sink_(CommandOutcome::error_text(kDroppedReplyText));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) sink_(CommandOutcome::error_text(kDroppedReplyText));
}

void Reply::send(CommandOutcome outcome) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  // Cleared before the call, so a nested send does nothing.
  sink_ = nullptr;
  sink(std::move(outcome));
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace vd::shell
