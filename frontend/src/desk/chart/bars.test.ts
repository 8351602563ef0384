import { describe, expect, it } from "vitest";
import {
  buildWindow,
  cursorWindow,
  earlierRange,
  locateRange,
  mergeFresh,
  mergeLiveTick,
  mergeLiveTicks,
  prependEarlier,
  type Bar,
  type CursorContext,
} from "./bars";
import { bucketEnd, bucketStart } from "../time";
import type { Granularity } from "../types";

const MIN = 60_000;
const HOUR = 3_600_000;
const T0 = Date.UTC(2024, 2, 1); // a Friday, 00:00 UTC

const bar = (timeMs: number, close = 1, tickCount = 1): Bar => ({ timeMs, open: close, high: close, low: close, close, tickCount });
const series = (start: number, count: number, step: number): Bar[] => Array.from({ length: count }, (_, i) => bar(start + i * step, 1 + i / 1e5));

describe("bucketing", () => {
  it.each<[Granularity, number, number, number]>([
    ["1m", T0 + 90_500, T0 + MIN, T0 + 2 * MIN],
    ["4h", T0 + 5 * HOUR, T0 + 4 * HOUR, T0 + 8 * HOUR],
    ["1w", Date.UTC(2024, 2, 3, 23), Date.UTC(2024, 1, 26), Date.UTC(2024, 2, 4)], // Sunday -> Monday before
    ["1w", Date.UTC(2024, 2, 4), Date.UTC(2024, 2, 4), Date.UTC(2024, 2, 11)], // a Monday starts its own week
    ["1mn", Date.UTC(2024, 1, 29, 12), Date.UTC(2024, 1, 1), Date.UTC(2024, 2, 1)], // leap February
    ["1mn", Date.UTC(2023, 11, 31), Date.UTC(2023, 11, 1), Date.UTC(2024, 0, 1)],
  ])("%s bucket of %d", (tf, ms, start, end) => {
    expect(bucketStart(ms, tf)).toBe(start);
    expect(bucketEnd(ms, tf)).toBe(end);
  });
});

describe("bar window", () => {
  const ctx = (over: Partial<CursorContext>): CursorContext => ({
    firstMs: T0,
    lastMs: T0 + 30 * 86_400_000 - 1,
    cursor: 0,
    tickCount: 1_000_000,
    playing: false,
    cursorTickMs: null,
    preferredViewEndMs: null,
    session: null,
    ...over,
  });
  const last = T0 + 30 * 86_400_000 - 1;

  // timeframe, cursor context -> start, query end, lower bound, earlier bars exist
  it.each<[string, Granularity, Partial<CursorContext>, number, number, number, boolean]>([
    ["before play: the last budget up to the end of the data", "1m", {}, last + 1 - 6000 * MIN, last + 1, T0, true],
    ["a short span fits whole", "1d", {}, T0, last + 1, T0, false],
    ["after a jump: the budget up to the cursor's bar", "1m", { cursor: 500, cursorTickMs: T0 + 10 * 86_400_000 + 30_500 }, T0 + 10 * 86_400_000 + MIN - 6000 * MIN, T0 + 10 * 86_400_000 + MIN, T0, true],
    ["cursor at the end: up to the last time", "5m", { cursor: 1_000_000, playing: true }, last + 1 - 6000 * 5 * MIN, last + 1, T0, true],
    ["preferred end before play", "1h", { preferredViewEndMs: T0 + 48 * HOUR }, T0, T0 + 48 * HOUR, T0, false],
    [
      "session with hidden future and 100 warm-up bars ends at the cursor's tick",
      "1h",
      { cursor: 10, cursorTickMs: T0 + 20 * 86_400_000 + 1234, session: { startMs: T0 + 20 * 86_400_000, endMs: T0 + 25 * 86_400_000, hideFuture: true, warmupBars: 100 } },
      T0 + 20 * 86_400_000 - 100 * HOUR,
      T0 + 20 * 86_400_000 + 1234,
      T0 + 20 * 86_400_000 - 100 * HOUR,
      false,
    ],
    [
      "session without hiding reaches one budget past its warm-up start",
      "4h",
      { session: { startMs: T0 + 10 * 86_400_000, endMs: T0 + 12 * 86_400_000, hideFuture: false, warmupBars: 10 } },
      T0 + 10 * 86_400_000 - 40 * HOUR,
      T0 + 12 * 86_400_000,
      T0 + 10 * 86_400_000 - 40 * HOUR,
      false,
    ],
    [
      "hidden future with the cursor before the session start anchors on the cursor",
      "1h",
      { cursor: 3, cursorTickMs: T0 + 5 * HOUR + 10, session: { startMs: T0 + 9 * HOUR, endMs: T0 + 20 * HOUR, hideFuture: true, warmupBars: 2 } },
      T0 + 3 * HOUR,
      T0 + 5 * HOUR + 10,
      T0 + 3 * HOUR,
      false,
    ],
  ])("%s", (_name, tf, over, startMs, queryEndMs, lowerBoundMs, hasEarlier) => {
    const w = cursorWindow(tf, ctx(over));
    expect({ startMs: w.startMs, queryEndMs: w.queryEndMs, lowerBoundMs: w.lowerBoundMs, hasEarlier: w.hasEarlier }).toEqual({
      startMs,
      queryEndMs,
      lowerBoundMs,
      hasEarlier,
    });
  });

  it("never asks for more than the budget plus one bucket", () => {
    for (const tf of ["1m", "15m", "1h", "1w", "1mn"] as Granularity[]) {
      const w = buildWindow(tf, T0 - 10 * 365 * 86_400_000, T0);
      const bucketsAsked = (w.queryEndMs - w.startMs) / (tf === "1mn" ? 28 * 86_400_000 : bucketEnd(T0, tf) - bucketStart(T0, tf));
      expect(bucketsAsked).toBeLessThanOrEqual(w.budgetBars + 1 + (tf === "1mn" ? 100 : 0));
    }
  });

  it("locating puts the time at about 55 % of the budget", () => {
    const base = buildWindow("1m", T0, T0 + 20 * 86_400_000);
    const at = T0 + 5 * 86_400_000 + 17_000;
    const r = locateRange("1m", base, at);
    expect((bucketStart(at, "1m") - r.startMs) / MIN).toBe(Math.floor(0.55 * 6000));
    expect((r.endMs - r.startMs) / MIN).toBe(6000);
    // Near the end the range stops at the window's end.
    const nearEnd = base.queryEndMs - 30_000;
    expect(locateRange("1m", base, nearEnd)).toEqual({ startMs: bucketStart(nearEnd, "1m") - 3300 * MIN, endMs: base.queryEndMs });
    // A time past the window (after the cursor) gets the last budget before the window's end.
    expect(locateRange("1m", base, base.queryEndMs + 86_400_000)).toEqual({ startMs: base.queryEndMs - 6000 * MIN, endMs: base.queryEndMs });
  });
});

describe("earlier bars", () => {
  it("two loads on M1 reach the 18,000 cap; a third keeps the oldest 18,000", () => {
    const end = T0 + 40 * 86_400_000;
    let w = buildWindow("1m", T0, end);
    let bars = series(w.startMs, 6000, MIN);
    const loads: boolean[] = [];
    for (let k = 0; k < 3; k++) {
      const r = earlierRange(w, bars[0].timeMs, "1m")!;
      expect((r.toMs - r.fromMs) / MIN).toBe(6000);
      const res = prependEarlier(bars, series(r.fromMs, 6000, MIN), w, r.fromMs, "1m");
      loads.push(res.droppedNewest);
      bars = res.bars;
      w = res.window;
    }
    expect(loads).toEqual([false, false, true]);
    expect(bars.length).toBe(18_000);
    expect(bars[0].timeMs).toBe(w.startMs);
    expect(bars[17_999].timeMs).toBe(w.startMs + 17_999 * MIN); // the newest went
    expect(w.hasEarlier).toBe(true);
  });

  it("an empty answer moves the start and says whether more may exist", () => {
    const w = buildWindow("1h", T0, T0 + 9000 * HOUR);
    const r = earlierRange(w, w.startMs, "1h")!;
    const res = prependEarlier(series(w.startMs, 3, HOUR), [], w, r.fromMs, "1h");
    expect(res.window.startMs).toBe(r.fromMs);
    expect(res.window.hasEarlier).toBe(r.fromMs > T0 + HOUR / 2);
    expect(earlierRange({ ...w, lowerBoundMs: w.startMs }, w.startMs, "1h")).toBeNull();
  });

  it("bars already shown are not added twice", () => {
    const w = buildWindow("1m", T0, T0 + 100 * MIN);
    const res = prependEarlier(series(T0 + 10 * MIN, 5, MIN), series(T0, 12, MIN), w, T0, "1m");
    expect(res.bars.map((b) => (b.timeMs - T0) / MIN)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
  });
});

describe("refresh merge", () => {
  it.each<[string, number[], number[], number[]]>([
    ["fresh wins where both have a bar; shown bars past the fresh end go", [0, 1, 2, 3, 4], [2, 3], [0, 1, 2, 3]],
    ["no overlap: the fresh list alone", [0, 1], [5, 6], [5, 6]],
    ["nothing shown", [], [1, 2], [1, 2]],
  ])("%s", (_n, shown, fresh, expected) => {
    const out = mergeFresh(
      shown.map((m) => bar(T0 + m * MIN, 1)),
      fresh.map((m) => bar(T0 + m * MIN, 2)),
      "1m",
    );
    expect(out.map((b) => (b.timeMs - T0) / MIN)).toEqual(expected);
    for (const b of out) if (fresh.includes((b.timeMs - T0) / MIN)) expect(b.close).toBe(2);
  });
});

describe("live tick merge", () => {
  const base = [
    { timeMs: T0, open: 1.1, high: 1.2, low: 1.0, close: 1.15, tickCount: 5 },
    { timeMs: T0 + MIN, open: 1.15, high: 1.16, low: 1.14, close: 1.15, tickCount: 3 },
    { timeMs: T0 + 2 * MIN, open: 1.15, high: 1.17, low: 1.13, close: 1.16, tickCount: 2 },
  ];
  // ticks (offset ms, bid) in play order, last merged bucket -> bars (minute, o, h, l, c, n), kind of the last merge
  it.each<[string, [number, number][], number | null, [number, number, number, number, number, number][], string]>([
    ["same bucket: high, low, close and count", [[2 * MIN + 5, 1.18], [2 * MIN + 9, 1.12]], T0 + 2 * MIN, [[0, 1.1, 1.2, 1.0, 1.15, 5], [1, 1.15, 1.16, 1.14, 1.15, 3], [2, 1.15, 1.18, 1.12, 1.12, 4]], "updated"],
    ["a new bucket appends", [[3 * MIN + 1, 1.2]], T0 + 2 * MIN, [[0, 1.1, 1.2, 1.0, 1.15, 5], [1, 1.15, 1.16, 1.14, 1.15, 3], [2, 1.15, 1.17, 1.13, 1.16, 2], [3, 1.2, 1.2, 1.2, 1.2, 1]], "appended"],
    ["a jump back rebuilds the older bucket from the tick and drops later bars", [[MIN + 7, 1.3]], T0 + 2 * MIN, [[0, 1.1, 1.2, 1.0, 1.15, 5], [1, 1.3, 1.3, 1.3, 1.3, 1]], "appended"],
    ["a jump back into the very first bucket", [[10, 0.9]], null, [[0, 0.9, 0.9, 0.9, 0.9, 1]], "appended"],
  ])("%s", (_n, ticks, lastMerged, expected, kind) => {
    let bars: Bar[] = base;
    let last = lastMerged;
    let k = "";
    for (const [off, bid] of ticks) {
      const r = mergeLiveTick(bars, last, { timeMs: T0 + off, bid }, "1m");
      bars = r.bars;
      last = r.lastMergedBucket;
      k = r.kind === "rebuilt" ? "appended" : r.kind;
    }
    expect(bars.map((b) => [(b.timeMs - T0) / MIN, b.open, b.high, b.low, b.close, b.tickCount])).toEqual(expected);
    expect(k).toBe(kind);
    expect(base[2].tickCount).toBe(2); // the input list is never changed
  });

  it("a batch merges as its ticks would one by one, cut included", () => {
    const full = series(T0, 18_000, MIN);
    const ticks = [
      { timeMs: T0 + 18_000 * MIN, bid: 2 },
      { timeMs: T0 + 18_001 * MIN, bid: 3 },
      { timeMs: T0 + 17_999 * MIN + 5, bid: 4 }, // a jump back after two cuts
      { timeMs: T0 + 17_999 * MIN + 9, bid: 5 },
    ];
    let one = { bars: full, lastMergedBucket: null as number | null };
    for (const t of ticks) one = mergeLiveTick(one.bars, one.lastMergedBucket, t, "1m");
    const batch = mergeLiveTicks(full, null, ticks, "1m");
    expect(batch.bars).toEqual(one.bars);
    expect(batch.bars.length).toBe(17_998);
    expect(batch.bars[0].timeMs).toBe(T0 + 2 * MIN);
  });

  it("the list is cut to the cap", () => {
    const full = series(T0, 18_000, MIN);
    const r = mergeLiveTick(full, null, { timeMs: T0 + 18_000 * MIN, bid: 2 }, "1m");
    expect(r.bars.length).toBe(18_000);
    expect(r.bars[0].timeMs).toBe(T0 + MIN);
    expect(r.bars[17_999]).toMatchObject({ timeMs: T0 + 18_000 * MIN, close: 2, tickCount: 1 });
  });
});
