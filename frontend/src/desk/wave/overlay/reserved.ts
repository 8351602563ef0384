// Places on the chart that wave labels keep clear of: the price scale, the candles near the
// visible range, the chart's own legend and tooltip boxes, and the page's controls over the pane.

import type { Rect } from "./geometry";
import type { ScreenHitRegion } from "./painter";

export interface ReservedInput {
  viewport: Rect;
  /** Visible logical range in bar indexes. */
  range: { from: number; to: number } | null;
  bars: readonly { open: number; high: number; low: number; close: number }[];
  barToX: (index: number) => number | null;
  priceToY: (price: number) => number | null;
  priceLegend: boolean;
  overlayLegend: boolean;
  tooltip: { x: number; y: number } | null;
  /** Page controls floating over the pane, in the pane's pixels. */
  controls?: readonly Rect[];
}

export function chartReservedRects(r: ReservedInput): Rect[] {
  const vp = r.viewport;
  const out: Rect[] = [{ x: vp.x + vp.width - 76, y: vp.y, width: 76, height: vp.height }];
  if (r.range) {
    const visible = Math.max(1, r.range.to - r.range.from);
    const candle = Math.max(3, Math.min(10, (0.72 * vp.width) / visible));
    const first = Math.max(0, Math.floor(r.range.from) - 2), last = Math.min(r.bars.length - 1, Math.ceil(r.range.to) + 3);
    for (let i = first; i <= last; i++) {
      const b = r.bars[i], x = r.barToX(i);
      const yh = r.priceToY(b.high), yl = r.priceToY(b.low), yo = r.priceToY(b.open), yc = r.priceToY(b.close);
      if (x === null || yh === null || yl === null || yo === null || yc === null) continue;
      out.push({ x: x - 1.5 - 1, y: Math.min(yh, yl) - 1, width: 3 + 2, height: Math.abs(yl - yh) + 2 });
      const top = Math.min(yo, yc), h = Math.max(3, Math.abs(yc - yo));
      out.push({ x: x - (candle + 2) / 2, y: top, width: candle + 2, height: h });
    }
  }
  if (r.priceLegend) out.push({ x: vp.x + 4, y: vp.y + 2, width: Math.min(330, vp.width), height: 32 });
  if (r.overlayLegend) out.push({ x: vp.x + 4, y: vp.y + 34, width: Math.min(360, vp.width), height: 28 });
  if (r.tooltip) out.push({ x: r.tooltip.x, y: r.tooltip.y, width: 260, height: 240 });
  for (const c of r.controls ?? []) out.push({ x: c.x, y: c.y, width: c.width, height: c.height });
  return out;
}

/** The hovered and selected ids survive a repaint only while their regions still exist. */
export function keepLiveIds(regions: readonly ScreenHitRegion[], ids: { hovered: string | null; selected: string | null }) {
  const live = new Set(regions.map((r) => r.id));
  return {
    hovered: ids.hovered && live.has(ids.hovered) ? ids.hovered : null,
    selected: ids.selected && live.has(ids.selected) ? ids.selected : null,
  };
}
