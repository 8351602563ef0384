/*
 * Turns replay events into named JSON messages for the page. Each sink call builds its payload
 * with one of the free JSON functions and passes it to one shared send step, which calls the
 * emitter and absorbs a reported failure. Single ticks and batches share one tick writer, so a
 * tick looks the same in both. The sink keeps no state besides the emitter.
 */
#include "replay/events.hpp"

#include <algorithm>
#include <charconv>

#include "common/float_text.hpp"
#include "common/log.hpp"

namespace vd::replay {
namespace {

constexpr std::string_view kCommandsLogTarget = "tarvik_lib::commands";

// Returns the position after the copied text so that writes can be chained; the caller guarantees
// the room.
char* put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// Written in place: a batch holds hundreds of ticks.
void append_tick(std::string& out, const TickEvent& t) {
  // Keys and punctuation take 45 characters and two 64-bit ids at most 20 digits each: 85 of the
  // 96, with the three numbers sized separately. A new field needs this sum redone, as put checks
  // no bounds.
  char buf[96 + 3 * kMaxJsonNumberChars];
  char* p = put(buf, "{\"projectId\":");
  p = std::to_chars(p, p + 20, t.project_id).ptr;
  p = put(p, ",\"idx\":");
  p = std::to_chars(p, p + 20, t.idx).ptr;
  p = write_json_number(put(p, ",\"timeMs\":"), t.time_ms);
  p = write_json_number(put(p, ",\"bid\":"), t.bid);
  p = write_json_number(put(p, ",\"ask\":"), t.ask);
  *p++ = '}';
  out.append(buf, p);
}

class EmittingSink final : public ReplayEventSink {
 public:
  explicit EmittingSink(EventEmitter emit) : emit_(std::move(emit)) {}

  void on_tick(const TickEvent& tick) override { send(kTickEvent, tick_json(tick)); }

  void on_tick_batch(std::uint64_t project_id, std::span<const TickEvent> ticks) override {
    if (ticks.empty()) return;
    send(kTickBatchEvent, tick_batch_json(project_id, ticks));
  }

  // The payload is the bare id, not an object: project 7 sends 7.
  void on_finished(std::uint64_t project_id) override { send(kFinishedEvent, std::to_string(project_id)); }

  void on_account_tick(AccountTickEvent event) override { send(kAccountTickEvent, account_tick_json(event)); }

 private:
  void send(std::string_view event, const std::string& payload) {
    if (!emit_) return;
    // A returned error and a thrown std::exception both end up in one Status, so they share the
    // warning below.
    Status sent = [&]() -> Status {
      try {
        return emit_(event, payload);
      } catch (const std::exception& e) {
        return unexpected(std::string(e.what()));
      }
    }();
    if (!sent) log::warn(kCommandsLogTarget, "failed to emit " + std::string(event) + ": " + sent.error());
  }

  EventEmitter emit_;
};

}  // namespace

std::string tick_json(const TickEvent& tick) {
  std::string out;
  append_tick(out, tick);
  return out;
}

std::string tick_batch_json(std::uint64_t project_id, std::span<const TickEvent> ticks) {
  std::string out;
  // Only an estimate to limit regrowth: 100 ticks reserve 9,632 bytes, and longer text still fits
  // by growing.
  out.reserve(32 + ticks.size() * 96);
  out += "{\"projectId\":";
  out += std::to_string(project_id);
  out += ",\"ticks\":[";
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (i) out.push_back(',');
    append_tick(out, ticks[i]);
  }
  out += "]}";
  return out;
}

std::string account_tick_json(const AccountTickEvent& event) {
  std::string out;
  out.reserve(96 + (event.orders_unchanged ? 768 : event.account.serialized_size_hint()));
  out += "{\"projectId\":";
  out += std::to_string(event.project_id);
  out += ",\"idx\":";
  out += std::to_string(event.idx);
  out += ",\"timeMs\":";
  append_json_number(out, event.time_ms);
  out += ",\"account\":";
  if (event.orders_unchanged) {
    event.account.serialize_without_orders(out);
  } else {
    event.account.serialize(out);
  }
  out.push_back('}');
  return out;
}

std::shared_ptr<ReplayEventSink> make_emitting_sink(EventEmitter emit) {
  return std::make_shared<EmittingSink>(std::move(emit));
}

}  // namespace vd::replay
