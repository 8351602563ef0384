// Bar timeframes of the chart: labels, lengths, request budgets and the caps of
// what the page keeps, and the UTC bucketing of times into bars (the same
// bucketing the backend uses when it builds bars from ticks).

export const TIMEFRAMES = ["1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1mn"] as const;
export type Timeframe = (typeof TIMEFRAMES)[number];
/** What the chart shows: a bar timeframe or the tick view. */
export type ChartView = Timeframe | "tick";

export function isTimeframe(value: unknown): value is Timeframe {
  return typeof value === "string" && (TIMEFRAMES as readonly string[]).includes(value);
}

interface TimeframeSpec {
  label: string;
  lengthMs: number;
  budget: number;
  cap: number;
}

const SPECS: Record<Timeframe, TimeframeSpec> = {
  "1m": { label: "M1", lengthMs: 60_000, budget: 6000, cap: 18_000 },
  "5m": { label: "M5", lengthMs: 300_000, budget: 6000, cap: 18_000 },
  "15m": { label: "M15", lengthMs: 900_000, budget: 5000, cap: 15_000 },
  "30m": { label: "M30", lengthMs: 1_800_000, budget: 5000, cap: 15_000 },
  "1h": { label: "H1", lengthMs: 3_600_000, budget: 4000, cap: 12_000 },
  "4h": { label: "H4", lengthMs: 14_400_000, budget: 3000, cap: 10_000 },
  "1d": { label: "D1", lengthMs: 86_400_000, budget: 2000, cap: 6000 },
  "1w": { label: "W1", lengthMs: 604_800_000, budget: 1200, cap: 3000 },
  "1mn": { label: "MN1", lengthMs: 2_592_000_000, budget: 800, cap: 2000 },
};

export const timeframeLabel = (tf: Timeframe): string => SPECS[tf].label;
export const timeframeLength = (tf: Timeframe): number => SPECS[tf].lengthMs;
export const timeframeBudget = (tf: Timeframe): number => SPECS[tf].budget;
export const timeframeCap = (tf: Timeframe): number => SPECS[tf].cap;

const DAY_MS = 86_400_000;

/** Start of the bar that holds `ms`: Monday 00:00 UTC for weeks, the 1st 00:00 UTC for months. */
export function bucketStart(tf: Timeframe, ms: number): number {
  if (tf === "1w") {
    const day = Math.floor(ms / DAY_MS);
    // 1970-01-01 was a Thursday: three days after a Monday.
    const sinceMonday = (((day + 3) % 7) + 7) % 7;
    return (day - sinceMonday) * DAY_MS;
  }
  if (tf === "1mn") {
    const d = new Date(ms);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1);
  }
  const len = SPECS[tf].lengthMs;
  return Math.floor(ms / len) * len;
}

/** Exclusive end of the bar that holds `ms` (the 1st of the next month for months). */
export function bucketEnd(tf: Timeframe, ms: number): number {
  const start = bucketStart(tf, ms);
  if (tf === "1mn") {
    const d = new Date(start);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1);
  }
  return start + SPECS[tf].lengthMs;
}

/** The next longer offered timeframe, or the next shorter one for the longest. */
export function automaticSecondary(main: Timeframe, offered: readonly Timeframe[]): Timeframe | null {
  const i = TIMEFRAMES.indexOf(main);
  const longer = TIMEFRAMES.slice(i + 1).find((tf) => offered.includes(tf));
  if (longer) return longer;
  return [...TIMEFRAMES.slice(0, i)].reverse().find((tf) => offered.includes(tf)) ?? null;
}
