#include "common/large_text.hpp"

#include <cstdint>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

namespace vd {

void reserve_large_text(std::string& text, std::size_t bytes) {
  text.reserve(text.size() + bytes);
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (text.capacity() < 4 * kHuge) return;
  // Only whole huge pages inside the buffer; the advice is a hint, and a
  // refusal leaves ordinary pages.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (begin + text.capacity()) & ~(kHuge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace vd
