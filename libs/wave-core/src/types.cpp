#include "wave_core/types.hpp"

#include <array>
#include <charconv>

namespace vd::wave_core {

namespace {

constexpr std::array<std::string_view, 5> kRuleSetIds = {"classic-v1", "classic-v2", "classic-v3", "classic-v4",
                                                         "classic-v5"};

constexpr std::array<std::string_view, kWavePatternCount> kPatternNames = {
    "impulse", "diagonal", "zigzag", "doubleZigzag", "tripleZigzag", "wxy", "wxyxz",
    "flat", "expandedFlat", "runningFlat", "contractingTriangle", "barrierTriangle", "expandingTriangle"};

constexpr std::array<std::string_view, kWavePatternCount> kPatternVariantNames = {
    "Impulse", "Diagonal", "Zigzag", "DoubleZigzag", "TripleZigzag", "Wxy", "Wxyxz",
    "Flat", "ExpandedFlat", "RunningFlat", "ContractingTriangle", "BarrierTriangle", "ExpandingTriangle"};

constexpr std::array<std::string_view, kWaveLabelCount> kLabelTexts = {
    "one", "two", "three", "four", "five", "a", "b", "c", "d", "e", "w", "x", "y", "z"};

}  // namespace

RuleSet RuleSet::classic(std::uint8_t number) {
  RuleSet r;
  r.number_ = number < kRuleSetIds.size() ? number : static_cast<std::uint8_t>(kRuleSetIds.size() - 1);
  return r;
}

RuleSet RuleSet::from_id(std::string_view id) {
  for (std::size_t i = 0; i < kRuleSetIds.size(); ++i) {
    if (kRuleSetIds[i] == id) return classic(static_cast<std::uint8_t>(i));
  }
  RuleSet r;
  r.other_ = std::string(id);
  return r;
}

std::string_view RuleSet::id_text() const { return number_ ? kRuleSetIds[*number_] : std::string_view(other_); }

std::optional<WavePattern> wave_pattern_from_code(std::uint8_t code) {
  if (code >= kWavePatternCount) return std::nullopt;
  return static_cast<WavePattern>(code);
}

std::string_view pattern_name(WavePattern p) { return kPatternNames.at(static_cast<std::size_t>(p)); }

std::string_view pattern_variant_name(WavePattern p) {
  return kPatternVariantNames.at(static_cast<std::size_t>(p));
}

bool is_combination_pattern(WavePattern p) {
  return p == WavePattern::DoubleZigzag || p == WavePattern::TripleZigzag || p == WavePattern::Wxy ||
         p == WavePattern::Wxyxz;
}

std::optional<WaveLabel> wave_label_from_code(std::uint8_t code) {
  if (code >= kWaveLabelCount) return std::nullopt;
  return static_cast<WaveLabel>(code);
}

std::string_view wave_label_text(WaveLabel l) { return kLabelTexts.at(static_cast<std::size_t>(l)); }

std::optional<WaveLabel> wave_label_of(PointLabel p) {
  const auto code = static_cast<std::uint8_t>(p);
  if (code == 0) return std::nullopt;
  return wave_label_from_code(static_cast<std::uint8_t>(code - 1));
}

std::string_view direction_text(WaveDirection d) { return d == WaveDirection::Up ? "up" : "down"; }
std::string_view direction_variant_name(WaveDirection d) { return d == WaveDirection::Up ? "Up" : "Down"; }

std::string_view scale_text(PivotScale s) {
  switch (s) {
    case PivotScale::Fast: return "fast";
    case PivotScale::Standard: return "standard";
    case PivotScale::Slow: return "slow";
  }
  return "fast";
}

std::string_view scale_variant_name(PivotScale s) {
  switch (s) {
    case PivotScale::Fast: return "Fast";
    case PivotScale::Standard: return "Standard";
    case PivotScale::Slow: return "Slow";
  }
  return "Fast";
}

std::string_view kind_letter(PivotKind k) { return k == PivotKind::High ? "h" : "l"; }
std::string_view kind_variant_name(PivotKind k) { return k == PivotKind::High ? "High" : "Low"; }
std::string_view state_text(PivotState s) { return s == PivotState::Confirmed ? "confirmed" : "developing"; }

std::string pivot_id_text(const PivotId& id) {
  std::string out = "PivotId { scale: ";
  out += scale_variant_name(id.scale);
  out += ", time_ms: ";
  out += std::to_string(id.time_ms);
  out += ", kind: ";
  out += kind_variant_name(id.kind);
  out += " }";
  return out;
}

void append_pivot_point_text(std::string& out, const PivotId& id) {
  out += scale_text(id.scale);
  out += ':';
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), id.time_ms).ptr;
  out.append(digits.data(), end);
  out += ':';
  out += kind_letter(id.kind);
}

std::string pivot_point_text(const PivotId& id) {
  std::string out;
  append_pivot_point_text(out, id);
  return out;
}

std::string node_id_text(ChildWaveNodeId id) { return "ChildWaveNodeId(" + std::to_string(id.value) + ")"; }

std::string_view degree_relation_variant_name(DegreeRelation r) {
  switch (r) {
    case DegreeRelation::Same: return "Same";
    case DegreeRelation::OneLower: return "OneLower";
    case DegreeRelation::OneHigher: return "OneHigher";
  }
  return "Same";
}

}  // namespace vd::wave_core
