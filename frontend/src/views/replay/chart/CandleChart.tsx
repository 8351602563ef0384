// One candlestick chart of the replay desk: candles, tick-count volume,
// overlay lines, position / order / quote price lines, trade markers and their
// links, the OHLC legend and the empty hint. It reports hover, visible ranges
// and the need for earlier bars, and runs one-shot chart commands. Playback
// changes only the last bar, which takes the library's single-point update.
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import {
  CandleChartAdapter,
  type ChartLook,
  type MarkerSpec,
  type PriceLineSpec,
  type Range,
} from "../../../components/chart/chartAdapter";
import { DEFAULT_COLORS, type ChartColors } from "../../../desk/chart/chartPrefs";
import type { Bar, BarsEdit } from "../../../desk/chart/bars";
import { DrawingLayer, type ChartDrawingInput } from "../../../desk/chart/drawingLayer";
import { useCandlePatterns, type PatternScan } from "./useCandlePatterns";
import {
  barSecond,
  commandRange,
  dataShape,
  drawableBarIndices,
  drawnAfterEdit,
  latestRange,
  lineWidth,
  markerSignature,
  markerText,
  paneColors,
  pendingOrderLabel,
  pendingOrderPrice,
  quoteLinesVisible,
  restorableLogical,
  tailStart,
  volumeValue,
  widenedPriceRange,
  type AccountOrder,
  type CandleColorMode,
  type ChartCommand,
  type DataShape,
  type OverlayLine,
  type PaneColors,
  type PositionLine,
  type TradeMarker,
} from "../../../desk/chart/paneModel";
import { markersInWindow } from "../../../desk/chart/accountMarks";
import { labelBox, paintLabel } from "../../../desk/chart/drawingPaint";
import type { Box } from "../../../desk/chart/labelPlacement";
import { placeTradeLabels } from "../../../desk/chart/tradeLabels";
import { WaveChartLayer, type ChartWaveInput, type WavePaintSummary } from "../../../desk/wave/overlay/chartLayer";
import { shellBridge } from "../../../lib/ipc";
import { ChartGesture } from "../../../desk/chart/chartGesture";

export interface HoverBar {
  timeMs: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface SeriesLifecycleDiagnostics {
  phase: "setDataStarted" | "setDataCommitted";
  revision: number;
  atMs: number;
  barCount: number;
  firstTimeMs: number | null;
  lastTimeMs: number | null;
  visibleLogicalRange: Range | null;
  visibleTimeRange: { fromMs: number; toMs: number } | null;
}

export interface CandleChartProps {
  bars: Bar[];
  /** How the last live merge made `bars`: lets the pane skip the bars that stayed. */
  barsEdit?: BarsEdit | null;
  digits: number;
  height?: number;
  granularity?: string;
  emptyHint?: string;
  showVolume?: boolean;
  showGrid?: boolean;
  showTimeScale?: boolean;
  candleColorMode?: CandleColorMode;
  chartColors?: ChartColors;
  overlays?: OverlayLine[];
  tradeMarkers?: TradeMarker[];
  positionLines?: PositionLine[];
  pendingOrders?: AccountOrder[];
  ask?: number;
  bid?: number;
  showBidAsk?: boolean;
  followLatest?: boolean;
  chartCommand?: ChartCommand | null;
  ohlcBar?: Bar | null;
  /** Tells the panes apart in the page ("primary", "secondary"). */
  paneId?: string;
  onHoverBarChange?: (bar: HoverBar | null) => void;
  onVisibleLogicalRangeChange?: (range: Range | null) => void;
  onVisibleTimeRangeChange?: (range: { fromMs: number; toMs: number } | null) => void;
  onLoadEarlier?: () => void;
  onCanvasRef?: (canvas: HTMLCanvasElement | null) => void;
  onSeriesLifecycleDiagnostics?: (d: SeriesLifecycleDiagnostics) => void;
  /** Drawing objects, tools and the right-click menu (the main pane only). */
  drawing?: ChartDrawingInput;
  /** Candle-pattern markers over the bars. */
  showPatterns?: boolean;
  /** The backend's pattern scan; without one (or when it fails) the page scans itself. */
  scanPatterns?: PatternScan;
  /** Waves over the candles (the main pane only). */
  wave?: ChartWaveInput;
}

const DEFAULT_HEIGHT = 360;
const LOAD_EARLIER_AT = 96;
const SCREENSHOT_MAX_BARS = 8000;
const BUY_GREEN = "#16a34a";
const SELL_RED = "#ef4444";
const EMPTY: never[] = [];

const validRange = (r: Range | null): Range | null => (r && Number.isFinite(r.from) && Number.isFinite(r.to) && r.to > r.from ? r : null);

function lookOf(p: CandleChartProps, c: PaneColors): ChartLook {
  return {
    background: c.background,
    text: c.text,
    grid: c.grid,
    showGrid: p.showGrid !== false,
    crosshair: c.crosshair,
    showTimeScale: p.showTimeScale !== false,
    height: p.height ?? DEFAULT_HEIGHT,
    digits: p.digits,
    upFill: c.bullFill,
    downFill: c.bearFill,
    upLine: c.bull,
    downLine: c.bear,
    showVolume: !!p.showVolume,
  };
}

function priceLineSpecs(p: CandleChartProps, c: PaneColors): PriceLineSpec[] {
  const out: PriceLineSpec[] = [];
  for (const pos of p.positionLines ?? EMPTY) {
    if (!Number.isFinite(pos.price)) continue;
    out.push({ price: pos.price, color: pos.side === "buy" ? c.buy : c.sell, width: 2, dash: "dashed", title: pos.label });
  }
  for (const o of p.pendingOrders ?? EMPTY) {
    if (o.status !== "pending") continue;
    const price = pendingOrderPrice(o);
    if (price === null) continue;
    const linked = o.linkedPosition != null;
    const color = linked ? (o.kind === "stop" ? SELL_RED : BUY_GREEN) : o.side === "buy" ? c.buy : c.sell;
    out.push({ price, color, width: linked ? 2 : 1, dash: linked ? "solid" : "dashed", title: pendingOrderLabel(o) });
  }
  if (quoteLinesVisible(!!p.showBidAsk, p.bid, p.ask)) {
    out.push({ price: p.ask!, color: c.askLine, width: 1, dash: "dotted", title: "Ask" });
    out.push({ price: p.bid!, color: c.bidLine, width: 1, dash: "dotted", title: "Bid" });
  }
  return out;
}

/**
 * The boxes, in the pane's own pixels, of the page's controls that float over the pane (the
 * quick jumps, the floating transport): no text painted on the pane may hide under them.
 */
const FLOATING_CONTROLS = "[data-quick], [data-floating-transport]";

function controlsOver(host: HTMLElement): Box[] {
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

const markerColor = (m: TradeMarker) =>
  m.type === "open" ? (m.side === "buy" ? BUY_GREEN : SELL_RED) : typeof m.pnl === "number" && m.pnl < 0 ? SELL_RED : BUY_GREEN;

function markerSpecs(markers: readonly TradeMarker[]): MarkerSpec[] {
  return markers
    .filter((m) => Number.isFinite(m.timeMs) && Number.isFinite(m.price))
    .map((m): MarkerSpec => {
      const time = barSecond(m.timeMs);
      // the texts are painted by the pane itself, placed clear of the candles (tradeLabels)
      const text = "";
      if (m.type === "open") {
        return m.side === "buy"
          ? { time, position: "belowBar", shape: "arrowUp", color: BUY_GREEN, text, size: 1.1 }
          : { time, position: "aboveBar", shape: "arrowDown", color: SELL_RED, text, size: 1.1 };
      }
      // beside the bar, not on its price: a mark on the price would sit on the candle's body
      return { time, position: m.side === "sell" ? "aboveBar" : "belowBar", shape: "circle", color: markerColor(m), text, size: 1.1 };
    })
    .sort((a, b) => a.time - b.time);
}

function extraPrices(p: CandleChartProps): number[] {
  const out: number[] = [];
  for (const pos of p.positionLines ?? EMPTY) out.push(pos.price);
  for (const m of p.tradeMarkers ?? EMPTY) {
    out.push(m.price);
    if (typeof m.linkedPrice === "number") out.push(m.linkedPrice);
  }
  for (const o of p.pendingOrders ?? EMPTY) {
    if (o.status !== "pending") continue;
    const price = pendingOrderPrice(o);
    if (price !== null) out.push(price);
  }
  return out;
}

interface Committed {
  bars: Bar[];
  /** The bars drawn: `bars` itself when every bar is drawn. */
  drawn: Bar[];
  /** Index in `bars` of each drawn bar; null when every bar is drawn. */
  indices: number[] | null;
  granularity: string | undefined;
  overlays: readonly OverlayLine[];
  shape: DataShape;
  /**
   * Bars in the chart's series, which end with the newest drawn bar: older bars that fell off
   * the front stay there until the next full set; while playing it holds only the newest bars.
   */
  seriesCount: number;
}

/**
 * Bars the chart library holds while playing: the visible ones and as many again, at least
 * MIN_LIVE_BARS. The library re-reads its whole series whenever it draws changed data, so
 * the series follows the visible range; it is cut back to this at twice as many.
 */
const MIN_LIVE_BARS = 200;
const liveBarsFor = (visible: Range | null) => Math.max(MIN_LIVE_BARS, 2 * Math.ceil(visible ? visible.to - visible.from : 0));
/** A scroll back of the user's this close to the series' first bar while playing puts earlier bars in. */
const EXTEND_AT = 150;

/** The drawn bars and their indices, from the live merge's edit when the pane holds its base. */
function drawnOf(p: CandleChartProps, prev: Committed | null): { drawn: Bar[]; indices: number[] | null } {
  const fast = prev && prev.granularity === p.granularity ? drawnAfterEdit(prev.bars, prev.drawn, p.bars, p.barsEdit) : null;
  if (fast) return { drawn: fast, indices: null };
  const indices = drawableBarIndices(p.bars);
  return indices.length === p.bars.length ? { drawn: p.bars, indices: null } : { drawn: indices.map((i) => p.bars[i]), indices };
}

/** Stale bars allowed in front of the shown ones before the series is set anew. */
const staleAllowance = (n: number) => Math.max(1000, Math.floor(n / 10));
/** How many of the chart's bars lie before the shown ones (negative: shown bars left out at the front). */
const offsetOf = (c: Committed | null) => (c ? c.seriesCount - c.drawn.length : 0);
const shifted = (r: Range, by: number): Range => ({ from: r.from + by, to: r.to + by });

export function CandleChart(props: CandleChartProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const adapterRef = useRef<CandleChartAdapter | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const committed = useRef<Committed | null>(null);
  const revision = useRef(0);
  const userScrolled = useRef(false);
  const programmatic = useRef(false);
  // A range change counts as the user's only while a wheel or a pointer gesture is on the
  // chart; the library's own shifts on new bars never stop the chart from following.
  const gesture = useMemo(() => new ChartGesture(), []);
  const frames = useRef(new Set<number>());
  const counters = useRef({ fullSets: 0, lastBarUpdates: 0 });
  const markerSig = useRef<string | null>(null);
  const lastCommandId = useRef<number | null>(null);
  const redrawPending = useRef(false);
  const overlayBlank = useRef(true);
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
  const waveCanvasRef = useRef<HTMLCanvasElement>(null);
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
  const extendPending = useRef(false);

  const colors = paneColors(props.chartColors ?? DEFAULT_COLORS, props.candleColorMode ?? "greenUp");
  const colorsRef = useRef(colors);
  const priceLinesRef = useRef<PriceLineSpec[]>([]);
  colorsRef.current = colors;

  const nextFrame = (fn: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.current.delete(id);
      fn();
    });
    frames.current.add(id);
  };

  /** A range change made by the page itself never counts as the user's. */
  const programmaticly = (fn: () => void) => {
    programmatic.current = true;
    fn();
    nextFrame(() => (programmatic.current = false));
  };

  const writeCounters = () => {
    const el = rootRef.current;
    if (!el) return;
    el.dataset.fullSets = String(counters.current.fullSets);
    el.dataset.lastBarUpdates = String(counters.current.lastBarUpdates);
  };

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

  const scrollToLatest = () => {
    const adapter = adapterRef.current;
    const c = committed.current;
    if (!adapter || !c || gesture.holding(performance.now())) return;
    const current = validRange(adapter.visibleLogicalRange());
    const span = current ? current.to - current.from : null;
    programmaticly(() => {
      // The library keeps the bar spacing and right offset itself; set a range only to bring the span into bounds.
      if (span === null || span < 32 || span > 160) adapter.setVisibleLogicalRange(latestRange(c.seriesCount, span, true));
      adapter.scrollToRealTime();
    });
  };

  // Create the chart once; everything else updates it.
  useLayoutEffect(() => {
    const host = hostRef.current!;
    const adapter = new CandleChartAdapter(host, lookOf(propsRef.current, colorsRef.current));
    adapterRef.current = adapter;
    adapter.setPriceRangeHook((base) => widenedPriceRange(base, extraPrices(propsRef.current), propsRef.current.digits));
    const offLogical = adapter.onVisibleLogicalRangeChange((raw) => {
      const r = validRange(raw);
      const p = propsRef.current;
      p.onVisibleLogicalRangeChange?.(r);
      // The user's gesture wins over a follow scroll that happens to run meanwhile.
      if (r && gesture.moving(performance.now())) userScrolled.current = true;
      if (!programmatic.current && r && r.from - offsetOf(committed.current) <= LOAD_EARLIER_AT) p.onLoadEarlier?.();
      // Scrolled back near the first bar the library holds while playing: put the earlier ones in.
      if (!programmatic.current && userScrolled.current && r && r.from <= EXTEND_AT && offsetOf(committed.current) < 0 && !extendPending.current) {
        extendPending.current = true;
        nextFrame(() => {
          extendPending.current = false;
          const range = validRange(adapterRef.current?.visibleLogicalRange() ?? null);
          if (range && range.from <= EXTEND_AT && offsetOf(committed.current) < 0) {
            setSeries(Math.floor(range.from - offsetOf(committed.current)) - liveBarsFor(range), true);
          }
        });
      }
      scheduleRedraw();
    });
    const offTime = adapter.onVisibleTimeRangeChange((raw) => {
      const r = validRange(raw);
      // The page's tests read which bars are in view from here.
      if (rootRef.current) {
        rootRef.current.dataset.visibleFrom = r ? String(r.from * 1000) : "";
        rootRef.current.dataset.visibleTo = r ? String(r.to * 1000) : "";
      }
      propsRef.current.onVisibleTimeRangeChange?.(r ? { fromMs: r.from * 1000, toMs: r.to * 1000 } : null);
    });
    const offHover = adapter.onCrosshairTime((time) => {
      const p = propsRef.current;
      if (!p.onHoverBarChange) return;
      const drawn = committed.current?.drawn ?? EMPTY;
      const bar = time === null ? undefined : findBySecond(drawn, time);
      p.onHoverBarChange(bar ? { timeMs: bar.timeMs, open: bar.open, high: bar.high, low: bar.low, close: bar.close } : null);
    });
    const offCrosshair = adapter.onCrosshairMove(() => layer.dragging || scheduleRedraw());
    const local = (e: MouseEvent) => {
      const r = host.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    // Presses the drawing layer takes never reach the chart's own scrolling.
    let taken = false;
    const onWheel = () => gesture.wheel(performance.now());
    const onPointerDown = (e: PointerEvent) => {
      taken = e.button === 0 && (layer.press(local(e), e.altKey) || waveLayer.press(local(e)));
      if (taken) {
        e.stopPropagation();
        e.preventDefault();
        adapter.setInteractive(false);
        return;
      }
      gesture.press();
    };
    const swallow = (e: MouseEvent) => {
      if (taken) e.stopPropagation();
    };
    const onPointerMove = (e: PointerEvent) => {
      if (!layer.dragging && !waveLayer.pressed) {
        layer.move(local(e), e.altKey);
        waveLayer.move(local(e));
      }
      gesture.move();
    };
    const onWindowMove = (e: PointerEvent) => {
      if (layer.dragging) layer.move(local(e), e.altKey);
      else if (waveLayer.pressed) waveLayer.move(local(e));
    };
    const onLeave = () => {
      layer.leave();
      waveLayer.leave();
    };
    const onContextMenu = (e: MouseEvent) => {
      e.preventDefault();
      layer.contextMenu(local(e));
    };
    // Escape drops a running wave drag first and clears the wave selection last.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (waveLayer.cancelDrag() || layer.escape() || waveLayer.clearSelection()) e.preventDefault();
    };
    const onPointerUp = (e: PointerEvent) => {
      if (taken) {
        taken = false;
        if (waveLayer.pressed) waveLayer.release(local(e));
        else layer.release();
        adapter.setInteractive(true);
      }
      gesture.release(performance.now());
    };
    host.addEventListener("wheel", onWheel, { passive: true, capture: true });
    host.addEventListener("pointerdown", onPointerDown, { capture: true });
    host.addEventListener("pointermove", onPointerMove, { capture: true });
    host.addEventListener("mousedown", swallow, { capture: true });
    host.addEventListener("pointerleave", onLeave);
    host.addEventListener("contextmenu", onContextMenu);
    window.addEventListener("pointermove", onWindowMove);
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerup", onPointerUp, { capture: true });
    window.addEventListener("pointercancel", onPointerUp, { capture: true });
    const observer = new ResizeObserver(() => {
      adapter.resize(host.clientWidth, propsRef.current.height ?? DEFAULT_HEIGHT);
      scheduleRedraw();
    });
    observer.observe(host);
    // Text painted on the pane keeps clear of the controls floating over it, so their coming
    // and going repaints it.
    const floating = (n: Node) => n instanceof Element && (n.matches(FLOATING_CONTROLS) || !!n.querySelector(FLOATING_CONTROLS));
    const controlsWatch = new MutationObserver((changes) => {
      if (changes.some((c) => [...c.addedNodes, ...c.removedNodes].some(floating))) scheduleRedraw();
    });
    const scope = host.closest("[data-chart-body]") ?? host.parentElement;
    if (scope) controlsWatch.observe(scope, { childList: true, subtree: true });
    const pending = frames.current;
    return () => {
      host.removeEventListener("wheel", onWheel, { capture: true });
      host.removeEventListener("pointerdown", onPointerDown, { capture: true });
      host.removeEventListener("pointermove", onPointerMove, { capture: true });
      host.removeEventListener("mousedown", swallow, { capture: true });
      host.removeEventListener("pointerleave", onLeave);
      host.removeEventListener("contextmenu", onContextMenu);
      window.removeEventListener("pointermove", onWindowMove);
      window.removeEventListener("keydown", onKey);
      offCrosshair();
      window.removeEventListener("pointerup", onPointerUp, { capture: true });
      window.removeEventListener("pointercancel", onPointerUp, { capture: true });
      observer.disconnect();
      controlsWatch.disconnect();
      offLogical();
      offTime();
      offHover();
      for (const id of pending) cancelAnimationFrame(id);
      pending.clear();
      waveLayer.dispose();
      adapter.remove();
      adapterRef.current = null;
      committed.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Library settings.
  const c = colors;
  useEffect(() => {
    const adapter = adapterRef.current;
    if (!adapter) return;
    adapter.applyLook(lookOf(propsRef.current, colorsRef.current));
    adapter.resize(hostRef.current?.clientWidth ?? 600, props.height ?? DEFAULT_HEIGHT);
    scheduleRedraw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.digits, props.showGrid, props.showTimeScale, props.showVolume, props.height, c.background, c.text, c.grid, c.crosshair, c.bull, c.bear, c.bullFill, c.bearFill]);

  // Bars into the series. While playing, the chart library keeps only the newest bars
  // (the visible ones and a margin, more after a scroll back): it re-reads its whole
  // series whenever it draws changed data, so a short series keeps each frame cheap. The
  // bars of a live merge are found from the merge's edit without walking the unchanged
  // ones; new bars go in point by point (a full write re-sorts every time point), at most
  // once per frame.
  const overlays = props.overlays ?? EMPTY;
  const barsFrame = useRef(false);

  /** The series as set in full: `start` is the first drawn bar it holds (null: by the playing rule). */
  function setSeries(start: number | null, keepView: boolean) {
    const adapter = adapterRef.current;
    if (!adapter) return;
    const p = propsRef.current;
    const ov = p.overlays ?? EMPTY;
    const prev = committed.current;
    const { drawn, indices } = drawnOf(p, prev);
    const shape = dataShape(drawn, !!p.showVolume, ov);
    const n = drawn.length;
    const cols = colorsRef.current;
    const volumeColor = (b: Bar) => (b.close >= b.open ? cols.bullSoft : cols.bearSoft);
    const liveOverlays = ov.filter((o) => o.values.some((v) => typeof v === "number" && Number.isFinite(v)));
    const sameBars = !!prev && prev.granularity === p.granularity && prev.shape.firstTimeMs !== null && shape.firstTimeMs !== null;
    // Where the previous first bar is now: earlier bars put in front shift the indices.
    const moved = sameBars ? Math.max(0, indexOfTime(drawn, prev.shape.firstTimeMs!)) - offsetOf(prev) : 0;
    const prevLogical = validRange(adapter.visibleLogicalRange());
    const prevTime = validRange(adapter.visibleTimeRange());
    let s = start ?? 0;
    if (start === null && p.followLatest) {
      const live = liveBarsFor(prevLogical);
      s = n - live;
      // After a scroll back the bars in view stay in the series, with a margin.
      if (userScrolled.current && sameBars && prevLogical) s = Math.min(s, Math.floor(prevLogical.from + moved) - live / 2);
    }
    s = Math.max(0, Math.min(s, n - 1));
    const rev = ++revision.current;
    const report = (phase: SeriesLifecycleDiagnostics["phase"]) => {
      const t = validRange(adapter.visibleTimeRange());
      p.onSeriesLifecycleDiagnostics?.({
        phase,
        revision: rev,
        atMs: Date.now(),
        barCount: n,
        firstTimeMs: shape.firstTimeMs,
        lastTimeMs: shape.lastTimeMs,
        visibleLogicalRange: validRange(adapter.visibleLogicalRange()),
        visibleTimeRange: t ? { fromMs: t.from * 1000, toMs: t.to * 1000 } : null,
      });
    };
    report("setDataStarted");
    const shown = s > 0 ? drawn.slice(s) : drawn;
    const barIndex = (k: number) => (indices ? indices[k] : k);
    programmaticly(() => {
      adapter.setCandles(shown.map((b) => ({ time: barSecond(b.timeMs), open: b.open, high: b.high, low: b.low, close: b.close })));
      if (!adapter.setVolume(p.showVolume ? shown.map((b) => ({ time: barSecond(b.timeMs), value: volumeValue(b), color: volumeColor(b) })) : [])) {
        console.warn("[CandleChart] volume data ignored because it is not renderable");
      }
      adapter.setOverlays(
        liveOverlays.map((o) => ({
          color: o.color,
          width: lineWidth(o.width),
          dashed: !!o.dashed,
          points: shown.map((b, k) => {
            const v = o.values[barIndex(s + k)];
            return { time: barSecond(b.timeMs), value: typeof v === "number" && Number.isFinite(v) ? v : undefined };
          }),
        })),
      );
    });
    const seriesCount = n - s;
    const overlap =
      prev && prev.shape.firstTimeMs !== null && shape.firstTimeMs !== null &&
      prev.shape.firstTimeMs <= shape.lastTimeMs! && shape.firstTimeMs <= prev.shape.lastTimeMs!;
    let restoredTime = false;
    if (overlap && prev.granularity !== p.granularity) {
      if (prevTime && shown.length && shown[0].timeMs / 1000 <= prevTime.from && shape.lastTimeMs! / 1000 >= prevTime.to) {
        programmaticly(() => adapter.setVisibleTimeRange(prevTime));
        restoredTime = true;
      }
    } else if (overlap) {
      // Following, the view is left to the follow scroll unless the series now starts elsewhere.
      if ((keepView || !p.followLatest || userScrolled.current || moved !== s) && prevLogical) {
        const r = shifted(prevLogical, moved - s);
        if (restorableLogical(r, seriesCount)) programmaticly(() => adapter.setVisibleLogicalRange(r));
      }
    } else {
      if (prev && prev.bars !== p.bars) userScrolled.current = false;
      if (n && !(userScrolled.current && !p.followLatest)) {
        const span = prevLogical ? prevLogical.to - prevLogical.from : null;
        programmaticly(() => adapter.setVisibleLogicalRange(latestRange(seriesCount, span, !!p.followLatest)));
      }
    }
    committed.current = { bars: p.bars, drawn, indices, granularity: p.granularity, overlays: ov, shape, seriesCount };
    counters.current.fullSets++;
    writeCounters();
    report("setDataCommitted");
    if (p.followLatest && !restoredTime && !userScrolled.current) nextFrame(() => revision.current === rev && scrollToLatest());
    nextFrame(() => {
      if (revision.current !== rev) return;
      const cb = propsRef.current.onCanvasRef;
      if (cb) cb(n > 0 && n <= SCREENSHOT_MAX_BARS ? adapter.screenshot() : null);
    });
    scheduleRedraw();
  }

  /** Brings the series up to the props: the newest bars point by point when only they changed, else in full. */
  function syncBars() {
    const adapter = adapterRef.current;
    if (!adapter) return;
    const p = propsRef.current;
    const ov = p.overlays ?? EMPTY;
    const prev = committed.current;
    if (prev && prev.bars === p.bars && prev.overlays === ov && prev.granularity === p.granularity && prev.shape.showVolume === !!p.showVolume) return;
    const { drawn, indices } = drawnOf(p, prev);
    const shape = dataShape(drawn, !!p.showVolume, ov);
    const cols = colorsRef.current;
    const volumeColor = (b: Bar) => (b.close >= b.open ? cols.bullSoft : cols.bearSoft);
    const liveOverlays = ov.filter((o) => o.values.some((v) => typeof v === "number" && Number.isFinite(v)));
    const tailOverlays = indices ? liveOverlays.map((o) => ({ ...o, values: indices.map((i) => o.values[i]) })) : liveOverlays;
    // Pattern markers sit on bars by index: with them on, the data is always set in full.
    const j = p.showPatterns ? null : tailStart(prev, drawn, shape, tailOverlays, false);
    const seriesCount = prev && j !== null ? prev.seriesCount + (drawn.length - 1 - j) : 0;
    const offset = seriesCount - drawn.length;
    // Playing: a series grown past twice the live bars is cut back, unless a scroll back needs it.
    const fits = p.followLatest ? userScrolled.current || seriesCount <= 2 * liveBarsFor(validRange(adapter.visibleLogicalRange())) : offset >= 0;
    if (!prev || j === null || offset > staleAllowance(drawn.length) || !fits) {
      setSeries(null, false);
      return;
    }
    for (let k = j; k < drawn.length; k++) {
      const b = drawn[k];
      const time = barSecond(b.timeMs);
      adapter.updateCandle({ time, open: b.open, high: b.high, low: b.low, close: b.close });
      if (p.showVolume) adapter.updateVolume({ time, value: volumeValue(b), color: volumeColor(b) });
      tailOverlays.forEach((o, n) => adapter.updateOverlay(n, { time, value: o.values[k] as number }));
    }
    committed.current = { bars: p.bars, drawn, indices, granularity: p.granularity, overlays: ov, shape, seriesCount };
    counters.current.lastBarUpdates++;
    writeCounters();
    scheduleRedraw();
  }

  useEffect(() => {
    const prev = committed.current;
    // While playing, the newest bars of one timeframe wait for the next frame, so that
    // several tick batches in one frame write the series once.
    if (propsRef.current.followLatest && prev && prev.granularity === props.granularity && prev.shape.showVolume === !!props.showVolume) {
      if (barsFrame.current) return;
      barsFrame.current = true;
      nextFrame(() => {
        barsFrame.current = false;
        syncBars();
      });
      return;
    }
    syncBars();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.bars, props.showVolume, overlays, props.granularity]);

  // Following the newest bar while playing: (re)starting playback follows again, a scroll
  // of the user's stops it until "latest" or the next start. After playback the series
  // holds every bar again, with the same bars in view.
  useEffect(() => {
    if (props.followLatest) userScrolled.current = false;
    else if (offsetOf(committed.current) < 0) setSeries(0, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.followLatest]);
  const n = props.bars.length;
  const lastTime = n ? props.bars[n - 1].timeMs : null;
  useEffect(() => {
    if (!props.followLatest || userScrolled.current) return;
    const rev = revision.current;
    nextFrame(() => revision.current === rev && !userScrolled.current && scrollToLatest());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.followLatest, n, lastTime]);

  // Price lines.
  useEffect(() => {
    const specs = priceLineSpecs(propsRef.current, colorsRef.current);
    adapterRef.current?.setPriceLines(specs);
    priceLinesRef.current = specs;
    if (rootRef.current) rootRef.current.dataset.priceLines = specs.map((l) => l.title).join("|");
  }, [props.positionLines, props.pendingOrders, props.bid, props.ask, props.showBidAsk, c.buy, c.sell, c.askLine, c.bidLine]);

  // Markers (trades and candle patterns), only when their content changed.
  const firstBarMs = props.bars.length ? props.bars[0].timeMs : null;
  const lastBarMs = props.bars.length ? props.bars[props.bars.length - 1].timeMs : null;
  const allMarkers = props.tradeMarkers ?? EMPTY;
  const markers = useMemo(() => markersInWindow(allMarkers, firstBarMs, lastBarMs), [allMarkers, firstBarMs, lastBarMs]);
  const patterns = useCandlePatterns(props.bars, !!props.showPatterns, props.scanPatterns);
  useEffect(() => {
    const sig = markerSignature(markers) + `|${props.digits}|` + patterns.map((m) => m.id).join(",");
    if (sig === markerSig.current) return;
    markerSig.current = sig;
    const specs = [...markerSpecs(markers), ...patterns.map(({ id: _id, ...m }) => ({ ...m, time: barSecond(m.time) }))];
    adapterRef.current?.setMarkers(specs.sort((a, b) => a.time - b.time));
    if (rootRef.current) rootRef.current.dataset.patternMarkers = String(patterns.length);
    scheduleRedraw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [markers, patterns, props.digits]);

  // Drawing objects and tools repaint; a tool change resets the layer's anchor.
  const tool = props.drawing?.tool ?? "select";
  useEffect(() => layer.toolChanged(tool), [layer, tool]);
  const shapes = props.drawing?.shapes;
  useEffect(() => {
    layer.shapesChanged(shapes ?? EMPTY);
    if (rootRef.current) rootRef.current.dataset.shapes = String(shapes?.length ?? 0);
  }, [layer, shapes]);

  // Waves repaint when the desk's wave sources change; the drag controller converts through this chart.
  const wave = props.wave;
  useEffect(() => {
    scheduleRedraw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wave]);
  const bindCoordinates = wave?.bindCoordinates;
  useEffect(() => {
    if (!bindCoordinates) return;
    bindCoordinates(waveLayer.coordinates());
    return () => bindCoordinates(null);
  }, [bindCoordinates, waveLayer]);
  useEffect(() => {
    if (!shellBridge()?.exposeForTests || props.paneId === "secondary") return;
    const w = window as unknown as { __vdWaveOverlay?: () => unknown };
    w.__vdWaveOverlay = () => {
      const { commands, regions } = waveLayer.lastPaint();
      return { commands, regions: regions.map((r) => ({ id: r.id, kind: r.region.kind, context: r.region.context, bounds: r.bounds, shape: r.shape })) };
    };
    return () => {
      delete w.__vdWaveOverlay;
    };
  }, [waveLayer, props.paneId]);

  // One-shot chart commands.
  const cmd = props.chartCommand;
  useEffect(() => {
    const adapter = adapterRef.current;
    if (!cmd || !adapter || cmd.id === lastCommandId.current) return;
    lastCommandId.current = cmd.id;
    // Fits and focus may reach bars the library does not hold while playing.
    if (cmd.type !== "latest" && offsetOf(committed.current) < 0) setSeries(0, true);
    const drawn = committed.current?.drawn ?? EMPTY;
    if (cmd.type === "fit") {
      if (!drawn.length) return;
      programmaticly(() => adapter.fitContent());
      userScrolled.current = true;
    } else if (cmd.type === "latest") {
      if (!drawn.length) return;
      userScrolled.current = false;
      scrollToLatest();
    } else {
      const offset = offsetOf(committed.current);
      const current = validRange(adapter.visibleLogicalRange());
      const r = commandRange(cmd, drawn, current && shifted(current, -offset));
      if (!r) return;
      programmaticly(() => adapter.setVisibleLogicalRange(shifted(r, offset)));
      if (cmd.type === "focusTime") userScrolled.current = true;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cmd]);

  const legend = props.ohlcBar;
  const legendTone = !legend ? "" : legend.close > legend.open ? "text-bull" : legend.close < legend.open ? "text-bear" : "text-muted-foreground";
  const fmt = (v: number | undefined) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(props.digits) : "--");
  return (
    <div
      ref={rootRef}
      data-candle-chart={props.paneId ?? "primary"}
      data-bar-count={props.bars.length}
      data-first-bar-ms={props.bars[0]?.timeMs ?? ""}
      data-last-bar={props.bars.length ? props.bars[props.bars.length - 1].timeMs : undefined}
      className="relative w-full"
      style={{ height: props.height ?? DEFAULT_HEIGHT }}
    >
      <div ref={hostRef} className="absolute inset-0" />
      {/* Waves over the candles, under the drawings and trade texts. */}
      <canvas ref={waveCanvasRef} data-wave-canvas className="pointer-events-none absolute inset-0 z-[4]" />
      {/* Above the library's own canvases, which carry z-indices of their own. */}
      <canvas ref={canvasRef} className="pointer-events-none absolute inset-0 z-[5]" />
      {legend && (
        <div data-ohlc-legend className="pointer-events-none absolute top-1 left-2 z-10 flex gap-2 font-mono text-[11px]" style={{ color: c.text }}>
          <span>O {fmt(legend.open)}</span>
          <span>H {fmt(legend.high)}</span>
          <span>L {fmt(legend.low)}</span>
          <span className={legendTone}>C {fmt(legend.close)}</span>
        </div>
      )}
      {props.bars.length === 0 && (
        <div data-chart-empty className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center px-6 text-center text-sm whitespace-pre-line" style={{ color: c.text }}>
          {props.emptyHint ?? "—"}
        </div>
      )}
    </div>
  );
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

function findBySecond(drawn: readonly Bar[], second: number): Bar | undefined {
  const i = indexOfTime(drawn, second * 1000);
  return i < 0 ? undefined : drawn[i];
}

function indexOfTime(drawn: readonly Bar[], timeMs: number): number {
  const second = barSecond(timeMs);
  let lo = 0;
  let hi = drawn.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const s = barSecond(drawn[mid].timeMs);
    if (s === second) return mid;
    if (s < second) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}
