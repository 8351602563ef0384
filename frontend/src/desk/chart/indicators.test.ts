import { describe, expect, it } from "vitest";
import { DeskDrawings } from "./deskDrawings";
import {
  alignRight,
  editedRequest,
  INDICATOR_LIBRARY,
  INDICATOR_PRESETS,
  indicatorOverlays,
  matchLibrary,
  normalizeIndicators,
  parameterSummary,
  subCharts,
  type IndicatorEntry,
  type IndicatorOutput,
} from "./indicators";
import { axisLabelBars, gridLabel, gridLabels, subChartLayout, valueRange } from "./subChart";

function desk() {
  let entries: IndicatorEntry[] = [];
  const d = new DeskDrawings({
    shapes: () => [],
    setShapes: () => {},
    indicators: () => entries,
    setIndicators: (e) => (entries = e),
    scheduleSave: () => {},
    digits: () => 5,
    bars: () => [],
    openIndicatorList: () => {},
  });
  return { d, entries: () => entries };
}

const out = (kind: string, lines: Record<string, (number | null)[]>): IndicatorOutput => ({
  kind,
  length: Object.values(lines)[0]?.length ?? 0,
  lines: Object.entries(lines).map(([name, values]) => ({ name, values })),
});

describe("the entry list", () => {
  it("adds, edits, hides, re-colours and removes entries with ids from the counter", () => {
    const t = desk();
    t.d.addPreset("rsi14");
    t.d.addPreset("rsi14");
    expect(t.entries().map((e) => [e.id, e.colorIdx, e.request])).toEqual([
      [1, 1, { kind: "rsi", period: 14 }],
      [2, 2, { kind: "rsi", period: 14 }],
    ]);
    t.d.toggleIndicator(1);
    t.d.cycleIndicatorColor(1);
    t.d.updateIndicator(2, { kind: "rsi", period: 21 });
    t.d.removeIndicator(1);
    t.d.addIndicator({ kind: "sma", period: 20 });
    // A removed id is not given again.
    expect(t.entries()).toEqual([
      { id: 2, colorIdx: 2, request: { kind: "rsi", period: 21 }, enabled: true },
      { id: 3, colorIdx: 3, request: { kind: "sma", period: 20 }, enabled: true },
    ]);
  });

  it.each([
    ["period 0 changes nothing", { period: "0" }, null],
    ["a blank field changes nothing", { period: "" }, null],
    ["14.7 becomes 14", { period: "14.7" }, { kind: "rsi", period: 14 }],
  ])("the editor: %s", (_, inputs, want) => {
    expect(editedRequest("rsi", inputs)).toEqual(want);
  });

  it("keeps the multiplier's fraction and floors the rest", () => {
    expect(editedRequest("bb", { period: "20.9", stdMult: "2.5" })).toEqual({ kind: "bb", period: 20, stdMult: 2.5 });
    expect(editedRequest("ao", {})).toEqual({ kind: "ao" });
  });

  it("reads the stored list: the first 50 valid entries, clean parameters, unique ids, colour from the id", () => {
    const stored = [
      { id: 3, request: { kind: "bb", period: 20.8, stdMult: 2.5, fast: -1, slow: "x" }, enabled: false },
      { id: 3, request: { kind: "rsi", period: 14 } },
      { request: { kind: "nope" } },
      { id: 5, colorIdx: 9, request: "rsi" },
      ...Array.from({ length: 60 }, (_, i) => ({ id: 100 + i, colorIdx: 1, request: { kind: "ema", period: 10 } })),
    ];
    const read = normalizeIndicators(stored);
    expect(read).toHaveLength(50);
    expect(read[0]).toEqual({ id: 3, colorIdx: 3, request: { kind: "bb", period: 20, stdMult: 2.5 }, enabled: false });
    expect(read[1]).toEqual({ id: 148, colorIdx: 148, request: { kind: "rsi", period: 14 }, enabled: true });
    expect(read[2]).toMatchObject({ id: 100, colorIdx: 1 });
  });
});

describe("drawing the results", () => {
  const entries: IndicatorEntry[] = [
    { id: 1, colorIdx: 1, request: { kind: "bb", period: 20, stdMult: 2 }, enabled: true },
    { id: 2, colorIdx: 2, request: { kind: "macd", fast: 12, slow: 26, signal: 9 }, enabled: true },
    { id: 3, colorIdx: 7, request: { kind: "rsi", period: 14 }, enabled: false },
    { id: 4, colorIdx: 4, request: { kind: "rsi", period: 6 }, enabled: true },
  ];
  const results = new Map<number, IndicatorOutput>([
    [1, out("bb", { upper: [3, 4], middle: [2, 3], lower: [1, 2] })],
    [2, out("macd", { macd: [1, -1], signal: [0, 0], hist: [1, -1] })],
    [3, out("rsi", { rsi: [50, 60] })],
  ]);

  it("draws a Bollinger entry as three lines in its colour, the outer two dashed", () => {
    const lines = indicatorOverlays(entries, results, 3);
    expect(lines.map((l) => [l.name, l.color, !!l.dashed, l.sourceId, l.sourceLabel])).toEqual([
      ["bb.upper", "#f97316", true, "1", "20,2"],
      ["bb.middle", "#f97316", false, "1", "20,2"],
      ["bb.lower", "#f97316", true, "1", "20,2"],
    ]);
    expect(lines[0].values).toEqual([null, 3, 4]);
  });

  it("gives MACD one sub-chart with two lines and the histogram; a hidden entry and one without a result get none", () => {
    const charts = subCharts(entries, results, 2);
    expect(charts).toHaveLength(1);
    const [macd] = charts;
    expect(macd.title).toBe("MACD(12,26,9)");
    expect(macd.series.map((s) => [s.name, s.color])).toEqual([
      ["macd", "#10b981"],
      ["signal", "#8b5cf6"],
    ]);
    expect(macd.histogram).toEqual([1, -1]);
    const shown = subCharts(entries.map((e) => ({ ...e, enabled: true })), results, 2);
    expect(shown.map((c) => [c.title, c.yFixed, c.refLines, c.series[0].color])).toEqual([
      ["MACD(12,26,9)", null, [], "#10b981"],
      // Hidden and shown again, it keeps its colour.
      ["RSI(14)", { min: 0, max: 100 }, [30, 70], "#ec4899"],
    ]);
  });

  it.each([
    ["a shorter line gets nulls in front", [1, 2], 4, [null, null, 1, 2]],
    ["a longer line keeps its last values", [1, 2, 3, 4], 2, [3, 4]],
  ])("aligning from the right: %s", (_, values, n, want) => {
    expect(alignRight(values, n)).toEqual(want);
  });

  it("with 300 bars and 280 values the first 20 bars have none", () => {
    const v = alignRight(Array.from({ length: 280 }, (_, i) => i), 300);
    expect(v.slice(0, 20).every((x) => x === null)).toBe(true);
    expect(v[20]).toBe(0);
  });
});

describe("the sub-chart's arithmetic", () => {
  it.each([
    ["no value", [], null, null, { min: 0, max: 1 }],
    ["a fixed range", [[1]], null, { min: 0, max: 100 }, { min: 0, max: 100 }],
    ["widened to 0 and padded by 8 %", [[50, 100]], null, null, { min: -8, max: 108 }],
    ["the histogram counts", [[1]], [-1], null, { min: -1.16, max: 1.16 }],
  ])("value range: %s", (_, lines, hist, fixed, want) => {
    const r = valueRange(lines.map((values) => ({ name: "x", values, color: "#000" })), hist, fixed);
    expect(r.min).toBeCloseTo(want.min, 9);
    expect(r.max).toBeCloseTo(want.max, 9);
  });

  it("labels and heights", () => {
    expect([1234.5, 12.34, 1.234, Number.NaN].map(gridLabel)).toEqual(["1235", "12.3", "1.23", "—"]);
    // One axis: as many decimals as tell its values apart, and no negative zero.
    const axes: [number[], string[]][] = [
      [[-0.0003, 0, 0.0003], ["-0.00030", "0.00000", "0.00030"]],
      [[-0.000001, -0.0000005, 0], ["-0.00000100", "-0.00000050", "0.00000000"]],
      [[-0.001, 0.0004, 0.0018], ["-0.0010", "0.0004", "0.0018"]],
      [[-12.5, 0, 12.5], ["-12.5", "0.0", "12.5"]],
      [[-0.004, -0.004, -0.004], ["0.00", "0.00", "0.00"]],
    ];
    for (const [values, want] of axes) expect(gridLabels(values), values.join(" ")).toEqual(want);
    // Few bars: each named once, never more labels than bars.
    expect(axisLabelBars(3, 4, 6)).toEqual([3, 4]);
    expect(axisLabelBars(0, 10, 4)).toEqual([0, 3, 7, 10]);
    expect(axisLabelBars(5, 5, 6)).toEqual([5]);
    // Three sub-charts under a 480 px chart: the main keeps 480 − 2 × 96.
    expect(subChartLayout(480, 3)).toEqual({ main: 288, sub: 96 });
    expect(subChartLayout(250, 2)).toEqual({ main: 128, sub: 76 });
    expect(subChartLayout(600, 0)).toEqual({ main: 600, sub: 116 });
  });
});

describe("the library", () => {
  it("lists 24 kinds and 34 presets, each preset of a known kind", () => {
    expect(INDICATOR_LIBRARY).toHaveLength(24);
    expect(INDICATOR_PRESETS).toHaveLength(34);
    const kinds = new Set(INDICATOR_LIBRARY.map((i) => i.kind));
    expect(INDICATOR_PRESETS.every((p) => kinds.has(p.request.kind))).toBe(true);
  });

  it.each([
    ["all, no search", "all", "", 24],
    ["moving averages", "ma", "", 3],
    ["search over the Chinese keywords", "all", " 布林 ", 1],
    ["search within a tab", "oscillator", "rsi", 1],
    ["nothing", "volume", "macd", 0],
  ] as const)("%s", (_, tab, q, n) => {
    expect(matchLibrary(tab, q)).toHaveLength(n);
  });

  it("summarises the parameters or describes a kind without any", () => {
    expect(parameterSummary({ kind: "bb", period: 20, stdMult: 2 })).toBe("周期 20 · 倍数 2");
    expect(parameterSummary({ kind: "obv" })).toBe("累计量能方向，辅助确认趋势。");
  });
});
