import { describe, expect, it } from "vitest";
import { readChanMtfReply, readChanReply } from "./chanLayers";
import { currentOf, effectiveFilter, explainedEvidence, inspectorCounts, mtfFilterOptions, mtfLinks, recentHypothesisChanges, shortId } from "./chanInspectorModel";

const reply = (analysis: Record<string, unknown>) => readChanReply({ timeframe: "M15", analysis: { algorithmVersion: "chan-v2", ruleProfile: "strict", ...analysis } })!;
const ev = (ruleId: string) => [{ ruleId, status: "pass" }];

describe("the inspector's current objects and counts", () => {
  it("takes the last member that is neither invalidated nor replaced", () => {
    expect(currentOf([{ id: 1, state: "confirmed" }, { id: 2, state: "developing" }, { id: 3, state: "invalidated" }, { id: 4, state: "replaced" }])).toEqual({ id: 2, state: "developing" });
    expect(currentOf([{ id: 1, state: "invalidated" }])).toBeNull();
  });

  it("counts a hypothesis only in v2", () => {
    const a = reply({ segments: [{}, {}], zhongshus: [{}], trends: [{}], currentSegmentHypothesis: { state: "developing" }, segmentHypothesisHistory: [{}, {}, {}] });
    expect(inspectorCounts(a, "v2")).toMatchObject({ formal: 4, formalDetail: "2 线段 · 1 中枢 · 1 走势", hypotheses: 1, hypothesisDetail: "当前 1 · 历史 3" });
    expect(inspectorCounts(a, "v1")).toMatchObject({ hypotheses: 0, hypothesisDetail: "V1 不启用独立线段假设" });
  });

  it.each([
    ["the latest buy/sell point", { buySellPoints: [{ evidence: ev("P1") }, { evidence: ev("P2") }], divergences: [{ evidence: ev("D") }] }, "v2", "P2"],
    ["else the latest divergence", { divergences: [{ evidence: ev("D1") }, { evidence: ev("D2") }], currentSegmentHypothesis: { evidence: ev("H") } }, "v2", "D2"],
    ["else the hypothesis (v2)", { currentSegmentHypothesis: { evidence: ev("SEG-HYP-V2-003") }, segments: [{ state: "confirmed", evidence: ev("S") }] }, "v2", "SEG-HYP-V2-003"],
    ["else the current segment", { currentSegmentHypothesis: { evidence: ev("H") }, segments: [{ state: "confirmed", evidence: ev("S1") }, { state: "replaced", evidence: ev("S2") }] }, "v1", "S1"],
  ])("explains %s", (_n, analysis, variant, rule) => expect(explainedEvidence(reply(analysis), variant).map((e) => e.ruleId)).toEqual([rule]));
});

describe("the hypothesis history", () => {
  it("shows the last five, newest first, with lineage and outcome", () => {
    const history = Array.from({ length: 7 }, (_, i) => ({ direction: "up", state: "invalidated", currentEndPrice: i, missingConfirmation: ["等待破坏", "等待确认"], previousEndpointLineageId: `p${i}` }));
    history[6] = { direction: "down", state: "promotedToSegment", currentEndPrice: 6, promotedSegmentId: "seg-9", previousEndpointLineageId: "lineage-0123456789abcdefghijklmnop", replacementEndpointLineageId: "r6" } as never;
    const items = recentHypothesisChanges(reply({ segmentHypothesisHistory: history }));
    expect(items.map((i) => i.endPrice)).toEqual([6, 5, 4, 3, 2]);
    expect(items[0]).toEqual({ heading: "向下 · 已晋升为正式线段", endPrice: 6, outcome: "seg-9", lineage: "端点 lineage：lineage-0…ghijklmnop → r6", promoted: true });
    expect(items[1]).toMatchObject({ heading: "向上 · 已失效", outcome: "等待破坏 · 等待确认", lineage: "端点 lineage：p5 → 尚无合法替代端点", promoted: false });
  });

  it.each([
    ["short ids stay", "abc", "abc"],
    ["22 characters stay", "a".repeat(22), "a".repeat(22)],
    ["longer ones keep 9 and 10", "0123456789012345678901234", "012345678…5678901234"],
  ])("%s", (_n, id, want) => expect(shortId(id)).toBe(want));
});

describe("multi-timeframe links", () => {
  const node = (id: string, tf: string, kind: string, parentId: string | null, end: number, extra: Record<string, unknown> = {}) => ({
    id, timeframe: tf, kind, parentId, parentLinkState: parentId ? "active" : null, sourceRange: { startRawIndex: end - 5, endRawIndex: end }, sourceTimeRange: { endTimeMsExclusive: end }, ...extra,
  });
  const nodes = [
    node("P1", "H4", "segment", null, 100),
    node("P2", "H4", "zhongshu", null, 200),
    ...Array.from({ length: 14 }, (_, i) => node(`c${i}`, "H1", "bi", i % 2 ? "P1" : "P2", 10 * i, i === 13 ? { parentLinkState: "parentInvalidated" } : {})),
    node("orphan", "H1", "bi", "missing", 999),
  ];
  const mtf = readChanMtfReply({ analysis: { frames: ["H1", "H4"], nodes, rootNodeIds: ["P1", "P2"] } })!;

  it("lists up to 12 links, latest child end first, with their state and ranges", () => {
    const { links, total } = mtfLinks(mtf, "", "");
    expect(total).toBe(14);
    expect(links.map((l) => l.child.id)).toEqual(["c13", "c12", "c11", "c10", "c9", "c8", "c7", "c6", "c5", "c4", "c3", "c2"]);
    expect(links[0]).toMatchObject({ invalidated: true, ranges: "父 [95, 100] · 子 [125, 130]" });
    expect(links[1].invalidated).toBe(false);
  });

  it("filters by timeframe and kind, and a value that no longer occurs returns to all", () => {
    expect(mtfFilterOptions(mtf)).toEqual({ timeframes: ["H4", "H1"], kinds: ["bi", "segment", "zhongshu"] });
    expect(mtfLinks(mtf, "", "zhongshu").links.every((l) => l.parent.id === "P2")).toBe(true);
    expect(mtfLinks(mtf, "", "fractal")).toEqual({ links: [], total: 14 });
    expect(effectiveFilter("D1", mtfFilterOptions(mtf).timeframes)).toBe("");
    expect(effectiveFilter("H4", mtfFilterOptions(mtf).timeframes)).toBe("H4");
  });
});
