// What the practice rules read from an account snapshot: the current position,
// its stop-loss order, its floating result at a quote and the closed count.
import type { AccountOrder, AccountPosition, TradingSnapshot } from "../deskPorts";

export const DEFAULT_CONTRACT_SIZE = 100000;

const isOpen = (p: AccountPosition) => p.closedAtMs === null || p.closedAtMs === undefined;

/** The first open position of the snapshot. */
export function currentPosition(account: TradingSnapshot | null): AccountPosition | null {
  return account?.positions?.find(isOpen) ?? null;
}

export function closedCount(account: TradingSnapshot | null): number {
  return account?.positions?.filter((p) => !isOpen(p)).length ?? 0;
}

interface BookedPosition {
  id: number;
  side: string;
  volume: number;
  openedAtMs: number;
  closedAtMs?: number | null;
  closePrice?: number | null;
}

interface BookedFill {
  status: string;
  volume?: number;
  linkedPosition?: number | null;
  fillAtMs?: number | null;
  fillPrice?: number | null;
}

/**
 * The closed position the broker booked for one closing fill of `p`: a partial close is kept as a
 * closed position of its own (same side and opening, closed at the fill's time and price, no fills
 * of its own), which carries the result of that close. In a netting account `p`'s average entry
 * moves with later additions, so only that booked part knows what the fill realised.
 */
export function bookedPart<P extends BookedPosition>(p: BookedPosition, fill: BookedFill, positions: readonly P[], orders: readonly BookedFill[]): P | null {
  if (fill.status !== "filled" || fill.fillAtMs == null || fill.fillPrice == null) return null;
  return (
    positions.find(
      (q) =>
        q.id !== p.id &&
        q.side === p.side &&
        q.openedAtMs === p.openedAtMs &&
        q.closedAtMs === fill.fillAtMs &&
        q.closePrice === fill.fillPrice &&
        Math.abs(q.volume - (fill.volume ?? 0)) <= 1e-9 &&
        !orders.some((o) => o.linkedPosition === q.id && o.status === "filled"),
    ) ?? null
  );
}

/** The snapshot's contract size, else the default one. */
export function contractSize(account: { costModel?: { contractSize?: number } | null } | null | undefined): number {
  const size = account?.costModel?.contractSize;
  return typeof size === "number" && Number.isFinite(size) && size > 0 ? size : DEFAULT_CONTRACT_SIZE;
}

/** Floating result of a position at a quote: a buy closes at the bid, a sell at the ask. */
export function floatingPnl(position: AccountPosition, bid: number, ask: number, size: number): number {
  const move = position.side === "buy" ? bid - position.avgEntryPrice : position.avgEntryPrice - ask;
  return move * position.volume * size;
}

/**
 * The position's stop loss: the last pending stop order on the other side that
 * is linked to it, or, in a netting account, not linked to any position.
 */
export function stopLossOrder(account: TradingSnapshot | null, position: AccountPosition): AccountOrder | null {
  const netting = account?.positionMode === "netting";
  let found: AccountOrder | null = null;
  for (const o of account?.orders ?? []) {
    if (o.status !== "pending" || o.kind !== "stop" || o.side === position.side) continue;
    const linked = o.linkedPosition ?? null;
    if (linked === position.id || (linked === null && netting)) found = o;
  }
  return found;
}
