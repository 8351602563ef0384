// One candlestick chart of the replay desk: candles, tick-count volume,
// overlay lines, position / order / quote price lines, trade markers and their
// links, the OHLC legend and the empty hint. It reports hover, visible ranges
// and the need for earlier bars, and runs one-shot chart commands. Playback
// changes only the last bar, which takes the library's single-point update.
// This file sets the bars into the series and follows the newest; the price
// lines, markers, overlay canvases, hover and pointer input are its hooks and
// helpers (usePriceLines, useChartMarkers, useOverlayCanvas, useHoverBar,
// paneInput), sharing the refs in candlePane.ts.
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { CandleChartAdapter, type ChartLook, type PriceLineSpec, type Range } from "../../../components/chart/chartAdapter";
import { DEFAULT_COLORS } from "../../../desk/chart/chartPrefs";
import type { Bar } from "../../../desk/chart/bars";
import {
  barSecond,
  commandRange,
  dataShape,
  drawableBarIndices,
  drawnAfterEdit,
  latestRange,
  lineWidth,
  paneColors,
  pendingOrderPrice,
  restorableLogical,
  tailStart,
  volumeValue,
  widenedPriceRange,
  type PaneColors,
} from "../../../desk/chart/paneModel";
import { exposeForTests, withdrawFromTests } from "../../../lib/testHooks";
import { ChartGesture } from "../../../desk/chart/chartGesture";
import { DEFAULT_HEIGHT, EMPTY, indexOfTime, offsetOf, validRange, type CandleChartProps, type Committed, type PaneRefs, type SeriesLifecycleDiagnostics } from "../../../desk/chart/candlePane";
import { usePriceLines } from "./usePriceLines";
import { useChartMarkers } from "./useChartMarkers";
import { FLOATING_CONTROLS, useOverlayCanvas } from "./useOverlayCanvas";
import { useHoverBar } from "./useHoverBar";
import { attachPaneInput } from "../../../desk/chart/paneInput";

export type { CandleChartProps, HoverBar, SeriesLifecycleDiagnostics } from "../../../desk/chart/candlePane";

const LOAD_EARLIER_AT = 96;
const SCREENSHOT_MAX_BARS = 8000;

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

/** A bar's volume as the histogram draws it: its tick count, in its candle's soft colour. */
const volumePoint = (b: Bar, cols: PaneColors) => ({ time: barSecond(b.timeMs), value: volumeValue(b), color: b.close >= b.open ? cols.bullSoft : cols.bearSoft });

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

/**
 * Bars the chart library holds while playing: the visible ones and as many again, at least
 * MIN_LIVE_BARS. The library re-reads its whole series whenever it draws changed data, so
 * the series follows the visible range; it is cut back to this at twice as many.
 */
const MIN_LIVE_BARS = 200;
const liveBarsFor = (visible: Range | null) => Math.max(MIN_LIVE_BARS, 2 * Math.ceil(visible ? visible.to - visible.from : 0));
/** A scroll back of the user's this close to the series' first bar while playing puts earlier bars in. */
const EXTEND_AT = 150;

/**
 * The timeframe of the bars in the props. A new timeframe reaches the pane before its bars do
 * (the old bars stay on screen until the new ones arrive): bars the pane already holds keep
 * the timeframe they came with, so the view after the new bars is settled as a timeframe change.
 */
const barsGranularity = (p: CandleChartProps, prev: Committed | null) => (prev && prev.bars === p.bars ? prev.granularity : p.granularity);

/** The drawn bars and their indices, from the live merge's edit when the pane holds its base. */
function drawnOf(p: CandleChartProps, prev: Committed | null): { drawn: Bar[]; indices: number[] | null } {
  const fast = prev && prev.granularity === barsGranularity(p, prev) ? drawnAfterEdit(prev.bars, prev.drawn, p.bars, p.barsEdit) : null;
  if (fast) return { drawn: fast, indices: null };
  const indices = drawableBarIndices(p.bars);
  return indices.length === p.bars.length ? { drawn: p.bars, indices: null } : { drawn: indices.map((i) => p.bars[i]), indices };
}

/** Stale bars allowed in front of the shown ones before the series is set anew. */
const staleAllowance = (n: number) => Math.max(1000, Math.floor(n / 10));
const shifted = (r: Range, by: number): Range => ({ from: r.from + by, to: r.to + by });

export function CandleChart(props: CandleChartProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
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
  const lastCommandId = useRef<number | null>(null);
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
  const refs: PaneRefs = { host: hostRef, root: rootRef, adapter: adapterRef, props: propsRef, committed, colors: colorsRef, priceLines: priceLinesRef, nextFrame };
  const { canvasRef, waveCanvasRef, layer, waveLayer, scheduleRedraw } = useOverlayCanvas(refs);
  const attachHover = useHoverBar(refs);
  const extendPending = useRef(false);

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
    el.dataset.seriesBars = String(committed.current?.seriesCount ?? 0);
  };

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
      // Where the newest bar sits in view, for the page's tests (the series' last index is series bars - 1).
      if (rootRef.current) rootRef.current.dataset.visibleLogicalTo = r ? String(r.to) : "";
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
    const offHover = attachHover(adapter);
    const offCrosshair = adapter.onCrosshairMove(() => layer.dragging || scheduleRedraw());
    const offInput = attachPaneInput(host, adapter, layer, waveLayer, gesture);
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
      offInput();
      offCrosshair();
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
    // the volume bars carry their colours as data: a new colour set or convention repaints them
    const prev = committed.current;
    if (prev && propsRef.current.showVolume) {
      const shown = prev.drawn.slice(prev.drawn.length - prev.seriesCount);
      programmaticly(() => adapter.setVolume(shown.map((b) => volumePoint(b, colorsRef.current))));
    }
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
    const liveOverlays = ov.filter((o) => o.values.some((v) => typeof v === "number" && Number.isFinite(v)));
    const granularity = barsGranularity(p, prev);
    const sameBars = !!prev && prev.granularity === granularity && prev.shape.firstTimeMs !== null && shape.firstTimeMs !== null;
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
      if (!adapter.setVolume(p.showVolume ? shown.map((b) => volumePoint(b, cols)) : [])) {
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
    // Whether the view of before survives the new bars; when it does not, the newest bars are
    // shown, as for unrelated data (the range the library kept belongs to other bars).
    let kept = false;
    if (overlap && prev.granularity !== granularity) {
      if (prevTime && shown.length && shown[0].timeMs / 1000 <= prevTime.from && shape.lastTimeMs! / 1000 >= prevTime.to) {
        programmaticly(() => adapter.setVisibleTimeRange(prevTime));
        restoredTime = kept = true;
      }
    } else if (overlap) {
      // Following, the view is left to the follow scroll unless the series now starts elsewhere.
      if ((keepView || !p.followLatest || userScrolled.current || moved !== s) && prevLogical) {
        const r = shifted(prevLogical, moved - s);
        if (restorableLogical(r, seriesCount)) {
          programmaticly(() => adapter.setVisibleLogicalRange(r));
          kept = true;
        }
      } else kept = !!prevLogical;
    }
    if (!kept) {
      if (prev && prev.bars !== p.bars) userScrolled.current = false;
      if (n && !(userScrolled.current && !p.followLatest)) {
        const span = prevLogical ? prevLogical.to - prevLogical.from : null;
        programmaticly(() => adapter.setVisibleLogicalRange(latestRange(seriesCount, span, !!p.followLatest)));
      }
    }
    committed.current = { bars: p.bars, drawn, indices, granularity, overlays: ov, shape, seriesCount };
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
    if (prev && prev.bars === p.bars && prev.overlays === ov && prev.shape.showVolume === !!p.showVolume) return;
    const granularity = barsGranularity(p, prev);
    const { drawn, indices } = drawnOf(p, prev);
    const shape = dataShape(drawn, !!p.showVolume, ov);
    const cols = colorsRef.current;
    const liveOverlays = ov.filter((o) => o.values.some((v) => typeof v === "number" && Number.isFinite(v)));
    const tailOverlays = indices ? liveOverlays.map((o) => ({ ...o, values: indices.map((i) => o.values[i]) })) : liveOverlays;
    // Pattern markers sit on bars by index: with them on, the data is always set in full.
    const j = p.showPatterns || prev?.granularity !== granularity ? null : tailStart(prev, drawn, shape, tailOverlays, false);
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
      if (p.showVolume) adapter.updateVolume(volumePoint(b, cols));
      tailOverlays.forEach((o, n) => adapter.updateOverlay(n, { time, value: o.values[k] as number }));
    }
    committed.current = { bars: p.bars, drawn, indices, granularity, overlays: ov, shape, seriesCount };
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

  usePriceLines(refs, props, c);
  // Markers (trades and candle patterns), only when their content changed.
  useChartMarkers(refs, props, scheduleRedraw);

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
    if (props.paneId === "secondary") return;
    exposeForTests("__vdWaveOverlay", () => {
      const { commands, regions } = waveLayer.lastPaint();
      return { commands, regions: regions.map((r) => ({ id: r.id, kind: r.region.kind, context: r.region.context, bounds: r.bounds, shape: r.shape })) };
    });
    return () => withdrawFromTests("__vdWaveOverlay");
  }, [waveLayer, props.paneId]);

  // One-shot chart commands.
  const cmd = props.chartCommand;
  useEffect(() => {
    const adapter = adapterRef.current;
    if (!cmd || !adapter || cmd.id === lastCommandId.current) return;
    lastCommandId.current = cmd.id;
    // Fits and focus may reach bars the library does not hold while playing.
    if (cmd.type !== "latest" && cmd.type !== "newest" && offsetOf(committed.current) < 0) setSeries(0, true);
    const drawn = committed.current?.drawn ?? EMPTY;
    if (cmd.type === "newest") {
      // At once, not scrolled there: bars that come next (a session's) keep this view.
      if (!drawn.length) return;
      userScrolled.current = false;
      const count = committed.current!.seriesCount;
      programmaticly(() => adapter.setVisibleLogicalRange(latestRange(count, null, false)));
    } else if (cmd.type === "fit") {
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
  // the close takes its candle's colour, so it follows the colour convention and the colour set
  const legendColor = !legend || legend.close === legend.open ? undefined : legend.close > legend.open ? c.bull : c.bear;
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
          <span data-ohlc-close className={legendColor ? undefined : "text-muted-foreground"} style={legendColor ? { color: legendColor } : undefined}>
            C {fmt(legend.close)}
          </span>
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
