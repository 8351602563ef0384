// The lenient side of the wave settings: whatever a file or the page holds
// becomes a complete record. Members of the wrong shape are repaired and
// their paths listed; teaching attempts and checkpoints that cannot be used
// are dropped one by one without a path; the value as read is kept whenever
// the record would not write it back exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_members.hpp"
#include "project_json/json_writer.hpp"
#include "project/wave_settings/wave_settings.hpp"
#include "project/wave_settings/wave_limits.hpp"
#include "project/wave_settings/wave_settings_check.hpp"
#include "project/wave_settings/wave_settings_names.hpp"

namespace vd::project {
namespace {

using Json = nlohmann::json;

using namespace wave_limits;

const Json* find(const Json& object, std::string_view key) {
  // nullptr stands for a non-object as well as an absent member, which lets readers treat both as
  // missing. A member holding null gives a pointer, and read_pinned and normalize_checkpoint rely
  // on that difference.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON number written without fraction or exponent that is 0 or more.
std::optional<std::uint64_t> non_negative_integer(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // Tested before the signed case, because is_number_integer is true for unsigned numbers too, and
  // 2^63 read as a signed 64-bit integer would turn negative and be refused.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> below_2_53(const Json* v) {
  auto n = non_negative_integer(v);
  if (!n || *n >= kTwoPow53) return std::nullopt;
  return n;
}

template <std::size_t N>
std::optional<std::size_t> text_index(const std::array<std::string_view, N>& names, const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return i;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
std::optional<E> text_enum(const std::array<std::string_view, N>& names, const Json* v) {
  auto i = text_index(names, v);
  if (!i) return std::nullopt;
  // The position in the table becomes the enumerator, so a names table must list its texts in the
  // order of the enumerators' values, starting at 0. Moving an entry would silently change the
  // meaning of stored texts.
  return static_cast<E>(*i);
}

// A text whose trimmed form has 1 to `max` bytes; the trimmed form.
std::optional<std::string> bounded_text(const Json* v, std::size_t max) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = trim_white_space(v->get_ref<const std::string&>());
  if (t.empty() || t.size() > max) return std::nullopt;
  return std::string(t);
}

// Trimmed, then cut to the whole UTF-8 characters that fit in 96 bytes.
std::optional<std::string> wave_label(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = trim_white_space(v->get_ref<const std::string&>());
  if (t.size() > kMaxLabelBytes) {
    // t[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back. With 95 ASCII bytes and a two-byte é the size is 97: t[96]
    // continues the é, t[95] starts it, and 95 bytes remain.
    std::size_t end = kMaxLabelBytes;
    while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
    t = t.substr(0, end);
  }
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Texts trimmed to 1..128 bytes, no repeats, at most `limit`; anything else
// in the array is skipped.
std::vector<std::string> id_list(const Json* v, std::size_t limit) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (out.size() >= limit) break;
    auto t = bounded_text(&e, kMaxIdBytes);
    // Compared after trimming: a text that differs from an earlier one only in outer white space
    // is a repeat, and the first one stays.
    if (!t || std::find(out.begin(), out.end(), *t) != out.end()) continue;
    out.push_back(std::move(*t));
  }
  return out;
}

// Finite numbers rounded half away from zero and clamped to 0..100.
std::uint8_t score(const Json* v) {
  if (v == nullptr || !v->is_number()) return 0;
  const double x = v->get<double>();
  // Must precede the cast, as converting NaN to an integer type is undefined.
  if (!std::isfinite(x)) return 0;
  // 72.5 gives 73, -3 gives 0 and 250 gives 100, so the result meets the limit of 100 that the
  // save checks.
  return static_cast<std::uint8_t>(std::clamp(std::round(x), 0.0, 100.0));
}

std::optional<double> finite_number(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double x = v->get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// A JSON boolean; anything else is false.
bool flag(const Json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

std::optional<Granularity> granularity_text(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return tickbin::parse_granularity(v->get_ref<const std::string&>());
}

// The elements of a stored list that `read` can use; later elements of the
// same id replace earlier ones; then ordered by `key` and cut to the last
// `cap`.
template <class T, class Read, class Key>
std::vector<T> load_list(const Json* list, std::size_t cap, Read read, Key key) {
  std::vector<T> merged;
  if (list == nullptr || !list->is_array()) return merged;
  for (const Json& e : *list) {
    std::optional<T> item = read(e);
    if (!item) continue;
    // Merging comes before the cut, so the cap counts distinct ids. A replacement takes the place
    // of the earlier entry, and an entry that read refuses replaces nothing.
    auto same = std::find_if(merged.begin(), merged.end(), [&](const T& m) { return m.id == item->id; });
    if (same != merged.end()) {
      *same = std::move(*item);
    } else {
      merged.push_back(std::move(*item));
    }
  }
  // The keys given by the callers are tuples of references into the elements, valid here because
  // each is compared at once. They end in the id, which is unique after merging, so the result
  // does not depend on the order in the file.
  std::stable_sort(merged.begin(), merged.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  // Removal starts at the front, where the smallest keys are: with a cap of 64 and 70 entries the
  // first 6 go and the latest remain.
  if (merged.size() > cap) merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(cap));
  return merged;
}

using namespace wave_names;

bool is_combination(std::string_view pattern) {
  return pattern == "wxy" || pattern == "wxyxz" || pattern == "doubleZigzag" || pattern == "tripleZigzag";
}

// ---- constraint records: the reading rules shared with the requests ----

using vd::json::invalid_type;

// The shared record reading, with every key outside `optional` required.
Result<std::vector<const Json*>, std::string> record_fields(const Json& v, std::string_view record,
                                                            std::initializer_list<std::string_view> keys,
                                                            std::initializer_list<std::string_view> optional = {}) {
  const vd::json::Keys k(keys.begin(), keys.size());
  // The result holds one slot per key, in the order of keys, and its pointers lead into v, so v
  // has to outlive it.
  auto out = vd::json::record_fields(v, record, k);
  if (!out) return out;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if ((*out)[i] == nullptr && std::find(optional.begin(), optional.end(), k[i]) == optional.end()) {
      return unexpected(vd::json::missing_field(k[i]));
    }
  }
  return out;
}

// Takes the text as it stands, untrimmed and of any length; validate_constraint_items and
// validate_pinned_candidate judge it later.
Result<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The label as a string, or as an object whose only member is the label
// with the value null.
Result<ConstraintStrength, std::string> read_strength(const Json& v) {
  std::string label;
  if (v.is_string()) {
    label = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin()->is_null()) {
    label = v.begin().key();
  } else {
    return unexpected(invalid_type(v, "enum ConstraintStrength"));
  }
  if (label == "hard") return ConstraintStrength::Hard;
  if (label == "soft") return ConstraintStrength::Soft;
  return unexpected("unknown variant " + vd::json::quote_excerpt(label) + ", expected `hard` or `soft`");
}

Result<WaveConstraintTargetDto, std::string> read_target(const Json& v) {
  if (!v.is_object() && !v.is_array()) return unexpected(invalid_type(v, "internally tagged enum WaveConstraintTargetDto"));
  // An array carries its tag as the first element and an object as the member kind. An empty array
  // is reported as a missing kind, just like an object without one.
  const Json* kind = v.is_array() ? (v.empty() ? nullptr : &v[0]) : find(v, "kind");
  if (kind == nullptr) return unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) return unexpected(invalid_type(*kind, "variant identifier"));
  const auto& k = kind->get_ref<const std::string&>();
  // The variant's own fields, without the tag.
  Json rest;
  if (v.is_array()) {
    rest = Json::array();
    for (std::size_t i = 1; i < v.size(); ++i) rest.push_back(v[i]);
  } else {
    rest = v;
    rest.erase("kind");
  }
  if (k == "point") {
    // The pointers in f lead into rest, a local that lives to the end of this function; the values
    // are therefore copied out before returning.
    auto f = record_fields(rest, "struct variant WaveConstraintTargetDto::Point", {"label", "timeMs", "price"}, {"label"});
    if (!f) return unexpected(std::move(f).error());
    PointTarget p;
    const auto& fs = *f;
    if (fs[0] != nullptr && !fs[0]->is_null()) {
      if (!fs[0]->is_string()) return unexpected(invalid_type(*fs[0], "a string"));
      p.label = fs[0]->get<std::string>();
    }
    // nlohmann keeps parsed non-negative integers as unsigned, up to 2^64 - 1, while time_ms takes
    // signed 64-bit values. 9223372036854775807 still fits; one more is refused instead of
    // wrapping to a negative time.
    if (fs[1]->is_number_unsigned()) {
      if (fs[1]->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return unexpected("invalid value: integer `" + fs[1]->dump() + "`, expected i64");
      }
      p.time_ms = static_cast<std::int64_t>(fs[1]->get<std::uint64_t>());
    } else if (fs[1]->is_number_integer()) {
      p.time_ms = fs[1]->get<std::int64_t>();
    } else {
      // A number with a fraction or exponent, even 5.0, ends here because it is not an integer to
      // nlohmann; negative integers were taken above.
      return unexpected(invalid_type(*fs[1], "i64"));
    }
    // Integers are accepted too and converted to double. Whether the price is finite is left to
    // validate_constraint_items.
    if (!fs[2]->is_number()) return unexpected(invalid_type(*fs[2], "f64"));
    p.price = fs[2]->get<double>();
    return WaveConstraintTargetDto{std::move(p)};
  }
  if (k == "pattern") {
    auto f = record_fields(rest, "struct variant WaveConstraintTargetDto::Pattern", {"patternType"});
    if (!f) return unexpected(std::move(f).error());
    auto t = read_text(*(*f)[0]);
    if (!t) return unexpected(std::move(t).error());
    return WaveConstraintTargetDto{PatternTarget{std::move(*t)}};
  }
  if (k == "direction") {
    auto f = record_fields(rest, "struct variant WaveConstraintTargetDto::Direction", {"direction"});
    if (!f) return unexpected(std::move(f).error());
    auto t = read_text(*(*f)[0]);
    if (!t) return unexpected(std::move(t).error());
    return WaveConstraintTargetDto{DirectionTarget{std::move(*t)}};
  }
  return unexpected("unknown variant " + vd::json::quote_excerpt(k) + ", expected one of `point`, `pattern`, `direction`");
}

}  // namespace

// Checks shape only and stops at the first problem, in the order id, strength, target. Rules such
// as the ASCII id or the finite price come afterwards in validate_constraint_items, so a caller
// that needs a usable item runs both.
Result<WaveConstraintDto, std::string> read_wave_constraint(const nlohmann::json& value) {
  auto f = record_fields(value, "struct WaveConstraintDto", {"id", "strength", "target"});
  if (!f) return unexpected(std::move(f).error());
  auto id = read_text(*(*f)[0]);
  if (!id) return unexpected(std::move(id).error());
  auto strength = read_strength(*(*f)[1]);
  if (!strength) return unexpected(std::move(strength).error());
  auto target = read_target(*(*f)[2]);
  if (!target) return unexpected(std::move(target).error());
  return WaveConstraintDto{std::move(*id), *strength, std::move(*target)};
}

Result<WavePinnedCandidateDto, std::string> read_wave_pinned_candidate(const nlohmann::json& value) {
  auto f = record_fields(value, "struct WavePinnedCandidateDto",
                         {"id", "ruleSet", "patternType", "direction", "lineageId", "anchors"});
  if (!f) return unexpected(std::move(f).error());
  WavePinnedCandidateDto p;
  // The targets follow the order of the first five keys requested above, and i indexes both.
  // Reordering one list without the other would store texts in the wrong fields.
  std::string* texts[] = {&p.id, &p.rule_set, &p.pattern_type, &p.direction, &p.lineage_id};
  for (std::size_t i = 0; i < 5; ++i) {
    auto t = read_text(*(*f)[i]);
    if (!t) return unexpected(std::move(t).error());
    *texts[i] = std::move(*t);
  }
  const Json& anchors = *(*f)[5];
  if (!anchors.is_array()) return unexpected(invalid_type(anchors, "a sequence"));
  for (const Json& a : anchors) {
    auto item = read_wave_constraint(a);
    if (!item) return unexpected(std::move(item).error());
    p.anchors.push_back(std::move(*item));
  }
  return p;
}

// ---- teaching ----

std::optional<HintLevel> parse_hint_level(const nlohmann::json* value) { return text_enum<HintLevel>(kHintLevels, value); }

std::optional<TeachingResult> parse_teaching_result(const nlohmann::json* value) {
  return text_enum<TeachingResult>(kResults, value);
}

// Repairs score by score: an unusable one becomes 0 and the others stay. Without an object the
// default scores are returned, so a caller cannot tell missing scores from defaults.
TeachingScores normalize_teaching_scores(const nlohmann::json* value) {
  TeachingScores s;
  if (value == nullptr || !value->is_object()) return s;
  s.rule_validity = score(find(*value, "ruleValidity"));
  s.structure = score(find(*value, "structure"));
  s.fibonacci = score(find(*value, "fibonacci"));
  s.timing = score(find(*value, "timing"));
  s.degree = score(find(*value, "degree"));
  s.risk = score(find(*value, "risk"));
  s.alternatives = score(find(*value, "alternatives"));
  return s;
}

// Eight members decide whether the attempt survives: id, exercise, hint level, both times, cursor,
// granularity and result. The rest fall back on their own to false, 0, a shorter list or no value.
std::optional<TeachingAttempt> normalize_teaching_attempt(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  TeachingAttempt a;
  auto id = bounded_text(find(v, "id"), kMaxIdBytes);
  auto exercise = text_enum<TeachingExercise>(kExercises, find(v, "exercise"));
  auto hint = parse_hint_level(find(v, "hintLevel"));
  auto started = below_2_53(find(v, "startedAtMs"));
  auto completed = below_2_53(find(v, "completedAtMs"));
  auto cursor = below_2_53(find(v, "cursorIndex"));
  auto granularity = granularity_text(find(v, "granularity"));
  auto result = parse_teaching_result(find(v, "result"));
  if (!id || !exercise || !hint || !started || !completed || !cursor || !granularity || !result) return std::nullopt;
  a.id = std::move(*id);
  a.exercise = *exercise;
  a.hint_level = *hint;
  a.started_at_ms = *started;
  // With a start of 500 and a completion of 300 this stores 500. teaching_ok refuses a completion
  // before the start, so without the correction such a loaded record would fail that check.
  a.completed_at_ms = std::max(*completed, *started);
  a.cursor_index = *cursor;
  a.granularity = *granularity;
  a.result = *result;
  a.accepted_alternative = flag(find(v, "acceptedAlternative"));
  a.scores = normalize_teaching_scores(find(v, "scores"));
  a.matched_candidate_ids = id_list(find(v, "matchedCandidateIds"), kMaxMatchedCandidateIds);
  a.feedback_rule_ids = id_list(find(v, "feedbackRuleIds"), kMaxFeedbackRuleIds);
  a.checkpoint_id = bounded_text(find(v, "checkpointId"), kMaxIdBytes);
  a.evaluation_fingerprint = bounded_text(find(v, "evaluationFingerprint"), kMaxFingerprintBytes);
  return a;
}

namespace {

// Falls back member by member and, unlike the Loader methods, records no path. A dropped or
// altered attempt shows up through the comparison in writes_back_as, which finds that the record
// differs from the value.
WaveTeaching normalize_teaching(const Json* v) {
  WaveTeaching t;
  if (v == nullptr || !v->is_object()) return t;
  t.revision = below_2_53(find(*v, "revision")).value_or(0);
  t.enabled = flag(find(*v, "enabled"));
  t.hint_level = parse_hint_level(find(*v, "hintLevel")).value_or(HintLevel::Rules);
  // Orders attempts by completion time, then cursor, then id, so a list beyond kMaxAttempts loses
  // those completed first.
  t.attempts = load_list<TeachingAttempt>(find(*v, "attempts"), kMaxAttempts, normalize_teaching_attempt,
                                          [](const TeachingAttempt& a) {
                                            return std::tie(a.completed_at_ms, a.cursor_index, a.id);
                                          });
  return t;
}

}  // namespace

// ---- checkpoints ----

std::optional<V5Variant> normalize_v5_variant(const nlohmann::json& v, const CandidateContext& context) {
  if (!v.is_object()) return std::nullopt;
  // Reads members of context that normalize_candidate_context has already filled, so the variant
  // must be read after them. Any other kind of context leads to a refusal, even if the variant
  // itself is well formed.
  if (context.rule_set != "classic-v5" || context.kind != "simple" || context.pattern_type != "impulse" ||
      context.projection_scope != "candidate") {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 4> kVariants = {"extension1", "extension3", "extension5",
                                                                "truncatedFifth"};
  static constexpr std::array<std::string_view, 2> kScopes = {"topLevelImpulseGeometryOnly",
                                                              "rootAndSelectedChildStructureOnly"};
  static constexpr std::array<std::string_view, 5> kUnresolved = {
      "parentTrend", "failureFamily", "parentPosition", "fifthWaveChildStructure", "nonSelectedChildStructure"};
  V5Variant out;
  auto variant = bounded_text(find(v, "variant"), kMaxLabelBytes);
  if (!variant || std::find(kVariants.begin(), kVariants.end(), *variant) == kVariants.end()) return std::nullopt;
  out.variant = std::move(*variant);
  // Limits and repeats act before the count test further down: eight distinct ids are cut to six
  // and pass, while six with one repeat leave five and fail.
  out.parent_pivot_ids = id_list(find(v, "parentPivotIds"), 6);
  out.child_pivot_ids = id_list(find(v, "childPivotIds"), 6);
  out.hard_rule_ids = id_list(find(v, "hardRuleIds"), 4);
  // Runs on the four ids at most that were kept, so ids with another prefix have already used up
  // places. If none is left the variant is refused below.
  std::erase_if(out.hard_rule_ids, [](const std::string& id) { return !id.starts_with("TRN-H-") && !id.starts_with("EXT-H-"); });
  out.unresolved_context = id_list(find(v, "unresolvedContext"), kMaxUnresolvedContext);
  std::erase_if(out.unresolved_context,
                [](const std::string& s) { return std::find(kUnresolved.begin(), kUnresolved.end(), s) == kUnresolved.end(); });
  auto scope = bounded_text(find(v, "classificationScope"), kMaxLabelBytes);
  if (!scope || std::find(kScopes.begin(), kScopes.end(), *scope) == kScopes.end()) return std::nullopt;
  out.classification_scope = std::move(*scope);
  const bool truncated = out.variant == "truncatedFifth";
  // truncatedFifth must come without child pivots, and the other three variants with exactly six.
  if (out.parent_pivot_ids.size() != 6 || out.child_pivot_ids.size() != (truncated ? 0u : 6u) ||
      out.hard_rule_ids.empty()) {
    return std::nullopt;
  }
  return out;
}

// All or nothing: one bad member refuses the whole context, and normalize_checkpoint then keeps
// the checkpoint without it. The save check context_reads_back also runs this function on a
// freshly written context, so a change here changes which checkpoints may be stored.
std::optional<CandidateContext> normalize_candidate_context(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  CandidateContext c;
  auto rule_set = bounded_text(find(v, "ruleSet"), kMaxLabelBytes);
  auto kind = bounded_text(find(v, "kind"), kMaxLabelBytes);
  auto pattern = bounded_text(find(v, "patternType"), kMaxLabelBytes);
  auto direction = bounded_text(find(v, "direction"), kMaxLabelBytes);
  auto scope = bounded_text(find(v, "projectionScope"), kMaxLabelBytes);
  if (!rule_set || !is_rule_set(*rule_set) || !kind || (*kind != "simple" && *kind != "combination") || !pattern ||
      !direction || !scope) {
    return std::nullopt;
  }
  if (!pattern_supported_by_rule_set(*pattern, *rule_set) || !is_wave_direction(*direction) ||
      (*scope != "candidate" && *scope != "delegatedFinalChild")) {
    return std::nullopt;
  }
  c.rule_set = std::move(*rule_set);
  c.kind = std::move(*kind);
  c.pattern_type = std::move(*pattern);
  c.direction = std::move(*direction);
  c.projection_scope = std::move(*scope);

  const Json* anchors = find(v, "anchors");
  if (anchors == nullptr || !anchors->is_array() || anchors->size() > 6) return std::nullopt;
  for (const Json& a : *anchors) {
    if (!a.is_object()) return std::nullopt;
    auto label = bounded_text(find(a, "label"), kMaxLabelBytes);
    auto pivot = bounded_text(find(a, "pivotId"), kMaxIdBytes);
    if (!label || !is_point_label(*label) || !pivot) return std::nullopt;
    // Pivot ids must differ, whereas labels may repeat at this point because a five-leg
    // combination names x twice.
    for (const LabelAnchor& earlier : c.anchors) {
      if (earlier.pivot_id == *pivot) return std::nullopt;
    }
    c.anchors.push_back({std::move(*label), std::move(*pivot)});
  }
  const Json* components = find(v, "components");
  // A simple context also needs this member, as an empty array.
  if (components == nullptr || !components->is_array() || components->size() > 5) return std::nullopt;
  for (const Json& m : *components) {
    if (!m.is_object()) return std::nullopt;
    auto source = bounded_text(find(m, "sourceCandidateId"), kMaxIdBytes);
    auto role = bounded_text(find(m, "role"), kMaxLabelBytes);
    auto p = bounded_text(find(m, "patternType"), kMaxLabelBytes);
    auto d = bounded_text(find(m, "direction"), kMaxLabelBytes);
    // The component is judged against classic-v3 whatever the rule set of the context, so
    // runningFlat is possible and a nested combination is not. The size test on the role comes
    // before its first character is read.
    if (!source || !role || role->size() != 1 || (*role)[0] < 'w' || (*role)[0] > 'z' || !p ||
        !pattern_supported_by_rule_set(*p, "classic-v3") || is_combination(*p) || !d || !is_wave_direction(*d)) {
      return std::nullopt;
    }
    for (const CandidateComponent& earlier : c.components) {
      if (earlier.source_candidate_id == *source) return std::nullopt;
    }
    c.components.push_back({std::move(*source), std::move(*role), std::move(*p), std::move(*d)});
  }

  using Seq = std::vector<std::string_view>;
  // Collected only after both lists are complete: the views lead into the stored strings, and a
  // vector that grows moves its elements.
  Seq labels;
  for (const auto& a : c.anchors) labels.push_back(a.label);
  Seq roles;
  for (const auto& m : c.components) roles.push_back(m.role);
  if (c.kind == "simple") {
    if (c.projection_scope != "candidate" || is_combination(c.pattern_type) || !c.components.empty()) return std::nullopt;
  } else {
    if ((c.rule_set != "classic-v4" && c.rule_set != "classic-v5") || c.projection_scope != "delegatedFinalChild") {
      return std::nullopt;
    }
    // There is one more label than roles, because origin marks the start and has no component.
    // Both sequences must match in full and in order, so w, y, x is refused.
    const bool three = (c.pattern_type == "wxy" || c.pattern_type == "doubleZigzag") &&
                       labels == Seq{"origin", "w", "x", "y"} && roles == Seq{"w", "x", "y"};
    const bool five = (c.pattern_type == "wxyxz" || c.pattern_type == "tripleZigzag") &&
                      labels == Seq{"origin", "w", "x", "y", "x", "z"} && roles == Seq{"w", "x", "y", "x", "z"};
    if (!three && !five) return std::nullopt;
  }
  // Presence is what counts. A v5Variant holding null is passed on, fails the object test and
  // refuses the context.
  if (const Json* variant = find(v, "v5Variant")) {
    auto read = normalize_v5_variant(*variant, c);
    if (!read) return std::nullopt;
    c.v5_variant = std::move(*read);
  }
  return c;
}

std::optional<WaveCheckpoint> normalize_checkpoint(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  WaveCheckpoint c;
  auto id = bounded_text(find(v, "id"), kMaxIdBytes);
  auto trigger = text_enum<CheckpointTrigger>(kTriggers, find(v, "trigger"));
  if (!id || !trigger) return std::nullopt;
  c.id = std::move(*id);
  c.trigger = *trigger;
  // An absent or null source is fine, but one that cannot be read drops the checkpoint instead of
  // being forgotten.
  if (const Json* source = find(v, "sourceId"); source != nullptr && !source->is_null()) {
    c.source_id = bounded_text(source, kMaxIdBytes);
    if (!c.source_id) return std::nullopt;
  }
  auto time = below_2_53(find(v, "timeMs"));
  auto cursor = below_2_53(find(v, "cursorIndex"));
  auto granularity = granularity_text(find(v, "granularity"));
  if (!time || !cursor || !granularity) return std::nullopt;
  c.time_ms = *time;
  c.cursor_index = *cursor;
  c.granularity = *granularity;
  // An unusable context is left out and the checkpoint continues without it. This must come before
  // the scores, since the presence of a variant decides whether they are read.
  if (const Json* context = find(v, "candidateContext")) c.candidate_context = normalize_candidate_context(*context);
  const bool variant = c.candidate_context && c.candidate_context->v5_variant;
  // With a variant the scores and the target are ignored even when the value holds them;
  // checkpoint_ok refuses a variant checkpoint that carries any.
  if (!variant) {
    c.fit_score = score(find(v, "fitScore"));
    c.stability_score = score(find(v, "stabilityScore"));
    if (const Json* t = find(v, "target"); t != nullptr && t->is_object()) {
      auto low = finite_number(find(*t, "low"));
      auto high = finite_number(find(*t, "high"));
      // Swapped bounds are put in order, so 120 and 100 become low 100 and high 120. If either is
      // missing or not a number the whole target is left out.
      if (low && high) c.target = CheckpointTarget{wave_label(find(*t, "label")), std::min(*low, *high), std::max(*low, *high)};
    }
  }
  if (const Json* inv = find(v, "invalidation"); inv != nullptr && inv->is_object()) {
    auto price = finite_number(find(*inv, "price"));
    auto direction = text_enum<InvalidationDirection>(kInvalidationDirections, find(*inv, "direction"));
    if (price && direction) {
      c.invalidation = CheckpointInvalidation{wave_label(find(*inv, "label")), *price, *direction};
      // Replaces whatever label was read, since checkpoint_ok accepts only this text next to a
      // variant.
      if (variant) c.invalidation->label = std::string(kVariantInvalidationLabel);
    }
  }
  auto fingerprint = bounded_text(find(v, "resultFingerprint"), kMaxFingerprintBytes);
  auto candidate = bounded_text(find(v, "candidateId"), kMaxIdBytes);
  auto lineage = bounded_text(find(v, "lineageId"), kMaxIdBytes);
  if (!fingerprint || !candidate || !lineage) return std::nullopt;
  c.result_fingerprint = std::move(*fingerprint);
  c.candidate_id = std::move(*candidate);
  c.lineage_id = std::move(*lineage);
  c.parent_wave_label = wave_label(find(v, "parentWaveLabel"));
  c.current_wave_label = wave_label(find(v, "currentWaveLabel"));
  auto alignment = text_enum<SynthesisAlignment>(kAlignments, find(v, "alignment"));
  auto coverage = text_enum<SynthesisCoverage>(kCoverages, find(v, "coverage"));
  if (!alignment || !coverage) return std::nullopt;
  c.alignment = *alignment;
  c.coverage = *coverage;
  c.pinned = flag(find(v, "pinned"));
  return c;
}

namespace {

WaveCheckpoints normalize_checkpoints(const Json* v) {
  WaveCheckpoints out;
  if (v == nullptr || !v->is_object()) return out;
  out.revision = below_2_53(find(*v, "revision")).value_or(0);
  // The latest checkpoints by time, cursor and id survive the cap, pinned or not.
  out.items = load_list<WaveCheckpoint>(find(*v, "items"), kMaxCheckpoints, normalize_checkpoint,
                                       [](const WaveCheckpoint& c) { return std::tie(c.time_ms, c.cursor_index, c.id); });
  return out;
}

// ---- the settings object ----

class Loader {
 public:
  explicit Loader(const Json& value) : value_(value) {}

  // Members are read in a fixed order: the version decides whether a missing display or
  // constraints member counts as a repair, and the rule set decides which overrides and
  // constraints hold. Run it once, because the record is moved out at the end; version() stays
  // usable afterwards.
  WaveProjectSettings run() {
    s_.loaded = true;
    read_version();
    read_flag("displayEnabled", s_.display_enabled);
    read_flag("multiTimeframeEnabled", s_.multi_timeframe_enabled);
    read_ruleset();
    read_overrides();
    read_display();
    read_constraints();
    s_.teaching = normalize_teaching(find(value_, "teaching"));
    s_.checkpoints = normalize_checkpoints(find(value_, "checkpoints"));
    // The record has the shape of version 3 whatever was read; the number found in the value
    // remains available through version().
    s_.settings_version = 3;
    return std::move(s_);
  }

  std::optional<std::uint64_t> version() const { return version_; }

 private:
  // A path listed here marks a member whose default was used or part of which was dropped. One
  // entry is enough to make normalize_wave_settings keep the value as read.
  void fill(std::string path) { s_.filled_members.push_back(std::move(path)); }

  void read_version() {
    // An out-of-range number such as 7 is listed but still stored, and since it is not 1 a missing
    // display or constraints member is then listed as well.
    version_ = non_negative_integer(find(value_, "settingsVersion"));
    if (!version_ || *version_ < 1 || *version_ > 3) fill("settingsVersion");
  }

  void read_flag(std::string_view key, bool& out) {
    const Json* v = find(value_, key);
    if (v != nullptr && v->is_boolean()) {
      out = v->get<bool>();
    } else {
      fill(std::string(key));
    }
  }

  void read_ruleset() {
    const Json* v = find(value_, "ruleset");
    // Compared without trimming. An unknown id leaves the default rule set, and overrides and
    // constraints are then judged by that one.
    if (v != nullptr && v->is_string() && is_rule_set(v->get_ref<const std::string&>())) {
      s_.ruleset = v->get<std::string>();
    } else {
      fill("ruleset");
    }
  }

  std::optional<Granularity> read_granularity_member(const Json& entry, std::string_view name, const std::string& prefix) {
    const Json* v = find(entry, name);
    // Absence is normal here: the default mapping applies and no path is listed. Only a member
    // that is present and unreadable counts as a repair.
    if (v == nullptr) return std::nullopt;
    auto g = granularity_text(v);
    if (!g) fill(prefix + "." + std::string(name));
    return g;
  }

  std::optional<FrameProfile> read_profile_member(const Json& entry, std::string_view name, const std::string& prefix) {
    const Json* v = find(entry, name);
    if (v == nullptr) return std::nullopt;
    std::optional<FrameProfile> p;
    if (v->is_string()) p = parse_profile_id(v->get_ref<const std::string&>());
    if (!p) fill(prefix + "." + std::string(name));
    return p;
  }

  // Keeps what the frame check accepts: first by dropping the granularity,
  // then the profile, then both.
  template <class Check>
  void repair_pair(std::optional<Granularity>& g, std::optional<FrameProfile>& p, Granularity default_g,
                   FrameProfile default_p, const std::string& prefix, std::string_view g_name, std::string_view p_name,
                   Check check) {
    // An unset half stands for its default, so the check sees the pair that would take effect.
    const Granularity eg = g.value_or(default_g);
    const FrameProfile ep = p.value_or(default_p);
    if (check(eg, ep)) return;
    // Dropping a half can help only if it was set. If either could be dropped alone, the
    // granularity goes and the profile stays.
    if (g && check(default_g, ep)) {
      fill(prefix + "." + std::string(g_name));
      g.reset();
    } else if (p && check(eg, default_p)) {
      fill(prefix + "." + std::string(p_name));
      p.reset();
    } else {
      // Only halves that were set are listed. With both unset nothing is listed, even if the
      // default pair itself fails the check.
      if (g) fill(prefix + "." + std::string(g_name));
      if (p) fill(prefix + "." + std::string(p_name));
      g.reset();
      p.reset();
    }
  }

  void read_overrides() {
    const Json* v = find(value_, "timeframeOverrides");
    if (v == nullptr || !v->is_object()) {
      fill("timeframeOverrides");
      return;
    }
    // nlohmann's objects iterate in ascending byte order of their names.
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string prefix = "timeframeOverrides." + it.key();
      auto primary = tickbin::parse_granularity(it.key());
      if (!primary || !it->is_object()) {
        fill(prefix);
        continue;
      }
      TimeframeOverride o;
      o.higher_granularity = read_granularity_member(*it, "higherGranularity", prefix);
      o.higher_profile = read_profile_member(*it, "higherProfile", prefix);
      o.lower_granularity = read_granularity_member(*it, "lowerGranularity", prefix);
      o.lower_profile = read_profile_member(*it, "lowerProfile", prefix);
      const FrameDefaults d = default_timeframe_mapping(*primary, s_.ruleset);
      const std::string& rs = s_.ruleset;
      repair_pair(o.higher_granularity, o.higher_profile, d.higher_granularity, d.higher_profile, prefix,
                  "higherGranularity", "higherProfile",
                  [&](Granularity g, FrameProfile p) { return is_valid_higher_frame(*primary, rs, g, p); });
      repair_pair(o.lower_granularity, o.lower_profile, d.lower_granularity, d.lower_profile, prefix,
                  "lowerGranularity", "lowerProfile",
                  [&](Granularity g, FrameProfile p) { return is_valid_lower_frame(*primary, rs, g, p); });
      s_.timeframe_overrides[*primary] = o;
    }
  }

  void read_display() {
    const Json* v = find(value_, "display");
    if (v == nullptr) {
      // An empty version compares unequal to 1, so an unreadable version lists the path too.
      if (version_ != 1u) fill("display");
      return;
    }
    if (!v->is_object()) {
      fill("display");
      return;
    }
    // "focused" is read as hybrid: a loaded record never holds it.
    if (const Json* mode = find(*v, "structureMode"); mode != nullptr && mode->is_string()) {
      const auto& m = mode->get_ref<const std::string&>();
      if (m == "global") {
        s_.display.structure_mode = StructureMode::Global;
      } else if (m != "hybrid" && m != "focused") {
        fill("display.structureMode");
      }
    }
    read_display_flag(*v, "showChannels", s_.display.show_channels);
    read_display_flag(*v, "showTimeWindows", s_.display.show_time_windows);
    read_display_flag(*v, "showHigherContext", s_.display.show_higher_context);
    read_display_flag(*v, "showLowerContext", s_.display.show_lower_context);
  }

  void read_display_flag(const Json& display, std::string_view name, bool& out) {
    const Json* v = find(display, name);
    if (v != nullptr && v->is_boolean()) {
      out = v->get<bool>();
    } else {
      fill("display." + std::string(name));
    }
  }

  void read_constraints() {
    const Json* v = find(value_, "constraints");
    if (v == nullptr) {
      if (version_ != 1u) fill("constraints");
      return;
    }
    if (!v->is_object()) {
      fill("constraints");
      return;
    }
    WaveConstraints& c = s_.constraints;
    if (non_negative_integer(find(*v, "version")) != 1u) fill("constraints.version");
    if (auto revision = non_negative_integer(find(*v, "revision"))) {
      c.revision = *revision;
    } else {
      fill("constraints.revision");
    }
    read_items(find(*v, "items"));
    read_pinned(v);
    auto by_id = [](const WaveConstraintDto& a, const WaveConstraintDto& b) { return a.id < b.id; };
    // Ids are distinct after validation, so the order is fully determined although std::sort is
    // not stable.
    std::sort(c.items.begin(), c.items.end(), by_id);
    if (c.pinned_candidate) std::sort(c.pinned_candidate->anchors.begin(), c.pinned_candidate->anchors.end(), by_id);
  }

  void read_items(const Json* items) {
    if (items == nullptr || !items->is_array() || items->size() > kMaxConstraintItems) {
      fill("constraints.items");
      return;
    }
    std::vector<WaveConstraintDto> read;
    for (const Json& e : *items) {
      auto item = read_wave_constraint(e);
      // The first unreadable item empties the whole list; reading into a local keeps a partial
      // list out of the record.
      if (!item) {
        fill("constraints.items");
        return;
      }
      read.push_back(std::move(*item));
    }
    if (!validate_constraint_items(read, s_.ruleset)) {
      fill("constraints.items");
      return;
    }
    s_.constraints.items = std::move(read);
  }

  void read_pinned(const Json* constraints) {
    const Json* p = find(*constraints, "pinnedCandidate");
    // null states that nothing is pinned, while a missing member counts as a repair.
    if (p != nullptr && p->is_null()) return;
    if (p == nullptr) {
      fill("constraints.pinnedCandidate");
      return;
    }
    auto pinned = read_wave_pinned_candidate(*p);
    if (!pinned || !validate_pinned_candidate(*pinned, s_.ruleset)) {
      fill("constraints.pinnedCandidate");
      return;
    }
    s_.constraints.pinned_candidate = std::move(*pinned);
  }

  const Json& value_;
  WaveProjectSettings s_;
  std::optional<std::uint64_t> version_;
};

// Streams a JSON text against a value and tells whether parsing the text
// would give a value structurally equal to it (same_json), without building
// that value: the canonical check of every load would otherwise parse the
// whole written record a second time.
class TextMatchesValue {
 public:
  // The members below are the callbacks that nlohmann's sax_parse calls token by token. The first
  // false stops the parse and becomes its result, so a mismatch early in the text ends the
  // comparison there.
  explicit TextMatchesValue(const Json& root) : root_(&root) {}

  bool null() { return scalar([](const Json& v) { return v.is_null(); }); }
  bool boolean(bool b) { return scalar([b](const Json& v) { return v.is_boolean() && v.get<bool>() == b; }); }
  bool number_integer(std::int64_t n) { return scalar([n](const Json& v) { return same_json(v, Json(n)); }); }
  bool number_unsigned(std::uint64_t n) { return scalar([n](const Json& v) { return same_json(v, Json(n)); }); }
  bool number_float(double d, const std::string&) {
    return scalar([d](const Json& v) { return same_json(v, Json(d)); });
  }
  bool string(std::string& t) {
    return scalar([&t](const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == t; });
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(std::string& k) {
    // Called inside an object only, so a frame exists. The member found is parked in pending_
    // until the token of its value arrives and next() takes it.
    Frame& f = frames_.back();
    const auto it = f.node->find(k);
    if (it == f.node->end()) return false;
    // Counting names reveals members the text lacks: with 12 in the value and 11 in the text,
    // close() sees 11 against 12 and fails.
    ++f.seen;
    pending_ = &*it;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    const Json* node;
    std::size_t seen;  // keys met, or array elements consumed
  };

  // The value the next token stands for; nullptr when there is none.
  const Json* next() {
    // The first token stands for the root, and the exchange makes sure it is handed out once.
    if (frames_.empty()) return std::exchange(root_, nullptr);
    Frame& f = frames_.back();
    if (f.node->is_object()) return std::exchange(pending_, nullptr);
    // The text has more elements than the array, which is a mismatch; without the test the index
    // would run past the end.
    if (f.seen >= f.node->size()) return nullptr;
    return &(*f.node)[f.seen++];
  }
  template <class Same>
  bool scalar(Same same) {
    const Json* v = next();
    return v != nullptr && same(*v);
  }
  bool open(Json::value_t kind) {
    const Json* v = next();
    if (v == nullptr || v->type() != kind) return false;
    frames_.push_back({v, 0});
    return true;
  }
  bool close() {
    // An array that the text covers only in part ends with seen below its size and fails here.
    const bool complete = frames_.back().seen == frames_.back().node->size();
    frames_.pop_back();
    return complete;
  }

  const Json* root_;
  const Json* pending_ = nullptr;
  std::vector<Frame> frames_;
};

// The record's written form, compared with the value as read.
bool writes_back_as(const WaveProjectSettings& s, const Json& value) {
  JsonWriter w(JsonLayout::Compact);
  serialize_wave_settings(w, s);
  auto text = std::move(w).finish();
  if (!text) return false;
  TextMatchesValue match(value);
  return Json::sax_parse(*text, &match);
}

}  // namespace

WaveProjectSettings normalize_wave_settings(const nlohmann::json& value) {
  // Nothing can be read from a non-object, so defaults are returned together with the value as
  // found; the path wave stands for the whole.
  if (!value.is_object()) {
    WaveProjectSettings s;
    s.loaded = true;
    s.filled_members.emplace_back("wave");
    s.preserved = OpaqueJson(value);
    return s;
  }
  Loader loader(value);
  WaveProjectSettings s = loader.run();
  // Kept as read unless the record writes back exactly this value: an older
  // version, a repaired member, a value past its size or caps, an unknown
  // member or a number of another kind all keep the value.
  bool canonical = loader.version() == 3u && s.filled_members.empty() && !check_wave_value_size(value);
  // Comes last because it writes the record and walks the whole text; the cheaper tests have to
  // hold before it runs.
  canonical = canonical && writes_back_as(s, value);
  if (!canonical) s.preserved = OpaqueJson(value);
  return s;
}

}  // namespace vd::project
