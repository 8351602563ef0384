// Trade markers and position lines built from the account snapshot.
import { bucketStart } from "../time";
import type { Granularity } from "../types";
import { positionLineLabel, type AccountOrder, type PositionLine, type TradeMarker } from "./paneModel";
import { bookedPart, contractSize } from "../rules/account";

/** The fields of the account snapshot the chart reads. */
export interface ChartAccount {
  positionMode?: string;
  costModel?: { contractSize?: number } | null;
  positions?: AccountPosition[];
  orders?: ChartOrder[];
}

export interface AccountPosition {
  id: number;
  side: "buy" | "sell";
  volume: number;
  avgEntryPrice: number;
  openedAtMs: number;
  closedAtMs?: number | null;
  closePrice?: number | null;
  realizedPnl?: number;
  floatingPnl?: number;
}

export interface ChartOrder extends AccountOrder {
  fillPrice?: number | null;
  fillAtMs?: number | null;
  commission?: number;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function tradeMarkers(account: ChartAccount | null | undefined, tf: Granularity): TradeMarker[] {
  const positions = account?.positions ?? [];
  const orders = account?.orders ?? [];
  const contract = contractSize(account);
  const out: TradeMarker[] = [];
  const floor = (ms: number) => bucketStart(ms, tf);
  // Each position's filled orders, found in one pass: both loops below read them.
  const fillsByPosition = new Map<number, ChartOrder[]>();
  for (const o of orders) {
    if (o.linkedPosition == null || o.status !== "filled" || !finite(o.fillPrice) || !finite(o.fillAtMs)) continue;
    const list = fillsByPosition.get(o.linkedPosition);
    if (list) list.push(o);
    else fillsByPosition.set(o.linkedPosition, [o]);
  }
  const fillsOf = (p: AccountPosition): ChartOrder[] => fillsByPosition.get(p.id) ?? [];
  // A partial close's booked part is shown by its fill's close marker: drawn again as a trade of
  // its own it would add a second opening and a second close of the same lots.
  const booked = new Map<number, AccountPosition>();
  for (const p of positions) for (const o of fillsOf(p)) {
    const part = bookedPart(p, o, positions, orders);
    if (part) booked.set(o.id, part);
  }
  const parts = new Set([...booked.values()].map((q) => q.id));
  for (const p of positions) {
    if (!finite(p.openedAtMs) || !finite(p.avgEntryPrice) || parts.has(p.id)) continue;
    const fills = fillsOf(p);
    const closed = finite(p.closedAtMs);
    out.push({
      type: "open",
      positionId: p.id,
      side: p.side,
      timeMs: floor(p.openedAtMs),
      price: p.avgEntryPrice,
      volume: p.volume + fills.reduce((s, o) => s + (o.volume ?? 0), 0),
      pnl: closed ? p.realizedPnl : p.floatingPnl,
      linkedTimeMs: closed && finite(p.closePrice) ? floor(p.closedAtMs!) : null,
      linkedPrice: closed && finite(p.closePrice) ? p.closePrice : null,
    });
    if (closed && !fills.length && finite(p.closePrice)) {
      out.push({
        type: "close",
        positionId: p.id,
        side: p.side === "buy" ? "sell" : "buy",
        timeMs: floor(p.closedAtMs!),
        price: p.closePrice,
        volume: p.volume,
        pnl: p.realizedPnl,
      });
    }
    for (const o of fills) {
      const dir = p.side === "buy" ? 1 : -1;
      const volume = o.volume ?? 0;
      const part = booked.get(o.id);
      out.push({
        type: "close",
        positionId: p.id,
        orderId: o.id,
        side: o.side,
        timeMs: floor(o.fillAtMs!),
        price: o.fillPrice!,
        volume,
        pnl: part && finite(part.realizedPnl) ? part.realizedPnl : (o.fillPrice! - p.avgEntryPrice) * volume * contract * dir - (o.commission ?? 0),
      });
    }
  }
  return out;
}

export function positionLines(account: ChartAccount | null | undefined, digits: number): PositionLine[] {
  const mode = account?.positionMode === "hedging" ? "hedging" : "netting";
  return (account?.positions ?? [])
    .filter((p) => !finite(p.closedAtMs) && p.volume > 0 && finite(p.avgEntryPrice))
    .map((p) => ({
      id: p.id,
      price: p.avgEntryPrice,
      side: p.side,
      volume: p.volume,
      floatingPnl: p.floatingPnl,
      label: positionLineLabel(mode, { id: p.id, side: p.side, volume: p.volume, price: p.avgEntryPrice }, digits),
    }));
}

/**
 * The markers whose bar is loaded. The chart library puts a marker of a time before
 * its first bar on that first bar, so older trades would pile up there after a reopen;
 * they are drawn once scrolling back has loaded their bars.
 */
export function markersInWindow<M extends { timeMs: number }>(markers: readonly M[], firstMs: number | null, lastMs: number | null): M[] {
  if (firstMs === null || lastMs === null) return [];
  return markers.filter((m) => m.timeMs >= firstMs && m.timeMs <= lastMs);
}
