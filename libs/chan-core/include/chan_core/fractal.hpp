// Fractals: tops and bottoms on the combined bars, confirmed once a later
// combined bar exists, and of two consecutive confirmed fractals of one kind
// the more extreme one kept (the other is marked replaced).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chan_core/combined.hpp"
#include "chan_core/types.hpp"

namespace vd::chan_core {

enum class FractalKind : std::uint8_t { Top, Bottom };
std::string_view fractal_kind_text(FractalKind k);  // "top", "bottom"

struct Fractal {
  // "chan-fx-v1-" + kind word + "-" + first raw index of the middle combined
  // bar (not the raw bar of the extreme), in both generations.
  std::string id;
  FractalKind kind = FractalKind::Top;
  ChanStructureState state = ChanStructureState::Candidate;  // candidate, confirmed or replaced
  std::size_t combined_index = 0;                             // the middle bar
  std::size_t event_raw_index = 0;                            // the raw bar of the extreme
  std::int64_t event_time_ms = 0;
  double price = 0;       // top: the middle bar's high; bottom: its low
  ChanMoment confirmed_at;  // the right-hand bar's last raw bar, once confirmed
  std::optional<std::string> replaced_by;
  std::uint32_t revision = 0;
  ChanEvidence evidence;  // FX-H-001, FX-H-002
};

namespace fractal {

// Strictly more extreme: a higher top or a lower bottom. Equal prices never are.
bool more_extreme(const Fractal& f, const Fractal& than);

// Fewer than three combined bars give none.
std::vector<Fractal> detect_fractals(std::span<const CombinedBar> bars);

}  // namespace fractal
}  // namespace vd::chan_core
