// Frame runs: one loaded frame analysed by the engine's incremental analysis,
// converted into the public frame and identified by its frame-result id. The
// run keeps the engine's output as the seed of the next run of the same frame,
// so an unchanged frame costs no engine run and a frame that moved on by a bar
// is analysed from where the last run stopped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/analysis/response.hpp"
#include "wave/model/frame.hpp"
#include "wave/session/command_error.hpp"
#include "wave/session/frame.hpp"
#include "wave/session/request.hpp"
#include "wave_core/incremental.hpp"

namespace vd::wave_types {
struct EngineTreeLength;
}  // namespace vd::wave_types

namespace vd::wave_session {

using EngineState = std::shared_ptr<const wave_core::incremental::IncrementalAnalysis>;

// The engine entry the runs call. Tests put a counting or gated engine here;
// the application uses wave_core::incremental::analyze_incremental. One
// request calls it for its frames from several threads at once.
using IncrementalEngine = std::function<wave_core::WaveResult<wave_core::incremental::IncrementalAnalysis>(
    wave_core::incremental::IncrementalRequest, const wave_core::constraints::ConstraintSet*,
    const wave_core::CancelFlag*)>;
IncrementalEngine default_incremental_engine();

struct WaveFrameRun {
  std::string frame_key;        // "<role>:<granularity>:<profile>"
  std::string frame_result_id;  // "frame-result:<hex>"
  EngineState engine_state;
  SharedFrame result;
  // The compact text of `result`, written once when the run was made: its
  // frame-result id, the reply and the cache weight all read it. Never write
  // through `result` in place (frame_result_mut copies it, as the run shares it).
  std::shared_ptr<const std::string> result_text;
  // Where the parts of `result_text` lie, so that the next run of the frame
  // copies what did not change instead of writing it again.
  std::shared_ptr<const wave_types::FrameTextLayout> text_layout;
  // The compact JSON length of the engine state's analysis, once the cache
  // weight has counted it: a run kept on (unchanged frame) is not counted
  // again.
  std::optional<std::uint64_t> state_json_length;
  // The same count with its candidates' evidence list lengths, which the
  // count of the frame's next run takes where those lists come again.
  std::shared_ptr<const wave_types::EngineTreeLength> state_tree_length;
};

// The engine's analysis in a run's state (automatic or constrained); none
// without a state.
const wave_core::FrameAnalysis* run_analysis(const WaveFrameRun& run);
// The run's frame with its text, for writing a later frame from it.
wave_types::WrittenFrameRef written_frame(const WaveFrameRun& run);
// Counts the run's engine tree for the cache weight (state_json_length)
// unless it is counted already or the run has no state; `earlier` (the
// frame's previous run) lends the lengths of lists that came again.
WaveCommandStatus count_engine_tree(WaveFrameRun& run, const WaveFrameRun* earlier = nullptr);

// What the engine and the run need besides the frame.
struct FrameRunSettings {
  double price_tick = 0;
  wave_core::RuleSet rule_set = wave_core::RuleSet::classic(0);
  std::uint64_t candidate_limit = 32;
  std::uint64_t recursive_depth = 3;
};

// Nanoseconds to milliseconds, rounded towards minus infinity.
std::int64_t floor_ns_to_ms(std::int64_t ns);

std::string frame_key(WaveFrameRole role, tickbin::Granularity g, wave_core::FrameProfile profile);
inline std::string frame_key(const LoadedWaveFrame& f) { return frame_key(f.role, f.granularity, f.profile); }

const WaveFrameRun* find_frame_run(std::span<const WaveFrameRun> runs, std::string_view key);
// Drops every run with the run's key, then appends it.
void replace_frame_run(std::vector<WaveFrameRun>& runs, WaveFrameRun run);

// The metadata the public frame is built with. The view of the source
// fingerprint points into `frame`.
wave_types::WaveFrameMeta frame_metadata(const LoadedWaveFrame& frame);

// The engine request of one frame (the fixed pivot, search and graph
// settings of the rule set; the seed when given).
wave_core::incremental::IncrementalRequest incremental_request(const LoadedWaveFrame& frame,
                                                              const FrameRunSettings& settings, EngineState seed);

// "frame-result" over the compact text of the frame.
std::string frame_result_id(const wave_types::PublicWaveFrame& frame);
std::string frame_result_id_of_text(std::string_view frame_text);

// Whether an engine run comes with its frame-result id, or leaves it empty
// for its caller to hash beside the texts of other runs (FrameIdPairing).
enum class FrameIdHashing { WithRun, ByCaller };

// The frame-result ids of runs made side by side, each on its own thread.
// The digest of one text is bound by the latency of the processor's SHA
// instructions, so two texts hash in about the time of one: a run's text
// waits for the next run to finish, which hashes both; the last run to
// finish hashes what is left beside its own. No run waits for another, and
// each id is exactly frame_result_id_of_text of its text. Pairs, not
// threes: the last run (the lower frame's, the longest) hashes its text
// alone, since a third lane would cost it about a third more time (and
// three texts together would all wait for it).
//
// With `LastText::Left`, a text still alone when the last run arrives is
// left for finish(): its caller hashes it beside work of its own that needs
// no id, instead of the last run's thread hashing it while nothing else runs.
class FrameIdPairing {
 public:
  enum class LastText { Hashed, Left };
  explicit FrameIdPairing(std::size_t runs, LastText last = LastText::Hashed);
  // Once for each run, from the thread that made it: its text when its id
  // is left to the pairing, else null.
  void arrive(std::size_t run, std::shared_ptr<const std::string> text);
  // Once every run has arrived: whether the run's id waits for finish().
  bool left(std::size_t run) const;
  // Once every run has arrived: hashes the text left, if any.
  void finish();
  // Once every run has arrived (and, for a text left, after finish()): the
  // id of the run's text.
  std::string take(std::size_t run);

 private:
  void hash(const std::vector<std::size_t>& batch);

  std::mutex mutex_;
  std::size_t to_come_;
  LastText last_;
  static constexpr std::size_t kTextsTogether = 2;
  std::vector<std::size_t> waiting_;  // texts no run has hashed yet
  std::vector<std::shared_ptr<const std::string>> texts_;
  std::vector<std::string> ids_;  // each written by the one thread that hashed it
};

// Whether a cached run can stand for a fresh automatic run of `frame`.
bool cached_run_fits(const WaveFrameRun& cached, const LoadedWaveFrame& frame);

// The cached run unchanged when it still fits the frame (no engine call);
// otherwise an engine run seeded with the cached state.
WaveCommandResult<WaveFrameRun> run_incremental_automatic(const IncrementalEngine& engine,
                                                          const LoadedWaveFrame& frame,
                                                          const FrameRunSettings& settings,
                                                          const WaveFrameRun* cached, const WaveRequestToken& token,
                                                          FrameIdHashing ids = FrameIdHashing::WithRun);

// Always an engine run with the constraint set (a cached run only gives its
// seed); the engine's constraint outcome stays in the run's engine state. A
// tick size that is not a positive finite number is refused first.
WaveCommandResult<WaveFrameRun> run_incremental_constrained(const IncrementalEngine& engine,
                                                            const LoadedWaveFrame& frame,
                                                            const FrameRunSettings& settings,
                                                            const WaveFrameRun* cached,
                                                            const wave_core::constraints::ConstraintSet& constraints,
                                                            const WaveRequestToken& token,
                                                            FrameIdHashing ids = FrameIdHashing::WithRun);
// The constraint outcome of a constrained run; none for an automatic one.
const wave_core::frame::FrameConstraintOutcome* constraint_outcome(const WaveFrameRun& run);

// Write access to a frame result: copied first when another holder (a cached
// run, the response) shares it, so a shared result never changes.
wave_types::PublicWaveFrame& frame_result_mut(SharedFrame& frame);

// "result:<hex>" over [1, ruleset, mapping, primary id, higher id|null,
// lower id|null, synthesis, warnings].
std::string result_fingerprint(const WaveRulesetInfo& ruleset, const WaveTimeframeMapping& mapping,
                               std::string_view primary_id, const std::optional<std::string>& higher_id,
                               const std::optional<std::string>& lower_id, const WaveSynthesis& synthesis,
                               std::span<const WaveWarning> warnings);

}  // namespace vd::wave_session
