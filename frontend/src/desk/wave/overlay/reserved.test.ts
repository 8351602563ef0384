import { describe, expect, it } from "vitest";
import { chartReservedRects, keepLiveIds } from "./reserved";
import type { ScreenHitRegion } from "./painter";

describe("reserved rectangles", () => {
  const bars = Array.from({ length: 100 }, () => ({ open: 101, high: 104, low: 99, close: 103 }));
  const base = {
    viewport: { x: 0, y: 0, width: 800, height: 600 }, bars, barToX: (i: number) => i * 10, priceToY: (p: number) => 600 - p * 5,
    priceLegend: false, overlayLegend: false, tooltip: null,
  };

  it("covers the price scale and the wick and body of bars near the visible range", () => {
    const rects = chartReservedRects({ ...base, range: { from: 10, to: 20 } });
    expect(rects[0]).toEqual({ x: 724, y: 0, width: 76, height: 600 });
    // bars 8..23: two before and three after the range
    expect((rects.length - 1) / 2).toBe(16);
    // bar 8 at x 80: wick from 104 to 99 with a 1 px margin; body 10 + 2 px wide (candle clamped to 10)
    expect(rects.slice(1, 3)).toEqual([{ x: 77.5, y: 79, width: 5, height: 27 }, { x: 74, y: 85, width: 12, height: 10 }]);
  });

  it("adds the legends and the tooltip when shown, and a zoomed-out pane gets the narrowest candles", () => {
    const rects = chartReservedRects({ ...base, range: null, priceLegend: true, overlayLegend: true, tooltip: { x: 50, y: 60 } });
    expect(rects.slice(1)).toEqual([
      { x: 4, y: 2, width: 330, height: 32 }, { x: 4, y: 34, width: 360, height: 28 }, { x: 50, y: 60, width: 260, height: 240 },
    ]);
    const wide = chartReservedRects({ ...base, range: { from: 0, to: 400 } });
    expect(wide[2].width).toBe(5);
  });
});

describe("hovered and selected ids", () => {
  it("are forgotten when their regions disappear", () => {
    const regions = [{ id: "hit:a" }] as ScreenHitRegion[];
    expect(keepLiveIds(regions, { hovered: "hit:b", selected: "hit:a" })).toEqual({ hovered: null, selected: "hit:a" });
  });
});
