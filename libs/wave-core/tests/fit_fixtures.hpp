// Counts made in code for the fit tests: points at given prices and bar
// indexes, kinds alternating from the origin (a low when the first leg rises).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/scoring/fit.hpp"

namespace vd::wave_core::testing {

// bars: the bar index of every point; empty means ten bars per leg from 100.
inline std::vector<WavePivot> fit_points(std::initializer_list<double> prices,
                                         std::initializer_list<std::uint64_t> bars = {}) {
  const std::vector<double> price_list(prices);
  const std::vector<std::uint64_t> bar_list(bars);
  std::vector<WavePivot> points;
  bool high = price_list.size() > 1 && price_list[1] < price_list[0];
  for (std::size_t i = 0; i < price_list.size(); ++i) {
    WavePivot p;
    p.bar_index = bar_list.empty() ? 100 + 10 * i : bar_list[i];
    p.scale = PivotScale::Standard;
    p.time_ms = static_cast<std::int64_t>(p.bar_index * 60'000u);  // wraps for the out-of-range cases
    p.price = price_list[i];
    p.kind = high ? PivotKind::High : PivotKind::Low;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    p.strength_atr = 2;
    p.confirmed_at_ms = static_cast<std::int64_t>((p.bar_index + 1) * 60'000u);
    points.push_back(p);
    high = !high;
  }
  return points;
}

inline std::vector<PivotId> ids_at(const std::vector<WavePivot>& points, std::initializer_list<std::size_t> indexes) {
  std::vector<PivotId> out;
  for (const std::size_t i : indexes) out.push_back(points[i].id);
  return out;
}

// The value under the key, or a Text "missing" under it.
inline EvidenceValue value_of(const std::vector<EvidenceValue>& values, std::string_view key) {
  for (const EvidenceValue& v : values) {
    if (v.key == key) return v;
  }
  return EvidenceValue::text(std::string(key), "missing");
}

inline std::vector<scoring::Score> raw_scores(const std::vector<scoring::ScoreEvidence>& records) {
  std::vector<scoring::Score> out;
  for (const scoring::ScoreEvidence& e : records) out.push_back(e.raw_score);
  return out;
}

inline std::vector<scoring::Score> contributions(const std::vector<scoring::ScoreEvidence>& records) {
  std::vector<scoring::Score> out;
  for (const scoring::ScoreEvidence& e : records) out.push_back(e.contribution);
  return out;
}

inline scoring::Scored<scoring::WeightedScore> fit(WavePattern pattern, const std::vector<WavePivot>& points,
                                                   double tick_size = 0.01, std::string_view rule_set = "classic-v5") {
  return scoring::fit::fit_score(RuleSet::from_id(rule_set), pattern, points, tick_size);
}

// One count's fit: its raw scores, aggregate and exact contributions.
struct FitCase {
  const char* name;
  std::vector<WavePivot> points;
  std::vector<scoring::Score> raw;
  scoring::Score fit;
  std::vector<scoring::Score> contributions;
};

inline void check_fit_cases(WavePattern pattern, const std::vector<FitCase>& cases,
                            std::string_view rule_set = "classic-v5") {
  for (const FitCase& c : cases) {
    const auto r = fit(pattern, c.points, 0.01, rule_set);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(raw_scores(r->evidence), c.raw) << c.name;
    EXPECT_EQ(r->score, c.fit) << c.name;
    EXPECT_EQ(contributions(r->evidence), c.contributions) << c.name;
  }
}

// The fit's failure text, or "ok".
inline std::string fit_failure(WavePattern pattern, const std::vector<WavePivot>& points, double tick_size = 0.01,
                               std::string_view rule_set = "classic-v5") {
  const auto r = fit(pattern, points, tick_size, rule_set);
  return r ? std::string("ok") : r.error().message();
}

}  // namespace vd::wave_core::testing
