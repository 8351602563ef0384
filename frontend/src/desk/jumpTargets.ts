// The jump dialog's "previous/next" targets: the nearest trade or bookmark time
// on either side of the current replay time.
import type { TradingSnapshot } from "./deskPorts";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Order creation and fill times and position open and close times of the account. */
export function tradeTimes(account: TradingSnapshot | null | undefined): number[] {
  const out: number[] = [];
  for (const o of account?.orders ?? []) {
    if (finite(o.createdAtMs)) out.push(o.createdAtMs);
    if (finite(o.fillAtMs)) out.push(o.fillAtMs);
  }
  for (const p of account?.positions ?? []) {
    if (finite(p.openedAtMs)) out.push(p.openedAtMs);
    if (finite(p.closedAtMs)) out.push(p.closedAtMs);
  }
  return out;
}

/** Times of stored bookmarks ({timeMs}); anything else is skipped. */
export function bookmarkTimes(bookmarks: readonly unknown[] | null | undefined): number[] {
  const out: number[] = [];
  for (const b of bookmarks ?? []) {
    const t = b && typeof b === "object" ? (b as { timeMs?: unknown }).timeMs : undefined;
    if (finite(t)) out.push(t);
  }
  return out;
}

/**
 * The latest time before `current` − 1 ms (direction −1) or the first after
 * `current` + 1 ms (direction +1); null when there is none or no current time.
 */
export function neighbourTime(times: readonly number[], current: number | null, direction: 1 | -1): number | null {
  if (current === null || !Number.isFinite(current)) return null;
  let best: number | null = null;
  for (const t of times) {
    if (direction < 0 ? t < current - 1 : t > current + 1) {
      if (best === null || (direction < 0 ? t > best : t < best)) best = t;
    }
  }
  return best;
}
