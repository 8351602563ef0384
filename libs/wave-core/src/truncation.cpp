// A truncated fifth: wave five ends without passing the end of wave three
// (within half a tick), on an impulse that is otherwise hard-valid.
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "variant_detail.hpp"

namespace vd::wave_core::extension::detail {

namespace {

constexpr std::string_view kKeyPrefix = "classic-v1:impulse:";
constexpr std::array<GuidelineEntry, 3> kTruncationGuidelines{{
    {"TRN-G-001", "wave.classic.truncation.guideline.waveFiveShortfallUnavailable"},
    {"TRN-G-002", "wave.classic.truncation.guideline.waveThreeStrengthUnavailable"},
    {"TRN-G-003", "wave.classic.truncation.guideline.durationChannelUnavailable"},
}};

VariantFinding terminal_fifth_finding(std::span<const WavePivot> points, double epsilon, WaveDirection direction) {
  const double p3 = points[3].price;
  const double p5 = points[5].price;
  const bool up = direction == WaveDirection::Up;
  const double boundary = up ? p3 + epsilon : p3 - epsilon;
  const bool passes_wave_three = up ? p5 > boundary : p5 < boundary;

  VariantFinding f;
  f.code = "TRN-H-001";
  f.status = passes_wave_three ? RuleStatus::Failed : RuleStatus::Passed;
  f.actual = {EvidenceValue::number("waveThreeExtreme", p3), EvidenceValue::number("waveFiveEnd", p5),
              EvidenceValue::number("inclusiveBoundary", boundary), EvidenceValue::number("epsilon", epsilon),
              EvidenceValue::text("direction", std::string(direction_text(direction)))};
  f.expected = {EvidenceValue::text("relation", "waveFiveDoesNotPassWaveThreeExtreme"),
                EvidenceValue::text("boundaryMode", "inclusiveEpsilon")};
  f.involved_pivots = {points[3].id, points[5].id};
  f.message_key = "wave.classic.truncation.terminalFifthDoesNotExceedWaveThree";
  return f;
}

}  // namespace

WaveCandidate classic_v1_impulse(std::span<const WavePivot> pivots, double tick_size, WaveDirection direction) {
  WaveCandidate c;
  c.points.assign(pivots.begin(), pivots.end());
  c.rule_set = RuleSet::classic(0);
  c.tick_size = tick_size;
  c.direction = direction;
  c.pattern = WavePattern::Impulse;
  return c;
}

std::vector<VariantGuideline> guidelines(std::span<const GuidelineEntry> entries) {
  std::vector<VariantGuideline> out;
  out.reserve(entries.size());
  for (const GuidelineEntry& e : entries) {
    out.push_back({std::string(e.code), VariantGuidelineStatus::Unavailable, std::string(e.message_key)});
  }
  return out;
}

bool any_developing(std::span<const WavePivot> pivots) {
  for (const WavePivot& p : pivots) {
    if (p.state == PivotState::Developing) return true;
  }
  return false;
}

std::optional<FifthWaveVariant> truncation_variant(const ImpulseParent& parent, double tick_size,
                                                   WaveDirection direction) {
  const WaveCandidate candidate = classic_v1_impulse(parent.pivots, tick_size, direction);
  const auto key = candidate::candidate_key(candidate);
  if (!key) return std::nullopt;
  auto evaluation = candidate::evaluate_candidate(candidate, false);
  if (!evaluation || parent.pivots.size() < 6) return std::nullopt;

  TruncationDetails details;
  details.finding = terminal_fifth_finding(parent.pivots, tick_epsilon(tick_size), direction);
  details.guidelines = guidelines(kTruncationGuidelines);
  details.valid = evaluation->hard_valid && !details.finding.failed();
  details.direction = direction;
  details.parent_evaluation = std::move(*evaluation);
  if (!details.valid) return std::nullopt;

  FifthWaveVariant v;
  v.candidate_id = "classic-v5:truncatedFifth:" + key->substr(kKeyPrefix.size());
  v.parent_candidate_id = parent.id;
  v.parent_pivots = parent.pivots;
  v.direction = direction;
  v.provisional = any_developing(parent.pivots);
  v.kind = VariantKind::TruncatedFifth;
  v.details = std::move(details);
  return v;
}

}  // namespace vd::wave_core::extension::detail
