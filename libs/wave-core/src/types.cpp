#include "wave-core/types.hpp"

namespace vd::wave_core {

std::string ScoringInvariant::message() const {
  std::string text = "scoring invariant ";
  text += guideline_id;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace vd::wave_core
