// The candle-pattern scan of the chart pane: one pattern per bar, the first
// test that passes names it. The backend runs the same scan; the page runs it
// itself in a plain browser and when the backend call fails.
import type { MarkerSpec } from "../../components/chart/chartAdapter";
import { candlePatternsTexts as T } from "../../i18n/candlePatterns";

export interface PatternBar {
  timeMs: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export type PatternBias = "bull" | "bear" | "neutral";

export interface CandlePattern {
  barIndex: number;
  label: string;
  name: string;
  bias: PatternBias;
}

type Kind = Omit<CandlePattern, "barIndex">;
const P = (label: string, name: string, bias: PatternBias): Kind => ({ label, name, bias });
const DOJI = P(T.dojiMark, T.dojiName, "neutral");
const HAMMER = P(T.hammerMark, T.hammerName, "bull");
const HANGING_MAN = P(T.hangingManMark, T.hangingManName, "bear");
const INVERTED_HAMMER = P(T.invertedHammerMark, T.invertedHammerName, "bull");
const SHOOTING_STAR = P(T.shootingStarMark, T.shootingStarName, "bear");
const BULL_MARUBOZU = P(T.bullMarubozuMark, T.bullMarubozuName, "bull");
const BEAR_MARUBOZU = P(T.bearMarubozuMark, T.bearMarubozuName, "bear");
const BULL_ENGULFING = P(T.bullEngulfingMark, T.bullEngulfingName, "bull");
const BEAR_ENGULFING = P(T.bearEngulfingMark, T.bearEngulfingName, "bear");
const PIERCING = P(T.piercingMark, T.piercingName, "bull");
const DARK_CLOUD = P(T.darkCloudMark, T.darkCloudName, "bear");

function classify(b: PatternBar, prev: PatternBar | undefined): Kind | null {
  const range = b.high - b.low;
  if (range === 0) return null;
  const body = Math.abs(b.close - b.open);
  const ratio = body / range;
  const upper = b.high - Math.max(b.open, b.close);
  const lower = Math.min(b.open, b.close) - b.low;
  // A reversal shape is a hammer only below the close before it.
  const fell = prev !== undefined && prev.close > b.close;
  if (ratio < 0.1) return DOJI;
  if (lower >= 2 * body && upper < 0.5 * body && ratio < 0.4) return fell ? HAMMER : HANGING_MAN;
  if (upper >= 2 * body && lower < 0.5 * body && ratio < 0.4) return fell ? INVERTED_HAMMER : SHOOTING_STAR;
  if (ratio > 0.85) return b.close > b.open ? BULL_MARUBOZU : BEAR_MARUBOZU;
  if (!prev) return null;
  const prevBody = Math.abs(prev.close - prev.open);
  const mid = (prev.open + prev.close) / 2;
  const up = b.close > b.open;
  const down = b.close < b.open;
  if (prev.close < prev.open && up && b.open <= prev.close && b.close >= prev.open && body > prevBody) return BULL_ENGULFING;
  if (prev.close > prev.open && down && b.open >= prev.close && b.close <= prev.open && body > prevBody) return BEAR_ENGULFING;
  if (prev.close < prev.open && up && b.open < prev.close && b.close > mid && b.close < prev.open) return PIERCING;
  if (prev.close > prev.open && down && b.open > prev.close && b.close < mid && b.close > prev.open) return DARK_CLOUD;
  return null;
}

export function scanCandlePatterns(bars: readonly PatternBar[]): CandlePattern[] {
  const out: CandlePattern[] = [];
  if (bars.length < 2) return out;
  bars.forEach((b, i) => {
    const k = classify(b, i > 0 ? bars[i - 1] : undefined);
    if (k) out.push({ barIndex: i, ...k });
  });
  return out;
}

/** What a scan depends on: a new key starts a new scan. */
export function patternScanKey(bars: readonly PatternBar[]): string {
  const last = bars[bars.length - 1];
  return last ? [bars.length, last.timeMs, last.open, last.high, last.low, last.close].join("|") : "0";
}

const BIAS_COLOR: Record<PatternBias, string> = { bull: "#16a34a", bear: "#ef4444", neutral: "#64748b" };

export interface PatternMarker extends MarkerSpec {
  id: string;
}

/** One series marker per pattern: above the bar pointing down for a bearish bias, below pointing up otherwise. */
export function patternMarkers(patterns: readonly CandlePattern[], bars: readonly PatternBar[]): PatternMarker[] {
  const out: PatternMarker[] = [];
  for (const p of patterns) {
    const bar = bars[p.barIndex];
    if (!bar) continue;
    const bear = p.bias === "bear";
    out.push({
      id: `pattern-${p.barIndex}-${p.label}`,
      time: bar.timeMs,
      position: bear ? "aboveBar" : "belowBar",
      shape: bear ? "arrowDown" : "arrowUp",
      color: BIAS_COLOR[p.bias] ?? BIAS_COLOR.neutral,
      text: p.label,
      size: 0.55,
    });
  }
  return out;
}

/** A reply of the backend's scan, or null when it is not a list of patterns. */
export function readPatternReply(reply: unknown): CandlePattern[] | null {
  if (!Array.isArray(reply)) return null;
  return reply
    .filter((p) => p && Number.isInteger(p.barIndex) && typeof p.label === "string")
    .map((p) => ({ barIndex: p.barIndex, label: p.label, name: String(p.name), bias: p.bias === "bull" || p.bias === "bear" ? p.bias : "neutral" }));
}

/** Scans bars for candle patterns; the shell's scanner unless a test hands its own. */
export type PatternScan = (bars: PatternBar[]) => Promise<unknown>;
