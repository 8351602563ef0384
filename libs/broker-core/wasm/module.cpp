// The exports of the page's broker module. Texts travel through the module's
// memory: the page copies a UTF-8 argument into a block from malloc, calls an
// export, and reads the answer from result_ptr/result_len (the output record,
// or the error text when the export returned 1) and, after a success, the
// engine state alone from engine_ptr/engine_len, which the page keeps as text
// so that nanosecond times never pass through a JavaScript number.
#include <cstdint>
#include <string>
#include <string_view>

#include "preview_engine.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define VD_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define VD_EXPORT
#endif

namespace {

std::string result_text;
std::string engine_text;

std::int32_t answer(vd::broker::preview::EngineResult&& r) {
  if (!r) {
    result_text = std::move(r).error();
    engine_text.clear();
    return 1;
  }
  result_text = std::move(r->output);
  engine_text = std::move(r->engine);
  return 0;
}

std::string_view view(const char* p, std::int32_t n) { return n > 0 ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view(); }

}  // namespace

extern "C" {

VD_EXPORT std::int32_t broker_create(const char* settings, std::int32_t n) {
  return answer(vd::broker::preview::create(view(settings, n)));
}

VD_EXPORT std::int32_t broker_step(const char* engine, std::int32_t en, const char* action, std::int32_t an) {
  return answer(vd::broker::preview::step(view(engine, en), view(action, an)));
}

VD_EXPORT std::int32_t broker_import_legacy_state(const char* legacy, std::int32_t n) {
  return answer(vd::broker::preview::import_legacy_state(view(legacy, n)));
}

VD_EXPORT const char* result_ptr() { return result_text.data(); }
VD_EXPORT std::int32_t result_len() { return static_cast<std::int32_t>(result_text.size()); }
VD_EXPORT const char* engine_ptr() { return engine_text.data(); }
VD_EXPORT std::int32_t engine_len() { return static_cast<std::int32_t>(engine_text.size()); }

}  // extern "C"
