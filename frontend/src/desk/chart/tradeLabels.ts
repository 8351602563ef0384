// Where the trade markers' texts go: over a sell's bar, under a buy's, past every candle
// the text spans and every other trade's text, so a text never hides the bars it explains.
import { placeLabels, type Box } from "./labelPlacement";

export interface TradeLabel {
  timeMs: number;
  text: string;
  /** Over the bar (a sell's arrow points down at it) or under it. */
  away: "up" | "down";
  color: string;
}

/** The drawn bars as the pane shows them. */
export interface BarGeometry {
  bars: readonly { timeMs: number; high: number; low: number }[];
  /** Pixel x of a drawn bar's centre, null when off the pane. */
  x(index: number): number | null;
  y(price: number): number | null;
  /** Pixels between two bars. */
  spacing: number;
}

/** Room the marker's arrow or circle takes between its bar and its text. */
export const MARKER_ROOM = 20;
const HEIGHT = 16;

function indexOf(bars: BarGeometry["bars"], timeMs: number): number | null {
  let lo = 0;
  let hi = bars.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].timeMs === timeMs) return mid;
    if (bars[mid].timeMs < timeMs) lo = mid + 1;
    else hi = mid - 1;
  }
  return null;
}

/**
 * The texts that fit, each with its box, clear of the candles and of `taken` (controls over the
 * pane); the newest trade's text wins a contested place and a text with no clear place in the pane
 * is left out (the terminal and journal list every trade).
 */
export function placeTradeLabels(
  labels: readonly TradeLabel[],
  g: BarGeometry,
  width: (text: string) => number,
  area: Box,
  taken: readonly Box[] = [],
): { label: TradeLabel; box: Box }[] {
  const candles = new Map<number, Box>();
  const candle = (j: number) => {
    if (j < 0 || j >= g.bars.length || candles.has(j)) return;
    const x = g.x(j);
    const top = g.y(g.bars[j].high);
    const bottom = g.y(g.bars[j].low);
    if (x !== null && top !== null && bottom !== null) candles.set(j, { left: x - g.spacing / 2, right: x + g.spacing / 2, top, bottom: Math.max(bottom, top + 1) });
  };
  const asks: { label: TradeLabel; box: Box }[] = [];
  const marks: Box[] = [];
  for (const label of [...labels].sort((a, b) => b.timeMs - a.timeMs)) {
    const i = indexOf(g.bars, label.timeMs);
    if (i === null) continue;
    const x = g.x(i);
    const high = g.y(g.bars[i].high);
    const low = g.y(g.bars[i].low);
    if (x === null || high === null || low === null) continue;
    // a bar scrolled out of the pane has no text: kept inside the pane, it would sit beside other candles
    if (x < area.left || x > area.right) continue;
    const w = width(label.text) + 8;
    const reach = Math.ceil(w / 2 / Math.max(1, g.spacing)) + 1;
    for (let j = i - reach; j <= i + reach; j++) candle(j);
    const top = label.away === "up" ? high - MARKER_ROOM - HEIGHT : low + MARKER_ROOM;
    asks.push({ label, box: { left: x - w / 2, right: x + w / 2, top, bottom: top + HEIGHT } });
    marks.push(label.away === "up" ? { left: x - 7, right: x + 7, top: high - MARKER_ROOM, bottom: high } : { left: x - 7, right: x + 7, top: low, bottom: low + MARKER_ROOM });
  }
  const places = placeLabels(
    asks.map((a) => ({ box: a.box, away: a.label.away })),
    [...candles.values(), ...marks, ...taken],
    area,
  );
  return asks.flatMap((a, k) => (places[k] ? [{ label: a.label, box: places[k]! }] : []));
}
