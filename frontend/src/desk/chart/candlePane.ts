// What the candle chart's parts share: its props, the series as last set, the
// refs each hook reads and the small lookups over the drawn bars.
import type { MutableRefObject, RefObject } from "react";
import type { CandleChartAdapter, PriceLineSpec, Range } from "../../components/chart/chartAdapter";
import type { ChartColors } from "./chartPrefs";
import type { Bar, BarsEdit } from "./bars";
import type { ChartDrawingInput } from "./drawingLayer";
import type { PatternScan } from "./candlePatterns";
import { barSecond, type AccountOrder, type CandleColorMode, type ChartCommand, type DataShape, type OverlayLine, type PaneColors, type PositionLine, type TradeMarker } from "./paneModel";
import type { ChartWaveInput } from "../wave/overlay/chartLayer";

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

export const DEFAULT_HEIGHT = 360;
export const BUY_GREEN = "#16a34a";
export const SELL_RED = "#ef4444";
export const EMPTY: never[] = [];

export const validRange = (r: Range | null): Range | null => (r && Number.isFinite(r.from) && Number.isFinite(r.to) && r.to > r.from ? r : null);

export interface Committed {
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

/** How many of the chart's bars lie before the shown ones (negative: shown bars left out at the front). */
export const offsetOf = (c: Committed | null) => (c ? c.seriesCount - c.drawn.length : 0);

/** The refs the chart's hooks share; `nextFrame` runs a function on the next animation frame (cancelled on unmount). */
export interface PaneRefs {
  host: RefObject<HTMLDivElement | null>;
  root: RefObject<HTMLDivElement | null>;
  adapter: MutableRefObject<CandleChartAdapter | null>;
  props: MutableRefObject<CandleChartProps>;
  committed: MutableRefObject<Committed | null>;
  colors: MutableRefObject<PaneColors>;
  priceLines: MutableRefObject<PriceLineSpec[]>;
  nextFrame: (fn: () => void) => void;
}

export function findBySecond(drawn: readonly Bar[], second: number): Bar | undefined {
  const i = indexOfTime(drawn, second * 1000);
  return i < 0 ? undefined : drawn[i];
}

export function indexOfTime(drawn: readonly Bar[], timeMs: number): number {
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
