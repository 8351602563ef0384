// Fifth-wave variants of classic-v5: for each ranked impulse, whether wave
// five is a valid truncation (it ends without passing wave three's end) and
// whether wave one, three or five is an extension (itself a complete
// lower-degree impulse between the parent's pivots, and clearly the longest
// actionary wave, proven by a typed child-wave grammar). The search runs under
// three budgets spent in a fixed order, so equal input gives equal output;
// it never fails: unusable input only shrinks the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/child_grammar.hpp"
#include "wave_core/evidence.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::extension {

inline constexpr std::string_view kSearchProfile = "classic-v5-variant-search-v1";
inline constexpr std::string_view kTruncationProfile = "classic-v5-truncation-v1";
inline constexpr std::string_view kExtensionProfile = "classic-v5-extension-v1";
inline constexpr std::size_t kMaxPublicCandidates = 32;
inline constexpr std::size_t kMaxParentCandidates = 128;
inline constexpr std::size_t kMaxChildEvaluations = 4096;

// One ranked impulse of the frame.
struct ImpulseParent {
  std::string id;
  std::vector<WavePivot> pivots;
};

// Clamped to 32, 128 and 4096.
struct VariantBudgets {
  std::size_t public_candidate_budget = kMaxPublicCandidates;
  std::size_t parent_candidate_budget = kMaxParentCandidates;
  std::size_t child_evaluation_budget = kMaxChildEvaluations;
};

enum class VariantTruncationReason : std::uint8_t {
  ParentCandidateBudget = 0,
  ChildEvaluationBudget = 1,
  PublicCandidateBudget = 2,
};
std::string_view truncation_reason_text(VariantTruncationReason r);  // "parentCandidateBudget", ...

enum class VariantKind : std::uint8_t { TruncatedFifth = 0, Extension1 = 1, Extension3 = 2, Extension5 = 3 };
std::string_view variant_kind_text(VariantKind k);  // "truncatedFifth", "extension1", ...

enum class VariantGuidelineStatus : std::uint8_t { Unavailable = 0 };

// A named placeholder for a guideline the variant does not measure yet.
struct VariantGuideline {
  std::string code;  // "TRN-G-001", "EXT-G-003"
  VariantGuidelineStatus status = VariantGuidelineStatus::Unavailable;
  std::string message_key;
  bool operator==(const VariantGuideline&) const = default;
};

// A hard verdict of a variant, shaped like a rule finding; the rule is one of
// the variant rules TRN-H-001, EXT-H-001, EXT-H-002.
struct VariantFinding {
  std::string code;
  RuleStatus status = RuleStatus::Passed;
  std::vector<EvidenceValue> actual;
  std::vector<EvidenceValue> expected;
  std::vector<PivotId> involved_pivots;
  std::string message_key;
  bool failed() const { return status == RuleStatus::Failed; }
  bool operator==(const VariantFinding&) const = default;
};

struct TruncationDetails {
  std::uint32_t version = 1;
  std::string profile{kTruncationProfile};
  CandidateEvaluation parent_evaluation;  // as a classic-v1 impulse
  VariantFinding finding;                 // TRN-H-001
  std::vector<VariantGuideline> guidelines;
  bool valid = false;
  WaveDirection direction = WaveDirection::Up;
};

// The degrees of an extension's proof: the parent at 0, the selected wave one
// lower, its five waves one lower again.
struct ExtensionChildDegree {
  bool validated = false;
  child_grammar::WaveRole selected_role = child_grammar::WaveRole::One;
  std::int8_t root_degree = 0;
  std::int8_t selected_child_degree = -1;
  std::int8_t terminal_degree = -2;
  DegreeRelation root_to_selected_relation = DegreeRelation::OneLower;
  DegreeRelation selected_to_terminal_relation = DegreeRelation::OneLower;
  // When validated:
  std::optional<std::string> canonical_grammar_id;
  std::optional<std::string> lineage_grammar_id;
  std::optional<std::uint64_t> node_count;
  std::optional<std::uint64_t> max_depth;
};

struct ExtensionDetails {
  std::uint32_t version = 1;
  std::string profile{kExtensionProfile};
  CandidateEvaluation parent_evaluation;
  CandidateEvaluation child_evaluation;
  std::vector<VariantFinding> findings;  // EXT-H-001 lead, EXT-H-002 binding
  std::vector<VariantGuideline> guidelines;
  ExtensionChildDegree child_degree;
  bool valid = false;
  WaveDirection direction = WaveDirection::Up;
  std::uint8_t selected_wave = 0;  // 0, 1, 2: waves one, three, five
};

struct FifthWaveVariant {
  std::string candidate_id;
  std::string parent_candidate_id;
  std::optional<std::string> child_candidate_id;  // extensions: the child impulse's candidate key
  std::vector<WavePivot> parent_pivots;
  std::vector<WavePivot> child_pivots;  // extensions: the six pivots of the child window
  WaveDirection direction = WaveDirection::Up;
  bool provisional = false;  // a developing pivot in the parent or the child window
  VariantKind kind = VariantKind::TruncatedFifth;
  std::variant<TruncationDetails, ExtensionDetails> details;
};

struct VariantSearchResult {
  std::string profile{kSearchProfile};
  std::vector<FifthWaveVariant> variants;
  std::size_t impulse_parents_seen = 0;
  std::size_t impulse_parents_evaluated = 0;
  std::size_t child_windows_evaluated = 0;
  std::size_t valid_truncations = 0;
  std::size_t valid_extensions = 0;
  std::uint32_t version = 1;
  bool truncated = false;
  std::optional<VariantTruncationReason> truncation_reason;  // the first reason recorded

  void note_truncation(VariantTruncationReason reason);
};

// Examines every parent (sorted by id, duplicates dropped) for a truncated
// fifth and for extensions of waves one, three and five. A tick size that is
// not finite and positive, or a public budget of 0, gives the empty result.
// A raised cancel flag stops the search between parents; what it returns
// then is incomplete and the caller discards it.
VariantSearchResult search_fifth_wave_variants(std::span<const ImpulseParent> parents,
                                               std::span<const WavePivot> frame_pivots, double tick_size,
                                               VariantBudgets budgets, bool parents_truncated,
                                               const CancelFlag* cancel = nullptr);

// The grammar that proves an extension of the selected wave (0, 1, 2): the
// parent impulse at degree 0, its five waves one lower, the selected one an
// impulse of the six child pivots one lower again. Nothing when a leg is flat,
// the pivots are too few, or the grammar does not validate.
std::optional<child_grammar::ChildWaveGrammar> check_child_grammar_limits(std::span<const WavePivot> parent_pivots,
                                                                         std::span<const WavePivot> child_pivots,
                                                                         WaveDirection direction,
                                                                         std::uint8_t selected_wave);

}  // namespace vd::wave_core::extension
