// What a cached set of analysed frames keeps alive, in bytes: the capacities
// of its texts and seed buffers, fixed amounts per record and frame, and the
// compact JSON length of the two deep trees of every frame (the engine's
// analysis and the public frame), plus one half for what the estimate misses.
//
// The JSON lengths come from the writer that writes the replies, run on a
// sink that only counts, so a counted tree and a written tree can never
// disagree about their size and nothing is built to find it out.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/model/engine_json.hpp"
#include "wave/model/frame_records.hpp"
#include "wave/model/json_writer.hpp"
#include "wave/model/wire_texts.hpp"
#include "wave_core/incremental.hpp"

namespace vd::wave_types {

inline constexpr std::string_view kCounterOverflowText = "serialized byte counter overflow";
inline constexpr std::string_view kSizeAccountingFailedText = "wave cache size accounting serialization failed";

// A JsonWriter sink that keeps one unsigned 64-bit count and no bytes. A write
// that would carry the count past 2^64 - 1 fails instead: the count stays
// where it was, and the counter ignores everything after (the writer has no
// way to stop early, so the failure is sticky and read once at the end).
class SerializedByteCounter {
 public:
  SerializedByteCounter() = default;

  void put(char) { add(1); }
  void write(std::string_view bytes) { add(bytes.size()); }
  template <class F>
  void write_bounded(std::size_t, F&& f) {
    char scratch[64];  // every bounded write of the writer fits 64 bytes
    add(static_cast<std::uint64_t>(f(scratch) - scratch));
  }

  // Bytes of a value counted before (JsonWriter::counted_value).
  void add_bytes(std::uint64_t bytes) { add(bytes); }

  std::uint64_t size() const { return n_; }
  bool failed() const { return failed_; }
  // "serialized byte counter overflow" once a write did not fit.
  std::string_view error() const { return failed_ ? kCounterOverflowText : std::string_view(); }

  // Only for showing the overflow without writing 2^64 bytes first.
  static SerializedByteCounter starting_at(std::uint64_t n) {
    SerializedByteCounter c;
    c.n_ = n;
    return c;
  }

 private:
  void add(std::uint64_t bytes) {
    if (failed_) return;
    if (bytes > std::numeric_limits<std::uint64_t>::max() - n_) {
      failed_ = true;
      return;
    }
    n_ += bytes;
  }

  std::uint64_t n_ = 0;
  bool failed_ = false;
};

// One analysed timeframe of a cached record: the primary frame first. The
// engine state and the public frame are shared with the cached result.
struct LoadedFrame {
  std::string key;
  std::string second;
  std::shared_ptr<const wave_core::incremental::IncrementalAnalysis> state;
  std::shared_ptr<const PublicWaveFrame> frame;
  // The compact JSON length of `frame` when its text is already written;
  // counted from the frame otherwise.
  std::optional<std::uint64_t> frame_json_length;
  // The compact JSON length of the state's analysis when it was counted
  // before (a state never changes); counted from the state otherwise.
  std::optional<std::uint64_t> state_json_length;
};

// The bytes a text keeps on the heap: its capacity, or nothing while it sits
// in the string object itself (the object's size is in the fixed amounts).
template <class Text>
std::uint64_t heap_capacity(const Text& s) {
  const auto* data = reinterpret_cast<const unsigned char*>(s.data());
  const auto* self = reinterpret_cast<const unsigned char*>(&s);
  if (data >= self && data < self + sizeof(s)) return 0;
  return s.capacity();
}

// Saturating arithmetic of the weight: it stops at 2^64 - 1, never wraps.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
// total + floor(total / 2), saturating.
std::uint64_t with_half_added(std::uint64_t total);

// The seed buffers one frame's engine state keeps for the next incremental
// run: its texts, ATR values and swings by capacity, its window bars, and the
// weights the engine gave its C-wave windows and anchor runs when it made them.
std::uint64_t seed_buffer_weight(const wave_core::incremental::IncrementalSeedState& seed);

// Compact JSON lengths, each on a fresh counter; INTERNAL_ERROR "wave cache
// size accounting serialization failed" when the counter overflows.
ModelResult<std::uint64_t> engine_analysis_json_length(const wave_core::FrameAnalysis& analysis);

// An engine tree's length with the lengths of its ranked candidates (each
// whole and its evidence lists), confirmed pivots, graph nodes and edges and
// current-wave hypotheses (live and retired),
// so that the count of the frame's next analysis takes what came again from
// this one. Every list is in the analysis's order.
struct EngineTreeLength {
  std::uint64_t total = 0;
  std::vector<engine_json::CandidateListLengths> candidates;
  std::vector<std::uint64_t> confirmed;
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> edges;
  std::vector<std::uint64_t> hypotheses;
  std::vector<std::uint64_t> retired_hypotheses;
};
// The same length as engine_analysis_json_length. `earlier` (optional) is an
// earlier analysis with its EngineTreeLength; the result never depends on it.
ModelResult<EngineTreeLength> engine_analysis_json_length(
    const wave_core::FrameAnalysis& analysis,
    std::optional<std::pair<const wave_core::FrameAnalysis*, const EngineTreeLength*>> earlier);
ModelResult<std::uint64_t> public_frame_json_length(const PublicWaveFrame& frame);

// The weight of a cached record of frames. Frames without an engine state or
// a public frame weigh their fixed part and texts only.
ModelResult<std::uint64_t> measure_loaded_frames(std::uint64_t scope_capacity, std::uint64_t source_capacity,
                                                 std::uint64_t fingerprint_capacity,
                                                 std::span<const LoadedFrame> frames);

}  // namespace vd::wave_types
