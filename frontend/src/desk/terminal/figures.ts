// The figures the terminal shows, computed from the account snapshot and the
// equity curve. Pure functions: the lists and the overview only lay them out.
import { terminalTexts as tx } from "../../i18n/terminal";
import type { AccountOrder, AccountPosition, CostModel, TradingSnapshot } from "../deskPorts";
import type { EquityPoint } from "../types";
import { DEFAULT_COST_MODEL } from "../../wire/records";
import { bookedPart } from "../rules/account";

/** Amounts and divisors at or below this count as zero. */
export const EPSILON = 1e-9;

export const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export type Tone = "none" | "positive" | "negative" | "warning";

export const signTone = (v: number): Tone => (v > EPSILON ? "positive" : v < -EPSILON ? "negative" : "none");

const grouped = new Intl.NumberFormat("zh-CN", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** Two decimals with Chinese digit grouping; "—" for anything that is not a finite number. */
export function formatMoney(value: unknown): string {
  if (!isNum(value)) return "—";
  const text = grouped.format(Math.abs(value));
  // A value that rounds to zero never shows a sign.
  return value < 0 && text !== "0.00" ? `-${text}` : text;
}

/** As formatMoney, with "+" in front of positive amounts. */
export function formatSignedMoney(value: unknown): string {
  const text = formatMoney(value);
  return isNum(value) && value > 0 && text !== "0.00" ? `+${text}` : text;
}

export const formatLots = (v: number): string => (isNum(v) ? v.toFixed(2) : "—");

export function formatPrice(value: unknown, digits: number): string {
  return isNum(value) && value > 0 ? value.toFixed(digits) : tx.notSet;
}

export const formatRate = (fraction: number): string => `${(fraction * 100).toFixed(1)}%`;

/** Rounds a volume to the broker's 0.01 lot step. */
export const roundLots = (v: number): number => Math.round(v * 100 + EPSILON) / 100;

// ---- the account strip ----

export function marginLevelText(level: unknown): string {
  if (!isNum(level) || level <= 0) return "—";
  if (level > 9999) return "∞";
  return `${Math.round(level)}%`;
}

function marginLevelTone(s: TradingSnapshot): Tone {
  const level = s.marginLevel;
  if (!isNum(level) || level <= 0 || !isNum(s.usedMargin) || s.usedMargin <= 0) return "none";
  if (s.marginStopOut) return "negative";
  const stopOut = s.costModel?.stopOutLevel;
  if (isNum(stopOut) && stopOut > 0 && level <= 2 * stopOut) return "warning";
  return "none";
}

export interface StripItem {
  label: string;
  value: string;
  tone: Tone;
}

export function accountStrip(s: TradingSnapshot | null): StripItem[] {
  const balance = s?.balance;
  const equity = s?.equity;
  const floating = isNum(balance) && isNum(equity) ? equity - balance : NaN;
  const tone = isNum(floating) ? signTone(floating) : "none";
  return [
    { label: tx.stripBalance, value: formatMoney(balance), tone: "none" },
    { label: tx.stripEquity, value: formatMoney(equity), tone },
    { label: tx.stripFloating, value: formatSignedMoney(floating), tone },
    { label: tx.stripFree, value: formatMoney(s?.freeMargin), tone: "none" },
    { label: tx.stripMargin, value: formatMoney(s?.usedMargin), tone: "none" },
    { label: tx.stripLevel, value: marginLevelText(s?.marginLevel), tone: s ? marginLevelTone(s) : "none" },
  ];
}

// ---- positions and orders ----

const isOpen = (p: AccountPosition) => !isNum(p.closedAtMs);
export const openPositions = (s: TradingSnapshot | null): AccountPosition[] => (s?.positions ?? []).filter(isOpen);
export const closedPositions = (s: TradingSnapshot | null): AccountPosition[] =>
  (s?.positions ?? []).filter((p) => !isOpen(p));
export const pendingOrders = (s: TradingSnapshot | null): AccountOrder[] =>
  (s?.orders ?? []).filter((o) => o.status === "pending");

const linkedTo = (orders: readonly AccountOrder[], id: number) => orders.filter((o) => o.linkedPosition === id);
const sumVolume = (orders: readonly { volume: number }[]) => orders.reduce((sum, o) => sum + (isNum(o.volume) ? o.volume : 0), 0);

/** Volume of the closing market orders still waiting for the next quote. */
export function closePendingVolume(p: AccountPosition, orders: readonly AccountOrder[]): number {
  return sumVolume(linkedTo(orders, p.id).filter((o) => o.status === "pending" && o.kind === "market"));
}

/** What can still be closed: the volume not already queued for closing. */
export function manageableVolume(p: AccountPosition, orders: readonly AccountOrder[]): number {
  return Math.max(0, p.volume - closePendingVolume(p, orders));
}

/** "平半": half the manageable volume on the lot step, at least one step. */
export const halfCloseVolume = (manageable: number): number => Math.max(0.01, roundLots(manageable / 2));

/** The position's stop loss and take profit: its first pending linked stop and limit orders. */
export function protectionPrices(p: AccountPosition, orders: readonly AccountOrder[]): { sl: number | null; tp: number | null } {
  const linked = linkedTo(orders, p.id).filter((o) => o.status === "pending");
  const sl = linked.find((o) => o.kind === "stop")?.stopPrice;
  const tp = linked.find((o) => o.kind === "limit")?.limitPrice;
  return { sl: isNum(sl) ? sl : null, tp: isNum(tp) ? tp : null };
}

/** The price the position would close at: the bid for a buy, the ask for a sell. */
export function closingPrice(side: AccountPosition["side"], bid: unknown, ask: unknown): number | null {
  const v = side === "buy" ? bid : ask;
  return isNum(v) && v > 0 ? v : null;
}

/**
 * The volume a closed position shows: the closing fills linked to it; a close
 * that the broker booked as a separate closed position (same side, open time
 * and entry, no fills of its own) is counted there, so it comes off here.
 */
export function closedVolume(p: AccountPosition, positions: readonly AccountPosition[], orders: readonly AccountOrder[]): number {
  const fills = linkedTo(orders, p.id).filter((o) => o.status === "filled");
  if (fills.length === 0) return p.volume;
  const filled = sumVolume(fills);
  // in a netting account a later addition moves p's average, so a part booked before it is known by its fill
  const booked = new Set(fills.map((o) => bookedPart(p, o, positions, orders)?.id));
  const twins = positions.filter(
    (q) =>
      q.id !== p.id &&
      !isOpen(q) &&
      q.side === p.side &&
      q.openedAtMs === p.openedAtMs &&
      (q.avgEntryPrice === p.avgEntryPrice || booked.has(q.id)) &&
      !orders.some((o) => o.linkedPosition === q.id && o.status === "filled"),
  );
  const rest = filled - sumVolume(twins);
  return rest > EPSILON ? rest : filled;
}

export const orderKindText = (kind: AccountOrder["kind"]): string =>
  kind === "market" ? tx.kindMarket : kind === "limit" ? tx.kindLimit : tx.kindStop;

export const orderStatusText = (status: AccountOrder["status"]): string =>
  status === "pending" ? tx.statusPending : status === "filled" ? tx.statusFilled : tx.statusCancelled;

export const sideText = (side: AccountOrder["side"]): string => (side === "buy" ? tx.buy : tx.sell);

/** "入场/挂单价": the fill, else the order's own price, else "市价" for a market order. */
export function orderPriceText(o: AccountOrder, digits: number): string {
  for (const v of [o.fillPrice, o.limitPrice, o.stopPrice]) if (isNum(v) && v > 0) return v.toFixed(digits);
  return o.kind === "market" ? tx.kindMarket : tx.notSet;
}

/** Pending orders the user placed (closing market orders are transient). */
export const pendingEntryOrders = (orders: readonly AccountOrder[]): number =>
  orders.filter((o) => o.status === "pending" && o.kind !== "market").length;

export const newestFirst = <T extends { id: number }>(items: readonly T[]): T[] => [...items].sort((a, b) => b.id - a.id);

// ---- statistics ----

const pnlOf = (p: AccountPosition): number => (isNum(p.realizedPnl) ? p.realizedPnl : 0);
const sum = (values: readonly number[]) => values.reduce((a, b) => a + b, 0);
const mean = (values: readonly number[]) => (values.length ? sum(values) / values.length : 0);

/** A ratio whose divisor is (nearly) zero: infinite for a positive dividend, else `otherwise`. */
function ratio(dividend: number, divisor: number, otherwise: number): number {
  return divisor <= EPSILON ? (dividend > 0 ? Infinity : otherwise) : dividend / divisor;
}

/** A ratio as every view prints it: "∞", two decimals (so no profit at all reads "0.00"), "—" when undefined. */
export function formatRatio(value: number): string {
  if (value === Infinity) return "∞";
  return isNum(value) && value >= 0 ? value.toFixed(2) : "—";
}

/** The largest drop of equity below its running peak. */
export function maxDrawdown(curve: readonly EquityPoint[]): number {
  let peak = -Infinity;
  let worst = 0;
  for (const point of curve) {
    if (!isNum(point.equity)) continue;
    peak = Math.max(peak, point.equity);
    worst = Math.max(worst, peak - point.equity);
  }
  return worst;
}

/** The largest drop of the realised result below its running peak, trades taken in closing order. */
export function closedDrawdown(closed: readonly AccountPosition[]): number {
  const ordered = [...closed].sort((a, b) => (a.closedAtMs ?? 0) - (b.closedAtMs ?? 0));
  let total = 0;
  let peak = 0;
  let worst = 0;
  for (const p of ordered) {
    total += pnlOf(p);
    peak = Math.max(peak, total);
    worst = Math.max(worst, peak - total);
  }
  return worst;
}

export interface ClosedTradeRow {
  net: string;
  netTone: Tone;
  count: number;
  winRate: string;
  payoff: string;
  profitFactor: string;
  /** "—" when the curve never fell. */
  maxDrawdown: string;
}

/** The row above the lists; break-even trades count neither as wins nor as losses. Null without closed trades. */
export function closedTradeRow(closed: readonly AccountPosition[], curve: readonly EquityPoint[]): ClosedTradeRow | null {
  if (closed.length === 0) return null;
  const pnl = closed.map(pnlOf);
  const wins = pnl.filter((v) => v > 0);
  const losses = pnl.filter((v) => v < 0).map((v) => -v);
  const net = sum(pnl);
  // The curve starts again after a jump; the trade log does not, so its drawdown counts too.
  const drawdown = Math.max(maxDrawdown(curve), closedDrawdown(closed));
  return {
    net: formatSignedMoney(net),
    netTone: signTone(net),
    count: closed.length,
    winRate: formatRate(wins.length / closed.length),
    payoff: formatRatio(wins.length ? ratio(mean(wins), mean(losses), NaN) : NaN),
    profitFactor: formatRatio(ratio(sum(wins), sum(losses), NaN)),
    maxDrawdown: drawdown > EPSILON ? formatMoney(drawdown) : "—",
  };
}

export interface OverviewStats {
  closed: number;
  winRate: string;
  expectancy: string;
  profitFactor: string;
  avgWin: string;
  avgLoss: string;
  payoff: string;
}

/** "∞", two decimals, or "—" for an undefined ratio. */

/** The overview's sample statistics; here a break-even trade counts as a loss. */
export function overviewStats(closed: readonly AccountPosition[]): OverviewStats {
  const pnl = closed.map(pnlOf);
  const wins = pnl.filter((v) => v > 0);
  const losses = pnl.filter((v) => v <= 0);
  const p = closed.length ? wins.length / closed.length : 0;
  const avgWin = mean(wins);
  const avgLoss = mean(losses);
  return {
    closed: closed.length,
    winRate: formatRate(p),
    expectancy: formatSignedMoney(p * avgWin + (1 - p) * avgLoss),
    profitFactor: formatRatio(ratio(sum(wins), Math.abs(sum(losses)), NaN)),
    avgWin: formatMoney(avgWin),
    avgLoss: formatMoney(avgLoss),
    payoff: formatRatio(ratio(avgWin, Math.abs(avgLoss), NaN)),
  };
}

/** Sum of the realized result of every position of this replay. */
export const roundReturn = (s: TradingSnapshot | null): number => sum((s?.positions ?? []).map(pnlOf));

/** (ask − bid) in points of the symbol, one decimal. */
export function spreadText(bid: unknown, ask: unknown, digits: number): string {
  if (!isNum(bid) || !isNum(ask) || bid <= 0 || ask <= 0) return "—";
  return ((ask - bid) * 10 ** digits).toFixed(1);
}

/** The overview's "保证金率": one decimal while margin is in use. */
export function overviewMarginLevel(s: TradingSnapshot | null): string {
  return s && isNum(s.usedMargin) && s.usedMargin > 0 && isNum(s.marginLevel) ? `${s.marginLevel.toFixed(1)}%` : "—";
}

// ---- tab counts ----

export interface TabCounts {
  positions: number;
  orders: number;
  closedTrades: number;
  trade: number;
  accountEquity: number;
  session: number;
}

/**
 * Each list tab counts the rows its list shows; the orders list keeps filled and cancelled
 * orders, so its tab counts them too (the list's header says how many are still pending).
 * The group's count is what is still in play or done: positions, pending orders, closed trades.
 */
export function tabCounts(s: TradingSnapshot | null, equityPoints: number, hasSession: boolean): TabCounts {
  const positions = openPositions(s).length;
  const closedTrades = closedPositions(s).length;
  return {
    positions,
    orders: s?.orders?.length ?? 0,
    closedTrades,
    trade: positions + pendingOrders(s).length + closedTrades,
    accountEquity: equityPoints,
    session: hasSession ? 1 : 0,
  };
}

// ---- account model ----

export { DEFAULT_COST_MODEL };

/** The snapshot's cost model with the defaults for missing or non-numeric fields. */
export function costModelOf(s: TradingSnapshot | null): CostModel {
  const given = s?.costModel ?? {};
  const out = { ...DEFAULT_COST_MODEL };
  for (const key of Object.keys(out) as (keyof CostModel)[]) {
    const v = given[key];
    if (isNum(v)) out[key] = v;
  }
  return out;
}

export type ModelField = "initialBalance" | keyof CostModel;

export interface ModelFieldSpec {
  field: ModelField;
  label: string;
  min: number | null;
  /** The input's step; `digits` decides the point size's step. */
  step: (digits: number) => number;
}

const fixed = (n: number) => () => n;

export const MODEL_FIELDS: readonly ModelFieldSpec[] = [
  { field: "initialBalance", label: tx.fieldInitialBalance, min: 1, step: fixed(100) },
  { field: "contractSize", label: tx.fieldContractSize, min: 1, step: fixed(1000) },
  { field: "leverage", label: tx.fieldLeverage, min: 1, step: fixed(1) },
  { field: "commissionPerLotSide", label: tx.fieldCommission, min: 0, step: fixed(0.1) },
  { field: "slippagePoints", label: tx.fieldSlippage, min: 0, step: fixed(0.1) },
  { field: "swapLongPerLot", label: tx.fieldSwapLong, min: null, step: fixed(0.1) },
  { field: "swapShortPerLot", label: tx.fieldSwapShort, min: null, step: fixed(0.1) },
  { field: "tripleSwapWeekday", label: tx.fieldTripleSwap, min: 1, step: fixed(1) },
  { field: "pointSize", label: tx.fieldPointSize, min: 1e-12, step: (digits) => 10 ** -digits },
  { field: "stopOutLevel", label: tx.fieldStopOut, min: 0, step: fixed(1) },
];

/** A committed field text: a finite number, else null (nothing is applied). */
export function committedNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const v = Number(text);
  return Number.isFinite(v) ? v : null;
}
