import { describe, expect, it } from "vitest";
import {
  addSystem,
  defaultStructureLayers,
  normalizeStructureLayers,
  readStructureReply,
  removeSystem,
  setPlainLayer,
  setSubLayer,
  setSystemVisible,
  structureRequest,
  structureShapes,
  type StructureLayers,
} from "./structureLayers";
import { patternMarkers, scanCandlePatterns, type PatternBar } from "./candlePatterns";
import { chartMenu, type ChartMenuActions } from "./chartMenu";

const base = defaultStructureLayers();
const on = (patch: Partial<StructureLayers>): StructureLayers => ({ ...base, ...patch });

describe("structure layer switches", () => {
  it.each([
    ["adding SMC turns all three sub-layers on", addSystem(base, "smc"), on({ smcSystemAdded: true, smcSystemVisible: true, smcBosChoch: true, smcFvg: true, smcOrderBlock: true })],
    [
      "adding Chan leaves the multi-timeframe layer off",
      addSystem(base, "chanlun"),
      on({ chanlunSystemAdded: true, chanlunSystemVisible: true, chanlunFractals: true, chanlunStrokes: true, chanlunCenters: true, chanlunSegments: true, chanlunTrends: true, chanlunSignals: true }),
    ],
    ["adding a hidden system only shows it", addSystem(on({ smcSystemAdded: true, smcFvg: true }), "smc"), on({ smcSystemAdded: true, smcSystemVisible: true, smcFvg: true })],
    ["hiding keeps the switches", setSystemVisible(addSystem(base, "smc"), "smc", false), on({ smcSystemAdded: true, smcBosChoch: true, smcFvg: true, smcOrderBlock: true })],
    ["showing a fresh system switches its sub-layers on", setSystemVisible(base, "smc", true), addSystem(base, "smc")],
    ["removing clears every switch, Chan's multi-timeframe layer too", removeSystem(setSubLayer(addSystem(base, "chanlun"), "chanlunMtf", true), "chanlun"), base],
    ["only FVG from outside adds SMC visible with FVG alone", setSubLayer(base, "smcFvg", true), on({ smcSystemAdded: true, smcSystemVisible: true, smcFvg: true })],
    ["a sub-layer of a hidden added system keeps it hidden", setSubLayer(on({ smcSystemAdded: true, smcFvg: true }), "smcOrderBlock", true), on({ smcSystemAdded: true, smcFvg: true, smcOrderBlock: true })],
  ])("%s", (_name, got, want) => expect(got).toEqual(want));

  it.each([
    ["nothing stored", undefined, base],
    ["the older nested SMC form", { smc: { fvg: true } }, on({ smcSystemAdded: true, smcSystemVisible: true, smcFvg: true })],
    ["flags stored as {enabled}", { supplyDemand: { enabled: true }, harmonic: true }, on({ supplyDemand: true, harmonicPatterns: true })],
    ["an explicit hidden system", { smcFvg: true, smcSystemVisible: false }, on({ smcSystemAdded: true, smcFvg: true })],
    ["nested Chan with variant v2", { chanlun: { strokes: true, variant: "v2" } }, on({ chanlunSystemAdded: true, chanlunSystemVisible: true, chanlunStrokes: true, chanlunVariant: "v2" })],
    ["an unknown variant", { chanlunVariant: "v3" }, base],
    ["a wrong type", [1, 2], base],
  ])("loads %s", (_name, raw, want) => expect(normalizeStructureLayers(raw)).toEqual(want));
});

describe("structure batch request", () => {
  it("asks nothing when supply/demand, SMC and harmonic are all off", () => {
    expect(structureRequest(base)).toBeNull();
    expect(structureRequest(addSystem(base, "chanlun"))).toBeNull();
    expect(structureRequest(setSystemVisible(addSystem(base, "smc"), "smc", false))).toBeNull();
  });
  it("sends settings only for what is on", () => {
    expect(structureRequest(on({ supplyDemand: true }))).toEqual({
      supplyDemand: true,
      smc: false,
      harmonic: false,
      chanlun: false,
      supplyDemandSettings: { mode: "standard", showRetests: true, highQualityOnly: false, maxZones: 6 },
    });
    const r = structureRequest(setPlainLayer(addSystem(base, "smc"), "harmonicPatterns", true))!;
    expect(Object.keys(r).sort()).toEqual(["chanlun", "harmonic", "harmonicSettings", "smc", "smcSettings", "supplyDemand"]);
    expect(r.smcSettings).toEqual({ showMitigated: true, showBroken: false, maxEvents: 14, maxZones: 12, maxFvgZones: 6, maxOrderBlocks: 6 });
    expect(r.harmonicSettings).toEqual({ maxPatterns: 6, minScore: 58, includeForming: true });
  });
});

const pts = (n: number) => Array.from({ length: n }, (_, k) => ({ timeMs: 1000 * (k + 1), price: 1.1 + k / 1000 }));
const reply = readStructureReply({
  supplyDemandZones: [
    { kind: "supply", grade: "A", score: 81.6, status: "fresh", strength: "premium", startMs: 1000, endMs: 500, top: 1.123456, bottom: 1.12 },
    { kind: "demand", grade: "B", score: 64.2, status: "mitigated", strength: "normal", startMs: 2000, endMs: 9000, top: 1.1, bottom: 1.09 },
  ],
  smc: {
    events: [{ direction: "bullish", swingTimeMs: 1000, timeMs: 4000, price: 1.11, label: "BOS" }],
    zones: [
      { kind: "fvg-bullish", status: "open", label: "FVG", startMs: 1000, endMs: 3000, top: 1.12, bottom: 1.11 },
      { kind: "order-block-bearish", status: "mitigated", label: "OB", startMs: 1000, endMs: 3000, top: 1.13, bottom: 1.125 },
    ],
  },
  harmonic: {
    patterns: [
      { name: "Gartley", direction: "bullish", forming: false, score: 72.4, quality: "A", points: pts(5), prz: { startMs: 5000, endMs: 6000, top: 1.1, bottom: 1.09 } },
      { name: "Bat", direction: "bearish", forming: false, score: 70, quality: "B", points: pts(4), prz: null },
    ],
    forming: [{ name: "Crab", direction: "bearish", forming: true, score: 60, quality: "C", points: pts(5), prz: { startMs: 5000, endMs: 4000, top: 1.1, bottom: 1.09 } }],
  },
});

describe("structure objects", () => {
  const all = { ...addSystem(base, "smc"), supplyDemand: true, harmonicPatterns: true };
  const shapes = structureShapes(all, reply, 5);
  const byId = (id: number) => shapes.find((s) => s.id === id)!;

  it("draws zones with their labels, fills and widths", () => {
    expect(byId(-100000)).toMatchObject({ kind: "rect", color: "#f97316", label: "供给 A 82", fillOpacity: 0.14, lineWidth: 1.8, a: { timeMs: 1000, price: 1.12346 }, b: { timeMs: 1000 } });
    expect(byId(-100001)).toMatchObject({ color: "#14b8a6", label: "需求 B 64 R", fillOpacity: 0.08, lineWidth: 1 });
    expect(byId(-200000)).toMatchObject({ color: "#38bdf8", label: "FVG", fillOpacity: 0.12, lineWidth: 1.4 });
    expect(byId(-200001)).toMatchObject({ color: "#ef4444", label: "OB M", fillOpacity: 0.06, lineWidth: 1 });
    expect(byId(-300000)).toMatchObject({ kind: "trend", color: "#22c55e", a: { timeMs: 1000, price: 1.11 }, b: { timeMs: 4000, price: 1.11 } });
    expect(byId(-300001)).toMatchObject({ kind: "text", text: "BOS" });
    expect(shapes.every((s) => s.id < 0 && s.locked)).toBe(true);
  });

  it("draws harmonic patterns with five points only, complete before forming", () => {
    expect(byId(-400000)).toMatchObject({ kind: "rect", label: "PRZ A", fillOpacity: 0.09, lineWidth: 1.8, color: "#eab308" });
    expect([-400001, -400002, -400003, -400004].map((id) => byId(id).kind)).toEqual(["trend", "trend", "trend", "trend"]);
    expect(byId(-400005)).toMatchObject({ kind: "text", text: "Gartley ↑ 72" });
    expect(shapes.some((s) => s.id <= -400010 && s.id > -400020)).toBe(false);
    expect(byId(-400020)).toMatchObject({ label: "PRZ C", fillOpacity: 0.05, lineWidth: 1, color: "#fb7185", b: { timeMs: 5000 } });
    expect(byId(-400025)).toMatchObject({ text: "Crab 形成中 ↓ 60" });
  });

  it("keeps the bottom-to-top order and follows the switches", () => {
    const order = shapes.map((s) => Math.floor(-s.id / 100000));
    expect(order).toEqual([...order].sort((a, b) => a - b));
    const fvgOnly = structureShapes(setSubLayer(base, "smcFvg", true), reply, 5);
    expect(fvgOnly.map((s) => s.id)).toEqual([-200000]);
    expect(structureShapes(setSystemVisible(all, "smc", false), reply, 5).some((s) => s.id <= -200000 && s.id > -400000)).toBe(false);
  });
});

describe("chart menu structure presets", () => {
  it("lists the four presets first under 添加指标", () => {
    const picked: string[] = [];
    const actions = { digits: 5, lastClose: null, timeframe: "1h", offeredTimeframes: [], isEditable: () => false, prompt: () => null, onAddStructurePreset: (id: string) => picked.push(id) } as unknown as ChartMenuActions;
    const menu = chartMenu({ price: 1, target: { type: "blank" } } as never, actions);
    const add = menu.entries.find((e) => e.label === "添加指标")!;
    expect(add.children!.slice(0, 4).map((e) => e.label)).toEqual(["供需区域", "SMC 结构", "谐波形态", "缠论结构"]);
    add.children![1].run!();
    expect(picked).toEqual(["structure:smc-suite"]);
  });
});

const bar = (open: number, high: number, low: number, close: number, i = 0): PatternBar => ({ timeMs: 60_000 * i, open, high, low, close });

describe("candle pattern scan", () => {
  it.each([
    ["a tiny body is a doji", [bar(1, 2, 0.5, 1.5), bar(1.1, 1.101, 1.0995, 1.1001)], "十"],
    ["a long lower shadow after a higher close is a hammer", [bar(10, 11, 9, 10.5), bar(10, 10.22, 9.4, 10.2)], "锤"],
    ["the same shape after a lower close is a hanging man", [bar(9, 9.5, 8.5, 9.1), bar(10, 10.22, 9.4, 10.2)], "吊"],
    ["a long upper shadow after a higher close is an inverted hammer", [bar(10, 11, 9, 10.5), bar(10, 10.8, 9.98, 10.2)], "倒锤"],
    ["the same after a lower close is a shooting star", [bar(9, 9.5, 8.5, 9.1), bar(10, 10.8, 9.98, 10.2)], "射"],
    ["a full bullish body is a marubozu", [bar(9, 9.5, 8.5, 9.1), bar(10, 11.01, 9.99, 11)], "阳秃"],
    ["a bearish bar swallowed by a larger bullish one", [bar(10, 10.2, 9.4, 9.5), bar(9.4, 10.3, 9.2, 10.1)], "阳吞"],
    ["a bullish bar swallowed by a larger bearish one", [bar(9.5, 10.2, 9.4, 10), bar(10.1, 10.3, 9.2, 9.4)], "阴吞"],
    ["a bullish close into the upper half is piercing", [bar(10, 10.1, 9, 9.2), bar(9.1, 9.8, 8.9, 9.7)], "刺透"],
    ["a bearish close into the lower half is a dark cloud", [bar(9, 10.1, 8.9, 9.8), bar(9.9, 10.2, 9.1, 9.3)], "乌云"],
  ])("%s", (_name, bars, label) => {
    const hits = scanCandlePatterns(bars.map((b, i) => ({ ...b, timeMs: i * 60_000 })));
    expect(hits.find((h) => h.barIndex === 1)?.label).toBe(label);
  });

  it("needs two bars, skips flat bars and marks by bias", () => {
    expect(scanCandlePatterns([bar(1, 2, 0.5, 1.5)])).toEqual([]);
    const bars = [bar(1, 1, 1, 1, 0), bar(1.1, 1.101, 1.0995, 1.1001, 1), bar(10, 10.01, 8.99, 9, 2)];
    const hits = scanCandlePatterns(bars);
    expect(hits.map((h) => h.barIndex)).toEqual([1, 2]);
    expect(patternMarkers(hits, bars)).toEqual([
      { id: "pattern-1-十", time: 60_000, position: "belowBar", shape: "arrowUp", color: "#64748b", text: "十", size: 0.55 },
      { id: `pattern-2-${hits[1].label}`, time: 120_000, position: "aboveBar", shape: "arrowDown", color: "#ef4444", text: hits[1].label, size: 0.55 },
    ]);
  });
});
