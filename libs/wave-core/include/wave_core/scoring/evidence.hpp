// Scored evidence: one judgement of a hard-valid count beyond the hard rules
// (fit, stability, competition), what it measured, the fixed curve it used,
// its own score and its weighted share of the aggregate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/evidence.hpp"
#include "wave_core/scoring/guideline.hpp"
#include "wave_core/scoring/score.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core::scoring {

enum class EvidenceDimension : std::uint8_t {
  PriceGeometry,
  TimeGeometry,
  GeometricAlternation,
  BoundaryContraction,
  ConfirmationCoverage,
  EndpointState,
  PivotStrength,
  PathCleanliness,
  CompetitionSeparation,
};

// Wire names: "priceGeometry" ... "competitionSeparation".
std::string_view dimension_text(EvidenceDimension dimension);

// Unavailable evidence was recorded without its measure (for example a search
// cut short): its raw score counts as 0 but it keeps its weight.
enum class EvidenceStatus : std::uint8_t { Applied, Unavailable };

std::string_view status_text(EvidenceStatus status);  // "applied" / "unavailable"

// One knot of a piecewise-linear score curve; position is in the curve's
// input unit (basis points of lead, thousandths of an ATR, ...).
struct ScoreKnot {
  std::uint64_t position = 0;
  Score score = 0;
};

struct ScoreEvidence {
  std::vector<EvidenceValue> measurements;  // what was measured, in measuring order
  std::vector<EvidenceValue> parameters;    // the fixed curve and aggregation rule used
  std::vector<PivotId> pivots;              // the pivots the measure looked at
  std::string id;                           // "wave.classic.scoring.<pattern|stability>.<measure>"
  Score raw_score = 0;
  Score weight = 0;        // basis points; the weights of one list total 10000
  Score contribution = 0;  // filled in by the weighted aggregation
  EvidenceStatus status = EvidenceStatus::Applied;
  EvidenceDimension dimension = EvidenceDimension::PriceGeometry;
  GuidelineCode guideline = GuidelineCode::ImpG001;

  // An applied record with contribution 0.
  static ScoreEvidence make(std::string_view id, Score weight, GuidelineCode guideline,
                            EvidenceDimension dimension, std::vector<EvidenceValue> measurements,
                            std::vector<EvidenceValue> parameters, Score raw_score, std::vector<PivotId> pivots);

  friend bool operator==(const ScoreEvidence&, const ScoreEvidence&) = default;
};

// An Integer evidence value for a count; fails with the guideline's
// "evidence count out of range" when the count exceeds the signed 64-bit range.
Scored<EvidenceValue> count_value(std::string key, std::uint64_t count, GuidelineCode guideline);

// The aggregate score and its evidence, every contribution filled in; the
// contributions add up exactly to the score.
struct WeightedScore {
  Score score = 0;
  std::vector<ScoreEvidence> evidence;
};

}  // namespace vd::wave_core::scoring
