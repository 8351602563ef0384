// Bounds on the record's journal and its screenshots, checked on every load
// and before every save so that a record breaking them is neither written
// nor taken from disk. Only tests: the record keeps its data URLs unchanged.
//
// The journal is an array of at most 2000 entries; at most 200 screenshots
// (data URLs of PNG, JPEG or WebP in strict base64), each at most 2,000,000
// bytes of text, together at most 16 MiB decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"
#include "common/result.hpp"

namespace vd::project {

struct ProjectDiskState;

inline constexpr std::size_t kMaxJournalEntries = 2000;
inline constexpr std::size_t kMaxScreenshots = 200;
inline constexpr std::size_t kMaxScreenshotUrlBytes = 2'000'000;
inline constexpr std::size_t kMaxScreenshotTotalBytes = 16'777'216;

Status validate_journal_screenshots(const ProjectDiskState& record);

// Screenshots are decoded with the strict standard decoder.
using vd::decode_base64_strict;

}  // namespace vd::project
