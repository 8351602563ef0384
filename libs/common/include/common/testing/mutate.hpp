// Text mutation for bounded fuzz tests of parsers: up to `max_edits` random
// edits, each an erase, an insert of one of `inserts`, an overwritten byte or
// a cut.
#pragma once

#include <random>
#include <span>
#include <string>

namespace vd::testing {

inline void mutate_text(std::string& text, std::mt19937_64& rng, std::span<const char* const> inserts, int max_edits,
                        std::size_t max_erase) {
  const int edits = static_cast<int>(rng() % static_cast<std::uint64_t>(max_edits + 1));
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0: text.erase(at, 1 + rng() % max_erase); break;
      case 1: text.insert(at, inserts[rng() % inserts.size()]); break;
      case 2: text[at] = static_cast<char>(rng()); break;
      default: text.resize(at); break;
    }
  }
}

}  // namespace vd::testing
