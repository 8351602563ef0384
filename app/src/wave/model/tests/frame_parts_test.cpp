// A frame converted in parts, the parts in either order or on two threads at
// once, is the frame (and the text) of the conversion in one go: with
// nothing at hand and with the last frame of the same frame lending its
// records.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame_fixture.hpp"
#include "wave/model/frame_json.hpp"

namespace vd::wave_types {
namespace {

using namespace testing;

using PartOrder = std::array<std::size_t, PublicFrameConversion::kParts>;

PublicWaveFrame in_one_go(const WaveFrameMeta& meta, const wc::FrameAnalysis& analysis,
                          const PreviousFrame& previous) {
  auto result = to_public_result(meta, analysis, 0, previous);
  EXPECT_TRUE(result.has_value());
  return std::move(result).value();
}

PublicWaveFrame in_order(const WaveFrameMeta& meta, const wc::FrameAnalysis& analysis, const PreviousFrame& previous,
                         const PartOrder& order) {
  PublicFrameConversion conversion(meta, analysis, 0, previous);
  for (std::size_t part : order) conversion.convert(part);
  auto result = conversion.finish();
  EXPECT_TRUE(result.has_value());
  return std::move(result).value();
}

PublicWaveFrame side_by_side(const WaveFrameMeta& meta, const wc::FrameAnalysis& analysis,
                             const PreviousFrame& previous) {
  PublicFrameConversion conversion(meta, analysis, 0, previous);
  std::vector<std::thread> threads;
  for (std::size_t part = 0; part < PublicFrameConversion::kParts; ++part) {
    threads.emplace_back([&conversion, part] { conversion.convert(part); });
  }
  for (auto& t : threads) t.join();
  auto result = conversion.finish();
  EXPECT_TRUE(result.has_value());
  return std::move(result).value();
}

struct PartsCase {
  const char* name;
  std::function<void(wc::FrameAnalysis&, WaveFrameMeta&)> change;  // made after the earlier frame
  bool with_earlier;
};

TEST(FrameConversionParts, AnyOrderAndTwoThreadsGiveTheFrameOfOneGo) {
  const PartsCase cases[] = {
      {"from nothing", [](wc::FrameAnalysis&, WaveFrameMeta&) {}, false},
      {"no forming bar", [](wc::FrameAnalysis&, WaveFrameMeta& m) { m.provisional_from_ms.reset(); }, false},
      {"an empty analysis", [](wc::FrameAnalysis& a, WaveFrameMeta&) { a = wc::FrameAnalysis{}; }, false},
      {"the same analysis again", [](wc::FrameAnalysis&, WaveFrameMeta&) {}, true},
      {"a score, a tree and a hypothesis changed", [](wc::FrameAnalysis& a, WaveFrameMeta&) {
         a.search.candidates[0].fit_score += 1;
         a.recursion.structures[0].validated_depth = 2;
         a.current_wave.hypotheses[0].endpoint_time_ms += 1;
       }, true},
      // The pivots at 80 and 90 minutes become provisional, and their legs.
      {"the forming bar earlier", [](wc::FrameAnalysis&, WaveFrameMeta& m) {
         m.provisional_from_ms = kT0 + 75 * kMinute;
       }, true},
  };
  const PartOrder orders[] = {{0, 1}, {1, 0}};
  const wc::FrameAnalysis before = frame_analysis();
  const PublicWaveFrame published = in_one_go(frame_meta(), before, {});
  for (const auto& c : cases) {
    wc::FrameAnalysis after = frame_analysis();
    WaveFrameMeta meta = frame_meta();
    c.change(after, meta);
    const PreviousFrame previous = c.with_earlier ? PreviousFrame{&before, &published} : PreviousFrame{};
    const PublicWaveFrame whole = in_one_go(meta, after, previous);
    const std::string text = frame_text(whole);
    for (const auto& order : orders) {
      const PublicWaveFrame parts = in_order(meta, after, previous, order);
      // Compared whole: a frame's text is too long to print in a failure.
      EXPECT_TRUE(parts == whole) << c.name << ", part " << order[0] << " first";
      EXPECT_TRUE(frame_text(parts) == text) << c.name << ", part " << order[0] << " first";
    }
    const PublicWaveFrame threaded = side_by_side(meta, after, previous);
    EXPECT_TRUE(threaded == whole) << c.name << ", on two threads";
    EXPECT_TRUE(frame_text(threaded) == text) << c.name << ", on two threads";
  }
}

}  // namespace
}  // namespace vd::wave_types
