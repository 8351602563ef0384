/*
 * Turns structured error values into text by visiting the variant each error holds, with one small
 * handler per alternative. Wave analysis errors have two forms: a sentence for people and a
 * field-by-field diagnostic that keeps names and values apart. Grammar and combination errors have
 * the sentence form only, and some combination errors append the message of the error they wrap.
 * The handlers share a few helpers that format integers, join pieces and build the diagnostic
 * layout. Nothing is cached, so each call builds a new string from the stored fields.
 */
#include "wave_core/error.hpp"

#include <ostream>

namespace vd::wave_core {

namespace {

// Inherits the call operator of each lambda, so std::visit picks the handler by the type of the
// held alternative. There is no generic fallback among the handlers below, so an alternative added
// to a variant without a handler stops compilation instead of printing something vague.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambda types be deduced from the braces in Overloaded{...}; lambdas have no names that
// could be written out as template arguments.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using std::to_string;

// The overloads cover the integer types that the error fields use. A plain int converts equally
// well to each of them, so passing one is an ambiguous call: a new field needs one of these exact
// types or an overload of its own.
std::string num(std::uint64_t v) { return to_string(v); }
std::string num(std::int64_t v) { return to_string(v); }
// The cast spells out the promotion to int, so a small signed value prints as a number: -1 gives
// "-1".
std::string num(std::int8_t v) { return to_string(static_cast<int>(v)); }
std::string num(std::uint32_t v) { return to_string(v); }

// Joins the pieces in one pass into a string that owns its text. The views may point at
// temporaries such as the result of num(), because those live until the end of the full expression
// containing the call. Storing the list for later use would leave the views dangling.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// The diagnostic form: "Name { field: value, field: value }".
class Diagnostic {
 public:
  // Copies the name, which stands alone as the whole text if no field is added before str().
  explicit Diagnostic(std::string_view name) : out_(name) {}
  // Writes the value without quotes, for numbers, variant names and pivot ids. The first field
  // opens the brace and later ones add a comma, so TooManyBars with count 5 and max 3 grows to
  // "TooManyBars { count: 5", then gains ", max: 3", and str() closes it.
  Diagnostic& raw(std::string_view field, std::string_view value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  // Accepts only types that num() can resolve, so a field of some other type fails to compile
  // here.
  template <class N>
  Diagnostic& n(std::string_view field, N value) { return raw(field, num(value)); }
  // Sends free text through quoted_text, which sets it apart from the bare identifiers and numbers
  // that raw() writes.
  Diagnostic& text(std::string_view field, std::string_view value) { return raw(field, quoted_text(value)); }
  // Ends the chain. The text is moved out of the builder, so this must be the last call and be
  // made once. Returning by value matters because the builder is usually a temporary that dies
  // with the statement.
  std::string str() {
    // The closing brace is owed only when raw() has opened one; otherwise the result stays a bare
    // name.
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  // Drives both the choice of separator in raw() and the closing brace in str(), so a new way of
  // adding fields has to go through raw() or clear it too.
  bool first_ = true;
};

using E = WaveAnalysisError;

}  // namespace

// std::visit needs one common return type from all handlers. Those that return a bare literal
// therefore declare std::string, since they would otherwise yield const char* and the visit would
// not compile. Handlers built with cat() or string concatenation already give std::string. A new
// alternative needs a handler here and another in diagnostic().
std::string WaveAnalysisError::message() const {
  return std::visit(
      Overloaded{
          [](const E::Cancelled&) -> std::string { return "wave analysis was cancelled"; },
          [](const E::NoBarsAtCursor& v) { return "no bars are visible at cursor " + num(v.cursor_time_ms); },
          [](const E::TooManyBars& v) { return cat({"visible bar count ", num(v.count), " exceeds limit ", num(v.max)}); },
          [](const E::NonIncreasingTime& v) {
            // Shows both times so the offending pair can be read directly: index 5 with previous
            // 2000 and current 1000 ends in "at index 5: 2000 -> 1000".
            return cat({"bar time is not strictly increasing at index ", num(v.index), ": ", num(v.previous), " -> ",
                        num(v.current)});
          },
          [](const E::NonFiniteBar& v) { return cat({"bar ", num(v.index), " contains a non-finite value"}); },
          [](const E::InvalidOhlc& v) { return cat({"bar ", num(v.index), " has invalid OHLC bounds"}); },
          [](const E::InvalidTickCount& v) { return cat({"bar ", num(v.index), " has invalid tick count"}); },
          [](const E::InvalidSetting& v) { return cat({"invalid wave setting: ", v.text}); },
          [](const E::InvalidConstraintSet& v) { return cat({"invalid wave constraint set: ", v.text}); },
          [](const E::FeatureLengthMismatch& v) {
            // Gives both lengths, since neither one alone tells which side is short.
            return cat({"feature length mismatch: bars=", num(v.bars), ", values=", num(v.values)});
          },
          [](const E::GraphLimitExceeded& v) { return "pivot graph edge count exceeded limit " + num(v.max); },
          [](const E::UnsupportedRuleSet& v) { return "unsupported wave rule set: " + v.rule_set; },
          [](const E::UnsupportedPatternForRuleSet& v) {
            // The rule set name goes in as it is, without the quotes that diagnostic() puts around
            // it.
            return cat({"wave rule set ", v.rule_set, " does not support ordinary candidate pattern ",
                        pattern_variant_name(v.pattern)});
          },
          [](const E::RuleSetProfileMismatch& v) {
            return cat({"wave rule set ", v.rule_set, " is incompatible with frame profile ", v.profile});
          },
          [](const E::CandidatePointCount& v) {
            // For an expected count of 6 and an actual count of 5, the text ends in "requires 6
            // pivots, received 5".
            return cat({"candidate ", pattern_variant_name(v.pattern), " requires ", num(v.expected),
                        " pivots, received ", num(v.actual)});
          },
          [](const E::MixedPivotScale& v) {
            // The sentence names the actual scale before the expected one, while diagnostic()
            // lists expected first. Keep the two orders apart when copying between them.
            return cat({"candidate pivot ", num(v.index), " uses scale ", scale_variant_name(v.actual), ", expected ",
                        scale_variant_name(v.expected)});
          },
          [](const E::DuplicatePivotId& v) { return "candidate contains duplicate pivot id " + pivot_id_text(v.id); },
          [](const E::InconsistentPivotId& v) {
            return cat({"candidate pivot ", num(v.index), " has an id inconsistent with its fields"});
          },
          [](const E::DevelopingPivotNotLast& v) {
            // The index is that of the developing pivot found before the endpoint, not the index
            // of the endpoint.
            return "developing pivot is only allowed at the candidate endpoint: index " + num(v.index);
          },
          [](const E::NonFinitePivotPrice& v) { return cat({"candidate pivot ", num(v.index), " has a non-finite price"}); },
          [](const E::InvalidSearchSetting& v) { return cat({"invalid search setting ", v.setting, ": ", v.reason}); },
          [](const E::EmptySearchGraph&) -> std::string { return "classic search graph is empty"; },
          [](const E::MixedGraphScale& v) {
            // Counterpart of the mixed pivot scale message, but indexed by graph node instead of
            // candidate pivot.
            return cat({"graph node ", num(v.node_index), " uses scale ", scale_variant_name(v.actual), ", expected ",
                        scale_variant_name(v.expected)});
          },
          [](const E::DuplicateGraphNode& v) { return "graph contains duplicate node id " + pivot_id_text(v.id); },
          [](const E::InconsistentGraphNodeId& v) {
            return cat({"graph node ", num(v.node_index), " has an id inconsistent with its fields"});
          },
          [](const E::InvalidPivotStrength& v) { return cat({"graph node ", num(v.node_index), " has invalid strength_atr"}); },
          [](const E::DuplicateGraphEdge& v) { return "graph contains duplicate edge id " + v.edge_id; },
          [](const E::MissingGraphEdgeEndpoint& v) {
            // The endpoint text is spliced into the sentence as a word before "node", so it has to
            // read naturally there. The id that follows is the pivot the edge refers to, not the
            // id of the edge.
            return cat({"graph edge ", v.edge_id, " is missing its ", v.endpoint, " node ", pivot_id_text(v.id)});
          },
          [](const E::InconsistentGraphEdge& v) { return cat({"graph edge ", v.edge_id, " has inconsistent ", v.metric}); },
          [](const E::NonFiniteGraphEdgeMetric& v) {
            return cat({"graph edge ", v.edge_id, " has non-finite metric ", v.metric});
          },
          [](const E::ScoringInvariant& v) { return cat({"scoring invariant ", v.guideline_id, ": ", v.reason}); },
          [](const E::ProjectionInvariant& v) { return cat({"projection invariant ", v.projection_id, ": ", v.reason}); },
          [](const E::FrameCandidateLimit& v) {
            return cat({"frame candidate output limit ", num(v.requested), " exceeds hard cap ", num(v.max)});
          },
          [](const E::InvalidRecursiveValidationDepth& v) {
            // The range includes both ends, and its lower end is fixed in this text. A requested
            // depth of 0 with a maximum of 4 reads "recursive validation depth 0 is outside
            // 1..=4".
            return cat({"recursive validation depth ", num(v.requested), " is outside 1..=", num(v.max)});
          },
          [](const E::CombinationIntegration& v) { return "classic v4 combination integration failed: " + v.reason; },
          [](const E::RecursiveChildWaveIntegration& v) { return "recursive child-wave integration failed: " + v.reason; },
          [](const E::ManualAnchorCount& v) {
            // States the count received and the maximum; unlike the other anchor messages it
            // concerns the whole set, so it has no index.
            return cat({"manual anchor count ", num(v.count), " exceeds supported maximum ", num(v.max)});
          },
          [](const E::ManualAnchorLabel& v) { return "manual anchor label is invalid at index " + num(v.index); },
          [](const E::ManualAnchorId& v) { return "manual anchor id is empty or duplicated at index " + num(v.index); },
          [](const E::ManualAnchorPrice& v) { return "manual anchor price is non-finite at index " + num(v.index); },
          [](const E::ManualAnchorOrder& v) { return "manual anchors are not strictly ordered at index " + num(v.index); },
      },
      v_);
}

// Gives the same errors in a form that keeps the alternative's name and its field names, for logs
// and comparisons where the sentence would be too loose. Alternatives without data yield the bare
// name. The two that hold a single text, InvalidSetting and InvalidConstraintSet, use parentheses
// instead of braces and so bypass the builder. Field names are written by hand, so renaming a
// struct member does not change this text.
std::string WaveAnalysisError::diagnostic() const {
  return std::visit(
      Overloaded{
          [](const E::Cancelled&) -> std::string { return "Cancelled"; },
          [](const E::NoBarsAtCursor& v) { return Diagnostic("NoBarsAtCursor").n("cursor_time_ms", v.cursor_time_ms).str(); },
          [](const E::TooManyBars& v) { return Diagnostic("TooManyBars").n("count", v.count).n("max", v.max).str(); },
          [](const E::NonIncreasingTime& v) {
            // Fields appear in the order of the calls, so reordering the chain changes the output
            // text.
            return Diagnostic("NonIncreasingTime").n("index", v.index).n("previous", v.previous).n("current", v.current).str();
          },
          [](const E::NonFiniteBar& v) { return Diagnostic("NonFiniteBar").n("index", v.index).str(); },
          [](const E::InvalidOhlc& v) { return Diagnostic("InvalidOhlc").n("index", v.index).str(); },
          [](const E::InvalidTickCount& v) { return Diagnostic("InvalidTickCount").n("index", v.index).str(); },
          [](const E::InvalidSetting& v) { return cat({"InvalidSetting(", quoted_text(v.text), ")"}); },
          [](const E::InvalidConstraintSet& v) { return cat({"InvalidConstraintSet(", quoted_text(v.text), ")"}); },
          [](const E::FeatureLengthMismatch& v) {
            return Diagnostic("FeatureLengthMismatch").n("bars", v.bars).n("values", v.values).str();
          },
          [](const E::GraphLimitExceeded& v) { return Diagnostic("GraphLimitExceeded").n("max", v.max).str(); },
          [](const E::UnsupportedRuleSet& v) { return Diagnostic("UnsupportedRuleSet").text("rule_set", v.rule_set).str(); },
          [](const E::UnsupportedPatternForRuleSet& v) {
            // Shows the split between the two writers: the rule set is text and gets quoted, while
            // the pattern is a variant name and stays bare.
            return Diagnostic("UnsupportedPatternForRuleSet")
                .text("rule_set", v.rule_set)
                .raw("pattern", pattern_variant_name(v.pattern))
                .str();
          },
          [](const E::RuleSetProfileMismatch& v) {
            return Diagnostic("RuleSetProfileMismatch").text("rule_set", v.rule_set).text("profile", v.profile).str();
          },
          [](const E::CandidatePointCount& v) {
            return Diagnostic("CandidatePointCount")
                .raw("pattern", pattern_variant_name(v.pattern))
                .n("expected", v.expected)
                .n("actual", v.actual)
                .str();
          },
          [](const E::MixedPivotScale& v) {
            // Lists expected before actual, the same order as CandidatePointCount and
            // MixedGraphScale in this function.
            return Diagnostic("MixedPivotScale")
                .n("index", v.index)
                .raw("expected", scale_variant_name(v.expected))
                .raw("actual", scale_variant_name(v.actual))
                .str();
          },
          [](const E::DuplicatePivotId& v) { return Diagnostic("DuplicatePivotId").raw("id", pivot_id_text(v.id)).str(); },
          [](const E::InconsistentPivotId& v) { return Diagnostic("InconsistentPivotId").n("index", v.index).str(); },
          [](const E::DevelopingPivotNotLast& v) { return Diagnostic("DevelopingPivotNotLast").n("index", v.index).str(); },
          [](const E::NonFinitePivotPrice& v) { return Diagnostic("NonFinitePivotPrice").n("index", v.index).str(); },
          [](const E::InvalidSearchSetting& v) {
            return Diagnostic("InvalidSearchSetting").text("setting", v.setting).text("reason", v.reason).str();
          },
          [](const E::EmptySearchGraph&) -> std::string { return "EmptySearchGraph"; },
          [](const E::MixedGraphScale& v) {
            return Diagnostic("MixedGraphScale")
                .n("node_index", v.node_index)
                .raw("expected", scale_variant_name(v.expected))
                .raw("actual", scale_variant_name(v.actual))
                .str();
          },
          [](const E::DuplicateGraphNode& v) { return Diagnostic("DuplicateGraphNode").raw("id", pivot_id_text(v.id)).str(); },
          [](const E::InconsistentGraphNodeId& v) {
            return Diagnostic("InconsistentGraphNodeId").n("node_index", v.node_index).str();
          },
          [](const E::InvalidPivotStrength& v) { return Diagnostic("InvalidPivotStrength").n("node_index", v.node_index).str(); },
          [](const E::DuplicateGraphEdge& v) { return Diagnostic("DuplicateGraphEdge").text("edge_id", v.edge_id).str(); },
          [](const E::MissingGraphEdgeEndpoint& v) {
            // Only the pivot id is written raw; the edge id and the endpoint are strings and go
            // through quoting.
            return Diagnostic("MissingGraphEdgeEndpoint")
                .text("edge_id", v.edge_id)
                .text("endpoint", v.endpoint)
                .raw("id", pivot_id_text(v.id))
                .str();
          },
          [](const E::InconsistentGraphEdge& v) {
            return Diagnostic("InconsistentGraphEdge").text("edge_id", v.edge_id).text("metric", v.metric).str();
          },
          [](const E::NonFiniteGraphEdgeMetric& v) {
            return Diagnostic("NonFiniteGraphEdgeMetric").text("edge_id", v.edge_id).text("metric", v.metric).str();
          },
          [](const E::ScoringInvariant& v) {
            // The reason is quoted as one field here, whereas message() runs it on after a colon.
            return Diagnostic("ScoringInvariant").text("guideline_id", v.guideline_id).text("reason", v.reason).str();
          },
          [](const E::ProjectionInvariant& v) {
            return Diagnostic("ProjectionInvariant").text("projection_id", v.projection_id).text("reason", v.reason).str();
          },
          [](const E::FrameCandidateLimit& v) {
            return Diagnostic("FrameCandidateLimit").n("requested", v.requested).n("max", v.max).str();
          },
          [](const E::InvalidRecursiveValidationDepth& v) {
            return Diagnostic("InvalidRecursiveValidationDepth").n("requested", v.requested).n("max", v.max).str();
          },
          [](const E::CombinationIntegration& v) { return Diagnostic("CombinationIntegration").text("reason", v.reason).str(); },
          [](const E::RecursiveChildWaveIntegration& v) {
            return Diagnostic("RecursiveChildWaveIntegration").text("reason", v.reason).str();
          },
          [](const E::ManualAnchorCount& v) { return Diagnostic("ManualAnchorCount").n("count", v.count).n("max", v.max).str(); },
          [](const E::ManualAnchorLabel& v) { return Diagnostic("ManualAnchorLabel").n("index", v.index).str(); },
          [](const E::ManualAnchorId& v) { return Diagnostic("ManualAnchorId").n("index", v.index).str(); },
          [](const E::ManualAnchorPrice& v) { return Diagnostic("ManualAnchorPrice").n("index", v.index).str(); },
          [](const E::ManualAnchorOrder& v) { return Diagnostic("ManualAnchorOrder").n("index", v.index).str(); },
      },
      v_);
}

// Streams the sentence form, not the diagnostic one, and adds no line break. Code that needs field
// names has to call diagnostic() itself.
std::ostream& operator<<(std::ostream& os, const WaveAnalysisError& e) { return os << e.message(); }

// Works like the wave analysis message, but most handlers name nodes and so capture the local node
// helper by reference. That is sound because std::visit runs the handler before this function
// returns and no handler is kept.
std::string ChildGrammarError::message() const {
  using G = ChildGrammarError;
  // A short name for the id formatting, so that node ids look the same in all the sentences below.
  const auto node = [](ChildWaveNodeId id) { return node_id_text(id); };
  return std::visit(
      Overloaded{
          [](const G::UnsupportedSchemaVersion& v) {
            // Puts the version found first and the expected one last: versions 3 and 2 read
            // "schema version 3 is unsupported; expected 2".
            return cat({"child-wave grammar schema version ", num(v.actual), " is unsupported; expected ", num(v.expected)});
          },
          [](const G::Empty&) -> std::string { return "child-wave grammar must contain at least one node"; },
          [](const G::NodeLimitExceeded& v) {
            return cat({"child-wave grammar node count ", num(v.actual), " exceeds limit ", num(v.max)});
          },
          [](const G::StateCountZero&) -> std::string { return "child-wave grammar derivation state count must be positive"; },
          [](const G::StateLimitExceeded& v) {
            return cat({"child-wave grammar state count ", num(v.actual), " exceeds limit ", num(v.max)});
          },
          [](const G::MemoryLimitExceeded& v) {
            // The figure is an estimate, as the text says, and carries no unit.
            return cat({"child-wave grammar estimated memory ", num(v.actual), " exceeds limit ", num(v.max)});
          },
          [&](const G::MissingRoot& v) { return cat({"child-wave grammar root node ", node(v.root), " is missing"}); },
          [&](const G::DuplicateNodeId& v) { return "child-wave grammar contains duplicate node id " + node(v.id); },
          [&](const G::RootRoleMismatch& v) {
            return cat({"child-wave grammar root node ", node(v.node), " must have role root"});
          },
          [&](const G::NonRootRootRole& v) { return cat({"non-root node ", node(v.node), " cannot have role root"}); },
          [&](const G::RootDegreeMismatch& v) {
            // The required degree of 0 is written into the text, because the error holds only the
            // degree found.
            return cat({"root node ", node(v.node), " must have relative degree 0, got ", num(v.actual)});
          },
          [&](const G::RootMustBeComposite& v) { return cat({"root node ", node(v.node), " must be composite"}); },
          [&](const G::InvalidDegree& v) {
            // Both bounds belong to the permitted range. Degree 5 with bounds -3 and 3 reads
            // "degree 5 is outside -3..=3".
            return cat({"node ", node(v.node), " degree ", num(v.degree), " is outside ", num(v.min), "..=", num(v.max)});
          },
          [&](const G::CompositeWithoutChildren& v) { return cat({"composite node ", node(v.node), " has no children"}); },
          [&](const G::ChildLimitExceeded& v) {
            return cat({"composite node ", node(v.node), " has ", num(v.actual), " children; limit is ", num(v.max)});
          },
          [&](const G::DuplicateChildReference& v) {
            // The parent comes first because the duplicate lies in its child list, not in the
            // child node.
            return cat({"composite node ", node(v.parent), " references child ", node(v.child), " more than once"});
          },
          [&](const G::MissingChildNode& v) {
            return cat({"composite node ", node(v.parent), " references missing child ", node(v.child)});
          },
          [&](const G::MultipleParents& v) {
            // Names the child and both parents that claim it, so the two conflicting references
            // can be found without searching the grammar.
            return cat({"child node ", node(v.child), " has more than one parent (", node(v.first), ", ", node(v.second), ")"});
          },
          [&](const G::RootHasParent& v) { return cat({"root node ", node(v.node), " cannot be referenced as a child"}); },
          [&](const G::UnreachableNode& v) { return cat({"node ", node(v.node), " is unreachable from the grammar root"}); },
          [&](const G::CycleDetected& v) { return "cycle detected at node " + node(v.node); },
          [&](const G::DepthLimitExceeded& v) {
            // Depth here is the node's level below the root and is separate from its degree, which
            // has its own range message.
            return cat({"node ", node(v.node), " is at depth ", num(v.depth), ", exceeding limit ", num(v.max)});
          },
          [&](const G::SpanTimeOrder& v) { return cat({"node ", node(v.node), " has a non-increasing pivot span"}); },
          [&](const G::SpanScaleMismatch& v) { return cat({"node ", node(v.node), " has pivots on different scales"}); },
          [&](const G::SpanKindMismatch& v) { return cat({"node ", node(v.node), " has pivots with the same kind"}); },
          [&](const G::NonFinitePrice& v) { return cat({"node ", node(v.node), " has a non-finite terminal price"}); },
          [&](const G::FlatSpan& v) { return cat({"node ", node(v.node), " has a flat terminal span"}); },
          [&](const G::DirectionMismatch& v) {
            // The declared direction is the actual value, and the expected one follows it.
            return cat({"node ", node(v.node), " declares direction ", direction_variant_name(v.actual), ", expected ",
                        direction_variant_name(v.expected)});
          },
          [&](const G::ChildBoundaryMismatch& v) {
            // Left and right are the two children on either side of the gap; the parent is named
            // because the break lies in its sequence.
            return cat({"composite node ", node(v.parent), " has a discontinuity between ", node(v.left), " and ",
                        node(v.right)});
          },
          [&](const G::DevelopingNodeNotLast& v) {
            return cat({"developing node ", node(v.node), " is not on the final child path"});
          },
          [&](const G::DegreeRelationshipMismatch& v) {
            // Prints each degree in brackets after its node, so the relation can be checked by
            // eye: parent degree 0 and child degree -1 appear as "(0) to" and "(-1) is invalid"
            // around the child id.
            return cat({"degree relationship ", degree_relation_variant_name(v.relation), " from ", node(v.parent), " (",
                        num(v.parent_degree), ") to ", node(v.child), " (", num(v.child_degree), ") is invalid"});
          },
          [](const G::InvalidSerialization&) -> std::string { return "child-wave grammar serialization is invalid"; },
          [](const G::SerializationLimitExceeded& v) {
            return cat({"child-wave grammar serialized size ", num(v.actual), " exceeds limit ", num(v.max)});
          },
      },
      v_);
}

// Covers the combination errors, including two that wrap another error. For those the inner
// message() is appended after a prefix, so the text says which stage failed and then why.
std::string CombinationError::message() const {
  using C = CombinationError;
  return std::visit(
      Overloaded{
          [](const C::RuleSetNotCombination& v) {
            // The rule set is named without quotes, in line with the other sentence forms.
            return cat({"rule set ", v.rule_set, " does not own the Classic combination contract"});
          },
          [](const C::PatternNotCombination& v) {
            return cat({"pattern ", pattern_variant_name(v.pattern), " is not a Classic V4/V5 combination pattern"});
          },
          [](const C::InvalidTickSize&) -> std::string { return "combination tick size must be finite and positive"; },
          [](const C::InvalidSourceId& v) {
            // One sentence serves three causes, an empty, duplicated or overlong id, and the error
            // does not say which applied. The limit is counted in bytes, not characters.
            return cat({"combination source id at index ", num(v.index), " is empty, duplicated, or exceeds ", num(v.limit),
                        " bytes"});
          },
          [](const C::MalformedComponent& v) { return cat({"combination component ", num(v.index), " is malformed: ", v.reason}); },
          [](const C::GrammarInvalid& v) { return "combination grammar failed validation: " + v.error.message(); },
          [](const C::ProjectionFailed& v) { return "combination projection failed: " + v.error.message(); },
          [](const C::ProjectionRequiresValid&) -> std::string {
            // A literal again, so the handler above declares its return type to match the others.
            return "a completion projection requires a hard-valid combination";
          },
          [](const C::InvalidCombinationSetting& v) {
            return cat({"invalid combination search setting ", v.setting, ": ", v.reason});
          },
          [](const C::ComponentPoolTooLarge& v) {
            // Reports the size of the whole pool, so no single component is singled out.
            return cat({"combination component pool size ", num(v.size), " exceeds limit ", num(v.limit)});
          },
          [](const C::ComponentScoreOutOfRange& v) {
            // The limit is part of the text, not a field, so a change to the permitted score range
            // has to be repeated here. 10000 basis points equal 100 percent.
            return cat({"combination component score at index ", num(v.index), " exceeds 10000 basis points"});
          },
      },
      v_);
}

}  // namespace vd::wave_core
