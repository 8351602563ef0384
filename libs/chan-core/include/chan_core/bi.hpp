// Strokes (bi): the alternating tops and bottoms chosen among the confirmed
// fractals as stroke endpoints, one stroke between each consecutive pair, and
// a developing stroke towards the newest, unconfirmed fractal when it
// qualifies. The first generation asks only for the minimum combined span; the
// second also asks that each new endpoint lie beyond the previous one and be
// the extreme of every combined bar the stroke covers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chan_core/combined.hpp"
#include "chan_core/fractal.hpp"
#include "chan_core/types.hpp"

namespace vd::chan_core {

struct Stroke {
  // "chan-bi-" + generation tag + "-" + direction word + "-" + start fractal id + "-" + end fractal id
  std::string id;
  ChanDirection direction = ChanDirection::Unknown;
  ChanStructureState state = ChanStructureState::Developing;  // confirmed, structurallyComplete or developing
  std::string start_fractal_id;
  std::string end_fractal_id;
  std::size_t start_combined_index = 0;
  std::size_t end_combined_index = 0;
  std::uint64_t combined_span = 0;
  std::size_t start_raw_index = 0;
  std::size_t end_raw_index = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double start_price = 0;
  double end_price = 0;
  double high = 0;
  double low = 0;
  ChanMoment structurally_completed_at;  // the end fractal's confirmation; none while developing
  ChanMoment confirmed_at;               // the next endpoint's confirmation, once there is one
  std::uint32_t revision = 0;
  ChanEvidence evidence;  // BI-H-001..003, in v2 then BI-V2-H-001, BI-V2-H-002
};

namespace bi {

// Combined bars from a's middle bar to b's, both counted; 0 difference when b
// lies before a, saturating at the largest value.
std::uint64_t combined_span(const Fractal& a, const Fractal& b);

// The endpoints, as indices into `fractals`, in order. Only confirmed
// fractals take part; the fractal records are not changed.
std::vector<std::size_t> select_endpoints(std::span<const Fractal> fractals, std::span<const CombinedBar> bars,
                                          std::uint64_t min_span, ChanGeneration generation);

// One stroke per consecutive pair of endpoints: every stroke with a following
// endpoint is confirmed, the last one structurally complete.
std::vector<Stroke> build_bis(std::span<const Fractal> fractals, std::span<const std::size_t> endpoints,
                              ChanGeneration generation);

// The stroke from the last endpoint towards the candidate fractal (the one
// whose right-hand bar is the last combined bar), when the generation's rule
// admits it.
std::optional<Stroke> developing_bi(std::span<const Fractal> fractals, std::span<const CombinedBar> bars,
                                    std::span<const std::size_t> endpoints, std::uint64_t min_span,
                                    ChanGeneration generation);

}  // namespace bi
}  // namespace vd::chan_core
