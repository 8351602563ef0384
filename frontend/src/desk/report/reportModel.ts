// The trade report's statistics, computed in the page from the account
// snapshot, the journal and the imported trade histories. Nothing here sends a
// command or writes anything; missing inputs count as empty.
import { formatDeskTime } from "../time";
import { orderStatusLabels } from "../../i18n/journal";
import { mistakeTagLabels, reportStageNames, reportTypeNames } from "../../i18n/journal";
import type { AccountOrder, AccountPosition, JournalEntry, TradePlan, TradeReview, TradingSnapshot } from "../deskPorts";
import { isEarlyExit, planOfPosition } from "../journal/trades";
import type { TradeHistoryImport } from "../analysis/analysisModel";
import { reportModelTexts as T } from "../../i18n/reportModel";

export const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const mean = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null);
const pnlOf = (p: AccountPosition) => (isNum(p.realizedPnl) ? p.realizedPnl : 0);

// ---- number formats ----

function duration(ms: unknown): string {
  if (!isNum(ms) || ms <= 0) return "—";
  const s = Math.round(ms / 1000);
  if (s < 60) return T.seconds(s);
  const m = Math.round(s / 60);
  if (m < 60) return T.minutes(m);
  const h = Math.round(m / 60);
  return h < 48 ? T.hours(h) : T.days(Math.round(h / 24));
}

export const fmt = {
  money: (v: unknown) => (isNum(v) ? v.toFixed(2) : "—"),
  signed: (v: unknown) => (isNum(v) ? (v >= 0 ? "+" : "") + v.toFixed(2) : "—"),
  r: (v: unknown) => (isNum(v) ? `${v.toFixed(2)}R` : "—"),
  rate: (v: unknown) => (isNum(v) ? `${(v * 100).toFixed(1)}%` : "—"),
  price: (v: unknown, digits: number) => (isNum(v) ? v.toFixed(isNum(digits) ? Math.max(0, Math.min(8, Math.round(digits))) : 5) : "—"),
  /** The desk's own time style (UTC "YYYY-MM-DD HH:mm:ss"), so a table reads like the desk. */
  time: (v: unknown) => (isNum(v) ? formatDeskTime(v) : ""),
  closedOfTotal: (closed: number, total: number) => (closed === total ? String(closed) : `${closed}/${total}`),
  duration,
  /** A signed time difference: "同步" within a second, else early or late by a duration. */
  timeDiff: (ms: unknown) => (!isNum(ms) ? "—" : Math.abs(ms) < 1000 ? T.inSync : `${ms < 0 ? T.earlier : T.later}${duration(Math.abs(ms))}`),
};

// ---- positions, plans and reviews ----

export function closedOf(account: TradingSnapshot | null | undefined): AccountPosition[] {
  return (account?.positions ?? []).filter((p) => p.closedAtMs !== null && p.closedAtMs !== undefined);
}

/** The latest review of each position, in journal order. */
export function reviewsByPosition(journal: readonly JournalEntry[]): Map<number, TradeReview> {
  const map = new Map<number, TradeReview>();
  for (const e of journal) if (e.tradeReview && isNum(e.tradeReview.positionId)) map.set(e.tradeReview.positionId, e.tradeReview);
  return map;
}

export function planOf(p: AccountPosition, orders: readonly AccountOrder[], journal: readonly JournalEntry[]): TradePlan | null {
  return planOfPosition(p, orders, journal)?.tradePlan ?? null;
}

/** R of a closed trade: the review's R, else P/L over the planned risk. */
export function rOf(p: AccountPosition, review: TradeReview | undefined, plan: TradePlan | null): number | null {
  if (review && isNum(review.rMultiple)) return review.rMultiple;
  const risk = review && review.plannedRiskAmount !== null && review.plannedRiskAmount !== undefined ? review.plannedRiskAmount : plan?.riskAmount;
  return isNum(risk) && risk > 0 ? pnlOf(p) / risk : null;
}

const offPlan = (p: AccountPosition, plan: TradePlan | null) => isEarlyExit(plan, p.closePrice);

// ---- performance summary ----

export interface PerformanceSummary {
  filledCount: number;
  winRate: number;
  profitFactor: number;
  netProfit: number;
  avgR: number | null;
  plannedTrades: number;
  reviewedTrades: number;
}

export function performanceSummary(account: TradingSnapshot | null | undefined, journal: readonly JournalEntry[]): PerformanceSummary {
  const plannedTrades = journal.filter((e) => e.tradePlan).length;
  const reviewedTrades = journal.filter((e) => e.tradeReview).length;
  if (!account) return { filledCount: 0, winRate: 0, profitFactor: 0, netProfit: 0, avgR: null, plannedTrades, reviewedTrades };
  const closed = closedOf(account);
  const orders = account.orders ?? [];
  const reviews = reviewsByPosition(journal);
  const pnls = closed.map(pnlOf);
  const wins = pnls.filter((v) => v > 0);
  const grossProfit = wins.reduce((a, b) => a + b, 0);
  const grossLoss = pnls.filter((v) => v < 0).reduce((a, b) => a + Math.abs(b), 0);
  const rs = closed.map((p) => rOf(p, reviews.get(p.id), planOf(p, orders, journal))).filter(isNum);
  return {
    filledCount: closed.length,
    winRate: closed.length ? wins.length / closed.length : 0,
    profitFactor: grossLoss > 0 ? grossProfit / grossLoss : grossProfit > 0 ? Infinity : 0,
    netProfit: pnls.reduce((a, b) => a + b, 0),
    avgR: mean(rs),
    plannedTrades,
    reviewedTrades,
  };
}

// ---- quality score ----

export interface QualityScore {
  score: number;
  planCompleteness: number;
  slCoverage: number;
  riskCompliance: number;
  reviewCoverage: number;
  earlyExitCount: number;
}

export function qualityScore(account: TradingSnapshot | null | undefined, journal: readonly JournalEntry[]): QualityScore {
  const plans = journal.map((e) => e.tradePlan).filter((p): p is TradePlan => !!p);
  const closed = closedOf(account);
  const orders = account?.orders ?? [];
  const reviews = reviewsByPosition(journal);
  const share = (n: number, d: number) => (d ? n / d : 0);
  const filled = (p: TradePlan) => [p.setup, p.entryReason, p.invalidation, p.management].filter((t) => (t ?? "").trim()).length / 4;
  const p = plans.length ? plans.reduce((a, x) => a + filled(x), 0) / plans.length : 0;
  const s = share(plans.filter((x) => isNum(x.stopLoss) && x.stopLoss > 0).length, plans.length);
  const k = share(plans.filter((x) => isNum(x.riskPercent) && x.riskPercent > 0 && x.riskPercent <= 2).length, plans.length);
  const v = closed.length ? Math.min(1, closed.filter((x) => reviews.has(x.id)).length / closed.length) : 0;
  const e = closed.filter((x) => offPlan(x, planOf(x, orders, journal))).length;
  const x = closed.length ? 1 - e / closed.length : 1;
  return {
    score: Math.round(30 * p + 25 * s + 20 * k + 15 * v + 10 * x),
    planCompleteness: Math.round(100 * p),
    slCoverage: Math.round(100 * s),
    riskCompliance: Math.round(100 * k),
    reviewCoverage: Math.round(100 * v),
    earlyExitCount: e,
  };
}

// ---- discipline ranking ----

export type Severity = "high" | "medium" | "low";
export interface RankedIssue {
  title: string;
  detail: string;
  count: number;
  severity: Severity;
}
const RANK: Record<Severity, number> = { high: 0, medium: 1, low: 2 };

export function disciplineRanking(account: TradingSnapshot | null | undefined, journal: readonly JournalEntry[]): RankedIssue[] {
  const plans = journal.map((e) => e.tradePlan).filter((p): p is TradePlan => !!p);
  const closed = closedOf(account);
  const orders = account?.orders ?? [];
  const reviews = reviewsByPosition(journal);
  const planned = closed.map((p) => ({ p, plan: planOf(p, orders, journal) }));
  const allReviews = journal.map((e) => e.tradeReview).filter((r): r is TradeReview => !!r);
  const checks: RankedIssue[] = [
    { title: T.noEntryPlanTitle, detail: T.noEntryPlanDetail, count: planned.filter((x) => !x.plan).length, severity: "high" },
    { title: T.planWithoutStopLossTitle, detail: T.planWithoutStopLossDetail, count: plans.filter((x) => !(isNum(x.stopLoss) && x.stopLoss > 0)).length, severity: "high" },
    { title: T.riskOver2PercentTitle, detail: T.riskOver2PercentDetail, count: plans.filter((x) => isNum(x.riskPercent) && x.riskPercent > 2).length, severity: "high" },
    { title: T.noReviewAfterCloseTitle, detail: T.noReviewAfterCloseDetail, count: closed.filter((x) => !reviews.has(x.id)).length, severity: "medium" },
    { title: T.offPlanCloseTitle, detail: T.offPlanCloseDetail, count: planned.filter((x) => offPlan(x.p, x.plan)).length, severity: "medium" },
    {
      title: T.profitTurnedLossTitle,
      detail: T.profitTurnedLossDetail,
      count: allReviews.filter((r) => (isNum(r.maxFavorableR) ? r.maxFavorableR : 0) >= 1 && !(isNum(r.rMultiple) && r.rMultiple >= 0)).length,
      severity: "low",
    },
  ];
  const fired = checks.filter((c) => c.count > 0).sort((a, b) => RANK[a.severity] - RANK[b.severity] || b.count - a.count);
  return fired.length ? fired : [{ title: T.noDisciplineIssuesTitle, detail: T.noDisciplineIssuesDetail, count: 0, severity: "low" }];
}

// ---- mistakes ----

export interface MistakeCount {
  id: string;
  label: string;
  count: number;
  percent: number;
}

export function mistakeCounts(journal: readonly JournalEntry[]): MistakeCount[] {
  const counts = new Map<string, number>();
  for (const e of journal) {
    const ids = new Set<string>(e.tradeReview?.mistakeTags ?? []);
    for (const t of e.tags) if (t.startsWith("mistake:")) ids.add(t.slice("mistake:".length));
    for (const id of ids) counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  const total = [...counts.values()].reduce((a, b) => a + b, 0);
  return [...counts.entries()]
    .map(([id, count]) => ({ id, label: mistakeTagLabels[id] ?? id, count, percent: total ? (count / total) * 100 : 0 }))
    .sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
}

// ---- trade R rows ----

export interface TradeRRow {
  positionId: number;
  side: string;
  plannedR: number | null;
  actualR: number | null;
  maxFavorableR: number | null;
  maxAdverseR: number | null;
  realizedPnl: number;
  commission: number;
  swap: number;
  openedAtMs: number | null;
  closedAtMs: number | null;
}

export function tradeRRows(account: TradingSnapshot | null | undefined, journal: readonly JournalEntry[]): TradeRRow[] {
  const closed = closedOf(account);
  const orders = account?.orders ?? [];
  const reviews = reviewsByPosition(journal);
  const num = (v: unknown) => (isNum(v) ? v : null);
  const rows: TradeRRow[] = closed.map((p) => {
    const review = reviews.get(p.id);
    const plan = planOf(p, orders, journal);
    const extra = p as AccountPosition & { commission?: number; swap?: number };
    return {
      positionId: p.id,
      side: p.side,
      plannedR: num(plan?.rewardRiskRatio),
      actualR: rOf(p, review, plan),
      maxFavorableR: num(review?.maxFavorableR),
      maxAdverseR: num(review?.maxAdverseR),
      realizedPnl: pnlOf(p),
      commission: isNum(extra.commission) ? extra.commission : 0,
      swap: isNum(extra.swap) ? extra.swap : 0,
      openedAtMs: p.openedAtMs,
      closedAtMs: num(p.closedAtMs),
    };
  });
  const closedIds = new Set(closed.map((p) => p.id));
  for (const e of journal) {
    const r = e.tradeReview;
    if (!r || closedIds.has(r.positionId)) continue;
    closedIds.add(r.positionId);
    const latest = reviews.get(r.positionId) ?? r;
    rows.push({
      positionId: latest.positionId,
      side: latest.side,
      plannedR: null,
      actualR: num(latest.rMultiple),
      maxFavorableR: num(latest.maxFavorableR),
      maxAdverseR: num(latest.maxAdverseR),
      realizedPnl: num(latest.realizedPnl) ?? 0,
      commission: 0,
      swap: 0,
      openedAtMs: num(latest.openedAtMs),
      closedAtMs: num(latest.closedAtMs),
    });
  }
  const at = (r: TradeRRow) => r.closedAtMs ?? r.openedAtMs ?? -Infinity;
  return rows.sort((a, b) => at(b) - at(a));
}

// ---- advanced order events ----

export type AdvancedKind = "oco" | "ifd" | "reverse" | "ladder-tp" | "unknown";
export type Stage = "create" | "trigger" | "modify" | "filled" | "cancelled" | "resolved" | "unlinked" | "unknown";
export interface AdvancedEvent {
  id: number;
  timeMs: number;
  type: AdvancedKind;
  stage: Stage;
  title: string;
  detail: string;
  links: string;
  statuses: string;
}

const TYPES: AdvancedKind[] = ["oco", "ifd", "reverse", "ladder-tp"];
const STAGES: Stage[] = ["create", "trigger", "modify", "filled", "cancelled", "resolved", "unlinked"];
// The tables themselves, not copies: a copy would keep the language of the moment it was made.
export const typeNames: Record<AdvancedKind, string> = reportTypeNames;
export const stageNames: Record<Stage, string> = reportStageNames;

const firstLine = (note: string) => note.split("\n").map((l) => l.trim()).find((l) => l) ?? "";
const idsAfter = (tags: readonly string[], prefix: string) => [
  ...new Set(tags.filter((t) => t.startsWith(prefix)).map((t) => Number(t.slice(prefix.length))).filter(Number.isInteger)),
];

export function advancedEvents(account: TradingSnapshot | null | undefined, journal: readonly JournalEntry[]): { events: AdvancedEvent[]; summary: { oco: number; ifd: number; reverse: number; ladderTp: number; completed: number } } {
  const orders = account?.orders ?? [];
  const events = journal
    .filter((e) => e.tags.includes("advanced-order") || e.tags.some((t) => t.startsWith("advanced:")))
    .map((e): AdvancedEvent => {
      const orderIds = idsAfter(e.tags, "order:");
      const posIds = idsAfter(e.tags, "pos:");
      const links = [
        ...orderIds.map((id) => `#${id}`),
        ...posIds.map((id) => T.positionLink(id)),
        ...e.tags.flatMap((t) => {
          if (t.startsWith("oco:")) {
            const [, a, b] = t.split(":");
            return [T.ocoPairLink(a, b)];
          }
          if (t.startsWith("ifd:")) return [T.protectionAfterFillLink(t.slice(4))];
          if (t.startsWith("ladder:")) return [T.partialTakeProfitGroup];
          return [];
        }),
      ].join(" · ");
      const statuses = orderIds
        .map((id) => orders.find((o) => o.id === id))
        .filter((o): o is AccountOrder => !!o)
        .map((o) => `#${o.id} ${orderStatusLabels[o.status] ?? o.status}`)
        .join(" · ");
      return {
        id: e.id,
        timeMs: e.timeMs,
        type: TYPES.find((t) => e.tags.includes(`advanced:${t}`)) ?? "unknown",
        stage: STAGES.find((s) => e.tags.includes(`lifecycle:${s}`)) ?? "unknown",
        title: e.title,
        detail: firstLine(e.note),
        links,
        statuses,
      };
    })
    .sort((a, b) => b.timeMs - a.timeMs || b.id - a.id);
  const created = events.filter((e) => e.stage === "create");
  const countType = (t: AdvancedKind) => created.filter((e) => e.type === t).length;
  return {
    events,
    summary: {
      oco: countType("oco"),
      ifd: countType("ifd"),
      reverse: countType("reverse"),
      ladderTp: countType("ladder-tp"),
      completed: events.filter((e) => ["filled", "cancelled", "resolved", "unlinked"].includes(e.stage)).length,
    },
  };
}

// ---- AI review items ----

export interface AiItem {
  id: number;
  timeMs: number;
  title: string;
  provider: string;
  model: string;
  analysisKind: string;
  qualityLabel: string;
  qualityScore: number;
  summary: string;
  actionItems: { priority: string; title: string; detail: string }[];
}

export function aiItems(journal: readonly JournalEntry[]): AiItem[] {
  const text = (v: unknown, d: string) => (typeof v === "string" && v.trim() ? v : d);
  return journal
    .filter((e) => e.aiReplay || e.tags.includes("ai-replay"))
    .map((e) => {
      const ai = (e.aiReplay ?? {}) as Record<string, unknown>;
      const dq = (ai.dataQuality ?? {}) as Record<string, unknown>;
      const items = Array.isArray(ai.actionItems) ? (ai.actionItems as Record<string, unknown>[]) : [];
      return {
        id: e.id,
        timeMs: e.timeMs,
        title: e.title || T.aiReview,
        provider: text(ai.provider, "ai"),
        model: text(ai.model, "unknown"),
        analysisKind: text(ai.analysisKind, "full"),
        qualityLabel: text(dq.label, "—"),
        qualityScore: isNum(dq.score) ? dq.score : 0,
        summary: text(ai.answer, "") || firstLine(e.note),
        actionItems: items.map((i) => ({ priority: text(i?.priority, "medium"), title: text(i?.title, ""), detail: text(i?.detail, "") })),
      };
    })
    .sort((a, b) => b.timeMs - a.timeMs || b.id - a.id);
}

export const aiKindName = (k: string) => (k === "dataCleanup" ? T.dataCleanupAdvice : k === "full" ? T.structuredReview : T.aiReview);
export const priorityName = (p: string) => (p === "high" ? T.priorityHigh : p === "low" ? T.priorityLow : T.priorityMedium);

// ---- imported history totals ----

export interface ImportedTotals {
  trades: number;
  winRate: number;
  netProfit: number;
  commission: number;
  symbols: number;
  returnedRows: number;
  parsedRows: number;
  issues: number;
  firstMs: number | null;
  lastMs: number | null;
}

export function importedTotals(list: readonly TradeHistoryImport[]): ImportedTotals {
  const sum = (f: (i: TradeHistoryImport) => number) => list.reduce((a, i) => a + f(i), 0);
  const trades = sum((i) => i.summary.tradeCount);
  const wins = sum((i) => i.summary.winCount);
  const firsts = list.map((i) => i.summary.firstMs).filter(isNum);
  const lasts = list.map((i) => i.summary.lastMs).filter(isNum);
  return {
    trades,
    winRate: trades ? (wins / trades) * 100 : 0,
    netProfit: sum((i) => i.summary.netProfit),
    commission: sum((i) => i.summary.commission),
    symbols: new Set(list.flatMap((i) => i.summary.symbols.map((s) => s.symbol))).size,
    returnedRows: sum((i) => i.rows.length),
    parsedRows: sum((i) => Math.max(i.summary.totalRows, i.summary.importedRows, i.rows.length)),
    issues: sum((i) => i.issues.length + i.issuesOmitted),
    firstMs: firsts.length ? Math.min(...firsts) : null,
    lastMs: lasts.length ? Math.max(...lasts) : null,
  };
}

export const rowsText = (t: ImportedTotals) => (t.parsedRows <= 0 ? "0" : t.returnedRows !== t.parsedRows ? `${t.returnedRows} / ${t.parsedRows}` : String(t.parsedRows));

// ---- charts of closed trades ----

const HOUR = 3_600_000;
const utcHour = (ms: number) => new Date(ms).getUTCHours();

export function hourHeat(closed: readonly AccountPosition[]): { hour: number; count: number; pnl: number }[] {
  const cells = Array.from({ length: 24 }, (_, hour) => ({ hour, count: 0, pnl: 0 }));
  for (const p of closed) {
    const c = cells[utcHour(p.openedAtMs)]!;
    c.count++;
    c.pnl += pnlOf(p);
  }
  return cells;
}

export const SESSIONS = [
  { name: T.asiaSession, start: 0, end: 8 },
  { name: T.londonSession, start: 7, end: 16 },
  { name: T.newYorkSession, start: 13, end: 22 },
];

export function sessionStats(closed: readonly AccountPosition[]) {
  const inSession = (h: number, s: { start: number; end: number }) => (s.start <= s.end ? h >= s.start && h < s.end : h >= s.start || h < s.end);
  return SESSIONS.map((s) => {
    const trades = closed.filter((p) => inSession(utcHour(p.openedAtMs), s));
    return { name: s.name, trades: trades.length, wins: trades.filter((p) => pnlOf(p) > 0).length, pnl: trades.reduce((a, p) => a + pnlOf(p), 0) };
  });
}

export function pnlDistribution(closed: readonly AccountPosition[]): { lo: number; hi: number; count: number; positive: boolean }[] {
  if (!closed.length) return [];
  const pnls = closed.map(pnlOf);
  const m = Math.min(...pnls);
  const range = Math.max(...pnls) - m || 1;
  const bins = Math.min(20, Math.max(5, Math.ceil(Math.sqrt(pnls.length))));
  const width = range / bins;
  const out = Array.from({ length: bins }, (_, c) => ({ lo: m + c * width, hi: m + (c + 1) * width, count: 0, positive: false }));
  const sums = out.map(() => 0);
  for (const v of pnls) {
    const c = Math.min(bins - 1, Math.floor((v - m) / width));
    out[c]!.count++;
    sums[c]! += v;
  }
  // A bin reaching across zero takes the sign of what its trades made: judged by its middle, a bin
  // holding only a small loss would be drawn as a gain. An empty bin keeps its middle's sign.
  for (const [c, b] of out.entries()) b.positive = b.count > 0 ? sums[c]! >= 0 : b.lo + b.hi >= 0;
  return out;
}

export interface Habit {
  level: "danger" | "warning" | "info";
  title: string;
  detail: string;
}

/**
 * `volumeOf` gives the lots a closed position traded (the closed list's volume): a position's own `volume`
 * is what was left of it, which after a partial close says nothing of the lots the trader chose.
 */
export function tradingHabits(closedRaw: readonly AccountPosition[], volumeOf: (p: AccountPosition) => number = (p) => p.volume): Habit[] | null {
  if (closedRaw.length < 3) return null;
  const closed = [...closedRaw].sort((a, b) => a.openedAtMs - b.openedAtMs);
  const n = closed.length;
  const out: Habit[] = [];
  let k = 0;
  for (let i = 1; i < n; i++) {
    const prev = closed[i - 1]!;
    const next = closed[i]!;
    // A part of one trade that the broker booked as a position of its own opened nothing new.
    const sameOpening = next.side === prev.side && next.openedAtMs === prev.openedAtMs && next.avgEntryPrice === prev.avgEntryPrice;
    if (!sameOpening && pnlOf(prev) < 0 && next.openedAtMs - (prev.closedAtMs as number) < 60_000) k++;
  }
  if (k > 0) out.push({ level: k > 3 ? "danger" : "warning", title: T.revengeTradingTitle, detail: T.revengeTradingDetail(k, Math.round((k / n) * 100)) });
  const perHour = new Map<number, number>();
  for (const p of closed) {
    const h = Math.floor(p.openedAtMs / HOUR);
    perHour.set(h, (perHour.get(h) ?? 0) + 1);
  }
  const busy = [...perHour.values()].filter((c) => c > 5).length;
  if (busy > 0) out.push({ level: busy > 2 ? "danger" : "warning", title: T.overtradingTitle, detail: T.overtradingDetail(busy) });
  const vols = closed.map((p) => {
    const v = volumeOf(p);
    return isNum(v) ? v : 0;
  });
  const mu = vols.reduce((a, b) => a + b, 0) / n;
  const cv = mu === 0 ? 0 : Math.sqrt(vols.reduce((a, v) => a + (v - mu) ** 2, 0) / n) / mu;
  if (cv > 0.5) out.push({ level: "warning", title: T.unstableSizeTitle, detail: T.unstableSizeDetail(Math.round(cv * 100)) });
  let run = 0;
  let longest = 0;
  for (const p of closed) {
    run = pnlOf(p) < 0 ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  if (longest >= 5) out.push({ level: longest >= 8 ? "danger" : "warning", title: T.longLosingStreakTitle, detail: T.longLosingStreakDetail(longest) });
  const wins = closed.map(pnlOf).filter((v) => v > 0);
  const losses = closed.map(pnlOf).filter((v) => v < 0);
  if (wins.length && losses.length) {
    const w = wins.reduce((a, b) => a + b, 0) / wins.length;
    const l = losses.reduce((a, b) => a + Math.abs(b), 0) / losses.length;
    if (w / l < 0.8) out.push({ level: "warning", title: T.lowRewardRiskTitle, detail: T.lowRewardRiskDetail(w.toFixed(2), l.toFixed(2), (w / l).toFixed(2)) });
  }
  return out.length ? out : [{ level: "info", title: T.noHabitIssuesTitle, detail: T.noHabitIssuesDetail }];
}

export const habitMark = { danger: "🔴", warning: "🟡", info: "🟢" } as const;
