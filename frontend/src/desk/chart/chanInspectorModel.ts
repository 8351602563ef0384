// What the Chan inspector shows, computed from the engine's replies: the
// current object of each list, the names of states and kinds, the evidence to
// explain and the parent–child links of the multi-timeframe tree.
import type { ChanAnalysis, ChanMtfAnalysis } from "./chanLayers";
import { chanInspectorTexts as T } from "../../i18n/chanInspector";

/** What the inspector brings into view when it opens on a request. */
export type ChanFocusTarget = "currentHypothesis" | null;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const s = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The last member that is neither invalidated nor replaced. */
export function currentOf(list: readonly Obj[]): Obj | null {
  for (let i = list.length - 1; i >= 0; i--) if (!["invalidated", "replaced"].includes(s(list[i].state))) return list[i];
  return null;
}

export const DIRECTION_NAMES: Record<string, string> = T.directionNames;
export const directionName = (d: unknown) => DIRECTION_NAMES[s(d)] ?? T.directionName;
export const STATE_NAMES: Record<string, string> = T.stateNames;
export const stateName = (v: unknown) => STATE_NAMES[s(v)] ?? s(v);
export const HYPOTHESIS_STATE_NAMES: Record<string, string> = T.hypothesisStateNames;
export const LIFECYCLE_NAMES: Record<string, string> = T.lifecycleNames;
export const TREND_NAMES: Record<string, string> = T.trendNames;
export const POINT_NAMES: Record<string, string> = T.pointNames;
export const NODE_KIND_NAMES: Record<string, string> = T.nodeKindNames;
export const RULE_DESCRIPTIONS: Record<string, string> = T.ruleDescriptions;

/** A divergence's name; "v2" leads with its classification. */
export function divergenceName(d: Obj, variant: string): string {
  const prefix = variant === "v2" ? (s(d.classification) === "trend" ? T.trendPrefix : s(d.classification) === "consolidation" ? T.consolidationPrefix : "") : "";
  return `${prefix}${s(d.kind) === "bullish" ? T.bottomDivergence : T.topDivergence}`;
}

/** An id longer than 22 characters as its first 9 and last 10 characters around "…". */
export function shortId(id: unknown): string {
  const t = id === undefined || id === null ? "" : String(id);
  return t.length > 22 ? `${t.slice(0, 9)}…${t.slice(-10)}` : t;
}

const pad = (n: number) => String(n).padStart(2, "0");
/** Month/day hour:minute in local time, 24-hour; null for no time. */
export function shortLocalTime(ms: unknown): string | null {
  const v = num(ms);
  if (v === null) return null;
  const d = new Date(v);
  return `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export interface EvidenceItem {
  ruleId: string;
  status: string;
}
export const evidenceOf = (o: Obj | null | undefined): EvidenceItem[] =>
  o && Array.isArray(o.evidence) ? o.evidence.filter(isObj).map((e) => ({ ruleId: s(e.ruleId), status: s(e.status) })) : [];

/** The evidence the causal-time section explains: the latest point's, else the latest divergence's, else the hypothesis's, else the current segment's. */
export function explainedEvidence(a: ChanAnalysis, variant: string): EvidenceItem[] {
  const point = a.buySellPoints[a.buySellPoints.length - 1];
  if (point) return evidenceOf(point);
  const div = a.divergences[a.divergences.length - 1];
  if (div) return evidenceOf(div);
  if (variant === "v2" && a.currentSegmentHypothesis) return evidenceOf(a.currentSegmentHypothesis);
  return evidenceOf(currentOf(a.segments));
}

export interface InspectorCounts {
  formal: number;
  formalDetail: string;
  hypotheses: number;
  hypothesisDetail: string;
  strokes: number;
  segments: number;
  centres: number;
  points: number;
}

export function inspectorCounts(a: ChanAnalysis, variant: string): InspectorCounts {
  const hyp = variant === "v2" && a.currentSegmentHypothesis ? 1 : 0;
  return {
    formal: a.segments.length + a.zhongshus.length + a.trends.length,
    formalDetail: T.formalCounts(a.segments.length, a.zhongshus.length, a.trends.length),
    hypotheses: hyp,
    hypothesisDetail: variant === "v2" ? T.hypothesisCounts(hyp, a.segmentHypothesisHistory.length) : T.noHypothesisInV1,
    strokes: a.bis.length,
    segments: a.segments.length,
    centres: a.zhongshus.length,
    points: a.buySellPoints.length,
  };
}

/** The last five hypothesis changes, newest first. */
export function recentHypothesisChanges(a: ChanAnalysis) {
  return a.segmentHypothesisHistory
    .slice(-5)
    .reverse()
    .map((h) => {
      const missing = Array.isArray(h.missingConfirmation) ? h.missingConfirmation.map(String) : [];
      const promoted = h.promotedSegmentId !== undefined && h.promotedSegmentId !== null && h.promotedSegmentId !== "";
      const replacement = h.replacementEndpointLineageId;
      return {
        heading: `${directionName(h.direction)} · ${HYPOTHESIS_STATE_NAMES[s(h.state)] ?? s(h.state)}`,
        endPrice: num(h.currentEndPrice),
        outcome: promoted ? String(h.promotedSegmentId) : missing.join(" · "),
        lineage: T.endpointLineage(shortId(h.previousEndpointLineageId), replacement === undefined || replacement === null || replacement === "" ? T.noValidReplacement : ` → ${shortId(replacement)}`),
        promoted,
      };
    });
}

export interface MtfLink {
  parent: Obj;
  child: Obj;
  invalidated: boolean;
  ranges: string;
}

const range = (n: Obj) => {
  const r = isObj(n.sourceRange) ? n.sourceRange : {};
  return [r.startRawIndex, r.endRawIndex].map((v) => (v === undefined || v === null ? "" : String(v)));
};
const childEnd = (n: Obj) => num(isObj(n.sourceTimeRange) ? n.sourceTimeRange.endTimeMsExclusive : null) ?? -Infinity;

/** The filter values that occur among the nodes. */
export function mtfFilterOptions(mtf: ChanMtfAnalysis) {
  const timeframes = [...new Set(mtf.nodes.map((n) => s(n.timeframe)).filter(Boolean))];
  const kinds = Object.keys(NODE_KIND_NAMES).filter((k) => mtf.nodes.some((n) => s(n.kind) === k));
  return { timeframes, kinds };
}

/** A filter value that no longer occurs returns to all ("" means all). */
export const effectiveFilter = (value: string, options: readonly string[]) => (value && options.includes(value) ? value : "");

/**
 * Up to 12 parent–child links, latest child end first. A filter keeps a link when
 * either side matches it.
 */
export function mtfLinks(mtf: ChanMtfAnalysis, timeframe: string, kind: string): { links: MtfLink[]; total: number } {
  const byId = new Map(mtf.nodes.map((n) => [String(n.id), n]));
  const all: MtfLink[] = [];
  for (const child of mtf.nodes) {
    if (child.parentId === undefined || child.parentId === null) continue;
    const parent = byId.get(String(child.parentId));
    if (!parent) continue;
    const [ps, pe] = range(parent);
    const [cs, ce] = range(child);
    all.push({ parent, child, invalidated: s(child.parentLinkState) === "parentInvalidated", ranges: T.parentChildRanges(ps, pe, cs, ce) });
  }
  const matches = (l: MtfLink) =>
    (!timeframe || s(l.parent.timeframe) === timeframe || s(l.child.timeframe) === timeframe) && (!kind || s(l.parent.kind) === kind || s(l.child.kind) === kind);
  const links = all
    .filter(matches)
    .sort((x, y) => childEnd(y.child) - childEnd(x.child))
    .slice(0, 12);
  return { links, total: all.length };
}
