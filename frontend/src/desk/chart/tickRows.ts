// The rows of the tick view: the latest ticks up to the replay cursor, then
// every played tick appended while the view is open.
import type { TickItem } from "../types";

/** How many ticks the tick view keeps. */
export const TICK_VIEW_ROWS = 4000;

/**
 * The ticks to request for the cursor: the last rows ending at the last replayed tick. The
 * tick at the cursor is the next one to play and stays hidden, as it is from the bars; before
 * the first play (cursor 0) the rows end at the data's last tick, as the bars do.
 */
export function tickRowsRange(cursor: number, tickCount: number): { start: number; count: number } | null {
  if (tickCount <= 0) return null;
  const end = cursor > 0 && cursor < tickCount ? Math.floor(cursor) - 1 : tickCount - 1;
  const start = Math.max(0, end - (TICK_VIEW_ROWS - 1));
  return { start, count: end - start + 1 };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Rows from a reply: only ticks with an index and finite time, bid and ask, in index order. */
export function readTickRows(reply: unknown): TickItem[] {
  if (!Array.isArray(reply)) return [];
  const rows: TickItem[] = [];
  for (const t of reply) {
    if (t && Number.isSafeInteger(t.idx) && finite(t.timeMs) && finite(t.bid) && finite(t.ask)) rows.push({ idx: t.idx, timeMs: t.timeMs, bid: t.bid, ask: t.ask });
  }
  return rows.sort((a, b) => a.idx - b.idx);
}

/**
 * Appends played ticks: the same index as the last row replaces it, the next index
 * extends the list, a tick before the first row or past the next index starts a new
 * list (the cursor jumped), one inside the list drops the rows from its index on.
 */
export function appendTickRows(rows: readonly TickItem[], played: readonly TickItem[]): TickItem[] {
  let out = rows.slice();
  for (const t of played) {
    const first = out.length ? out[0].idx : null;
    const last = out.length ? out[out.length - 1].idx : null;
    if (first === null || last === null || t.idx < first || t.idx > last + 1) out = [t];
    else {
      if (t.idx <= last) out = out.filter((r) => r.idx < t.idx);
      out.push(t);
    }
  }
  return out.length > TICK_VIEW_ROWS ? out.slice(out.length - TICK_VIEW_ROWS) : out;
}
