#include "wave/model/size_accounting.hpp"

#include <unordered_map>
#include <variant>

#include "wave/model/engine_json.hpp"
#include "wave/model/frame_json.hpp"
#include "wave_core/search/anchor.hpp"

namespace vd::wave_types {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Fixed amounts: per copy of the request key, the record itself, each frame's
// place in the list and each frame's own records.
constexpr std::uint64_t kKeyFixed = 40;
constexpr std::uint64_t kRecordFixed = 104;
constexpr std::uint64_t kFrameSlot = 64;
constexpr std::uint64_t kFrameFixed = 1552;
constexpr std::uint64_t kSwingListSlot = 32;
constexpr std::uint64_t kSwingBytes = 40;

wave_session::WaveCommandError accounting_failed() {
  return wave_session::WaveCommandError::make(wave_session::WaveErrorCode::InternalError,
                                              wave_session::WaveErrorHandling::Report, kSizeAccountingFailedText);
}

template <class Body>
ModelResult<std::uint64_t> counted(Body&& body) {
  SerializedByteCounter counter;
  JsonWriter<SerializedByteCounter> w(counter);
  body(w);
  if (counter.failed()) return vd::unexpected(accounting_failed());
  return counter.size();
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

std::uint64_t with_half_added(std::uint64_t total) { return saturating_add(total, total / 2); }

std::uint64_t seed_buffer_weight(const wave_core::incremental::IncrementalSeedState& seed) {
  std::uint64_t w = 0;
  w = saturating_add(w, heap_capacity(seed.settings_fingerprint));
  w = saturating_add(w, heap_capacity(seed.bar_fingerprint));
  w = saturating_add(w, heap_capacity(seed.source_key));
  // The fingerprint of every window bar is kept too: one more text.
  w = saturating_add(w, heap_capacity(seed.window_fingerprint));
  if (seed.constraints_fingerprint) w = saturating_add(w, heap_capacity(*seed.constraints_fingerprint));
  w = saturating_add(w, saturating_mul(sizeof(double), seed.atr.capacity()));
  w = saturating_add(w, saturating_mul(kSwingListSlot, seed.swings.capacity()));
  for (const auto& scale : seed.swings) w = saturating_add(w, saturating_mul(kSwingBytes, scale.swings.capacity()));
  // The window bars, kept to compare the next call's bars with: the seed's
  // own copy (the record holds no other).
  if (seed.window_bars) {
    w = saturating_add(w, saturating_mul(sizeof(wave_core::WaveBar), seed.window_bars->capacity()));
  }
  // The C-wave windows and the anchor runs of the search are weighed by the
  // engine when it makes them and carry that weight with them: most of them
  // carry over from one step to the next, and reading the number here keeps
  // a step from walking them all again.
  if (seed.c_windows) w = saturating_add(w, seed.c_windows_heap_bytes);
  if (seed.anchor_runs) w = saturating_add(w, seed.anchor_runs->heap_bytes);
  return w;
}

ModelResult<std::uint64_t> engine_analysis_json_length(const wave_core::FrameAnalysis& analysis) {
  return counted([&](JsonWriter<SerializedByteCounter>& w) { engine_json::frame_analysis(w, analysis); });
}

ModelResult<EngineTreeLength> engine_analysis_json_length(
    const wave_core::FrameAnalysis& analysis,
    std::optional<std::pair<const wave_core::FrameAnalysis*, const EngineTreeLength*>> earlier) {
  std::unordered_map<std::string_view, engine_json::CandidateCountMemo::Earlier> before;
  if (earlier && earlier->first != nullptr && earlier->second != nullptr) {
    const auto& ranked = earlier->first->search.candidates;
    const auto& lengths = earlier->second->candidates;
    if (lengths.size() == ranked.size()) {
      before.reserve(ranked.size());
      for (std::size_t i = 0; i < ranked.size(); ++i) {
        before.try_emplace(ranked[i].candidate.evaluation.candidate_key,
                           engine_json::CandidateCountMemo::Earlier{&ranked[i], lengths[i]});
      }
    }
  }
  EngineTreeLength out;
  out.candidates.reserve(analysis.search.candidates.size());
  engine_json::CandidateCountMemo memo{&before, &out.candidates};
  const auto remember = [&](auto& slot, const auto& items, std::vector<std::uint64_t>& counted,
                            const auto& earlier_items, const std::vector<std::uint64_t>* earlier_lengths) {
    counted.reserve(items.size());
    slot.counted = &counted;
    if (earlier_lengths != nullptr && earlier_lengths->size() == earlier_items.size()) {
      slot.earlier = earlier_items;
      slot.earlier_lengths = *earlier_lengths;
    }
  };
  const bool lent = earlier && earlier->first != nullptr && earlier->second != nullptr;
  const wave_core::FrameAnalysis& was = lent ? *earlier->first : analysis;
  remember(memo.confirmed, analysis.pivots.confirmed, out.confirmed, was.pivots.confirmed,
           lent ? &earlier->second->confirmed : nullptr);
  remember(memo.nodes, analysis.graph.nodes, out.nodes, was.graph.nodes, lent ? &earlier->second->nodes : nullptr);
  remember(memo.edges, analysis.graph.edges, out.edges, was.graph.edges, lent ? &earlier->second->edges : nullptr);
  remember(memo.hypotheses, analysis.current_wave.hypotheses, out.hypotheses, was.current_wave.hypotheses,
           lent ? &earlier->second->hypotheses : nullptr);
  remember(memo.retired_hypotheses, analysis.current_wave.retired_hypotheses, out.retired_hypotheses,
           was.current_wave.retired_hypotheses, lent ? &earlier->second->retired_hypotheses : nullptr);
  auto total =
      counted([&](JsonWriter<SerializedByteCounter>& w) { engine_json::frame_analysis(w, analysis, &memo); });
  if (!total) return vd::unexpected(std::move(total).error());
  out.total = *total;
  return out;
}

ModelResult<std::uint64_t> public_frame_json_length(const PublicWaveFrame& frame) {
  return counted([&](JsonWriter<SerializedByteCounter>& w) { serialize_frame(w, frame); });
}

ModelResult<std::uint64_t> measure_loaded_frames(std::uint64_t scope_capacity, std::uint64_t source_capacity,
                                                 std::uint64_t fingerprint_capacity,
                                                 std::span<const LoadedFrame> frames) {
  std::uint64_t w = saturating_mul(3, saturating_add(kKeyFixed, scope_capacity));
  w = saturating_add(w, saturating_add(kRecordFixed, source_capacity));
  w = saturating_add(w, fingerprint_capacity);
  w = saturating_add(w, saturating_mul(kFrameSlot, frames.size()));
  for (const auto& f : frames) {
    w = saturating_add(w, kFrameFixed);
    w = saturating_add(w, heap_capacity(f.key));
    w = saturating_add(w, heap_capacity(f.second));
    if (f.state) {
      w = saturating_add(w, seed_buffer_weight(f.state->seed_state));
      std::uint64_t engine_tree = 0;
      if (f.state_json_length) {
        engine_tree = *f.state_json_length;
      } else {
        auto engine = engine_analysis_json_length(f.state->analysis());
        if (!engine) return vd::unexpected(std::move(engine).error());
        engine_tree = *engine;
      }
      w = saturating_add(w, engine_tree);
      // The seed keeps the analysis for the next step: the result's own tree
      // (the engine's seeds share it, so it is held once), or a copy of it,
      // the same tree again and so of the same length.
      const auto& kept = f.state->seed_state.frame;
      if (kept && kept.get() != &f.state->analysis()) w = saturating_add(w, engine_tree);
    }
    if (f.frame && f.frame_json_length) {
      w = saturating_add(w, *f.frame_json_length);
    } else if (f.frame) {
      auto pub = public_frame_json_length(*f.frame);
      if (!pub) return vd::unexpected(std::move(pub).error());
      w = saturating_add(w, *pub);
    }
  }
  return with_half_added(w);
}

}  // namespace vd::wave_types
