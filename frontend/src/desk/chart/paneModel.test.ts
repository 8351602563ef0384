import { describe, expect, it } from "vitest";
import { mergeLiveTicks, type Bar, type LiveTick } from "./bars";
import {
  commandRange,
  dataShape,
  drawableBarIndices,
  drawnAfterEdit,
  markerText,
  nearestBarIndex,
  pendingOrderLabel,
  positionLineLabel,
  quoteLinesVisible,
  tailStart,
  widenedPriceRange,
} from "./paneModel";

const bar = (timeMs: number, close = 1): Bar => ({ timeMs, open: close, high: close, low: close, close, tickCount: 1 });
const bars = (n: number) => Array.from({ length: n }, (_, i) => bar(i * 60_000));

describe("bars into series", () => {
  it("a later bar in the same second replaces the earlier; an out-of-order or broken bar is not drawn", () => {
    const list = [bar(0), bar(60_000, 1), bar(60_400, 2), bar(30_000), { ...bar(120_000), high: NaN }, bar(180_000)];
    expect(drawableBarIndices(list)).toEqual([0, 2, 5]);
  });

  it("writes point by point only when the old bars are kept and newer ones follow", () => {
    const base = bars(12);
    const prev = { drawn: base.slice(0, 10), shape: dataShape(base.slice(0, 10), true, []) };
    const tail = (drawn: Bar[], volume = true, patterns = false) => tailStart(prev, drawn, dataShape(drawn, volume, []), [], patterns);
    const changedLast = [...base.slice(0, 9), { ...base[9], close: 2 }];
    expect(tail(changedLast)).toBe(9); // the same last bar changed
    expect(tail(base.slice(0, 11))).toBe(9); // one appended
    expect(tail(base.slice(0, 12))).toBe(9); // two appended
    expect(tail(base.slice(2, 12))).toBe(7); // the front fell off to keep the cap
    expect(tail(base.slice(0, 10).map((b) => ({ ...b })))).toBeNull(); // a new list
    expect(tail(base.slice(0, 9))).toBeNull(); // the last bar went
    expect(tail(base.slice(0, 11), false)).toBeNull(); // volume switched
    expect(tail(base.slice(0, 11), true, true)).toBeNull(); // patterns on
    const overlay = { name: "MA", color: "#000000", values: [...Array(10).fill(1), null] };
    const withOverlay = { drawn: base.slice(0, 10), shape: dataShape(base.slice(0, 10), true, [overlay]) };
    expect(tailStart(withOverlay, base.slice(0, 11), dataShape(base.slice(0, 11), true, [overlay]), [overlay], false)).toBeNull();
  });
});

describe("chart commands", () => {
  const list = bars(10);
  it.each([
    ["zoomIn on 10 bars keeps at least 8 in view", { id: 1, type: "zoomIn" as const }, { from: 1, to: 9 }, { from: 1, to: 9 }],
    ["zoomOut grows the span by 1.28 up to n + 12", { id: 1, type: "zoomOut" as const }, { from: 0, to: 20 }, { from: -1, to: 21 }],
    ["focusTime centres the nearest bar", { id: 1, type: "focusTime" as const, timeMs: 4 * 60_000 + 29_000 }, { from: 0, to: 20 }, { from: -6, to: 14 }],
  ])("%s", (_n, cmd, current, expected) => {
    expect(commandRange(cmd, list, current)).toEqual(expected);
  });

  it("does nothing without bars or a valid range", () => {
    expect(commandRange({ id: 1, type: "focusTime", timeMs: 5 }, [], null)).toBeNull();
    expect(commandRange({ id: 1, type: "zoomIn" }, list, null)).toBeNull();
  });

  it("nearest bar: the earlier on a tie, the ends outside", () => {
    expect([-5, 30_000, 30_001, 1e12].map((t) => nearestBarIndex(list, t))).toEqual([0, 0, 1, 9]);
  });
});

describe("line and marker texts", () => {
  it.each([
    [positionLineLabel("netting", { id: 3, side: "buy", volume: 0.5, price: 1.1 }, 5), "持仓均价 买入 0.50 @1.10000"],
    [positionLineLabel("hedging", { id: 3, side: "sell", volume: 0.5, price: 1.1 }, 3), "开仓 #3 卖出 0.50 @1.100"],
    [pendingOrderLabel({ id: 12, side: "buy", kind: "limit", status: "pending" }), "BUY LIMIT #12"],
    [pendingOrderLabel({ id: 13, side: "sell", kind: "stop", status: "pending", linkedPosition: 4 }), "SL P#4"],
    [pendingOrderLabel({ id: 14, side: "sell", kind: "limit", status: "pending", linkedPosition: 4 }), "TP P#4"],
    [markerText({ type: "open", positionId: 1, side: "sell", timeMs: 0, price: 1.2, volume: 0 }, 2), "卖 — @1.20"],
    [markerText({ type: "close", positionId: 1, side: "buy", timeMs: 0, price: 1.2, volume: 1, pnl: -12.6 }, 2), "平 1.00 @1.20 -13"],
    [markerText({ type: "close", positionId: 1, side: "buy", timeMs: 0, price: 1.2, volume: 1, pnl: 7.4 }, 2), "平 1.00 @1.20 +7"],
  ])("%s", (text, expected) => expect(text).toBe(expected));

  it("bid and ask lines only for a valid quote", () => {
    expect(quoteLinesVisible(true, 1.1, 1.1002)).toBe(true);
    expect(quoteLinesVisible(true, 1.1002, 1.1)).toBe(false);
    expect(quoteLinesVisible(true, 0, 1)).toBe(false);
    expect(quoteLinesVisible(false, 1.1, 1.1002)).toBe(false);
  });
});

describe("automatic price scale", () => {
  const base = { min: 1.1, max: 1.11 }; // range 0.01 at 5 digits: slack max(0.0055, 0.0008)
  it("takes lines near the candles and ignores far ones", () => {
    const near = widenedPriceRange(base, [1.115], 5)!;
    expect(near.max).toBeCloseTo(1.115 + 0.04 * 0.015, 10);
    const far = widenedPriceRange(base, [1.2], 5)!;
    expect(far.max).toBeCloseTo(1.11 + 0.04 * 0.01, 10);
  });
  it("without a library range every value counts", () => {
    expect(widenedPriceRange(null, [1, 2], 2)).toEqual({ min: 1 - 0.04, max: 2 + 0.04 });
    expect(widenedPriceRange(null, [], 2)).toBeNull();
  });
});

describe("drawn bars after a live merge", () => {
  // The pane's way (the merge's edit, checking only the written bars) against walking every bar,
  // over random play: bars in order, ticks in the same bar, new bars, jumps back, broken ticks,
  // the front cut at the cap, and starting lists with bars that are not drawn.
  const MIN = 60_000;
  const T0 = Date.UTC(2024, 0, 1);
  const walked = (list: Bar[]) => drawableBarIndices(list).map((i) => list[i]);
  it.each([
    ["in order, below the cap", 50, 0, 400],
    ["in order, at the cap of M1", 17_990, 0, 40],
    ["a bar that is not drawn in the first list", 40, 1, 400],
  ])("%s", (_name, start, broken, steps) => {
    let seed = 11 + start + broken;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    let bars: Bar[] = Array.from({ length: start }, (_, i) => bar(T0 + i * MIN, 1 + i * 1e-6));
    if (broken) bars[10] = { ...bars[10], low: NaN };
    let prevFull = walked(bars);
    let paneDrawn = prevFull.length === bars.length ? bars : prevFull;
    let last: number | null = null;
    let minute = start;
    let fast = 0;
    for (let step = 0; step < steps; step++) {
      const ticks: LiveTick[] = [];
      for (let k = Math.floor(rnd() * 30); k > 0; k--) {
        const r = rnd();
        if (r < 0.03) minute -= 1 + Math.floor(rnd() * 3); // a jump back
        else if (r < 0.3) minute += 1;
        const timeMs = T0 + minute * MIN + Math.floor(rnd() * MIN);
        ticks.push({ timeMs: r > 0.98 ? NaN : timeMs, bid: r > 0.97 && r <= 0.98 ? Infinity : 1 + rnd() * 0.01 });
      }
      const m = mergeLiveTicks(bars, last, ticks, "1m");
      const stayed = m.bars.slice(0, Math.max(0, m.edit.kept - m.edit.cut));
      expect(stayed.every((b, i) => b === bars[i + m.edit.cut])).toBe(true);
      const quick = drawnAfterEdit(bars, paneDrawn, m.bars, m.edit);
      const full = walked(m.bars);
      if (quick) {
        fast++;
        expect(quick.length).toBe(full.length);
        expect(quick.every((b, i) => b === full[i])).toBe(true);
      }
      const next = quick ?? (full.length === m.bars.length ? m.bars : full);
      const shape = dataShape(next, true, []);
      expect(tailStart({ drawn: paneDrawn, shape: dataShape(paneDrawn, true, []) }, next, shape, [], false)).toBe(
        tailStart({ drawn: prevFull, shape: dataShape(prevFull, true, []) }, full, dataShape(full, true, []), [], false),
      );
      prevFull = full;
      bars = m.bars;
      paneDrawn = next;
      last = m.lastMergedBucket;
    }
    // The quick way is the usual one, not a rare branch; never while a bar is left out.
    if (!broken) expect(fast).toBeGreaterThan(steps * 0.75);
    // An edit of another list, or of bars the pane did not draw in full, is not used.
    const other = mergeLiveTicks(bars.slice(), last, [{ timeMs: T0 + (minute + 1) * MIN, bid: 1 }], "1m");
    expect(drawnAfterEdit(bars, bars, other.bars, other.edit)).toBeNull();
    expect(drawnAfterEdit(bars, bars.slice(1), other.bars, { ...other.edit, base: bars })).toBeNull();
  }, 60_000);
});

