// What the candle pane draws, worked out without the chart library: bars into
// series points, the single-bar update decision, the visible range after a new
// data set, price-line and marker texts, and the price scale's extra values.
import { chartTexts } from "../../i18n/chart";
import type { ChartColors } from "./chartPrefs";
import type { Bar, BarsEdit } from "./bars";

export interface OverlayLine {
  name: string;
  values: (number | null)[];
  color: string;
  width?: number;
  dashed?: boolean;
  sourceId?: string;
  sourceLabel?: string;
}

export interface TradeMarker {
  type: "open" | "close";
  positionId: number;
  orderId?: number;
  side: "buy" | "sell";
  timeMs: number;
  price: number;
  volume: number;
  pnl?: number | null;
  linkedTimeMs?: number | null;
  linkedPrice?: number | null;
}

export interface PositionLine {
  id: number;
  price: number;
  side: "buy" | "sell";
  volume: number;
  floatingPnl?: number;
  label: string;
}

/** The fields of an account order the pane reads. */
export interface AccountOrder {
  id: number;
  side: "buy" | "sell";
  kind: string;
  status: string;
  volume?: number;
  limitPrice?: number | null;
  stopPrice?: number | null;
  linkedPosition?: number | null;
}

export type CandleColorMode = "greenUp" | "redUp";

export interface PaneColors {
  bull: string;
  bear: string;
  bullFill: string;
  bearFill: string;
  bullSoft: string;
  bearSoft: string;
  background: string;
  text: string;
  grid: string;
  crosshair: string;
  askLine: string;
  bidLine: string;
  buy: string;
  sell: string;
}

function withOpacity(hex: string, opacity: number): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${opacity})`;
}

export function paneColors(c: ChartColors, mode: CandleColorMode): PaneColors {
  const up = { line: c.bull, fill: c.bullFill };
  const down = { line: c.bear, fill: c.bearFill };
  const [u, d] = mode === "redUp" ? [down, up] : [up, down];
  return {
    bull: u.line,
    bear: d.line,
    bullFill: u.fill,
    bearFill: d.fill,
    bullSoft: withOpacity(u.fill, 0.32),
    bearSoft: withOpacity(d.fill, 0.32),
    background: c.background,
    text: c.text,
    grid: c.grid,
    crosshair: c.crosshair,
    askLine: c.askLine,
    bidLine: c.bidLine,
    buy: c.buyLine,
    sell: c.sellLine,
  };
}

/** A bar's time on the chart's axis: whole seconds. */
export const barSecond = (timeMs: number) => Math.floor(timeMs / 1000);

/**
 * The indices of the bars that are drawn: non-finite bars are left out, a bar
 * earlier than the previous one is dropped and one in the same second replaces it.
 */
export function drawableBarIndices(bars: readonly Bar[]): number[] {
  const out: number[] = [];
  let lastSecond = -Infinity;
  for (let i = 0; i < bars.length; i++) {
    const b = bars[i];
    if (![b.timeMs, b.open, b.high, b.low, b.close].every(Number.isFinite)) continue;
    const s = barSecond(b.timeMs);
    if (s < lastSecond) continue;
    if (s === lastSecond) out[out.length - 1] = i;
    else out.push(i);
    lastSecond = s;
  }
  return out;
}

/**
 * The drawn bars after a live merge, checking only the bars the merge wrote:
 * `bars` itself when every bar is drawn, or null when the bars must be walked
 * in full. It applies when the pane drew every bar of the edit's base, so the
 * bars that stayed are drawn as before and only the new tail can break the rule.
 */
export function drawnAfterEdit(prevBars: readonly Bar[], prevDrawn: readonly Bar[], bars: Bar[], edit: BarsEdit | null | undefined): Bar[] | null {
  if (!edit || edit.bars !== bars || edit.base !== prevBars || prevDrawn !== prevBars) return null;
  for (let i = Math.max(0, edit.kept - edit.cut); i < bars.length; i++) {
    const b = bars[i];
    if (!(Number.isFinite(b.timeMs) && Number.isFinite(b.open) && Number.isFinite(b.high) && Number.isFinite(b.low) && Number.isFinite(b.close))) return null;
    if (i > 0 && barSecond(b.timeMs) <= barSecond(bars[i - 1].timeMs)) return null;
  }
  return bars;
}

export function volumeValue(b: Bar): number {
  return Number.isFinite(b.tickCount) && b.tickCount > 0 ? b.tickCount : 0;
}

export function lineWidth(width: number | undefined): 1 | 2 | 3 | 4 {
  if (width === undefined || !Number.isFinite(width)) return 2;
  return width <= 1 ? 1 : width <= 2 ? 2 : width <= 3 ? 3 : 4;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function overlaySignature(overlays: readonly OverlayLine[]): string {
  return overlays
    .filter((o) => o.values.some(finite))
    .map((o) => [o.sourceId ?? "", o.name, o.color, lineWidth(o.width), o.dashed ? 1 : 0].join("|"))
    .join(";");
}

/** What the previous full or partial data set looked like. */
export interface DataShape {
  firstTimeMs: number | null;
  lastTimeMs: number | null;
  length: number;
  showVolume: boolean;
  overlaySignature: string;
}

export function dataShape(bars: readonly Bar[], showVolume: boolean, overlays: readonly OverlayLine[]): DataShape {
  return {
    firstTimeMs: bars.length ? bars[0].timeMs : null,
    lastTimeMs: bars.length ? bars[bars.length - 1].timeMs : null,
    length: bars.length,
    showVolume,
    overlaySignature: overlaySignature(overlays),
  };
}

/**
 * Where the bars to write point by point begin (the previous last bar), or null
 * when the data must be set in full. Playback only changes the last bar and
 * appends newer ones; bars that fell off the front to keep the cap stay in the
 * chart's series until the next full set.
 */
export function tailStart(
  prev: { drawn: readonly Bar[]; shape: DataShape } | null,
  drawn: readonly Bar[],
  next: DataShape,
  overlays: readonly OverlayLine[],
  patterns: boolean,
): number | null {
  if (!prev || patterns || !drawn.length || !prev.drawn.length) return null;
  if (prev.shape.showVolume !== next.showVolume || prev.shape.overlaySignature !== next.overlaySignature) return null;
  const prevLast = prev.drawn[prev.drawn.length - 1].timeMs;
  if (drawn[drawn.length - 1].timeMs < prevLast || drawn[0].timeMs < prev.drawn[0].timeMs) return null;
  let j = drawn.length - 1;
  while (j >= 0 && drawn[j].timeMs > prevLast) j--;
  if (j < 0 || drawn[j].timeMs !== prevLast) return null;
  // Everything before the previous last bar must be what the chart already has.
  if (j > 0 && (prev.drawn.length < 2 || drawn[j - 1] !== prev.drawn[prev.drawn.length - 2])) return null;
  for (const o of overlays) {
    if (!o.values.some(finite)) continue;
    for (let k = j; k < drawn.length; k++) if (!finite(o.values[k])) return null;
  }
  return j;
}

export interface LogicalRange {
  from: number;
  to: number;
}

export const RIGHT_OFFSET_BARS = 6;

/** The newest bars with the right offset; span from the current one when following. */
export function latestRange(n: number, currentSpan: number | null, following: boolean): LogicalRange {
  const base = following && currentSpan !== null && currentSpan > 0 ? currentSpan : n + 20;
  const span = Math.min(160, Math.max(32, base));
  return { from: n - span, to: n + RIGHT_OFFSET_BARS };
}

/** A logical range that is worth restoring for n bars. */
export function restorableLogical(r: LogicalRange | null, n: number): boolean {
  return !!r && r.to > r.from && !(r.to < 0 || r.from > n - 1 + RIGHT_OFFSET_BARS);
}

/** Index of the bar nearest to timeMs (the earlier one on a tie). */
export function nearestBarIndex(bars: readonly Bar[], timeMs: number): number {
  if (!bars.length) return -1;
  if (timeMs <= bars[0].timeMs) return 0;
  if (timeMs >= bars[bars.length - 1].timeMs) return bars.length - 1;
  let lo = 0;
  let hi = bars.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].timeMs <= timeMs) lo = mid;
    else hi = mid;
  }
  return timeMs - bars[lo].timeMs <= bars[hi].timeMs - timeMs ? lo : hi;
}

/** "newest": the newest bars as new data shows them (after a jump of the cursor); "latest" scrolls there. */
export type ChartCommandType = "focusTime" | "fit" | "latest" | "newest" | "zoomIn" | "zoomOut";

/** What the desk asks of the chart area it shows (keys, the jump dialog, the tools). */
export interface ChartAreaController {
  locateTime(timeMs: number): Promise<void>;
  loadEarlier(): Promise<void>;
  command(type: ChartCommandType, timeMs?: number): void;
  openSettings(): void;
}
export interface ChartCommand {
  id: number;
  type: ChartCommandType;
  timeMs?: number;
}

/** The range a focus or zoom command moves to, for n bars and the current range. */
export function commandRange(cmd: ChartCommand, bars: readonly Bar[], current: LogicalRange | null): LogicalRange | null {
  const n = bars.length;
  const maxSpan = Math.max(16, n + 12);
  const valid = current && current.to > current.from ? current : null;
  if (cmd.type === "focusTime") {
    if (!n || !finite(cmd.timeMs)) return null;
    const i = nearestBarIndex(bars, cmd.timeMs);
    const span = Math.min(maxSpan, Math.max(16, valid ? valid.to - valid.from : Math.min(120, Math.max(16, n + 12))));
    return { from: i - span / 2, to: i + span / 2 };
  }
  if (cmd.type === "zoomIn" || cmd.type === "zoomOut") {
    if (!valid) return null;
    const span = Math.max(2, valid.to - valid.from);
    const next = Math.min(maxSpan, Math.max(8, span * (cmd.type === "zoomIn" ? 0.78 : 1.28)));
    const centre = (valid.from + valid.to) / 2;
    return { from: centre - next / 2, to: centre + next / 2 };
  }
  return null;
}

// ---- texts of lines and markers ----

export function positionLineLabel(
  mode: "netting" | "hedging",
  p: { id: number; side: "buy" | "sell"; volume: number; price: number },
  digits: number,
): string {
  const rest = `${chartTexts.lineSide[p.side]} ${p.volume.toFixed(2)} @${p.price.toFixed(digits)}`;
  return mode === "netting" ? `${chartTexts.lineAverage} ${rest}` : `${chartTexts.lineOpen} #${p.id} ${rest}`;
}

export function pendingOrderLabel(o: AccountOrder): string {
  if (o.linkedPosition != null) return `${o.kind === "stop" ? "SL" : "TP"} P#${o.linkedPosition}`;
  return `${o.side.toUpperCase()} ${o.kind.toUpperCase()} #${o.id}`;
}

export function pendingOrderPrice(o: AccountOrder): number | null {
  const p = o.kind === "limit" ? o.limitPrice : o.kind === "stop" ? o.stopPrice : null;
  return finite(p) ? p : null;
}

const volumeText = (v: number) => (v > 0 ? v.toFixed(2) : "—");

export function markerText(m: TradeMarker, digits: number): string {
  const price = m.price.toFixed(digits);
  if (m.type === "open") return `${chartTexts.markerSide[m.side]} ${volumeText(m.volume)} @${price}`;
  const pnl = finite(m.pnl) ? (m.pnl >= 0 ? ` +${Math.round(m.pnl)}` : ` ${Math.round(m.pnl)}`) : "";
  return `${chartTexts.markerClose} ${volumeText(m.volume)} @${price}${pnl}`;
}

export function markerSignature(markers: readonly TradeMarker[]): string {
  return markers.map((m) => [m.type, m.timeMs, m.price, m.side, m.positionId, m.orderId ?? ""].join(",")).join(";");
}

/** Both quote lines, only for a valid quote. */
export function quoteLinesVisible(show: boolean, bid: number | undefined, ask: number | undefined): boolean {
  return show && finite(bid) && finite(ask) && bid > 0 && ask >= bid;
}

// ---- automatic price scale ----

export interface PriceRange {
  min: number;
  max: number;
}

/**
 * The library's range widened by the extra prices (lines, markers, orders)
 * that lie near it; far-away prices are ignored so they cannot squash the candles.
 */
export function widenedPriceRange(base: PriceRange | null, extras: readonly number[], digits: number): PriceRange | null {
  const tick = Math.pow(10, -digits);
  const values = extras.filter(finite);
  let lo: number;
  let hi: number;
  if (base && finite(base.min) && finite(base.max) && base.max >= base.min) {
    const range = base.max - base.min;
    const slack = Math.max(0.55 * Math.max(range, 24 * tick), 80 * tick);
    lo = base.min;
    hi = base.max;
    for (const v of values) {
      if (v < base.min - slack || v > base.max + slack) continue;
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
  } else {
    if (!values.length) return base;
    lo = Math.min(...values);
    hi = Math.max(...values);
  }
  const pad = 0.04 * Math.max(hi - lo, 12 * tick);
  return { min: lo - pad, max: hi + pad };
}
