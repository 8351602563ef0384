#include "wave_core/search/search_candidate.hpp"

namespace vd::wave_core {

bool search_candidate_before(const SearchCandidate& a, const SearchCandidate& b) {
  if (search::priority::key_before(a.priority_key, b.priority_key)) return true;
  if (search::priority::key_before(b.priority_key, a.priority_key)) return false;
  return a.id < b.id;
}

}  // namespace vd::wave_core
