/*
 * Decides whether wave settings may be stored, along two separate paths.
 * validate_wave_project_settings walks a typed record and refuses whatever breaks a rule, while
 * check_wave_value_size measures a raw JSON value and looks at sizes and counts, letting wrong
 * shapes through with one exception, the unresolved context of a variant. Neither path repairs or
 * changes its input, and both stop at the first failure. The vocabulary and item checks further
 * down are shared with the loader, which applies them after reading, so a rule tightened here also
 * changes what a load keeps.
 */
#include "project/wave_settings/wave_settings_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "project_json/json_writer.hpp"
#include "project/wave_settings/wave_limits.hpp"
#include "project/wave_settings/wave_settings_names.hpp"

namespace vd::project {
namespace {

using nlohmann::json;

using namespace wave_limits;

// The order carries meaning: pattern_supported_by_rule_set turns a position into a 1-based rank
// and compares it with first_rule_set_of, so a new rule set belongs at the end.
constexpr std::array<std::string_view, 5> kRuleSets = {"classic-v1", "classic-v2", "classic-v3", "classic-v4",
                                                       "classic-v5"};
constexpr std::array<std::string_view, 15> kPointLabels = {"origin", "one", "two", "three", "four", "five", "a", "b",
                                                           "c",      "d",   "e",   "w",     "x",    "y",    "z"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// The first rule set (1-based) that supports the pattern; 0 for none.
int first_rule_set_of(std::string_view pattern) {
  static constexpr std::array<std::string_view, 5> kEveryRuleSet = {"impulse", "zigzag", "flat", "expandedFlat",
                                                                    "contractingTriangle"};
  static constexpr std::array<std::string_view, 3> kFromV3 = {"runningFlat", "barrierTriangle", "expandingTriangle"};
  static constexpr std::array<std::string_view, 4> kFromV4 = {"wxy", "wxyxz", "doubleZigzag", "tripleZigzag"};
  if (one_of(kEveryRuleSet, pattern)) return 1;
  if (pattern == "diagonal") return 2;
  if (one_of(kFromV3, pattern)) return 3;
  if (one_of(kFromV4, pattern)) return 4;
  // Callers must test for 0 before comparing, since each rule set's rank is greater than 0 and an
  // unknown pattern would otherwise count as supported.
  return 0;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// comparison. An empty text passes, so callers test for it themselves.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_surrounding_space(std::string_view s) { return trim_white_space(s).size() != s.size(); }

// 1 to `max` bytes, already trimmed.
bool bounded(std::string_view s, std::size_t max) { return !s.empty() && s.size() <= max && !has_surrounding_space(s); }
// Absent, or bounded.
bool bounded_if_present(const std::optional<std::string>& s, std::size_t max) { return !s || bounded(*s, max); }

// At most `max_count` bounded (128) texts, none twice.
bool id_list_ok(const std::vector<std::string>& ids, std::size_t max_count) {
  if (ids.size() > max_count) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!bounded(ids[i], kMaxIdBytes)) return false;
    if (std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]) != ids.begin() + static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
  }
  return true;
}

bool constraints_ok(const WaveProjectSettings& s) {
  const WaveConstraints& c = s.constraints;
  // The rule set needs its own test here: validate_constraint_items consults it for pattern
  // targets only, so a list of points would pass under an unknown id.
  if (c.version != 1 || c.items.size() > kMaxConstraintItems || !is_rule_set(s.ruleset)) return false;
  if (!validate_constraint_items(c.items, s.ruleset)) return false;
  return !c.pinned_candidate || validate_pinned_candidate(*c.pinned_candidate, s.ruleset);
}

bool teaching_ok(const WaveTeaching& t) {
  // Below 2^53 a double holds each integer exactly; from there on neighbours merge, as 2^53 + 1
  // rounds to 2^53.
  if (t.version != 1 || t.revision >= kTwoPow53 || t.attempts.size() > kMaxAttempts) return false;
  for (std::size_t i = 0; i < t.attempts.size(); ++i) {
    const TeachingAttempt& a = t.attempts[i];
    if (!bounded(a.id, kMaxIdBytes)) return false;
    // Equal start and completion times are accepted. The loader raises an early completion to the
    // start, whereas a record with completion before start is refused here.
    if (a.started_at_ms >= kTwoPow53 || a.completed_at_ms >= kTwoPow53 || a.completed_at_ms < a.started_at_ms ||
        a.cursor_index >= kTwoPow53) {
      return false;
    }
    const TeachingScores& sc = a.scores;
    // An eight-bit value reaches 255, so 101 to 255 must be ruled out by hand; the loader clamps
    // instead.
    for (std::uint8_t v : {sc.rule_validity, sc.structure, sc.fibonacci, sc.timing, sc.degree, sc.risk, sc.alternatives}) {
      if (v > 100) return false;
    }
    if (!id_list_ok(a.matched_candidate_ids, kMaxMatchedCandidateIds) || !id_list_ok(a.feedback_rule_ids, kMaxFeedbackRuleIds)) return false;
    if (!bounded_if_present(a.checkpoint_id, kMaxIdBytes) || !bounded_if_present(a.evaluation_fingerprint, kMaxFingerprintBytes)) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (t.attempts[k].id == a.id) return false;
    }
  }
  return true;
}

// Writing the context and reading it again gives it back unchanged: every
// text already trimmed and within its bound, lists already filtered.
bool context_reads_back(const CandidateContext& c) {
  // Uses the writer and the lenient reader themselves as the rule. An unresolved context entry
  // outside the reader's five known texts, for instance, is erased on reading, the comparison
  // fails, and the checkpoint is refused instead of losing data on the next load.
  auto written = candidate_context_to_value(c);
  if (!written) return false;
  auto read = normalize_candidate_context(*written);
  return read && *read == c;
}

bool label_ok(const std::optional<std::string>& label) { return bounded_if_present(label, kMaxLabelBytes); }

bool checkpoint_ok(const WaveCheckpoint& c) {
  if (!bounded(c.id, kMaxIdBytes) || !bounded_if_present(c.source_id, kMaxIdBytes)) return false;
  if (c.time_ms >= kTwoPow53 || c.cursor_index >= kTwoPow53) return false;
  if (!bounded(c.result_fingerprint, kMaxFingerprintBytes) || !bounded(c.candidate_id, kMaxIdBytes) ||
      !bounded(c.lineage_id, kMaxIdBytes)) return false;
  if (!label_ok(c.parent_wave_label) || !label_ok(c.current_wave_label)) return false;
  if (c.fit_score > 100 || c.stability_score > 100) return false;
  // Finiteness is tested on its own because infinity >= infinity holds and would pass the order
  // test. A target with equal low and high is accepted.
  if (c.target && !(std::isfinite(c.target->low) && std::isfinite(c.target->high) && c.target->high >= c.target->low &&
                    label_ok(c.target->label))) {
    return false;
  }
  if (c.invalidation && !(std::isfinite(c.invalidation->price) && label_ok(c.invalidation->label))) return false;
  if (c.candidate_context && c.candidate_context->v5_variant) {
    // For a context with a variant the loader skips the scores and the target and sets a fixed
    // invalidation label, so a record holding anything else would change on its next load.
    if (c.fit_score != 0 || c.stability_score != 0 || c.target) return false;
    if (c.invalidation && c.invalidation->label != std::optional<std::string>(wave_names::kVariantInvalidationLabel)) return false;
  }
  return !c.candidate_context || context_reads_back(*c.candidate_context);
}

// ---- limits on a raw value ----

const json* member(const json& v, const char* key) {
  // Answers nullptr both for a non-object and for an absent member; a member holding null still
  // gives a pointer. The pointer leads into v and lasts only as long as v stays unchanged.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Absent members and other types pass, as only the size of a text is limited here. The bytes are
// counted before trimming.
bool text_within(const json* v, std::size_t max) { return v == nullptr || !v->is_string() || v->get_ref<const std::string&>().size() <= max; }

bool text_list_within(const json* v, std::size_t max_count) {
  if (v == nullptr || !v->is_array()) return true;
  if (v->size() > max_count) return false;
  return std::all_of(v->begin(), v->end(), [](const json& e) { return text_within(&e, kMaxIdBytes); });
}

// Every member "id" at any depth that holds a text: at most 64 bytes. The
// walk keeps its own stack, so a deep value costs memory, never the thread's
// stack.
bool ids_within_limit(const json& root) {
  std::vector<const json*> pending{&root};
  while (!pending.empty()) {
    // The reference names the value inside root, not the slot in the stack, so it stays valid
    // after pop_back and while new entries are pushed.
    const json& v = *pending.back();
    pending.pop_back();
    // Reading key() from an iterator over an array throws, so the kind is settled before the loop.
    const bool is_object = v.is_object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (is_object && it.key() == "id" && it->is_string() &&
          it->get_ref<const std::string&>().size() > kMaxConstraintIdBytes) {
        return false;
      }
      if (it->is_object() || it->is_array()) pending.push_back(&*it);
    }
  }
  return true;
}

bool constraint_limits_ok(const json& value) {
  const json* c = member(value, "constraints");
  if (c == nullptr || !c->is_object()) return true;
  const json* items = member(*c, "items");
  if (items != nullptr && items->is_array() && items->size() > kMaxConstraintItems) return false;
  const json* pinned = member(*c, "pinnedCandidate");
  if (pinned != nullptr && pinned->is_array() && pinned->size() > 1) return false;
  return ids_within_limit(*c);
}

bool unresolved_context_within_limits(const json& variant) {
  const json* list = member(variant, "unresolvedContext");
  // Stricter than its neighbours: once a variant object exists, a missing list or one of another
  // type fails. An empty list passes.
  if (list == nullptr || !list->is_array() || list->size() > kMaxUnresolvedContext) return false;
  return std::all_of(list->begin(), list->end(), [](const json& e) {
    return e.is_string() && e.get_ref<const std::string&>().size() <= kMaxLabelBytes && !trim_white_space(e.get_ref<const std::string&>()).empty();
  });
}

bool teaching_checkpoint_limits_ok(const json& value) {
  const json* teaching = member(value, "teaching");
  const json* attempts = teaching ? member(*teaching, "attempts") : nullptr;
  if (attempts != nullptr && attempts->is_array()) {
    if (attempts->size() > kMaxAttempts) return false;
    for (const json& a : *attempts) {
      if (!a.is_object()) continue;
      if (!text_within(member(a, "id"), kMaxIdBytes) || !text_within(member(a, "checkpointId"), kMaxIdBytes) ||
          !text_within(member(a, "evaluationFingerprint"), kMaxFingerprintBytes) ||
          !text_list_within(member(a, "matchedCandidateIds"), kMaxMatchedCandidateIds) ||
          !text_list_within(member(a, "feedbackRuleIds"), kMaxFeedbackRuleIds)) {
        return false;
      }
    }
  }
  const json* checkpoints = member(value, "checkpoints");
  const json* items = checkpoints ? member(*checkpoints, "items") : nullptr;
  if (items == nullptr || !items->is_array()) return true;
  if (items->size() > kMaxCheckpoints) return false;
  for (const json& item : *items) {
    const json* context = member(item, "candidateContext");
    const json* variant = context ? member(*context, "v5Variant") : nullptr;
    if (variant != nullptr && variant->is_object() && !unresolved_context_within_limits(*variant)) return false;
  }
  return true;
}

// Counts what the compact text of a value would hold, so that measuring a
// value never builds its text.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count_; }
  void write_characters(const char*, std::size_t length) override { count_ += length; }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

// The byte length of value.dump(): the same serializer, writing nowhere.
std::size_t compact_size(const json& value) {
  auto out = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<json> s(out, ' ');
  // The second false leaves non-ASCII characters as UTF-8 instead of escapes, so é counts 2 bytes
  // rather than the 6 of an escape. Text that is not valid UTF-8 makes the serializer throw, which
  // check_wave_value_size turns into its own message.
  s.dump(value, false, false, 0);
  return out->count();
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  // Each entry is a whole UTF-8 sequence of 1 to 3 bytes, so in valid text a removal takes
  // complete characters.
  static constexpr std::string_view kSpaces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00A0",
                                                 "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                                 "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                                 "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  // Most texts start and end with a printable ASCII byte: nothing to trim.
  const auto plain = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7F; };
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  // One pass over the list may uncover a space already passed. For a newline, a space and then a
  // letter, the first pass removes the newline, the second the space, and the third finds nothing
  // and ends the loop.
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::string_view sp : kSpaces) {
      if (s.starts_with(sp)) s.remove_prefix(sp.size()), again = true;
      if (s.ends_with(sp)) s.remove_suffix(sp.size()), again = true;
    }
  }
  return s;
}

bool is_rule_set(std::string_view id) { return one_of(kRuleSets, id); }

bool pattern_supported_by_rule_set(std::string_view pattern_type, std::string_view rule_set) {
  const auto it = std::find(kRuleSets.begin(), kRuleSets.end(), rule_set);
  if (it == kRuleSets.end()) return false;
  const int from = first_rule_set_of(pattern_type);
  // With diagonal the starting rank is 2: classic-v1 has position 0 and rank 1 and is refused,
  // classic-v2 reaches 2 and is accepted.
  return from != 0 && static_cast<int>(it - kRuleSets.begin()) + 1 >= from;
}

bool is_wave_direction(std::string_view text) { return text == "up" || text == "down"; }

bool is_point_label(std::string_view text) { return one_of(kPointLabels, text); }

bool validate_constraint_items(const std::vector<WaveConstraintDto>& items, std::string_view rule_set) {
  // The number of items is not limited here although repeats are found by comparing pairs;
  // constraints_ok, validate_pinned_candidate and the loader test the size beforehand.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WaveConstraintDto& item = items[i];
    if (item.id.empty() || item.id.size() > kMaxConstraintIdBytes || !is_ascii(item.id)) return false;
    const bool hard = item.strength == ConstraintStrength::Hard;
    const bool target_ok = std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, PatternTarget>) {
            return hard && pattern_supported_by_rule_set(t.pattern_type, rule_set);
          } else if constexpr (std::is_same_v<T, DirectionTarget>) {
            return hard && is_wave_direction(t.direction);
          } else {
            // Strength plays no part for a point, so a soft one is accepted. This branch takes
            // each target type other than the two above, so a new type would have to offer price
            // and label or get its own branch.
            return std::isfinite(t.price) && (!t.label || is_point_label(*t.label));
          }
        },
        item.target);
    if (!target_ok) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (items[k].id == item.id) return false;
    }
  }
  return true;
}

bool validate_pinned_candidate(const WavePinnedCandidateDto& pinned, std::string_view rule_set) {
  if (pinned.rule_set != rule_set || !is_rule_set(rule_set)) return false;
  if (!pattern_supported_by_rule_set(pinned.pattern_type, rule_set)) return false;
  if (!is_wave_direction(pinned.direction)) return false;
  if (pinned.lineage_id.empty() || pinned.lineage_id.size() > kMaxLineageIdBytes || !is_ascii(pinned.lineage_id)) return false;
  if (pinned.anchors.empty() || pinned.anchors.size() > kMaxPinnedAnchors) return false;
  if (!validate_constraint_items(pinned.anchors, rule_set)) return false;

  using Labels = std::vector<std::string_view>;
  const std::string_view p = pinned.pattern_type;
  Labels admissible;
  if (p == "impulse" || p == "diagonal") {
    admissible = {"origin", "one", "two", "three", "four", "five"};
  } else if (p == "zigzag" || p == "flat" || p == "expandedFlat" || p == "runningFlat") {
    admissible = {"origin", "a", "b", "c"};
  } else if (p == "contractingTriangle" || p == "barrierTriangle" || p == "expandingTriangle") {
    admissible = {"origin", "a", "b", "c", "d", "e"};
  } else if (p == "wxy" || p == "doubleZigzag") {
    admissible = {"origin", "w", "x", "y"};
  } else if (p == "wxyxz" || p == "tripleZigzag") {
    admissible = {"origin", "w", "x", "y", "z"};
  } else {
    // A pattern added to first_rule_set_of needs its labels in this chain too, or each pin of it
    // ends here.
    return false;
  }
  const bool x_twice = p == "wxyxz" || p == "tripleZigzag";
  Labels seen;
  for (std::size_t i = 0; i < pinned.anchors.size(); ++i) {
    const WaveConstraintDto& a = pinned.anchors[i];
    const auto* point = std::get_if<PointTarget>(&a.target);
    if (a.strength != ConstraintStrength::Hard || point == nullptr || !point->label || !std::isfinite(point->price)) {
      return false;
    }
    const std::string_view label = *point->label;
    if (std::find(admissible.begin(), admissible.end(), label) == admissible.end()) return false;
    const auto times = std::count(seen.begin(), seen.end(), label);
    // In wxyxz and tripleZigzag the second x finds one earlier and passes, while a third finds two
    // and fails. For other labels and patterns one earlier occurrence is enough to fail.
    if (times >= (x_twice && label == "x" ? 2 : 1)) return false;
    seen.push_back(label);
    for (std::size_t k = 0; k < i; ++k) {
      const auto& other = std::get<PointTarget>(pinned.anchors[k].target);
      if (other.time_ms == point->time_ms && other.price == point->price) return false;  // -0.0 == 0.0
    }
  }
  return true;
}

bool validate_checkpoints(const WaveCheckpoints& checkpoints) {
  if (checkpoints.version != 1 || checkpoints.revision >= kTwoPow53 || checkpoints.items.size() > kMaxCheckpoints) return false;
  for (std::size_t i = 0; i < checkpoints.items.size(); ++i) {
    if (!checkpoint_ok(checkpoints.items[i])) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (checkpoints.items[k].id == checkpoints.items[i].id) return false;
    }
  }
  return true;
}

std::optional<std::string_view> validate_wave_project_settings(const WaveProjectSettings& settings) {
  if (!constraints_ok(settings)) return kWaveConstraintsText;
  if (!teaching_ok(settings.teaching) || !validate_checkpoints(settings.checkpoints)) return kWaveTeachingText;
  return std::nullopt;
}

std::optional<std::string_view> check_wave_value_size(const json& value) {
  std::size_t bytes = 0;
  try {
    bytes = compact_size(value);
  } catch (const json::exception&) {
    return kWaveNotSerializableText;
  }
  if (bytes > kMaxValueBytes) return kWaveTooLargeText;
  const json* version = member(value, "settingsVersion");
  // Without an integer version only the size limit applies. 2.0 is a floating-point number to
  // nlohmann and counts as no version.
  if (version == nullptr || !version->is_number_integer()) return std::nullopt;
  const bool two = version->is_number_unsigned() ? version->get<std::uint64_t>() == 2 : version->get<std::int64_t>() == 2;
  const bool three = version->is_number_unsigned() ? version->get<std::uint64_t>() == 3 : version->get<std::int64_t>() == 3;
  if (!two && !three) return std::nullopt;
  if (!constraint_limits_ok(value)) return kWaveConstraintsText;
  if (three && !teaching_checkpoint_limits_ok(value)) return kWaveTeachingText;
  return std::nullopt;
}

}  // namespace vd::project
