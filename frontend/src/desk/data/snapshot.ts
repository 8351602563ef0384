// The startup snapshot: the last picture of the desk (symbol, bars, money),
// kept in browser storage so the next start can show it while the real data
// opens in the background.
import { dataMenuTexts as T } from "../../i18n/dataMenu";
import type { KeyValueStore } from "../lastTarget";
import { isGranularity, type Granularity } from "../types";
import { finite, isObj } from "./records";
import type { Bar } from "../chart/bars";

export const SNAPSHOT_KEY = "vomar.replay.startupSnapshot.v1";
export const SNAPSHOT_BARS = 160;
export const SNAPSHOT_INTERVAL_MS = 2500;

/** A snapshot keeps the chart's own bars. */
export type SnapshotBar = Bar;

export interface StartupSnapshot {
  symbol: string;
  digits: number;
  granularity: Granularity;
  bars: SnapshotBar[];
  balance: number | null;
  equity: number | null;
  cursorTimeMs: number | null;
  updatedAtMs: number;
}

const numOrNull = (v: unknown) => (finite(v) ? v : null);

function readBar(v: unknown): SnapshotBar | null {
  if (!isObj(v) || ![v.timeMs, v.open, v.high, v.low, v.close].every(finite)) return null;
  return {
    timeMs: v.timeMs as number,
    open: v.open as number,
    high: v.high as number,
    low: v.low as number,
    close: v.close as number,
    tickCount: finite(v.tickCount) ? v.tickCount : 0,
  };
}

/** The stored snapshot, or null when absent, unreadable, without a symbol or without a usable bar. */
export function readSnapshot(store: KeyValueStore): StartupSnapshot | null {
  const raw = store.getItem(SNAPSHOT_KEY);
  if (raw === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!isObj(v) || typeof v.symbol !== "string") return null;
  const bars = (Array.isArray(v.bars) ? v.bars : []).map(readBar).filter((b): b is SnapshotBar => b !== null).slice(-SNAPSHOT_BARS);
  if (!bars.length) return null;
  return {
    symbol: v.symbol,
    digits: finite(v.digits) ? v.digits : 5,
    granularity: isGranularity(v.granularity) ? v.granularity : "1m",
    bars,
    balance: numOrNull(v.balance),
    equity: numOrNull(v.equity),
    cursorTimeMs: numOrNull(v.cursorTimeMs),
    updatedAtMs: finite(v.updatedAtMs) ? v.updatedAtMs : 0,
  };
}

export interface SnapshotSource {
  symbol: string;
  digits: number;
  granularity: string;
  bars: readonly SnapshotBar[];
  balance: number | null;
  equity: number | null;
  cursorTimeMs: number | null;
}

export function writeSnapshot(store: KeyValueStore, source: SnapshotSource, now: number): void {
  const bars = source.bars.slice(-SNAPSHOT_BARS).map(({ timeMs, open, high, low, close, tickCount }) => ({ timeMs, open, high, low, close, tickCount }));
  const snapshot = {
    symbol: source.symbol,
    digits: source.digits,
    granularity: source.granularity,
    bars,
    balance: numOrNull(source.balance),
    equity: numOrNull(source.equity),
    cursorTimeMs: numOrNull(source.cursorTimeMs) ?? (bars.length ? bars[bars.length - 1].timeMs : null),
    updatedAtMs: now,
  };
  store.setItem(SNAPSHOT_KEY, JSON.stringify(snapshot));
}

/** "刚刚" under a minute, then whole minutes, hours or days. */
export function ageText(updatedAtMs: number, now: number): string {
  const minutes = Math.floor(Math.max(0, now - updatedAtMs) / 60_000);
  if (minutes < 1) return T.justNow;
  if (minutes < 60) return T.minutesAgo(minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return T.hoursAgo(hours);
  return T.daysAgo(Math.floor(hours / 24));
}

/** Candle shapes for a small chart of the last `count` bars in a width × height box. */
export function miniCandles(bars: readonly SnapshotBar[], width: number, height: number, count = 72) {
  const shown = bars.slice(-count);
  if (!shown.length) return [];
  const high = Math.max(...shown.map((b) => b.high));
  const low = Math.min(...shown.map((b) => b.low));
  const span = high - low || 1;
  const step = width / shown.length;
  const y = (price: number) => ((high - price) / span) * height;
  return shown.map((b, i) => ({
    x: i * step + step / 2,
    bodyWidth: Math.max(1, step * 0.6),
    wickTop: y(b.high),
    wickBottom: y(b.low),
    bodyTop: y(Math.max(b.open, b.close)),
    bodyHeight: Math.max(1, Math.abs(y(b.open) - y(b.close))),
    up: b.close >= b.open,
  }));
}
