// Pure reading of the account snapshot for trading: the current position, its
// protective orders, quotes and points, risk figures, and every check of order
// entry with its message. Nothing here calls the backend.
import { tradingTexts as T } from "../../i18n/trading";
import type { AccountOrder, AccountPosition, OcoPair, PendingProtection, Side, TradingSnapshot } from "../deskPorts";

export const EPS = 1e-9;
export const MIN_LOT = 0.01;

export const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const isPositive = (v: unknown): v is number => isNum(v) && v > 0;
export const opposite = (side: Side): Side => (side === "buy" ? "sell" : "buy");

/** A typed number; empty, blank or unreadable text is NaN. */
export function parseField(text: string): number {
  const s = text.trim();
  return s === "" ? NaN : Number(s);
}

export const roundTo = (value: number, digits: number): number => Number(value.toFixed(Math.max(0, digits)));
export const roundLots = (v: number): number => Math.round(v * 100) / 100;
export const formatLots = (v: number): string => String(roundLots(v));
export const formatPrice = (v: number | null | undefined, digits: number): string => (isNum(v) ? v.toFixed(digits) : "—");

export const openPositions = (s: TradingSnapshot | null | undefined): AccountPosition[] =>
  (s?.positions ?? []).filter((p) => p.closedAtMs === null || p.closedAtMs === undefined);

export const pendingOrders = (s: TradingSnapshot | null | undefined): AccountOrder[] =>
  (s?.orders ?? []).filter((o) => o.status === "pending");

export function currentPosition(s: TradingSnapshot | null | undefined): AccountPosition | null {
  return openPositions(s)[0] ?? null;
}

export function findOpenPosition(s: TradingSnapshot | null | undefined, id?: number): AccountPosition | null {
  return id === undefined ? currentPosition(s) : (openPositions(s).find((p) => p.id === id) ?? null);
}

/** Pending limit and stop orders of the other side that protect the position (unlinked ones only in netting). */
export function protectiveOrders(s: TradingSnapshot | null | undefined, p: AccountPosition): AccountOrder[] {
  const netting = s?.positionMode === "netting";
  return pendingOrders(s).filter((o) => {
    if (o.kind === "market" || o.side === p.side) return false;
    const linked = o.linkedPosition;
    return linked === null || linked === undefined ? netting : linked === p.id;
  });
}

const lastOfKind = (orders: AccountOrder[], kind: "stop" | "limit") => orders.filter((o) => o.kind === kind).at(-1) ?? null;
export const stopLossOf = (s: TradingSnapshot | null | undefined, p: AccountPosition) => lastOfKind(protectiveOrders(s, p), "stop");
export const takeProfitOf = (s: TradingSnapshot | null | undefined, p: AccountPosition) => lastOfKind(protectiveOrders(s, p), "limit");

export function closePendingVolume(s: TradingSnapshot | null | undefined, p: AccountPosition): number {
  return pendingOrders(s)
    .filter((o) => o.kind === "market" && o.linkedPosition === p.id)
    .reduce((sum, o) => sum + o.volume, 0);
}

export function manageableVolume(s: TradingSnapshot | null | undefined, p: AccountPosition): number {
  return Math.max(0, p.volume - closePendingVolume(s, p));
}

export function orderPrice(o: AccountOrder): number | null {
  const v = o.kind === "limit" ? o.limitPrice : o.kind === "stop" ? o.stopPrice : (o.limitPrice ?? o.stopPrice);
  return isNum(v) ? v : null;
}

export interface Quote {
  bid: number;
  ask: number;
}

export function quoteOf(s: TradingSnapshot | null | undefined): Quote | null {
  if (!s || !isNum(s.lastTickMs)) return null;
  const bid = Number(s.lastBid);
  const ask = Number(s.lastAsk);
  return bid > 0 && ask > 0 ? { bid, ask } : null;
}

export const pointOf = (digits: number): number => 10 ** -digits;

import { contractSize as contractSizeOf } from "../rules/account";
export { contractSizeOf };

/** The spread in points of the cost model's point size (else 10^-digits); null without a quote. */
export function spreadText(s: TradingSnapshot | null | undefined, digits: number): string | null {
  const q = quoteOf(s);
  if (!q) return null;
  const ps = s?.costModel?.pointSize;
  const points = (q.ask - q.bid) / (isPositive(ps) ? ps : pointOf(digits));
  return points >= 10 ? points.toFixed(0) : points.toFixed(1);
}

/** The panel's volume text for the desk's default volume. */
export function defaultVolumeText(value: unknown): string {
  if (!isPositive(value)) return "0.10";
  return value < 1 ? value.toFixed(2) : String(value);
}

export interface RiskFigures {
  stopPips: number | null;
  targetPips: number | null;
  riskAmount: number | null;
  riskPercent: number | null;
  rewardAmount: number | null;
  rewardRiskRatio: number | null;
  riskDistance: number | null;
}

export function riskFigures(input: {
  side: Side;
  volume: number;
  entry: number | null;
  sl: number | null;
  tp: number | null;
  balance: number;
  digits: number;
  contractSize: number;
}): RiskFigures {
  const { side, volume, entry, sl, tp, balance, digits, contractSize } = input;
  const point = pointOf(digits);
  const buy = side === "buy";
  const riskDistance = isNum(entry) && isNum(sl) ? (buy ? entry - sl : sl - entry) : null;
  const rewardDistance = isNum(entry) && isNum(tp) ? (buy ? tp - entry : entry - tp) : null;
  const riskOk = riskDistance !== null && riskDistance > 0;
  const rewardOk = rewardDistance !== null && rewardDistance > 0;
  const riskAmount = riskOk && volume > 0 ? riskDistance * volume * contractSize : null;
  const rewardAmount = rewardOk && volume > 0 ? rewardDistance * volume * contractSize : null;
  return {
    stopPips: riskOk ? riskDistance / point : null,
    targetPips: rewardOk ? rewardDistance / point : null,
    riskAmount,
    riskPercent: riskAmount !== null && balance > 0 ? (riskAmount / balance) * 100 : null,
    rewardAmount,
    rewardRiskRatio: riskAmount !== null && rewardAmount !== null && riskAmount > 0 ? rewardAmount / riskAmount : null,
    riskDistance: riskOk ? riskDistance : null,
  };
}

/** Lots that risk `riskPct` of the balance at the stop; null without stop, entry or balance. */
export function suggestedVolume(input: {
  side: Side;
  entry: number | null;
  sl: number | null;
  balance: number;
  riskPct: number;
  contractSize: number;
}): number | null {
  const { side, entry, sl, balance, riskPct, contractSize } = input;
  if (!isNum(entry) || !isNum(sl) || !(balance > 0) || !(riskPct > 0)) return null;
  const distance = side === "buy" ? entry - sl : sl - entry;
  if (!(distance > 0)) return null;
  return Math.max(MIN_LOT, roundLots((balance * riskPct) / 100 / (distance * contractSize)));
}

// ---- checks; each returns the message or null ----

/** The market-mode stop-loss and take-profit fields against the quote (empty is allowed). */
export function checkEntryProtection(side: Side, slText: string, tpText: string, quote: Quote | null): string | null {
  const sl = slText.trim() === "" ? null : parseField(slText);
  const tp = tpText.trim() === "" ? null : parseField(tpText);
  if (sl !== null && !isPositive(sl)) return T.slInvalid;
  if (tp !== null && !isPositive(tp)) return T.tpInvalid;
  if (!quote) return null;
  if (side === "buy") {
    if (sl !== null && !(sl < quote.bid)) return T.buySlBelowBid;
    if (tp !== null && !(tp > quote.bid)) return T.buyTpAboveBid;
  } else {
    if (sl !== null && !(sl > quote.ask)) return T.sellSlAboveAsk;
    if (tp !== null && !(tp < quote.ask)) return T.sellTpBelowAsk;
  }
  return null;
}

/** A stop loss or take profit for an open position. */
export function checkPositionPrice(side: Side, which: "sl" | "tp", price: number, quote: Quote | null): string | null {
  if (!isPositive(price)) return T.pricePositive;
  if (!quote) return null;
  if (side === "buy") {
    if (which === "sl" && !(price < quote.bid)) return T.buyPosSlBelowBid;
    if (which === "tp" && !(price > quote.bid)) return T.buyPosTpAboveBid;
  } else {
    if (which === "sl" && !(price > quote.ask)) return T.sellPosSlAboveAsk;
    if (which === "tp" && !(price < quote.ask)) return T.sellPosTpBelowAsk;
  }
  return null;
}

/** Evenly spaced prices from start to end, rounded to the digits. */
export function spreadPrices(start: number, end: number, count: number, digits: number): number[] {
  return Array.from({ length: count }, (_, i) => roundTo(start + ((end - start) * i) / (count - 1), digits));
}

export function checkBatch(input: { count: string; start: string; end: string; volume: string }): string | null {
  const count = parseField(input.count);
  if (!Number.isInteger(count) || count < 2 || count > 20) return T.batchCountRange;
  const start = parseField(input.start);
  const end = parseField(input.end);
  if (!isPositive(start) || !isPositive(end)) return T.batchPricesPositive;
  if (start === end) return T.batchPricesSame;
  if (!isPositive(parseField(input.volume))) return T.batchVolumePositive;
  return null;
}

export interface LadderStep {
  price: number;
  volume: number;
}

/** Splits the total in hundredths over n steps, the first ones taking the remainder; empty steps are dropped. */
export function ladderSteps(start: number, end: number, count: number, total: number, digits: number): LadderStep[] {
  const hundredths = Math.round(total * 100);
  const base = Math.floor(hundredths / count);
  const extra = hundredths % count;
  const prices = spreadPrices(start, end, count, digits);
  return prices
    .map((price, i) => ({ price, volume: (base + (i < extra ? 1 : 0)) / 100 }))
    .filter((s) => s.volume > 0);
}

export function checkLadder(input: {
  position: AccountPosition | null;
  manageable: number;
  count: string;
  start: string;
  end: string;
  total: string;
  digits: number;
}): string | null {
  const { position, manageable, digits } = input;
  if (!position) return T.ladderNoPosition;
  const count = parseField(input.count);
  if (!Number.isInteger(count) || count < 2 || count > 8) return T.ladderCountRange;
  const start = parseField(input.start);
  const end = parseField(input.end);
  if (!isPositive(start) || !isPositive(end)) return T.ladderPricesPositive;
  if (Math.abs(start - end) < pointOf(digits) / 2) return T.ladderPricesSame;
  const total = parseField(input.total);
  if (!isPositive(total)) return T.ladderTotalPositive;
  if (roundLots(total) < count * MIN_LOT - EPS) return T.ladderTooSmall(count, formatLots(count * MIN_LOT));
  if (total > manageable + EPS) return T.ladderOverManageable(formatLots(manageable));
  if (position.side === "buy" && !(end > start)) return T.ladderBuyOrder;
  if (position.side === "sell" && !(end < start)) return T.ladderSellOrder;
  return null;
}

export interface Leg {
  side: Side;
  kind: "limit" | "stop";
  price: string;
  volume: string;
}

export function checkLeg(leg: Leg, name: string): string | null {
  if (!isPositive(parseField(leg.volume))) return T.legVolumePositive(name);
  if (!isPositive(parseField(leg.price))) return T.legPricePositive(name);
  return null;
}

export function checkOcoLegs(one: Leg, two: Leg, digits: number): string | null {
  const first = checkLeg(one, T.legOne) ?? checkLeg(two, T.legTwo);
  if (first) return first;
  const same = one.side === two.side && one.kind === two.kind;
  if (same && Math.abs(parseField(one.price) - parseField(two.price)) < pointOf(digits) / 2) return T.legsTooSimilar;
  return null;
}

export function checkProtectionAfterFill(entry: Leg, slText: string, tpText: string): string | null {
  const legError = checkLeg(entry, T.entryLeg);
  if (legError) return legError;
  const sl = slText.trim() === "" ? null : parseField(slText);
  const tp = tpText.trim() === "" ? null : parseField(tpText);
  if (sl !== null && !isPositive(sl)) return T.ifdSlInvalid;
  if (tp !== null && !isPositive(tp)) return T.ifdTpInvalid;
  if (sl === null && tp === null) return T.ifdNeedOne;
  const price = parseField(entry.price);
  if (entry.side === "buy") {
    if (sl !== null && !(sl < price)) return T.ifdBuySl;
    if (tp !== null && !(tp > price)) return T.ifdBuyTp;
  } else {
    if (sl !== null && !(sl > price)) return T.ifdSellSl;
    if (tp !== null && !(tp < price)) return T.ifdSellTp;
  }
  return null;
}

/** What "close half" closes: the whole position when half would round up to all of it. */
export function halfCloseVolume(volume: number): { whole: boolean; volume: number } {
  const v = Math.max(MIN_LOT, roundLots(volume / 2));
  return v >= volume - EPS ? { whole: true, volume } : { whole: false, volume: v };
}

// ---- the page's OCO pairs and stored protections ----

const pairKey = (p: OcoPair) => `${p.a}:${p.b}`;
export const orderedPair = (x: number, y: number): OcoPair => ({ a: Math.min(x, y), b: Math.max(x, y) });

/** Pairs the broker reports (pending orders naming each other), then stored pairs still pending and unclaimed. */
export function rebuildOcoPairs(snapshot: TradingSnapshot | null | undefined, stored: readonly OcoPair[]): OcoPair[] {
  const pending = new Map(pendingOrders(snapshot).map((o) => [o.id, o]));
  const result: OcoPair[] = [];
  const taken = new Set<number>();
  const keys = new Set<string>();
  const take = (pair: OcoPair) => {
    if (keys.has(pairKey(pair)) || taken.has(pair.a) || taken.has(pair.b)) return;
    keys.add(pairKey(pair));
    taken.add(pair.a);
    taken.add(pair.b);
    result.push(pair);
  };
  for (const o of pending.values()) {
    const peer = isNum(o.ocoPeer) ? pending.get(o.ocoPeer) : undefined;
    if (peer && peer.ocoPeer === o.id && peer.id !== o.id) take(orderedPair(o.id, peer.id));
  }
  for (const pair of stored) {
    if (pending.has(pair.a) && pending.has(pair.b) && pair.a !== pair.b) take(orderedPair(pair.a, pair.b));
  }
  return result;
}

/** Drops stored protections whose order the snapshot shows cancelled. */
export function pruneProtections(
  snapshot: TradingSnapshot | null | undefined,
  stored: readonly PendingProtection[],
): PendingProtection[] {
  const cancelled = new Set((snapshot?.orders ?? []).filter((o) => o.status === "cancelled").map((o) => o.id));
  return stored.filter((p) => !cancelled.has(p.orderId));
}

/** The position a filled stored protection applies to: the newest open one of its side not known before. */
export function positionForProtection(s: TradingSnapshot | null | undefined, entry: PendingProtection): AccountPosition | null {
  const ofSide = openPositions(s).filter((p) => p.side === entry.side);
  const known = new Set(entry.knownPositionIds ?? []);
  const fresh = ofSide.filter((p) => !known.has(p.id));
  const pool = fresh.length ? fresh : ofSide;
  return pool.reduce<AccountPosition | null>((best, p) => (!best || p.id > best.id ? p : best), null);
}

export function isGoneError(error: string): boolean {
  const text = error.toLowerCase();
  return text.includes("not pending") || text.includes("not found");
}

/**
 * The texts shown while a pending order's line is dragged: the new price for
 * an unlinked order; for a protective order of an open position the risk, its
 * share of the balance and the planned ratio with the dragged price in place.
 */
export function dragPreview(s: TradingSnapshot | null | undefined, order: AccountOrder, price: number, digits: number): string[] {
  const position = isNum(order.linkedPosition) ? findOpenPosition(s, order.linkedPosition) : null;
  if (!position) return [T.dragNewPrice(formatPrice(price, digits))];
  const sl = order.kind === "stop" ? price : (stopLossOf(s, position) && orderPrice(stopLossOf(s, position)!)) || null;
  const tp = order.kind === "limit" ? price : (takeProfitOf(s, position) && orderPrice(takeProfitOf(s, position)!)) || null;
  const f = riskFigures({
    side: position.side,
    volume: position.volume,
    entry: position.avgEntryPrice,
    sl,
    tp,
    balance: Number(s?.balance ?? 0),
    digits,
    contractSize: contractSizeOf(s),
  });
  const dash = (v: number | null, fixed: number) => (v === null ? "—" : v.toFixed(fixed));
  return [T.dragRisk(dash(f.riskAmount, 2)), T.dragShare(dash(f.riskPercent, 2)), T.dragTarget(dash(f.rewardRiskRatio, 2))];
}
