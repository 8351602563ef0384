#include "wave_core/teaching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <span>

#include "wave_core/exact.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/scoring/stability.hpp"

namespace vd::wave_core::teaching {

namespace {

using E = TeachingExercise;
using P = WavePattern;
using scoring::EvidenceDimension;
using scoring::ScoreEvidence;

constexpr std::string_view kConsideredCount = "teaching considered candidate count exceeds limit";
constexpr std::string_view kPublicCount = "teaching public candidate count exceeds limit";
constexpr std::string_view kConsideredId = "teaching considered candidate id is invalid";
constexpr std::string_view kPublicId = "teaching public candidate id is invalid";
constexpr std::string_view kDegreeRange = "teaching relative degree is outside supported range";
constexpr std::string_view kInvalidationFinite = "teaching invalidation price must be finite";
constexpr std::string_view kTargetFinite = "teaching target price must be finite";
constexpr std::string_view kPatternUnsupported = "teaching pattern is unsupported by the rule set";
constexpr std::string_view kCandidatePrice = "teaching candidate price exceeds supported numeric range";
constexpr std::string_view kAnswerPrice = "teaching answer price exceeds supported numeric range";
constexpr std::string_view kInvalidationAnswer = "teaching invalidation answer exceeds supported numeric range";
constexpr std::string_view kInvalidationReference = "teaching invalidation reference exceeds supported numeric range";
constexpr std::string_view kTargetAnswer = "teaching target answer exceeds supported numeric range";
constexpr std::string_view kTargetReference = "teaching target reference exceeds supported numeric range";

constexpr u128 kOneTick = 1'000'000;

WaveAnalysisError invalid(std::string_view text) { return WaveAnalysisError::InvalidSetting{text}; }

// The next code point of valid UTF-8 (no overlong forms, no surrogates, at
// most U+10FFFF), or none.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  at += length;
  return cp;
}

// The Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool needs_answer(E exercise) { return exercise == E::Degree || exercise == E::Invalidation || exercise == E::Target; }

bool degree_in_range(const std::optional<std::int8_t>& d) {
  return !d || (*d >= -kMaxRelativeDegree && *d <= kMaxRelativeDegree);
}

WaveResult<i128> microticks(double price, double tick_size, std::string_view failure) {
  auto m = price_to_microticks(price, tick_size);
  if (!m) return unexpected(invalid(failure));
  return *m;
}

u128 distance(i128 a, i128 b) { return a >= b ? static_cast<u128>(a) - static_cast<u128>(b) : static_cast<u128>(b) - static_cast<u128>(a); }

// 100 within one tick, else one point off for every started tick beyond it.
std::uint8_t closeness_score(u128 d) {
  if (d <= kOneTick) return 100;
  const u128 ticks = (d - kOneTick + kOneTick - 1) / kOneTick;
  return static_cast<std::uint8_t>(100 - std::min<u128>(100, ticks));
}

// Nearest distance to a reference, when there was any reference.
struct Judgement {
  bool judged = false;
  bool correct = false;
  std::uint8_t score = 0;
};
Judgement judge(std::optional<u128> nearest) {
  if (!nearest) return {};
  return Judgement{true, *nearest <= kOneTick, closeness_score(*nearest)};
}

// The rounded percentage of the applied records in the given dimensions.
std::optional<std::uint8_t> percentage(std::span<const ScoreEvidence> evidence,
                                       std::initializer_list<EvidenceDimension> dimensions) {
  i128 weights = 0;
  i128 weighted = 0;
  for (const ScoreEvidence& e : evidence) {
    if (e.status != scoring::EvidenceStatus::Applied) continue;
    if (std::find(dimensions.begin(), dimensions.end(), e.dimension) == dimensions.end()) continue;
    weights += e.weight;
    weighted += static_cast<i128>(e.raw_score) * e.weight;
  }
  if (weights == 0) return std::nullopt;
  const i128 basis_points = (weighted + weights / 2) / weights;
  return static_cast<std::uint8_t>(std::min<i128>(100, (basis_points + 50) / 100));
}

std::uint8_t share(std::uint64_t part, std::uint64_t whole) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, (part * 100 + whole / 2) / whole));
}

WaveStatus check_limits(const TeachingAttempt& attempt, const TeachingReference& reference) {
  if (attempt.considered_candidate_ids.size() > kMaxConsideredIds) return unexpected(invalid(kConsideredCount));
  if (reference.public_candidates.size() > kMaxPublicCandidates) return unexpected(invalid(kPublicCount));
  for (const std::string& id : attempt.considered_candidate_ids) {
    if (!teaching_id_valid(id)) return unexpected(invalid(kConsideredId));
  }
  for (const RankedCandidate& c : reference.public_candidates) {
    if (!teaching_id_valid(c.id)) return unexpected(invalid(kPublicId));
  }
  if (!degree_in_range(attempt.relative_degree_answer) || !degree_in_range(reference.reference_relative_degree)) {
    return unexpected(invalid(kDegreeRange));
  }
  if (attempt.invalidation_answer && !std::isfinite(*attempt.invalidation_answer)) {
    return unexpected(invalid(kInvalidationFinite));
  }
  if (attempt.target_answer && !std::isfinite(*attempt.target_answer)) return unexpected(invalid(kTargetFinite));
  return {};
}

// Same pattern, direction and points: bar and time exactly, price within a tick.
WaveResult<bool> matches(const RankedCandidate& c, const manual::ManualCount& count) {
  if (c.evaluation.pattern != count.pattern || c.evaluation.direction != count.direction ||
      c.points.size() != count.anchors.size()) {
    return false;
  }
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const WavePivot& p = c.points[i];
    const manual::ManualAnchor& a = count.anchors[i];
    if (p.bar_index != a.bar_index || p.time_ms != a.time_ms) return false;
    auto reference = microticks(p.price, count.tick_size, kCandidatePrice);
    if (!reference) return unexpected(std::move(reference).error());
    auto drawn = microticks(a.price, count.tick_size, kAnswerPrice);
    if (!drawn) return unexpected(std::move(drawn).error());
    if (distance(*reference, *drawn) > kOneTick) return false;
  }
  return true;
}

WaveResult<Judgement> judge_invalidation(double answer, std::span<const RankedCandidate* const> matched,
                                         double tick_size) {
  auto a = microticks(answer, tick_size, kInvalidationAnswer);
  if (!a) return unexpected(std::move(a).error());
  std::optional<u128> nearest;
  for (const RankedCandidate* c : matched) {
    for (const projection::HardInvalidationLevel& level : c->projection.definition.hard_invalidation_levels) {
      auto b = microticks(level.boundary_price, tick_size, kInvalidationReference);
      if (!b) return unexpected(std::move(b).error());
      nearest = std::min(nearest.value_or(distance(*a, *b)), distance(*a, *b));
    }
  }
  return judge(nearest);
}

WaveResult<Judgement> judge_target(double answer, std::span<const RankedCandidate* const> matched, double tick_size) {
  auto a = microticks(answer, tick_size, kTargetAnswer);
  if (!a) return unexpected(std::move(a).error());
  std::optional<u128> nearest;
  for (const RankedCandidate* c : matched) {
    for (const projection::PriceTargetZone& zone : c->projection.target_zones) {
      if (zone.status == projection::ProjectionStatus::Unavailable) continue;
      auto lower = microticks(zone.lower_price, tick_size, kTargetReference);
      if (!lower) return unexpected(std::move(lower).error());
      auto upper = microticks(zone.upper_price, tick_size, kTargetReference);
      if (!upper) return unexpected(std::move(upper).error());
      const i128 lo = std::min(*lower, *upper);
      const i128 hi = std::max(*lower, *upper);
      const u128 d = *a < lo ? distance(*a, lo) : *a > hi ? distance(*a, hi) : 0;
      nearest = std::min(nearest.value_or(d), d);
    }
  }
  return judge(nearest);
}

}  // namespace

std::string_view exercise_text(TeachingExercise e) {
  static constexpr std::array<std::string_view, 9> kTexts = {"free",     "impulse", "diagonal",     "abc",   "flat",
                                                             "triangle", "degree",  "invalidation", "target"};
  const auto i = static_cast<std::size_t>(e);
  return i < kTexts.size() ? kTexts[i] : std::string_view();
}

std::optional<TeachingExercise> exercise_from_text(std::string_view text) {
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(E::Target); ++i) {
    if (exercise_text(static_cast<E>(i)) == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

std::string_view teaching_result_text(TeachingResult r) {
  static constexpr std::array<std::string_view, 4> kTexts = {"valid", "invalid", "inconclusive", "incomplete"};
  const auto i = static_cast<std::size_t>(r);
  return i < kTexts.size() ? kTexts[i] : std::string_view();
}

bool exercise_fits(TeachingExercise exercise, WavePattern pattern) {
  switch (exercise) {
    case E::Free:
    case E::Degree:
    case E::Invalidation:
    case E::Target: return true;
    case E::Impulse: return pattern == P::Impulse;
    case E::Diagonal: return pattern == P::Diagonal;
    case E::Abc: return pattern == P::Zigzag;
    case E::Flat: return pattern == P::Flat || pattern == P::ExpandedFlat || pattern == P::RunningFlat;
    case E::Triangle:
      return pattern == P::ContractingTriangle || pattern == P::BarrierTriangle || pattern == P::ExpandingTriangle;
  }
  return false;
}

bool teaching_id_valid(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  bool only_space = true;
  for (std::size_t at = 0; at < id.size();) {
    const auto cp = next_code_point(id, at);
    if (!cp) return false;
    only_space = only_space && white_space(*cp);
  }
  return !only_space;
}

WaveResult<TeachingEvaluation> evaluate_teaching_attempt(const TeachingAttempt& attempt,
                                                         const TeachingReference& reference) {
  if (auto limits = check_limits(attempt, reference); !limits) return unexpected(std::move(limits).error());
  const manual::ManualCount& count = attempt.answer;
  auto checked = manual::validate_manual_count(count);
  if (!checked) return unexpected(std::move(checked).error());
  TeachingEvaluation out;
  out.manual_validation = std::move(*checked);
  const manual::ManualValidity validity = out.manual_validation.validity;
  const bool valid = validity == manual::ManualValidity::Valid;

  const auto definition = pattern_definition(count.rule_set, count.pattern);
  if (!definition || definition->point_count == 0) return unexpected(invalid(kPatternUnsupported));
  const std::uint8_t completeness = share(count.anchors.size(), definition->point_count);

  // The target exercise has no reference under classic-v5: nothing fits it.
  const bool v5_target = attempt.exercise == E::Target && count.rule_set == RuleSet::classic(4);
  const bool fits = !v5_target && exercise_fits(attempt.exercise, count.pattern);

  std::vector<const RankedCandidate*> eligible;
  if (!v5_target) {
    for (const RankedCandidate& c : reference.public_candidates) {
      if (c.rank != 0 && c.evaluation.hard_valid && c.evaluation.rule_set == count.rule_set &&
          exercise_fits(attempt.exercise, c.evaluation.pattern)) {
        eligible.push_back(&c);
      }
    }
    std::stable_sort(eligible.begin(), eligible.end(), [](const RankedCandidate* a, const RankedCandidate* b) {
      return std::tie(a->rank, a->id, a->sort_text) < std::tie(b->rank, b->id, b->sort_text);
    });
  }

  std::vector<const RankedCandidate*> matched;
  if (valid && fits) {
    for (const RankedCandidate* c : eligible) {
      auto m = matches(*c, count);
      if (!m) return unexpected(std::move(m).error());
      if (*m) matched.push_back(c);
    }
  }

  TeachingScores& scores = out.scores;
  scores.structure = completeness;
  if (valid) {
    const WaveCandidate candidate = manual::manual_candidate(count);
    auto scored = scoring::stability_score(candidate.rule_set, candidate.pattern, candidate.points,
                                           candidate.tick_size, candidate.points.size() - 1, 0);
    if (!scored) return unexpected(std::move(scored).error());
    const std::span<const ScoreEvidence> fit = scored->fit_evidence;
    if (const auto shape = percentage(fit, {EvidenceDimension::GeometricAlternation,
                                            EvidenceDimension::BoundaryContraction})) {
      scores.structure = static_cast<std::uint8_t>((completeness + *shape + 1) / 2);
    }
    scores.fibonacci = v5_target ? 0 : percentage(fit, {EvidenceDimension::PriceGeometry}).value_or(0);
    scores.timing = percentage(fit, {EvidenceDimension::TimeGeometry}).value_or(0);
  }

  if (attempt.relative_degree_answer && reference.reference_relative_degree) {
    const int d = std::abs(*attempt.relative_degree_answer - *reference.reference_relative_degree);
    scores.degree = d <= 3 ? static_cast<std::uint8_t>(100 - 25 * d) : 0;
  }

  Judgement invalidation;
  if (attempt.invalidation_answer && !matched.empty()) {
    auto j = judge_invalidation(*attempt.invalidation_answer, matched, count.tick_size);
    if (!j) return unexpected(std::move(j).error());
    invalidation = *j;
  }
  Judgement target;
  if (attempt.target_answer && !matched.empty() && !v5_target) {
    auto j = judge_target(*attempt.target_answer, matched, count.tick_size);
    if (!j) return unexpected(std::move(j).error());
    target = *j;
  }
  if (attempt.exercise == E::Target && target.judged) scores.fibonacci = target.score;

  const bool answered = attempt.exercise == E::Degree         ? attempt.relative_degree_answer.has_value()
                        : attempt.exercise == E::Invalidation ? attempt.invalidation_answer.has_value()
                        : attempt.exercise == E::Target       ? attempt.target_answer.has_value()
                                                              : true;
  using TR = TeachingResult;
  if (validity == manual::ManualValidity::Invalid) {
    out.result = TR::Invalid;
  } else if (validity == manual::ManualValidity::Incomplete) {
    out.result = TR::Incomplete;
  } else if (!fits) {
    out.result = TR::Invalid;
  } else if (needs_answer(attempt.exercise) && !answered) {
    out.result = TR::Incomplete;
  } else if (matched.empty()) {
    out.result = TR::Inconclusive;
  } else if (attempt.exercise == E::Degree && !reference.reference_relative_degree) {
    out.result = TR::Inconclusive;
  } else if (attempt.exercise == E::Degree && scores.degree != 100) {
    out.result = TR::Invalid;
  } else if (attempt.exercise == E::Invalidation && !invalidation.judged) {
    out.result = TR::Inconclusive;
  } else if (attempt.exercise == E::Invalidation && !invalidation.correct) {
    out.result = TR::Invalid;
  } else if (attempt.exercise == E::Target && !target.judged) {
    out.result = TR::Inconclusive;
  } else if (attempt.exercise == E::Target && !target.correct) {
    out.result = TR::Invalid;
  } else {
    out.result = TR::Valid;
    out.accepted_alternative =
        std::none_of(matched.begin(), matched.end(), [](const RankedCandidate* c) { return c->rank == 1; });
  }
  out.evaluation_profile = count.rule_set;

  if (const auto& evaluation = out.manual_validation.evaluation; evaluation && !evaluation->findings.empty()) {
    const auto passed = std::count_if(evaluation->findings.begin(), evaluation->findings.end(),
                                      [](const RuleFinding& f) { return !f.failed(); });
    scores.rule_validity = share(static_cast<std::uint64_t>(passed), evaluation->findings.size());
  }
  scores.risk = invalidation.judged ? invalidation.score : 0;

  std::set<std::string_view> eligible_ids;
  for (const RankedCandidate* c : eligible) eligible_ids.insert(c->id);
  std::set<std::string_view> named;
  for (const std::string& id : attempt.considered_candidate_ids) {
    if (eligible_ids.contains(id)) named.insert(id);
  }
  for (const RankedCandidate* c : matched) named.insert(c->id);
  if (!eligible_ids.empty()) scores.alternatives = share(named.size(), eligible_ids.size());

  std::set<std::string_view> seen;
  for (const RankedCandidate* c : matched) {
    if (seen.insert(c->id).second) out.matched_candidate_ids.push_back(c->id);
  }
  if (const auto& evaluation = out.manual_validation.evaluation) {
    for (const RuleFinding& f : evaluation->findings) {
      if (f.failed()) out.feedback_rule_ids.push_back(f.rule_id);
    }
    std::sort(out.feedback_rule_ids.begin(), out.feedback_rule_ids.end());
    out.feedback_rule_ids.erase(std::unique(out.feedback_rule_ids.begin(), out.feedback_rule_ids.end()),
                                out.feedback_rule_ids.end());
  }
  return out;
}

}  // namespace vd::wave_core::teaching
