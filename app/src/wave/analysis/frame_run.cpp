#include "wave/analysis/frame_run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/parallel_parts.hpp"

#include "wave/model/public_id.hpp"
#include "wave/model/size_accounting.hpp"
#include "wave/model/text_storage.hpp"
#include "wave/session/public_id.hpp"

namespace vd::wave_session {

namespace wc = wave_core;
namespace inc = wave_core::incremental;

IncrementalEngine default_incremental_engine() {
  return [](inc::IncrementalRequest request, const wc::constraints::ConstraintSet* constraints,
            const wc::CancelFlag* cancel) { return inc::analyze_incremental(std::move(request), constraints, cancel); };
}

std::int64_t floor_ns_to_ms(std::int64_t ns) {
  std::int64_t q = ns / 1'000'000;
  if (ns % 1'000'000 < 0) --q;
  return q;
}

std::string frame_key(WaveFrameRole role, tickbin::Granularity g, wc::FrameProfile profile) {
  std::string key(frame_role_text(role));
  key += ':';
  key += tickbin::granularity_label(g);
  key += ':';
  key += wc::profile_id_text(profile);
  return key;
}

const WaveFrameRun* find_frame_run(std::span<const WaveFrameRun> runs, std::string_view key) {
  for (const auto& run : runs) {
    if (run.frame_key == key) return &run;
  }
  return nullptr;
}

void replace_frame_run(std::vector<WaveFrameRun>& runs, WaveFrameRun run) {
  std::erase_if(runs, [&](const WaveFrameRun& r) { return r.frame_key == run.frame_key; });
  runs.push_back(std::move(run));
}

namespace {

wc::SearchSettings search_settings(wc::FrameProfile profile, std::uint64_t candidate_limit) {
  wc::SearchSettings s;
  // The two later rule sets search wider: combinations and fifth-wave
  // variants need more of the graph.
  if (wc::profile_rule_set_number(profile) >= 3) {
    s = {256, 128, 128, 250'000, 50'000, 4'096, 0, 1};
  } else {
    s = {32, 12, 24, 50'000, 8'192, 1'024, 0, 1};
  }
  s.top_k = std::min<std::uint64_t>(candidate_limit, 128);
  return s;
}

}  // namespace

wave_types::WaveFrameMeta frame_metadata(const LoadedWaveFrame& frame) {
  wave_types::WaveFrameMeta meta;
  const auto& bars = frame.wave_bars;
  const std::size_t n = bars.size();
  if (frame.has_forming_bar) {
    if (n > 1) meta.confirmed_through_ms = bars[n - 2].time_ms;
    if (n > 0) meta.provisional_from_ms = bars[n - 1].time_ms;
  } else if (n > 0) {
    meta.confirmed_through_ms = bars[n - 1].time_ms;
  }
  meta.source_fingerprint = frame.source_fingerprint;
  meta.source_start_ms = floor_ns_to_ms(frame.source_start_ns);
  meta.source_end_exclusive_ms = floor_ns_to_ms(frame.visible_end_ns);
  meta.warmup_bar_count = frame.warmup_bars;
  meta.has_forming_bar = frame.has_forming_bar;
  meta.role = frame.role;
  meta.granularity = frame.granularity;
  meta.profile = frame.profile;
  return meta;
}

inc::IncrementalRequest incremental_request(const LoadedWaveFrame& frame, const FrameRunSettings& settings,
                                            EngineState seed) {
  inc::IncrementalRequest r;
  r.source_key = frame.source_fingerprint;
  auto& c = r.config;
  // The ceiling of every frame, not the window's own length: a window that
  // grew by a bar then keeps the settings of the run before, whose seed the
  // engine takes only under the same settings. Either refuses the same windows
  // (more than kMaxFrameBars bars) and cuts none.
  c.max_bars = kMaxFrameBars;
  c.fast = {2, 2, 2, 0.75, 0.0, 2};
  c.standard = {3, 3, 3, 1.25, 0.0, 4};
  c.slow = {5, 5, 5, 2.0, 0.0, 8};
  c.atr_period = 14;
  c.tick_size = settings.price_tick;
  c.max_pivots_per_scale = 96;
  c.max_forward_pivots = 8;
  c.max_edges = 4'096;
  c.search = search_settings(frame.profile, settings.candidate_limit);
  c.recursive_validation_depth = settings.recursive_depth;
  c.frame_profile = frame.profile;
  r.bars = frame.wave_bars;
  r.cursor_time_ms = frame.wave_bars.empty() ? 0 : frame.wave_bars.back().time_ms;
  const std::uint64_t n = frame.wave_bars.size();
  r.stable_bar_count = frame.has_forming_bar ? (n > 0 ? n - 1 : 0) : n;
  r.seed = std::move(seed);
  return r;
}

std::string frame_result_id_of_text(std::string_view frame_text) {
  return wave_types::public_id("frame-result", {frame_text});
}

std::string frame_result_id(const wave_types::PublicWaveFrame& frame) {
  return frame_result_id_of_text(wave_types::frame_text(frame));
}

FrameIdPairing::FrameIdPairing(std::size_t runs, LastText last)
    : to_come_(runs), last_(last), texts_(runs), ids_(runs) {}

void FrameIdPairing::arrive(std::size_t run, std::shared_ptr<const std::string> text) {
  std::vector<std::size_t> batch;
  {
    std::lock_guard lock(mutex_);
    --to_come_;
    if (text) {
      texts_[run] = std::move(text);
      waiting_.push_back(run);
    }
    if (waiting_.size() < kTextsTogether && to_come_ > 0) return;
    if (waiting_.size() == 1 && last_ == LastText::Left) return;
    batch.swap(waiting_);
  }
  hash(batch);
}

bool FrameIdPairing::left(std::size_t run) const {
  return std::find(waiting_.begin(), waiting_.end(), run) != waiting_.end();
}

void FrameIdPairing::finish() {
  std::vector<std::size_t> batch;
  batch.swap(waiting_);
  hash(batch);
}

void FrameIdPairing::hash(const std::vector<std::size_t>& batch) {
  if (batch.empty()) return;
  std::vector<std::string_view> texts;
  for (std::size_t i : batch) texts.emplace_back(*texts_[i]);
  auto ids = wave_types::public_ids_of_texts("frame-result", texts);
  for (std::size_t k = 0; k < batch.size(); ++k) ids_[batch[k]] = std::move(ids[k]);
}

std::string FrameIdPairing::take(std::size_t run) { return std::move(ids_[run]); }

bool cached_run_fits(const WaveFrameRun& cached, const LoadedWaveFrame& frame) {
  if (!cached.engine_state || !cached.result || frame.wave_bars.empty()) return false;
  const auto& state = *cached.engine_state;
  if (state.result.index() != 0 || state.seed_state.constraints_fingerprint) return false;
  const auto& seed = state.seed_state;
  if (seed.source_key != frame.source_fingerprint || seed.bar_count != frame.wave_bars.size() ||
      !seed.frame || seed.frame->cursor_time_ms != frame.wave_bars.back().time_ms) {
    return false;
  }
  const auto meta = frame_metadata(frame);
  const auto& r = *cached.result;
  return r.role == meta.role && r.granularity == meta.granularity && r.profile == meta.profile &&
         r.source_start_ms == meta.source_start_ms && r.source_end_exclusive_ms == meta.source_end_exclusive_ms &&
         r.source_fingerprint == meta.source_fingerprint && r.bar_count == frame.wave_bars.size() &&
         r.warmup_bar_count == meta.warmup_bar_count && r.has_forming_bar == meta.has_forming_bar &&
         r.confirmed_through_ms == meta.confirmed_through_ms && r.provisional_from_ms == meta.provisional_from_ms;
}

const wc::FrameAnalysis* run_analysis(const WaveFrameRun& run) {
  if (!run.engine_state) return nullptr;
  return &run.engine_state->analysis();
}

WaveCommandStatus count_engine_tree(WaveFrameRun& run, const WaveFrameRun* earlier) {
  if (run.state_json_length || !run.engine_state) return {};
  std::optional<std::pair<const wc::FrameAnalysis*, const wave_types::EngineTreeLength*>> before;
  if (earlier != nullptr && earlier->state_tree_length) {
    before.emplace(run_analysis(*earlier), earlier->state_tree_length.get());
  }
  auto counted = wave_types::engine_analysis_json_length(*run_analysis(run), before);
  if (!counted) return unexpected(std::move(counted).error());
  run.state_json_length = counted->total;
  run.state_tree_length = std::make_shared<const wave_types::EngineTreeLength>(std::move(*counted));
  return {};
}

wave_types::WrittenFrameRef written_frame(const WaveFrameRun& run) {
  if (!run.result || !run.result_text || !run.text_layout) return {};
  return {run.result.get(), *run.result_text, run.text_layout.get()};
}

namespace {

// The engine call of a run and the public frame of its output. `constraints`
// selects the mode, and the output must be of that mode.
WaveCommandResult<WaveFrameRun> run_engine(const IncrementalEngine& engine, const LoadedWaveFrame& frame,
                                           const FrameRunSettings& settings, const WaveFrameRun* cached,
                                           const wc::constraints::ConstraintSet* constraints,
                                           const WaveRequestToken& token, FrameIdHashing ids) {
  auto request = incremental_request(frame, settings, cached ? cached->engine_state : nullptr);
  auto output = engine(std::move(request), constraints, token.get());
  if (!output) return unexpected(WaveCommandError::from_core_error(std::move(output.error())));
  if (constraints != nullptr) {
    auto searched = output->constrained();
    if (!searched) return unexpected(WaveCommandError::from_core_error(std::move(searched.error())));
  } else {
    auto automatic = output->automatic();
    if (!automatic) return unexpected(WaveCommandError::from_core_error(std::move(automatic.error())));
  }
  WaveFrameRun run;
  run.frame_key = frame_key(frame);
  run.engine_state = std::make_shared<const inc::IncrementalAnalysis>(std::move(*output));
  // The last run of this frame lends what came out the same: candidates to
  // the public frame, and parts of its text to the new text.
  wave_types::PreviousFrame previous;
  wave_types::WrittenFrameRef earlier;
  if (cached != nullptr) {
    previous = {run_analysis(*cached), cached->result.get()};
    earlier = written_frame(*cached);
  }
  // The public frame is converted in two parts side by side; the part that
  // ends last finishes the frame and writes its text, the other counts the
  // engine tree for the cache weight. The count writes only the run's
  // lengths, the conversion reads only its engine state. A count that fails
  // is left to the cache weight, which counts again and reports it. The
  // lower frame's run ends after the others, so this is the stretch where
  // the request has only this frame left to do.
  const wave_types::WaveFrameMeta meta = frame_metadata(frame);
  wave_types::PublicFrameConversion conversion(meta, *run_analysis(run), 0, previous);
  std::atomic<std::size_t> converting{wave_types::PublicFrameConversion::kParts};
  std::optional<wave_types::ModelResult<wave_types::PublicWaveFrame>> frame_result;
  std::optional<wave_types::FrameTextWithLayout> written;
  run_each(wave_types::PublicFrameConversion::kParts, 2, [&](std::size_t part) {
    conversion.convert(part);
    if (converting.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      (void)count_engine_tree(run, cached);
      return;
    }
    frame_result.emplace(conversion.finish());
    if (*frame_result) written.emplace(wave_types::write_frame_text(**frame_result, earlier));
  });
  if (!*frame_result) return unexpected(std::move(frame_result->error()));
  // Made mutable so that its only holder may change it in place (frame_result_mut).
  run.result = std::make_shared<wave_types::PublicWaveFrame>(std::move(**frame_result));
  if (ids == FrameIdHashing::WithRun) run.frame_result_id = frame_result_id_of_text(written->text);
  run.result_text = wave_types::share_text(std::move(written->text));
  run.text_layout = std::make_shared<const wave_types::FrameTextLayout>(std::move(written->layout));
  return run;
}

}  // namespace

WaveCommandResult<WaveFrameRun> run_incremental_automatic(const IncrementalEngine& engine,
                                                          const LoadedWaveFrame& frame,
                                                          const FrameRunSettings& settings,
                                                          const WaveFrameRun* cached, const WaveRequestToken& token,
                                                          FrameIdHashing ids) {
  if (cached != nullptr && cached_run_fits(*cached, frame)) return *cached;
  return run_engine(engine, frame, settings, cached, nullptr, token, ids);
}

WaveCommandResult<WaveFrameRun> run_incremental_constrained(const IncrementalEngine& engine,
                                                            const LoadedWaveFrame& frame,
                                                            const FrameRunSettings& settings,
                                                            const WaveFrameRun* cached,
                                                            const wc::constraints::ConstraintSet& constraints,
                                                            const WaveRequestToken& token, FrameIdHashing ids) {
  // A tick of NaN, zero or infinity would make every point "not visible": a
  // caller's fault dressed as the user's conflict, refused before the engine.
  if (!(std::isfinite(settings.price_tick) && settings.price_tick > 0)) {
    return unexpected(WaveCommandError::from_core_error(
        wc::WaveAnalysisError(wc::WaveAnalysisError::InvalidSetting{"candidate tick_size must be positive"})));
  }
  return run_engine(engine, frame, settings, cached, &constraints, token, ids);
}

const wc::frame::FrameConstraintOutcome* constraint_outcome(const WaveFrameRun& run) {
  if (!run.engine_state) return nullptr;
  const auto* searched = std::get_if<std::shared_ptr<const wc::FrameSearchResult>>(&run.engine_state->result);
  return searched ? &(*searched)->constraint_outcome : nullptr;
}

wave_types::PublicWaveFrame& frame_result_mut(SharedFrame& frame) {
  if (frame.use_count() != 1) frame = std::make_shared<wave_types::PublicWaveFrame>(*frame);
  // Every frame result is made as a mutable object (run_engine, the copy
  // above); the const in SharedFrame only keeps shared holders from writing.
  return const_cast<wave_types::PublicWaveFrame&>(*frame);
}

std::string result_fingerprint(const WaveRulesetInfo& ruleset, const WaveTimeframeMapping& mapping,
                               std::string_view primary_id, const std::optional<std::string>& higher_id,
                               const std::optional<std::string>& lower_id, const WaveSynthesis& synthesis,
                               std::span<const WaveWarning> warnings) {
  const std::string text = wave_types::write_json_text([&](auto& w) {
    w.begin_array();
    w.u64(1);
    serialize_ruleset(w, ruleset);
    serialize_mapping(w, mapping);
    w.string(primary_id);
    wave_types::write_optional_string(w, higher_id);
    wave_types::write_optional_string(w, lower_id);
    serialize_synthesis(w, synthesis);
    serialize_warning_array(w, warnings);
    w.end_array();
  });
  return wave_types::public_id("result", {std::string_view(text)});
}

}  // namespace vd::wave_session
