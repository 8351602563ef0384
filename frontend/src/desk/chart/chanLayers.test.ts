import { describe, expect, it } from "vitest";
import { chanDetails, chanMtfRequest, chanRequest, chanShapes, readChanReply, structureSignals } from "./chanLayers";
import { addSystem, defaultStructureLayers, setSubLayer, type StructureLayers } from "./structureLayers";

const chan = addSystem(defaultStructureLayers(), "chanlun");
const withMtf = setSubLayer(chan, "chanlunMtf", true);
const v2 = (l: StructureLayers): StructureLayers => ({ ...l, chanlunVariant: "v2" });

describe("Chan requests", () => {
  it.each([
    ["H1 under H4", "1h", "4h", { command: "jvr_compute_chan_v1_mtf", baseTimeframe: { id: "H1", durationMs: 3_600_000 }, higherTimeframes: [{ id: "H4", durationMs: 14_400_000 }] }],
    ["a lower secondary", "1h", "15m", null],
    ["the monthly secondary", "1d", "1mn", null],
    ["the monthly main timeframe", "1mn", "1w", null],
    ["no secondary", "1h", null, null],
  ])("multi-timeframe with %s", (_n, base, secondary, want) => expect(chanMtfRequest(withMtf, base, secondary)).toEqual(want));

  it("asks the variant's engine only while the system is shown", () => {
    expect(chanRequest(chan, "15m")).toEqual({ command: "jvr_compute_chan_v1", timeframe: "M15" });
    expect(chanRequest(v2(chan), "1mn")).toEqual({ command: "jvr_compute_chan_v2", timeframe: "MN1" });
    expect(chanRequest({ ...chan, chanlunSystemVisible: false }, "15m")).toBeNull();
    expect(chanMtfRequest(chan, "1h", "4h")).toBeNull();
    expect(chanDetails(withMtf, null, null, "15m").chanlunMtf).toBe("当前副周期不能作为更高固定周期时不生成父子树");
    expect(chanDetails(withMtf, null, null, null).chanlunMtf).toBe("请选择副周期");
  });
});

const point = (i: number, extra: Record<string, unknown> = {}) => ({
  id: `bsp-${i}`, kind: "firstBuy", state: "confirmed", eventTimeMs: 1000 * i, eventRawIndex: i, price: 1.085, invalidationPrice: 1.082,
  sourceSegmentIds: ["s1"], zhongshuId: "z1", evidence: [{ ruleId: " B2 ", status: "pass" }, { ruleId: "A1", status: "pass" }, { ruleId: "C", status: "fail" }], ...extra,
});
const reply = (analysis: Record<string, unknown>) => readChanReply({ timeframe: "M15", analysis: { algorithmVersion: "chan-v1", ruleProfile: "strict", ...analysis } });

describe("Chan drawing and signals", () => {
  it("draws a confirmed first buy with its invalidation line and hands it on", () => {
    const a = reply({ buySellPoints: [point(1)] });
    const shapes = chanShapes(chan, a, 5);
    expect(shapes).toEqual([
      expect.objectContaining({ kind: "text", text: "一买", price: 1.085, color: "#16a34a", timeMs: 1000 }),
      expect.objectContaining({ kind: "hline", price: 1.082, color: "#16a34a", label: "一买失效" }),
    ]);
    expect(structureSignals(a)).toEqual([
      { id: "bsp-1", kind: "buy-1", side: "buy", timeMs: 1000, index: 1, price: 1.085, invalidationPrice: 1.082, label: "一买", reason: "chan-v1 / strict · 规则证据 A1、B2 · 中枢 z1 · 失效位 1.082", segmentIds: ["s1"], zhongshuIds: ["z1"] },
    ]);
  });

  it("draws only the last 12 buy/sell points and divergences", () => {
    const segs = [{ id: "g", direction: "down", state: "confirmed", startTimeMs: 0, startPrice: 1.1, endTimeMs: 10, endPrice: 1.09, low: 1.09, high: 1.1 }];
    const a = reply({
      segments: segs,
      buySellPoints: Array.from({ length: 15 }, (_, i) => point(i, { invalidationPrice: undefined })),
      divergences: Array.from({ length: 14 }, (_, i) => ({ kind: "bullish", classification: "trend", confirmedAtTimeMs: i, laterLeg: { segmentId: "g" } })),
    });
    const texts = chanShapes({ ...chan, chanlunSegments: false }, a, 5).filter((s) => s.kind === "text");
    expect(texts.filter((t) => "text" in t && t.text === "一买").map((t) => ("timeMs" in t ? t.timeMs : 0))).toEqual(Array.from({ length: 12 }, (_, i) => 1000 * (i + 3)));
    expect(texts.filter((t) => "text" in t && t.text === "底背驰")).toHaveLength(12);
    expect(chanShapes(v2({ ...chan, chanlunSegments: false }), a, 5).some((t) => "text" in t && t.text === "趋势底背驰")).toBe(true);
  });

  it("draws the segment hypothesis only in v2, with its action", () => {
    const a = reply({ currentSegmentHypothesis: { direction: "up", state: "developing", startTimeMs: 0, startPrice: 1.08, currentEndTimeMs: 5000, currentEndPrice: 1.09, high: 1.09, low: 1.08 } });
    expect(chanShapes(chan, a, 5).some((s) => s.actionId === "chan:current-segment-hypothesis")).toBe(false);
    const shapes = chanShapes(v2(chan), a, 5);
    expect(shapes.find((s) => s.actionId === "chan:current-segment-hypothesis")).toMatchObject({ dashed: true, opacity: 0.9, color: "#7c3aed", lineWidth: 2.6 });
    expect(shapes.some((s) => "text" in s && s.text === "当前线段假设 · 发展中 ?")).toBe(true);
  });

  it("styles by state and marks the current stroke", () => {
    const bis = [
      { direction: "up", state: "confirmed", startTimeMs: 0, startPrice: 1, endTimeMs: 1, endPrice: 2, high: 2, low: 1 },
      { direction: "down", state: "developing", startTimeMs: 1, startPrice: 2, endTimeMs: 2, endPrice: 1.5, high: 2, low: 1.5 },
    ];
    const shapes = chanShapes(chan, reply({ bis, zhongshus: [{ state: "invalidated", lifecycle: "broken", startTimeMs: 0, endTimeMs: 2, zg: 1.8, zd: 1.2 }] }), 5);
    expect(shapes[0]).toMatchObject({ kind: "rect", label: "中枢·离开 失效", color: "#ef4444", dashed: true, opacity: 0.35 });
    expect(shapes[1]).toMatchObject({ kind: "trend", lineWidth: 1.15, dashed: false, opacity: 1, minPixelsPerBar: 1.5 });
    expect(shapes[2]).toMatchObject({ kind: "trend", lineWidth: 1.8, dashed: true, opacity: 0.72 });
    expect(shapes[3]).toMatchObject({ kind: "text", text: "当前笔 ?", color: "#be123c", textAlign: "right" });
  });
});
