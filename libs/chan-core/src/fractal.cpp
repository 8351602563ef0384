/*
 * Marks a top or bottom wherever a combined bar stands out from both neighbours, then thins runs
 * of the same kind. Replaced fractals stay in the result with a link to the one that beat them, so
 * callers must look at the state.
 */
#include "chan_core/fractal.hpp"

namespace vd::chan_core {

std::string_view fractal_kind_text(FractalKind k) { return k == FractalKind::Top ? "top" : "bottom"; }

namespace fractal {
namespace {

// Both high and low must stand out strictly. Highs 10, 12, 11 with lows 8, 9, 8.5 make a top; an
// equal neighbour makes none.
std::optional<FractalKind> kind_at(const CombinedBar& p, const CombinedBar& m, const CombinedBar& n) {
  if (m.high > p.high && m.high > n.high && m.low > p.low && m.low > n.low) return FractalKind::Top;
  if (m.low < p.low && m.low < n.low && m.high < p.high && m.high < n.high) return FractalKind::Bottom;
  return std::nullopt;
}

void mark_replaced(Fractal& f, const Fractal& by) {
  f.state = ChanStructureState::Replaced;
  f.replaced_by = by.id;
  f.revision = saturating_revision(std::uint64_t{f.revision} + 1);
}

// Confirmed fractals of one kind in a row keep only their most extreme
// member, so that the confirmed ones alternate top, bottom, top...
void settle_replacements(std::vector<Fractal>& fractals) {
  Fractal* last = nullptr;
  for (Fractal& f : fractals) {
    if (f.state != ChanStructureState::Confirmed) continue;
    if (last == nullptr || last->kind != f.kind) {
      last = &f;
    } else if (more_extreme(f, *last)) {
      mark_replaced(*last, f);
      last = &f;
    } else {
      // Ties land here, so the earlier fractal stays. For tops 12, 11, 14 in a row, 11 is replaced
      // by 12 and then 12 by 14; the link of 11 still names 12.
      mark_replaced(f, *last);
    }
  }
}

}  // namespace

// Only the first argument's kind is consulted, so both must be of the same kind.
bool more_extreme(const Fractal& f, const Fractal& than) {
  return f.kind == FractalKind::Top ? f.price > than.price : f.price < than.price;
}

std::vector<Fractal> detect_fractals(std::span<const CombinedBar> bars) {
  std::vector<Fractal> out;
  if (bars.size() < 3) return out;
  for (std::size_t m = 1; m + 1 < bars.size(); ++m) {
    const CombinedBar& mid = bars[m];
    const CombinedBar& next = bars[m + 1];
    const auto kind = kind_at(bars[m - 1], mid, next);
    if (!kind) continue;
    Fractal f;
    f.kind = *kind;
    f.id = "chan-fx-v1-";
    f.id += fractal_kind_text(*kind);
    f.id += '-';
    f.id += std::to_string(mid.start_raw_index);
    f.combined_index = m;
    const bool top = *kind == FractalKind::Top;
    f.event_raw_index = top ? mid.high_source_index : mid.low_source_index;
    f.event_time_ms = top ? mid.high_source_time_ms : mid.low_source_time_ms;
    f.price = top ? mid.high : mid.low;
    f.revision = next.revision;
    // The right neighbour can still grow while unconfirmed, which could undo the shape, so the
    // fractal waits for it.
    if (next.confirmed) {
      f.state = ChanStructureState::Confirmed;
      f.confirmed_at = {next.end_raw_index, next.end_time_ms};
      f.revision = saturating_revision(std::uint64_t{f.revision} + 1);
    }
    f.evidence = {{"FX-H-001"}, {"FX-H-002"}};
    out.push_back(std::move(f));
  }
  settle_replacements(out);
  return out;
}

}  // namespace fractal
}  // namespace vd::chan_core
