// The public records of one analysed frame: its pivots and legs, recursive
// structures, current-wave hypotheses, developing states, "classic-v5"
// variants and the frame itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wave/model/candidate.hpp"
#include "wave/model/candidate_list.hpp"
#include "wave/model/entry_list.hpp"
#include "wave/model/json_value.hpp"
#include "wave/model/shared_list.hpp"
#include "tick_bin/types.hpp"
#include "wave_core/frame.hpp"

namespace vd::wave_types {

// Plain value records that hold the result of analysing one frame, with PublicWaveFrame as the
// outermost owner. Pivots, legs, structures, hypotheses and states refer to one another through
// string ids rather than pointers, so copying or moving a record leaves its references intact.
// Nothing here resolves or checks an id; the code that fills the records has to keep them
// matching. Equality is memberwise throughout, so a field added to a record joins the comparison
// by itself.
struct PublicPivot {
  std::string id;
  std::int64_t time_ms = 0;
  double price = 0;
  std::string kind;   // "high" / "low"
  std::string state;  // "confirmed" / "developing"
  std::optional<std::int64_t> confirmed_at_ms;
  double strength_atr = 0;
  bool provisional = false;
  friend bool operator==(const PublicPivot&, const PublicPivot&) = default;
};

// The times and prices of both ends stand beside the pivot ids as separate values. A change to a
// pivot does not reach them, so a leg has to be rebuilt together with the pivots it names.
struct PublicLeg {
  std::string id;
  std::string start_pivot_id;
  std::string end_pivot_id;
  std::string direction;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double start_price = 0;
  double end_price = 0;
  std::uint64_t bar_count = 0;
  // Compared exactly, like the other doubles in these records: a difference in the last bit makes
  // two legs unequal, and a NaN makes a leg unequal even to its own copy.
  double atr_multiple = 0;
  bool provisional = false;
  friend bool operator==(const PublicLeg&, const PublicLeg&) = default;
};

struct PublicTreeNodeEvidence {
  std::string source_candidate_id;
  std::vector<std::string> passed_rule_ids;
  std::vector<std::string> passed_combination_rule_ids;
  // An absent value and an empty string are different states and compare unequal.
  std::optional<std::string> subdivision;
  friend bool operator==(const PublicTreeNodeEvidence&, const PublicTreeNodeEvidence&) = default;
};

// Nodes do not contain one another. The tree is spelled out through child_ids, which keeps the
// record free of recursive ownership and lets a structure store its nodes in one flat vector.
struct PublicWaveTreeNode {
  std::string id;
  std::optional<std::string> source_candidate_id;
  std::string role;
  // Signed and one byte wide. JsonValue has a constructor for this type that widens it to 64 bits,
  // so -1 is written as the number -1 and not as a character.
  std::int8_t degree_offset = 0;
  std::string direction;
  std::string node_type;
  std::string state;
  std::optional<std::string> pattern_type;
  std::optional<std::string> start_pivot_id;
  std::optional<std::string> end_pivot_id;
  std::string end_state;
  std::vector<std::string> child_ids;
  std::uint64_t validated_depth = 0;
  std::vector<PublicTreeNodeEvidence> evidence;
  // Starts as an empty array, so push() works at once and an untouched node gives [] rather than
  // null. On a null value push() would throw, because it takes the array alternative with
  // std::get.
  JsonValue invalidation = JsonValue::array();
  JsonValue projection;  // object or null
  friend bool operator==(const PublicWaveTreeNode&, const PublicWaveTreeNode&) = default;
};

// Owns its nodes by value in one vector; root_node_id names the entry point by id, so the order of
// the vector need not carry the shape of the tree.
struct PublicRecursiveStructure {
  std::string id;
  std::string candidate_id;
  std::string profile;
  std::string subdivision;
  std::string state;
  std::uint64_t requested_depth = 0;
  std::uint64_t validated_depth = 0;
  std::vector<std::string> unresolved_reasons;
  std::string grammar_canonical_fingerprint;
  std::string grammar_lineage_fingerprint;
  std::string root_node_id;
  std::vector<std::string> child_roles;
  std::vector<std::string> child_source_candidate_ids;
  std::vector<std::string> child_pattern_types;
  bool complete_five_three_five = false;
  std::optional<std::string> wave_c_child_source_candidate_id;
  std::vector<PublicWaveTreeNode> nodes;
  bool all_terminal_confirmed = false;
  friend bool operator==(const PublicRecursiveStructure&, const PublicRecursiveStructure&) = default;
};

struct PublicHypothesisInvalidation {
  std::string id;
  std::vector<std::string> source_rule_ids;
  double boundary_price = 0;
  std::string invalid_relation;
  std::vector<std::string> involved_pivot_ids;
  std::string message_key;
  friend bool operator==(const PublicHypothesisInvalidation&, const PublicHypothesisInvalidation&) = default;
};

struct PublicHypothesisTransition {
  std::string kind;
  std::string from_state;
  std::string to_state;
  std::int64_t at_ms = 0;
  std::optional<std::string> previous_hypothesis_id;
  std::optional<std::string> related_hypothesis_id;
  std::vector<std::string> invalidation_ids;
  friend bool operator==(const PublicHypothesisTransition&, const PublicHypothesisTransition&) = default;
};

struct PublicWaveHypothesis {
  std::string id;
  std::string lineage_id;
  std::string scope_id;
  std::string source_id;
  std::string source_kind;
  // Optional because 0 is a usable rank: no rank and rank 0 have to stay distinguishable.
  std::optional<std::uint64_t> source_rank;
  std::string pattern_type;
  std::string direction;
  std::vector<std::string> pivot_ids;
  std::uint64_t endpoint_bar_index = 0;
  std::int64_t endpoint_time_ms = 0;
  std::string terminal_pivot_state;
  std::uint64_t target_point_count = 0;
  std::string state;
  std::optional<std::string> c_wave_stage;
  std::optional<std::string> recursive_tree_id;
  std::uint64_t recursive_requested_depth = 0;
  std::uint64_t recursive_validated_depth = 0;
  std::optional<std::string> recursive_state;
  std::vector<std::string> recursive_unresolved_reasons;
  bool complete_five_three_five = false;
  bool all_recursive_terminals_confirmed = false;
  std::vector<std::string> evidence;
  std::vector<PublicHypothesisInvalidation> invalidation;
  std::optional<std::string> projection_id;
  bool is_current = false;
  // Held by value and absent when there is none; an absent transition compares unequal to a
  // present one whose fields are all at their defaults.
  std::optional<PublicHypothesisTransition> transition;
  friend bool operator==(const PublicWaveHypothesis&, const PublicWaveHypothesis&) = default;
};

struct PublicCurrentWave {
  std::string profile;
  std::int64_t cursor_time_ms = 0;
  // A step shares the hypotheses it gives again unchanged with the frame before.
  EntryList<PublicWaveHypothesis> hypotheses;
  EntryList<PublicWaveHypothesis> retired_hypotheses;
  // An id rather than an index or pointer, so it does not depend on a position in the list or on
  // which frame's storage the entries live in.
  std::optional<std::string> selected_hypothesis_id;
  friend bool operator==(const PublicCurrentWave&, const PublicCurrentWave&) = default;
};

struct PublicDevelopingState {
  std::string id;
  std::string pattern_type;
  std::string direction;
  std::vector<std::string> pivot_ids;
  std::vector<std::string> edge_ids;
  std::vector<PublicAnchor> anchors;
  std::string current_label;
  std::vector<std::string> completed_labels;
  std::optional<std::string> expected_final_label;
  // Zero is a valid index, so absence needs its own state; test has_value() rather than comparing
  // with 0.
  std::optional<std::uint64_t> endpoint_bar_index;
  bool is_current = false;
  PublicConfirmation confirmation;
  friend bool operator==(const PublicDevelopingState&, const PublicDevelopingState&) = default;
};

struct PublicV5Candidate {
  std::string id;
  std::string lineage_id;
  std::string variant;
  std::string direction;
  std::vector<std::string> parent_pivot_ids;
  std::vector<std::string> child_pivot_ids;
  bool valid = false;
  bool provisional = false;
  std::vector<WaveRuleEvidence> hard_rule_evidence;
  // Members are kept sorted by key: setting "b" and then "a" stores a, b, so two contexts built in
  // different orders still compare equal and write the same text.
  JsonValue context = JsonValue::object();
  friend bool operator==(const PublicV5Candidate&, const PublicV5Candidate&) = default;
};

struct PublicWaveFrame {
  WaveFrameRole role = WaveFrameRole::Primary;
  tickbin::Granularity granularity = tickbin::Granularity::M1;
  wave_core::FrameProfile profile = wave_core::FrameProfile::ClassicV1Fast;
  std::int64_t source_start_ms = 0;
  // The first millisecond after the range. With a start of 0 and an end of 60000 the last covered
  // millisecond is 59999, and the length is simply end minus start.
  std::int64_t source_end_exclusive_ms = 0;
  std::string source_fingerprint;
  std::uint64_t bar_count = 0;
  std::uint64_t warmup_bar_count = 0;
  bool has_forming_bar = false;
  std::optional<std::int64_t> confirmed_through_ms;
  std::optional<std::int64_t> provisional_from_ms;
  // A step shares the pivots and legs that came again unchanged, one by one,
  // and the recursive structures when they all did, with the frame before.
  EntryList<PublicPivot> pivots;
  EntryList<PublicLeg> legs;
  CandidateList candidates;
  SharedList<PublicRecursiveStructure> recursive_structures;
  PublicCurrentWave current_wave;
  // A plain vector, so copying a frame duplicates these candidates in full.
  std::vector<PublicV5Candidate> v5_candidates;
  std::optional<std::string> selected_candidate_id;
  std::optional<std::string> current_candidate_id;
  std::vector<PublicDevelopingState> developing_states;
  std::optional<std::string> current_developing_state_id;
  // Starts as an empty object because set() throws on a null value. Equality also looks at the
  // stored number form: an unsigned 1 and a signed 1 are both written as 1 but compare unequal, so
  // a producer should keep one type per key.
  JsonValue diagnostics = JsonValue::object();
  // Members are compared in declaration order and the first difference ends the comparison, so
  // frames that differ in role or range are told apart before the long lists are read.
  friend bool operator==(const PublicWaveFrame&, const PublicWaveFrame&) = default;
};

}  // namespace vd::wave_types
