// The data side of the chart as pure functions: which window of bars to ask
// the backend for, how a fresh list, earlier bars and live ticks join the bars
// already shown, and how the shown list stays within its cap.
import { timeframeBudget, timeframeCap, timeframeLength } from "./timeframes";
import { bucketEnd, bucketStart } from "../time";
import type { Granularity } from "../types";

export interface Bar {
  timeMs: number;
  open: number;
  high: number;
  low: number;
  close: number;
  tickCount: number;
}

export interface BarWindow {
  /** Where the loaded bars begin. */
  startMs: number;
  endMs: number;
  /** Exclusive end sent to the backend. */
  queryEndMs: number;
  /** The earliest bucket the window may reach. */
  lowerBoundMs: number;
  upperBoundMs: number;
  /** Whether bars between lowerBoundMs and startMs may still be loaded. */
  hasEarlier: boolean;
  budgetBars: number;
}

export interface ReplaySessionRange {
  startMs: number;
  endMs: number;
  hideFuture: boolean;
  warmupBars: number;
}

/** What the window for the cursor depends on. */
export interface CursorContext {
  firstMs: number;
  lastMs: number;
  cursor: number;
  tickCount: number;
  playing: boolean;
  /** Time of the tick at the cursor index; null when the cursor is at or past the end. */
  cursorTickMs: number | null;
  /** Before playback starts: where the view should end (Unix ms); null = the end of the data. */
  preferredViewEndMs: number | null;
  session: ReplaySessionRange | null;
}

const earlierExists = (startMs: number, lowerBoundMs: number, len: number) => startMs > lowerBoundMs + len / 2;

/** The window of timeframe `tf` that covers [fromMs, toMs] within its budget, newest bars first. */
export function buildWindow(tf: Granularity, fromMs: number, toMs: number): BarWindow {
  const len = timeframeLength(tf);
  const budget = timeframeBudget(tf);
  const at = Math.min(fromMs, toMs);
  const stop = Math.max(toMs, at + 1);
  const lowerBoundMs = bucketStart(at, tf);
  const endMs = Math.max(bucketEnd(stop - 1, tf), lowerBoundMs + len);
  const startMs =
    endMs - lowerBoundMs <= len * budget + len ? lowerBoundMs : Math.max(lowerBoundMs, bucketStart(endMs - len * budget, tf));
  return {
    startMs,
    endMs,
    queryEndMs: endMs,
    lowerBoundMs,
    upperBoundMs: endMs,
    hasEarlier: earlierExists(startMs, lowerBoundMs, len),
    budgetBars: budget,
  };
}

/** Whether the window needs the time of the tick at the cursor. */
export function needsCursorTick(c: Pick<CursorContext, "cursor" | "playing" | "session">): boolean {
  return c.session !== null || c.cursor > 0 || c.playing;
}

/** The window that ends at the replay cursor (or the end of the data before playback, or inside the session). */
export function cursorWindow(tf: Granularity, c: CursorContext): BarWindow {
  const len = timeframeLength(tf);
  const budget = timeframeBudget(tf);
  const cursorTime = c.cursor >= c.tickCount || c.cursorTickMs === null ? c.lastMs + 1 : c.cursorTickMs;
  const s = c.session;
  if (!s) {
    if (!needsCursorTick(c)) {
      const wanted = c.preferredViewEndMs ?? c.lastMs + 1;
      let to = Math.min(Math.max(wanted, c.firstMs), c.lastMs + 1);
      if (to - c.firstMs <= 1) to = Math.min(c.lastMs + 1, c.firstMs + len * budget);
      return buildWindow(tf, c.firstMs, to);
    }
    return buildWindow(tf, c.firstMs, cursorTime);
  }
  const anchor = s.hideFuture && cursorTime < s.startMs ? cursorTime : s.startMs;
  const from = Math.max(c.firstMs, anchor - s.warmupBars * len);
  if (!s.hideFuture) return buildWindow(tf, from, Math.min(s.endMs, from + len * budget));
  let to = Math.min(cursorTime, s.endMs);
  if (to <= from) to = cursorTime >= from ? Math.min(s.endMs, cursorTime + 1) : Math.min(s.endMs, from + 1);
  const w = buildWindow(tf, from, to);
  // With the future hidden no bar after the cursor is requested.
  return { ...w, queryEndMs: Math.max(w.startMs + 1, Math.min(to, w.endMs)) };
}

/** The last `cap` bars of a list (the list itself when it fits). */
export function lastBars(bars: Bar[], cap: number): Bar[] {
  return bars.length > cap ? bars.slice(bars.length - cap) : bars;
}

/** A refresh of the shown timeframe: the fresh list wins where both have a bucket. */
export function mergeFresh(shown: Bar[], freshAll: Bar[], tf: Granularity): Bar[] {
  const cap = timeframeCap(tf);
  const fresh = lastBars(freshAll, cap);
  if (!shown.length || !fresh.length) return fresh;
  const freshFirst = fresh[0].timeMs;
  const freshLast = fresh[fresh.length - 1].timeMs;
  if (shown[shown.length - 1].timeMs < freshFirst || shown[0].timeMs > freshLast) return fresh;
  const byTime = new Map<number, Bar>();
  for (const b of shown) if (b.timeMs <= freshLast) byTime.set(b.timeMs, b);
  for (const b of fresh) byTime.set(b.timeMs, b);
  return lastBars(
    [...byTime.values()].sort((a, b) => a.timeMs - b.timeMs),
    cap,
  );
}

/** The range of the next earlier load, or null when nothing earlier can exist. */
export function earlierRange(w: BarWindow, firstBarMs: number, tf: Granularity): { fromMs: number; toMs: number } | null {
  const fromMs = Math.max(w.lowerBoundMs, firstBarMs - timeframeLength(tf) * w.budgetBars);
  return fromMs >= firstBarMs - 1 ? null : { fromMs, toMs: firstBarMs };
}

export interface EarlierResult {
  bars: Bar[];
  window: BarWindow;
  /** The newest bars were dropped to stay within the cap: the list no longer reaches the cursor. */
  droppedNewest: boolean;
}

/** Puts earlier bars in front of the shown ones; over the cap, the oldest are kept. */
export function prependEarlier(shown: Bar[], earlier: Bar[], w: BarWindow, fromMs: number, tf: Granularity): EarlierResult {
  const len = timeframeLength(tf);
  if (!earlier.length) {
    return { bars: shown, window: { ...w, startMs: fromMs, hasEarlier: earlierExists(fromMs, w.lowerBoundMs, len) }, droppedNewest: false };
  }
  const present = new Set(shown.map((b) => b.timeMs));
  let bars = [...earlier.filter((b) => !present.has(b.timeMs)), ...shown];
  const cap = timeframeCap(tf);
  const droppedNewest = bars.length > cap;
  if (droppedNewest) bars = bars.slice(0, cap);
  const firstNew = earlier[0].timeMs;
  return {
    bars,
    window: { ...w, startMs: Math.min(firstNew, w.startMs), hasEarlier: earlierExists(firstNew, w.lowerBoundMs, len) },
    droppedNewest,
  };
}

export interface LiveTick {
  timeMs: number;
  bid: number;
}

export type LiveMergeKind = "updated" | "appended" | "rebuilt";

/**
 * How a merge changed a list, so that a reader holding `base` can skip the
 * bars that stayed: `bars[i] === base[i + cut]` for every `i < kept - cut`.
 */
export interface BarsEdit {
  base: readonly Bar[];
  bars: readonly Bar[];
  /** Bars dropped from the front of `base`. */
  cut: number;
  /** Index in `base` of the first bar that was replaced or removed at the end (its length when none was). */
  kept: number;
}

export interface LiveMergeResult {
  bars: Bar[];
  lastMergedBucket: number | null;
  kind: LiveMergeKind;
  edit: BarsEdit;
}

/**
 * Merges one tick into a working list in place. Bars before `from` have been
 * cut to keep the cap and stay cut even when later bars are dropped.
 */
function mergeInto(work: Bar[], from: number, lastMergedBucket: number | null, tick: LiveTick, tf: Granularity, touched: { at: number }): LiveMergeKind {
  const b = bucketStart(tick.timeMs, tf);
  const newest = work.length > from ? work[work.length - 1].timeMs : -Infinity;
  const keepBucket = b === lastMergedBucket || newest <= b;
  const before = work.length;
  // A jump back: the bucket is rebuilt from this tick and everything after it goes.
  while (work.length > from && (keepBucket ? work[work.length - 1].timeMs > b : work[work.length - 1].timeMs >= b)) work.pop();
  const rebuilt = work.length < before;
  const last = work.length > from ? work[work.length - 1] : undefined;
  touched.at = Math.min(touched.at, last && last.timeMs === b ? work.length - 1 : work.length);
  if (last && last.timeMs === b) {
    work[work.length - 1] = {
      ...last,
      high: tick.bid > last.high ? tick.bid : last.high,
      low: tick.bid < last.low ? tick.bid : last.low,
      close: tick.bid,
      tickCount: last.tickCount + 1,
    };
    return rebuilt ? "rebuilt" : "updated";
  }
  work.push({ timeMs: b, open: tick.bid, high: tick.bid, low: tick.bid, close: tick.bid, tickCount: 1 });
  return rebuilt ? "rebuilt" : "appended";
}

/** Merges played ticks, in order, into the shown bars (bars are built from the bid); the list is cut to the cap. */
export function mergeLiveTicks(bars: Bar[], lastMergedBucket: number | null, ticks: readonly LiveTick[], tf: Granularity): LiveMergeResult {
  const cap = timeframeCap(tf);
  const work = bars.slice();
  let from = Math.max(0, work.length - cap);
  let last = lastMergedBucket;
  let kind: LiveMergeKind = "updated";
  const touched = { at: bars.length };
  for (const t of ticks) {
    if (!Number.isFinite(t.timeMs) || !Number.isFinite(t.bid)) continue;
    kind = mergeInto(work, from, last, t, tf, touched);
    last = bucketStart(t.timeMs, tf);
    from = Math.max(from, work.length - cap);
  }
  const out = from > 0 ? work.slice(from) : work;
  return { bars: out, lastMergedBucket: last, kind, edit: { base: bars, bars: out, cut: from, kept: Math.max(from, touched.at) } };
}

/** Merges one played tick into the shown bars. */
export function mergeLiveTick(bars: Bar[], lastMergedBucket: number | null, tick: LiveTick, tf: Granularity): LiveMergeResult {
  return mergeLiveTicks(bars, lastMergedBucket, [tick], tf);
}

/** The window that puts `timeMs` at about 55 % of the budget from its start. */
export function locateRange(tf: Granularity, base: BarWindow, timeMs: number): { startMs: number; endMs: number } {
  const len = timeframeLength(tf);
  const budget = base.budgetBars;
  const at = bucketStart(timeMs, tf);
  let startMs = Math.max(base.lowerBoundMs, bucketStart(at - len * Math.floor(0.55 * budget), tf));
  let endMs = Math.min(base.queryEndMs, startMs + len * budget);
  if (endMs <= at) {
    endMs = Math.min(base.queryEndMs, at + len);
    startMs = Math.max(base.lowerBoundMs, bucketStart(endMs - len * budget, tf));
  }
  return { startMs, endMs };
}

/** The window shown after a locate load. */
export function locatedWindow(tf: Granularity, base: BarWindow, range: { startMs: number; endMs: number }, firstBarMs: number): BarWindow {
  return {
    ...base,
    startMs: firstBarMs,
    endMs: range.endMs,
    queryEndMs: range.endMs,
    hasEarlier: earlierExists(range.startMs, base.lowerBoundMs, timeframeLength(tf)),
  };
}

/** The bars of a reply, with anything that is not a finite bar left out. */
export function normaliseBars(value: unknown): Bar[] {
  if (!Array.isArray(value)) return [];
  const out: Bar[] = [];
  for (const v of value) {
    if (!v || typeof v !== "object") continue;
    const r = v as Record<string, unknown>;
    const nums = [r.timeMs, r.open, r.high, r.low, r.close].map(Number);
    if (!nums.every(Number.isFinite)) continue;
    const count = Number(r.tickCount);
    out.push({ timeMs: nums[0], open: nums[1], high: nums[2], low: nums[3], close: nums[4], tickCount: Number.isFinite(count) && count > 0 ? count : 0 });
  }
  return out;
}
