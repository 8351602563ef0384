import { describe, expect, it, vi } from "vitest";
import { ChartData, type ChartBackend, type ChartInputs } from "./chartData";
import { timeframeLength } from "../chart/timeframes";
import { bucketStart } from "../time";
import type { Granularity } from "../types";
import type { Bar } from "../chart/bars";

const MIN = 60_000;
const T0 = Date.UTC(2024, 0, 1);
const DAYS = 60;

/** A backend whose data is one bar per minute for DAYS days; every tick is at the minute's start. */
function fakeBackend() {
  const calls: { granularity: Granularity; startMs: number; endMs: number }[] = [];
  const tickCalls: { start: number; count: number }[] = [];
  const backend: ChartBackend = {
    async getBars({ granularity, startMs, endMs }) {
      calls.push({ granularity, startMs, endMs });
      const len = timeframeLength(granularity);
      const out: Bar[] = [];
      const last = T0 + DAYS * 86_400_000;
      for (let t = Math.max(bucketStart(startMs, granularity), T0); t < Math.min(endMs, last); t += len) {
        if (t >= startMs) out.push({ timeMs: t, open: 1, high: 1, low: 1, close: 1, tickCount: len / MIN });
      }
      return out;
    },
    async tickTime(_p, index) {
      return T0 + index * MIN;
    },
    async getTicks(_p, start, count) {
      tickCalls.push({ start, count });
      return Array.from({ length: Math.max(0, Math.min(count, DAYS * 1440 - start)) }, (_, k) => ({ idx: start + k, timeMs: T0 + (start + k) * MIN, bid: 1, ask: 1.0002 }));
    },
  };
  return { backend, calls, tickCalls };
}

const project = { id: 7, digits: 5, tickCount: DAYS * 1440, firstMs: T0, lastMs: T0 + DAYS * 86_400_000 - MIN, path: "x.tickbin" };
const inputs = (over: Partial<ChartInputs> = {}): ChartInputs => ({
  project,
  timeframe: "5m",
  secondary: null,
  offered: ["1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1mn"],
  cursor: 0,
  playing: false,
  session: null,
  reloadKey: 0,
  ...over,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("chart data", () => {
  it("switching M5, M15, M5 shows M5 from the cache at once and then refreshes it once", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { backend, calls } = fakeBackend();
    const data = new ChartData(backend, () => {});
    data.update(inputs());
    await vi.runAllTimersAsync(); // first load and the prefetch
    const m5 = data.snapshot().bars;
    expect(m5.length).toBe(6000);
    data.update(inputs({ timeframe: "15m" }));
    expect(data.snapshot().bars[1].timeMs - data.snapshot().bars[0].timeMs).toBe(15 * MIN); // prefetched
    await vi.runAllTimersAsync();
    const before = calls.filter((c) => c.granularity === "5m").length;
    const loads = data.snapshot().loadsDone;
    data.update(inputs({ timeframe: "5m" }));
    expect(data.snapshot().bars).toBe(m5);
    expect(data.snapshot().loading).toBe(false);
    await vi.runAllTimersAsync();
    expect(calls.filter((c) => c.granularity === "5m").length - before).toBe(1);
    expect(data.snapshot().loadsDone - loads).toBe(1);
    vi.useRealTimers();
  });

  it("after scroll-back fills the cap, the cursor's bars come back before live ticks are drawn", async () => {
    const { backend } = fakeBackend();
    const data = new ChartData(backend, () => {});
    const cursor = 50 * 1440; // day 50
    data.update(inputs({ timeframe: "1m", cursor, playing: false }));
    await settle();
    await settle();
    for (let k = 0; k < 3; k++) {
      await data.loadEarlier();
    }
    let bars = data.snapshot().bars;
    expect(bars.length).toBe(18_000);
    const cursorMs = T0 + cursor * MIN;
    expect(bars[bars.length - 1].timeMs).toBeLessThan(cursorMs - 5000 * MIN); // the newest bars went
    // Playback resumes: a tick at the cursor must not be drawn after the oldest bars.
    data.update(inputs({ timeframe: "1m", cursor, playing: true }));
    data.onTicks([{ timeMs: cursorMs + 30_000, bid: 2 }]);
    expect(data.snapshot().bars).toBe(bars);
    await settle();
    await settle();
    await settle();
    bars = data.snapshot().bars;
    const times = bars.map((b) => b.timeMs);
    expect(times.every((t, i) => i === 0 || t - times[i - 1] === MIN)).toBe(true); // no gap
    expect(bars[bars.length - 1]).toMatchObject({ timeMs: cursorMs, close: 2 });
    // From here ticks merge directly.
    data.onTicks([{ timeMs: cursorMs + MIN, bid: 3 }]);
    expect(data.snapshot().bars.at(-1)).toMatchObject({ timeMs: cursorMs + MIN, close: 3, tickCount: 1 });
  });

  it("never merges a played tick past the session's end into the bars", async () => {
    const { backend } = fakeBackend();
    const data = new ChartData(backend, () => {});
    const cursor = 10 * 1440;
    const cursorMs = T0 + cursor * MIN;
    const session = { startMs: cursorMs - 60 * MIN, endMs: cursorMs + 90_000, hideFuture: true, warmupBars: 10 };
    data.update(inputs({ timeframe: "1m", cursor, playing: true, session }));
    await settle();
    await settle();
    // one batch that crosses the end: the ticks before it are drawn, the rest never
    data.onTicks([
      { timeMs: cursorMs + 30_000, bid: 2 },
      { timeMs: cursorMs + 90_000, bid: 3 },
      { timeMs: cursorMs + 95_000, bid: 9 },
      { timeMs: cursorMs + 5 * MIN, bid: 9 },
    ]);
    data.onTicks([{ timeMs: cursorMs + 10 * MIN, bid: 9 }]);
    const bars = data.snapshot().bars;
    expect(bars.at(-1)).toMatchObject({ timeMs: cursorMs + MIN, close: 3 });
    expect(bars.every((b) => b.timeMs <= session.endMs && b.high < 9)).toBe(true);
  });

  it("sends both panes to their newest bars once after a jump, and never after a reload at the same cursor", async () => {
    const { backend } = fakeBackend();
    const data = new ChartData(backend, () => {});
    const at = (over: Partial<ChartInputs>) => inputs({ secondary: "1h", cursor: 20 * 1440, ...over });
    data.update(at({}));
    await settle();
    const newest = () => [data.snapshot().command?.type === "newest" ? data.snapshot().command!.id : null, data.snapshot().secondaryCommand?.id ?? null];
    expect(newest()).toEqual([null, null]);
    // A reload at the same cursor (a pause, new account settings) keeps what the user looks at.
    data.update(at({ reloadKey: 1 }));
    await settle();
    expect(newest()).toEqual([null, null]);
    // A jump: the cursor moves and the bars reload; the command comes with the new bars.
    data.update(at({ cursor: 30 * 1440, reloadKey: 2, jumpKey: 1 }));
    expect(newest()).toEqual([null, null]);
    await settle();
    const [main, secondary] = newest();
    expect(main).not.toBeNull();
    expect(secondary).not.toBeNull();
    expect(data.snapshot().bars.at(-1)!.timeMs).toBe(T0 + 30 * 86_400_000 - 5 * MIN);
    // Once per jump: the next reload (the jump's session) frames its bars as any refresh.
    data.update(at({ cursor: 30 * 1440, reloadKey: 3, jumpKey: 1 }));
    await settle();
    expect(newest()).toEqual([main, secondary]);
  });

  it("drops a reply that answers an older timeframe", async () => {
    const { backend } = fakeBackend();
    const data = new ChartData(backend, () => {});
    data.update(inputs({ timeframe: "1h" }));
    data.update(inputs({ timeframe: "4h" }));
    await settle();
    await settle();
    const b = data.snapshot().bars;
    expect(b[1].timeMs - b[0].timeMs).toBe(4 * 60 * MIN);
  });

  it("a failed earlier load shows its text on the notice line", async () => {
    const { backend } = fakeBackend();
    const notices: string[] = [];
    const data = new ChartData(backend, (t) => notices.push(t));
    data.update(inputs({ timeframe: "1m" }));
    await settle();
    await settle();
    backend.getBars = async () => {
      throw "project 7 not found";
    };
    await data.loadEarlier();
    expect(notices).toEqual(["载入更早K线失败: project 7 not found"]);
    expect(data.snapshot().earlierLoading).toBe(false);
  });

  it("the tick view replaces the bars by the ticks up to the cursor, follows played ticks and gives the bars back", async () => {
    const { backend, tickCalls } = fakeBackend();
    const data = new ChartData(backend, () => {});
    data.update(inputs({ timeframe: "1m", cursor: 10_000 }));
    await settle();
    await settle();
    expect(data.snapshot().bars.length).toBe(6000);
    data.update(inputs({ timeframe: "1m", cursor: 10_000, tickView: true }));
    expect(data.snapshot()).toMatchObject({ bars: [], window: null, loading: true });
    await settle();
    expect(tickCalls).toEqual([{ start: 6000, count: 4000 }]);
    const rows = data.snapshot().ticks;
    expect([rows.length, rows[0].idx, rows.at(-1)!.idx, data.snapshot().loading]).toEqual([4000, 6000, 9999, false]);
    // Played ticks extend the rows; they leave the bars alone.
    data.onTicks([10_000, 10_001, 10_002].map((idx) => ({ idx, timeMs: T0 + idx * MIN, bid: 1.1, ask: 1.1002 })));
    expect(data.snapshot().ticks.at(-1)!.idx).toBe(10_002);
    expect(data.snapshot().ticks.length).toBe(4000);
    expect(data.snapshot().bars).toEqual([]);
    // A jump reloads the rows at the new cursor.
    data.update(inputs({ timeframe: "1m", cursor: 100, tickView: true, reloadKey: 1 }));
    await settle();
    expect(tickCalls.at(-1)).toEqual({ start: 0, count: 100 });
    expect(data.snapshot().ticks.at(-1)!.idx).toBe(99);
    // Back to bars: the cached bars at once, no rows.
    data.update(inputs({ timeframe: "1m", cursor: 100, reloadKey: 1 }));
    expect(data.snapshot().ticks).toEqual([]);
    await settle();
    await settle();
    expect(data.snapshot().bars.at(-1)!.timeMs).toBe(T0 + 99 * MIN);
  });
});
