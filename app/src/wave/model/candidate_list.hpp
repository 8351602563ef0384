// A frame's candidate list: its entries are shared with the frames before
// and after it (see EntryList).
#pragma once

#include "wave/model/candidate.hpp"
#include "wave/model/entry_list.hpp"

namespace vd::wave_types {

using CandidateList = EntryList<PublicCandidate>;

}  // namespace vd::wave_types
