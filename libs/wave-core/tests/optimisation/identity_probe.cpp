// Writes, as text, everything the combination and variant searches decide on
// a few fixed inputs with fractional prices: ids, grammar identities, scores,
// findings and their measured values (numbers in hexadecimal floating point,
// so every bit shows). The same source is built against the engine compiled
// at -O0 and at the release optimisation; a test compares the two outputs, so
// a change that lets the optimiser alter a result (contracted multiply-adds,
// excess precision, unsafe maths flags) is caught.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "../candidate_fixtures.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/extension.hpp"

namespace {

using namespace vd::wave_core;

void print_value(const EvidenceValue& v) {
  std::printf(" %s=", v.key.c_str());
  std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, double>) {
          std::printf("%a", x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          std::printf("%lld", static_cast<long long>(x));
        } else if constexpr (std::is_same_v<T, bool>) {
          std::printf("%s", x ? "true" : "false");
        } else if constexpr (std::is_same_v<T, UnavailableNumber>) {
          std::printf("unavailable");
        } else {
          std::printf("%s", x.c_str());
        }
      },
      v.value);
}

template <class Finding>
void print_finding(const char* name, const Finding& f) {
  std::printf("  %s %s status=%d", name, f.message_key.c_str(), static_cast<int>(f.status));
  for (const auto& v : f.actual) print_value(v);
  std::printf(" |");
  for (const auto& v : f.expected) print_value(v);
  std::printf("\n");
}

// Pivots alternating from a low, five bars apart from bar 10.
std::vector<WavePivot> pivots_at(const std::vector<double>& prices) {
  return vd::wave_core::testing::count_pivots(prices, WaveDirection::Up);
}

// A rising path cut into components that share their joints: zigzag up,
// flat down, zigzag up, ... with uneven fractional legs.
void combinations() {
  std::vector<double> prices{100.013};
  const std::size_t components = 9;
  for (std::size_t i = 0; i < components; ++i) {
    const double a = prices.back();
    const double f = 1.0 + 0.0371 * static_cast<double>(i);
    if (i % 2 == 0) {
      for (const double step : {10.37 * f, 4.11 * f, 15.53 * f}) prices.push_back(a + step);
    } else {
      for (const double step : {-10.29 * f, -0.57 * f, -11.13 * f}) prices.push_back(a + step);
    }
  }
  const auto path = pivots_at(prices);
  std::vector<combination::CombinationComponent> pool;
  for (std::size_t i = 0; i < components; ++i) {
    const bool up = i % 2 == 0;
    const auto from = path.begin() + static_cast<std::ptrdiff_t>(3 * i);
    pool.push_back({"c" + std::to_string(i), {from, from + 4}, static_cast<std::uint16_t>(6000 + (i * 373) % 4000),
                    up ? WaveDirection::Up : WaveDirection::Down, up ? WavePattern::Zigzag : WavePattern::Flat});
  }
  for (const int v : {3, 4}) {
    const auto outcome = combination::search_combinations(RuleSet::classic(v), pool, 0.001, {});
    if (!outcome) {
      std::printf("combination error %s\n", outcome.error().message().c_str());
      continue;
    }
    const auto& s = outcome->stats;
    std::printf("combinations v%d: %zu truncated=%d valid components=%llu evaluated=%llu invalid=%llu states=%llu\n",
                v + 1, outcome->combinations.size(), outcome->truncated,
                static_cast<unsigned long long>(s.valid_component_count),
                static_cast<unsigned long long>(s.evaluated_combination_count),
                static_cast<unsigned long long>(s.invalid_combination_count),
                static_cast<unsigned long long>(s.derivation_state_count));
    for (const auto& c : outcome->combinations) {
      std::printf(" %llu %s %s %s score=%u/%u/%llu\n", static_cast<unsigned long long>(c.rank),
                  c.evaluation.candidate_id.c_str(), c.evaluation.canonical_id.value_or("-").c_str(),
                  c.evaluation.lineage_id.value_or("-").c_str(), c.score.weakest_component_basis_points,
                  c.score.mean_component_basis_points,
                  static_cast<unsigned long long>(c.score.confirmed_component_count));
      for (const auto& f : c.evaluation.evidence) print_finding("finding", f);
    }
  }
}

void print_variants(const char* name, const extension::VariantSearchResult& r) {
  std::printf("variants %s: %zu seen=%zu windows=%zu truncations=%zu extensions=%zu\n", name, r.variants.size(),
              r.impulse_parents_seen, r.child_windows_evaluated, r.valid_truncations, r.valid_extensions);
  for (const auto& v : r.variants) {
    std::printf(" %s kind=%d provisional=%d child=%s\n", v.candidate_id.c_str(), static_cast<int>(v.kind),
                v.provisional, v.child_candidate_id.value_or("-").c_str());
    if (const auto* t = std::get_if<extension::TruncationDetails>(&v.details)) {
      print_finding("truncation", t->finding);
    } else {
      const auto& e = std::get<extension::ExtensionDetails>(v.details);
      for (const auto& f : e.findings) print_finding("extension", f);
      std::printf("  grammar %s %s\n", e.child_degree.canonical_grammar_id.value_or("-").c_str(),
                  e.child_degree.lineage_grammar_id.value_or("-").c_str());
    }
  }
}

void variants() {
  // A fifth wave ending at, within half a tick of, and just beyond wave three.
  for (const double p5 : {100.0, 100.00004, 100.00005, 100.0001}) {
    const auto f = pivots_at({90.0, 96.0, 93.0, 100.0, 97.0, p5});
    const std::vector<extension::ImpulseParent> parents{{"t", f}};
    print_variants(std::to_string(p5).c_str(), extension::search_fifth_wave_variants(parents, f, 0.0001, {}, false));
  }
  // Wave three subdivides into an impulse; prices scaled off round numbers.
  std::vector<double> prices;
  for (const double p : {100, 110, 105, 115, 112, 125, 120, 135, 128, 138}) prices.push_back(p * 1.0137 + 0.0011);
  const auto f = pivots_at(prices);
  const std::vector<extension::ImpulseParent> parents{{"p", {f[0], f[1], f[2], f[7], f[8], f[9]}}};
  print_variants("extension", extension::search_fifth_wave_variants(parents, f, 0.001, {}, false));
}

}  // namespace

int main() {
  combinations();
  variants();
  return 0;
}
