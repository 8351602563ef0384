import { describe, expect, it } from "vitest";
import { intersects, type Box } from "./labelPlacement";
import { MARKER_ROOM, placeTradeLabels, type BarGeometry, type TradeLabel } from "./tradeLabels";

const SPACING = 8;
// prices read as pixels from the bottom of a 300 px pane, so the boxes are easy to check
// bar 5 is a long bar reaching far above and below its neighbours
const highs = [120, 130, 125, 140, 135, 250, 130, 128, 126, 124];
const lows = [80, 90, 85, 100, 95, 40, 90, 88, 86, 84];
const geometry: BarGeometry = {
  bars: highs.map((high, i) => ({ timeMs: i * 60_000, high, low: lows[i] })),
  x: (i) => 100 + i * SPACING,
  y: (price) => 300 - price,
  spacing: SPACING,
};
const AREA: Box = { left: 0, top: 0, right: 400, bottom: 300 };
const width = (text: string) => text.length * 6;
const candles = geometry.bars.map((b, i) => ({ left: 100 + i * SPACING - SPACING / 2, right: 100 + i * SPACING + SPACING / 2, top: 300 - b.high, bottom: 300 - b.low }));
const label = (bar: number, away: "up" | "down", text = "sell 0.30 @1.08"): TradeLabel => ({ timeMs: bar * 60_000, text, away, color: "#000" });

describe("trade marker texts", () => {
  it("cover no candle and no other text, over a sell's bar and under a buy's", () => {
    const cases: [string, TradeLabel[]][] = [
      ["a sell beside a taller bar", [label(4, "up")]],
      ["a buy beside a taller bar", [label(4, "down")]],
      ["an open and a close on one bar", [label(3, "up"), label(3, "up", "close 0.30 +12")]],
      ["a trade on every bar", geometry.bars.map((_, i) => label(i, i % 2 ? "up" : "down"))],
    ];
    for (const [name, labels] of cases) {
      const placed = placeTradeLabels(labels, geometry, width, AREA);
      expect(placed.length, name).toBeGreaterThan(0);
      for (const [k, p] of placed.entries()) {
        for (const c of candles) expect(intersects(p.box, c), `${name}: "${p.label.text}" covers a candle`).toBe(false);
        for (const q of placed.slice(k + 1)) expect(intersects(p.box, q.box), `${name}: texts overlap`).toBe(false);
        const own = candles[p.label.timeMs / 60_000];
        // on its own side of its bar, centred over it unless the pane's edge moved it
        if (p.label.away === "up") expect(p.box.bottom, name).toBeLessThanOrEqual(own.top - MARKER_ROOM);
        else expect(p.box.top, name).toBeGreaterThanOrEqual(own.bottom + MARKER_ROOM);
        expect((p.box.left + p.box.right) / 2, name).toBeCloseTo((own.left + own.right) / 2);
      }
    }
  });

  it("move past the longest candle the text spans, not only their own bar", () => {
    const [above] = placeTradeLabels([label(4, "up")], geometry, width, AREA);
    expect(above.box.bottom).toBeLessThanOrEqual(300 - 250);
    const [below] = placeTradeLabels([label(4, "down")], geometry, width, AREA);
    expect(below.box.top).toBeGreaterThanOrEqual(300 - 40);
    // a control floating over the pane where the text would go
    const control: Box = { left: 0, top: 20, right: 400, bottom: 48 };
    const [clear] = placeTradeLabels([label(4, "up")], geometry, width, AREA, [control]);
    expect(intersects(clear.box, control)).toBe(false);
    expect(clear.box.bottom).toBeLessThanOrEqual(20);
  });

  it("leave out a trade whose bar is not drawn, and one with no room left in the pane", () => {
    expect(placeTradeLabels([{ ...label(2, "up"), timeMs: 90_000 }], geometry, width, AREA)).toEqual([]);
    const short: Box = { ...AREA, top: 300 - 250 };
    expect(placeTradeLabels([label(4, "up")], geometry, width, short)).toEqual([]);
  });

  it("leave out the trades whose bars are scrolled past either edge, keeping one at the edge inside", () => {
    // the pane shows bars 2..7 (x 116..156); the edge bars' texts are wider than the room beside them
    const pane: Box = { ...AREA, left: 112, right: 160 };
    const labels = [0, 1, 2, 7, 8, 9].map((bar) => label(bar, bar < 5 ? "up" : "down", "0.1"));
    const placed = placeTradeLabels(labels, geometry, width, pane);
    expect(placed.map((p) => p.label.timeMs / 60_000).sort()).toEqual([2, 7]);
    for (const p of placed) {
      expect(p.box.left).toBeGreaterThanOrEqual(pane.left);
      expect(p.box.right).toBeLessThanOrEqual(pane.right);
    }
  });
});
