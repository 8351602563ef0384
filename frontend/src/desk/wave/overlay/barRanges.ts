// Range extremes of the chart bars, for testing global spans against the candles they cross.

import type { ChartBar } from "./modelItems";

/**
 * Range minimum of lows and maximum of highs over the chart bars, so that testing a span
 * against the bars costs a binary search and a few lookups, not a scan. Bars are grouped in
 * blocks of 32 with a sparse table over the blocks: building it is one pass over the bars
 * (a sparse table over every bar would allocate and fill log2(n) arrays of n values).
 */
const BLOCK = 32;

export class BarRanges {
  private readonly times: Float64Array;
  private readonly lows: Float64Array;
  private readonly highs: Float64Array;
  /** Level k holds, for every block b, the extreme of blocks b .. b + 2^k - 1. */
  private readonly blockLows: Float64Array[] = [];
  private readonly blockHighs: Float64Array[] = [];
  /** The extremes the last fold found. */
  private low = Infinity;
  private high = -Infinity;

  constructor(bars: readonly ChartBar[]) {
    const n = bars.length;
    this.times = new Float64Array(n);
    this.lows = new Float64Array(n);
    this.highs = new Float64Array(n);
    const blocks = Math.ceil(n / BLOCK);
    const bl = new Float64Array(blocks).fill(Infinity), bh = new Float64Array(blocks).fill(-Infinity);
    for (let i = 0; i < n; i++) {
      const b = bars[i], k = (i / BLOCK) | 0;
      this.times[i] = b.timeMs;
      this.lows[i] = b.low;
      this.highs[i] = b.high;
      if (b.low < bl[k]) bl[k] = b.low;
      if (b.high > bh[k]) bh[k] = b.high;
    }
    this.blockLows.push(bl);
    this.blockHighs.push(bh);
    for (let k = 1; 1 << k <= blocks; k++) {
      const pl = this.blockLows[k - 1], ph = this.blockHighs[k - 1], half = 1 << (k - 1);
      const len = blocks - (1 << k) + 1;
      const l = new Float64Array(len), h = new Float64Array(len);
      for (let i = 0; i < len; i++) {
        l[i] = Math.min(pl[i], pl[i + half]);
        h[i] = Math.max(ph[i], ph[i + half]);
      }
      this.blockLows.push(l);
      this.blockHighs.push(h);
    }
  }

  get length() { return this.times.length; }
  get lastTime() { return this.times[this.times.length - 1]; }

  /** First index whose time is at least t (strict: greater than t). */
  private bound(t: number, strict: boolean): number {
    let lo = 0, hi = this.times.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.times[mid] < t || (strict && this.times[mid] === t)) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  /** Lowest low and highest high of the bars with fromMs ≤ time ≤ toMs, or null when none. */
  extent(fromMs: number, toMs: number): { low: number; high: number } | null {
    return this.fold(fromMs, toMs) ? { low: this.low, high: this.high } : null;
  }

  /**
   * Whether every bar with fromMs ≤ time ≤ toMs lies within [lo, hi] (true when none does).
   * Thousands of spans are tested per build: the extremes go through two fields rather than
   * an object per test.
   */
  within(fromMs: number, toMs: number, lo: number, hi: number): boolean {
    return !this.fold(fromMs, toMs) || (this.low >= lo && this.high <= hi);
  }

  /** Leaves the extremes of the bars in [fromMs, toMs] in `low` and `high`; false when there are none. */
  private fold(fromMs: number, toMs: number): boolean {
    const a = this.bound(fromMs, false);
    const z = this.bound(toMs, true) - 1;
    if (a > z) return false;
    const lows = this.lows, highs = this.highs;
    let low = Infinity, high = -Infinity;
    const ba = Math.ceil(a / BLOCK), bz = Math.floor((z + 1) / BLOCK) - 1;
    // the bars before the first whole block and after the last (all of them when there is no whole block)
    const headEnd = ba > bz ? z : ba * BLOCK - 1;
    for (let i = a; i <= headEnd; i++) {
      if (lows[i] < low) low = lows[i];
      if (highs[i] > high) high = highs[i];
    }
    if (ba <= bz) {
      for (let i = (bz + 1) * BLOCK; i <= z; i++) {
        if (lows[i] < low) low = lows[i];
        if (highs[i] > high) high = highs[i];
      }
      const k = 31 - Math.clz32(bz - ba + 1), j = bz - (1 << k) + 1;
      low = Math.min(low, this.blockLows[k][ba], this.blockLows[k][j]);
      high = Math.max(high, this.blockHighs[k][ba], this.blockHighs[k][j]);
    }
    this.low = low;
    this.high = high;
    return true;
  }
}

/** Whether every bar of the span lies within its price range (a span beyond the bars passes). */
export function spanContained(
  ranges: BarRanges, startMs: number, endMs: number, p1: number, p2: number, toLastBar: boolean,
): boolean {
  if (!ranges.length) return true;
  const to = toLastBar ? Math.max(endMs, ranges.lastTime) : endMs;
  const lo = Math.min(p1, p2), hi = Math.max(p1, p2);
  const slack = Math.max(1e-9, 1e-10 * Math.max(Math.abs(lo), Math.abs(hi)));
  return ranges.within(startMs, to, lo - slack, hi + slack);
}
