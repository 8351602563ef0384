// The exports of the page's replay store module. Text arguments are UTF-8
// blocks the page allocates with malloc; text answers are read from
// result_ptr/result_len after the call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "replay_store/replay_store.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define VD_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define VD_EXPORT
#endif

namespace {

using namespace vd::replay_store;

// The tick list that slices, seeks and store aggregation read. A successful load replaces it
// whole.
std::vector<Tick> store;
// Holds the latest text answer. The next answering call overwrites it, so the page must copy the
// text out before then.
std::string result_text;

// A length of zero or less gives an empty view without using the pointer.
std::string_view view(const char* p, std::int32_t n) {
  return n > 0 ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

void answer(std::string text) { result_text = std::move(text); }

}  // namespace

extern "C" {

VD_EXPORT void expandOhlcToTicks(const char* p, std::int32_t n) {
  auto rows = read_rows(view(p, n));
  answer(rows ? write_ticks(expand_ohlc(*rows)) : write_error(rows.error()));
}

VD_EXPORT std::uint32_t expandAndLoadOhlc(const char* p, std::int32_t n) {
  auto rows = read_rows(view(p, n));
  // A failed read returns 0 and keeps the earlier ticks, while a valid empty list also returns 0
  // but empties the store. No error text is set here.
  if (!rows) return 0;
  store = expand_ohlc(*rows);
  return static_cast<std::uint32_t>(store.size());
}

VD_EXPORT std::uint32_t loadTicks(const char* p, std::int32_t n) {
  auto ticks = read_ticks(view(p, n));
  if (!ticks) return 0;
  store = std::move(*ticks);
  return static_cast<std::uint32_t>(store.size());
}

VD_EXPORT std::uint32_t getTickCount() { return static_cast<std::uint32_t>(store.size()); }

VD_EXPORT void getTickAt(std::uint32_t index) { answer(index < store.size() ? write_tick(store[index]) : std::string()); }

VD_EXPORT void getTickSlice(std::uint32_t start, std::uint32_t count) {
  // subspan needs an offset within the list, so a start at or past the end is answered first.
  if (start >= store.size()) {
    answer("[]");
    return;
  }
  // With 240 ticks, start 235 and count 10 give the last 5 ticks.
  const std::size_t end = std::min<std::size_t>(store.size(), std::size_t{start} + count);
  answer(write_ticks(std::span<const Tick>(store).subspan(start, end - start)));
}

// Past the last tick this equals the tick count, for which getTickAt answers with empty text.
VD_EXPORT std::uint32_t seekMs(double time_ms) { return static_cast<std::uint32_t>(seek(store, time_ms)); }

VD_EXPORT void aggregateBars(const char* p, std::int32_t n) {
  auto r = read_aggregate_request(view(p, n), true);
  answer(r ? write_bars(aggregate(r->ticks, r->granularity, r->start_ms, r->end_ms)) : write_error(r.error()));
}

VD_EXPORT void aggregateBarsFromStore(const char* p, std::int32_t n) {
  // With false, a `ticks` field in the request is not looked at.
  auto r = read_aggregate_request(view(p, n), false);
  answer(r ? write_bars(aggregate(store, r->granularity, r->start_ms, r->end_ms)) : write_error(r.error()));
}

VD_EXPORT const char* result_ptr() { return result_text.data(); }
VD_EXPORT std::int32_t result_len() { return static_cast<std::int32_t>(result_text.size()); }

}  // extern "C"
