/*
 * Checks the validation of child-wave grammars, the SHA-256 helper and the two digests that
 * identify a grammar. Small builders make a sound grammar as plain data, a test then changes one
 * property, and the returned error is compared both as a value and as message text. Some cases
 * break several rules at once, so the expected error also pins the order in which the rules are
 * checked. The identity tests assemble the byte stream without the production writer, hash it and
 * compare the result with the digests. They therefore rest on the known-digest test, which checks
 * the hash by itself.
 */
#include "wave_core/child_grammar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "common/sha256.hpp"

namespace vd::wave_core::child_grammar {
namespace {

using G = ChildGrammarError;
using R = WaveRole;
using Rel = DegreeRelation;

ChildWaveNodeId nid(std::uint16_t v) { return ChildWaveNodeId{v}; }

PivotId pivot(std::int64_t t, PivotKind kind) { return PivotId{PivotScale::Standard, t, kind}; }

// Direction and pivot kinds are derived from the two prices, so a leg built here agrees with
// itself. From 110 to 105 gives Down, a High start pivot and a Low end pivot; from 105 to 120
// gives Up, Low and High. The end state is Confirmed until a test changes it.
ChildWaveNode terminal(std::uint16_t id, std::int8_t degree, WaveRole role, std::int64_t t0, double p0,
                       std::int64_t t1, double p1) {
  // Equal prices fall to Down, because the test is strictly greater.
  const WaveDirection dir = p1 > p0 ? WaveDirection::Up : WaveDirection::Down;
  const PivotKind start_kind = dir == WaveDirection::Up ? PivotKind::Low : PivotKind::High;
  ChildWaveSpan span{p0, p1, pivot(t0, start_kind), pivot(t1, opposite(start_kind)), PivotState::Confirmed};
  return ChildWaveNode{nid(id), degree, role, dir, Terminal{span}};
}

// The direction is taken as given and not worked out from the children, which are known only by id
// here. The caller has to pass the direction of the net move from the first leg's start to the
// last leg's end, or validation answers with a direction mismatch.
ChildWaveNode composite(std::uint16_t id, std::int8_t degree, WaveRole role, WaveDirection dir, WavePattern pattern,
                        std::vector<ChildWaveRef> children) {
  return ChildWaveNode{nid(id), degree, role, dir, Composite{pattern, std::move(children)}};
}

// Each reference claims that the child lies one degree below its parent, so the child nodes need
// the parent's degree minus one: legs at -1 under a root at 0, and legs at -2 under a composite at
// -1.
std::vector<ChildWaveRef> lower(std::initializer_list<std::uint16_t> ids) {
  std::vector<ChildWaveRef> out;
  for (auto id : ids) out.push_back({nid(id), Rel::OneLower});
  return out;
}

// An up zigzag of three terminal legs one degree below the root:
// a 100 -> 110, b 110 -> 105, c 105 -> 120.
ChildWaveGrammar zigzag(double p0 = 100, double p1 = 110, double p2 = 105, double p3 = 120) {
  ChildWaveGrammar g;
  g.root = nid(0);
  // Each node stands at the index equal to its id, which the tests use when they reach node 2 as
  // nodes[2]. The inner prices and times are each used twice, as the end of one leg and the start
  // of the next, so neighbouring legs join exactly.
  g.nodes = {
      composite(0, 0, R::Root, p3 > p0 ? WaveDirection::Up : WaveDirection::Down, WavePattern::Zigzag,
                lower({1, 2, 3})),
      terminal(1, -1, R::A, 1000, p0, 2000, p1),
      terminal(2, -1, R::B, 2000, p1, 3000, p2),
      terminal(3, -1, R::C, 3000, p2, 4000, p3),
  };
  g.derivation_state_count = 4;
  return g;
}

// Takes a position in the node list, not an id, and returns a reference so that a test can change
// the grammar in place. std::get throws if the node at that position is a composite; composite_of
// has the mirrored condition.
ChildWaveSpan& span_of(ChildWaveGrammar& g, std::size_t node) { return std::get<Terminal>(g.nodes[node].kind).span; }
Composite& composite_of(ChildWaveGrammar& g, std::size_t node) { return std::get<Composite>(g.nodes[node].kind); }

TEST(ChildGrammarValidation, SmallestGrammarAndZigzagSummaries) {
  ChildWaveGrammar one;
  // Ids 7 and 3 show that numbering need not start at zero or rise through the list. One child is
  // enough for an Impulse here, so the validator does not demand a full set of legs for a pattern.
  one.root = nid(7);
  one.nodes = {composite(7, 0, R::Root, WaveDirection::Up, WavePattern::Impulse, lower({3})),
               terminal(3, -1, R::One, 10, 1.5, 20, 2.5)};
  one.derivation_state_count = 2;
  auto summary = validate_grammar(one);
  ASSERT_TRUE(summary) << summary.error().message();
  // The last figure is the memory estimate: 40 bytes, 64 for each node and 4 for each child
  // reference. Two nodes and one reference give 40 + 128 + 4 = 172; the zigzag below, with four
  // nodes and three references, gives 40 + 256 + 12 = 308.
  EXPECT_EQ(*summary, (ChildGrammarSummary{2, 1, 1, 1, 1, 2, 40 + 64 * 2 + 4}));

  auto zz = validate_grammar(zigzag());
  ASSERT_TRUE(zz) << zz.error().message();
  EXPECT_EQ(*zz, (ChildGrammarSummary{4, 3, 1, 3, 1, 4, 40 + 64 * 4 + 4 * 3}));
}

// One way to break the valid zigzag. The mutation edits a grammar in place, and the outcome is
// held twice, as a typed error with its ids and figures and as the exact text made from it.
struct ErrorCase {
  const char* name;
  std::function<void(ChildWaveGrammar&)> mutate;
  ChildGrammarError expected;
  std::string message;
};

// Several cases break more than one rule to fix which is reported. An unsupported schema wins over
// an empty node list, 257 copies of one node report the count and not the repeated id, and 65536
// references report the memory estimate of 262440 before the limit of five children. Moving a
// check in the validator can fail these cases even if each rule still works.
TEST(ChildGrammarValidation, FirstViolationInCheckOrder) {
  // The expected error for this price carries just the node id. Were the price part of it, the
  // comparison could not succeed, since NaN is unequal to itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ErrorCase cases[] = {
      {"schema 2 without nodes", [](auto& g) { g.schema_version = 2; g.nodes.clear(); },
       G::UnsupportedSchemaVersion{2, 1}, "child-wave grammar schema version 2 is unsupported; expected 1"},
      {"no nodes", [](auto& g) { g.nodes.clear(); }, G::Empty{}, "child-wave grammar must contain at least one node"},
      {"257 nodes, all with one id", [](auto& g) { g.nodes.assign(257, g.nodes[1]); },
       G::NodeLimitExceeded{257, 256}, "child-wave grammar node count 257 exceeds limit 256"},
      {"no derivation state", [](auto& g) { g.derivation_state_count = 0; }, G::StateCountZero{},
       "child-wave grammar derivation state count must be positive"},
      {"4097 states", [](auto& g) { g.derivation_state_count = 4097; }, G::StateLimitExceeded{4097, 4096},
       "child-wave grammar state count 4097 exceeds limit 4096"},
      {"65536 references", [](auto& g) { composite_of(g, 0).children.assign(65536, {nid(1), Rel::OneLower}); },
       G::MemoryLimitExceeded{40 + 64 * 4 + 4 * 65536, 262144},
       "child-wave grammar estimated memory 262440 exceeds limit 262144"},
      {"duplicate id", [](auto& g) { g.nodes[3].id = nid(2); }, G::DuplicateNodeId{nid(2)},
       "child-wave grammar contains duplicate node id ChildWaveNodeId(2)"},
      {"root missing", [](auto& g) { g.root = nid(9); }, G::MissingRoot{nid(9)},
       "child-wave grammar root node ChildWaveNodeId(9) is missing"},
      {"degree out of range", [](auto& g) { g.nodes[2].degree = 9; }, G::InvalidDegree{nid(2), 9, -8, 8},
       "node ChildWaveNodeId(2) degree 9 is outside -8..=8"},
      {"root role", [](auto& g) { g.nodes[0].role = R::A; }, G::RootRoleMismatch{nid(0)},
       "child-wave grammar root node ChildWaveNodeId(0) must have role root"},
      {"root degree -1", [](auto& g) { g.nodes[0].degree = -1; }, G::RootDegreeMismatch{nid(0), -1},
       "root node ChildWaveNodeId(0) must have relative degree 0, got -1"},
      {"terminal root", [](auto& g) { g.nodes[0].kind = g.nodes[1].kind; }, G::RootMustBeComposite{nid(0)},
       "root node ChildWaveNodeId(0) must be composite"},
      {"second root role", [](auto& g) { g.nodes[1].role = R::Root; }, G::NonRootRootRole{nid(1)},
       "non-root node ChildWaveNodeId(1) cannot have role root"},
      {"no children", [](auto& g) { composite_of(g, 0).children.clear(); }, G::CompositeWithoutChildren{nid(0)},
       "composite node ChildWaveNodeId(0) has no children"},
      {"six children", [](auto& g) { composite_of(g, 0).children = lower({1, 2, 3, 4, 5, 6}); },
       G::ChildLimitExceeded{nid(0), 6, 5}, "composite node ChildWaveNodeId(0) has 6 children; limit is 5"},
      {"self before duplicate",
       [](auto& g) { g.nodes.push_back(composite(4, -1, R::X, WaveDirection::Up, WavePattern::Zigzag, lower({4, 4}))); },
       G::CycleDetected{nid(4)}, "cycle detected at node ChildWaveNodeId(4)"},
      {"child twice", [](auto& g) { composite_of(g, 0).children = lower({1, 2, 1}); },
       G::DuplicateChildReference{nid(0), nid(1)},
       "composite node ChildWaveNodeId(0) references child ChildWaveNodeId(1) more than once"},
      {"missing child", [](auto& g) { composite_of(g, 0).children = lower({1, 2, 8}); },
       G::MissingChildNode{nid(0), nid(8)},
       "composite node ChildWaveNodeId(0) references missing child ChildWaveNodeId(8)"},
      {"root as child",
       [](auto& g) { g.nodes.push_back(composite(4, -1, R::X, WaveDirection::Up, WavePattern::Zigzag, lower({0}))); },
       G::RootHasParent{nid(0)}, "root node ChildWaveNodeId(0) cannot be referenced as a child"},
      {"two parents",
       [](auto& g) { g.nodes.push_back(composite(4, -1, R::X, WaveDirection::Up, WavePattern::Zigzag, lower({3}))); },
       G::MultipleParents{nid(3), nid(0), nid(4)},
       "child node ChildWaveNodeId(3) has more than one parent (ChildWaveNodeId(0), ChildWaveNodeId(4))"},
      {"detached pair",
       [](auto& g) {
         // The two added nodes name each other, so each has exactly one parent, no node names
         // itself and no child is missing. Only the walk from the root can find them. The expected
         // id is 6, the first of the two in the list, although 5 is the smaller number.
         g.nodes.push_back(composite(6, -1, R::X, WaveDirection::Up, WavePattern::Zigzag, lower({5})));
         g.nodes.push_back(composite(5, -1, R::Y, WaveDirection::Up, WavePattern::Zigzag, lower({6})));
       },
       G::UnreachableNode{nid(6)}, "node ChildWaveNodeId(6) is unreachable from the grammar root"},
      {"scales differ", [](auto& g) { span_of(g, 1).end.scale = PivotScale::Fast; }, G::SpanScaleMismatch{nid(1)},
       "node ChildWaveNodeId(1) has pivots on different scales"},
      {"time not increasing", [](auto& g) { span_of(g, 2).end.time_ms = 2000; }, G::SpanTimeOrder{nid(2)},
       "node ChildWaveNodeId(2) has a non-increasing pivot span"},
      {"two highs", [](auto& g) { span_of(g, 1).start.kind = PivotKind::High; }, G::SpanKindMismatch{nid(1)},
       "node ChildWaveNodeId(1) has pivots with the same kind"},
      {"NaN price", [nan](auto& g) { span_of(g, 3).end_price = nan; }, G::NonFinitePrice{nid(3)},
       "node ChildWaveNodeId(3) has a non-finite terminal price"},
      {"flat terminal", [](auto& g) { span_of(g, 1).end_price = 100; }, G::FlatSpan{nid(1)},
       "node ChildWaveNodeId(1) has a flat terminal span"},
      {"terminal direction", [](auto& g) { g.nodes[2].direction = WaveDirection::Up; },
       G::DirectionMismatch{nid(2), WaveDirection::Up, WaveDirection::Down},
       "node ChildWaveNodeId(2) declares direction Up, expected Down"},
      {"composite direction", [](auto& g) { g.nodes[0].direction = WaveDirection::Down; },
       G::DirectionMismatch{nid(0), WaveDirection::Down, WaveDirection::Up},
       "node ChildWaveNodeId(0) declares direction Down, expected Up"},
      {"price one bit apart", [](auto& g) { span_of(g, 2).start_price = std::nextafter(110.0, 200.0); },
       G::ChildBoundaryMismatch{nid(0), nid(1), nid(2)},
       "composite node ChildWaveNodeId(0) has a discontinuity between ChildWaveNodeId(1) and ChildWaveNodeId(2)"},
      {"other start pivot", [](auto& g) { span_of(g, 3).start.time_ms = 2500; },
       G::ChildBoundaryMismatch{nid(0), nid(2), nid(3)},
       "composite node ChildWaveNodeId(0) has a discontinuity between ChildWaveNodeId(2) and ChildWaveNodeId(3)"},
      {"developing middle leg", [](auto& g) { span_of(g, 2).end_state = PivotState::Developing; },
       G::DevelopingNodeNotLast{nid(2)}, "developing node ChildWaveNodeId(2) is not on the final child path"},
      {"OneHigher to the same degree",
       [](auto& g) {
         // Root and leg a are now both at degree 0, which would suit the relation Same. Claiming
         // OneHigher makes the stated relation disagree with the degrees, while the other two legs
         // stay correct, so the error can only name the first reference.
         g.nodes[1].degree = 0;
         composite_of(g, 0).children[0].relation = Rel::OneHigher;
       },
       G::DegreeRelationshipMismatch{0, 0, Rel::OneHigher, nid(0), nid(1)},
       "degree relationship OneHigher from ChildWaveNodeId(0) (0) to ChildWaveNodeId(1) (0) is invalid"},
  };
  for (const auto& c : cases) {
    // A new grammar for each case keeps one mutation from reaching the next.
    ChildWaveGrammar g = zigzag();
    c.mutate(g);
    const auto result = validate_grammar(g);
    // The assertion stops the test here because the lines below read error(), which needs a failed
    // result.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().message();
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(ChildGrammarValidation, FlatCompositeAndSignedZeroBoundary) {
  // c ends at the origin's price: every leg is sound, the whole move is flat.
  ChildWaveGrammar flat = zigzag(100, 110, 95, 100);
  // With start and end both at 100 neither direction fits the move. Down is also what the builder
  // picks, as 100 > 100 is false. The expected error is the flat span and not a direction
  // mismatch, so flatness has to be tested first.
  flat.nodes[0].direction = WaveDirection::Down;
  ASSERT_FALSE(validate_grammar(flat));
  EXPECT_EQ(validate_grammar(flat).error(), (G{G::FlatSpan{nid(0)}}));

  // b starts at -0.0 where a ended at 0.0: the same number, not the same bits.
  ChildWaveGrammar zero = zigzag(-5, 0.0, -2, 3);
  // The unchanged grammar must pass first, so that the failure below can come only from the sign
  // of the zero.
  ASSERT_TRUE(validate_grammar(zero));
  // An ordinary == finds -0.0 equal to 0.0 and would accept this join. The expected mismatch shows
  // that boundary prices are compared by their bits. Leg b still falls, from zero to -2, so no
  // other rule is broken.
  span_of(zero, 2).start_price = -0.0;
  ASSERT_FALSE(validate_grammar(zero));
  EXPECT_EQ(validate_grammar(zero).error(), (G{G::ChildBoundaryMismatch{nid(0), nid(1), nid(2)}}));
}

// root -> c1 -> c2 -> c3 -> c4 -> terminal, each one degree lower.
ChildWaveGrammar chain(int links) {
  ChildWaveGrammar g;
  g.root = nid(0);
  // Composite i sits at depth i with degree -i and has node i + 1 as its single child. With five
  // links, ids 0 to 4 are composites and the terminal is id 5 at depth 5.
  for (int i = 0; i < links; ++i) {
    g.nodes.push_back(composite(static_cast<std::uint16_t>(i), static_cast<std::int8_t>(-i), i == 0 ? R::Root : R::One,
                                WaveDirection::Up, WavePattern::Impulse, lower({static_cast<std::uint16_t>(i + 1)})));
  }
  // The one terminal rises from 1 to 2, and each composite above it covers that same move, which
  // is why they can all be declared Up.
  g.nodes.push_back(terminal(static_cast<std::uint16_t>(links), static_cast<std::int8_t>(-links), R::One, 0, 1, 10, 2));
  g.derivation_state_count = g.nodes.size();
  return g;
}

TEST(ChildGrammarValidation, DepthLimitAndDevelopingEndAtAnyDepth) {
  // Depth is counted from the root at 0, so four links put the terminal exactly on the limit and
  // five put it one beyond. Degree -5 is still within -8 to 8, which leaves depth as the rule that
  // fails.
  auto four = validate_grammar(chain(4));
  ASSERT_TRUE(four) << four.error().message();
  EXPECT_EQ(four->max_depth, 4u);
  const auto five = validate_grammar(chain(5));
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error(), (G{G::DepthLimitExceeded{nid(5), 5, 4}}));
  EXPECT_EQ(five.error().message(), "node ChildWaveNodeId(5) is at depth 5, exceeding limit 4");

  // The developing pivot ends the last leg of a nested last child: valid.
  ChildWaveGrammar g = zigzag(100, 110, 105, 120);
  // Leg c becomes a composite over two new legs, 105 to 118 and 118 to 112. They cover the old
  // leg's times, 3000 to 4000, and its start price, so the join with b still holds, and the net
  // move from 105 to 112 keeps c pointing Up.
  g.nodes[3] = composite(3, -1, R::C, WaveDirection::Up, WavePattern::Impulse, lower({4, 5}));
  g.nodes.push_back(terminal(4, -2, R::One, 3000, 105, 3500, 118));
  g.nodes.push_back(terminal(5, -2, R::Two, 3500, 118, 4000, 112));
  g.nodes[0].direction = WaveDirection::Up;  // 100 -> 112
  g.derivation_state_count = g.nodes.size();
  std::get<Terminal>(g.nodes[5].kind).span.end_state = PivotState::Developing;
  EXPECT_TRUE(validate_grammar(g)) << validate_grammar(g).error().message();
  // The same developing end inside a middle child is refused, naming the terminal.
  ChildWaveGrammar middle = g;
  composite_of(middle, 0).children = lower({1, 2, 3});
  // Leg b is wrapped around a single terminal with the same ends as before, 110 to 105, so every
  // join remains valid and only the position of the developing end is at fault.
  middle.nodes[2] = composite(2, -1, R::B, WaveDirection::Down, WavePattern::Zigzag, lower({6}));
  middle.nodes.push_back(terminal(6, -2, R::A, 2000, 110, 3000, 105));
  // Node 5, copied from the grammar above, is developing as well, but it lies on the final path
  // and is allowed. The error must therefore name 6 and not 5.
  std::get<Terminal>(middle.nodes.back().kind).span.end_state = PivotState::Developing;
  middle.derivation_state_count = middle.nodes.size();
  ASSERT_FALSE(validate_grammar(middle));
  EXPECT_EQ(validate_grammar(middle).error(), (G{G::DevelopingNodeNotLast{nid(6)}}));
}

// The digests are the published test values for SHA-256. The third text has 56 bytes; with the
// padding byte and the eight length bytes it needs 65, one more than a block, so the padding has
// to spill into a second block.
TEST(Sha256, KnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [text, hex] : cases) {
    Sha256 sha;
    sha.update(text);
    EXPECT_EQ(sha.finish_hex(), hex) << text;
  }
  // Each piece of 999 bytes is 15 blocks and 39 bytes, so the position inside a block shifts from
  // one update to the next. After 1001 pieces 999999 bytes are in, and the last update adds the
  // one that is left. The total is exactly 15625 blocks, which puts the padding in a block of its
  // own.
  Sha256 million;  // fed in uneven pieces across block edges
  const std::string piece(999, 'a');
  for (int i = 0; i < 1001; ++i) million.update(piece);
  million.update(std::string(1000000 - 999 * 1001, 'a'));
  EXPECT_EQ(million.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(GrammarIdentity, StreamLayoutOfTheSmallestGrammar) {
  ChildWaveGrammar g;
  g.root = nid(3);
  // The times 256 and 513 are 0x0100 and 0x0201, whose low and high bytes differ, so a wrong byte
  // order would show in the stream. Neither id, 3 or 9, is written to it.
  g.nodes = {composite(3, 0, R::Root, WaveDirection::Down, WavePattern::Zigzag, lower({9})),
             terminal(9, -1, R::A, 256, 2.0, 513, 1.0)};
  g.derivation_state_count = 2;
  // Written out by hand: tag, version, then the root and its one terminal.
  std::string stream{kCanonicalTag};
  // The explicit lengths are needed because the literals contain zero bytes, at which a string
  // built from a plain literal would end.
  stream += std::string("\x01\x00\x00\x00", 4);
  // The bytes are role, direction, degree and a composite mark, then the pattern name closed by a
  // zero byte, the child count in two bytes and one relation byte per child: 4 + 6 + 1 + 2 + 1 =
  // 14.
  stream += std::string("\x00\x01\x00\x01zigzag\x00\x01\x00\x01", 14);                   // root, Down, 0, one OneLower child
  // The degree -1 becomes the single byte 0xff.
  stream += std::string("\x06\x01\xff\x00", 4);                                            // A, Down, -1, terminal
  stream += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);                  // standard high at 256
  stream += std::string("\x01\x01\x01\x02\x00\x00\x00\x00\x00\x00", 10);                  // standard low at 513
  // The copy is taken before prices and end state are added, because the lineage stream leaves
  // those out. Whatever is appended from here on belongs to the canonical identity alone.
  std::string lineage_stream = stream;
  // The doubles go in as their IEEE 754 bits, low byte first, so 1.0, which is 0x3ff0000000000000,
  // ends in f0 3f.
  stream += std::string("\x00\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\xf0\x3f\x00", 17);  // 2.0, 1.0, confirmed
  Sha256 canonical;
  canonical.update(stream);
  // The streams also begin with different tags. Replacing by the canonical tag's size works even
  // if the two tags differ in length.
  lineage_stream.replace(0, kCanonicalTag.size(), kLineageTag);
  Sha256 lineage;
  lineage.update(lineage_stream);

  auto ids = grammar_identities(g);
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(ids->canonical, canonical.finish_hex());
  EXPECT_EQ(ids->lineage, lineage.finish_hex());
}

TEST(GrammarIdentity, IgnoresNumberingButFollowsPricesStatesAndRelations) {
  ChildWaveGrammar base = zigzag();
  // The last leg must start as developing, so that the changes below can both move its end and
  // confirm it.
  std::get<Terminal>(base.nodes[3].kind).span.end_state = PivotState::Developing;
  const auto ids = grammar_identities(base);
  ASSERT_TRUE(ids);
  for (const std::string* text : {&ids->canonical, &ids->lineage}) {
    EXPECT_EQ(text->size(), 64u);
    EXPECT_TRUE(std::all_of(text->begin(), text->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  }
  EXPECT_NE(ids->canonical, ids->lineage);

  ChildWaveGrammar renumbered = base;
  // Node ids, child references and the root id all go through 500 minus the old id, so 0 to 3
  // become 500 to 497. Leaving out one of the three would break the tree instead of renumbering
  // it.
  for (auto& node : renumbered.nodes) {
    node.id = nid(static_cast<std::uint16_t>(500 - node.id.value));
    if (auto* c = std::get_if<Composite>(&node.kind)) {
      for (auto& ref : c->children) ref.child = nid(static_cast<std::uint16_t>(500 - ref.child.value));
    }
  }
  renumbered.root = nid(500);
  // The root now stands last in the list. The order of children inside the composite is untouched,
  // since that order carries meaning.
  std::reverse(renumbered.nodes.begin(), renumbered.nodes.end());
  const auto same = grammar_identities(renumbered);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->canonical, ids->canonical);
  EXPECT_EQ(same->lineage, ids->lineage);

  // The developing end moves, then becomes confirmed: the lineage holds.
  for (const auto& change : std::vector<std::function<void(ChildWaveGrammar&)>>{
           [](auto& g) { span_of(g, 3).end_price = 121.5; },
           [](auto& g) { span_of(g, 3).end_state = PivotState::Confirmed; }}) {
    ChildWaveGrammar g = base;
    // Moving the end from 120 to 121.5 leaves both leg c and the root pointing Up, so the grammar
    // stays valid. Price and end state are written only to the canonical stream, which is why that
    // digest alone changes.
    change(g);
    const auto moved = grammar_identities(g);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->canonical, ids->canonical);
    EXPECT_EQ(moved->lineage, ids->lineage);
  }

  // Same-degree children instead of one degree lower: both change.
  ChildWaveGrammar same_degree = base;
  // Relations and degrees have to change together: Same with legs still at -1 would fail
  // validation, and no digest would be produced.
  for (auto& ref : composite_of(same_degree, 0).children) ref.relation = Rel::Same;
  for (std::size_t i = 1; i < same_degree.nodes.size(); ++i) same_degree.nodes[i].degree = 0;
  const auto related = grammar_identities(same_degree);
  ASSERT_TRUE(related) << related.error().message();
  EXPECT_NE(related->canonical, ids->canonical);
  EXPECT_NE(related->lineage, ids->lineage);

  // Swapped legs no longer join: the validation error comes back for both.
  ChildWaveGrammar swapped = base;
  // The order is now b, a, c. The first join is checked between b, ending at 105 and time 3000,
  // and a, starting at 100 and time 1000, so the error names 2 and then 1.
  std::swap(composite_of(swapped, 0).children[0], composite_of(swapped, 0).children[1]);
  const G boundary = G::ChildBoundaryMismatch{nid(0), nid(2), nid(1)};
  // The grammar is validated whether or not prices are to be written, and for either tag, so an
  // invalid one gets an error and no digest.
  ASSERT_FALSE(derive_grammar(swapped, true, kCanonicalTag));
  EXPECT_EQ(derive_grammar(swapped, true, kCanonicalTag).error(), boundary);
  EXPECT_EQ(derive_grammar(swapped, false, kLineageTag).error(), boundary);
  EXPECT_EQ(grammar_identities(swapped).error(), boundary);
}

// The largest grammar writes a stream longer than the writer's buffer, and a
// long tag too: both digests must still equal one SHA-256 over the stream
// assembled here node by node from the tree.
TEST(GrammarIdentity, StreamOfTheLargestGrammarMatchesOneAssembledByHand) {
  // 256 nodes: root -> 5 -> 25 composites -> 125 nodes, 20 of them composites
  // of 5 terminal legs. Legs alternate up 3 and down 1, so nothing is flat.
  ChildWaveGrammar g;
  std::uint16_t next = 0;
  std::int64_t time = 1000;
  double price = 100;
  int composites_left = 20;
  bool up = true;
  // A std::function is used because the lambda has to call itself. It returns the id of the node
  // it built, which the parent stores as a reference. The shared price, time and direction move on
  // with each terminal, so legs join in the order they are built.
  std::function<std::uint16_t(int, WaveRole)> build = [&](int depth, WaveRole role) -> std::uint16_t {
    // The id is taken before the children are built, but a composite is stored after them. The
    // root thus has id 0 and stands last in the list, and position and id no longer agree.
    const std::uint16_t id = next++;
    // The counter is touched only at depth 3, thanks to the short circuit, so the first 20 of the
    // 125 nodes there become composites. That gives 1 + 5 + 25 + 125 + 100 = 256 nodes, exactly
    // the limit.
    const bool is_composite = depth < 3 || (depth == 3 && composites_left-- > 0);
    if (!is_composite) {
      const double from = price;
      price += up ? 3 : -1;
      up = !up;
      g.nodes.push_back(terminal(id, static_cast<std::int8_t>(-depth), role, time, from, time + 1000, price));
      time += 1000;
      return id;
    }
    const double from = price;
    std::vector<ChildWaveRef> children;
    for (int i = 0; i < 5; ++i) children.push_back({nid(build(depth + 1, static_cast<WaveRole>(1 + i))), Rel::OneLower});
    // Five legs add 3 - 1 + 3 - 1 + 3 = 7 when the first goes up and -1 + 3 - 1 + 3 - 1 = 3 when
    // it goes down, so such a composite never ends at its own starting price.
    g.nodes.push_back(composite(id, static_cast<std::int8_t>(-depth), depth == 0 ? R::Root : role,
                                price > from ? WaveDirection::Up : WaveDirection::Down, WavePattern::Impulse,
                                std::move(children)));
    return id;
  };
  g.root = nid(build(0, R::Root));
  g.derivation_state_count = g.nodes.size();
  ASSERT_EQ(g.nodes.size(), 256u);
  ASSERT_TRUE(validate_grammar(g)) << validate_grammar(g).error().message();

  // Writes the low byte first whatever the machine's byte order: 513 in two bytes comes out as 01
  // 02.
  const auto le = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The search goes by id because positions do not match ids in this grammar. The result is
  // dereferenced without a test for end(), so the id must exist; the validation above has made
  // sure that it does.
  const auto node_at = [&](ChildWaveNodeId id) -> const ChildWaveNode& {
    return *std::find_if(g.nodes.begin(), g.nodes.end(), [&](const ChildWaveNode& n) { return n.id == id; });
  };
  std::function<void(std::string&, const ChildWaveNode&, bool)> write = [&](std::string& out, const ChildWaveNode& n,
                                                                            bool prices) {
    out += static_cast<char>(n.role);
    out += static_cast<char>(n.direction);
    out += static_cast<char>(n.degree);
    if (const auto* c = std::get_if<Composite>(&n.kind)) {
      out += '\x01';
      out += "impulse";
      out += '\0';
      le(out, c->children.size(), 2);
      // All relations of a composite come before the first child's own bytes. Mixing them with the
      // children would give another stream and another digest.
      for (const auto& ref : c->children) out += static_cast<char>(ref.relation);
      for (const auto& ref : c->children) write(out, node_at(ref.child), prices);
      return;
    }
    const ChildWaveSpan& span = std::get<Terminal>(n.kind).span;
    out += '\0';
    for (const PivotId& p : {span.start, span.end}) {
      out += static_cast<char>(p.scale);
      out += static_cast<char>(p.kind);
      le(out, static_cast<std::uint64_t>(p.time_ms), 8);
    }
    // One flag governs the prices and the end state together, which is the whole difference in
    // content between the two identities apart from the tag.
    if (prices) {
      le(out, std::bit_cast<std::uint64_t>(span.start_price), 8);
      le(out, std::bit_cast<std::uint64_t>(span.end_price), 8);
      out += static_cast<char>(span.end_state);
    }
  };
  const auto digest = [&](std::string_view tag, bool prices) {
    std::string stream(tag);
    le(stream, kSchemaVersion, 4);
    write(stream, node_at(g.root), prices);
    Sha256 sha;
    sha.update(stream);
    return std::pair{sha.finish_hex(), stream.size()};
  };

  const auto canonical = digest(kCanonicalTag, true);
  // The 205 terminals take 41 bytes each with prices and the 51 composites 19 each, or 8405 + 969
  // = 9374 bytes before tag and version.
  EXPECT_GT(canonical.second, 8192u) << "the stream fills the writer's buffer more than twice";
  const auto ids = grammar_identities(g);
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(ids->canonical, canonical.first);
  EXPECT_EQ(ids->lineage, digest(kLineageTag, false).first);
  // Here the tag itself runs to 5000 bytes, so the writer must cope with a long piece before the
  // first node is written.
  const std::string long_tag(5000, 't');
  EXPECT_EQ(derive_grammar(g, false, long_tag).value(), digest(long_tag, false).first);
}

}  // namespace
}  // namespace vd::wave_core::child_grammar
