// The result model of one frame at a playback step at its bar cap, where the
// window slides and every bar index shifts by one, and below it, where the
// window grows by a bar: converting the engine's analysis into the public
// frame, writing the frame's text and counting the engine tree for the cache
// weight. Each step is done as the sessions do it,
// lent the frame's previous step, and beside it whole (nothing lent), the two
// alternated over the same consecutive steps in the same run. Counters: the
// mean per step of each stage and of the three together (`lent_*_ms`,
// `whole_*_ms`), and the share of the whole that a lent step costs
// (`lent_over_whole`).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "frame_fixtures.hpp"
#include "wave/model/frame.hpp"
#include "wave/model/frame_json.hpp"
#include "wave/model/size_accounting.hpp"
#include "wave/model/text_storage.hpp"

namespace {

namespace wc = vd::wave_core;
namespace wt = vd::wave_types;

constexpr std::size_t kBars = 5'000;
constexpr std::size_t kSteps = 24;

struct Step {
  wc::FrameAnalysis analysis;
  wt::PublicWaveFrame frame;
  // Shared as a run shares it, so that its storage serves a later text.
  std::shared_ptr<const std::string> text;
  wt::FrameTextLayout layout;
  wt::EngineTreeLength length;
};

struct StageTimes {
  double convert_ms = 0, write_ms = 0, count_ms = 0;
  double total() const { return convert_ms + write_ms + count_ms; }
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The three stages of one step; `before` lends the previous step when given.
Step model_step(const wc::FrameAnalysis& analysis, const Step* before, StageTimes& t) {
  wt::WaveFrameMeta meta;
  meta.granularity = vd::tickbin::Granularity::M5;
  meta.profile = analysis.frame_profile;
  Step s;
  auto t0 = std::chrono::steady_clock::now();
  wt::PreviousFrame previous;
  if (before != nullptr) previous = {&before->analysis, &before->frame};
  s.frame = std::move(*wt::to_public_result(meta, analysis, 0, previous));
  t.convert_ms += ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  wt::WrittenFrameRef earlier;
  if (before != nullptr) earlier = {&before->frame, *before->text, &before->layout};
  auto written = wt::write_frame_text(s.frame, earlier);
  s.text = wt::share_text(std::move(written.text));
  s.layout = std::move(written.layout);
  t.write_ms += ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  std::optional<std::pair<const wc::FrameAnalysis*, const wt::EngineTreeLength*>> counted;
  if (before != nullptr) counted.emplace(&before->analysis, &before->length);
  s.length = std::move(*wt::engine_analysis_json_length(analysis, counted));
  t.count_ms += ms_since(t0);
  benchmark::DoNotOptimize(s.text->data());
  return s;
}

// The engine's analyses of kSteps + 1 consecutive windows: of kBars bars
// each (sliding), or one bar longer at each step and at most kBars
// (appending, below the limit).
std::vector<wc::FrameAnalysis> step_analyses(bool sliding) {
  const auto bars = wc::testing::generated_series(kBars + kSteps + 1, 17);
  auto config = wc::testing::session_config(wc::FrameProfile::ClassicV3Standard, 32, 3);
  config.max_bars = kBars;
  std::vector<wc::FrameAnalysis> analyses;
  for (std::size_t i = 0; i <= kSteps; ++i) {
    const auto all = std::span<const wc::WaveBar>(bars);
    const auto window = sliding ? all.subspan(i, kBars) : all.first(kBars - kSteps + i);
    analyses.push_back(*wc::analysis::analyze(wc::profile_rule_set(config.frame_profile), window,
                                              window.back().time_ms, config, nullptr));
  }
  return analyses;
}

const std::vector<wc::FrameAnalysis>& sliding_analyses() {
  static const std::vector<wc::FrameAnalysis> out = step_analyses(true);
  return out;
}

const std::vector<wc::FrameAnalysis>& appending_analyses() {
  static const std::vector<wc::FrameAnalysis> out = step_analyses(false);
  return out;
}

void model_steps(benchmark::State& state, const std::vector<wc::FrameAnalysis>& analyses) {
  StageTimes lent, whole;
  for (auto _ : state) {
    lent = {};
    whole = {};
    StageTimes unused;
    Step before{analyses[0], {}, {}, {}, {}};
    Step first = model_step(analyses[0], nullptr, unused);
    before.frame = std::move(first.frame);
    before.text = std::move(first.text);
    before.layout = std::move(first.layout);
    before.length = std::move(first.length);
    for (std::size_t i = 1; i <= kSteps; ++i) {
      // Alternated, so that neither always runs on caches the other warmed.
      Step step;
      if (i % 2 == 0) {
        benchmark::DoNotOptimize(model_step(analyses[i], nullptr, whole));
        step = model_step(analyses[i], &before, lent);
      } else {
        step = model_step(analyses[i], &before, lent);
        benchmark::DoNotOptimize(model_step(analyses[i], nullptr, whole));
      }
      step.analysis = analyses[i];
      before = std::move(step);
    }
  }
  const auto n = static_cast<double>(kSteps);
  state.counters["lent_ms"] = lent.total() / n;
  state.counters["lent_convert_ms"] = lent.convert_ms / n;
  state.counters["lent_write_ms"] = lent.write_ms / n;
  state.counters["lent_count_ms"] = lent.count_ms / n;
  state.counters["whole_ms"] = whole.total() / n;
  state.counters["whole_convert_ms"] = whole.convert_ms / n;
  state.counters["whole_write_ms"] = whole.write_ms / n;
  state.counters["whole_count_ms"] = whole.count_ms / n;
  state.counters["lent_over_whole"] = lent.total() / whole.total();
}
void BM_ModelStepAtCap(benchmark::State& state) { model_steps(state, sliding_analyses()); }
// Below the limit: each step appends a bar to the window.
void BM_ModelStepBelowLimit(benchmark::State& state) { model_steps(state, appending_analyses()); }
BENCHMARK(BM_ModelStepAtCap)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelStepBelowLimit)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
