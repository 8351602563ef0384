// One analysed frame in the public result. to_public_result gives every
// object its public id, marks what is still provisional, orders and trims
// the candidates into the list a person sees, picks the selected and the
// current candidate and gathers the search counters into "diagnostics".
// Pure: no locks, no I/O, no clock; the same analysis gives the same frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/model/candidate.hpp"
#include "wave/model/combination.hpp"
#include "wave/model/frame_records.hpp"
#include "wave_core/analysis.hpp"

namespace vd::wave_types {

struct WaveFrameMeta {
  std::optional<std::int64_t> confirmed_through_ms;
  std::optional<std::int64_t> provisional_from_ms;  // the forming bar's time when there is one
  std::string_view source_fingerprint;
  std::int64_t source_start_ms = 0;
  std::int64_t source_end_exclusive_ms = 0;
  std::uint64_t warmup_bar_count = 0;
  bool has_forming_bar = false;
  WaveFrameRole role = WaveFrameRole::Primary;
  tickbin::Granularity granularity = tickbin::Granularity::M1;
  wave_core::FrameProfile profile = wave_core::FrameProfile::ClassicV1Standard;
};

// The last public frame of the same frame and the analysis it was made from.
// While playback moves on, most classic candidates of a frame come out of the
// engine as they were; such a candidate is taken from this frame instead of
// being converted again (its conversion is a function of its inputs alone).
struct PreviousFrame {
  const wave_core::FrameAnalysis* analysis = nullptr;
  const PublicWaveFrame* frame = nullptr;
};

// index_buckets: the initial bucket count of the frame's hash maps (0: the
// library's choice). Nothing published depends on it; tests vary it. The
// result is the same with or without `previous`.
ModelResult<PublicWaveFrame> to_public_result(const WaveFrameMeta& meta, const wave_core::FrameAnalysis& analysis,
                                              std::size_t index_buckets = 0, const PreviousFrame& previous = {});

// The same conversion in parts, for a caller with threads to spare: the
// parts read only the analysis, the metadata and `previous`, and each writes
// fields of the frame no other part touches, so they may run on different
// threads at once and in any order. Once every part ran, finish() gives the
// frame to_public_result gives. The analysis and `previous` (and the
// fingerprint `meta` views) must outlive the conversion.
class PublicFrameConversion {
 public:
  // 0: pivots, legs and candidates; 1: recursive structures, the current
  // wave and the developing states (about the same work on a long frame).
  static constexpr std::size_t kParts = 2;

  PublicFrameConversion(const WaveFrameMeta& meta, const wave_core::FrameAnalysis& analysis,
                        std::size_t index_buckets = 0, const PreviousFrame& previous = {});
  ~PublicFrameConversion();
  PublicFrameConversion(const PublicFrameConversion&) = delete;
  PublicFrameConversion& operator=(const PublicFrameConversion&) = delete;

  void convert(std::size_t part);  // part < kParts, each once
  // Orders and marks the candidates; once, after every part.
  ModelResult<PublicWaveFrame> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether two ranked classic candidates give the same public candidate:
// equal in everything classic_candidate_to_public reads.
bool same_candidate_inputs(const wave_core::search::RankedCandidate& a, const wave_core::search::RankedCandidate& b);

// ---- the converters the frame is built from ---------------------------------

// The recursive structure kept per candidate key: of several trees for one
// candidate the deepest proof wins, then one that is not truncated, then the
// smaller canonical grammar fingerprint, then the smaller tree key.
bool tree_preferred(const wave_core::recursive::RecursiveStructure& challenger,
                    const wave_core::recursive::RecursiveStructure& held);

std::vector<PublicRecursiveStructure> recursive_structures_to_public(
    WaveFrameRole role, std::span<const wave_core::recursive::RecursiveStructure> trees);

PublicWaveHypothesis current_wave_hypothesis_to_public(WaveFrameRole role,
                                                       const wave_core::current_wave::CurrentWaveHypothesis& h);
// The current wave of an earlier analysis of the same frame (same role) and
// its public form: a hypothesis that comes again unchanged is taken from it.
struct EarlierCurrentWave {
  const wave_core::current_wave::CurrentWave* engine = nullptr;
  const PublicCurrentWave* published = nullptr;
};
PublicCurrentWave current_wave_to_public(WaveFrameRole role, const wave_core::current_wave::CurrentWave& wave,
                                         const EarlierCurrentWave& earlier = {});

// Accepted prefixes only (1 to 6 points; 5 or 6 only for five-leg patterns).
// latest_developing: the identity of the frame's latest developing pivot.
std::vector<PublicDevelopingState> developing_prefixes_to_public(
    WaveFrameRole role, std::span<const wave_core::PrefixSnapshot> prefixes,
    const std::optional<wave_core::PivotId>& latest_developing, std::optional<std::uint64_t> last_bar_index);

// A conversion of the same candidate (its key, so its id, and the frame's
// role) made before, with the engine candidate it was made from.
struct EarlierConversion {
  const wave_core::search::RankedCandidate* ranked = nullptr;
  const PublicCandidate* published = nullptr;
};

// With `earlier`, each evidence list whose engine items are unchanged is
// taken from the earlier conversion: a frame at its bar limit shifts every
// bar index and so every candidate, while the evidence (hashed into ids, the
// most of a conversion's work) mostly stays the same.
PublicCandidate classic_candidate_to_public(WaveFrameRole role, const wave_core::search::RankedCandidate& ranked,
                                            std::optional<std::int64_t> provisional_from_ms,
                                            const wave_core::recursive::RecursiveStructure* tree,
                                            const EarlierConversion* earlier = nullptr);

// The conversion of a ranked candidate whose earlier conversion (`earlier`,
// ordered and marked in its frame) was made from equal inputs but for the
// engine rank and the scores.
PublicCandidate reranked_candidate(const PublicCandidate& earlier, const wave_core::search::RankedCandidate& ranked);

// One record per scored-evidence item of a classic candidate.
WaveRuleEvidence scoring_evidence_to_public(WaveFrameRole role, std::string_view candidate_id,
                                            const wave_core::scoring::ScoreEvidence& evidence);

PublicV5Candidate v5_candidate_to_public(WaveFrameRole role, const wave_core::extension::FifthWaveVariant& variant,
                                         std::optional<std::int64_t> provisional_from_ms);

JsonValue frame_diagnostics(const wave_core::FrameAnalysis& analysis);

}  // namespace vd::wave_types
