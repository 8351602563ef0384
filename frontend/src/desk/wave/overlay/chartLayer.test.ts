import { describe, expect, it, vi } from "vitest";
import type { CandleChartAdapter } from "../../../components/chart/chartAdapter";
import type { Bar } from "../../chart/bars";
import { DrawingLayer, type ChartDrawingInput } from "../../chart/drawingLayer";
import type { AccountOrder } from "../../chart/paneModel";
import { WaveChartLayer, type ChartWaveInput, type WavePaintSummary } from "./chartLayer";
import { at, candidate, display, pivot, SETTINGS } from "./fixtures.testkit";
import type { Rect } from "./geometry";

// A chart of 100 one-minute bars, 8 px apart, with price 100 at y = 400 and 1 px per 0.1.
const bars: Bar[] = Array.from({ length: 100 }, (_, i) => ({ timeMs: at(i), open: 105, high: 106, low: 104, close: 105 }) as Bar);
const adapter = {
  visibleLogicalRange: () => ({ from: 0, to: 99 }),
  visibleTimeRange: () => ({ from: at(0) / 1000, to: at(99) / 1000 }),
  xOfLogical: (i: number) => 10 + i * 8,
  yOfPrice: (p: number) => 400 - (p - 100) * 10,
  logicalAt: (x: number) => (x - 10) / 8,
  priceAt: (y: number) => 100 + (400 - y) / 10,
  barSpacing: () => 8,
} as unknown as CandleChartAdapter;
const ctx = new Proxy({}, { get: () => () => {} }) as CanvasRenderingContext2D;

function chart(orders: AccountOrder[] = [], controls: Rect[] = []) {
  const calls: string[] = [];
  const input: ChartWaveInput = {
    sources: {
      display: display([candidate("c1", ["p0", "p1", "p2"])], [pivot("p0", 10, 100), pivot("p1", 20, 110), pivot("p2", 30, 104)]),
      constraints: [], settings: SETTINGS, globalStructure: null, mode: "hybrid", manualPreview: null, teachingAnswer: null,
    },
    dragAllowed: true,
    onClick: (h) => calls.push(`click ${h.id}`),
    onContextHit: (h) => calls.push(`menu ${h.id}`),
    onDragStart: (h) => calls.push(`drag ${h.id}`),
    onDragMove: () => calls.push("move"),
    onDragEnd: () => calls.push("end"),
    onDragCancel: () => calls.push("cancel"),
  };
  const drawingInput = { shapes: [], editableIds: new Set<number>(), tool: "select" } as unknown as ChartDrawingInput;
  const drawing = new DrawingLayer({
    adapter: () => adapter, drawn: () => bars, offset: () => 0, digits: () => 2, size: () => ({ width: 900, height: 600 }), origin: () => ({ left: 0, top: 0 }),
    input: () => drawingInput, orders: () => orders, positions: () => [], overlays: () => [], redraw: () => {}, setCursor: () => {},
  });
  let summary: WavePaintSummary | null = null;
  const layer = new WaveChartLayer({
    adapter: () => adapter, drawn: () => bars, offset: () => 0, size: () => ({ width: 900, height: 600 }), input: () => input,
    legends: () => ({ price: false, overlay: false }), controls: () => controls, blocked: (xy) => drawing.occupied(xy), redraw: vi.fn(), setCursor: vi.fn(),
    capture: vi.fn(), painted: (s) => (summary = s),
  });
  layer.paint(ctx);
  return { layer, calls, summary: () => summary! };
}

// The node of p1 (bar 20, price 110) is at (170, 300).
const P1 = { x: 170, y: 300 };

describe("wave chart layer", () => {
  it("paints the count once per change and reports what it drew", () => {
    const { layer, summary } = chart();
    expect(summary().byTone).toMatchObject({ "line:primary": 2, "node:primary": 3 });
    expect(layer.paint(ctx)).toBe(false);
    layer.move({ x: P1.x + 3, y: P1.y });
    expect(layer.paint(ctx)).toBe(true);
    expect(summary().hovered).toBe("hit:node:c1:p1");
  });

  it("keeps the labels clear of the page's controls floating over the pane", () => {
    const labelAt = (layer: WaveChartLayer, text: string) =>
      layer.lastPaint().commands.find((c): c is Extract<typeof c, { type: "label" }> => c.type === "label" && c.text === text);
    const free = labelAt(chart().layer, "1");
    expect(free).toBeDefined();
    // a quick-jump button laid over where the label "1" of p1 goes
    const button: Rect = { x: free!.x - 40, y: free!.y - 12, width: 90, height: 22 };
    const moved = labelAt(chart([], [button]).layer, "1");
    const inside = (l: { x: number; y: number }) =>
      l.x >= button.x && l.x <= button.x + button.width && l.y >= button.y && l.y <= button.y + button.height;
    expect(inside(free!)).toBe(true);
    if (moved) expect(inside(moved)).toBe(false);
  });

  it("leaves the item under an order line to the order", () => {
    const order: AccountOrder = { id: 7, side: "buy", kind: "limit", status: "pending", limitPrice: 110 };
    expect(chart().layer.hitAt(P1)?.id).toBe("hit:node:c1:p1");
    expect(chart([order]).layer.hitAt(P1)).toBeNull();
    expect(chart([order]).layer.press(P1)).toBe(false);
  });

  it("makes a click of a press released within 3 px and a drag of one moved further", () => {
    const click = chart();
    expect(click.layer.press(P1)).toBe(true);
    click.layer.move({ x: P1.x + 2, y: P1.y });
    click.layer.release({ x: P1.x + 2, y: P1.y });
    expect(click.calls).toEqual(["click hit:node:c1:p1"]);
    const drag = chart();
    drag.layer.press(P1);
    drag.layer.move({ x: P1.x, y: P1.y + 20 });
    drag.layer.release({ x: P1.x, y: P1.y + 20 });
    expect(drag.calls).toEqual(["drag hit:node:c1:p1", "move", "end"]);
  });

  it("selects the item under a right click and forgets the selection once its item goes", () => {
    const { layer, calls, summary } = chart();
    expect(layer.menuTarget(P1)?.id).toBe("hit:node:c1:p1");
    expect(calls).toEqual(["menu hit:node:c1:p1"]);
    layer.paint(ctx);
    expect(summary().selected).toBe("hit:node:c1:p1");
    expect(layer.menuTarget({ x: 850, y: 50 })).toBeNull();
    expect(layer.clearSelection()).toBe(true);
    expect(layer.clearSelection()).toBe(false);
  });
});

describe("wave chart layer while bars change", () => {
  it("rebuilds for new bars at most every 250 ms and repaints once the wait is over", () => {
    vi.useFakeTimers();
    try {
      let drawn = bars;
      const redraw = vi.fn();
      const input = { sources: { display: null, constraints: [], settings: SETTINGS, globalStructure: null, mode: "hybrid", manualPreview: null, teachingAnswer: null } } as unknown as ChartWaveInput;
      const layer = new WaveChartLayer({
        adapter: () => adapter, drawn: () => drawn, offset: () => 0, size: () => ({ width: 900, height: 600 }), input: () => input,
        legends: () => ({ price: false, overlay: false }), controls: () => [], blocked: () => false, redraw, setCursor: vi.fn(), capture: vi.fn(), painted: () => {},
      });
      const first = layer.model();
      drawn = [...bars];
      expect(layer.model()).toBe(first);
      vi.advanceTimersByTime(250);
      expect(redraw).toHaveBeenCalledOnce();
      expect(layer.model()).not.toBe(first);
    } finally {
      vi.useRealTimers();
    }
  });
});
