// The one error type of a wave analysis, and the two neighbouring error types
// whose messages the engine formats (the combination search's and the
// child-wave grammar's). Each variant carries the values that explain it; its
// message is the display text shown to users and wrapped inside other
// messages, byte for byte; its diagnostic form names the variant and fields.
//
// Variants are nested record types, so raising one reads
//   return vd::unexpected(WaveAnalysisError::TooManyBars{count, max});
// Static texts are string views of literals chosen by the raising code.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/quoted_text.hpp"
#include "common/result.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

// Three closed sets of error values, each a class around one std::variant, so a failure travels as
// plain data and becomes text only when message() or diagnostic() is asked for. Raising code
// builds a nested record, the converting constructor stores it in v_, and readers go by code(),
// variant() or get_if(). The combination error can hold either of the other two by value, so it
// has to be defined after them. Text fields come in two kinds: std::string owns its characters,
// while std::string_view only points at them and needs storage that outlives every copy of the
// error.
class WaveAnalysisError {
 public:
  struct Cancelled { bool operator==(const Cancelled&) const = default; };
  struct NoBarsAtCursor { std::int64_t cursor_time_ms = 0; bool operator==(const NoBarsAtCursor&) const = default; };
  // The records are aggregates filled by position, and both fields here have the same type, so
  // swapped arguments still compile. TooManyBars{5, 4} means a count of 5 against a limit of 4.
  struct TooManyBars { std::uint64_t count = 0; std::uint64_t max = 0; bool operator==(const TooManyBars&) const = default; };
  // The position comes first, then the two signed times: {7, 2000, 1000} records previous 2000 and
  // current 1000 at index 7.
  struct NonIncreasingTime {
    std::uint64_t index = 0;
    std::int64_t previous = 0;
    std::int64_t current = 0;
    bool operator==(const NonIncreasingTime&) const = default;
  };
  struct NonFiniteBar { std::uint64_t index = 0; bool operator==(const NonFiniteBar&) const = default; };
  struct InvalidOhlc { std::uint64_t index = 0; bool operator==(const InvalidOhlc&) const = default; };
  struct InvalidTickCount { std::uint64_t index = 0; bool operator==(const InvalidTickCount&) const = default; };
  // The view is not owned. A string literal is fine here, but a view of a temporary std::string
  // would dangle once the error is returned. Equality compares the characters, not the addresses.
  struct InvalidSetting { std::string_view text; bool operator==(const InvalidSetting&) const = default; };
  struct InvalidConstraintSet { std::string_view text; bool operator==(const InvalidConstraintSet&) const = default; };
  struct FeatureLengthMismatch {
    std::uint64_t bars = 0;
    std::uint64_t values = 0;
    bool operator==(const FeatureLengthMismatch&) const = default;
  };
  struct GraphLimitExceeded { std::uint64_t max = 0; bool operator==(const GraphLimitExceeded&) const = default; };
  // An owned string, so the name may come from input or be built at run time and still be readable
  // after its source is gone.
  struct UnsupportedRuleSet { std::string rule_set; bool operator==(const UnsupportedRuleSet&) const = default; };
  struct UnsupportedPatternForRuleSet {
    std::string rule_set;
    WavePattern pattern = WavePattern::Impulse;
    bool operator==(const UnsupportedPatternForRuleSet&) const = default;
  };
  // Mixes both kinds of text: rule_set is copied into the error, while profile is borrowed and
  // must refer to storage that stays alive.
  struct RuleSetProfileMismatch {
    std::string rule_set;
    std::string_view profile;
    bool operator==(const RuleSetProfileMismatch&) const = default;
  };
  // Here the expected number precedes the actual one, the reverse of the count-then-limit order of
  // TooManyBars. {WavePattern::Impulse, 6, 5} says that six points were expected and five were
  // given.
  struct CandidatePointCount {
    WavePattern pattern = WavePattern::Impulse;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    bool operator==(const CandidatePointCount&) const = default;
  };
  // Both scales default to Fast, so a record with only the index filled in would claim a mismatch
  // between two equal scales. Set both, expected first.
  struct MixedPivotScale {
    std::uint64_t index = 0;
    PivotScale expected = PivotScale::Fast;
    PivotScale actual = PivotScale::Fast;
    bool operator==(const MixedPivotScale&) const = default;
  };
  // The id has no initializer here, so its starting value is up to PivotId itself. The defaulted
  // comparison also relies on PivotId having an equality operator; without one it would be
  // deleted, and comparing whole errors would no longer compile.
  struct DuplicatePivotId { PivotId id; bool operator==(const DuplicatePivotId&) const = default; };
  struct InconsistentPivotId { std::uint64_t index = 0; bool operator==(const InconsistentPivotId&) const = default; };
  struct DevelopingPivotNotLast { std::uint64_t index = 0; bool operator==(const DevelopingPivotNotLast&) const = default; };
  struct NonFinitePivotPrice { std::uint64_t index = 0; bool operator==(const NonFinitePivotPrice&) const = default; };
  struct InvalidSearchSetting {
    std::string_view setting;
    std::string_view reason;
    bool operator==(const InvalidSearchSetting&) const = default;
  };
  struct EmptySearchGraph { bool operator==(const EmptySearchGraph&) const = default; };
  // The same shape as MixedPivotScale but a separate type, which gives it its own code, 22 instead
  // of 15. Code that handles one does not catch the other.
  struct MixedGraphScale {
    std::uint64_t node_index = 0;
    PivotScale expected = PivotScale::Fast;
    PivotScale actual = PivotScale::Fast;
    bool operator==(const MixedGraphScale&) const = default;
  };
  struct DuplicateGraphNode { PivotId id; bool operator==(const DuplicateGraphNode&) const = default; };
  struct InconsistentGraphNodeId {
    std::uint64_t node_index = 0;
    bool operator==(const InconsistentGraphNodeId&) const = default;
  };
  struct InvalidPivotStrength { std::uint64_t node_index = 0; bool operator==(const InvalidPivotStrength&) const = default; };
  struct DuplicateGraphEdge { std::string edge_id; bool operator==(const DuplicateGraphEdge&) const = default; };
  // edge_id is owned because edge ids are run-time text; endpoint is a borrowed view, so pass a
  // literal for it.
  struct MissingGraphEdgeEndpoint {
    std::string edge_id;
    std::string_view endpoint;
    PivotId id;
    bool operator==(const MissingGraphEdgeEndpoint&) const = default;
  };
  struct InconsistentGraphEdge {
    std::string edge_id;
    std::string_view metric;
    bool operator==(const InconsistentGraphEdge&) const = default;
  };
  struct NonFiniteGraphEdgeMetric {
    std::string edge_id;
    std::string_view metric;
    bool operator==(const NonFiniteGraphEdgeMetric&) const = default;
  };
  // The id is owned, the reason borrowed. A reason put together at run time does not fit here
  // unless its storage outlives the error.
  struct ScoringInvariant {
    std::string guideline_id;
    std::string_view reason;
    bool operator==(const ScoringInvariant&) const = default;
  };
  struct ProjectionInvariant {
    std::string projection_id;
    std::string_view reason;
    bool operator==(const ProjectionInvariant&) const = default;
  };
  struct FrameCandidateLimit {
    std::uint64_t requested = 0;
    std::uint64_t max = 0;
    bool operator==(const FrameCandidateLimit&) const = default;
  };
  struct InvalidRecursiveValidationDepth {
    std::uint64_t requested = 0;
    std::uint64_t max = 0;
    bool operator==(const InvalidRecursiveValidationDepth&) const = default;
  };
  // Unlike the reason of ScoringInvariant, this one is an owned string. It can therefore keep text
  // returned by value, such as the message() of another error, where a view of that temporary
  // would dangle.
  struct CombinationIntegration { std::string reason; bool operator==(const CombinationIntegration&) const = default; };
  struct RecursiveChildWaveIntegration {
    std::string reason;
    bool operator==(const RecursiveChildWaveIntegration&) const = default;
  };
  struct ManualAnchorCount {
    std::uint64_t count = 0;
    std::uint64_t max = 0;
    bool operator==(const ManualAnchorCount&) const = default;
  };
  // This record and the three after it carry the same single index, so only the type tells them
  // apart. Their codes run from 37 to 40.
  struct ManualAnchorLabel { std::uint64_t index = 0; bool operator==(const ManualAnchorLabel&) const = default; };
  struct ManualAnchorId { std::uint64_t index = 0; bool operator==(const ManualAnchorId&) const = default; };
  struct ManualAnchorPrice { std::uint64_t index = 0; bool operator==(const ManualAnchorPrice&) const = default; };
  struct ManualAnchorOrder { std::uint64_t index = 0; bool operator==(const ManualAnchorOrder&) const = default; };

  // In declaration order: the index of a variant is its number.
  using Variant = std::variant<
      Cancelled, NoBarsAtCursor, TooManyBars, NonIncreasingTime, NonFiniteBar, InvalidOhlc, InvalidTickCount,
      InvalidSetting, InvalidConstraintSet, FeatureLengthMismatch, GraphLimitExceeded, UnsupportedRuleSet,
      UnsupportedPatternForRuleSet, RuleSetProfileMismatch, CandidatePointCount, MixedPivotScale, DuplicatePivotId,
      InconsistentPivotId, DevelopingPivotNotLast, NonFinitePivotPrice, InvalidSearchSetting, EmptySearchGraph,
      MixedGraphScale, DuplicateGraphNode, InconsistentGraphNodeId, InvalidPivotStrength, DuplicateGraphEdge,
      MissingGraphEdgeEndpoint, InconsistentGraphEdge, NonFiniteGraphEdgeMetric, ScoringInvariant,
      ProjectionInvariant, FrameCandidateLimit, InvalidRecursiveValidationDepth, CombinationIntegration,
      RecursiveChildWaveIntegration, ManualAnchorCount, ManualAnchorLabel, ManualAnchorId, ManualAnchorPrice,
      ManualAnchorOrder>;

  // Accepts whatever the variant can be built from, in practice one of the records above or a
  // whole Variant. The second condition keeps the class's own type out of the template, which
  // leaves copying and moving to the implicit constructors. Because this constructor is declared,
  // there is no default constructor, so an error cannot exist without a chosen record.
  template <class V>
    requires std::is_constructible_v<Variant, V&&> && (!std::is_same_v<std::decay_t<V>, WaveAnalysisError>)
  WaveAnalysisError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: a variant converts implicitly

  // The number follows the position in the Variant list, from 0 for Cancelled through 2 for
  // TooManyBars to 40 for ManualAnchorOrder. Inserting or moving an entry renumbers all that
  // follow it; appending at the end keeps the existing codes.
  std::size_t code() const { return v_.index(); }
  const Variant& variant() const { return v_; }
  // V must occur exactly once in the Variant list, otherwise the call does not compile. A record
  // type that is declared but left out of the list is thus caught at build time.
  template <class V>
  bool is() const { return std::holds_alternative<V>(v_); }
  // Gives null when another record is held, so test the pointer before reading fields. It points
  // into this object: it must not outlive the error, and assigning a new error invalidates it.
  template <class V>
  const V* get_if() const { return std::get_if<V>(&v_); }

  std::string message() const;     // "visible bar count 5 exceeds limit 4"
  std::string diagnostic() const;  // "TooManyBars { count: 5, max: 4 }"

  // Two errors are equal only when they hold the same record type with equal fields.
  // TooManyBars{5, 4} differs from TooManyBars{5, 3}, and also from FrameCandidateLimit{5, 4},
  // whose numbers match but whose type does not.
  bool operator==(const WaveAnalysisError&) const = default;

 private:
  // The only state. No method changes it in place, so an error changes only by assignment of a
  // whole new one.
  Variant v_;
};

// The error of an analysis stopped by its cancel flag.
inline WaveAnalysisError cancelled_analysis() { return WaveAnalysisError::Cancelled{}; }

// Writes the message text.
std::ostream& operator<<(std::ostream& os, const WaveAnalysisError& e);

// Fixes the error type for functions that return a value, and WaveStatus does so for those that
// return none. The two error classes below do not convert to WaveAnalysisError, so their failures
// need an explicit translation before they fit either alias.
template <class T>
using WaveResult = Result<T, WaveAnalysisError>;
using WaveStatus = Result<void, WaveAnalysisError>;

// The child-wave grammar's error. Node ids print as ChildWaveNodeId(n),
// degrees as signed decimals, directions as Up or Down, relations by name.
class ChildGrammarError {
 public:
  // The version found comes first, the supported one second; both are 32-bit, so a swap goes
  // unnoticed by the compiler.
  struct UnsupportedSchemaVersion { std::uint32_t actual = 0; std::uint32_t expected = 0; bool operator==(const UnsupportedSchemaVersion&) const = default; };
  struct Empty { bool operator==(const Empty&) const = default; };
  struct NodeLimitExceeded { std::uint64_t actual = 0; std::uint64_t max = 0; bool operator==(const NodeLimitExceeded&) const = default; };
  struct StateCountZero { bool operator==(const StateCountZero&) const = default; };
  struct StateLimitExceeded { std::uint64_t actual = 0; std::uint64_t max = 0; bool operator==(const StateLimitExceeded&) const = default; };
  struct MemoryLimitExceeded { std::uint64_t actual = 0; std::uint64_t max = 0; bool operator==(const MemoryLimitExceeded&) const = default; };
  struct MissingRoot { ChildWaveNodeId root; bool operator==(const MissingRoot&) const = default; };
  struct DuplicateNodeId { ChildWaveNodeId id; bool operator==(const DuplicateNodeId&) const = default; };
  struct RootRoleMismatch { ChildWaveNodeId node; bool operator==(const RootRoleMismatch&) const = default; };
  struct NonRootRootRole { ChildWaveNodeId node; bool operator==(const NonRootRootRole&) const = default; };
  // std::int8_t is a character type to standard streams, so the degree has to be widened to int
  // before it is written. Streamed as it is, a degree of 65 would print as the letter A.
  struct RootDegreeMismatch { ChildWaveNodeId node; std::int8_t actual = 0; bool operator==(const RootDegreeMismatch&) const = default; };
  struct RootMustBeComposite { ChildWaveNodeId node; bool operator==(const RootMustBeComposite&) const = default; };
  // Carries the permitted bounds beside the rejected degree, so the message needs no outside
  // lookup. Brace initialization refuses a run-time int for these 8-bit fields, so convert it
  // explicitly.
  struct InvalidDegree {
    ChildWaveNodeId node;
    std::int8_t degree = 0;
    std::int8_t min = 0;
    std::int8_t max = 0;
    bool operator==(const InvalidDegree&) const = default;
  };
  struct CompositeWithoutChildren { ChildWaveNodeId node; bool operator==(const CompositeWithoutChildren&) const = default; };
  struct ChildLimitExceeded {
    ChildWaveNodeId node;
    std::uint64_t actual = 0;
    std::uint64_t max = 0;
    bool operator==(const ChildLimitExceeded&) const = default;
  };
  // Parent first, then child. Both ids have one type, so reversing them compiles and blames the
  // wrong node.
  struct DuplicateChildReference { ChildWaveNodeId parent; ChildWaveNodeId child; bool operator==(const DuplicateChildReference&) const = default; };
  struct MissingChildNode { ChildWaveNodeId parent; ChildWaveNodeId child; bool operator==(const MissingChildNode&) const = default; };
  // The shared child leads, followed by the two nodes that claim it: ids 3, 1 and 2 mean that node
  // 3 is listed under both 1 and 2.
  struct MultipleParents {
    ChildWaveNodeId child;
    ChildWaveNodeId first;
    ChildWaveNodeId second;
    bool operator==(const MultipleParents&) const = default;
  };
  struct RootHasParent { ChildWaveNodeId node; bool operator==(const RootHasParent&) const = default; };
  struct UnreachableNode { ChildWaveNodeId node; bool operator==(const UnreachableNode&) const = default; };
  struct CycleDetected { ChildWaveNodeId node; bool operator==(const CycleDetected&) const = default; };
  struct DepthLimitExceeded {
    ChildWaveNodeId node;
    std::uint64_t depth = 0;
    std::uint64_t max = 0;
    bool operator==(const DepthLimitExceeded&) const = default;
  };
  struct SpanTimeOrder { ChildWaveNodeId node; bool operator==(const SpanTimeOrder&) const = default; };
  struct SpanScaleMismatch { ChildWaveNodeId node; bool operator==(const SpanScaleMismatch&) const = default; };
  struct SpanKindMismatch { ChildWaveNodeId node; bool operator==(const SpanKindMismatch&) const = default; };
  struct NonFinitePrice { ChildWaveNodeId node; bool operator==(const NonFinitePrice&) const = default; };
  struct FlatSpan { ChildWaveNodeId node; bool operator==(const FlatSpan&) const = default; };
  // Both directions default to Up, so fill in both; otherwise the record could report a mismatch
  // between equal directions. Here actual precedes expected, unlike in the scale records above.
  struct DirectionMismatch {
    ChildWaveNodeId node;
    WaveDirection actual = WaveDirection::Up;
    WaveDirection expected = WaveDirection::Up;
    bool operator==(const DirectionMismatch&) const = default;
  };
  struct ChildBoundaryMismatch {
    ChildWaveNodeId parent;
    ChildWaveNodeId left;
    ChildWaveNodeId right;
    bool operator==(const ChildBoundaryMismatch&) const = default;
  };
  struct DevelopingNodeNotLast { ChildWaveNodeId node; bool operator==(const DevelopingNodeNotLast&) const = default; };
  // The degrees and the relation come before the node ids, unlike the other records here, which
  // start with a node. Parent degree 0, child degree -2 and relation OneLower describe a child two
  // degrees down where one was called for; -1 would have fitted.
  struct DegreeRelationshipMismatch {
    std::int8_t parent_degree = 0;
    std::int8_t child_degree = 0;
    DegreeRelation relation = DegreeRelation::Same;
    ChildWaveNodeId parent;
    ChildWaveNodeId child;
    bool operator==(const DegreeRelationshipMismatch&) const = default;
  };
  struct InvalidSerialization { bool operator==(const InvalidSerialization&) const = default; };
  struct SerializationLimitExceeded { std::uint64_t actual = 0; std::uint64_t max = 0; bool operator==(const SerializationLimitExceeded&) const = default; };

  using Variant = std::variant<
      UnsupportedSchemaVersion, Empty, NodeLimitExceeded, StateCountZero, StateLimitExceeded, MemoryLimitExceeded,
      MissingRoot, DuplicateNodeId, RootRoleMismatch, NonRootRootRole, RootDegreeMismatch, RootMustBeComposite,
      InvalidDegree, CompositeWithoutChildren, ChildLimitExceeded, DuplicateChildReference, MissingChildNode,
      MultipleParents, RootHasParent, UnreachableNode, CycleDetected, DepthLimitExceeded, SpanTimeOrder,
      SpanScaleMismatch, SpanKindMismatch, NonFinitePrice, FlatSpan, DirectionMismatch, ChildBoundaryMismatch,
      DevelopingNodeNotLast, DegreeRelationshipMismatch, InvalidSerialization, SerializationLimitExceeded>;

  // The same rule as for the analysis error: any listed record converts implicitly, the class
  // itself is left to the copy and move constructors, and there is no empty state.
  template <class V>
    requires std::is_constructible_v<Variant, V&&> && (!std::is_same_v<std::decay_t<V>, ChildGrammarError>)
  ChildGrammarError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT

  // Codes run from 0 to 32 and mean something only together with the class. Code 5 is
  // MemoryLimitExceeded here, InvalidOhlc in the analysis error and GrammarInvalid in the
  // combination error, so never compare codes across classes.
  std::size_t code() const { return v_.index(); }
  const Variant& variant() const { return v_; }
  // This class has no is(), so a null check on the result is the way to test for a record type.
  template <class V>
  const V* get_if() const { return std::get_if<V>(&v_); }
  std::string message() const;
  bool operator==(const ChildGrammarError&) const = default;

 private:
  // The records here store only numbers, ids and enum values, no text, so the lifetime rule for
  // borrowed views does not arise in this class.
  Variant v_;
};

// The combination search's error. Variant 5 wraps a grammar error and
// variant 6 an analysis error; both print the wrapped message.
class CombinationError {
 public:
  struct RuleSetNotCombination { std::string rule_set; bool operator==(const RuleSetNotCombination&) const = default; };
  struct PatternNotCombination { WavePattern pattern = WavePattern::Impulse; bool operator==(const PatternNotCombination&) const = default; };
  struct InvalidTickSize { bool operator==(const InvalidTickSize&) const = default; };
  struct InvalidSourceId { std::uint64_t index = 0; std::uint64_t limit = 0; bool operator==(const InvalidSourceId&) const = default; };
  // The reason is owned and may be composed at run time, for instance with values from the
  // component at that index.
  struct MalformedComponent { std::uint64_t index = 0; std::string reason; bool operator==(const MalformedComponent&) const = default; };
  // A grammar error does not convert to a combination error by itself; it has to be wrapped by
  // name, as GrammarInvalid{error}. Since the inner error has no default constructor,
  // GrammarInvalid{} does not compile, and equality goes down into the wrapped record.
  struct GrammarInvalid { ChildGrammarError error; bool operator==(const GrammarInvalid&) const = default; };
  // Holds the complete analysis error, so its record stays available:
  // get_if<ProjectionFailed>()->error.code() gives the inner number, while code() on the outer
  // error gives 6.
  struct ProjectionFailed { WaveAnalysisError error; bool operator==(const ProjectionFailed&) const = default; };
  struct ProjectionRequiresValid { bool operator==(const ProjectionRequiresValid&) const = default; };
  // Both texts are borrowed, so the setting name and the reason should be literals.
  struct InvalidCombinationSetting {
    std::string_view setting;
    std::string_view reason;
    bool operator==(const InvalidCombinationSetting&) const = default;
  };
  struct ComponentPoolTooLarge { std::uint64_t size = 0; std::uint64_t limit = 0; bool operator==(const ComponentPoolTooLarge&) const = default; };
  struct ComponentScoreOutOfRange { std::uint64_t index = 0; bool operator==(const ComponentScoreOutOfRange&) const = default; };

  using Variant = std::variant<RuleSetNotCombination, PatternNotCombination, InvalidTickSize, InvalidSourceId,
                               MalformedComponent, GrammarInvalid, ProjectionFailed, ProjectionRequiresValid,
                               InvalidCombinationSetting, ComponentPoolTooLarge, ComponentScoreOutOfRange>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&> && (!std::is_same_v<std::decay_t<V>, CombinationError>)
  CombinationError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT

  // Codes run from 0 to 10 in list order. Moving an entry ahead of GrammarInvalid or
  // ProjectionFailed would shift their numbers away from the documented 5 and 6.
  std::size_t code() const { return v_.index(); }
  const Variant& variant() const { return v_; }
  // Looks only at the outer record. Asking for a grammar record such as CycleDetected does not
  // compile here; fetch GrammarInvalid first, then query its error member.
  template <class V>
  const V* get_if() const { return std::get_if<V>(&v_); }
  std::string message() const;
  bool operator==(const CombinationError&) const = default;

 private:
  Variant v_;
};

// A broken internal invariant, which ordinary input never reaches (a path
// pivot missing from its own graph, a pattern outside its rule set, a
// combination pattern asked for endpoint levels). It ends the analysis as a
// program error, like an assertion; the text is fixed.
class WaveInvariantError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A text as a quoted string literal with its quotes, backslashes and control
// characters escaped, as the diagnostic form prints texts.
inline std::string quoted_text(std::string_view text) { return display_quoted(text, NulForm::Backslash0); }

}  // namespace vd::wave_core
