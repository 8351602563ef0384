// The wave status chip of the chart header: a local summary of the current count, a global
// summary of the scanned structure, and the texts the chip shows, reads out and lists in its title.

import { waveTexts } from "../../../i18n/wave";
import { BAR_MS, bucketStart } from "../../time";
import type { Granularity } from "../../types";
import { overlayAnalysis, overlayCandidates, overlayFrame, pivotIdsOf, type GlobalNodeInput, type OverlayDisplay, type OverlayGlobalStructure } from "./inputs";
import { displayLabel, patternLabels } from "./labels";
import { hypothesisRoots, isV5Parent, primaryHypothesis } from "./model";
import { statusChipTexts as T } from "../../../i18n/statusChip";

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
  /** The start of `text` that names the current wave (pattern, direction, wave): what the chip keeps when room is short. */
  lead: string;
  /** The rest of `text`: evidence, coverage and alignment. */
  rest: string;
  /** How far the analysis on screen trails the cursor ("落后 3 根"), or null when it does not. */
  behind: string | null;
  /** The same in fewer words, and in a sign and the count, for a chip short of room. */
  behindShort: string | null;
  behindTiny: string | null;
  ariaLabel: string;
  title: string;
  badge: { text: string; title: string } | null;
  compact: string | null;
}

const SHORT_NAMES: Record<string, string> = {
  impulse: T.shortNamesImpulse, diagonal: T.shortNamesDiagonal, zigzag: T.shortNamesZigzag, flat: T.shortNamesFlat, expandedFlat: T.shortNamesExpandedFlat, runningFlat: T.shortNamesRunningFlat,
  contractingTriangle: T.shortNamesContractingTriangle, barrierTriangle: T.shortNamesBarrierTriangle, expandingTriangle: T.shortNamesExpandingTriangle, doubleZigzag: T.shortNamesDoubleZigzag,
  tripleZigzag: T.shortNamesTripleZigzag, wxy: "W-X-Y", wxyxz: "W-X-Y-X-Z",
};
const STATUS_WORDS: Record<string, string> = T.statusWords;
const SHORT_EVIDENCE: Record<string, string> = T.shortEvidence;
const LONG_EVIDENCE: Record<string, string> = T.longEvidence;
const COVERAGE: Record<string, string> = T.coverage;
const ALIGNMENT: Record<string, string> = T.alignment;
const REASONS: Record<string, string> = T.reasons;
// A reason the scan gives that has no words here still reads as a sentence.
const OTHER_REASON = T.otherReason;
const OPEN = T.open;

export const shortPatternName = (p: string | null) => (p ? SHORT_NAMES[p] ?? T.shortPatternName : null);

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
const day = (ms: number) => (Number.isFinite(ms) && !Number.isNaN(new Date(ms).getTime()) ? new Date(ms).toISOString().slice(0, 10) : T.unknownTime);
const reasonsOf = (g: OverlayGlobalStructure) => [...new Set([...(g.unresolvedReasons ?? []), ...(primaryHypothesis(g)?.unresolvedReasons ?? [])])];

export function globalDetail(g: OverlayGlobalStructure): string {
  const parts = [
    T.globalCoverage(g.granularity.toUpperCase(), day(g.sourceStartMs), day(g.visibleEndExclusiveMs)),
    T.globalScan(count(g.scannedBarCount), count(g.chunkCount), maxDepth(g)),
  ];
  if (g.truncated) parts.push(T.truncatedNote);
  const reasons = reasonsOf(g);
  if (reasons.length) parts.push(T.unresolvedReason([...new Set(reasons.map((r) => REASONS[r] ?? OTHER_REASON))].join(T.reasonSep)));
  else if (g.nodes.some((n) => n.state === "partial" || n.state === "unresolved")) parts.push(T.unresolvedNodes);
  return parts.join(T.detailSep);
}

const arrow = (d: string | null) => (d === "up" ? "↑" : d === "down" ? "↓" : "·");

/** The chip's words: the lead names the wave, the rest says how well it stands. */
function chipWords(s: WaveSummary | null): { lead: string[]; rest: string[] } {
  if (!s) return { lead: [T.waitingStructure, "·", T.waveUnknown], rest: [T.evidencePending, T.framesPending, T.pending] };
  const prefix = s.kind === "developing" ? T.developingWave : s.kind === "historical" ? T.historicEnd : T.wave;
  const evidence = s.semanticStatus === "pivotConfirmedGeometry" && s.kind === "historical" ? T.historicPivotConfirmed : SHORT_EVIDENCE[s.semanticStatus] ?? T.evidencePending;
  return {
    lead: [shortPatternName(s.pattern) ?? T.waitingStructure, arrow(s.direction), `${prefix}${s.wave ?? "?"}`],
    rest: [evidence, COVERAGE[s.coverage ?? ""] ?? T.framesPending, ALIGNMENT[s.alignment ?? ""] ?? T.pending],
  };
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
  /** What the backend said when it refused the last global scan. */
  globalFailure?: string | null;
}

export function waveStatusChip({ display, structureMode, globalStructure: g, behindBars = 0, globalFailure = null }: ChipInput): WaveChip {
  const local = localSummary(display);
  const global = g ? globalSummary(g) : null;
  const shown = structureMode === "global" ? global ?? local : local;
  const hybrid = structureMode === "hybrid";
  // A refused scan is said where the global structure would be, until a scan succeeds.
  const failed = !g && globalFailure !== null && structureMode !== "local";
  const detail = g ? globalDetail(g) : failed ? T.globalFailedDetail(globalFailure) : null;
  const reasons = g ? reasonsOf(g) : [];
  const compact = g && structureMode !== "local"
    ? T.compactGlobal(count(g.scannedBarCount), count(g.chunkCount), maxDepth(g), g.truncated ? T.compactTruncated : reasons.length ? T.compactUnresolved : "")
    : null;
  const badge = failed
    ? { text: T.globalFailedBadge, title: detail ?? "" }
    : hybrid
    ? { text: T.globalBadge(shortPatternName(global?.pattern ?? null) ?? T.waitingStructure, global?.wave ?? "?"), title: T.globalBadgeTitle }
    : null;
  const status = display.status ?? "idle";
  const aria: string[] = [T.ariaWave(STATUS_WORDS[status] ?? status)];
  if (shown) {
    aria.push(shortPatternName(shown.pattern) ?? T.waitingStructure);
    if (shown.direction === "up" || shown.direction === "down") aria.push(shown.direction === "up" ? T.up : T.down);
    const prefix = shown.kind === "developing" ? T.developingWave : shown.kind === "historical" ? T.historicEnd : T.currentWave;
    aria.push(`${prefix} ${shown.wave ?? "?"}`);
    if (shown.kind === "historical") aria.push(T.notCurrentCandidate);
    aria.push(LONG_EVIDENCE[shown.semanticStatus] ?? T.evidencePending);
    aria.push(COVERAGE[shown.coverage ?? ""] ?? T.framesPending, ALIGNMENT[shown.alignment ?? ""] ?? T.pending);
  }
  if (hybrid && !failed) aria.push(T.ariaGlobalContext(shortPatternName(global?.pattern ?? null) ?? T.waitingStructure, global?.wave ?? "?"));
  if (detail) aria.push(detail);
  if (status === "degraded") aria.push(T.degraded);
  if (status === "constraintConflict") aria.push(T.constraintConflict);
  const behind = shown && behindBars > 0 ? behindBars : 0;
  if (behind) aria.push(waveTexts.behindBarsLong(behind));
  const title = [hybrid ? T.hybridTitle : null, detail, behind ? waveTexts.behindBarsLong(behind) : null, OPEN].filter(Boolean).join("\n");
  const words = chipWords(shown);
  return { text: [...words.lead, ...words.rest].join(" "), lead: words.lead.join(" "), rest: words.rest.join(" "), behind: behind ? waveTexts.behindBars(behind) : null, behindShort: behind ? waveTexts.behindBarsShort(behind) : null,
    behindTiny: behind ? waveTexts.behindBarsTiny(behind) : null, ariaLabel: T.ariaLabel(aria.join(T.ariaSep), OPEN), title, badge, compact };
}
