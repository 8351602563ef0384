// How the trades of a project line up with the confirmed Chan buy/sell points:
// each opening is attributed to the latest point shortly before it, and the
// groups show whether trading with the structure paid better than against it.
// These are the user's own samples, never a hit rate of the points.
import type { JournalEntry, TradingSnapshot } from "../deskPorts";
import { fmt, isNum, tradeRRows } from "./reportModel";
import { structureReviewTexts as T } from "../../i18n/structureReview";

export interface ReviewSignal {
  id: string;
  kind: string;
  side: string;
  timeMs: number;
  price: number;
  label: string;
  reason: string;
}

export type Alignment = "aligned" | "against" | "none";
export type Tone = "positive" | "warning" | "danger" | "neutral";
export type InsightStatus = "insufficient" | "stable" | "mixed" | "deviating";

export interface StructureRow {
  positionId: number;
  side: string;
  openedAtMs: number;
  closedAtMs: number | null;
  entryPrice: number;
  realizedPnl: number;
  actualR: number | null;
  alignment: Alignment;
  signalId: string | null;
  signalKind: string | null;
  signalLabel: string;
  signalSide: string | null;
  signalReason: string;
  signalTimeMs: number | null;
  signalPrice: number | null;
  timeDeltaMs: number | null;
  priceDistance: number | null;
}

export interface StructureGroup {
  id: string;
  label: string;
  trades: number;
  closedTrades: number;
  wins: number;
  losses: number;
  alignedTrades: number;
  winRate: number | null;
  alignedRate: number | null;
  netProfit: number;
  avgPnl: number | null;
  avgR: number | null;
}

export interface StructureAction {
  title: string;
  detail: string;
  tone: Tone;
}

export interface StructureInsight {
  status: InsightStatus;
  title: string;
  detail: string;
  primaryFocus: string;
  edgeR: number | null;
  edgePnl: number | null;
  actions: StructureAction[];
}

export interface StructureReview {
  signalCount: number;
  tradeCount: number;
  matchedTrades: number;
  alignedTrades: number;
  againstTrades: number;
  noSignalTrades: number;
  alignmentRate: number | null;
  coverageRate: number | null;
  matchedAlignmentRate: number | null;
  matchWindowMs: number;
  byAlignment: StructureGroup[];
  bySignalKind: StructureGroup[];
  insight: StructureInsight;
  rows: StructureRow[];
}

const DAY = 86_400_000;
const MIN_WINDOW = 1_800_000;
const MAX_WINDOW = 604_800_000;

export const SIGNAL_KINDS = ["buy-1", "buy-2", "buy-3", "sell-1", "sell-2", "sell-3"] as const;
export const signalKindLabels: Record<string, string> = T.signalKindLabels;
export const alignmentLabels: Record<Alignment, string> = T.alignmentLabels;
export const conclusionLabels: Record<Alignment, string> = T.conclusionLabels;
export const statusBadges: Record<InsightStatus, string> = T.statusBadges;
export const toneNames: Record<Tone, string> = T.toneNames;
const statusTitles: Record<InsightStatus, string> = T.statusTitles;
const sideWord = (side: string) => (side === "buy" ? T.buyWord : T.sellWord);
const byId = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const ratio = (n: number, d: number) => (d > 0 ? n / d : null);

/** Usable signals, by time and then id. */
export function cleanSignals(signals: readonly ReviewSignal[] | null | undefined): ReviewSignal[] {
  return (signals ?? [])
    .filter((s) => isNum(s.timeMs) && isNum(s.price) && (s.side === "buy" || s.side === "sell"))
    .sort((a, b) => a.timeMs - b.timeMs || byId(String(a.id), String(b.id)));
}

/** How far back an opening looks for its signal: three typical gaps between signals, within half an hour and a week. */
export function matchWindow(signals: readonly ReviewSignal[]): number {
  if (signals.length < 3) return DAY;
  const times = [...new Set(signals.map((s) => Math.round(s.timeMs)))].sort((a, b) => a - b);
  const gaps = times
    .slice(1)
    .map((t, i) => t - times[i])
    .filter((g) => g > 0)
    .sort((a, b) => a - b);
  if (!gaps.length) return DAY;
  return Math.min(MAX_WINDOW, Math.max(MIN_WINDOW, gaps[Math.floor(gaps.length / 2)] * 3));
}

function group(id: string, label: string, rows: readonly StructureRow[]): StructureGroup {
  const closed = rows.filter((r) => r.closedAtMs !== null);
  const wins = closed.filter((r) => r.realizedPnl > 0).length;
  const losses = closed.filter((r) => r.realizedPnl < 0).length;
  const aligned = rows.filter((r) => r.alignment === "aligned").length;
  const net = closed.reduce((a, r) => a + r.realizedPnl, 0);
  const rs = closed.map((r) => r.actualR).filter(isNum);
  return {
    id,
    label,
    trades: rows.length,
    closedTrades: closed.length,
    wins,
    losses,
    alignedTrades: aligned,
    winRate: ratio(wins, closed.length),
    alignedRate: ratio(aligned, rows.length),
    netProfit: net,
    avgPnl: ratio(net, closed.length),
    avgR: rs.length ? rs.reduce((a, b) => a + b, 0) / rs.length : null,
  };
}

const diff = (a: number | null, b: number | null) => (a !== null && b !== null ? a - b : null);

function insightOf(rows: readonly StructureRow[], counts: { matched: number; aligned: number; against: number; none: number }, byAlignment: StructureGroup[], bySignalKind: StructureGroup[]): StructureInsight {
  if (!rows.length) {
    return {
      status: "insufficient",
      title: T.noSamplesTitle,
      detail: T.noSamplesDetail,
      primaryFocus: T.noSamplesFocus,
      edgeR: null,
      edgePnl: null,
      actions: [{ tone: "neutral", title: T.evidenceSamplesFirstTitle, detail: T.evidenceSamplesFirstDetail }],
    };
  }
  const [aligned, against, none] = byAlignment;
  const edgeR = diff(aligned.avgR, against.avgR);
  const edgePnl = diff(aligned.avgPnl, against.avgPnl);
  const actions: StructureAction[] = [];
  const noneShare = counts.none / rows.length;
  if (noneShare >= 0.25) actions.push({ tone: "warning", title: T.fewerUnsupportedEntriesTitle, detail: T.fewerUnsupportedEntriesDetail(fmt.rate(noneShare)) });
  if (counts.against > 0) actions.push({ tone: "danger", title: T.reviewAgainstTradesTitle, detail: T.reviewAgainstTradesDetail(counts.against) });
  if (counts.matched > 0 && counts.aligned / counts.matched < 0.7)
    actions.push({ tone: "warning", title: T.waitForSignalTitle, detail: T.waitForSignalDetail });
  if (edgeR !== null && edgeR <= 0)
    actions.push({ tone: "warning", title: T.alignedNoEdgeTitle, detail: T.alignedNoEdgeDetail });
  let weakest: StructureGroup | null = null;
  for (const g of bySignalKind) if (g.closedTrades >= 2 && g.avgR !== null && g.avgR < 0 && (!weakest || g.avgR < (weakest.avgR as number))) weakest = g;
  if (weakest)
    actions.push({
      tone: "warning",
      title: T.weakSignalTitle(weakest.label),
      detail: T.weakSignalDetail(weakest.label, weakest.trades, fmt.r(weakest.avgR)),
    });
  if (!actions.length) actions.push({ tone: "positive", title: T.growAlignedSamplesTitle, detail: T.growAlignedSamplesDetail });
  const status: InsightStatus =
    counts.matched < 3
      ? "insufficient"
      : counts.against > counts.aligned || (edgeR !== null && edgeR < 0)
        ? "deviating"
        : actions.some((a) => a.tone === "warning" || a.tone === "danger")
          ? "mixed"
          : "stable";
  return {
    status,
    title: statusTitles[status],
    detail: [T.alignedTradeCount(aligned.trades), T.againstTradeCount(against.trades), T.unmatchedTradeCount(none.trades), T.projectSamplesOnlyNote].join(" · "),
    primaryFocus: actions[0].title,
    edgeR,
    edgePnl,
    actions: actions.slice(0, 4),
  };
}

export function structureReview(account: TradingSnapshot | null | undefined, journal: readonly JournalEntry[], signalsIn: readonly ReviewSignal[] | null | undefined, digitsIn: unknown): StructureReview {
  const signals = cleanSignals(signalsIn);
  const window = matchWindow(signals);
  const digits = isNum(digitsIn) ? Math.max(0, Math.min(8, Math.round(digitsIn))) : 5;
  const point = 10 ** -digits;
  const rByPosition = new Map(tradeRRows(account, journal).map((r) => [r.positionId, r.actualR]));
  const positions = [...(account?.positions ?? [])].sort((a, b) => b.openedAtMs - a.openedAtMs || b.id - a.id);
  const rows: StructureRow[] = positions.map((p) => {
    let signal: ReviewSignal | null = null;
    for (const s of signals) {
      if (s.timeMs > p.openedAtMs) break;
      if (p.openedAtMs - s.timeMs <= window && (!signal || s.timeMs > signal.timeMs)) signal = s;
    }
    const closedAtMs = isNum(p.closedAtMs) ? p.closedAtMs : null;
    const base = {
      positionId: p.id,
      side: p.side,
      openedAtMs: p.openedAtMs,
      closedAtMs,
      entryPrice: p.avgEntryPrice,
      realizedPnl: isNum(p.realizedPnl) ? p.realizedPnl : 0,
      actualR: closedAtMs === null ? null : (rByPosition.get(p.id) ?? null),
    };
    if (!signal) {
      return { ...base, alignment: "none", signalId: null, signalKind: null, signalLabel: T.noMatchedSignal, signalSide: null, signalReason: "", signalTimeMs: null, signalPrice: null, timeDeltaMs: null, priceDistance: null };
    }
    const distance = Math.abs(p.avgEntryPrice - signal.price);
    return {
      ...base,
      alignment: signal.side === p.side ? "aligned" : "against",
      signalId: String(signal.id),
      signalKind: signal.kind,
      signalLabel: `${signal.label} · ${sideWord(signal.side)}`,
      signalSide: signal.side,
      signalReason: signal.reason ?? "",
      signalTimeMs: signal.timeMs,
      signalPrice: signal.price,
      timeDeltaMs: p.openedAtMs - signal.timeMs,
      priceDistance: distance < point / 10 ? 0 : distance,
    };
  });
  const of = (a: Alignment) => rows.filter((r) => r.alignment === a);
  const counts = { aligned: of("aligned").length, against: of("against").length, none: of("none").length, matched: 0 };
  counts.matched = counts.aligned + counts.against;
  const byAlignment = (["aligned", "against", "none"] as const).map((a) => group(a, alignmentLabels[a], of(a)));
  const bySignalKind = SIGNAL_KINDS.map((k) => [k, rows.filter((r) => r.signalKind === k)] as const)
    .filter(([, rs]) => rs.length > 0)
    .map(([k, rs]) => group(k, signalKindLabels[k], rs));
  return {
    signalCount: signals.length,
    tradeCount: rows.length,
    matchedTrades: counts.matched,
    alignedTrades: counts.aligned,
    againstTrades: counts.against,
    noSignalTrades: counts.none,
    alignmentRate: ratio(counts.aligned, rows.length),
    coverageRate: ratio(counts.matched, rows.length),
    matchedAlignmentRate: ratio(counts.aligned, counts.matched),
    matchWindowMs: window,
    byAlignment,
    bySignalKind,
    insight: insightOf(rows, counts, byAlignment, bySignalKind),
    rows,
  };
}
