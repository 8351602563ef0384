#include "wave/analysis/orchestration.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "common/parallel_parts.hpp"
#include "wave/analysis/payload.hpp"
#include "wave/analysis/worker.hpp"
#include "wave/commands/transport.hpp"
#include "wave/model/size_accounting.hpp"
#include "wave/session/permitted_work.hpp"
#include "wave/snapshot/replay_snapshot.hpp"
#include "wave/session/sha256_stream.hpp"

namespace vd::wave_session {

namespace {

using wave_types::saturating_add;

std::string cache_digest(std::string_view what, const std::string& json) {
  return tagged_digest_hex(kCacheTag, what, json);
}

WaveFrameRole frame_role(project::FrameRole role) { return static_cast<WaveFrameRole>(role); }
wave_core::FrameProfile engine_profile(project::FrameProfile p) { return static_cast<wave_core::FrameProfile>(p); }

FrameRequest frame_request(const project::FrameSpec& spec, std::uint64_t bar_limit) {
  FrameRequest r;
  r.role = frame_role(spec.role);
  r.granularity = spec.granularity;
  r.profile = engine_profile(spec.profile);
  r.bar_limit = bar_limit;
  return r;
}

bool is_bar_check_failure(const WaveCommandError& e) {
  return e.code == WaveErrorCode::InvalidBarData || e.code == WaveErrorCode::NonMonotonicBars;
}

WaveCommandError replay_error(replay::ReplayError error) { return WaveCommandError::from_frame_error(std::move(error)); }

// The frame runs of the request key's last analysis, when the data revision
// and configuration are the same and the cursor did not move back.
std::shared_ptr<const std::vector<WaveFrameRun>> reusable_runs(WaveSessionManager& manager, const WaveRequestKey& key,
                                                                const ReplayCursorSnapshot& snapshot,
                                                                const std::string& config_digest) {
  return manager.with_cache([&](WaveResultCache& cache) -> std::shared_ptr<const std::vector<WaveFrameRun>> {
    auto entry = cache.lookup_frames(key, manager.now());
    if (!entry) return nullptr;
    if (entry->data_revision != snapshot.data_revision) {
      cache.evict_revision(snapshot.project_id, entry->data_revision);
      return nullptr;
    }
    if (entry->config_digest == config_digest && entry->cursor_index <= snapshot.cursor_index) {
      return entry->frame_runs;
    }
    return nullptr;
  });
}

// The cache weight of a request's frames, counted with the writers that write
// the replies, so the cache's budget is what the records really hold. Each
// engine tree is counted once: the run keeps its length for the next entry
// it is stored in, and each engine run counts its new tree as it writes the
// public frame.
WaveCommandResult<std::uint64_t> frame_entry_size(const WaveRequestKey& key, const std::string& data_revision,
                                                  const std::string& config_digest, std::vector<WaveFrameRun>& runs) {
  std::vector<wave_types::LoadedFrame> frames;
  frames.reserve(runs.size());
  for (auto& run : runs) {
    std::optional<std::uint64_t> text_length;
    if (run.result_text) text_length = run.result_text->size();
    VD_TRY(count_engine_tree(run));
    frames.push_back({run.frame_key, run.frame_result_id, run.engine_state, run.result, text_length,
                      run.state_json_length});
  }
  return wave_types::measure_loaded_frames(wave_types::heap_capacity(key.scope), wave_types::heap_capacity(data_revision),
                                           wave_types::heap_capacity(config_digest), frames);
}

// The three frames of a request. Bad bars of an auxiliary frame cost that
// frame only (its failure is kept for the warnings); the primary result still
// stands.
struct RequestFrames {
  std::optional<LoadedWaveFrame> primary;  // always set on success
  std::optional<LoadedWaveFrame> higher, lower;
  std::optional<WaveCommandError> higher_failure, lower_failure;
};

WaveCommandResult<RequestFrames> load_request_frames(const ReplayCursorSnapshot& snapshot,
                                                     const AnalysisConfiguration& config) {
  // The frames are read side by side, each on a thread of its own, and then
  // judged in the order primary, higher, lower, as if read one after another.
  // They are handed out lower first: the calling thread takes the first, and
  // the lower frame (the most bars, the longest fingerprint) is the chain the
  // loading waits for, while a helper may be slow to start on a busy machine.
  std::vector<FrameRequest> requests{frame_request(config.mapping.primary, config.max_primary_bars)};
  if (config.mapping.higher) requests.push_back(frame_request(*config.mapping.higher, kMaxFrameBars));
  if (config.mapping.lower) requests.push_back(frame_request(*config.mapping.lower, kMaxFrameBars));
  std::vector<std::optional<WaveCommandResult<std::optional<LoadedWaveFrame>>>> loaded(requests.size());
  run_each(requests.size(), static_cast<unsigned>(requests.size()), [&](std::size_t k) {
    const std::size_t i = requests.size() - 1 - k;
    loaded[i].emplace(prepare_frame(snapshot, requests[i]));
  });

  RequestFrames out;
  auto& primary = *loaded[0];
  if (!primary) return unexpected(std::move(primary.error()));
  if (!*primary) {
    return unexpected(WaveCommandError::user_action(WaveErrorCode::InsufficientPrimaryBars, kInsufficientPrimaryText));
  }
  out.primary = std::move(**primary);
  const auto absorb_auxiliary = [&](WaveCommandResult<std::optional<LoadedWaveFrame>>& loaded_frame,
                                    std::optional<LoadedWaveFrame>& frame,
                                    std::optional<WaveCommandError>& failure) -> WaveCommandStatus {
    if (loaded_frame) {
      frame = std::move(*loaded_frame);
      return {};
    }
    if (!is_bar_check_failure(loaded_frame.error())) return unexpected(std::move(loaded_frame.error()));
    failure = std::move(loaded_frame.error());
    return {};
  };
  std::size_t next = 1;
  if (config.mapping.higher) VD_TRY(absorb_auxiliary(*loaded[next++], out.higher, out.higher_failure));
  if (config.mapping.lower) {
    VD_TRY(absorb_auxiliary(*loaded[next++], out.lower, out.lower_failure));
    // A lower frame that starts after the primary does not cover it.
    if (out.lower) out.lower->lower_truncated = out.lower->source_start_ns > out.primary->source_start_ns;
  }
  const std::uint64_t total = out.primary->wave_bars.size() + (out.higher ? out.higher->wave_bars.size() : 0) +
                              (out.lower ? out.lower->wave_bars.size() : 0);
  if (total > kMaxTotalBars) {
    return unexpected(WaveCommandError::user_action(WaveErrorCode::AnalysisLimitExceeded, kTotalBarLimitText));
  }
  return out;
}

// A cached answer: the stored record under this request's generation. A
// record of the other form than the request's is a cache fault.
WaveCommandResult<AnalyzeOutcome> answer_from_cache(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                                    const WaveRequestKey& key, const WaveRequestTicket& ticket,
                                                    const ReplayAnalysisSnapshot& snapshot,
                                                    const WaveCachedResponse& cached, bool constrained) {
  AnalyzeOutcome outcome;
  const auto* analysis = std::get_if<std::shared_ptr<const WaveAnalysisResponse>>(&cached);
  const auto* with_constraints = std::get_if<std::shared_ptr<const WaveConstrainedResponse>>(&cached);
  if (!constrained && analysis != nullptr && *analysis) {
    auto copy = std::make_shared<WaveAnalysisResponse>(**analysis);
    copy->context.generation = ticket.generation;
    outcome.response = std::move(copy);
  } else if (constrained && with_constraints != nullptr && *with_constraints) {
    auto copy = std::make_shared<WaveConstrainedResponse>(**with_constraints);
    copy->analysis.context.generation = ticket.generation;
    outcome.constrained = std::move(copy);
  } else {
    return unexpected(WaveCommandError::make(WaveErrorCode::InternalError, WaveErrorHandling::Report,
                                             wave_commands::kPayloadModeMismatchText));
  }
  VD_TRY(manager.ensure_request_current(key, ticket));
  if (auto ok = verify_replay_snapshot(replay, snapshot); !ok) return unexpected(replay_error(std::move(ok.error())));
  VD_TRY(manager.ensure_request_current(key, ticket));
  return outcome;
}

// What both analysis commands ask for; `constraints` only for the constrained one.
struct AnalysisAsk {
  std::uint64_t project_id = 0;
  tickbin::Granularity primary_granularity = tickbin::Granularity::M1;
  const std::string& rule_set;
  const std::string& analysis_scope;
  const std::optional<wave_commands::WaveAnalyzeOverrides>& overrides;
  const wave_constraints::ValidatedWaveConstraints* constraints = nullptr;
};

WaveCommandResult<AnalyzeOutcome> analyze(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                          const AnalysisAsk& request, const IncrementalEngine& engine);

}  // namespace

std::string mapping_digest(const WaveTimeframeMapping& mapping) {
  return cache_digest("mapping", wave_types::write_json_text([&](auto& w) { serialize_mapping(w, mapping); }));
}

std::string configuration_digest(const AnalysisConfiguration& c) {
  const std::string json = wave_types::write_json_text([&](auto& w) {
    w.begin_array();
    w.u64(1);
    serialize_ruleset(w, c.ruleset);
    serialize_mapping(w, c.mapping);
    wave_types::write_string_array(w, std::span<const std::string>(c.defaulted_settings));
    w.u64(std::bit_cast<std::uint64_t>(c.price_tick));
    w.u64(c.max_primary_bars);
    w.u64(c.max_candidates);
    w.u64(c.recursive_depth);
    w.end_array();
  });
  return cache_digest("config", json);
}

std::vector<std::string> frame_fingerprints(const LoadedWaveFrame& primary, const std::optional<LoadedWaveFrame>& higher,
                                            const std::optional<LoadedWaveFrame>& lower) {
  auto text = [](std::string_view role, const LoadedWaveFrame* f) {
    return std::string(role) + ":" + (f ? f->source_fingerprint : std::string("unavailable"));
  };
  return {text("primary", &primary), text("higher", higher ? &*higher : nullptr),
          text("lower", lower ? &*lower : nullptr)};
}

std::uint64_t estimate_result_size(const WaveResultKey& key, std::uint64_t serialized_bytes, bool constrained) {
  std::uint64_t k = 192;
  for (std::uint64_t n : {key.symbol.size(), key.data_revision.size(), key.mapping_digest.size(),
                          key.config_digest.size(), key.constraint_fingerprint ? key.constraint_fingerprint->size() : 0}) {
    k = saturating_add(k, n);
  }
  for (const auto& fp : key.frame_fingerprints) k = saturating_add(k, fp.size());
  k = saturating_add(k, 72);
  const std::uint64_t d = k >= (1ULL << 63) ? std::numeric_limits<std::uint64_t>::max() : 2 * k;
  const std::uint64_t s = saturating_add(saturating_add(d, serialized_bytes), constrained ? 904 : 784);
  return saturating_add(s, s / 2);
}

WaveCommandResult<AnalyzeOutcome> analyze_request(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                                  const wave_commands::WaveAnalyzeRequest& request,
                                                  const IncrementalEngine& engine) {
  return analyze(manager, replay,
                 {request.project_id, request.primary_granularity, request.rule_set, request.analysis_scope,
                  request.overrides, nullptr},
                 engine);
}

WaveCommandResult<AnalyzeOutcome> analyze_constrained_request(
    WaveSessionManager& manager, const replay::ReplayEngine& replay,
    const wave_commands::WaveConstrainedAnalyzeRequest& request,
    const wave_constraints::ValidatedWaveConstraints& constraints, const IncrementalEngine& engine) {
  return analyze(manager, replay,
                 {request.project_id, request.primary_granularity, request.rule_set, request.analysis_scope,
                  request.overrides, &constraints},
                 engine);
}

namespace {

WaveCommandResult<AnalyzeOutcome> analyze(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                          const AnalysisAsk& request, const IncrementalEngine& engine) {
  const wave_constraints::ValidatedWaveConstraints* constraints = request.constraints;
  // An unsupported rule set is refused before admission: it supersedes nothing.
  auto rule_set = parse_rule_set(request.rule_set);
  if (!rule_set) return unexpected(std::move(rule_set.error()));

  const WaveRequestKey key =
      analysis_key(request.analysis_scope, request.project_id, tickbin::granularity_code(request.primary_granularity));
  std::optional<WaveConstraintRevision> revision;
  if (constraints) revision = WaveConstraintRevision{constraints->set.revision, constraints->fingerprint};
  auto ticket = manager.begin_request(key, revision);
  if (!ticket) return unexpected(std::move(ticket.error()));

  auto captured = capture_replay_cursor(replay, request.project_id);
  if (!captured) return unexpected(replay_error(std::move(captured.error())));
  const ReplayAnalysisSnapshot& captured_snapshot = *captured;
  // The frame loaders' view: the visible ticks and their end.
  const ReplayCursorSnapshot snapshot = captured_snapshot.cursor_view();
  VD_TRY(manager.ensure_request_current(key, *ticket));
  auto revealed_ns = cursor_not_revealed_error(snapshot.revealed_tick_ns);
  if (!revealed_ns) return unexpected(std::move(revealed_ns.error()));

  // Configuration.
  const auto& overrides = request.overrides;
  project::EffectiveWaveSettings effective;
  effective.ruleset = std::string(rule_set->id_text());
  effective.multi_timeframe_enabled = overrides && overrides->multi_timeframe_enabled
                                          ? *overrides->multi_timeframe_enabled
                                          : captured_snapshot.wave_settings.multi_timeframe_enabled;
  effective.timeframe_overrides = captured_snapshot.wave_settings.timeframe_overrides;
  effective.defaulted_fields = captured_snapshot.wave_settings.filled_members;
  std::optional<project::RequestFrames> frames_override;
  if (overrides) {
    frames_override = project::RequestFrames{overrides->higher_granularity, overrides->higher_profile,
                                             overrides->lower_granularity, overrides->lower_profile};
  }
  auto mapping = project::validate_timeframe_mapping(request.primary_granularity, effective, frames_override);
  if (!mapping) return unexpected(WaveCommandError::user_action(WaveErrorCode::InvalidTimeframeMapping, mapping.error()));

  AnalysisConfiguration config;
  config.ruleset = ruleset_info(*rule_set);
  config.mapping = *mapping;
  config.defaulted_settings = effective.defaulted_fields;
  if (overrides) {
    config.max_primary_bars = overrides->max_primary_bars.value_or(kDefaultMaxPrimaryBars);
    config.max_candidates = overrides->max_candidates_per_frame.value_or(kDefaultMaxCandidates);
    config.recursive_depth = overrides->recursive_validation_depth.value_or(kDefaultRecursiveDepth);
  }
  auto tick = check_price_precision(snapshot.price_digits);
  if (!tick) return unexpected(std::move(tick.error()));
  config.price_tick = *tick;
  const std::int64_t visible_end_ms = floor_ns_to_ms(snapshot.visible_end_ns.value_or(*revealed_ns + 1));

  WaveResultKey result_key;
  result_key.project_id = snapshot.project_id;
  result_key.symbol = snapshot.symbol;
  result_key.data_revision = snapshot.data_revision;
  result_key.cursor_index = snapshot.cursor_index;
  result_key.visible_end_ms = visible_end_ms;
  result_key.granularity = key.granularity;
  result_key.mapping_digest = mapping_digest(config.mapping);
  result_key.config_digest = configuration_digest(config);
  if (constraints) {
    result_key.constraint_fingerprint = constraints->fingerprint;
    result_key.constraint_revision = constraints->set.revision;
  }
  VD_TRY(manager.ensure_request_current(key, *ticket));

  // A repeated request is answered before any bar is read.
  auto early = manager.with_cache([&](WaveResultCache& c) { return c.find_result(result_key); });
  if (early) return answer_from_cache(manager, replay, key, *ticket, captured_snapshot, *early, constraints != nullptr);

  // Frames: bar and tick reads, on the blocking pool.
  auto frames = manager.blocking_pool().run(ticket->token, [&] { return load_request_frames(snapshot, config); });
  if (!frames) return unexpected(std::move(frames).error());
  result_key.frame_fingerprints = frame_fingerprints(*frames->primary, frames->higher, frames->lower);
  VD_TRY(manager.ensure_request_current(key, *ticket));

  auto hit = manager.with_cache([&](WaveResultCache& c) {
    c.evict_stale_revisions(snapshot.project_id, snapshot.data_revision);
    return c.lookup_result(result_key);
  });
  if (hit) return answer_from_cache(manager, replay, key, *ticket, captured_snapshot, *hit, constraints != nullptr);
  // A constrained analysis starts from no earlier run: its primary frame is
  // searched under the set, and its auxiliary frames stay as fresh as it.
  auto cached_runs = constraints ? nullptr : reusable_runs(manager, key, snapshot, result_key.config_digest);
  VD_TRY(manager.ensure_request_current(key, *ticket));

  // Worker.
  AnalysisJob job;
  job.context = {snapshot.project_id, snapshot.symbol,    ticket->generation, snapshot.data_revision,
                 snapshot.cursor_index, floor_ns_to_ms(*revealed_ns), visible_end_ms, {}};
  job.ruleset = config.ruleset;
  job.run_settings = {config.price_tick, *rule_set, config.max_candidates, config.recursive_depth};
  job.mapping = config.mapping;
  job.primary = std::move(*frames->primary);
  job.higher = std::move(frames->higher);
  job.lower = std::move(frames->lower);
  job.higher_failure = std::move(frames->higher_failure);
  job.lower_failure = std::move(frames->lower_failure);
  job.defaulted_settings = config.defaulted_settings;
  job.cached_runs = std::move(cached_runs);
  job.engine = engine ? engine : default_incremental_engine();
  if (constraints) job.constraints = *constraints;

  auto worked = run_permitted_work(manager, replay, key, *ticket, &captured_snapshot,
                                   [&] { return run_analysis_worker(job, ticket->token); });
  if (!worked) return unexpected(std::move(worked.error()));

  AnalysisWorkerOutput& out = *worked;
  const std::uint64_t result_size = estimate_result_size(result_key, out.bytes.size(), constraints != nullptr);
  WaveFrameCacheEntry entry;
  entry.data_revision = snapshot.data_revision;
  entry.config_digest = result_key.config_digest;
  auto weight = frame_entry_size(key, entry.data_revision, entry.config_digest, out.runs);
  if (!weight) return unexpected(std::move(weight).error());
  entry.size_bytes = *weight;
  entry.frame_runs = std::make_shared<const std::vector<WaveFrameRun>>(std::move(out.runs));
  entry.last_used = manager.now();
  entry.cursor_index = snapshot.cursor_index;
  WaveCachedResponse record = out.constrained ? WaveCachedResponse(out.constrained) : WaveCachedResponse(out.response);
  VD_TRY(manager.store_result(key, *ticket, std::move(result_key), WaveCachedResult{std::move(record), result_size},
                              std::move(entry)));
  // The job still holds the frames' bars and the runs it was seeded with,
  // which the stored entry has just replaced: tens of megabytes whose freeing
  // is no part of the answer. The release takes the only reference: with a
  // second one here, whichever thread let go last paid for the freeing, and
  // when the release was quicker that was this one.
  manager.release_later(std::make_unique<AnalysisJob>(std::move(job)));
  return AnalyzeOutcome{std::move(out.response), std::move(out.constrained), std::move(out.bytes),
                        std::move(out.transport)};
}

}  // namespace

WaveCommandResult<std::string> analysis_reply(const AnalyzeOutcome& outcome) {
  if (outcome.bytes) return wave_commands::encode_transport(*outcome.bytes, outcome.transport);
  if (outcome.constrained) return wave_commands::encode_transport(constrained_response_text(*outcome.constrained));
  return wave_commands::encode_transport(analysis_response_text(*outcome.response));
}

WaveCommandResult<std::string> analysis_reply(AnalyzeOutcome&& outcome) {
  if (!outcome.bytes) return analysis_reply(std::as_const(outcome));
  // The transport keeps the document it is given for the next replies' equal
  // pieces: given away, its megabytes are neither copied nor freed here.
  std::string document = std::move(*outcome.bytes);
  outcome.bytes.reset();
  // The prepared pieces are let go with the reply, not kept with the answer.
  const wave_commands::TransportPlan plan = std::move(outcome.transport);
  return wave_commands::encode_given_transport(std::move(document), plan);
}

}  // namespace vd::wave_session
