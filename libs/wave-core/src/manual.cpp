#include "wave_core/manual.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "wave_core/pattern.hpp"

namespace vd::wave_core::manual {

using E = WaveAnalysisError;

namespace {

constexpr WavePointLabel label_of(WaveLabel l) { return static_cast<WavePointLabel>(static_cast<std::uint8_t>(l) + 1); }

constexpr WavePointLabel kO = WavePointLabel::Origin;
constexpr std::array<WavePointLabel, 6> kMotive{kO, label_of(WaveLabel::One), label_of(WaveLabel::Two),
                                                label_of(WaveLabel::Three), label_of(WaveLabel::Four),
                                                label_of(WaveLabel::Five)};
constexpr std::array<WavePointLabel, 4> kThreeWave{kO, label_of(WaveLabel::A), label_of(WaveLabel::B),
                                                   label_of(WaveLabel::C)};
constexpr std::array<WavePointLabel, 4> kDoubleCombination{kO, label_of(WaveLabel::W), label_of(WaveLabel::X),
                                                           label_of(WaveLabel::Y)};
constexpr std::array<WavePointLabel, 6> kTripleCombination{kO, label_of(WaveLabel::W), label_of(WaveLabel::X),
                                                           label_of(WaveLabel::Y), label_of(WaveLabel::X),
                                                           label_of(WaveLabel::Z)};
constexpr std::array<WavePointLabel, 6> kTriangle{kO, label_of(WaveLabel::A), label_of(WaveLabel::B),
                                                  label_of(WaveLabel::C), label_of(WaveLabel::D),
                                                  label_of(WaveLabel::E)};

constexpr std::string_view kIncompleteKey = "wave.manual.incomplete";
constexpr std::string_view kCombinationKey = "wave.manual.combinationReferenceRequired";
constexpr std::string_view kTickSizeText = "manual tick_size must be positive";

// Per anchor in input order: label, id, price, then order against the
// previous anchor; the first failure wins.
WaveStatus check_anchors(const ManualCount& count, std::span<const WavePointLabel> labels) {
  const std::vector<ManualAnchor>& anchors = count.anchors;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const ManualAnchor& a = anchors[i];
    if (a.label != labels[i]) return unexpected(E::ManualAnchorLabel{i});
    bool repeated = a.id.empty();
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = anchors[j].id == a.id;
    if (repeated) return unexpected(E::ManualAnchorId{i});
    if (!std::isfinite(a.price)) return unexpected(E::ManualAnchorPrice{i});
    if (i > 0 && (a.time_ms <= anchors[i - 1].time_ms || a.bar_index <= anchors[i - 1].bar_index)) {
      return unexpected(E::ManualAnchorOrder{i});
    }
  }
  return {};
}

// A count that is checked but not judged: one passed note naming every anchor.
ManualValidation note_only(const ManualCount& count, std::string message, std::string_view key) {
  ManualFinding note;
  note.message = std::move(message);
  note.anchor_ids.reserve(count.anchors.size());
  for (const ManualAnchor& a : count.anchors) note.anchor_ids.push_back(a.id);
  note.message_key = std::string(key);
  note.status = ManualFindingStatus::Passed;

  ManualValidation out;
  out.normalized_anchors = count.anchors;
  out.findings.push_back(std::move(note));
  out.validity = ManualValidity::Incomplete;
  return out;
}

ManualFinding from_rule(const RuleFinding& f, const std::string& candidate_key,
                        const std::vector<ManualAnchor>& anchors) {
  ManualFinding out;
  out.message = "manual:" + candidate_key + ":" + std::string(hard_rule_short_code(f.rule_id));
  for (const ManualAnchor& a : anchors) {
    for (const PivotId& id : f.involved_pivots) {
      if (id.time_ms == a.time_ms) {
        out.anchor_ids.push_back(a.id);
        break;
      }
    }
  }
  out.actual = f.actual;
  out.expected = f.expected;
  out.message_key = f.message_key;
  out.status = f.failed() ? ManualFindingStatus::Failed : ManualFindingStatus::Passed;
  out.rule = f.rule_id;
  return out;
}

}  // namespace

std::span<const WavePointLabel> point_labels(WavePattern pattern) {
  switch (pattern) {
    case WavePattern::Impulse:
    case WavePattern::Diagonal:
      return kMotive;
    case WavePattern::Zigzag:
    case WavePattern::Flat:
    case WavePattern::ExpandedFlat:
    case WavePattern::RunningFlat:
      return kThreeWave;
    case WavePattern::DoubleZigzag:
    case WavePattern::Wxy:
      return kDoubleCombination;
    case WavePattern::TripleZigzag:
    case WavePattern::Wxyxz:
      return kTripleCombination;
    case WavePattern::ContractingTriangle:
    case WavePattern::BarrierTriangle:
    case WavePattern::ExpandingTriangle:
      return kTriangle;
  }
  return kMotive;  // unreachable: every pattern is listed
}

WaveResult<ManualValidation> validate_manual_count(const ManualCount& count) {
  const std::size_t n = count.anchors.size();
  if (n == 0 || n > kMaxAnchors) return unexpected(E::ManualAnchorCount{n, kMaxAnchors});
  if (!std::isfinite(count.tick_size) || !(count.tick_size > 0)) return unexpected(E::InvalidSetting{kTickSizeText});
  const std::span<const WavePointLabel> labels = point_labels(count.pattern);
  if (n > labels.size()) return unexpected(E::ManualAnchorCount{n, labels.size()});
  if (auto checked = check_anchors(count, labels); !checked) return unexpected(std::move(checked).error());

  if (n < labels.size()) {
    return note_only(count, "manual:incomplete:" + std::string(pattern_name(count.pattern)) + ":" + std::to_string(n),
                     kIncompleteKey);
  }
  if (is_combination_pattern(count.pattern)) {
    return note_only(count, "manual:combination-reference-required:" + std::string(pattern_name(count.pattern)),
                     kCombinationKey);
  }

  auto evaluation = candidate::evaluate_candidate(manual_candidate(count), false);
  if (!evaluation) return unexpected(std::move(evaluation).error());

  ManualValidation out;
  out.normalized_anchors = count.anchors;
  out.findings.reserve(evaluation->findings.size());
  for (const RuleFinding& f : evaluation->findings) {
    out.findings.push_back(from_rule(f, evaluation->candidate_key, count.anchors));
  }
  out.validity = evaluation->hard_valid ? ManualValidity::Valid : ManualValidity::Invalid;
  out.evaluation = std::move(*evaluation);
  return out;
}

WaveCandidate manual_candidate(const ManualCount& count) {
  WaveCandidate c;
  c.points.reserve(count.anchors.size());
  PivotKind kind = count.direction == WaveDirection::Up ? PivotKind::Low : PivotKind::High;
  for (const ManualAnchor& a : count.anchors) {
    WavePivot p;
    p.bar_index = a.bar_index;
    p.time_ms = a.time_ms;
    p.price = a.price;
    p.kind = kind;
    p.state = PivotState::Confirmed;
    p.scale = PivotScale::Standard;
    p.id = PivotId{PivotScale::Standard, a.time_ms, kind};
    p.confirmed_at_ms = a.time_ms;
    p.strength_atr = 0.0;
    c.points.push_back(p);
    kind = kind == PivotKind::Low ? PivotKind::High : PivotKind::Low;
  }
  c.rule_set = count.rule_set;
  c.tick_size = count.tick_size;
  c.direction = count.direction;
  c.pattern = count.pattern;
  return c;
}

bool leg_range_is_clean(std::uint64_t start_bar, double start_price, std::uint64_t end_bar, double end_price,
                        std::span<const WavePivot> pivots) {
  if (start_bar >= end_bar || start_price == end_price) return false;
  const bool unbounded = std::isnan(start_price) || std::isnan(end_price);
  const double low = std::min(start_price, end_price);
  const double high = std::max(start_price, end_price);
  for (const WavePivot& p : pivots) {
    if (p.bar_index <= start_bar || p.bar_index >= end_bar) continue;
    // A NaN end leaves no range to hold anything; a NaN pivot fails both comparisons.
    if (unbounded || !(p.price >= low && p.price <= high)) return false;
  }
  return true;
}

}  // namespace vd::wave_core::manual
