/*
 * Tests how replay ticks become the bar frames used for wave analysis, and how the inputs beside a
 * frame are checked. The loading tests write ticks to a temporary tick file or package, open it in
 * a replay engine, set a cursor, capture a snapshot and compare the loaded frame with bars
 * aggregated straight from the visible ticks. Many of them share one month-long session whose
 * cursor is mutable state, so a test has to set the cursor before it captures. The remaining tests
 * need no engine: they feed hand-made bars, strings and anchors to the validators, the fingerprint
 * and the parsers, and compare whole errors or results.
 */
#include "replay/engine.hpp"
#include "wave/session/frame.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/testing/temp_dir.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "tickpack_fixtures.hpp"
#include "wave/snapshot/replay_snapshot.hpp"
#include "common/sha256.hpp"

namespace vd::wave_session {
namespace {

using tickbin::Bar;
using tickbin::Granularity;
using tickbin::Tick;
using Code = WaveErrorCode;

// Tick and bar times are 64-bit nanoseconds, while engine bars and manual anchors use
// milliseconds, hence the divisions by 1'000'000 further down.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kDay = 1440 * kMinute;
constexpr std::int64_t kMonday = 1'704'067'200 * kSecond;  // 2024-01-01 00:00 UTC

// 30 days of one tick per minute from a Monday, half a minute into each
// bucket, with the four weekends left out.
std::vector<Tick> month_of_minutes() {
  std::vector<Tick> out;
  for (int day = 0; day < 30; ++day) {
    // Day 0 is a Monday, so remainders 5 and 6 are Saturday and Sunday. Days 5, 6, 12, 13, 19, 20,
    // 26 and 27 drop out, which leaves 22 * 1440 = 31,680 ticks, more than the 20,000 bars a
    // prepared frame may hold.
    if (day % 7 == 5 || day % 7 == 6) continue;
    for (int m = 0; m < 1440; ++m) {
      // The step repeats every 37 minutes, which divides none of the usual bucket lengths, so
      // neighbouring bars differ in open, high, low and close and a shifted window shows up in a
      // comparison.
      const double bid = 1.1 + 0.0001 * ((day * 1440 + m) % 37);
      out.push_back({kMonday + day * kDay + m * kMinute + 30 * kSecond, bid, bid + 0.0002});
    }
  }
  return out;
}

// A tick file opened as a replay session, its bar caches warmed.
class Session {
 public:
  // The ticks are kept in memory as well as written to disk, so a test can build its expected bars
  // without going through the engine.
  explicit Session(const std::vector<Tick>& ticks) : ticks_(ticks) {
    const auto path = dir_ / "EURUSD.tickbin";
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    // Non-fatal checks are used because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor. The writer is moved from in the last operand, so it is
    // spent after this line.
    EXPECT_TRUE(w && w->append_ticks(ticks) && std::move(*w).finish());
    auto opened = engine_.open_session(path, std::nullopt);
    EXPECT_TRUE(opened);
    // Falls back to 0 so that a failed open is reported by the check above instead of by reading
    // an empty result.
    id_ = opened ? opened->id : 0;
    // Waits until background warming is over, so that frames are loaded against settled caches and
    // not against a race with the warm-up.
    tickbin::wait_for_bar_cache_warmups();
  }
  // The wait runs before any member is destroyed, so no warm-up is still busy with the session's
  // data when the engine and the directory go away.
  ~Session() { tickbin::wait_for_bar_cache_warmups(); }

  // Moves the session's cursor and returns the view captured there. A cursor of n shows the first
  // n ticks, so the last visible one is ticks()[n - 1].
  ReplayCursorSnapshot at(std::uint64_t cursor) {
    EXPECT_TRUE(engine_.set_cursor(id_, cursor));
    return capture_replay_cursor(engine_, id_).value().cursor_view();
  }
  replay::ReplayEngine& engine() { return engine_; }
  std::uint64_t id() const { return id_; }
  const std::vector<Tick>& ticks() const { return ticks_; }

 private:
  // Declared first, so destroyed last: members go in reverse order, and the tick file's directory
  // outlives the engine that has the file open.
  vd::testing::TempDir dir_;
  std::vector<Tick> ticks_;
  replay::ReplayEngine engine_;
  std::uint64_t id_ = 0;
};

// Built on first use and kept until the process ends, which spares each test the cost of writing
// and warming a month of ticks. Tests must leave the session open, since later ones use the same
// id.
Session& month_session() {
  static Session s(month_of_minutes());
  return s;
}

// The latest `limit` bars of `g` built from the visible ticks directly.
std::vector<Bar> expected_frame(std::span<const Tick> visible, Granularity g, std::uint64_t limit) {
  auto bars = tickbin::aggregate_ticks_to_bars(visible, g);
  // Trims from the front, so the newest bars stay. The cast is reached only when limit is below
  // bars.size(), so a limit of UINT64_MAX never gets converted to a negative offset.
  if (bars.size() > limit) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(limit));
  return bars;
}

// Fields not set here keep their defaults, among them the profile and the cover check, which the
// tests about those override afterwards.
FrameRequest frame_request(WaveFrameRole role, Granularity g, std::uint64_t limit = kMaxFrameBars) {
  FrameRequest r;
  r.role = role;
  r.granularity = g;
  r.bar_limit = limit;
  return r;
}

TEST(WaveFrameLoading, CursorAtZeroHasNoRevealedTickAndAnEmptyFrame) {
  // The view of a cursor that has revealed nothing (a capture at cursor 0 may
  // show the whole history instead, when the project does not hide it).
  ReplayCursorSnapshot snap = month_session().at(10);
  snap.cursor_index = 0;
  snap.revealed_tick_ns.reset();
  snap.visible_end_ns.reset();
  EXPECT_EQ(cursor_not_revealed_error(snap.revealed_tick_ns).error().code, Code::CursorUnavailable);
  const auto frame = load_primary_frame(snap, Granularity::M1, 100).value();
  EXPECT_TRUE(frame.bars.empty());
  EXPECT_EQ(frame.source_start_ns, 0);
  EXPECT_EQ(frame.visible_end_ns, 0);
  EXPECT_FALSE(frame.has_forming_bar);
  // The same empty frame gives two outcomes: an error for the primary role, and success with no
  // value for an auxiliary one.
  EXPECT_EQ(prepare_frame(snap, frame_request(WaveFrameRole::Primary, Granularity::M1)).error().code,
            Code::InsufficientPrimaryBars);
  EXPECT_EQ(prepare_frame(snap, frame_request(WaveFrameRole::Higher, Granularity::M1)).value(), std::nullopt);
}

TEST(WaveFrameLoading, ZeroBarLimitIsAnInvalidRange) {
  const auto r = load_primary_frame(month_session().at(10), Granularity::M1, 0);
  ASSERT_FALSE(r);
  // The loader reports a range error, which prepare_frame below turns into a retryable command
  // error. Unreadable data gets the same code but Report handling, as the damaged package test
  // shows.
  EXPECT_EQ(r.error().kind(), replay::ReplayError::Kind::InvalidRange);
  // The limit is only clamped from above; a zero limit is replay data out of reach.
  EXPECT_EQ(prepare_frame(month_session().at(10), frame_request(WaveFrameRole::Primary, Granularity::M1, 0)).error(),
            WaveCommandError::make(Code::PrimaryDataUnavailable, WaveErrorHandling::Retry,
                                   "primary replay data is unavailable"));
}

TEST(WaveFrameLoading, SixteenVisibleBarsAreTheLeastAPrimaryFrameTakes) {
  struct Row {
    WaveFrameRole role;
    std::uint64_t cursor;
    bool loaded;
  };
  // With one tick per minute, cursor 15 gives 15 one-minute bars and cursor 16 gives 16, so the
  // rows sit on both sides of the minimum. A short lower frame is not an error; it is simply
  // absent.
  const Row rows[] = {{WaveFrameRole::Primary, 15, false}, {WaveFrameRole::Primary, 16, true},
                      {WaveFrameRole::Lower, 15, false}, {WaveFrameRole::Lower, 16, true}};
  for (const Row& row : rows) {
    const auto r = prepare_frame(month_session().at(row.cursor), frame_request(row.role, Granularity::M1));
    if (row.role == WaveFrameRole::Primary && !row.loaded) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), WaveCommandError::user_action(Code::InsufficientPrimaryBars,
                                                         "primary frame requires at least 16 visible bars"));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->has_value(), row.loaded) << row.cursor;
    if (!row.loaded) continue;
    // The first dereference unwraps the result and the second the optional inside it; both were
    // checked above.
    const LoadedWaveFrame& f = **r;
    EXPECT_EQ(f.source_bars.size(), 16u);
    EXPECT_EQ(f.wave_bars.size(), 16u);
    EXPECT_TRUE(f.has_forming_bar);  // the last tick is half way through its minute
    // The visible end is exclusive: one nanosecond past the sixteenth tick, which has index 15.
    EXPECT_EQ(f.visible_end_ns, month_session().ticks()[15].time_ns + 1);
    // The source starts at the bucket of the first bar, not at its first tick, which lies 30
    // seconds later.
    EXPECT_EQ(f.source_start_ns, kMonday);
    EXPECT_EQ(f.warmup_bars, 20u);
    EXPECT_EQ(f.wave_bars[1].time_ms, (kMonday + kMinute) / 1'000'000);
  }
}

TEST(WaveFrameLoading, FramesEqualTheTicksAggregatedUpToTheCursor) {
  Session& s = month_session();
  struct Row {
    Granularity g;
    std::uint64_t cursor;
    std::uint64_t limit;
  };
  const std::uint64_t all = s.ticks().size();
  // The loader's window counts buckets while expected_frame counts bars, so the two agree only if
  // the window has no gap in it or covers all the data. H1 at cursor 20,001 ends in hour 21 of a
  // Thursday, and its five buckets, hours 17 to 21, all hold ticks. A new row has to keep to this.
  const Row rows[] = {{Granularity::M1, 1000, 20'000}, {Granularity::M5, 7'777, 20'000},
                      {Granularity::H1, 20'001, 5},    {Granularity::H4, all, 20'000},
                      {Granularity::D1, all, 20'000},  {Granularity::W1, 12'345, 20'000},
                      {Granularity::MN1, all, 1},      {Granularity::M1, all, 50'000},
                      // Windows reaching beyond the representable times have no lower limit.
                      {Granularity::M1, 5'000, UINT64_MAX}, {Granularity::MN1, all, UINT64_MAX}};
  for (const Row& row : rows) {
    const auto expected = expected_frame(std::span(s.ticks()).first(row.cursor), row.g, row.limit);
    const auto frame = load_primary_frame(s.at(row.cursor), row.g, row.limit).value();
    EXPECT_EQ(frame.bars, expected) << tickbin::granularity_label(row.g) << " cursor " << row.cursor;
    EXPECT_EQ(frame.source_start_ns, expected.front().start_ns);
  }
}

TEST(WaveFrameLoading, ALimitAboveTheHardLimitKeepsAtMostTwentyThousandOfTheLatestBars) {
  Session& s = month_session();
  const ReplayCursorSnapshot snap = s.at(s.ticks().size());
  // The window is 50,000 minutes without the clamp: every bar of the month.
  EXPECT_EQ(load_primary_frame(snap, Granularity::M1, 50'000).value().bars.size(), s.ticks().size());
  const auto r = prepare_frame(snap, frame_request(WaveFrameRole::Primary, Granularity::M1, 50'000));
  ASSERT_TRUE(r && r->has_value());
  const LoadedWaveFrame& f = **r;
  // 20,000 minute buckets back from the last one; the weekends in them hold no bars.
  const std::int64_t last = tickbin::bucket_start(Granularity::M1, s.ticks().back().time_ns);
  // 19,999 buckets before the last one, since the last counts too. The last is minute 43,199 of
  // the month, so the window opens at minute 23,200, which is 02:40 on day 16.
  const std::int64_t window_start = last - 19'999 * kMinute;
  std::size_t in_window = 0;
  // Counts ticks in place of bars, which is the same here. The window spans two weekends of 2,880
  // minutes each, so 20,000 - 5,760 = 14,240 bars are expected.
  for (const Tick& t : s.ticks()) in_window += t.time_ns >= window_start ? 1 : 0;
  EXPECT_EQ(f.source_bars.size(), in_window);
  EXPECT_LE(f.source_bars.size(), 20'000u);
  EXPECT_EQ(f.source_bars.back().start_ns, last);
  EXPECT_GE(f.source_bars.front().start_ns, window_start);
  // On a source without gaps the same request keeps exactly 20,000 bars.
  std::vector<Tick> dense;
  // Minutes run from 0 to 24,999 without a break, so 20,000 buckets back from the end start at
  // minute 24,999 - 19,999 = 5,000.
  for (int m = 0; m < 25'000; ++m) dense.push_back({kMonday + m * kMinute, 1.1, 1.1002});
  Session d(dense);
  const auto full = prepare_frame(d.at(dense.size()), frame_request(WaveFrameRole::Primary, Granularity::M1, 50'000));
  ASSERT_TRUE(full && full->has_value());
  EXPECT_EQ((*full)->source_bars.size(), 20'000u);
  EXPECT_EQ((*full)->source_bars.front().start_ns, kMonday + 5'000 * kMinute);
}

TEST(WaveFrameLoading, MarketGapFlagMarksBarsAfterAMissingBucket) {
  Session& s = month_session();
  struct Row {
    Granularity g;
    std::uint64_t cursor;
    bool gap;
  };
  // At the full cursor the bars cross weekends: the daily bar of day 7 starts after the end of day
  // 4's bucket, which is the start of day 5. Cursor 5 * 1440 stops with the last tick of the first
  // Friday, so those bars are contiguous.
  const Row rows[] = {{Granularity::D1, s.ticks().size(), true},
                      {Granularity::H1, s.ticks().size(), true},
                      {Granularity::M1, 5 * 1440, false},
                      {Granularity::H1, 5 * 1440, false}};
  for (const Row& row : rows) {
    const auto r = prepare_frame(s.at(row.cursor), frame_request(WaveFrameRole::Higher, row.g));
    ASSERT_TRUE(r && r->has_value()) << tickbin::granularity_label(row.g);
    EXPECT_EQ((*r)->market_gap, row.gap) << tickbin::granularity_label(row.g) << " cursor " << row.cursor;
  }
}

TEST(WaveFrameLoading, LastTickOnTheLastNanosecondOfItsBucketLeavesNoFormingBar) {
  struct Row {
    std::int64_t last_offset_ns;  // into minute 16
    bool forming;
  };
  // A bar is forming while the visible end lies before its bucket end. With offset kMinute - 1 the
  // end, last tick plus 1, falls exactly on the bucket end and the bar is closed; one nanosecond
  // less leaves it forming.
  for (const Row row : {Row{kMinute - 1, false}, Row{kMinute - 2, true}, Row{0, true}}) {
    std::vector<Tick> ticks;
    for (int m = 0; m < 16; ++m) ticks.push_back({kMonday + m * kMinute, 1.1, 1.1002});
    ticks.push_back({kMonday + 16 * kMinute + row.last_offset_ns, 1.2, 1.2002});
    Session s(ticks);
    const auto r = prepare_frame(s.at(ticks.size()), frame_request(WaveFrameRole::Primary, Granularity::M1));
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->has_forming_bar, row.forming) << row.last_offset_ns;
    // Sixteen full minutes plus the one holding the last tick; closed or forming, that last bar is
    // part of the frame.
    EXPECT_EQ((*r)->source_bars.size(), 17u);
    EXPECT_EQ((*r)->visible_end_ns, ticks.back().time_ns + 1);
  }
}

TEST(WaveFrameLoading, LowerFrameStartingAfterThePrimaryIsTruncated) {
  Session& s = month_session();
  // The last visible tick is minute 2,999 of the data, so a frame of 100 minute bars starts 2,900
  // minutes after kMonday, later than each cover start in the rows.
  const ReplayCursorSnapshot snap = s.at(3000);
  struct Row {
    WaveFrameRole role;
    bool cover_check;
    std::int64_t cover_start;
    bool truncated;
  };
  const Row rows[] = {{WaveFrameRole::Lower, true, kMonday - kMinute, false},
                      {WaveFrameRole::Lower, true, kMonday, false},
                      {WaveFrameRole::Lower, true, kMonday - 1, false},
                      {WaveFrameRole::Lower, false, INT64_MIN, false},
                      {WaveFrameRole::Higher, true, INT64_MIN, false}};
  for (const Row& row : rows) {
    FrameRequest req = frame_request(row.role, Granularity::M1, 100);
    req.cover_check = row.cover_check;
    req.cover_start_ns = row.cover_start;
    const auto r = prepare_frame(snap, req);
    ASSERT_TRUE(r && r->has_value());
    // A window of 100 bars starts well after Monday 00:00.
    EXPECT_EQ((*r)->lower_truncated, row.role == WaveFrameRole::Lower && row.cover_check) << row.cover_start;
  }
}

// Three days of one package tick per minute, half a minute into each bucket.
std::vector<tickbin::V4TickRecord> three_days_of_package_ticks() {
  std::vector<tickbin::V4TickRecord> records;
  for (std::int64_t m = 0; m < 3 * 1440; ++m) {
    // Package prices are integers here, unlike the floating-point prices of a Tick, and the ask
    // stays 20 units above the bid.
    records.push_back({kMonday + m * kMinute + 30 * kSecond, 110000 + m % 41, 110020 + m % 41, 1});
  }
  return records;
}

TEST(WaveFrameLoading, TickPackageFramesEqualItsTicksAggregated) {
  vd::testing::TempDir data;
  const auto dir = data / "pack";
  const auto records = three_days_of_package_ticks();
  // The two split points make three chunks, the second starting at tick 1000 and the third at tick
  // 2500. The cursors below therefore end one tick into the second chunk, inside the third, and at
  // the end of the data.
  tickbin::packtest::write_pack(dir, records, {1000, 2500}, {}, {0, 1, 2});
  replay::ReplayEngine engine;
  const auto opened = engine.open_session(dir, std::nullopt);
  ASSERT_TRUE(opened);
  tickbin::wait_for_bar_cache_warmups();
  struct Row {
    Granularity g;
    std::uint64_t cursor;
  };
  for (const Row row : {Row{Granularity::M1, 1001}, Row{Granularity::M15, 2600}, Row{Granularity::H4, 4000},
                        Row{Granularity::D1, 3 * 1440}}) {
    ASSERT_TRUE(engine.set_cursor(opened->id, row.cursor));
    const ReplayCursorSnapshot snap = capture_replay_cursor(engine, opened->id).value().cursor_view();
    std::vector<Tick> visible;
    // The expected bars are built from ticks read back through the source, so prices have already
    // been converted from the package's integers and can be compared exactly.
    for (std::uint64_t i = 0; i < row.cursor; ++i) visible.push_back(snap.source->tick_at(i).value());
    EXPECT_EQ(load_primary_frame(snap, row.g, 500).value().bars, expected_frame(visible, row.g, 500))
        << tickbin::granularity_label(row.g) << " cursor " << row.cursor;
  }
}

// A package whose middle chunk is damaged: frames that need its ticks, as
// closed bars from the bar store or as the forming bar, fail as unreadable
// data for the primary frame and are absent for an auxiliary one; a frame
// that never reaches the damage still loads.
TEST(WaveFrameLoading, UnreadableTicksOfAPackageFailThePrimaryFrameAndDropAnAuxiliaryOne) {
  vd::testing::TempDir data;
  const auto dir = data / "pack";
  const auto records = three_days_of_package_ticks();
  // chunk-1 holds minutes 1540..1999, all inside the second day.
  tickbin::packtest::write_pack(dir, records, {1540, 2000}, {tickbin::V4Compression::Zstd, 3, 100, 10}, {0, 1, 2});
  auto bytes = tickbin::packtest::read_file_bytes(dir / "chunk-1.qxchunk");
  // A few bytes inside a compressed block: the chunk still opens, that
  // block no longer decodes.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] = ~bytes[i];
  tickbin::packtest::write_bytes(dir / "chunk-1.qxchunk", bytes);

  replay::ReplayEngine engine;
  const auto opened = engine.open_session(dir, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().display();
  tickbin::wait_for_bar_cache_warmups();
  struct Row {
    const char* name;
    Granularity g;
    std::uint64_t cursor;
    bool damaged;
  };
  // Cursor 2600 lies beyond the damage, and both its hourly bars and its unfinished second day
  // need minutes 1540 to 1999. Cursor 1440 ends with the first day, whose 24 hourly bars never
  // touch them. The daily row has only two bars, so its expected error also shows that a failed
  // read is reported before the 16-bar minimum.
  for (const Row row : {Row{"closed hours from the bar store", Granularity::H1, 2600, true},
                        Row{"the forming day", Granularity::D1, 2600, true},
                        Row{"the first day only", Granularity::H1, 1440, false}}) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(engine.set_cursor(opened->id, row.cursor));
    const ReplayCursorSnapshot snap = capture_replay_cursor(engine, opened->id).value().cursor_view();
    FrameRequest req = frame_request(WaveFrameRole::Primary, row.g, 500);
    const auto primary = prepare_frame(snap, req);
    req.role = WaveFrameRole::Higher;
    const auto higher = prepare_frame(snap, req);
    // The outer result must succeed even on damaged data; whether the frame is there is told by
    // the optional inside, checked below.
    ASSERT_TRUE(higher.has_value()) << higher.error().message;
    if (!row.damaged) {
      ASSERT_TRUE(primary.has_value()) << primary.error().message;
      EXPECT_TRUE(higher->has_value());
      continue;
    }
    ASSERT_FALSE(primary.has_value());
    EXPECT_EQ(primary.error().code, Code::PrimaryDataUnavailable);
    EXPECT_EQ(primary.error().handling, WaveErrorHandling::Report);
    EXPECT_EQ(primary.error().message, "primary replay data could not be read");
    EXPECT_FALSE(higher->has_value());
  }
}

TEST(WaveFrameLoading, WarmUpBarsFollowTheProfilesScaleWhateverTheRuleSet) {
  using P = wave_core::FrameProfile;
  const ReplayCursorSnapshot snap = month_session().at(100);
  struct Row {
    P profile;
    std::uint64_t warmup;
  };
  // Fast, standard and slow give 18, 20 and 24 warm-up bars. Fast appears under two rule sets to
  // show that the rule set has no influence on the number.
  for (const Row row : {Row{P::ClassicV1Fast, 18}, Row{P::ClassicV3Standard, 20}, Row{P::ClassicV5Slow, 24},
                        Row{P::ClassicV4Fast, 18}}) {
    FrameRequest req = frame_request(WaveFrameRole::Primary, Granularity::M1, 50);
    req.profile = row.profile;
    const auto r = prepare_frame(snap, req);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->warmup_bars, row.warmup) << wave_core::profile_id_text(row.profile);
    EXPECT_EQ((*r)->profile, row.profile);
  }
}

TEST(WaveFrameLoading, SnapshotVerificationNoticesACursorMoveAndAClosedSession) {
  // Uses a session of its own because the test closes it, which would break the shared one for the
  // tests that follow.
  Session s(month_of_minutes());
  ASSERT_TRUE(s.engine().set_cursor(s.id(), 500));
  const ReplayAnalysisSnapshot snap = capture_replay_cursor(s.engine(), s.id()).value();
  EXPECT_TRUE(verify_replay_snapshot(s.engine(), snap));
  // One step is enough to make the snapshot stale. Closing the session later changes the reported
  // code from ProjectChanged to ProjectNotOpen for the same snapshot.
  EXPECT_TRUE(s.engine().set_cursor(s.id(), 501));
  const auto moved = verify_replay_snapshot(s.engine(), snap);
  ASSERT_FALSE(moved);
  EXPECT_EQ(WaveCommandError::from_frame_error(moved.error()).code, Code::ProjectChanged);
  EXPECT_TRUE(s.engine().remove_session(s.id()));
  EXPECT_EQ(WaveCommandError::from_frame_error(verify_replay_snapshot(s.engine(), snap).error()).code,
            Code::ProjectNotOpen);
}

// ---- bar checks, fingerprint ------------------------------------------------

Bar bar(std::int64_t start, double o, double h, double l, double c, std::uint32_t n = 1) {
  return Bar{start, o, h, l, c, n, 0};
}

TEST(WaveFrameBars, ChecksOrderBeforePricesAndIgnoresTickCounts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::vector<Bar> bars;
    std::optional<Code> error;
  };
  // Bars are checked one after another, order first and then prices. In "repeated start with bad
  // prices" the second bar breaks both rules and the order error is reported; in "bad first bar"
  // the first bar's prices fail before the repeated start of the second is reached.
  const std::vector<Row> rows = {
      {"good, zero ticks", {bar(0, 1, 2, 0.5, 1.5, 0), bar(60, 1.5, 1.5, 1.5, 1.5)}, std::nullopt},
      {"repeated start with bad prices", {bar(60, 1, 2, 0.5, 1.5), bar(60, 3, 2, 0.5, 1)}, Code::NonMonotonicBars},
      {"earlier start", {bar(60, 1, 2, 0.5, 1.5), bar(0, 1, 2, 0.5, 1.5)}, Code::NonMonotonicBars},
      {"bad first bar", {bar(0, 1, 2, 1.2, 1.5), bar(0, 1, 2, 0.5, 1.5)}, Code::InvalidBarData},
      {"low above open", {bar(0, 1, 2, 1.2, 1.5)}, Code::InvalidBarData},
      {"close above high", {bar(0, 1, 2, 0.5, 2.5)}, Code::InvalidBarData},
      {"nan close", {bar(0, 1, 2, 0.5, nan)}, Code::InvalidBarData},
      {"infinite high", {bar(0, 1, INFINITY, 0.5, 1)}, Code::InvalidBarData},
  };
  for (const Row& row : rows) {
    const auto r = validate_frame_bars(row.bars);
    ASSERT_EQ(r.has_value(), !row.error) << row.name;
    if (!r) {
      EXPECT_EQ(r.error().code, *row.error) << row.name;
      EXPECT_EQ(r.error().handling, WaveErrorHandling::Report) << row.name;
      EXPECT_EQ(r.error().message, *row.error == Code::NonMonotonicBars ? "primary bars are not strictly time ordered"
                                                                        : "primary frame contains invalid OHLC data");
    }
  }
  // Plain integer division would turn -1 ns into 0 ms, while rounding down gives -1. The tick
  // count 7 arrives in the engine bar as the floating-point value 7.0.
  const auto wave = validate_frame_bars(std::vector<Bar>{bar(-1, 1, 2, 0.5, 1.5, 7)}).value();
  EXPECT_EQ(wave[0], (wave_core::WaveBar{-1, 1, 2, 0.5, 1.5, 7.0}));  // ms rounded towards minus infinity
}

// Runs of bar starts against every timeframe: the gap flag of the one-pass
// check is the flag by its definition (a bar starting after the end of the
// bucket of the bar before), and its engine bars are validate_frame_bars'.
TEST(WaveFrameBars, OnePassCheckFlagsAMarketGapAsItsDefinitionDoes) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kWeek = 7 * kDay;
  // Callers must choose a start and step whose last value fits in 64 bits: the run near kMax goes
  // up by five minutes from kMax - 5 * kMinute and ends exactly on kMax.
  const auto run = [](std::int64_t from, std::int64_t step, int count) {
    std::vector<std::int64_t> starts;
    for (int i = 0; i < count; ++i) starts.push_back(from + i * step);
    return starts;
  };
  // Gaps depend on the timeframe. Thirty-day steps from 1 January 2024 land on 31 January and then
  // 1 March, so monthly bars skip February and are flagged. Steps of two minutes leave a gap in M1
  // but none in M5.
  std::vector<std::vector<std::int64_t>> cases = {
      run(0, kMinute, 40),                          // minute after minute
      run(kMinute / 2, kMinute, 40),                // the same, off the bucket starts
      run(0, 2 * kMinute, 5),                       // a minute missing between each
      run(kMonday, kDay, 40),                       // day after day across weekends and months
      run(kMonday, kWeek, 12),                      // week after week
      run(kMonday - kWeek / 2, kWeek, 12),          // weeks off their Mondays
      run(kMonday, 30 * kDay, 14),                  // months of 30 days: short and long months
      run(-40 * kDay, kDay, 80),                    // across the epoch
      run(kMin, kMinute, 6),                        // the clamped bottom of the range
      run(kMax - 5 * kMinute, kMinute, 6),          // the saturated top
  };
  // An uneven run: M1 sees a gap where minute 2 is missing, H1 sees one before the second day, and
  // D1 sees none, because the second day starts exactly at the end of the first.
  cases.push_back({0, kMinute, 3 * kMinute, 4 * kMinute, kDay, kDay + kMinute});
  for (const auto& starts : cases) {
    std::vector<Bar> bars;
    for (std::int64_t t : starts) bars.push_back(bar(t, 1, 2, 0.5, 1.5));
    for (const Granularity g : tickbin::kAllGranularities) {
      bool expected = false;
      for (std::size_t i = 1; i < bars.size(); ++i) {
        // The comparison is strict because a bar starting right at the end of the previous bucket
        // is its direct neighbour.
        expected = expected || bars[i].start_ns > tickbin::bucket_end(g, bars[i - 1].start_ns);
      }
      const auto checked = check_frame_bars(bars, g);
      ASSERT_TRUE(checked) << starts.front();
      EXPECT_EQ(checked->market_gap, expected) << tickbin::granularity_label(g) << " from " << starts.front();
      EXPECT_EQ(checked->wave_bars, validate_frame_bars(bars).value());
    }
  }
}

// The fingerprint rebuilt byte by byte with the engine's own SHA-256.
std::string fingerprint_by_hand(const std::vector<Bar>& bars) {
  std::string bytes = "tarvik-wave-source-bars-v1";
  // Added separately because building a string from a literal stops before the terminating zero.
  // The prefix is thus 26 characters plus one zero byte, the 27 in the size check below.
  bytes.push_back('\0');
  // Writes the lowest n bytes of v, least significant first, whatever the machine's byte order: a
  // count of 3 in 8 bytes becomes 03 followed by seven zero bytes.
  const auto le = [&bytes](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  le(bars.size(), 8);
  for (const Bar& b : bars) {
    // The cast keeps the two's complement bits, so a start of -7 is written as F9 followed by
    // seven FF bytes.
    le(static_cast<std::uint64_t>(b.start_ns), 8);
    // Prices go in as their raw bits, not as text, so -0.0 and 0.0 hash differently although they
    // compare equal.
    for (double d : {b.open, b.high, b.low, b.close}) le(std::bit_cast<std::uint64_t>(d), 8);
    le(b.tick_count, 4);
  }
  // Each bar takes 8 bytes for the start, 4 * 8 for the prices and 4 for the tick count, 44 in
  // all; the bar's last field is not hashed. The 8 is the bar count that precedes them.
  EXPECT_EQ(bytes.size(), 27 + 8 + 44 * bars.size());
  vd::Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

TEST(WaveFrameBars, SourceFingerprintMatchesTheDigestBuiltByHand) {
  std::vector<Bar> many;
  // Two hundred bars make a message of 27 + 8 + 8,800 bytes, which spans many 64-byte SHA-256
  // blocks.
  for (int i = 0; i < 200; ++i) many.push_back(bar(-5 + i * kMinute, 1.5 + i, 2 + i, 0.5, 1.25 + i, i * 1000u));
  for (const auto& bars : {std::vector<Bar>{}, std::vector<Bar>{bar(-7, 1.1, 1.3, 1.0, 1.2, 3), bar(5, 1, 1, 1, 1, 0),
                                                                 bar(kDay, 1e300, 1e300, -1e300, -0.0, UINT32_MAX)},
                           many}) {
    const std::string fp = source_fingerprint(bars);
    EXPECT_EQ(fp, fingerprint_by_hand(bars)) << bars.size();
    EXPECT_EQ(fp.size(), 64u);
  }
  // The bars differ only in tick count. Validation ignores that field, but the fingerprint must
  // change with it.
  EXPECT_NE(source_fingerprint(std::vector<Bar>{bar(0, 1, 1, 1, 1, 1)}),
            source_fingerprint(std::vector<Bar>{bar(0, 1, 1, 1, 1, 2)}));
}

// ---- rule set, price tick, pattern ------------------------------------------

TEST(WaveRequestPreparation, RuleSetsPriceDigitsAndPatternNames) {
  for (std::string_view id : {"classic-v1", "classic-v2", "classic-v3", "classic-v4", "classic-v5"}) {
    EXPECT_EQ(parse_rule_set(id).value().id_text(), id);
  }
  // Matching is exact: another case, a trailing space or an empty id is refused and not
  // normalised.
  for (std::string_view id : {"classic-v6", "Classic-v1", "", "classic-v1 "}) {
    EXPECT_EQ(parse_rule_set(id).error(),
              WaveCommandError::user_action(Code::InvalidWaveConfig, "wave rule set is not supported"))
        << id;
  }
  EXPECT_EQ(default_rule_set_id(), "classic-v1");

  // Comparing bits demands the exact double, so a result that is off in the last place fails. The
  // lines after it cover both ends of the accepted range, 0 and 12 digits.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(check_price_precision(5).value()), 4532020583610935537ULL);
  EXPECT_EQ(check_price_precision(0).value(), 1.0);
  EXPECT_EQ(check_price_precision(12).value(), std::pow(10.0, -12.0));
  for (int digits : {13, -1, INT32_MIN}) {
    EXPECT_EQ(check_price_precision(digits).error(),
              WaveCommandError::make(Code::InvalidWaveConfig, WaveErrorHandling::Report,
                                     "project price precision is outside the supported range"))
        << digits;
  }

  // The position in this array is the numeric value the enumerator must have, so the order
  // matters: "impulse" is 0 and "expandingTriangle" is 12.
  const char* names[] = {"impulse", "diagonal", "zigzag", "doubleZigzag", "tripleZigzag", "wxy", "wxyxz",
                         "flat", "expandedFlat", "runningFlat", "contractingTriangle", "barrierTriangle",
                         "expandingTriangle"};
  for (std::uint8_t code = 0; code < 13; ++code) {
    EXPECT_EQ(static_cast<std::uint8_t>(parse_manual_pattern_type(names[code]).value()), code);
  }
  for (std::string_view text : {"Impulse", "", "triangle"}) {
    EXPECT_EQ(parse_manual_pattern_type(text).error(),
              WaveCommandError::user_action(Code::InvalidManualAnchor, "manual pattern type is unsupported"));
  }
}

// ---- manual anchors ---------------------------------------------------------

TEST(WaveManualAnchors, EachRuleRefusesItsCaseInOrder) {
  constexpr std::int64_t kT0Ms = kMonday / 1'000'000;
  constexpr std::int64_t kMinMs = 60'000;
  constexpr double kTol = 0.001;
  // Bars at minutes 0..19 without minute 10, prices 1 to 2; visible up to minute 20.
  ReplayFrameBars frame;
  for (int m = 0; m < 20; ++m) {
    // Leaving out minute 10 creates an empty bucket and also shifts bar indexes: from minute 11
    // on, a bar's index is its minute less one.
    if (m != 10) frame.bars.push_back(bar(kMonday + m * kMinute, 1.5, 2, 1, 1.5));
  }
  frame.visible_end_ns = kMonday + 20 * kMinute;
  using A = WaveManualAnchorRequest;
  // The defaults form a valid anchor, so each row changes only what it tests.
  const auto at = [&](int minute, double price = 1.5, std::string label = "one", std::string id = "a") {
    return A{std::move(id), std::move(label), kT0Ms + minute * kMinMs, price};
  };
  struct Row {
    const char* name;
    std::vector<A> anchors;
    std::optional<Code> code;
    std::string_view message;
  };
  const std::string long_id(257, 'x');
  std::vector<A> too_many(257, at(1));
  too_many[0].price = NAN;  // the count is checked before any anchor
  // Rows with two defects fix the order of the checks. In "first failure wins" the second anchor
  // is both earlier than the first and NaN, and the price error is expected. The tolerance rows
  // bracket the bar's range of 1 to 2: 2.001 and 0.999 pass, 2.002 and 0.998 do not.
  const std::vector<Row> rows = {
      {"257 anchors", too_many, Code::InvalidManualAnchor, "manual anchor count must be inside 1..=256"},
      {"no anchors", {}, Code::InvalidManualAnchor, "manual anchor count must be inside 1..=256"},
      {"257-byte id", {at(1, 1.5, "one", long_id)}, Code::InvalidManualAnchor, "manual anchor id or price is invalid"},
      {"empty id", {at(1, 1.5, "one", "")}, Code::InvalidManualAnchor, "manual anchor id or price is invalid"},
      {"NaN price", {at(1, NAN)}, Code::InvalidManualAnchor, "manual anchor id or price is invalid"},
      {"at the visible end", {at(20)}, Code::AnchorAfterCursor,
       "manual anchor is at or after the visible replay boundary"},
      {"ms overflow", {A{"a", "one", INT64_MAX, 1.5}}, Code::AnchorAfterCursor,
       "manual anchor is at or after the visible replay boundary"},
      {"equal times", {at(1), at(1)}, Code::InvalidManualAnchor, "manual anchors must be strictly time ordered"},
      {"before the first bar", {A{"a", "one", kT0Ms - 1, 1.5}}, Code::AnchorOutsideData,
       "manual anchor predates the loaded primary frame"},
      {"far in the past", {A{"a", "one", INT64_MIN, 1.5}}, Code::AnchorOutsideData,
       "manual anchor predates the loaded primary frame"},
      {"in a missing bucket", {at(10)}, Code::AnchorOutsideData,
       "manual anchor does not belong to the authoritative bar"},
      {"high plus twice the tolerance", {at(3, 2 + 2 * kTol)}, Code::AnchorOutsideData,
       "manual anchor does not belong to the authoritative bar"},
      {"low minus twice the tolerance", {at(3, 1 - 2 * kTol)}, Code::AnchorOutsideData,
       "manual anchor does not belong to the authoritative bar"},
      {"label Five", {at(1, 1.5, "Five")}, Code::InvalidManualAnchor, "manual anchor label is unsupported"},
      {"label six", {at(1, 1.5, "six")}, Code::InvalidManualAnchor, "manual anchor label is unsupported"},
      {"first failure wins", {at(2), at(1, NAN)}, Code::InvalidManualAnchor, "manual anchor id or price is invalid"},
      {"high plus the tolerance", {at(3, 2 + kTol)}, std::nullopt, ""},
      {"low minus the tolerance", {at(3, 1 - kTol)}, std::nullopt, ""},
      {"1 ms before the visible end", {A{"a", "origin", kT0Ms + 20 * kMinMs - 1, 1.5}}, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    const auto r = normalize_manual_anchors(row.anchors, frame, Granularity::M1, kTol);
    ASSERT_EQ(r.has_value(), !row.code) << row.name;
    if (!r) {
      // Whole errors are compared, so code, handling and message text must all match.
      EXPECT_EQ(r.error(), WaveCommandError::user_action(*row.code, row.message)) << row.name;
    }
  }

  // Minutes 11 and 19 map to bar indexes 10 and 18 because minute 10 has no bar. The anchor's own
  // time is kept and not moved to the bar start: the third stays at 59.999 seconds into its
  // minute, and its price equals the bar's high.
  const std::vector<A> count = {at(0, 1.5, "origin", "p0"), at(11, 1.2, "one", "p1"), A{"p2", "two", kT0Ms + 19 * kMinMs + 59'999, 2}};
  EXPECT_EQ(normalize_manual_anchors(count, frame, Granularity::M1, kTol).value(),
            (std::vector<NormalizedManualAnchor>{{"p0", 0, kT0Ms, 1.5, WaveAnchorLabel::Origin},
                                                 {"p1", 10, kT0Ms + 11 * kMinMs, 1.2, WaveAnchorLabel::One},
                                                 {"p2", 18, kT0Ms + 19 * kMinMs + 59'999, 2, WaveAnchorLabel::Two}}));
}

}  // namespace
}  // namespace vd::wave_session
