// Backend events for the page: an event name and its JSON payload, delivered
// to every window that listens to that name. Subsystems that push updates
// (the replay clock, background jobs) hold an EventSink; the command server
// is the one in the running application.
#pragma once

#include <string_view>

namespace vd::dispatch {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is one JSON value. Callable from any thread; never blocks
  // on the page and never fails (an event with no listener is dropped).
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

// Drops every event: tools and tests that run commands without windows.
class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, std::string_view) override {}
};

}  // namespace vd::dispatch
