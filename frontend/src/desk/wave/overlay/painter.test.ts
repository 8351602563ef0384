import { describe, expect, it } from "vitest";
import type { OverlayHitRegion, OverlayLabel, OverlayNode, OverlaySegment, WaveOverlayModel } from "./model";
import { depthLimit, paintWaveOverlay, type PainterInput, type PaintResult, TONES, thinLabels } from "./painter";
import { HitIndex, hitTestScan } from "./hitTest";
import { at } from "./fixtures.testkit";

// one bar = 10 px from x 0; price 100 at y 300, 1 px per 0.1
const timeToX = (t: number) => (t - at(0)) / 6000;
const priceToY = (p: number) => 300 - (p - 100) * 10;
const VIEW = { x: 0, y: 0, width: 800, height: 600 };

function model(extra: Partial<WaveOverlayModel>): WaveOverlayModel {
  return {
    revision: "", mode: "hybrid", focusedCandidateId: "c1", primaryCandidateId: "c1", globalHypothesisId: null, comparisonCandidateId: null,
    segments: [], nodes: [], labels: [], channels: [], targetZones: [], invalidationLines: [], hitRegions: [], ...extra,
  };
}

function paint(m: WaveOverlayModel, extra: Partial<PainterInput> = {}): PaintResult {
  return paintWaveOverlay({
    model: m, timeToX, priceToY, viewport: VIEW, visibleTimeRange: { from: at(0), to: at(80) }, visibleLogicalRange: { from: 0, to: 80 },
    reserved: [], hoveredHitId: null, selectedHitId: null, ...extra,
  });
}

const seg = (id: string, role: OverlaySegment["role"], a: [number, number], b: [number, number], extra: Partial<OverlaySegment> = {}): OverlaySegment => ({
  id, candidateId: "c1", role, state: "confirmed",
  from: { pivotId: "", timeMs: at(a[0]), price: a[1] }, to: { pivotId: "", timeMs: at(b[0]), price: b[1] }, ...extra,
});
const node = (id: string, bar: number, price: number, extra: Partial<OverlayNode> = {}): OverlayNode => ({
  id, candidateId: "c1", pivotId: id, timeMs: at(bar), price, label: "1", state: "confirmed", constraint: "none", degreeDepth: 0, ...extra,
});
const label = (n: OverlayNode, priority: OverlayLabel["priority"] = "intermediate", extra: Partial<OverlayLabel> = {}): OverlayLabel => ({
  id: `label:${n.id}`, nodeId: n.id, text: n.label, priority, degreeDepth: n.degreeDepth, hypothesisRole: n.hypothesisRole, ...extra,
});
const hit = (id: string, kind: OverlayHitRegion["kind"], geometry: OverlayHitRegion["geometry"], extra: Partial<OverlayHitRegion> = {}): OverlayHitRegion => ({
  id, kind, context: "focused", candidateId: "c1", geometry, ...extra,
});
const lines = (r: PaintResult) => r.commands.filter((c) => c.type === "line");
const labels = (r: PaintResult) => r.commands.flatMap((c) => (c.type === "label" ? [c.text] : []));

describe("wave overlay painter", () => {
  it("limits the degree depth by the visible bar count", () => {
    const table: [number | null, boolean, number][] = [
      [400, false, 0], [321, false, 0], [320, false, 1], [141, false, 1], [140, false, 2], [100, true, 3], [101, true, 2],
      [57, false, 2], [56, false, 3], [null, false, 1],
    ];
    for (const [n, sel, want] of table) expect(depthLimit(n === null ? null : { from: 0, to: n }, sel), `${n} ${sel}`).toBe(want);
  });

  it("draws only depth-0 global items and focused items at 400 visible bars", () => {
    const g = (id: string, depth: number) => seg(id, "globalPrimary", [0, 100], [10, 110], { candidateId: "h1", hypothesisRole: "primary", degreeDepth: depth, treeNodeId: id, subtreeRank: 1 });
    const m = model({
      segments: [g("g0", 0), g("g1", 1), g("g2", 2), seg("p", "primary", [0, 100], [10, 110]), seg("r", "recursive", [0, 100], [5, 105], { degreeDepth: 1 })],
    });
    const widths = (r: PaintResult) => lines(r).map((c) => (c.type === "line" ? c.width : 0));
    expect(widths(paint(m, { visibleLogicalRange: { from: 0, to: 400 } }))).toEqual([2.8, 2]);
    // zoomed in, the deeper items come back in role order
    expect(widths(paint(m, { visibleLogicalRange: { from: 0, to: 50 } }))).toEqual([2.8, 1.9, 1.3, 2, 1.55]);
  });

  it("picks tones, dashes and widths by role, state, depth and rank", () => {
    const g = { candidateId: "h1", hypothesisRole: "primary" };
    const table: [OverlaySegment, string, number[], number][] = [
      [seg("a", "global", [0, 100], [1, 101]), TONES.skeleton, [], 0.85],
      [seg("b", "globalPrimary", [0, 100], [1, 101], { ...g, degreeDepth: 0, subtreeRank: 2 }), TONES.globalPrimaryRank2, [4, 5], 2.35],
      [seg("c", "globalPrimary", [0, 100], [1, 101], { ...g, state: "unresolved" }), TONES.unresolved, [7, 5], 2.8],
      [seg("d", "globalAlternative", [0, 100], [1, 101], { ...g, hypothesisRole: "alternative" }), TONES.alternative, [8, 6], 2.45],
      [seg("e", "globalPrimary", [0, 100], [1, 101], { ...g, state: "invalid" }), TONES.invalidGlobal, [], 2.8],
      [seg("f", "primary", [0, 100], [1, 101], { state: "invalid" }), TONES.invalid, [], 2],
      [seg("h", "primary", [0, 100], [1, 101], { state: "developing" }), TONES.primary, [7, 5], 2],
      [seg("i", "recursive", [0, 100], [1, 101], { degreeOffset: 3, degreeDepth: 1 }), TONES.recursive, [], 1.19],
      [seg("j", "ghost", [0, 100], [1, 101]), TONES.ghost, [3, 5], 1.2],
    ];
    for (const [s, tone, dash, width] of table) {
      const [c] = lines(paint(model({ segments: [s] }), { visibleLogicalRange: { from: 0, to: 50 } }));
      expect(c, s.id).toMatchObject({ tone, dash });
      expect(c.type === "line" && c.width, s.id).toBeCloseTo(width, 9);
    }
  });

  it("drops a label whose eight places are all taken but keeps its node", () => {
    const n = node("n", 40, 110);
    const m = model({ nodes: [n], labels: [label(n)] });
    expect(labels(paint(m))).toEqual(["1"]);
    const blocked = paint(m, { reserved: [{ x: 300, y: 150, width: 200, height: 100 }] });
    expect(labels(blocked)).toEqual([]);
    expect(blocked.commands.filter((c) => c.type === "node")).toHaveLength(1);
  });

  it("keeps labels off drawn lines and earlier labels", () => {
    // a node in the middle of a steep line: the first offset straight above sits on the line
    const n = node("n", 40, 110);
    const m = model({ nodes: [n], labels: [label(n, "origin")], segments: [seg("s", "primary", [40, 100], [40, 120])] });
    const [l] = paint(m).commands.filter((c) => c.type === "label");
    expect(l.type === "label" && (l.x - 6 > 400 + 2 || l.x - 6 + 22 < 400 - 2)).toBe(true);
    // two labels on the same node spot cannot share a place
    const twin = node("m", 40, 110, { candidateId: "c2" });
    const both = paint(model({ nodes: [n, twin], labels: [label(n), label(twin)] })).commands.filter((c) => c.type === "label");
    expect(new Set(both.map((c) => (c.type === "label" ? `${c.x},${c.y}` : ""))).size).toBe(2);
  });

  it("thins depth-2 labels to 42, or 120 with a selected global node, keeping the non-intermediate ones", () => {
    const list = Array.from({ length: 200 }, (_, i) => ({ label: { id: `l${i}`, nodeId: "", text: "", degreeDepth: 2, priority: i === 150 ? "current" : "intermediate" } as OverlayLabel }));
    const kept = thinLabels(list, 42);
    expect(kept).toHaveLength(42);
    expect(kept.some((k) => k.label.id === "l150")).toBe(true);
    expect(kept[0].label.id).toBe("l2"); // floor(0.5 × 199 / 41)
    expect(thinLabels(list, 120)).toHaveLength(120);
    expect(thinLabels(list.slice(0, 30), 42)).toHaveLength(30);
  });

  it("paints zones open to the right edge, full-width invalidation lines and hides compared items outside compare mode", () => {
    const m = model({
      targetZones: [{ id: "z", candidateId: "c1", fromTimeMs: at(50), toTimeMs: null, lowerPrice: 105, upperPrice: 110, status: "applied" }],
      invalidationLines: [{ id: "i", candidateId: "c1", price: 95, relation: "below", messageKey: "wave.x" }],
      segments: [seg("cmp", "comparison", [0, 100], [10, 90], { candidateId: "c2" })],
      nodes: [node("q", 10, 90, { candidateId: "c2" })],
    });
    const r = paint(m);
    expect(r.commands[0]).toEqual({ type: "rect", x: 500, y: 200, width: 300, height: 50, tone: TONES.zone });
    expect(lines(r)).toEqual([{ type: "line", x1: 0, y1: 350, x2: 800, y2: 350, tone: TONES.invalidation, dash: [7, 5], width: 1.2 }]);
    expect(r.commands.some((c) => c.type === "node")).toBe(false);
    const cmp = paint({ ...m, mode: "compare", comparisonCandidateId: "c2" });
    expect(cmp.commands.filter((c) => c.type === "node")).toMatchObject([{ tone: TONES.comparison }]);
  });
});

describe("wave hit test", () => {
  const regions = (m: WaveOverlayModel) => paint(m).regions;

  it("orders nodes before segments, keeps to the reach and lets the nearer one win", () => {
    const m = model({
      hitRegions: [
        hit("hit:node:n", "node", { kind: "point", timeMs: at(40), price: 110 }),
        hit("hit:seg", "segment", { kind: "segment", fromTimeMs: at(0), fromPrice: 110, toTimeMs: at(80), toPrice: 110 }),
        hit("hit:zone", "targetZone", { kind: "priceBand", fromTimeMs: at(60), toTimeMs: null, lowerPrice: 90, upperPrice: 95 }),
      ],
    });
    const idx = new HitIndex(regions(m));
    const table: [number, number, string | null][] = [
      [400, 203, "hit:node:n"], // node 3 px away, segment 3 px away: the node wins
      [409, 200, "hit:seg"], // 9 px from the node: no node hit, the segment line is under it
      [409, 210, null], // 9 px right and 10 below: nothing
      [700, 370, "hit:zone"],
      [200, 205, "hit:seg"],
    ];
    for (const [x, y, want] of table) {
      expect(idx.hit(x, y)?.id ?? null, `${x},${y}`).toBe(want);
      expect(hitTestScan(idx.regions, x, y)?.id ?? null, `${x},${y}`).toBe(want);
    }
  });

  it("prefers the deeper degree, then the primary hypothesis, among equal nodes", () => {
    const p = { kind: "point" as const, timeMs: at(10), price: 100 };
    const m = model({
      hitRegions: [
        hit("hit:a", "node", p, { hypothesisRole: "alternative", degreeDepth: 1, context: "global" }),
        hit("hit:b", "node", p, { hypothesisRole: "primary", degreeDepth: 1, context: "global" }),
        hit("hit:c", "node", p, { hypothesisRole: "primary", degreeDepth: 0, context: "global" }),
      ],
    });
    expect(new HitIndex(paint(m, { visibleLogicalRange: { from: 0, to: 50 } }).regions).hit(100, 300)?.id).toBe("hit:b");
  });

  it("drops regions of hidden depths and outside the viewport", () => {
    const m = model({
      hitRegions: [
        hit("hit:deep", "segment", { kind: "segment", fromTimeMs: at(0), fromPrice: 100, toTimeMs: at(10), toPrice: 101 }, { degreeDepth: 2 }),
        hit("hit:off", "node", { kind: "point", timeMs: at(500), price: 100 }),
      ],
    });
    expect(paint(m, { visibleLogicalRange: { from: 0, to: 400 }, visibleTimeRange: null }).regions).toEqual([]);
  });
});
