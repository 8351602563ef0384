// The candle chart's own canvases over the library's: the wave layer's, and the
// overlay with the trade links and texts, the price lines' titles kept clear,
// and the drawing layer. Both repaint at most once per frame, on request.
import { useRef } from "react";
import { DrawingLayer } from "../../../desk/chart/drawingLayer";
import { labelBox, paintLabel } from "../../../desk/chart/drawingPaint";
import type { Box } from "../../../desk/chart/labelPlacement";
import { placeTradeLabels } from "../../../desk/chart/tradeLabels";
import { markersInWindow } from "../../../desk/chart/accountMarks";
import { barSecond, markerText, type TradeMarker } from "../../../desk/chart/paneModel";
import { WaveChartLayer, type WavePaintSummary } from "../../../desk/wave/overlay/chartLayer";
import { markerColor } from "./useChartMarkers";
import { BUY_GREEN, EMPTY, offsetOf, SELL_RED, type PaneRefs } from "../../../desk/chart/candlePane";

/**
 * The boxes, in the pane's own pixels, of the page's controls that float over the pane (the
 * quick jumps, the floating transport): no text painted on the pane may hide under them.
 */
export const FLOATING_CONTROLS = "[data-quick], [data-floating-transport]";

export function controlsOver(host: HTMLElement): Box[] {
  const pane = host.getBoundingClientRect();
  const scope = host.closest("[data-chart-body]") ?? host.parentElement;
  if (!scope) return [];
  const out: Box[] = [];
  for (const el of scope.querySelectorAll(FLOATING_CONTROLS)) {
    if (host.contains(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0 || r.right <= pane.left || r.left >= pane.right || r.bottom <= pane.top || r.top >= pane.bottom) continue;
    out.push({ left: r.left - pane.left, top: r.top - pane.top, right: r.right - pane.left, bottom: r.bottom - pane.top });
  }
  return out;
}

export function useOverlayCanvas(refs: PaneRefs) {
  const { host: hostRef, root: rootRef, adapter: adapterRef, props: propsRef, committed, colors: colorsRef, priceLines: priceLinesRef, nextFrame } = refs;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const waveCanvasRef = useRef<HTMLCanvasElement>(null);
  const layerRef = useRef<DrawingLayer | null>(null);
  if (!layerRef.current) {
    layerRef.current = new DrawingLayer({
      adapter: () => adapterRef.current,
      drawn: () => committed.current?.drawn ?? EMPTY,
      offset: () => offsetOf(committed.current),
      digits: () => propsRef.current.digits,
      size: () => ({ width: hostRef.current?.clientWidth ?? 0, height: hostRef.current?.clientHeight ?? 0 }),
      origin: () => {
        const r = hostRef.current?.getBoundingClientRect();
        return { left: r?.left ?? 0, top: r?.top ?? 0 };
      },
      input: () => propsRef.current.drawing,
      orders: () => propsRef.current.pendingOrders ?? EMPTY,
      positions: () => propsRef.current.positionLines ?? EMPTY,
      overlays: () => propsRef.current.overlays ?? EMPTY,
      waveMenuTarget: (xy) => waveLayerRef.current?.menuTarget(xy) ?? null,
      redraw: () => scheduleRedraw(),
      setCursor: (cursor) => {
        if (hostRef.current) hostRef.current.style.cursor = cursor;
      },
    });
  }
  const layer = layerRef.current;
  const waveLayerRef = useRef<WaveChartLayer | null>(null);
  if (!waveLayerRef.current) {
    waveLayerRef.current = new WaveChartLayer({
      adapter: () => adapterRef.current,
      drawn: () => committed.current?.drawn ?? EMPTY,
      offset: () => offsetOf(committed.current),
      size: () => ({ width: hostRef.current?.clientWidth ?? 0, height: hostRef.current?.clientHeight ?? 0 }),
      input: () => propsRef.current.wave,
      legends: () => ({ price: !!propsRef.current.ohlcBar, overlay: !!propsRef.current.overlays?.length }),
      controls: () =>
        hostRef.current ? controlsOver(hostRef.current).map((b) => ({ x: b.left, y: b.top, width: b.right - b.left, height: b.bottom - b.top })) : [],
      blocked: (xy) => layer.occupied(xy),
      redraw: () => scheduleRedraw(),
      setCursor: (cursor) => {
        if (hostRef.current) hostRef.current.style.cursor = cursor;
      },
      capture: (on) => adapterRef.current?.setInteractive(!on),
      painted: (summary) => writeWaveSummary(summary),
    });
  }
  const waveLayer = waveLayerRef.current;
  const waveSummary = useRef({ paints: 0 });
  const redrawPending = useRef(false);
  const overlayBlank = useRef(true);

  const scheduleRedraw = () => {
    if (redrawPending.current) return;
    redrawPending.current = true;
    nextFrame(() => {
      redrawPending.current = false;
      drawTradeLinks();
      drawWaves();
    });
  };

  /** Tests read what the wave layer drew from the pane's data attributes. */
  function writeWaveSummary(summary: WavePaintSummary) {
    const el = rootRef.current;
    if (!el) return;
    waveSummary.current.paints++;
    el.dataset.wavePaints = String(waveSummary.current.paints);
    // What the paint showed (analysis, focused count, layers): it changes with every new analysis drawn.
    el.dataset.waveRevision = summary.revision;
    el.dataset.waveCommands = String(summary.commands);
    el.dataset.waveTones = JSON.stringify(summary.byTone);
    el.dataset.waveRegions = String(summary.regions);
    el.dataset.waveSelected = summary.selected ?? "";
    el.dataset.waveHovered = summary.hovered ?? "";
  }

  /** The wave canvas: repainted only when the waves, the view or the pointer's item changed. */
  function drawWaves() {
    const canvas = waveCanvasRef.current;
    const host = hostRef.current;
    if (!canvas || !host || (!propsRef.current.wave && waveLayer.blank)) return;
    const dpr = window.devicePixelRatio || 1;
    const w = host.clientWidth;
    const h = host.clientHeight;
    const resized = fitCanvas(canvas, w, h, dpr);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    waveLayer.paint(ctx, resized);
  }

  function drawTradeLinks() {
    const canvas = canvasRef.current;
    const host = hostRef.current;
    const adapter = adapterRef.current;
    if (!canvas || !host || !adapter) return;
    const dpr = window.devicePixelRatio || 1;
    const w = host.clientWidth;
    const h = host.clientHeight;
    // A canvas that stays blank is left alone: any touch makes the browser copy the whole
    // canvas for the compositor, which while playing would cost every frame.
    const blank = !(propsRef.current.tradeMarkers?.length && committed.current?.drawn.length) && layer.blank;
    if (blank && overlayBlank.current && !needsFit(canvas, w, h, dpr)) return;
    fitCanvas(canvas, w, h, dpr);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    paintTradeLinks(ctx);
    const controls = [...controlsOver(host), ...lineTitles(ctx)];
    layer.paint(ctx, [...controls, ...paintTradeTexts(ctx, controls)], colorsRef.current.background);
    overlayBlank.current = blank;
  }

  /** The titles the price lines print at the plot's right edge ("Ask", "Bid", positions, orders). */
  function lineTitles(ctx: CanvasRenderingContext2D): Box[] {
    const adapter = adapterRef.current!;
    const right = adapter.plotWidth();
    const out: Box[] = [];
    for (const l of priceLinesRef.current) {
      const y = l.title ? adapter.yOfPrice(l.price) : null;
      if (y === null) continue;
      const w = labelBox(ctx, l.title, 0, 0).right + 8;
      out.push({ left: right - w, right, top: y - 9, bottom: y + 9 });
    }
    return out;
  }

  /** The trade markers' texts, clear of the candles and of each other; answers the boxes painted. */
  function paintTradeTexts(ctx: CanvasRenderingContext2D, taken: readonly Box[]): Box[] {
    const adapter = adapterRef.current!;
    const drawn = committed.current?.drawn ?? EMPTY;
    const all = propsRef.current.tradeMarkers ?? EMPTY;
    if (!all.length || !drawn.length) return [];
    const digits = propsRef.current.digits;
    const shown = markersInWindow(all, drawn[0].timeMs, drawn[drawn.length - 1].timeMs).filter((m) => Number.isFinite(m.price));
    const offset = offsetOf(committed.current);
    const placed = placeTradeLabels(
      shown.map((m) => ({ timeMs: m.timeMs, text: markerText(m, digits), away: m.side === "sell" ? "up" : "down", color: markerColor(m) })),
      { bars: drawn, x: (i) => adapter.xOfLogical(i + offset), y: (price) => adapter.yOfPrice(price), spacing: adapter.barSpacing() },
      (text) => labelBox(ctx, text, 0, 0).right,
      { left: 0, top: 0, right: adapter.plotWidth(), bottom: hostRef.current?.clientHeight ?? 0 },
      taken,
    );
    for (const p of placed) paintLabel(ctx, p.label.text, p.box, p.label.color, colorsRef.current.background);
    if (rootRef.current) rootRef.current.dataset.tradeTexts = String(placed.length);
    return placed.map((p) => p.box);
  }

  function paintTradeLinks(ctx: CanvasRenderingContext2D) {
    const adapter = adapterRef.current!;
    const markers = propsRef.current.tradeMarkers ?? EMPTY;
    const drawn = committed.current?.drawn ?? EMPTY;
    if (!markers.length || !drawn.length) return;
    const at = (timeMs: number, price: number) => adapter.coordinates(barSecond(timeMs), price);
    const line = (a: { x: number; y: number }, b: { x: number; y: number }, color: string, alpha: number) => {
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.strokeStyle = color;
      ctx.setLineDash([5, 4]);
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.stroke();
      ctx.restore();
    };
    const opens = new Map<number, TradeMarker>();
    for (const m of markers) if (m.type === "open") opens.set(m.positionId, m);
    const linked = new Set<number>();
    for (const m of markers) {
      if (m.type !== "close") continue;
      const open = opens.get(m.positionId);
      if (!open) continue;
      const a = at(open.timeMs, open.price);
      const b = at(m.timeMs, m.price);
      linked.add(m.positionId);
      if (a && b) line(a, b, (m.pnl ?? 0) >= 0 ? BUY_GREEN : SELL_RED, 0.46);
    }
    const last = drawn[drawn.length - 1];
    for (const m of opens.values()) {
      if (linked.has(m.positionId)) continue;
      const a = at(m.timeMs, m.price);
      if (!a) continue;
      const good = (pnl: number | null | undefined) => (typeof pnl === "number" ? pnl >= 0 : null);
      if (typeof m.linkedTimeMs === "number" && typeof m.linkedPrice === "number") {
        const b = at(m.linkedTimeMs, m.linkedPrice);
        if (b) line(a, b, good(m.pnl) === false ? SELL_RED : BUY_GREEN, 0.55);
        continue;
      }
      if (m.timeMs > last.timeMs) continue;
      const b = at(last.timeMs, last.close);
      if (!b) continue;
      const dir = m.side === "buy" ? 1 : -1;
      const profitable = good(m.pnl) ?? (last.close - m.price) * dir * Math.max(1, m.volume) >= 0;
      ctx.fillStyle = profitable ? "rgba(22,163,74,0.11)" : "rgba(239,68,68,0.11)";
      ctx.strokeStyle = profitable ? "rgba(22,163,74,0.24)" : "rgba(239,68,68,0.24)";
      ctx.setLineDash([]);
      ctx.fillRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      ctx.strokeRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      line(a, b, profitable ? BUY_GREEN : SELL_RED, 0.28);
    }
  }

  return { canvasRef, waveCanvasRef, layer, waveLayer, scheduleRedraw };
}

const needsFit = (canvas: HTMLCanvasElement, w: number, h: number, dpr: number) =>
  canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr);

/** Sizes a canvas to the pane in device pixels; answers whether it had to (which clears it). */
function fitCanvas(canvas: HTMLCanvasElement, w: number, h: number, dpr: number): boolean {
  if (!needsFit(canvas, w, h, dpr)) return false;
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(h * dpr);
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  return true;
}
