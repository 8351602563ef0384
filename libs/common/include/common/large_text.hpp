// Memory for a large text about to be written (a reply of tens of
// megabytes). Fresh memory costs a page fault for every 4 KiB first written,
// and on a virtual machine that costs more than writing the text; asking for
// huge pages cuts the faults some five hundredfold where the system offers
// them (Linux with transparent huge pages on request). Elsewhere, and for
// small texts, this is a plain reserve.
#pragma once

#include <cstddef>
#include <string>

namespace vd {

// Reserves room for `bytes` more bytes after the text's current size.
void reserve_large_text(std::string& text, std::size_t bytes);

}  // namespace vd
