// The Chan system on the main chart: the engine requests (single timeframe and
// multi-timeframe), the read-only drawing objects made from the analysis, the
// library counts and the structure signals handed to the report.
import { roundTo, type Shape } from "./drawings";
import type { StructureLayers } from "./structureLayers";
import { chanLayersTexts as T } from "../../i18n/chanLayers";

const TIMEFRAME_SPECS: Record<string, { id: string; durationMs: number | null }> = {
  "1m": { id: "M1", durationMs: 60_000 },
  "5m": { id: "M5", durationMs: 300_000 },
  "15m": { id: "M15", durationMs: 900_000 },
  "30m": { id: "M30", durationMs: 1_800_000 },
  "1h": { id: "H1", durationMs: 3_600_000 },
  "4h": { id: "H4", durationMs: 14_400_000 },
  "1d": { id: "D1", durationMs: 86_400_000 },
  "1w": { id: "W1", durationMs: 604_800_000 },
  "1mn": { id: "MN1", durationMs: null },
};

export const chanTimeframeId = (tf: string): string | null => TIMEFRAME_SPECS[tf]?.id ?? null;
/** The multi-timeframe specification; the monthly timeframe has no fixed duration and takes no part. */
export function chanTimeframeSpec(tf: string): { id: string; durationMs: number } | null {
  const s = TIMEFRAME_SPECS[tf];
  return s && s.durationMs !== null ? { id: s.id, durationMs: s.durationMs } : null;
}

export const CHAN_SETTINGS = { minBiCombinedSpan: 5 } as const;

export interface ChanRequest {
  command: "jvr_compute_chan_v1" | "jvr_compute_chan_v2";
  timeframe: string;
}
export interface ChanMtfRequest {
  command: "jvr_compute_chan_v1_mtf" | "jvr_compute_chan_v2_mtf";
  baseTimeframe: { id: string; durationMs: number };
  higherTimeframes: { id: string; durationMs: number }[];
}

const shown = (l: StructureLayers) => l.chanlunSystemAdded && l.chanlunSystemVisible;

export function chanRequest(l: StructureLayers, base: string): ChanRequest | null {
  const id = chanTimeframeId(base);
  if (!shown(l) || !id) return null;
  return { command: l.chanlunVariant === "v2" ? "jvr_compute_chan_v2" : "jvr_compute_chan_v1", timeframe: id };
}

export function chanMtfRequest(l: StructureLayers, base: string, secondary: string | null): ChanMtfRequest | null {
  if (!shown(l) || !l.chanlunMtf || !secondary) return null;
  const b = chanTimeframeSpec(base);
  const h = chanTimeframeSpec(secondary);
  if (!b || !h || h.durationMs <= b.durationMs) return null;
  return { command: l.chanlunVariant === "v2" ? "jvr_compute_chan_v2_mtf" : "jvr_compute_chan_v1_mtf", baseTimeframe: b, higherTimeframes: [h] };
}

// ---- the analysis as the page reads it ----

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : NaN);
const s = (v: unknown) => (typeof v === "string" ? v : "");

export interface ChanAnalysis {
  timeframe: string;
  algorithmVersion: string;
  ruleProfile: string;
  fractals: Obj[];
  bis: Obj[];
  segments: Obj[];
  zhongshus: Obj[];
  trends: Obj[];
  divergences: Obj[];
  buySellPoints: Obj[];
  currentSegmentHypothesis: Obj | null;
  segmentHypothesisHistory: Obj[];
}

/** A single-timeframe reply, or null for an error reply or anything else. */
export function readChanReply(reply: unknown): ChanAnalysis | null {
  if (!isObj(reply) || !isObj(reply.analysis)) return null;
  const a = reply.analysis;
  return {
    timeframe: s(reply.timeframe),
    algorithmVersion: s(a.algorithmVersion),
    ruleProfile: s(a.ruleProfile),
    fractals: list(a.fractals),
    bis: list(a.bis),
    segments: list(a.segments),
    zhongshus: list(a.zhongshus),
    trends: list(a.trends),
    divergences: list(a.divergences),
    buySellPoints: list(a.buySellPoints),
    currentSegmentHypothesis: isObj(a.currentSegmentHypothesis) ? a.currentSegmentHypothesis : null,
    segmentHypothesisHistory: list(a.segmentHypothesisHistory),
  };
}

export interface ChanMtfAnalysis {
  frames: unknown[];
  nodes: Obj[];
  rootNodeIds: unknown[];
}

export function readChanMtfReply(reply: unknown): ChanMtfAnalysis | null {
  if (!isObj(reply) || !isObj(reply.analysis)) return null;
  const a = reply.analysis;
  return { frames: Array.isArray(a.frames) ? a.frames : [], nodes: list(a.nodes), rootNodeIds: Array.isArray(a.rootNodeIds) ? a.rootNodeIds : [] };
}

// ---- drawing ----

const STATE_STYLE: Record<string, { dashed: boolean; opacity: number }> = {
  candidate: { dashed: true, opacity: 0.72 },
  developing: { dashed: true, opacity: 0.72 },
  structurallyComplete: { dashed: false, opacity: 0.88 },
  confirmed: { dashed: false, opacity: 1 },
  replaced: { dashed: true, opacity: 0.28 },
  invalidated: { dashed: true, opacity: 0.35 },
};
const styleOf = (state: unknown) => STATE_STYLE[s(state)] ?? STATE_STYLE.confirmed;
const SUFFIX: Record<string, string> = { candidate: " ?", developing: " ?", structurallyComplete: T.suffixStructurallyComplete, invalidated: T.suffixInvalidated, replaced: T.suffixReplaced };
export const stateSuffix = (state: unknown) => SUFFIX[s(state)] ?? "";
const LIFECYCLE: Record<string, string> = T.lifecycle;
const BSP_LABEL: Record<string, string> = T.bspLabel;
const BSP_KIND: Record<string, string> = { firstBuy: "buy-1", secondBuy: "buy-2", thirdBuy: "buy-3", firstSell: "sell-1", secondSell: "sell-2", thirdSell: "sell-3" };
const OPEN_STATES = ["candidate", "developing", "structurallyComplete"];

/** The current stroke: the last one still open, else the last one. */
export function currentStroke(bis: readonly Obj[]): Obj | null {
  for (let i = bis.length - 1; i >= 0; i--) if (OPEN_STATES.includes(s(bis[i].state))) return bis[i];
  return bis.length ? bis[bis.length - 1] : null;
}

/** The Chan objects in drawing order, ids from -500000 down (never the user's). */
export function chanShapes(l: StructureLayers, a: ChanAnalysis | null, digits: number): Shape[] {
  if (!a || !shown(l)) return [];
  const out: Shape[] = [];
  let id = -500000;
  const next = () => id--;
  const px = (v: unknown) => roundTo(n(v), digits);
  const tick = Math.pow(10, -digits);
  const ok = (...v: unknown[]) => v.every((x) => Number.isFinite(n(x)));
  const locked = { locked: true } as const;

  if (l.chanlunTrends) {
    for (const t of a.trends) {
      if (!ok(t.startTimeMs, t.endTimeMs, t.high, t.low)) continue;
      const st = styleOf(t.state);
      const dir = s(t.direction) || (s(t.kind) === "uptrend" ? "up" : s(t.kind) === "downtrend" ? "down" : "");
      out.push({
        ...locked,
        id: next(),
        kind: "rect",
        a: { timeMs: n(t.startTimeMs), price: px(t.high) },
        b: { timeMs: n(t.endTimeMs), price: px(t.low) },
        color: dir === "up" ? "#0284c7" : dir === "down" ? "#e11d48" : "#64748b",
        label: s(t.kind) === "uptrend" ? T.uptrend : s(t.kind) === "downtrend" ? T.downtrend : T.consolidation,
        fillOpacity: 0.025,
        lineWidth: 1,
        dashed: st.dashed,
        opacity: 0.65 * st.opacity,
      });
    }
  }
  if (l.chanlunCenters) {
    for (const z of a.zhongshus) {
      if (!ok(z.startTimeMs, z.endTimeMs, z.zg, z.zd)) continue;
      const st = styleOf(z.state);
      out.push({
        ...locked,
        id: next(),
        kind: "rect",
        a: { timeMs: n(z.startTimeMs), price: px(z.zg) },
        b: { timeMs: n(z.endTimeMs), price: px(z.zd) },
        color: s(z.state) === "invalidated" ? "#ef4444" : "#4f46e5",
        label: T.pivotZoneLabel(LIFECYCLE[s(z.lifecycle)] ?? s(z.lifecycle), stateSuffix(z.state)),
        fillOpacity: 0.095,
        lineWidth: 2,
        dashed: st.dashed,
        opacity: st.opacity,
      });
    }
  }
  if (l.chanlunStrokes) {
    const current = currentStroke(a.bis);
    for (const b of a.bis) {
      if (!ok(b.startTimeMs, b.startPrice, b.endTimeMs, b.endPrice)) continue;
      const st = styleOf(b.state);
      const up = s(b.direction) === "up";
      const isCurrent = b === current;
      out.push({
        ...locked,
        id: next(),
        kind: "trend",
        a: { timeMs: n(b.startTimeMs), price: px(b.startPrice) },
        b: { timeMs: n(b.endTimeMs), price: px(b.endPrice) },
        color: s(b.state) === "invalidated" ? "#ef4444" : up ? "#0891b2" : "#e11d48",
        lineWidth: isCurrent ? 1.8 : 1.15,
        showEndpoints: false,
        dashed: st.dashed,
        opacity: st.opacity,
        ...(isCurrent ? {} : { minPixelsPerBar: 1.5 }),
      });
    }
    if (current && ok(current.endTimeMs, current.endPrice)) {
      const up = s(current.direction) === "up";
      const range = ok(current.high, current.low) ? Math.abs(n(current.high) - n(current.low)) : 0;
      const offset = Math.max(12 * tick, 0.035 * range);
      out.push({
        ...locked,
        id: next(),
        kind: "text",
        timeMs: n(current.endTimeMs),
        price: px(n(current.endPrice) + (up ? offset : -offset)),
        text: T.currentStroke(stateSuffix(current.state)),
        color: up ? "#0e7490" : "#be123c",
        presentation: "marker",
        fontSize: 11,
        pixelOffsetX: -8,
        pixelOffsetY: up ? -12 : 12,
        textAlign: "right",
      });
    }
  }
  if (l.chanlunSegments) {
    for (const g of a.segments) {
      if (!ok(g.startTimeMs, g.startPrice, g.endTimeMs, g.endPrice)) continue;
      const st = styleOf(g.state);
      out.push({
        ...locked,
        id: next(),
        kind: "trend",
        a: { timeMs: n(g.startTimeMs), price: px(g.startPrice) },
        b: { timeMs: n(g.endTimeMs), price: px(g.endPrice) },
        color: s(g.state) === "invalidated" ? "#ef4444" : s(g.direction) === "up" ? "#1d4ed8" : "#c2410c",
        lineWidth: 2.8,
        showEndpoints: true,
        label: T.segmentLabel(stateSuffix(g.state)),
        dashed: st.dashed,
        opacity: st.opacity,
      });
    }
    const h = l.chanlunVariant === "v2" ? a.currentSegmentHypothesis : null;
    if (h && !["invalidated", "promotedToSegment"].includes(s(h.state)) && ok(h.startTimeMs, h.startPrice, h.currentEndTimeMs, h.currentEndPrice)) {
      const up = s(h.direction) === "up";
      const developing = s(h.state) === "developing";
      out.push({
        ...locked,
        id: next(),
        kind: "trend",
        a: { timeMs: n(h.startTimeMs), price: px(h.startPrice) },
        b: { timeMs: n(h.currentEndTimeMs), price: px(h.currentEndPrice) },
        color: up ? "#7c3aed" : "#c026d3",
        lineWidth: 2.6,
        dashed: true,
        opacity: developing ? 0.9 : 0.7,
        showEndpoints: true,
        actionId: "chan:current-segment-hypothesis",
      });
      const range = ok(h.high, h.low) ? Math.abs(n(h.high) - n(h.low)) : 0;
      const offset = Math.max(24 * tick, 0.08 * range);
      out.push({
        ...locked,
        id: next(),
        kind: "text",
        timeMs: n(h.currentEndTimeMs),
        price: px(n(h.currentEndPrice) + (up ? offset : -offset)),
        text: T.segmentHypothesis(developing ? T.developing : T.candidate),
        color: up ? "#7c3aed" : "#c026d3",
        presentation: "marker",
        fontSize: 11,
      });
    }
  }
  if (l.chanlunFractals) {
    const current = currentStroke(a.bis);
    const strokeEnds = new Set(a.bis.flatMap((b) => [b.startFractalId, b.endFractalId]).filter((x) => x !== undefined));
    for (const f of a.fractals) {
      if (["invalidated", "replaced"].includes(s(f.state)) || !ok(f.eventTimeMs, f.price)) continue;
      const top = s(f.kind) === "top";
      const price = px(n(f.price) + (top ? 10 : -10) * tick);
      const base = { ...locked, id: next(), kind: "text" as const, timeMs: n(f.eventTimeMs), price, presentation: "marker" as const };
      const st = styleOf(f.state);
      if (current && f.id !== undefined && current.endFractalId === f.id) {
        out.push({ ...base, text: `${top ? T.fractalTop : T.fractalBottom}${["candidate", "developing"].includes(s(f.state)) ? "?" : ""}`, fontSize: 12, color: top ? "#b45309" : "#0f766e" });
      } else if (f.id !== undefined && strokeEnds.has(f.id)) {
        out.push({ ...base, text: top ? "▼" : "▲", fontSize: 10, color: top ? "#d97706" : "#0f766e", opacity: Math.max(0.78, st.opacity), minPixelsPerBar: 2.4 });
      } else {
        out.push({ ...base, text: top ? "▼" : "▲", fontSize: 7, color: top ? "#d97706" : "#0f766e", opacity: Math.min(0.42, st.opacity), minPixelsPerBar: 7 });
      }
    }
  }
  if (l.chanlunSignals) {
    const segments = new Map(a.segments.map((g) => [g.id, g]));
    const divs = a.divergences.filter((d) => isObj(d.laterLeg) && segments.has(d.laterLeg.segmentId)).slice(-12);
    for (const d of divs) {
      const g = segments.get((d.laterLeg as Obj).segmentId)!;
      const bull = s(d.kind) === "bullish";
      if (!ok(d.confirmedAtTimeMs, bull ? g.low : g.high)) continue;
      const prefix = l.chanlunVariant === "v2" ? (s(d.classification) === "trend" ? T.trendPrefix : T.consolidation) : "";
      out.push({ ...locked, id: next(), kind: "text", timeMs: n(d.confirmedAtTimeMs), price: px(bull ? g.low : g.high), text: `${prefix}${bull ? T.bottomDivergence : T.topDivergence}`, color: bull ? "#10b981" : "#f97316" });
    }
    for (const p of a.buySellPoints.slice(-12)) {
      const label = BSP_LABEL[s(p.kind)];
      if (!label || !ok(p.eventTimeMs, p.price)) continue;
      const color = s(p.kind).endsWith("Buy") ? "#16a34a" : "#dc2626";
      out.push({ ...locked, id: next(), kind: "text", timeMs: n(p.eventTimeMs), price: px(p.price), text: label, color });
      if (ok(p.invalidationPrice)) out.push({ ...locked, id: next(), kind: "hline", price: px(p.invalidationPrice), color, label: T.invalidatedLabel(label) });
    }
  }
  return out;
}

// ---- counts, details and signals ----

export function chanCounts(l: StructureLayers, a: ChanAnalysis | null, mtf: ChanMtfAnalysis | null) {
  const hyp = l.chanlunVariant === "v2" && a?.currentSegmentHypothesis ? 1 : 0;
  return {
    chanlunFractals: a?.fractals.length ?? 0,
    chanlunStrokes: a?.bis.length ?? 0,
    chanlunCenters: a?.zhongshus.length ?? 0,
    chanlunSegments: (a?.segments.length ?? 0) + hyp,
    chanlunTrends: a?.trends.length ?? 0,
    chanlunSignals: (a?.divergences.length ?? 0) + (a?.buySellPoints.length ?? 0),
    chanlunMtf: mtf?.nodes.length ?? 0,
  };
}

export function chanDetails(l: StructureLayers, a: ChanAnalysis | null, mtf: ChanMtfAnalysis | null, secondary: string | null): Record<string, string> {
  const out: Record<string, string> = {};
  const h = a?.currentSegmentHypothesis;
  if (l.chanlunVariant === "v2" && a && h) out.chanlunSegments = T.segmentsSummary(a.segments.length, s(h.state) === "developing" ? T.developing : T.candidate);
  if (mtf) out.chanlunMtf = T.mtfSummary(mtf.frames.length, mtf.rootNodeIds.length);
  else if (l.chanlunMtf) out.chanlunMtf = secondary ? T.mtfNoTree : T.chooseSecondaryFrame;
  return out;
}

export interface StructureSignal {
  id: string;
  kind: string;
  side: "buy" | "sell";
  timeMs: number;
  index: number;
  price: number;
  invalidationPrice: number;
  label: string;
  reason: string;
  segmentIds: unknown[];
  zhongshuIds: unknown[];
}

/** The confirmed buy/sell points as the report's structure signals, by time, index and id. */
export function structureSignals(a: ChanAnalysis | null): StructureSignal[] {
  if (!a) return [];
  return a.buySellPoints
    .filter((p) => s(p.state) === "confirmed" && BSP_KIND[s(p.kind)])
    .map((p) => {
      const passed = [...new Set(list(p.evidence).filter((e) => e.status === "pass").map((e) => s(e.ruleId).trim()).filter(Boolean))].sort();
      const parts = [`${a.algorithmVersion} / ${a.ruleProfile}`];
      if (passed.length) parts.push(T.ruleEvidence(passed.join(T.listSeparator)));
      if (p.zhongshuId !== undefined && p.zhongshuId !== null) parts.push(T.signalPivotZone(String(p.zhongshuId)));
      parts.push(T.invalidationLevel(n(p.invalidationPrice)));
      return {
        id: String(p.id),
        kind: BSP_KIND[s(p.kind)],
        side: s(p.kind).endsWith("Buy") ? ("buy" as const) : ("sell" as const),
        timeMs: n(p.eventTimeMs),
        index: n(p.eventRawIndex),
        price: n(p.price),
        invalidationPrice: n(p.invalidationPrice),
        label: BSP_LABEL[s(p.kind)],
        reason: parts.join(" · "),
        segmentIds: Array.isArray(p.sourceSegmentIds) ? p.sourceSegmentIds : [],
        zhongshuIds: p.zhongshuId !== undefined && p.zhongshuId !== null ? [p.zhongshuId] : [],
      };
    })
    .sort((x, y) => x.timeMs - y.timeMs || x.index - y.index || (x.id < y.id ? -1 : x.id > y.id ? 1 : 0));
}
