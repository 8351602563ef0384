// Chaining skeleton edges into complete readings of the skeleton. Each
// position keeps its eight best chains; a chain grows by an edge that starts
// where it ends or by an unresolved one-segment gap. Motive and corrective
// components must alternate, also across gaps.
//
// The chains are kept as parent-linked tails shared between states, with the
// key's length and FNV-1a hash extended per move; key texts are built only
// when every earlier ordering key ties. The copying form below keeps whole
// chains and key texts per state and gives the same result.
#include <algorithm>
#include <limits>
#include <memory>
#include <set>

#include "wave_core/global/structure.hpp"
#include "common/checked.hpp"

namespace vd::wave_core::global {
namespace {

constexpr std::size_t kStatesPerPosition = 8;
constexpr std::uint8_t kNoEdgeYet = 2;

std::int64_t span_score(std::uint64_t span) {
  if (span > 303'700'049ULL) return std::numeric_limits<std::int64_t>::max();  // span^2 x 100 overflows
  const std::int64_t s = static_cast<std::int64_t>(span);
  std::int64_t r = 0;
  if (__builtin_mul_overflow(s * s, std::int64_t{100}, &r)) return std::numeric_limits<std::int64_t>::max();
  return r;
}

std::string entry_piece(const ChainEntry& e) {
  return e.edge != nullptr ? "|" + e.edge->id : "|u" + std::to_string(e.gap_start);
}

// Counters every state form shares.
struct Counters {
  std::uint64_t position = 0;
  std::uint64_t covered = 0;
  std::uint64_t unresolved = 0;
  std::int64_t score = 0;
  std::int64_t value = 0;
  std::uint64_t entries = 0;
  std::uint8_t last_kind = kNoEdgeYet;
  std::uint64_t key_len = 0;
  std::uint64_t key_hash = kFnvOffset;

  void add(const ChainEntry& e, std::string_view piece) {
    key_len += piece.size();
    key_hash = fnv1a64(piece, key_hash);
    ++entries;
    if (e.edge == nullptr) {
      ++unresolved;
      position = e.gap_start + 1;
      return;
    }
    const std::uint64_t span = e.edge->end - e.edge->start;
    covered += span;
    score = saturating_add<std::int64_t>(score, span_score(span));
    value = saturating_add<std::int64_t>(value, e.edge->score);
    last_kind = e.edge->corrective ? 1 : 0;
    position = e.edge->end;
  }
};

// Steps 1 to 6 of the order; 0 when they all tie.
int compare_counters(const Counters& a, const Counters& b) {
  if (a.covered != b.covered) return a.covered > b.covered ? -1 : 1;
  if (a.unresolved != b.unresolved) return a.unresolved < b.unresolved ? -1 : 1;
  if (a.score != b.score) return a.score > b.score ? -1 : 1;
  if (a.entries != b.entries) return a.entries < b.entries ? -1 : 1;
  if (a.value != b.value) return a.value > b.value ? -1 : 1;
  if (a.position != b.position) return a.position < b.position ? -1 : 1;
  return 0;
}

// A chain as a shared tail: each link names one entry and the link before
// it. A jump pointer (skew-binary) reaches any earlier depth in O(log n), so
// two chains are compared past their common ancestor without walking back.
struct Link {
  std::shared_ptr<const Link> parent;
  ChainEntry entry;
  std::uint64_t depth = 0;
  const Link* jump = nullptr;
};

std::uint64_t depth_of(const Link* l) { return l == nullptr ? 0 : l->depth; }

std::shared_ptr<const Link> make_link(std::shared_ptr<const Link> parent, const ChainEntry& entry) {
  auto link = std::make_shared<Link>();
  const Link* p = parent.get();
  link->depth = depth_of(p) + 1;
  if (p != nullptr && p->jump != nullptr &&
      p->depth - p->jump->depth == p->jump->depth - depth_of(p->jump->jump)) {
    link->jump = p->jump->jump;
  } else {
    link->jump = p;
  }
  link->parent = std::move(parent);
  link->entry = entry;
  return link;
}

const Link* ancestor_at(const Link* l, std::uint64_t depth) {
  while (l != nullptr && l->depth > depth) {
    l = (l->jump != nullptr && l->jump->depth >= depth) ? l->jump : l->parent.get();
  }
  return l;
}

struct SharedState {
  Counters c;
  std::shared_ptr<const Link> tail;

  SharedState extended(const ChainEntry& e) const {
    SharedState next{c, make_link(tail, e)};
    next.c.add(e, entry_piece(e));
    return next;
  }
  std::vector<ChainEntry> entries() const {
    std::vector<ChainEntry> out;
    out.reserve(c.entries);
    for (const Link* l = tail.get(); l != nullptr; l = l->parent.get()) out.push_back(l->entry);
    std::reverse(out.begin(), out.end());
    return out;
  }
  std::string key() const {
    std::string out;
    out.reserve(c.key_len);
    for (const ChainEntry& e : entries()) out += entry_piece(e);
    return out;
  }
};

struct CopyingState {
  Counters c;
  std::vector<ChainEntry> chain;
  std::string key_text;

  CopyingState extended(const ChainEntry& e) const {
    CopyingState next{c, chain, key_text};
    const std::string piece = entry_piece(e);
    next.chain.push_back(e);
    next.key_text += piece;
    next.c.add(e, piece);
    return next;
  }
  std::vector<ChainEntry> entries() const { return chain; }
  std::string key() const { return key_text; }
};

// Key texts compared from their first byte. Distinct links never spell the
// same text (equal keys are dropped on insertion), so two chains share their
// text up to their deepest common link and are compared from there on, a
// piece at a time; the first differing pieces decide within two steps.
int compare_keys(const SharedState& a, const SharedState& b) {
  const Link* x = a.tail.get();
  const Link* y = b.tail.get();
  const std::uint64_t common_depth = std::min(depth_of(x), depth_of(y));
  const Link* u = ancestor_at(x, common_depth);
  const Link* v = ancestor_at(y, common_depth);
  while (u != v) {
    if (u->jump != v->jump) {
      u = u->jump;
      v = v->jump;
    } else {
      u = u->parent.get();
      v = v->parent.get();
    }
  }
  const std::uint64_t from = depth_of(u) + 1;
  std::string kx;
  std::string ky;
  std::uint64_t dx = from;
  std::uint64_t dy = from;
  std::size_t at = 0;
  while (true) {
    // Grow both suffix texts until they differ within their common length.
    while (kx.size() <= at && dx <= depth_of(x)) kx += entry_piece(ancestor_at(x, dx++)->entry);
    while (ky.size() <= at && dy <= depth_of(y)) ky += entry_piece(ancestor_at(y, dy++)->entry);
    const std::size_t n = std::min(kx.size(), ky.size());
    for (; at < n; ++at) {
      if (kx[at] != ky[at]) return static_cast<unsigned char>(kx[at]) < static_cast<unsigned char>(ky[at]) ? -1 : 1;
    }
    const bool x_done = kx.size() == at && dx > depth_of(x);
    const bool y_done = ky.size() == at && dy > depth_of(y);
    if (x_done || y_done) return x_done == y_done ? 0 : (x_done ? -1 : 1);
  }
}
int compare_keys(const CopyingState& a, const CopyingState& b) { return a.key_text.compare(b.key_text); }

template <class State>
bool state_before(const State& a, const State& b) {
  const int c = compare_counters(a.c, b.c);
  if (c != 0) return c < 0;
  return compare_keys(a, b) < 0;
}

template <class State>
bool same_key(const State& a, const State& b) {
  return a.c.key_len == b.c.key_len && a.c.key_hash == b.c.key_hash && compare_keys(a, b) == 0;
}

template <class State>
void insert_state(std::vector<State>& list, State state) {
  for (const State& s : list) {
    if (same_key(s, state)) return;
  }
  auto at = std::upper_bound(list.begin(), list.end(), state, state_before<State>);
  if (static_cast<std::size_t>(at - list.begin()) >= kStatesPerPosition) return;
  list.insert(at, std::move(state));
  if (list.size() > kStatesPerPosition) list.pop_back();
}

std::string signature(const std::vector<ChainEntry>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '>';
    out += entries[i].edge != nullptr ? pattern_name(entries[i].edge->pattern) : std::string_view("unresolved");
  }
  return out;
}

template <class State>
std::vector<CoverageChain> search(const std::vector<std::vector<SkeletonEdge>>& edges) {
  const std::size_t n = edges.size();
  if (n < 2) return {};
  // One list per position, the first holding the empty chain.
  std::vector<std::vector<State>> lists;
  lists.reserve(n);
  lists.emplace_back(1);
  lists.resize(n);
  for (std::size_t a = 0; a + 1 < n; ++a) {
    std::vector<State> states = std::move(lists[a]);
    lists[a].clear();
    for (const State& s : states) {
      insert_state(lists[a + 1], s.extended(ChainEntry{nullptr, a}));
      for (const SkeletonEdge& e : edges[a]) {
        if (s.c.last_kind != kNoEdgeYet && s.c.last_kind == (e.corrective ? 1 : 0)) continue;
        insert_state(lists[e.end], s.extended(ChainEntry{&e, 0}));
      }
    }
  }
  // The last list is ordered and free of repeated keys by construction.
  std::vector<State>& complete = lists[n - 1];
  std::vector<const State*> picks;
  if (complete.size() < 3) {
    for (const State& s : complete) picks.push_back(&s);
  } else {
    std::set<std::string> seen;
    std::vector<bool> picked(complete.size(), false);
    for (std::size_t i = 0; i < complete.size() && picks.size() < 2; ++i) {
      if (seen.insert(signature(complete[i].entries())).second) {
        picks.push_back(&complete[i]);
        picked[i] = true;
      }
    }
    for (std::size_t i = 0; i < complete.size() && picks.size() < 2; ++i) {
      if (!picked[i]) picks.push_back(&complete[i]);
    }
    std::sort(picks.begin(), picks.end(), [](const State* x, const State* y) { return state_before(*x, *y); });
  }
  std::vector<CoverageChain> out;
  for (const State* s : picks) {
    out.push_back(CoverageChain{s->entries(), s->key(), s->c.key_hash, s->c.covered, s->c.unresolved, s->c.score,
                                s->c.value});
  }
  return out;
}

}  // namespace

std::vector<CoverageChain> select_coverage_chains(const std::vector<std::vector<SkeletonEdge>>& edges) {
  return search<SharedState>(edges);
}

std::vector<CoverageChain> select_coverage_chains_copying(const std::vector<std::vector<SkeletonEdge>>& edges) {
  return search<CopyingState>(edges);
}

}  // namespace vd::wave_core::global
