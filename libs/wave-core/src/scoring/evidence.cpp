#include "wave_core/scoring/evidence.hpp"

#include <array>
#include <limits>

namespace vd::wave_core::scoring {

namespace {

constexpr std::array<std::string_view, kGuidelineCodeCount> kGuidelineTexts{
    "IMP-G-001", "IMP-G-002", "IMP-G-003", "IMP-G-004", "IMP-G-005", "IMP-G-006",
    "ZZ-G-001",  "ZZ-G-002",  "ZZ-G-003",
    "FLT-G-001", "FLT-G-002", "FLT-G-003",
    "EFL-G-001", "EFL-G-002", "EFL-G-003",
    "RFL-G-001", "RFL-G-002", "RFL-G-003",
    "BTR-G-001", "BTR-G-002", "BTR-G-003",
    "XTR-G-001", "XTR-G-002", "XTR-G-003",
    "TRI-G-001", "TRI-G-002", "TRI-G-003", "TRI-G-004", "TRI-G-005",
    "DIA-G-001", "DIA-G-002", "DIA-G-003",
    "STB-G-001", "STB-G-002", "STB-G-003", "STB-G-004", "STB-G-005",
};

constexpr std::array<std::string_view, 9> kDimensionTexts{
    "priceGeometry",        "timeGeometry",  "geometricAlternation",
    "boundaryContraction",  "confirmationCoverage", "endpointState",
    "pivotStrength",        "pathCleanliness",      "competitionSeparation",
};

}  // namespace

std::string_view guideline_text(GuidelineCode code) { return kGuidelineTexts.at(static_cast<std::size_t>(code)); }

std::string_view dimension_text(EvidenceDimension dimension) {
  return kDimensionTexts.at(static_cast<std::size_t>(dimension));
}

std::string_view status_text(EvidenceStatus status) {
  return status == EvidenceStatus::Applied ? "applied" : "unavailable";
}

ScoreEvidence ScoreEvidence::make(std::string_view id, Score weight, GuidelineCode guideline,
                                  EvidenceDimension dimension, std::vector<EvidenceValue> measurements,
                                  std::vector<EvidenceValue> parameters, Score raw_score,
                                  std::vector<PivotId> pivots) {
  ScoreEvidence e;
  e.measurements = std::move(measurements);
  e.parameters = std::move(parameters);
  e.pivots = std::move(pivots);
  e.id = std::string(id);
  e.raw_score = raw_score;
  e.weight = weight;
  e.contribution = 0;
  e.status = EvidenceStatus::Applied;
  e.dimension = dimension;
  e.guideline = guideline;
  return e;
}

Scored<EvidenceValue> count_value(std::string key, std::uint64_t count, GuidelineCode guideline) {
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return scoring_failure(guideline, "evidence count out of range");
  }
  return EvidenceValue::integer(std::move(key), static_cast<std::int64_t>(count));
}

}  // namespace vd::wave_core::scoring
