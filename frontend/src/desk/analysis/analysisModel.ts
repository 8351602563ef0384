// What the analysis dialog computes from the desk's state: its rectangle, the
// discipline issues, the trade action timeline, the located data anomalies,
// the closed-trades CSV and the imported trade histories.
import { analysisTexts as T, healthKindLabels } from "../../i18n/analysis";
import { terminalTexts } from "../../i18n/terminal";
import type { AccountOrder, AccountPosition, JournalEntry, TradingSnapshot } from "../deskPorts";
import { hasReview, isEarlyExit, planOfPosition } from "../journal/trades";
import { qualityLabel } from "../journal/entries";
import { closedPositions, closedVolume, formatSignedMoney, isNum, signTone, type Tone } from "../terminal/figures";
import { formatDeskTime } from "../time";
import { csvCell } from "../../lib/csv";
import { deskModelTexts as TT } from "../../i18n/deskModel";

// ---- dialog rectangle ----

export const DIALOG_RECT_KEY = "tarvik-analysis-dialog-rect-v1";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

const MARGIN = 12;

export function clampRect(r: Rect, view: Viewport): Rect {
  const clampTo = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
  const maxW = view.width - 2 * MARGIN;
  const maxH = view.height - 2 * MARGIN;
  const width = clampTo(r.width, Math.min(520, Math.max(360, maxW)), maxW);
  const height = clampTo(r.height, Math.min(420, Math.max(260, maxH)), maxH);
  const x = clampTo(r.x, MARGIN, view.width - width - MARGIN);
  const y = clampTo(r.y, MARGIN, view.height - 48 - MARGIN);
  return { x, y, width, height };
}

export function defaultRect(view: Viewport): Rect {
  const width = Math.min(1200, Math.max(720, view.width - 96));
  const height = Math.min(760, Math.max(520, view.height - 132));
  const x = (view.width - width) / 2;
  const y = Math.max(72, (view.height - height) / 2);
  return clampRect({ x, y, width, height }, view);
}

/** The stored rectangle, re-clamped; anything unreadable gives the default. */
export function readRect(raw: string | null, view: Viewport): Rect {
  try {
    const v = raw === null ? null : (JSON.parse(raw) as Record<string, unknown>);
    if (v && typeof v === "object" && [v.x, v.y, v.width, v.height].every(isNum)) {
      return clampRect({ x: v.x as number, y: v.y as number, width: v.width as number, height: v.height as number }, view);
    }
  } catch {
    // an unreadable value counts as absent
  }
  return defaultRect(view);
}

// ---- discipline check ----

export type Severity = "high" | "medium" | "low";
const SEVERITY_RANK: Record<Severity, number> = { high: 0, medium: 1, low: 2 };

export interface DisciplineIssue {
  severity: Severity;
  title: string;
  detail: string;
  timeMs: number | null;
}

export function disciplineIssues(entries: readonly JournalEntry[], snapshot: TradingSnapshot | null): DisciplineIssue[] {
  const issues: DisciplineIssue[] = [];
  const at = (v: unknown) => (isNum(v) ? v : null);
  for (const e of entries) {
    const plan = e.tradePlan;
    if (!plan) continue;
    const texts = [plan.setup, plan.entryReason, plan.invalidation, plan.management];
    const missing = T.planNames.filter((_, i) => !(texts[i] ?? "").trim());
    if (missing.length) issues.push({ severity: "medium", title: T.planIncomplete, detail: T.planMissing(missing.join(TT.detailPlanMissing)), timeMs: at(e.timeMs) });
    if (!isNum(plan.stopLoss)) issues.push({ severity: "high", title: T.noStop, detail: T.noStopDetail, timeMs: at(e.timeMs) });
    if (isNum(plan.riskPercent) && plan.riskPercent > 2) {
      issues.push({ severity: "high", title: T.riskOver, detail: T.riskDetail(plan.riskPercent.toFixed(2)), timeMs: at(e.timeMs) });
    }
  }
  const orders = snapshot?.orders ?? [];
  for (const p of closedPositions(snapshot)) {
    if (!hasReview(entries, p)) issues.push({ severity: "medium", title: T.noReview, detail: T.noReviewDetail(p.id), timeMs: at(p.closedAtMs) });
    const plan = planOfPosition(p, orders, entries);
    if (!plan) issues.push({ severity: "high", title: T.noPlan, detail: T.noPlanDetail(p.id), timeMs: at(p.openedAtMs) });
    else if (isEarlyExit(plan.tradePlan, p.closePrice)) {
      issues.push({ severity: "low", title: T.earlyExit, detail: T.earlyExitDetail, timeMs: at(p.closedAtMs) });
    }
  }
  return issues
    .map((issue, i) => ({ issue, i }))
    .sort(
      (a, b) =>
        SEVERITY_RANK[a.issue.severity] - SEVERITY_RANK[b.issue.severity] ||
        (b.issue.timeMs ?? -Infinity) - (a.issue.timeMs ?? -Infinity) ||
        a.i - b.i,
    )
    .map(({ issue }) => issue);
}

// ---- trade action timeline ----

export interface TimelineEvent {
  key: string;
  timeMs: number;
  action: string;
  detail: string;
  price: number | null;
  tone: Tone | "neutral";
}

const sideText = (side: string) => (side === "sell" ? terminalTexts.sell : terminalTexts.buy);
const kindText = (kind: string): string => ({ market: terminalTexts.kindMarket, limit: terminalTexts.kindLimit, stop: terminalTexts.kindStop })[kind] ?? kind;
const lots = (v: number) => (isNum(v) ? v.toFixed(2) : "—");

export function orderPrice(o: AccountOrder): number | null {
  for (const v of [o.fillPrice, o.limitPrice, o.stopPrice]) if (isNum(v)) return v;
  return null;
}

function journalTone(e: JournalEntry): TimelineEvent["tone"] {
  const pnl = e.tradeReview?.realizedPnl;
  if (isNum(pnl)) return signTone(pnl) === "none" ? "neutral" : signTone(pnl);
  if (e.tags.includes("order-modify") || e.tags.includes("advanced-order") || e.tags.some((t) => t.startsWith("advanced:"))) return "warning";
  return "neutral";
}

export function tradeTimeline(entries: readonly JournalEntry[], snapshot: TradingSnapshot | null, digits: number): TimelineEvent[] {
  const events: TimelineEvent[] = [];
  const orders = snapshot?.orders ?? [];
  const positions = snapshot?.positions ?? [];
  const fmt = (v: number | null) => (isNum(v) ? v.toFixed(digits) : "—");
  for (const o of orders) {
    const tone: Tone = o.side === "buy" ? "positive" : "negative";
    const price = orderPrice(o);
    events.push({
      key: `order-${o.id}`,
      timeMs: o.createdAtMs as number,
      action: T.submitted(kindText(o.kind), o.id),
      detail: `${T.lots(sideText(o.side), lots(o.volume))} · ${fmt(price)}`,
      price,
      tone,
    });
    if (o.status === "filled") {
      const fill = isNum(o.fillPrice) ? o.fillPrice : null;
      events.push({ key: `fill-${o.id}`, timeMs: o.fillAtMs as number, action: T.filled(o.id), detail: `${T.lots(sideText(o.side), lots(o.volume))} @ ${fmt(fill)}`, price: fill, tone });
    }
  }
  for (const p of positions) {
    const closed = isNum(p.closedAtMs);
    const volume = closed ? closedVolume(p, positions, orders) : p.volume;
    events.push({
      key: `open-${p.id}`,
      timeMs: p.openedAtMs,
      action: T.opened(p.id),
      detail: `${T.lots(sideText(p.side), lots(volume))} @ ${fmt(p.avgEntryPrice)}`,
      price: isNum(p.avgEntryPrice) ? p.avgEntryPrice : null,
      tone: p.side === "buy" ? "positive" : "negative",
    });
    if (closed) {
      const pnl = isNum(p.realizedPnl) ? p.realizedPnl : 0;
      const close = isNum(p.closePrice) ? p.closePrice : null;
      const tone = signTone(pnl);
      events.push({
        key: `close-${p.id}`,
        timeMs: p.closedAtMs as number,
        action: T.closed(p.id),
        detail: `${formatSignedMoney(pnl)} · ${fmt(close)}`,
        price: close,
        tone: tone === "none" ? "neutral" : tone,
      });
    }
  }
  for (const e of entries) {
    const advanced = e.tags.includes("order-modify") || e.tags.includes("advanced-order") || e.tags.some((t) => t.startsWith("advanced:"));
    if (!e.tradePlan && !e.tradeReview && !advanced) continue;
    events.push({
      key: `journal-${e.id}`,
      timeMs: e.timeMs,
      action: e.title || T.journalFallback,
      detail: e.note.split("\n")[0] ?? "",
      price: null,
      tone: journalTone(e),
    });
  }
  return events.filter((e) => isNum(e.timeMs)).sort((a, b) => b.timeMs - a.timeMs);
}

// ---- data health ----

export interface HealthIssue {
  kind: string;
  message: string;
  idx?: number | null;
  deltaMs?: number | null;
  spreadPoints?: number | null;
  bid?: number | null;
  ask?: number | null;
  timeMs?: number | null;
}

export interface HealthReport {
  quality?: { score?: number; label?: string; notes?: string[] } | null;
  barCount?: number;
  issues?: HealthIssue[];
}

export function healthKind(kind: string): { label: string; severity: Severity } {
  return healthKindLabels[kind] ?? { label: TT.healthKindLabel, severity: "low" };
}

/** Refusals that mean "this is a tick package" rather than a failure. */
export function isPackRefusal(error: string): boolean {
  const text = error.toLowerCase();
  return (
    text.includes("raw tick-slice analysis currently requires .tickbin") ||
    text.includes("暂不支持全量深度质检") ||
    (text.includes("tickpack") && text.includes("unsupported data format"))
  );
}

export const MAX_HEALTH_TICKS = 5_000_000;

// ---- closed trades CSV ----

export function closedTradesCsv(snapshot: TradingSnapshot | null): string | null {
  const closed = closedPositions(snapshot);
  if (!closed.length) return null;
  const positions = snapshot?.positions ?? [];
  const orders = snapshot?.orders ?? [];
  const time = (v: unknown) => (isNum(v) && v !== 0 ? formatDeskTime(v) : "");
  const lines = closed.map((p: AccountPosition) =>
    [
      sideText(p.side),
      String(closedVolume(p, positions, orders)),
      String(p.avgEntryPrice),
      isNum(p.closePrice) ? String(p.closePrice) : "",
      time(p.openedAtMs),
      time(p.closedAtMs),
      String(isNum(p.realizedPnl) ? p.realizedPnl : 0),
    ].map(csvCell).join(","),
  );
  return [T.csvHeader, ...lines].join("\n");
}

export const csvFileName = (symbol: string | null | undefined, nowMs: number) => `${symbol?.trim() ? symbol.trim() : T.closedTrades}_${nowMs}.csv`;

// ---- imported trade histories ----

export interface ImportSummary {
  platform: string;
  sourceFormat: string;
  totalRows: number;
  importedRows: number;
  tradeCount: number;
  winCount: number;
  lossCount: number;
  breakEvenCount: number;
  netProfit: number;
  grossProfit: number;
  grossLoss: number;
  commission: number;
  swap: number;
  totalVolume: number;
  firstMs: number | null;
  lastMs: number | null;
  quality: { score: number; label: string; notes: string[] };
  symbols: { symbol: string; trades: number; volume: number; netProfit: number }[];
}

export interface TradeHistoryImport {
  path: string;
  fileName: string;
  importedAtMs: number;
  timezoneOffsetMinutes: number;
  platform: string;
  sourceFormat: string;
  rows: unknown[];
  summary: ImportSummary;
  issues: unknown[];
  issuesOmitted: number;
}

export const MAX_IMPORTS = 20;
type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" && v.trim() ? v : "");
const count = (v: unknown) => (isNum(v) && v > 0 ? Math.floor(v) : 0);
const money = (v: unknown) => (isNum(v) ? v : 0);
const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? "";

export function normalizeImport(v: unknown, nowMs: number): TradeHistoryImport | null {
  if (!isObj(v)) return null;
  const s = isObj(v.summary) ? v.summary : {};
  const rows = Array.isArray(v.rows) ? v.rows : [];
  const path = text(v.path);
  const q = isObj(s.quality) ? s.quality : {};
  const score = isNum(q.score) ? Math.max(0, Math.min(100, q.score)) : 80;
  const totalRows = isNum(s.totalRows) ? count(s.totalRows) : rows.length;
  const platform = text(v.platform) || text(s.platform) || "MT";
  const sourceFormat = text(v.sourceFormat) || text(s.sourceFormat) || "csv";
  return {
    path,
    fileName: text(v.fileName) || baseName(path) || "trade-history",
    importedAtMs: isNum(v.importedAtMs) ? v.importedAtMs : nowMs,
    timezoneOffsetMinutes: isNum(v.timezoneOffsetMinutes) ? v.timezoneOffsetMinutes : 0,
    platform,
    sourceFormat,
    rows,
    summary: {
      platform: text(s.platform) || platform,
      sourceFormat: text(s.sourceFormat) || sourceFormat,
      totalRows,
      importedRows: isNum(s.importedRows) ? count(s.importedRows) : totalRows,
      tradeCount: count(s.tradeCount),
      winCount: count(s.winCount),
      lossCount: count(s.lossCount),
      breakEvenCount: count(s.breakEvenCount),
      netProfit: money(s.netProfit),
      grossProfit: money(s.grossProfit),
      grossLoss: money(s.grossLoss),
      commission: money(s.commission),
      swap: money(s.swap),
      totalVolume: money(s.totalVolume),
      firstMs: isNum(s.firstMs) ? s.firstMs : null,
      lastMs: isNum(s.lastMs) ? s.lastMs : null,
      quality: {
        score,
        label: text(q.label) || qualityLabel(score),
        notes: (Array.isArray(q.notes) ? q.notes : []).filter((n): n is string => typeof n === "string").slice(0, 6),
      },
      symbols: (Array.isArray(s.symbols) ? s.symbols : []).filter(isObj).map((x) => ({
        symbol: text(x.symbol) || "UNKNOWN",
        trades: count(x.trades),
        volume: money(x.volume),
        netProfit: money(x.netProfit),
      })),
    },
    issues: Array.isArray(v.issues) ? v.issues : [],
    issuesOmitted: count(v.issuesOmitted),
  };
}

export function normalizeImports(raw: unknown, nowMs: number): TradeHistoryImport[] {
  if (!Array.isArray(raw)) return [];
  return raw.map((v) => normalizeImport(v, nowMs)).filter((v): v is TradeHistoryImport => v !== null).slice(0, MAX_IMPORTS);
}

/** The new import first; one with the same import time is replaced; at most 20 kept. */
export function addImport(list: readonly TradeHistoryImport[], next: TradeHistoryImport): TradeHistoryImport[] {
  return [next, ...list.filter((i) => i.importedAtMs !== next.importedAtMs)].slice(0, MAX_IMPORTS);
}

export function zoneText(minutes: number): string {
  if (!minutes) return "UTC";
  const abs = Math.abs(minutes);
  const h = Math.floor(abs / 60);
  const m = abs % 60;
  return `UTC${minutes < 0 ? "-" : "+"}${h}${m ? `:${String(m).padStart(2, "0")}` : ""}`;
}

export function importRowsText(i: TradeHistoryImport): string {
  const total = Math.max(i.summary.totalRows, i.summary.importedRows, i.rows.length);
  return T.rowsText(i.summary.importedRows, total);
}

export function importJournalEntry(i: TradeHistoryImport): Omit<JournalEntry, "id"> {
  const s = i.summary;
  const L = T.importLines;
  const lines = [
    L.file(i.fileName),
    L.format(i.sourceFormat.toUpperCase()),
    L.zone(zoneText(i.timezoneOffsetMinutes)),
    L.rows(importRowsText(i)),
    L.range(formatDeskTime(s.firstMs), formatDeskTime(s.lastMs)),
    L.trades(s.tradeCount),
    L.wlb(s.winCount, s.lossCount, s.breakEvenCount),
    L.net(formatSignedMoney(s.netProfit)),
    L.quality(s.quality.label, s.quality.score),
    L.symbols(s.symbols.length ? s.symbols.map((x) => x.symbol).join(", ") : "—"),
  ];
  const hints = i.issues.length + i.issuesOmitted;
  if (hints > 0) lines.push(L.issues(hints));
  return {
    timeMs: s.lastMs ?? i.importedAtMs,
    title: T.importTitle(i.platform),
    note: lines.join("\n"),
    emotion: "calm",
    tags: ["external-history", "mt-history", i.platform.toLowerCase(), i.sourceFormat],
  };
}
