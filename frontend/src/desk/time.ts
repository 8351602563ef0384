// Desk times: shown and typed in UTC; bucket arithmetic of the nine timeframes.
import type { Granularity } from "./types";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** Nominal bar lengths (a month counts as 30 days where only a length is needed). */
export const BAR_MS: Record<Granularity, number> = {
  "1m": MINUTE,
  "5m": 5 * MINUTE,
  "15m": 15 * MINUTE,
  "30m": 30 * MINUTE,
  "1h": HOUR,
  "4h": 4 * HOUR,
  "1d": DAY,
  "1w": 7 * DAY,
  "1mn": 30 * DAY,
};

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

function validTime(ms: unknown): ms is number {
  return typeof ms === "number" && Number.isFinite(ms) && ms !== 0;
}

/** "YYYY-MM-DD HH:mm:ss.SSS" in UTC; "—" for 0 or a non-number. */
export function formatDeskTime(ms: unknown): string {
  if (!validTime(ms)) return "—";
  const d = new Date(Math.floor(ms));
  if (Number.isNaN(d.getTime())) return "—";
  return `${formatInputTime(ms)}.${pad(d.getUTCMilliseconds(), 3)}`;
}

/** The form of time input fields: "YYYY-MM-DD HH:mm:ss" in UTC, "" when unknown. */
export function formatInputTime(ms: unknown): string {
  if (!validTime(ms)) return "";
  const d = new Date(Math.floor(ms));
  if (Number.isNaN(d.getTime())) return "";
  return (
    `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`
  );
}

const DESK_TIME = /^(\d{4})[-/](\d{2})[-/](\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?(?:\.(\d{1,3}))?)?$/;

/**
 * Reads a typed time as UTC: "2024-03-15", "2024/03/15 09:00", "2024-03-15T09:00:05.25";
 * anything else goes to the standard date-time parser. Null when unreadable.
 */
export function parseDeskTime(text: string): number | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const m = DESK_TIME.exec(trimmed);
  if (m) {
    const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
    const hour = m[4] ? Number(m[4]) : 0;
    const minute = m[5] ? Number(m[5]) : 0;
    const second = m[6] ? Number(m[6]) : 0;
    const millis = m[7] ? Number(m[7].padEnd(3, "0")) : 0;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
    const ms = Date.UTC(year, month - 1, day, hour, minute, second, millis);
    const d = new Date(ms);
    if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
    return ms;
  }
  const parsed = Date.parse(trimmed);
  return Number.isFinite(parsed) ? parsed : null;
}

// 1970-01-05 was the first Monday after the epoch.
const FIRST_MONDAY = 4 * DAY;

/** Start of the bar of `granularity` that holds `ms`: Monday 00:00 UTC for weeks, the 1st 00:00 UTC for months. */
export function bucketStart(ms: number, granularity: Granularity): number {
  if (granularity === "1mn") {
    const d = new Date(ms);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1);
  }
  if (granularity === "1w") return Math.floor((ms - FIRST_MONDAY) / BAR_MS["1w"]) * BAR_MS["1w"] + FIRST_MONDAY;
  const len = BAR_MS[granularity];
  return Math.floor(ms / len) * len;
}

/** End (exclusive) of the bar of `granularity` that holds `ms`: the next bar's start. */
export function bucketEnd(ms: number, granularity: Granularity): number {
  return shiftBarStart(bucketStart(ms, granularity), granularity, 1);
}

/** The bar start `steps` bars away from the bar start `start`. */
export function shiftBarStart(start: number, granularity: Granularity, steps: number): number {
  if (granularity === "1mn") {
    const d = new Date(start);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + steps, 1);
  }
  return start + steps * BAR_MS[granularity];
}

/**
 * The base timeframe of a newly opened project: the requested one when the data
 * spans at least 8 of its bars, else a finer one that suits the span.
 */
export function initialTimeframe(requested: string | undefined, firstMs: number, lastMs: number): Granularity {
  if (requested === undefined) return "1m";
  const wanted: Granularity = (Object.keys(BAR_MS) as Granularity[]).includes(requested as Granularity)
    ? (requested as Granularity)
    : "1m";
  const span = lastMs - firstMs;
  if (span >= 8 * BAR_MS[wanted]) return wanted;
  if (span <= HOUR) return "1m";
  if (span <= DAY) return "5m";
  if (span <= 7 * DAY) return "15m";
  return "1h";
}
