// The verdict of a quality check: a score, its label and a few note lines.
// Light on purpose: the trade report and CSV imports show the same verdict
// without the tick scan behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vd::health {

inline constexpr std::size_t kMaxNoteLines = 6;

struct QualitySummary {
  std::uint8_t score = 100;
  std::string label;
  std::vector<std::string> notes;
  friend bool operator==(const QualitySummary&, const QualitySummary&) = default;
};

// Score clamped to 0..100; "健康" from a raw 90, "需关注" from 70, else
// "异常"; at most six notes, "未发现明显异常。" for none.
QualitySummary quality_summary(std::int64_t raw_score, std::vector<std::string> notes);

}  // namespace vd::health
