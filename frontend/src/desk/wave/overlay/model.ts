// The wave overlay model: a flat, id-keyed list of what the chart draws over its candles,
// in chart coordinates (time in ms, price). Pure over its inputs; the painter turns it into
// pixels. The `revision` text lets the desk skip repaints when nothing that shapes it changed.
// The build runs in stages: the global structure (globalStage), kept per structure and bars,
// and the focused count with its projection and ghosts (focusedStage); here they are put
// together in the model's order.

import { overlayAnalysis, overlayCandidates, overlayFrame, pivotIdsOf, type OverlayFrame, type OverlayPivot } from "./inputs";
import { addManualGhost, addNodes, addProjection, addRecursive, addSegments, addTeachingGhost, anchorList, isV5Parent, type Ctx } from "./focusedStage";
import { globalItems, primaryHypothesis } from "./globalStage";
import {
  byId, emptyItems, fin, ITEM_KEYS, ORDER,
  type BuildOptions, type OverlayItems, type OverlayMode, type WaveOverlayInputs, type WaveOverlayModel,
} from "./modelItems";

export { ROLE_ORDER } from "./modelItems";
export type {
  BuildOptions, ChannelLine, ChartBar, HitGeometry, HitKind, ItemState, LabelPriority, OverlayChannel, OverlayHitRegion,
  OverlayInvalidationLine, OverlayItems, OverlayLabel, OverlayMode, OverlayNode, OverlaySegment, OverlayTargetZone,
  SegmentEnd, SegmentRole, TreeFields, WaveOverlayInputs, WaveOverlayModel,
} from "./modelItems";
export { BarRanges, spanContained } from "./barRanges";
export { channelPriceAt, isV5Parent, MICROTICKS_PER_TICK } from "./focusedStage";
export { hypothesisRoots, primaryHypothesis, type HypothesisRoots } from "./globalStage";

function uniq<T extends { id: string }>(list: T[]): T[] {
  const seen = new Set<string>();
  return list.filter((x) => (seen.has(x.id) ? false : (seen.add(x.id), true)));
}

function revisionOf(inp: WaveOverlayInputs, focused: string | null, hypothesis: string | null, comparison: string | null): string {
  const a = inp.display?.analysis;
  const g = inp.globalStructure;
  const m = inp.manualPreview;
  const t = inp.teachingAnswer;
  const s = inp.settings;
  return JSON.stringify({
    resultFingerprint: inp.display?.constrainedResult?.resultFingerprint ?? a?.context?.resultFingerprint ?? null,
    focusedCandidateId: focused,
    globalHypothesisId: hypothesis,
    comparisonCandidateId: comparison,
    constraintsRevision: inp.constraintsRevision ?? null,
    constraints: [...inp.constraints].sort(byId),
    display: {
      showChannels: s.showChannels, showTimeWindows: s.showTimeWindows, showHigherContext: s.showHigherContext,
      showLowerContext: s.showLowerContext,
    },
    mode: inp.mode,
    globalStructure: g
      ? { projectId: g.projectId, dataRevision: g.dataRevision, cursorIndex: g.cursorIndex, granularity: g.granularity, segmentCount: g.segments.length, truncated: !!g.truncated }
      : null,
    manualPreview: m
      ? { candidateId: m.candidateId, pivotId: m.pivotId, preview: m.preview, snappedPivotId: m.snappedPivotId ?? null, lightweightConflict: m.lightweightConflict ?? null, anchors: m.anchors }
      : null,
    teachingAnswer: t ? { id: t.id, result: t.result, anchors: t.anchors } : null,
  });
}

/** The desk's overlay mode: the global structure mode wins, then a drag preview, then a comparison. */
export function overlayMode(structureMode: string, manualPreview: unknown, comparisonCandidateId: string | null): OverlayMode {
  if (structureMode === "global") return "global";
  if (manualPreview) return "manualPreview";
  return comparisonCandidateId ? "compare" : "hybrid";
}

export function buildWaveOverlay(inp: WaveOverlayInputs, options: BuildOptions = {}): WaveOverlayModel {
  const b: OverlayItems = emptyItems();
  const g = inp.globalStructure;
  const hypothesis = g ? primaryHypothesis(g)?.id ?? null : null;
  const global = g ? globalItems(g, options.skipContainment ? null : inp.bars) : null;

  const analysis = overlayAnalysis(inp.display);
  const frame = overlayFrame(analysis?.primary);
  const candidates = overlayCandidates(frame);
  const wanted = inp.display?.selectedCandidateId ?? inp.display?.displayedCandidateId ?? null;
  const focus = inp.mode !== "global" && analysis && wanted ? candidates.find((c) => c.id === wanted) ?? null : null;
  let comparison: string | null = null;

  if (focus && analysis && frame) {
    const pivots = new Map<string, OverlayPivot>();
    for (const p of frame.pivots ?? []) if (p.id && fin(p.timeMs) && fin(p.price)) pivots.set(p.id, p);
    const ctx: Ctx = { b, pivots, constraints: inp.constraints, barTimes: inp.barTimes, settings: inp.settings };
    const anchorIds = anchorList(focus).map((a) => a.pivotId);
    const otherId = inp.display?.comparisonCandidateId;
    const other = inp.mode === "compare" && otherId && otherId !== focus.id ? candidates.find((c) => c.id === otherId) : undefined;
    if (!other) {
      addSegments(ctx, focus, anchorIds, "primary");
      addNodes(ctx, focus, pivotIdsOf(focus));
      addRecursive(ctx, frame, focus);
    } else {
      comparison = other.id;
      const p = pivotIdsOf(focus), q = pivotIdsOf(other);
      let r = 0;
      while (r < p.length && r < q.length && p[r] === q[r]) r++;
      const from = Math.max(0, r - 1);
      addSegments(ctx, focus, p.slice(0, r), "primary");
      addSegments(ctx, focus, p.slice(from), "primary");
      addSegments(ctx, other, q.slice(from), "comparison");
      addNodes(ctx, focus, p);
      addNodes(ctx, other, q.slice(r));
      if (!isV5Parent(analysis, other)) addProjection(ctx, other);
    }
    if (!isV5Parent(analysis, focus)) addProjection(ctx, focus);
    const context = (f: OverlayFrame | undefined, role: "higher" | "lower") => {
      const sel = overlayCandidates(f).find((c) => c.id === f?.selectedCandidateId);
      if (!f || !sel || sel.isCurrent === false) return;
      const fctx: Ctx = { ...ctx, pivots: new Map((f.pivots ?? []).filter((x) => x.id && fin(x.timeMs) && fin(x.price)).map((x) => [x.id, x])) };
      addSegments(fctx, sel, anchorList(sel).length ? anchorList(sel).map((a) => a.pivotId) : pivotIdsOf(sel), role);
    };
    if (inp.settings.showHigherContext) context(overlayFrame(analysis.higher), "higher");
    if (inp.settings.showLowerContext) context(overlayFrame(analysis.lower), "lower");
    if (inp.manualPreview) addManualGhost(ctx, focus, inp.manualPreview);
    if (inp.teachingAnswer) addTeachingGhost(ctx, inp.teachingAnswer);
  }

  const focused = focus?.id ?? null;
  return {
    revision: revisionOf(inp, focused, hypothesis, comparison),
    mode: inp.mode,
    focusedCandidateId: focused,
    primaryCandidateId: focused,
    globalHypothesisId: hypothesis,
    comparisonCandidateId: comparison,
    ...mergeItems(global, finishItems(b)),
  };
}

/** Each list without repeated ids, in the model's order. */
function finishItems(b: OverlayItems): OverlayItems {
  const out = emptyItems();
  for (const k of ITEM_KEYS) (out[k] as unknown[]) = uniq(b[k] as { id: string }[]).sort(ORDER[k] as (x: unknown, y: unknown) => number);
  return out;
}

/**
 * Two finished item sets as one; their ids never meet (global items carry their own prefixes).
 * The focused part is small beside thousands of global items: each of its items finds its place
 * by a binary search, and the global runs between them are copied whole. Equal items keep the
 * global one first, as a plain merge would.
 */
function mergeItems(a: OverlayItems | null, b: OverlayItems): OverlayItems {
  if (!a) return b;
  const out = emptyItems();
  for (const k of ITEM_KEYS) {
    const x = a[k] as unknown[], y = b[k] as unknown[], cmp = ORDER[k] as (p: unknown, q: unknown) => number;
    if (!y.length) { (out[k] as unknown[]) = x.slice(); continue; }
    const list: unknown[] = new Array(x.length + y.length);
    let from = 0, at = 0;
    for (const item of y) {
      let lo = from, hi = x.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (cmp(x[mid], item) <= 0) lo = mid + 1; else hi = mid;
      }
      for (let i = from; i < lo; i++) list[at++] = x[i];
      list[at++] = item;
      from = lo;
    }
    for (let i = from; i < x.length; i++) list[at++] = x[i];
    (out[k] as unknown[]) = list;
  }
  return out;
}
