// The wave status chip of the chart header: a local summary of the current count, a global
// summary of the scanned structure, and the texts the chip shows, reads out and lists in its title.

import { waveTexts } from "../../../i18n/wave";
import { BAR_MS, bucketStart } from "../../time";
import type { Granularity } from "../../types";
import { overlayAnalysis, overlayCandidates, overlayFrame, pivotIdsOf, type GlobalNodeInput, type OverlayDisplay, type OverlayGlobalStructure } from "./inputs";
import { displayLabel, patternLabels } from "./labels";
import { hypothesisRoots, isV5Parent, primaryHypothesis } from "./model";

export interface WaveSummary {
  pattern: string | null;
  direction: string | null;
  ranking: number | null;
  wave: string | null;
  kind: "developing" | "historical" | "current";
  semanticStatus: string;
  coverage: string | null;
  alignment: string | null;
}

export interface WaveChip {
  text: string;
  /** How far the analysis on screen trails the cursor ("落后 3 根"), or null when it does not. */
  behind: string | null;
  ariaLabel: string;
  title: string;
  badge: { text: string; title: string } | null;
  compact: string | null;
}

const SHORT_NAMES: Record<string, string> = {
  impulse: "推动浪", diagonal: "对角三角形", zigzag: "锯齿", flat: "平台", expandedFlat: "扩散平台", runningFlat: "顺势平台",
  contractingTriangle: "收敛三角", barrierTriangle: "障碍三角", expandingTriangle: "扩散三角", doubleZigzag: "双锯齿",
  tripleZigzag: "三锯齿", wxy: "W-X-Y", wxyxz: "W-X-Y-X-Z",
};
const STATUS_WORDS: Record<string, string> = {
  disabled: "已关闭", idle: "待分析", loading: "更新中", ready: "就绪", degraded: "降级", empty: "暂无有效结构",
  constraintConflict: "约束冲突", error: "分析失败",
};
const SHORT_EVIDENCE: Record<string, string> = {
  developingPrefix: "可行前缀", developingGeometry: "发展中证据", developingChildEvidence: "发展中证据",
  pivotConfirmedGeometry: "拐点已确认", partialChildGrammar: "部分子浪语法", globalStructureTruncated: "结构未决/截断",
  globalRecursiveStructureObserved: "子浪已展开", recursiveChildGrammarValidated: "子浪已验证",
  fullyConfirmedElliott: "完整艾略特结构", waveCConfirmedFiveThreeFive: "浪 C·5-3-5",
};
const LONG_EVIDENCE: Record<string, string> = {
  developingPrefix: "可行前缀：已验证范围内硬规则未触发，不是完整确认",
  developingGeometry: "发展中证据",
  developingChildEvidence: "发展中证据",
  pivotConfirmedGeometry: "拐点已确认，但尚未完成递归波浪确认",
  partialChildGrammar: "部分子浪语法证据",
  globalStructureTruncated: "全局结构搜索存在截断或未决分支，不能视为递归验证完成",
  globalRecursiveStructureObserved: "全局子浪结构已经展开，但仅凭显示深度不能视为递归语法验证完成",
  recursiveChildGrammarValidated: "递归子浪语法已验证；父浪位置、趋势与浪级仍待验证",
  fullyConfirmedElliott: "完整艾略特结构已确认：顶层、递归子浪与父子周期均已验证",
  waveCConfirmedFiveThreeFive: "浪 C 已确认：完整 A-B-C 5-3-5、父浪位置、趋势上下文和浪级均已验证",
};
const COVERAGE: Record<string, string> = { full: "三周期", partial: "部分周期", primaryOnly: "仅主周期", none: "无周期" };
const ALIGNMENT: Record<string, string> = { aligned: "同向", mixed: "混合", conflicting: "方向不一致" };
const REASONS: Record<string, string> = {
  recursiveSearchBudget: "递归搜索预算用尽", searchBudget: "搜索预算用尽", unresolvedSegment: "存在未解析波段",
  unresolvedSegments: "存在未解析波段", unresolvedSlowSegments: "存在未解析波段", childStructureUnavailable: "子浪结构不可用",
};
// A reason the scan gives that has no words here still reads as a sentence.
const OTHER_REASON = "其他未决分支";
const OPEN = "打开波浪分析器";

export const shortPatternName = (p: string | null) => (p ? SHORT_NAMES[p] ?? "未知形态" : null);

export function localSummary(d: OverlayDisplay): WaveSummary | null {
  const analysis = overlayAnalysis(d);
  const frame = overlayFrame(analysis?.primary);
  if (!analysis || !frame) return null;
  const wanted = d.selectedCandidateId ?? d.displayedCandidateId ?? frame.selectedCandidateId ?? null;
  const c = wanted ? overlayCandidates(frame).find((x) => x.id === wanted) : undefined;
  const states = frame.developingStates ?? [];
  const dev = states.find((s) => s.id === frame.currentDevelopingStateId && s.isCurrent) ?? states.find((s) => s.isCurrent);
  const synthesis = analysis.synthesis;
  const userChoseOther = d.selectedCandidateId != null && d.selectedCandidateId !== d.displayedCandidateId;
  if (dev && !userChoseOther && (!c || c.isCurrent === false)) {
    return {
      pattern: dev.pattern ?? null, direction: dev.direction ?? null, ranking: null, wave: dev.currentWave ?? null, kind: "developing",
      semanticStatus: "developingPrefix", coverage: dev.coverage ?? synthesis?.coverage ?? null, alignment: dev.alignment ?? synthesis?.alignment ?? null,
    };
  }
  if (!c) return null;
  const pivots = new Map((frame.pivots ?? []).map((p) => [p.id, p]));
  const last = c.anchors?.[c.anchors.length - 1];
  let wave: string | null = null;
  if (last) wave = displayLabel(last.label, 0);
  else {
    const seq = patternLabels(c.patternType);
    const ids = pivotIdsOf(c);
    const id = ids[ids.length - 1];
    const label = seq[ids.length - 1];
    if (label) {
      const p = pivots.get(id);
      wave = displayLabel(label, 0) + (p && (p.state === "developing" || p.provisional) ? "?" : "");
    }
  }
  const ranking = c.scores?.ranking;
  return {
    pattern: c.patternType ?? null, direction: c.direction ?? null,
    ranking: isV5Parent(analysis, c) || typeof ranking !== "number" ? null : Math.round(ranking * 10) / 10,
    wave, kind: c.isCurrent === false ? "historical" : "current",
    semanticStatus: c.confirmation?.waveCConfirmed ? "waveCConfirmedFiveThreeFive" : c.confirmation?.fullyConfirmed ? "fullyConfirmedElliott"
      : c.semanticStatus ?? (c.provisional ? "developingGeometry" : "pivotConfirmedGeometry"),
    coverage: synthesis?.coverage ?? null, alignment: synthesis?.alignment ?? null,
  };
}

const openState = (s: string | undefined) => s === "developing" || s === "partial" || s === "unresolved";

export function globalSummary(g: OverlayGlobalStructure): WaveSummary | null {
  const hyp = primaryHypothesis(g);
  if (!hyp) return null;
  const roots = hypothesisRoots(g, hyp.id);
  const root = g.nodes.find((n) => n.id === roots.active);
  if (!root) return null;
  const under = g.nodes.filter((n) => n.id !== root.id && roots.rootOf.get(n.id) === root.id);
  const latest = (list: GlobalNodeInput[]) =>
    list.reduce<GlobalNodeInput | null>((b, n) => (!b || n.endTimeMs > b.endTimeMs || (n.endTimeMs === b.endTimeMs && n.id > b.id) ? n : b), null);
  const node = latest(under.filter((n) => n.parentId === root.id)) ?? latest(under);
  const open = openState(node?.state) || openState(root.state);
  const wave = (node?.displayLabel ?? "?") + (open ? "?" : "");
  const semanticStatus = open ? "developingGeometry"
    : g.truncated || hyp.unresolvedReasons?.length || under.some((n) => n.state === "partial" || n.state === "unresolved") ? "globalStructureTruncated"
      : under.some((n) => n.degreeDepth > 0) ? "globalRecursiveStructureObserved" : "pivotConfirmedGeometry";
  return {
    pattern: root.patternType ?? node?.patternType ?? null, direction: root.direction ?? node?.direction ?? null, ranking: null,
    wave, kind: "current", semanticStatus, coverage: null, alignment: null,
  };
}

const maxDepth = (g: OverlayGlobalStructure) => g.nodes.reduce((m, n) => (Number.isInteger(n.degreeDepth) && n.degreeDepth <= 3 ? Math.max(m, n.degreeDepth) : m), 0);
const count = (n: number | undefined) => new Intl.NumberFormat("zh-CN").format(n ?? 0);
const day = (ms: number) => (Number.isFinite(ms) && !Number.isNaN(new Date(ms).getTime()) ? new Date(ms).toISOString().slice(0, 10) : "时间未知");
const reasonsOf = (g: OverlayGlobalStructure) => [...new Set([...(g.unresolvedReasons ?? []), ...(primaryHypothesis(g)?.unresolvedReasons ?? [])])];

export function globalDetail(g: OverlayGlobalStructure): string {
  const parts = [
    `全局覆盖：${g.granularity.toUpperCase()} ${day(g.sourceStartMs)} 至 ${day(g.visibleEndExclusiveMs)} 前`,
    `扫描 ${count(g.scannedBarCount)} 根 K 线，${count(g.chunkCount)} 个分块，当前绘制 D0-D${maxDepth(g)}`,
  ];
  if (g.truncated) parts.push("结果已标记为截断；更早历史或更深递归分支可能未纳入，不能视为完整全历史数浪");
  const reasons = reasonsOf(g);
  if (reasons.length) parts.push(`未决原因：${[...new Set(reasons.map((r) => REASONS[r] ?? OTHER_REASON))].join("、")}`);
  else if (g.nodes.some((n) => n.state === "partial" || n.state === "unresolved")) parts.push("未决原因：存在部分或未决节点");
  return parts.join("；");
}

const arrow = (d: string | null) => (d === "up" ? "↑" : d === "down" ? "↓" : "·");

function chipText(s: WaveSummary | null): string {
  if (!s) return ["等待结构", "·", "浪?", "证据待定", "周期待定", "待定"].join(" ");
  const prefix = s.kind === "developing" ? "进行浪" : s.kind === "historical" ? "历史端点" : "浪";
  const evidence = s.semanticStatus === "pivotConfirmedGeometry" && s.kind === "historical" ? "历史·拐点确认" : SHORT_EVIDENCE[s.semanticStatus] ?? "证据待定";
  return [
    shortPatternName(s.pattern) ?? "等待结构", arrow(s.direction), `${prefix}${s.wave ?? "?"}`, evidence,
    COVERAGE[s.coverage ?? ""] ?? "周期待定", ALIGNMENT[s.alignment ?? ""] ?? "待定",
  ].join(" ");
}

/**
 * The primary bars between the bar of the analysis's cursor and the bar of
 * the desk's cursor: during playback the analysis on screen may answer for an
 * earlier cursor. Bars are counted on the timeframe's grid, so a market
 * closure inside the span counts its empty bars too.
 */
export function barsBehind(analysisCursorTimeMs: unknown, cursorTimeMs: number | null | undefined, granularity: string): number {
  if (typeof analysisCursorTimeMs !== "number" || !Number.isFinite(analysisCursorTimeMs) || typeof cursorTimeMs !== "number" || !Number.isFinite(cursorTimeMs)) return 0;
  if (!(granularity in BAR_MS) || cursorTimeMs <= analysisCursorTimeMs) return 0;
  const g = granularity as Granularity;
  const from = bucketStart(analysisCursorTimeMs, g);
  const to = bucketStart(cursorTimeMs, g);
  if (g === "1mn") {
    const a = new Date(from), b = new Date(to);
    return (b.getUTCFullYear() - a.getUTCFullYear()) * 12 + b.getUTCMonth() - a.getUTCMonth();
  }
  return Math.round((to - from) / BAR_MS[g]);
}

export interface ChipInput {
  display: OverlayDisplay;
  structureMode: "local" | "global" | "hybrid";
  globalStructure: OverlayGlobalStructure | null;
  /** Bars the analysis on screen trails the cursor by (barsBehind). */
  behindBars?: number;
}

export function waveStatusChip({ display, structureMode, globalStructure: g, behindBars = 0 }: ChipInput): WaveChip {
  const local = localSummary(display);
  const global = g ? globalSummary(g) : null;
  const shown = structureMode === "global" ? global ?? local : local;
  const hybrid = structureMode === "hybrid";
  const detail = g ? globalDetail(g) : null;
  const reasons = g ? reasonsOf(g) : [];
  const compact = g && structureMode !== "local"
    ? `全局 ${count(g.scannedBarCount)}根 · ${count(g.chunkCount)}块 · D0-D${maxDepth(g)}${g.truncated ? " · 截断" : reasons.length ? " · 未决" : ""}`
    : null;
  const badge = hybrid
    ? { text: `全局 ${shortPatternName(global?.pattern ?? null) ?? "等待结构"} ${global?.wave ?? "?"}`, title: "全局父级上下文；不会替代局部当前候选" }
    : null;
  const status = display.status ?? "idle";
  const aria: string[] = [`波浪 ${STATUS_WORDS[status] ?? status}`];
  if (shown) {
    aria.push(shortPatternName(shown.pattern) ?? "等待结构");
    if (shown.direction === "up" || shown.direction === "down") aria.push(shown.direction === "up" ? "向上" : "向下");
    const prefix = shown.kind === "developing" ? "进行浪" : shown.kind === "historical" ? "历史端点" : "当前浪";
    aria.push(`${prefix} ${shown.wave ?? "?"}`);
    if (shown.kind === "historical") aria.push("该候选不是当前结构");
    aria.push(LONG_EVIDENCE[shown.semanticStatus] ?? "证据待定");
    aria.push(COVERAGE[shown.coverage ?? ""] ?? "周期待定", ALIGNMENT[shown.alignment ?? ""] ?? "待定");
  }
  if (hybrid) aria.push(`全局上下文 ${shortPatternName(global?.pattern ?? null) ?? "等待结构"}，当前浪 ${global?.wave ?? "?"}`);
  if (detail) aria.push(detail);
  if (status === "degraded") aria.push("降级");
  if (status === "constraintConflict") aria.push("约束冲突");
  const behind = shown && behindBars > 0 ? behindBars : 0;
  if (behind) aria.push(waveTexts.behindBarsLong(behind));
  const title = [hybrid ? "混合模式：主状态来自局部当前候选，全局结构仅作为父级上下文。" : null, detail, behind ? waveTexts.behindBarsLong(behind) : null, OPEN].filter(Boolean).join("\n");
  return { text: chipText(shown), behind: behind ? waveTexts.behindBars(behind) : null, ariaLabel: `${aria.join("，")}。${OPEN}`, title, badge, compact };
}
