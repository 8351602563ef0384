// The arithmetic of an indicator sub-chart: its plot area, value range, grid
// labels and time-axis labels.
import type { SubChartLine } from "./indicators";
import { chartDeskTexts as T } from "../../i18n/chartDesk";

export interface PlotArea {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function plotArea(width: number, height: number, timeAxis: boolean): PlotArea {
  const small = height < 96;
  return {
    left: 8,
    right: width - (width < 520 ? 50 : 64),
    top: small ? 8 : 10,
    bottom: height - (timeAxis ? (small ? 16 : 22) : 10),
  };
}

/** The fixed range, or the values' span widened to include 0 and padded by 8 % on both sides. */
export function valueRange(series: readonly SubChartLine[], histogram: readonly (number | null)[] | null, fixed: { min: number; max: number } | null): { min: number; max: number } {
  if (fixed) return fixed;
  let lo = Infinity;
  let hi = -Infinity;
  const take = (v: number | null) => {
    if (typeof v === "number" && Number.isFinite(v)) {
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
  };
  for (const s of series) s.values.forEach(take);
  histogram?.forEach(take);
  if (lo === Infinity) return { min: 0, max: 1 };
  lo = Math.min(lo, 0);
  hi = Math.max(hi, 0);
  const span = hi - lo || 1;
  return { min: lo - span * 0.08, max: hi + span * 0.08 };
}

/** No decimals from 1,000, one from 10, two below; "—" for a non-finite value. */
export function gridLabel(v: number): string {
  return gridLabels([v])[0];
}

const fixed = (v: number, decimals: number) => {
  const text = v.toFixed(decimals);
  // A value that rounds to zero reads "0.00", never "-0.00".
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
};

/**
 * The labels of values shown on one axis: at least the decimals their size asks for
 * (none from 1,000, one from 10, two below), and enough that the step between
 * neighbours shows two significant digits, so a small-valued pane never reads
 * "0.00 / 0.00 / 0.00". "—" for a non-finite value.
 */
export function gridLabels(values: readonly number[]): string[] {
  const finite = [...new Set(values.filter((v) => Number.isFinite(v)))].sort((x, y) => x - y);
  const largest = Math.max(0, ...finite.map((v) => Math.abs(v)));
  let decimals = largest >= 1000 ? 0 : largest >= 10 ? 1 : 2;
  let step = Infinity;
  for (let i = 1; i < finite.length; i++) step = Math.min(step, finite[i] - finite[i - 1]);
  if (step > 0 && Number.isFinite(step)) decimals = Math.max(decimals, Math.min(10, Math.ceil(-Math.log10(step)) + 1));
  return values.map((v) => (Number.isFinite(v) ? fixed(v, decimals) : "—"));
}

/**
 * Which bars of the visible run [a, b] carry a time label: at most `count`, spread evenly,
 * each bar once (with few bars several slots would otherwise name the same bar).
 */
export function axisLabelBars(a: number, b: number, count: number): number[] {
  if (b < a) return [];
  const slots = Math.min(count, b - a + 1);
  if (slots === 1) return [a];
  const picked = new Set<number>();
  for (let k = 0; k < slots; k++) picked.add(Math.round(a + ((b - a) * k) / (slots - 1)));
  return [...picked];
}

const DAY = 86_400_000;
const pad2 = (n: number) => String(n).padStart(2, "0");

/** A time-axis label whose form follows the visible span (local time). */
export function axisLabel(ms: number, spanMs: number): string {
  const d = new Date(ms);
  if (spanMs > 180 * DAY) return `${d.getFullYear()}.${pad2(d.getMonth() + 1)}`;
  if (spanMs > 14 * DAY) return `${d.getMonth() + 1}/${d.getDate()}`;
  if (spanMs > 2 * DAY) return T.axisLabel(d.getDate());
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** The bar indices drawn for a visible logical range: floor(from) − 1 to ceil(to) + 1 within the bars. */
export function drawnIndices(range: { from: number; to: number } | null, n: number): [number, number] {
  const r = range ?? { from: -0.5, to: n - 0.5 };
  return [Math.max(0, Math.floor(r.from) - 1), Math.min(n - 1, Math.ceil(r.to) + 1)];
}

/**
 * Heights under a primary chart of `j` px with `n` sub-charts: each sub-chart's
 * height, and the main chart's (j minus at most two sub-charts, not below its minimum).
 */
export function subChartLayout(j: number, n: number): { main: number; sub: number } {
  const sub = j < 300 ? 76 : j < 380 ? 86 : j < 500 ? 96 : 116;
  if (n <= 0) return { main: j, sub };
  const min = j < 260 ? 128 : j < 340 ? 170 : j < 500 ? 200 : 240;
  return { main: Math.max(min, j - Math.min(n, 2) * sub), sub };
}
