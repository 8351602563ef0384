// What the Chan inspector shows, computed from the engine's replies: the
// current object of each list, the names of states and kinds, the evidence to
// explain and the parent–child links of the multi-timeframe tree.
import type { ChanAnalysis, ChanMtfAnalysis } from "./chanLayers";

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

export const DIRECTION_NAMES: Record<string, string> = { up: "向上", down: "向下" };
export const directionName = (d: unknown) => DIRECTION_NAMES[s(d)] ?? "未定";
export const STATE_NAMES: Record<string, string> = {
  candidate: "候选",
  developing: "发展中",
  structurallyComplete: "结构完成",
  confirmed: "已确认",
  invalidated: "已失效",
  replaced: "已替换",
};
export const stateName = (v: unknown) => STATE_NAMES[s(v)] ?? s(v);
export const HYPOTHESIS_STATE_NAMES: Record<string, string> = { candidate: "候选", developing: "发展中", invalidated: "已失效", promotedToSegment: "已晋升为正式线段" };
export const LIFECYCLE_NAMES: Record<string, string> = { forming: "形成中", extending: "延伸中", expanded: "扩张", completed: "已完成", broken: "已破坏" };
export const TREND_NAMES: Record<string, string> = { consolidation: "盘整走势", uptrend: "上涨走势", downtrend: "下跌走势" };
export const POINT_NAMES: Record<string, string> = {
  firstBuy: "一类买点",
  secondBuy: "二类买点",
  thirdBuy: "三类买点",
  firstSell: "一类卖点",
  secondSell: "二类卖点",
  thirdSell: "三类卖点",
};
export const NODE_KIND_NAMES: Record<string, string> = {
  fractal: "分型",
  bi: "笔",
  segment: "线段",
  zhongshu: "中枢",
  trend: "走势",
  divergence: "背驰",
  buySellPoint: "买卖点",
};
export const RULE_DESCRIPTIONS: Record<string, string> = {
  "SEG-V2-H-004": "线段净方向与端点方向一致",
  "SEG-V2-H-005": "线段端点保持内部主极值",
  "SEG-V2-H-006": "初始锚点失败后使用合法备选起点恢复",
  "SEG-HYP-V2-001": "当前对象是独立线段假设，不是正式线段",
  "SEG-HYP-V2-002": "当前端点保持已观察范围的主极值",
  "SEG-HYP-V2-003": "等待特征序列破坏确认",
  "SEG-HYP-V2-004": "旧线段假设已失效或被替换",
};

/** A divergence's name; "v2" leads with its classification. */
export function divergenceName(d: Obj, variant: string): string {
  const prefix = variant === "v2" ? (s(d.classification) === "trend" ? "趋势" : s(d.classification) === "consolidation" ? "盘整" : "") : "";
  return `${prefix}${s(d.kind) === "bullish" ? "底背驰" : "顶背驰"}`;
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
    formalDetail: `${a.segments.length} 线段 · ${a.zhongshus.length} 中枢 · ${a.trends.length} 走势`,
    hypotheses: hyp,
    hypothesisDetail: variant === "v2" ? `当前 ${hyp} · 历史 ${a.segmentHypothesisHistory.length}` : "V1 不启用独立线段假设",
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
        lineage: `端点 lineage：${shortId(h.previousEndpointLineageId)}${replacement === undefined || replacement === null || replacement === "" ? " → 尚无合法替代端点" : ` → ${shortId(replacement)}`}`,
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
    all.push({ parent, child, invalidated: s(child.parentLinkState) === "parentInvalidated", ranges: `父 [${ps}, ${pe}] · 子 [${cs}, ${ce}]` });
  }
  const matches = (l: MtfLink) =>
    (!timeframe || s(l.parent.timeframe) === timeframe || s(l.child.timeframe) === timeframe) && (!kind || s(l.parent.kind) === kind || s(l.child.kind) === kind);
  const links = all
    .filter(matches)
    .sort((x, y) => childEnd(y.child) - childEnd(x.child))
    .slice(0, 12);
  return { links, total: all.length };
}
