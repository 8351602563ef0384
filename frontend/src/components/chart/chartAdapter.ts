// The one place that talks to the charting library. Everything the page draws
// on a candle chart goes through this small surface (series data, single-point
// updates, price lines, markers, visible ranges, the auto-scale hook, crosshair
// and range events, screenshots), so a library upgrade touches only this file.
// Times here are whole UTC seconds; callers convert from milliseconds.
import {
  CandlestickSeries,
  ColorType,
  createChart,
  createSeriesMarkers,
  HistogramSeries,
  LineSeries,
  LineStyle,
  type TickMarkType,
  type AutoscaleInfo,
  type IChartApi,
  type IPriceLine,
  type ISeriesApi,
  type ISeriesMarkersPluginApi,
  type SeriesMarker,
  type Time,
  type UTCTimestamp,
} from "lightweight-charts";
import { tickMarkLabel } from "./tickMarks";

export interface CandlePoint {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}
export interface ValuePoint {
  time: number;
  value: number;
  color?: string;
}
/** A line point without a value is a gap. */
export interface LinePoint {
  time: number;
  value?: number;
}

export type LineDash = "solid" | "dashed" | "dotted";

export interface PriceLineSpec {
  price: number;
  color: string;
  width: 1 | 2 | 3 | 4;
  dash: LineDash;
  title: string;
}

export interface MarkerSpec {
  time: number;
  position: "aboveBar" | "belowBar" | "atPrice";
  shape: "arrowUp" | "arrowDown" | "circle" | "square";
  color: string;
  text: string;
  size: number;
  price?: number;
}

export interface OverlaySpec {
  color: string;
  width: 1 | 2 | 3 | 4;
  dashed: boolean;
  points: LinePoint[];
}

export interface ChartLook {
  background: string;
  text: string;
  grid: string;
  showGrid: boolean;
  crosshair: string;
  showTimeScale: boolean;
  height: number;
  digits: number;
  upFill: string;
  downFill: string;
  upLine: string;
  downLine: string;
  showVolume: boolean;
}

export interface Range {
  from: number;
  to: number;
}

export type PriceRangeHook = (base: { min: number; max: number } | null) => { min: number; max: number } | null;

const FONT = "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace";
const DASH: Record<LineDash, LineStyle> = { solid: LineStyle.Solid, dashed: LineStyle.Dashed, dotted: LineStyle.Dotted };

const pad2 = (n: number) => String(n).padStart(2, "0");
/** "YYYY-MM-DD HH:mm" in UTC. */
export function formatAxisTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}`;
}

const asTime = (seconds: number) => seconds as UTCTimestamp;

export class CandleChartAdapter {
  private readonly chart: IChartApi;
  private readonly candles: ISeriesApi<"Candlestick">;
  private readonly volume: ISeriesApi<"Histogram">;
  /** Only while there are markers: the plugin re-reads all series data on every update. */
  private markers: ISeriesMarkersPluginApi<Time> | null = null;
  private overlays: ISeriesApi<"Line">[] = [];
  private priceLines: IPriceLine[] = [];
  private priceHook: PriceRangeHook | null = null;

  constructor(container: HTMLElement, look: ChartLook) {
    this.chart = createChart(container, {
      autoSize: false,
      width: container.clientWidth || 600,
      height: look.height,
      localization: { locale: "en-US", timeFormatter: (t: Time) => formatAxisTime(Number(t)) },
      timeScale: { tickMarkFormatter: (t: Time, kind: TickMarkType, locale: string) => (typeof t === "number" ? tickMarkLabel(t, kind, locale) : null) },
      handleScroll: { mouseWheel: true, pressedMouseMove: true, horzTouchDrag: true, vertTouchDrag: false },
      handleScale: { axisPressedMouseMove: true, mouseWheel: true, pinch: true },
    });
    this.candles = this.chart.addSeries(CandlestickSeries, {
      borderVisible: true,
      lastValueVisible: false,
      priceLineVisible: false,
      autoscaleInfoProvider: (base: () => AutoscaleInfo | null) => this.autoscale(base()),
    });
    this.volume = this.chart.addSeries(HistogramSeries, {
      priceScaleId: "volume",
      priceFormat: { type: "volume" },
      lastValueVisible: false,
      priceLineVisible: false,
    });
    this.chart.priceScale("volume").applyOptions({ scaleMargins: { top: 0.82, bottom: 0 }, borderVisible: false });
    this.applyLook(look);
  }

  applyLook(look: ChartLook): void {
    const gridColor = look.showGrid ? look.grid : "transparent";
    this.chart.applyOptions({
      height: look.height,
      layout: { background: { type: ColorType.Solid, color: look.background }, textColor: look.text, fontFamily: FONT, fontSize: 11 },
      grid: { vertLines: { color: gridColor, visible: look.showGrid }, horzLines: { color: gridColor, visible: look.showGrid } },
      rightPriceScale: { borderVisible: false, entireTextOnly: true },
      timeScale: {
        visible: look.showTimeScale,
        borderVisible: false,
        timeVisible: true,
        secondsVisible: false,
        rightOffset: 6,
        barSpacing: 10,
        minBarSpacing: 3,
        fixLeftEdge: false,
        fixRightEdge: false,
      },
      crosshair: {
        vertLine: { color: look.crosshair, labelBackgroundColor: look.crosshair },
        horzLine: { color: look.crosshair, labelBackgroundColor: look.crosshair },
      },
    });
    const minMove = Math.pow(10, -look.digits);
    this.candles.applyOptions({
      upColor: look.upFill,
      downColor: look.downFill,
      borderUpColor: look.upLine,
      borderDownColor: look.downLine,
      wickUpColor: look.upLine,
      wickDownColor: look.downLine,
      priceFormat: { type: "price", precision: look.digits, minMove },
    });
    this.candles.priceScale().applyOptions({ scaleMargins: { top: 0.08, bottom: look.showVolume ? 0.24 : 0.08 } });
    this.volume.applyOptions({ visible: look.showVolume });
  }

  resize(width: number, height: number): void {
    this.chart.resize(Math.max(1, Math.floor(width)), Math.max(1, Math.floor(height)));
  }

  setCandles(points: CandlePoint[]): void {
    this.candles.setData(points.map((p) => ({ ...p, time: asTime(p.time) })));
  }

  updateCandle(p: CandlePoint): void {
    this.candles.update({ ...p, time: asTime(p.time) });
  }

  /** Returns false when the library rejects the data (the volume is then hidden). */
  setVolume(points: ValuePoint[]): boolean {
    try {
      this.volume.setData(points.map((p) => ({ ...p, time: asTime(p.time) })));
      return true;
    } catch {
      this.volume.applyOptions({ visible: false });
      return false;
    }
  }

  updateVolume(p: ValuePoint): void {
    this.volume.update({ ...p, time: asTime(p.time) });
  }

  setOverlays(specs: OverlaySpec[]): void {
    for (const s of this.overlays) this.chart.removeSeries(s);
    this.overlays = specs.map((spec) => {
      const s = this.chart.addSeries(LineSeries, {
        color: spec.color,
        lineWidth: spec.width,
        lineStyle: spec.dashed ? LineStyle.Dashed : LineStyle.Solid,
        lastValueVisible: false,
        priceLineVisible: false,
        crosshairMarkerVisible: false,
      });
      s.setData(spec.points.map((p) => (p.value === undefined ? { time: asTime(p.time) } : { time: asTime(p.time), value: p.value })));
      return s;
    });
  }

  updateOverlay(index: number, p: LinePoint): void {
    const s = this.overlays[index];
    if (s && p.value !== undefined) s.update({ time: asTime(p.time), value: p.value });
  }

  /** Lines are moved in place when their number is unchanged (the quote lines move on every tick). */
  setPriceLines(specs: PriceLineSpec[]): void {
    const options = (s: PriceLineSpec) => ({
      price: s.price,
      color: s.color,
      lineWidth: s.width,
      lineStyle: DASH[s.dash],
      axisLabelVisible: true,
      title: s.title,
    });
    if (specs.length === this.priceLines.length) {
      specs.forEach((s, i) => this.priceLines[i].applyOptions(options(s)));
      return;
    }
    for (const l of this.priceLines) this.candles.removePriceLine(l);
    this.priceLines = specs.map((s) => this.candles.createPriceLine(options(s)));
  }

  setMarkers(specs: MarkerSpec[]): void {
    const list = specs.map((m): SeriesMarker<Time> =>
      m.position === "atPrice"
        ? { time: asTime(m.time), position: "atPriceMiddle", price: m.price ?? 0, shape: m.shape, color: m.color, text: m.text, size: m.size }
        : { time: asTime(m.time), position: m.position, shape: m.shape, color: m.color, text: m.text, size: m.size },
    );
    if (!list.length) {
      this.markers?.detach();
      this.markers = null;
      return;
    }
    if (this.markers) this.markers.setMarkers(list);
    else this.markers = createSeriesMarkers(this.candles, list);
  }

  setPriceRangeHook(hook: PriceRangeHook | null): void {
    this.priceHook = hook;
  }

  private autoscale(base: AutoscaleInfo | null): AutoscaleInfo | null {
    if (!this.priceHook) return base;
    const range = base?.priceRange ? { min: base.priceRange.minValue, max: base.priceRange.maxValue } : null;
    const widened = this.priceHook(range);
    if (!widened) return base;
    return { priceRange: { minValue: widened.min, maxValue: widened.max }, margins: base?.margins ?? { above: 14, below: 14 } };
  }

  visibleLogicalRange(): Range | null {
    const r = this.chart.timeScale().getVisibleLogicalRange();
    return r ? { from: r.from, to: r.to } : null;
  }

  setVisibleLogicalRange(r: Range): void {
    this.chart.timeScale().setVisibleLogicalRange(r);
  }

  visibleTimeRange(): Range | null {
    const r = this.chart.timeScale().getVisibleRange();
    return r ? { from: Number(r.from), to: Number(r.to) } : null;
  }

  setVisibleTimeRange(r: Range): void {
    this.chart.timeScale().setVisibleRange({ from: asTime(r.from), to: asTime(r.to) });
  }

  scrollToRealTime(): void {
    this.chart.timeScale().scrollToRealTime();
  }

  fitContent(): void {
    this.chart.timeScale().fitContent();
  }

  /** Screen x of a time (seconds) and y of a price, null when off the chart. */
  coordinates(time: number, price: number): { x: number; y: number } | null {
    const x = this.chart.timeScale().timeToCoordinate(asTime(time));
    const y = this.candles.priceToCoordinate(price);
    return x === null || y === null ? null : { x, y };
  }

  /** Screen x of a logical bar index (fractions allowed). */
  xOfLogical(logical: number): number | null {
    // The library maps whole indices only (a fraction comes back as 0), so a point
    // between two bars is placed between their x.
    const scale = this.chart.timeScale();
    const whole = Math.floor(logical);
    const x = scale.logicalToCoordinate(whole as never);
    if (x === null || whole === logical) return x;
    const next = scale.logicalToCoordinate((whole + 1) as never);
    return next === null ? x : x + (next - x) * (logical - whole);
  }

  /** The logical bar index under a screen x. */
  logicalAt(x: number): number | null {
    const l = this.chart.timeScale().coordinateToLogical(x);
    return l === null ? null : Number(l);
  }

  yOfPrice(price: number): number | null {
    return this.candles.priceToCoordinate(price);
  }

  priceAt(y: number): number | null {
    return this.candles.coordinateToPrice(y);
  }

  /** Width of the plot, without the price scale. */
  plotWidth(): number {
    return this.chart.timeScale().width();
  }

  barSpacing(): number {
    return this.chart.timeScale().options().barSpacing;
  }

  /** Whether presses and wheel turns scroll and scale the chart (off while a drawing is edited). */
  setInteractive(on: boolean): void {
    this.chart.applyOptions({
      handleScroll: on ? { mouseWheel: true, pressedMouseMove: true, horzTouchDrag: true, vertTouchDrag: false } : false,
      handleScale: on ? { axisPressedMouseMove: true, mouseWheel: true, pinch: true } : false,
    });
  }

  onVisibleLogicalRangeChange(handler: (r: Range | null) => void): () => void {
    const h = (r: { from: number; to: number } | null) => handler(r ? { from: r.from, to: r.to } : null);
    this.chart.timeScale().subscribeVisibleLogicalRangeChange(h);
    return () => this.chart.timeScale().unsubscribeVisibleLogicalRangeChange(h);
  }

  onVisibleTimeRangeChange(handler: (r: Range | null) => void): () => void {
    const h = (r: { from: Time; to: Time } | null) => handler(r ? { from: Number(r.from), to: Number(r.to) } : null);
    this.chart.timeScale().subscribeVisibleTimeRangeChange(h);
    return () => this.chart.timeScale().unsubscribeVisibleTimeRangeChange(h);
  }

  /** Every crosshair move (the drawing layer repaints with it). */
  onCrosshairMove(handler: () => void): () => void {
    this.chart.subscribeCrosshairMove(handler);
    return () => this.chart.unsubscribeCrosshairMove(handler);
  }

  /** The crosshair's bar time in seconds, or null when it leaves the bars. */
  onCrosshairTime(handler: (time: number | null) => void): () => void {
    const h = (param: { time?: Time; seriesData: Map<unknown, unknown> }) =>
      handler(param.time !== undefined && param.seriesData.has(this.candles) ? Number(param.time) : null);
    this.chart.subscribeCrosshairMove(h);
    return () => this.chart.unsubscribeCrosshairMove(h);
  }

  screenshot(): HTMLCanvasElement {
    return this.chart.takeScreenshot();
  }

  remove(): void {
    this.chart.remove();
  }
}
