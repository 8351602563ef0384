import { describe, expect, it } from "vitest";
import type { Bar } from "./bars";
import { DeskDrawings, markLabel } from "./deskDrawings";
import {
  dragShape,
  duplicateShape,
  fractionalIndex,
  hitShape,
  measureText,
  normalizeShapes,
  snapToBars,
  type ChartMapping,
  type Shape,
} from "./drawings";
import type { IndicatorEntry } from "./indicators";

const M15 = 15 * 60_000;
const T0 = Date.UTC(2024, 2, 15);
const bar = (i: number, o: number, h: number, l: number, c: number): Bar => ({ timeMs: T0 + i * M15, open: o, high: h, low: l, close: c, tickCount: 1 });

/** A desk with its drawing part over plain lists. */
function desk(bars: Bar[] = [], digits = 5) {
  let shapes: Shape[] = [];
  let indicators: IndicatorEntry[] = [];
  let saves = 0;
  const d = new DeskDrawings({
    shapes: () => shapes,
    setShapes: (s) => (shapes = s),
    indicators: () => indicators,
    setIndicators: (e) => (indicators = e),
    scheduleSave: () => saves++,
    digits: () => digits,
    bars: () => bars,
    openIndicatorList: () => {},
  });
  return { d, shapes: () => shapes, indicators: () => indicators, saves: () => saves };
}

describe("the edit history", () => {
  it("keeps the last 80 steps, and a new edit after an undo empties the redo stack", () => {
    const t = desk();
    for (let i = 0; i < 81; i++) t.d.create({ kind: "hline", price: 1 + i / 1000, color: "#2563eb" });
    expect(t.shapes()).toHaveLength(81);
    expect(t.d.getUi().undo).toHaveLength(80);
    for (let i = 0; i < 85; i++) t.d.undo();
    // The first object was created before the oldest kept step: it stays.
    expect(t.shapes().map((s) => s.id)).toEqual([1]);
    expect(t.d.getUi().redo).toHaveLength(80);
    t.d.redo();
    expect(t.shapes()).toHaveLength(2);
    t.d.create({ kind: "vline", timeMs: T0, color: "#2563eb" });
    expect(t.d.getUi().redo).toEqual([]);
    expect(t.shapes().map((s) => s.id)).toEqual([1, 2, 3]);
  });

  it("records a drag as one step from the starting object and changes nothing without a real change", () => {
    const t = desk();
    const line = t.d.create({ kind: "hline", price: 1.1, color: "#2563eb", label: "H 1.10000" });
    const saves = t.saves();
    for (const p of [1.101, 1.102, 1.1025]) t.d.liveUpdate({ ...line, price: p } as Shape);
    expect(t.d.getUi().undo).toHaveLength(1);
    t.d.endEdit(line, { ...line, price: 1.1025 } as Shape);
    expect(t.d.getUi().undo).toHaveLength(2);
    t.d.undo();
    expect(t.shapes()[0]).toEqual(line);
    t.d.commit(line);
    t.d.removeLast();
    t.d.undo();
    expect(t.d.getUi().undo).toHaveLength(1);
    expect(t.saves()).toBeGreaterThan(saves);
  });

  it("adds the context menu's horizontal line and bar mark in the desk's blue", () => {
    const t = desk();
    t.d.addHorizontalLine(1.1234567);
    t.d.markBar(T0 + 5);
    expect(t.shapes()).toEqual([
      { kind: "hline", price: 1.12346, color: "#2563eb", label: "H 1.12346", id: 1 },
      { kind: "vline", timeMs: T0 + 5, color: "#2563eb", label: "2024-03-15 00:00:00.005", id: 2 },
    ]);
    expect(markLabel(T0 + 3_723_004)).toBe("2024-03-15 01:02:03.004");
  });
});

describe("duplicating an object", () => {
  const bars = [bar(0, 1.1, 1.11, 1.09, 1.1), bar(1, 1.1, 1.102, 1.1, 1.1)];
  // The high–low range is 0.02: 1.5 % of it (0.0003) beats 20 ticks (0.0002).
  it.each([
    ["trend line", { kind: "trend", a: { timeMs: T0, price: 1.1 }, b: { timeMs: T0 + M15, price: 1.2 } }, { a: { timeMs: T0 + M15, price: 1.1003 }, b: { timeMs: T0 + 2 * M15, price: 1.2003 } }],
    ["horizontal line: price only", { kind: "hline", price: 1.1 }, { price: 1.1003 }],
    ["vertical line: time only", { kind: "vline", timeMs: T0 }, { timeMs: T0 + M15 }],
    ["text: both", { kind: "text", timeMs: T0, price: 1.1, text: "x" }, { timeMs: T0 + M15, price: 1.1003 }],
  ])("%s", (_, shape, moved) => {
    const s = { id: 3, color: "#a855f7", locked: true, ...shape } as Shape;
    const copy = duplicateShape(s, 9, bars, 5);
    expect(copy).toEqual({ ...s, ...moved, id: 9, locked: undefined });
    expect("locked" in copy).toBe(false);
  });

  it("falls back to a minute and 20 ticks without bars, and 20 ticks over a flat range", () => {
    const s: Shape = { id: 1, color: "#000", kind: "text", timeMs: T0, price: 1.1, text: "x" };
    expect(duplicateShape(s, 2, [], 5)).toMatchObject({ timeMs: T0 + 60_000, price: 1.1002 });
    expect(duplicateShape(s, 2, [bar(0, 1, 1.0001, 1, 1), bar(1, 1, 1.0001, 1, 1)], 5)).toMatchObject({ timeMs: T0 + M15, price: 1.1002 });
  });
});

describe("snapping and hit-testing", () => {
  // One pixel per 0.0001 of price, the pointer's bar at index 4.
  const yOf = (p: number) => (1.2 - p) * 10_000;
  // Bars other than 2 and 4 lie 50 px and more away; bar 4's open sits 0.2 px nearer than its high to the last pointer.
  const bars = [0, 1, 2, 3, 4, 5, 6].map((i) => { const d = (i - 4) * 0.005; return bar(i, 1.15 + d, 1.17 + d, 1.13 + d, 1.16 + d); });
  bars[2] = bar(2, 1.101, 1.102, 1.1, 1.1015);
  bars[4] = bar(4, 1.16996, 1.17, 1.13, 1.16);
  const lowY = yOf(1.1);

  it.each([
    ["6 px below a low two bars to the left", 4, lowY + 6, { index: 2, price: 1.1, level: "L" }],
    ["9 px from the low is too far", 4, lowY + 9, null],
    ["a close within 5 px", 4, yOf(1.16) + 4, { index: 4, price: 1.16, level: "C" }],
    ["a high beats an open less than half a pixel nearer", 4, yOf(1.17) + 0.3, { index: 4, price: 1.17, level: "H" }],
    ["three bars away is not a candidate", 5, lowY, null],
  ])("%s", (_, index, y, want) => {
    expect(snapToBars(bars, index, y, yOf)).toEqual(want);
  });

  const m: ChartMapping = { x: (t) => (t - T0) / 1000, y: (p) => 1000 - p * 100, width: 1000, height: 600 };
  const shapes: Shape[] = [
    { id: 1, color: "#000", kind: "hline", price: 5 },
    { id: 2, color: "#000", kind: "rect", a: { timeMs: T0 + 100_000, price: 4 }, b: { timeMs: T0 + 300_000, price: 2 } },
    { id: 3, color: "#000", kind: "hline", price: 5.02 },
  ];
  it.each([
    ["the nearer of two lines", { x: 50, y: 500 }, 1],
    ["a tie goes to the later object", { x: 50, y: 499 }, 3],
    ["inside a rectangle counts up to 8 px", { x: 200, y: 700 }, 2],
    ["outside by 12 px is nothing", { x: 200, y: 812 }, null],
  ])("%s", (_, p, id) => {
    expect(hitShape(shapes, p, m)?.id ?? null).toBe(id);
  });

  it("places times between and beyond the bars by their interval", () => {
    const three = [bar(0, 1, 1, 1, 1), bar(1, 1, 1, 1, 1), bar(3, 1, 1, 1, 1)];
    expect([T0, T0 + M15 / 2, T0 + 2 * M15, T0 + 4 * M15, T0 - M15].map((t) => fractionalIndex(three, t))).toEqual([0, 0.5, 1.5, 2 + 1 / 2, -1 / 2]);
  });
});

describe("dragging", () => {
  const from = { timeMs: T0, price: 1.1 };
  const to = { timeMs: T0 + M15, price: 1.1025 };
  it.each([
    ["H label follows", "H 1.10000", "H 1.10250"],
    ["a number label follows", "1.10000", "1.10250"],
    ["a word stays", "support", "support"],
  ])("a horizontal line: %s", (_, label, want) => {
    const s: Shape = { id: 1, color: "#000", kind: "hline", price: 1.1, label };
    expect(dragShape(s, "body", from, to, 5)).toMatchObject({ price: 1.1025, label: want });
  });

  it("moves a handle alone and a body by the pointer's difference; a vertical line takes the new time", () => {
    const t: Shape = { id: 1, color: "#000", kind: "trend", a: { timeMs: T0, price: 1 }, b: { timeMs: T0 + M15, price: 2 } };
    expect(dragShape(t, "b", from, to, 5)).toMatchObject({ a: t.a, b: to });
    expect(dragShape(t, "body", from, to, 5)).toMatchObject({ a: { timeMs: T0 + M15, price: 1.0025 }, b: { timeMs: T0 + 2 * M15, price: 2.0025 } });
    const v: Shape = { id: 2, color: "#000", kind: "vline", timeMs: T0, label: "x" };
    expect(dragShape(v, "body", from, to, 5)).toMatchObject({ timeMs: T0 + M15, label: "2024-03-15 00:15" });
  });
});

describe("the stored list", () => {
  it("keeps every member a save writes, drops broken objects and makes ids unique", () => {
    const rect = { id: 2, kind: "rect", color: "#ef4444", a: { timeMs: T0, price: 1 }, b: { timeMs: T0 + 1, price: 2 }, fillOpacity: 0.3, lineWidth: 2, label: "zone", locked: true };
    const stored = [
      rect,
      { id: 2, kind: "hline", price: 1.1, label: "x".repeat(130), locked: true },
      { kind: "vline", timeMs: T0 },
      { id: 7, kind: "trend", a: { timeMs: T0, price: Number.NaN }, b: { timeMs: T0, price: 1 } },
      { id: 8, kind: "circle", price: 1 },
      { id: 9, kind: "text", timeMs: T0, price: 1, text: "t".repeat(250), color: "c".repeat(40) },
      "junk",
    ];
    const read = normalizeShapes(stored);
    expect(read.map((s) => [s.id, s.kind])).toEqual([
      [2, "rect"],
      [10, "hline"],
      [11, "vline"],
      [9, "text"],
    ]);
    expect(read[0]).toEqual(rect);
    expect(read[1]).toMatchObject({ color: "#3b82f6", locked: true, label: "x".repeat(120) });
    expect(read[3]).toMatchObject({ text: "t".repeat(200), color: "c".repeat(32) });
    expect(normalizeShapes(Array.from({ length: 510 }, (_, i) => ({ id: i + 1, kind: "hline", price: 1 })))).toHaveLength(500);
  });
});

it("the measuring text: signed difference, percentage and bar count", () => {
  expect(measureText({ timeMs: 0, price: 1.1 }, { timeMs: 0, price: 1.0989 }, 5, 12)).toBe("-0.00110 (-0.10%) · 12K");
  expect(measureText({ timeMs: 0, price: 100 }, { timeMs: 0, price: 102 }, 2, null)).toBe("+2.00 (+2.00%)");
});
