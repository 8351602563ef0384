// The public wave-count candidate and the records inside it, as the page
// draws them and as every reply, cache entry and id writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wave/model/evidence.hpp"
#include "wave/model/json_value.hpp"
#include "wave/model/shared_list.hpp"

namespace vd::wave_types {

struct PublicProjection {
  std::string id;
  std::string status;          // "active" / "resolved"
  std::string completion_leg;  // "one" .. "e"
  JsonValue target_zones = JsonValue::array();
  JsonValue channel;  // object or null
  JsonValue time_windows = JsonValue::array();
  JsonValue hard_invalidation_levels = JsonValue::array();
  JsonValue completion_intersections = JsonValue::array();
  JsonValue observation = JsonValue::object();
  SharedList<WaveRuleEvidence> evidence;
  bool provisional = false;
  friend bool operator==(const PublicProjection&, const PublicProjection&) = default;
};

struct PublicConfirmation {
  std::string terminal_pivot;
  std::string top_level_geometry;
  std::string child_grammar;
  bool complete_five_three_five = false;
  std::string parent_position;
  std::optional<std::string> parent_leg_label;  // left out of the text when absent
  std::string trend_context;
  std::string wave_degree;
  bool fully_confirmed = false;
  bool wave_c_confirmed = false;
  friend bool operator==(const PublicConfirmation&, const PublicConfirmation&) = default;
};

struct PublicComponent {
  std::string source_candidate_id;
  std::string role;
  std::string pattern_type;
  std::string direction;
  friend bool operator==(const PublicComponent&, const PublicComponent&) = default;
};

struct PublicScores {
  double fit = 0;
  double stability = 0;
  double ranking = 0;
  SharedList<WaveRuleEvidence> evidence;
  friend bool operator==(const PublicScores&, const PublicScores&) = default;
};

struct PublicCandidate {
  std::string id;
  std::string lineage_id;
  std::uint64_t rank = 0;
  bool is_current = false;
  std::string semantic_status;
  std::string classification_scope;
  std::optional<std::uint64_t> endpoint_bar_index;  // left out of the text when absent
  PublicConfirmation confirmation;
  std::string kind;  // "simple" / "combination"
  std::string pattern_type;
  std::string direction;
  std::vector<std::string> pivot_ids;
  std::vector<std::string> edge_ids;
  std::vector<PublicAnchor> anchors;
  std::vector<PublicComponent> components;
  SharedList<WaveRuleEvidence> hard_rule_evidence;
  PublicScores scores;
  PublicProjection projection;
  bool provisional = false;
  friend bool operator==(const PublicCandidate&, const PublicCandidate&) = default;
};

// A point of a hand-drawn count as the manual validation reply carries it.
struct PublicManualAnchor {
  std::string anchor_id;
  std::string label;
  std::int64_t time_ms = 0;
  double price = 0;
};

// The confirmation of a combination candidate, also used for classic ones:
// only the terminal state, the child grammar word and the 5-3-5 flag vary.
PublicConfirmation combination_confirmation(bool terminal_developing, std::string_view child_grammar,
                                            bool complete_five_three_five);

}  // namespace vd::wave_types
