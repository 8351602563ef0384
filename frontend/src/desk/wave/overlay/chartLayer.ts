// The wave layer of the main chart: builds the overlay model from the desk's wave sources
// and the chart's own bars, paints it on its canvas on every viewport or input change, and
// turns pointer input over wave items into hover, selection, drags and menu targets. The
// chart owns the events; the layer answers whether it took them.

import type { CandleChartAdapter } from "../../../components/chart/chartAdapter";
import type { Bar } from "../../chart/bars";
import { fractionalIndex } from "../../chart/drawings";
import type { ChartPoint, ScreenPoint } from "../waveManualDrag";
import type { Rect } from "./geometry";
import { HitIndex } from "./hitTest";
import { executeCommands, WaveGestures, waveTooltip, type Tooltip } from "./interaction";
import { buildWaveOverlay, type ChartBar, type OverlayHitRegion, type WaveOverlayInputs, type WaveOverlayModel } from "./model";
import { paintWaveOverlay, TONES, type DrawCommand, type PaintResult, type ScreenHitRegion } from "./painter";
import { chartReservedRects, keepLiveIds } from "./reserved";

/** Conversions between the chart's screen points and chart points, for the drag controller. */
export interface WaveCoordinates {
  toChart(p: ScreenPoint): ChartPoint | null;
  toScreen(p: ChartPoint): ScreenPoint | null;
}

/** What the desk hands the main chart for its waves. */
export interface ChartWaveInput {
  /** Everything the model reads except the chart's own bars. */
  sources: Omit<WaveOverlayInputs, "bars" | "barTimes">;
  /** Waves are shown and the structure mode is not "global". */
  dragAllowed: boolean;
  onClick(hit: OverlayHitRegion): void;
  /** A right click on a wave item, before the chart's menu opens on it. */
  onContextHit(hit: OverlayHitRegion): void;
  onDragStart(hit: OverlayHitRegion): void;
  onDragMove(p: ScreenPoint): void;
  onDragEnd(): void;
  onDragCancel(): void;
  /** The chart's conversions while it is mounted (null once it goes). */
  bindCoordinates?(port: WaveCoordinates | null): void;
}

export interface WaveLayerHost {
  adapter(): CandleChartAdapter | null;
  /** The shown bars and how many of the chart's bars lie before them. */
  drawn(): readonly Bar[];
  offset(): number;
  size(): { width: number; height: number };
  input(): ChartWaveInput | undefined;
  legends(): { price: boolean; overlay: boolean };
  /** The page's controls that float over the pane (the quick jumps): a label under one is hidden. */
  controls(): readonly Rect[];
  /** An order, position or drawing under the point: waves are not hit there. */
  blocked(xy: ScreenPoint): boolean;
  redraw(): void;
  setCursor(cursor: string): void;
  /** The chart's own scrolling stops while a wave press runs. */
  capture(on: boolean): void;
  painted(summary: WavePaintSummary): void;
}

/** Counts of what one paint drew, by command type and tone name (tests read them). */
export interface WavePaintSummary {
  revision: string;
  commands: number;
  byTone: Record<string, number>;
  regions: number;
  selected: string | null;
  hovered: string | null;
}

const TONE_NAMES = new Map<string, string>();
for (const [name, tone] of Object.entries(TONES)) {
  if (typeof tone === "string") TONE_NAMES.set(tone, name);
  else tone.forEach((t, i) => TONE_NAMES.set(t, `${name}${i}`));
}

const BARS_REBUILD_MS = 250;
const TOOLTIP_WIDTH = 300;
const TOOLTIP_LINE = 16;

export class WaveChartLayer {
  private cache: { sources: ChartWaveInput["sources"]; drawn: readonly Bar[]; model: WaveOverlayModel } | null = null;
  /** The chart's bars as the model reads them, kept while the chart's bars stay the same. */
  private bars: { drawn: readonly Bar[]; bars: ChartBar[]; times: number[] } | null = null;
  private result: PaintResult = { commands: [], regions: [] };
  private index = new HitIndex([]);
  private hovered: ScreenHitRegion | null = null;
  private selectedId: string | null = null;
  private pointer: ScreenPoint | null = null;
  private pressing = false;
  private lastKey = "";
  private builtAt = Number.NEGATIVE_INFINITY;
  private rebuildTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly gestures: WaveGestures;

  constructor(private readonly host: WaveLayerHost) {
    this.gestures = new WaveGestures(
      {
        hover: (hit) => {
          this.hovered = hit;
          this.host.redraw();
        },
        click: (hit) => {
          this.selectedId = hit.id;
          this.host.input()?.onClick(hit.region);
          this.host.redraw();
        },
        dragStart: (hit) => {
          this.selectedId = hit.id;
          this.host.input()?.onDragStart(hit.region);
        },
        dragMove: (x, y) => this.host.input()?.onDragMove({ x, y }),
        dragEnd: () => this.host.input()?.onDragEnd(),
        dragCancel: () => this.host.input()?.onDragCancel(),
        contextMenu: () => {},
        capture: (on) => this.host.capture(on),
      },
      () => !!this.host.input()?.dragAllowed,
    );
  }

  // ---- model and coordinates ----

  /**
   * The model of the current sources over the chart's bars, rebuilt only when either changed.
   * While playing, the bars change with every batch: a change of bars alone rebuilds at most
   * every 250 ms (the global items are tested against the bars anew each time).
   */
  model(): WaveOverlayModel | null {
    const input = this.host.input();
    if (!input) return null;
    const drawn = this.host.drawn();
    const c = this.cache;
    if (c && c.sources === input.sources && c.drawn === drawn) return c.model;
    if (c && c.sources === input.sources && drawn.length && performance.now() - this.builtAt < BARS_REBUILD_MS) {
      if (!this.rebuildTimer) {
        this.rebuildTimer = setTimeout(() => {
          this.rebuildTimer = null;
          this.host.redraw();
        }, BARS_REBUILD_MS);
      }
      return c.model;
    }
    this.builtAt = performance.now();
    if (this.bars?.drawn !== drawn) {
      this.bars = { drawn, bars: drawn.map((b) => ({ timeMs: b.timeMs, high: b.high, low: b.low })), times: drawn.map((b) => b.timeMs) };
    }
    // The analysis counts bars from its frame's first bar, which need not be the chart's first.
    const start = input.sources.display?.analysis?.primary?.sourceStartMs;
    const first = typeof start === "number" ? drawn.findIndex((b) => b.timeMs >= start) : 0;
    const model = buildWaveOverlay({
      ...input.sources,
      bars: this.bars.bars,
      barTimes: first <= 0 ? (first < 0 ? [] : this.bars.times) : this.bars.times.slice(first),
    });
    this.cache = { sources: input.sources, drawn, model };
    return model;
  }

  coordinates(): WaveCoordinates {
    return {
      toChart: (p) => {
        const adapter = this.host.adapter();
        const drawn = this.host.drawn();
        if (!adapter || !drawn.length) return null;
        const logical = adapter.logicalAt(p.x);
        const price = adapter.priceAt(p.y);
        if (logical === null || price === null || !Number.isFinite(price)) return null;
        const i = Math.max(0, Math.min(drawn.length - 1, Math.round(logical - this.host.offset())));
        return { timeMs: drawn[i].timeMs, price };
      },
      toScreen: (p) => {
        const x = this.timeToX(p.timeMs), y = this.host.adapter()?.yOfPrice(p.price) ?? null;
        return x === null || y === null ? null : { x, y };
      },
    };
  }

  private timeToX(timeMs: number): number | null {
    const adapter = this.host.adapter();
    const i = fractionalIndex(this.host.drawn(), timeMs);
    return adapter && i !== null ? adapter.xOfLogical(i + this.host.offset()) : null;
  }

  // ---- painting ----

  /** Whether a paint would draw nothing and the canvas may stay as it is. */
  get blank(): boolean {
    return !this.host.input() && this.result.commands.length === 0;
  }

  /**
   * Paints when anything that shapes the picture changed since the last paint; answers
   * whether it painted. The chart calls this from its frame callback, so several changes
   * in one frame paint once.
   */
  paint(ctx: CanvasRenderingContext2D, force = false): boolean {
    const adapter = this.host.adapter();
    const model = this.model();
    const { width, height } = this.host.size();
    const range = adapter?.visibleLogicalRange() ?? null;
    const time = adapter?.visibleTimeRange() ?? null;
    const probe = adapter ? [adapter.yOfPrice(0), adapter.yOfPrice(1)] : [];
    const tooltip = this.tooltip(width, height);
    const controls = this.host.controls();
    const key = JSON.stringify([
      model?.revision ?? null, this.host.drawn().length, range, width, height, probe, this.host.offset(),
      this.hovered?.id ?? null, this.selectedId, tooltip, controls,
    ]);
    if (!force && key === this.lastKey) return false;
    this.lastKey = key;
    ctx.clearRect(0, 0, width, height);
    if (!adapter || !model) {
      this.setResult({ commands: [], regions: [] }, model?.revision ?? "");
      return true;
    }
    const viewport: Rect = { x: 0, y: 0, width, height };
    const offset = this.host.offset();
    const drawn = this.host.drawn();
    const legends = this.host.legends();
    const validRange = range && Number.isFinite(range.from) && Number.isFinite(range.to) && range.to > range.from ? range : null;
    const reserved = chartReservedRects({
      viewport,
      range: validRange && { from: validRange.from - offset, to: validRange.to - offset },
      bars: drawn,
      barToX: (i) => adapter.xOfLogical(i + offset),
      priceToY: (p) => adapter.yOfPrice(p),
      priceLegend: legends.price,
      overlayLegend: legends.overlay,
      tooltip: tooltip && { x: tooltip.x, y: tooltip.y },
      controls,
    });
    const result = paintWaveOverlay({
      model,
      timeToX: (t) => this.timeToX(t),
      priceToY: (p) => adapter.yOfPrice(p),
      viewport,
      visibleTimeRange: time && { from: time.from * 1000, to: time.to * 1000 },
      visibleLogicalRange: validRange,
      reserved,
      hoveredHitId: this.hovered?.id ?? null,
      selectedHitId: this.selectedId,
    });
    executeCommands(ctx, result.commands);
    if (tooltip) paintTooltip(ctx, tooltip);
    this.setResult(result, model.revision);
    return true;
  }

  private setResult(result: PaintResult, revision: string) {
    this.result = result;
    this.index = new HitIndex(result.regions);
    // A hovered or selected item whose region went is forgotten.
    const live = keepLiveIds(result.regions, { hovered: this.hovered?.id ?? null, selected: this.selectedId });
    if (!live.hovered) this.hovered = null;
    this.selectedId = live.selected;
    const byTone: Record<string, number> = {};
    for (const c of result.commands) {
      const name = `${c.type}:${TONE_NAMES.get(c.tone) ?? c.tone}`;
      byTone[name] = (byTone[name] ?? 0) + 1;
    }
    this.host.painted({ revision, commands: result.commands.length, byTone, regions: result.regions.length, selected: this.selectedId, hovered: this.hovered?.id ?? null });
  }

  private tooltip(width: number, height: number): Tooltip | null {
    if (!this.hovered || !this.pointer || this.pressing) return null;
    return waveTooltip(this.hovered, this.pointer.x, this.pointer.y, width, height);
  }

  /** The last paint's commands and on-screen regions (tests read them through the chart). */
  lastPaint(): { commands: readonly DrawCommand[]; regions: readonly ScreenHitRegion[] } {
    return this.result;
  }

  // ---- pointer ----

  /** The wave item under a point, unless an order, position or drawing is there. */
  hitAt(xy: ScreenPoint): ScreenHitRegion | null {
    if (!this.host.input() || this.host.blocked(xy)) return null;
    return this.index.hit(xy.x, xy.y);
  }

  /** A left press; answers whether the layer took it (a press on a wave item). */
  press(xy: ScreenPoint): boolean {
    const taken = this.gestures.pointerDown(this.hitAt(xy), xy.x, xy.y, 0);
    this.pressing = taken;
    if (taken) this.refreshCursor(null);
    return taken;
  }

  move(xy: ScreenPoint): void {
    this.pointer = xy;
    const hit = this.pressing ? null : this.hitAt(xy);
    this.gestures.pointerMove(hit, xy.x, xy.y);
    this.refreshCursor(hit);
    if (hit) this.host.redraw();
  }

  release(xy: ScreenPoint): void {
    if (!this.pressing) return;
    this.pressing = false;
    this.gestures.pointerUp(xy.x, xy.y);
    this.refreshCursor(this.hitAt(xy));
    this.host.redraw();
  }

  get pressed(): boolean {
    return this.pressing;
  }

  private refreshCursor(hit: ScreenHitRegion | null) {
    const cursor = this.gestures.cursor(this.pressing ? null : hit);
    if (cursor !== null || this.pressing) this.host.setCursor(cursor ?? "");
  }

  /** A right click: the item under the point becomes the selection and is answered for the menu. */
  menuTarget(xy: ScreenPoint): OverlayHitRegion | null {
    const hit = this.hitAt(xy);
    if (!hit) return null;
    this.selectedId = hit.id;
    this.host.input()?.onContextHit(hit.region);
    this.host.redraw();
    return hit.region;
  }

  /** Escape: a running drag is dropped first; answers whether there was one. */
  cancelDrag(): boolean {
    const was = this.gestures.cancel();
    this.pressing = false;
    if (was) this.host.setCursor("");
    return was;
  }

  /** Escape after everything else: the wave selection goes; answers whether there was one. */
  clearSelection(): boolean {
    if (!this.selectedId) return false;
    this.selectedId = null;
    this.host.redraw();
    return true;
  }

  /** The chart goes: no rebuild waits any more. */
  dispose(): void {
    if (this.rebuildTimer) clearTimeout(this.rebuildTimer);
    this.rebuildTimer = null;
  }

  leave(): void {
    this.pointer = null;
    if (!this.pressing) this.gestures.pointerMove(null, Number.NaN, Number.NaN);
  }
}

function paintTooltip(ctx: CanvasRenderingContext2D, t: Tooltip) {
  const h = 8 + t.lines.length * TOOLTIP_LINE;
  ctx.save();
  ctx.fillStyle = "rgba(15, 23, 42, 0.88)";
  ctx.fillRect(t.x, t.y, TOOLTIP_WIDTH, h);
  ctx.font = "12px ui-sans-serif, system-ui, sans-serif";
  ctx.textBaseline = "top";
  ctx.fillStyle = "#f8fafc";
  t.lines.forEach((line, i) => ctx.fillText(line, t.x + 8, t.y + 5 + i * TOOLTIP_LINE, TOOLTIP_WIDTH - 16));
  ctx.restore();
}
