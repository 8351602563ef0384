// The preview's sample: bars read from the sample file (or made up when it is
// missing), ticks synthesised from them and bars aggregated back from ticks.
// The replay store module does the same synthesis and aggregation; this copy
// serves when the module does not load, and must give the same ticks.

export interface SampleBar {
  timeMs: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface PreviewTick {
  idx: number;
  timeMs: number;
  bid: number;
  ask: number;
}

export interface PreviewBar extends SampleBar {
  tickCount: number;
}

export const SAMPLE_PATH = "/samples/oanda_eurusd_240.csv";
export const SYNTHETIC_SPREAD = 0.00012;
export const TICKS_PER_BAR = 240;
const MINUTE = 60_000;
const DAY = 86_400_000;

function timeOf(text: string): number {
  const n = Number(text);
  if (text.trim() !== "" && Number.isFinite(n)) return n < 10_000_000_000 ? n * 1000 : n;
  return Date.parse(text);
}

/** The rows of the sample text that make valid bars, sorted by time. */
export function parseSampleCsv(text: string): SampleBar[] {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  const bars: SampleBar[] = [];
  for (const line of lines.slice(1)) {
    const [t, o, h, l, c] = line.split(",");
    const bar = { timeMs: timeOf(t ?? ""), open: Number(o), high: Number(h), low: Number(l), close: Number(c) };
    const finite = [bar.timeMs, bar.open, bar.high, bar.low, bar.close].every(Number.isFinite);
    if (!finite || !(bar.low > 0) || bar.high < bar.low) continue;
    if (bar.open < bar.low || bar.open > bar.high || bar.close < bar.low || bar.close > bar.high) continue;
    bars.push(bar);
  }
  return bars.sort((a, b) => a.timeMs - b.timeMs);
}

/** The 80 bars used when the sample file is missing or holds no valid row. */
export function fallbackBars(): SampleBar[] {
  const start = Date.UTC(2026, 1, 24, 18);
  return Array.from({ length: 80 }, (_, n) => {
    const open = 1.18 - 0.00002 * n + 0.0012 * Math.sin(0.45 * n);
    const close = open + 0.0011 * Math.sin(0.9 * n + 1.2);
    return {
      timeMs: start + n * 4 * 3_600_000,
      open,
      high: Math.max(open, close) + 0.00065,
      low: Math.min(open, close) - 0.00065,
      close,
    };
  });
}

export async function loadSampleBars(fetcher: typeof fetch = fetch): Promise<SampleBar[]> {
  try {
    const response = await fetcher(SAMPLE_PATH, { cache: "no-cache" });
    if (response.ok) {
      const bars = parseSampleCsv(await response.text());
      if (bars.length > 0) return bars;
    }
  } catch {
    // falls through to the made-up bars
  }
  return fallbackBars();
}

/** 240 ticks per bar along a smooth path through the bar's extremes, with two small waves. */
export function synthesiseTicks(bars: readonly SampleBar[]): PreviewTick[] {
  const ticks: PreviewTick[] = [];
  bars.forEach((bar, r) => {
    const next = bars[r + 1];
    let gap = next ? next.timeMs - bar.timeMs : 240 * MINUTE;
    if (Number.isNaN(gap)) gap = MINUTE;
    const span = next ? Math.max(Math.max(gap, MINUTE) - 1, 1) : 14_399_999;
    const path: [number, number][] =
      bar.close >= bar.open
        ? [[0, bar.open], [0.28, bar.low], [0.72, bar.high], [1, bar.close]]
        : [[0, bar.open], [0.25, bar.high], [0.76, bar.low], [1, bar.close]];
    let range = bar.high - bar.low;
    range = Number.isNaN(range) ? 0.00004 : Math.max(range, 0.00004);
    for (let d = 0; d < TICKS_PER_BAR; d++) {
      const u = d / (TICKS_PER_BAR - 1);
      let seg = 0;
      while (seg < 2 && u > path[seg + 1][0]) seg++;
      const [a0, p0] = path[seg];
      const [a1, p1] = path[seg + 1];
      const s = (u - a0) / Math.max(a1 - a0, 0.000001);
      let p = p0 + (p1 - p0) * (s * s * (3 - 2 * s));
      p += Math.sin((r + 1) * 1.73 + d * 0.91) * range * 0.045 + Math.sin((r + 3) * 0.37 + d * 2.17) * range * 0.018;
      p = Math.max(Math.min(p, bar.high), bar.low);
      ticks.push({ idx: ticks.length, timeMs: bar.timeMs + Math.floor(span * u), bid: p, ask: p + SYNTHETIC_SPREAD });
    }
  });
  return ticks;
}

export function bucketStart(timeMs: number, granularity: string): number {
  const every = (size: number) => size * Math.floor(timeMs / size);
  switch (granularity) {
    case "5m":
      return every(5 * MINUTE);
    case "15m":
      return every(15 * MINUTE);
    case "30m":
      return every(30 * MINUTE);
    case "1h":
      return every(60 * MINUTE);
    case "4h":
      return every(240 * MINUTE);
    case "1d":
      return every(DAY);
    case "1w": {
      const d = Math.floor(timeMs / DAY);
      return (d - ((((d + 3) % 7) + 7) % 7)) * DAY;
    }
    case "1mn": {
      const date = new Date(Math.floor(timeMs / DAY) * DAY);
      return Date.UTC(date.getUTCFullYear(), date.getUTCMonth(), 1);
    }
    default:
      return every(MINUTE);
  }
}

/** Bars of the ticks in [startMs, endMs), consecutive ticks of a bucket merged. */
export function barsFromTicks(ticks: readonly PreviewTick[], granularity: string, startMs: number | null, endMs: number | null): PreviewBar[] {
  const bars: PreviewBar[] = [];
  for (const t of ticks) {
    if (startMs !== null && t.timeMs < startMs) continue;
    if (endMs !== null && !(t.timeMs < endMs)) continue;
    const start = bucketStart(t.timeMs, granularity);
    const last = bars[bars.length - 1];
    if (last && Math.abs(last.timeMs - start) <= 0.5) {
      last.high = Math.max(last.high, t.bid);
      last.low = Math.min(last.low, t.bid);
      last.close = t.bid;
      last.tickCount++;
    } else {
      bars.push({ timeMs: start, open: t.bid, high: t.bid, low: t.bid, close: t.bid, tickCount: 1 });
    }
  }
  return bars;
}

/** The index of the first tick at or after a time; the tick count when none. */
export function firstTickAtOrAfter(ticks: readonly PreviewTick[], timeMs: number): number {
  let lo = 0;
  let hi = ticks.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (ticks[mid].timeMs < timeMs) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
