// What the chart computes over the bars it shows: the desk's indicators (one
// batch for all entries, again only when a bar bucket starts, not on every
// tick), the structure layers and the Chan engine's analyses (single and
// multi-timeframe), each under its own schedule. A reply that arrives after a
// newer request was sent is dropped. The chart area feeds it the shown bars
// and draws what it keeps.
import type { Bar, BarWindow, LiveTick } from "../chart/bars";
import type { Granularity } from "../types";
import type { IndicatorEntry, IndicatorOutput } from "../chart/indicators";
import { EMPTY_STRUCTURES, readStructureReply, structureRequest, type StructureLayers, type StructureRequest, type StructureResult } from "../chart/structureLayers";
import {
  chanMtfRequest,
  chanRequest,
  CHAN_SETTINGS,
  readChanMtfReply,
  readChanReply,
  type ChanAnalysis,
  type ChanMtfAnalysis,
  type ChanMtfRequest,
  type ChanRequest,
} from "../chart/chanLayers";
import { AnalysisSchedule } from "./analysisSchedule";
import type { ChanBackend, IndicatorBackend, StructureBackend } from "./commandBackends";

/** An indicator's output and the request (as text) it was computed for. */
export interface KeptResult {
  request: string;
  output: IndicatorOutput;
}

export interface AnalysisInputs {
  projectId: number | null;
  timeframe: Granularity;
  secondary: Granularity | null;
  bars: readonly Bar[];
  window: BarWindow | null;
  playing: boolean;
  reloadKey: number;
  entries: readonly IndicatorEntry[];
  layers: StructureLayers | null;
  computeIndicators: IndicatorBackend;
  computeStructures: StructureBackend;
  computeChan: ChanBackend;
}

export interface AnalysisState {
  indicators: ReadonlyMap<number, KeptResult>;
  structures: StructureResult;
  chan: ChanAnalysis | null;
  chanMtf: ChanMtfAnalysis | null;
}

/** The indicator entries' outputs in a batch reply; items of unknown entries or without lines are left out. */
export function readIndicatorReply(reply: unknown, entries: readonly IndicatorEntry[]): Map<number, KeptResult> {
  const out = new Map<number, KeptResult>();
  if (!Array.isArray(reply)) return out;
  for (const item of reply) {
    const id = item?.id;
    const o = item?.output;
    const entry = entries.find((e) => e.id === id);
    if (!entry || !o || !Array.isArray(o.lines)) continue;
    out.set(entry.id, { request: JSON.stringify(entry.request), output: { kind: String(o.kind), length: Number(o.length) || 0, lines: o.lines } });
  }
  return out;
}

/** The outputs that still count: a result counts only for the request it was computed for. */
export function liveOutputs(entries: readonly IndicatorEntry[], results: ReadonlyMap<number, KeptResult>): Map<number, IndicatorOutput> {
  const m = new Map<number, IndicatorOutput>();
  for (const e of entries) {
    const r = results.get(e.id);
    if (r && r.request === JSON.stringify(e.request)) m.set(e.id, r.output);
  }
  return m;
}

/** The Chan requests the layers ask for (none without an open file). */
export function chanAsks(layers: StructureLayers | null, projectId: number | null, timeframe: Granularity, secondary: Granularity | null): { single: ChanRequest | null; mtf: ChanMtfRequest | null } {
  if (!layers || projectId === null) return { single: null, mtf: null };
  return { single: chanRequest(layers, timeframe), mtf: chanMtfRequest(layers, timeframe, secondary) };
}

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export class ChartAnalyses {
  private state: AnalysisState;
  private readonly listeners = new Set<() => void>();
  private readonly structures: AnalysisSchedule<StructureResult>;
  private readonly chan: AnalysisSchedule<ChanAnalysis | null>;
  private readonly chanMtf: AnalysisSchedule<ChanMtfAnalysis | null>;
  private batchGen = 0;
  private batchKey: unknown[] | null = null;
  private shownWindow: BarWindow | null | undefined = undefined;
  /** The newest played tick: indicators reach it, the loaded window may end earlier. */
  private liveEnd = 0;
  private disposed = false;

  constructor(private readonly onError: (text: string) => void) {
    const changed = () => this.changed();
    this.structures = new AnalysisSchedule<StructureResult>(EMPTY_STRUCTURES, readStructureReply, changed);
    this.chan = new AnalysisSchedule<ChanAnalysis | null>(null, readChanReply, changed);
    this.chanMtf = new AnalysisSchedule<ChanMtfAnalysis | null>(null, readChanMtfReply, changed);
    this.state = { indicators: new Map(), structures: EMPTY_STRUCTURES, chan: null, chanMtf: null };
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  readonly snapshot = () => this.state;

  /** Played ticks (of the open file). */
  onTicks(ticks: readonly LiveTick[]): void {
    const last = ticks[ticks.length - 1];
    if (last && Number.isFinite(last.timeMs)) this.liveEnd = Math.max(this.liveEnd, last.timeMs + 1);
  }

  /** The chart's inputs after a render; the same inputs again ask for nothing. */
  update(i: AnalysisInputs): void {
    if (this.disposed) return;
    if (i.window !== this.shownWindow) {
      this.shownWindow = i.window;
      this.liveEnd = 0;
    }
    this.updateIndicators(i);
    const structureReq: StructureRequest | null = i.layers && i.projectId !== null ? structureRequest(i.layers) : null;
    const { single, mtf } = chanAsks(i.layers, i.projectId, i.timeframe, i.secondary);
    this.structures.update({
      request: structureReq && { timeframe: i.timeframe, request: structureReq },
      bars: i.bars,
      playing: i.playing,
      compute: (shown, r) => {
        const q = r as { timeframe: Granularity; request: StructureRequest };
        return i.computeStructures({ bars: shown, granularity: q.timeframe, request: q.request });
      },
    });
    this.chan.update({
      request: single,
      bars: i.bars,
      playing: i.playing,
      compute: (shown, r) => {
        const q = r as ChanRequest;
        return i.computeChan(q.command, { bars: shown, timeframe: q.timeframe, settings: CHAN_SETTINGS });
      },
    });
    this.chanMtf.update({
      request: mtf,
      bars: i.bars,
      playing: i.playing,
      compute: (shown, r) => {
        const q = r as ChanMtfRequest;
        return i.computeChan(q.command, { bars: shown, baseTimeframe: q.baseTimeframe, higherTimeframes: q.higherTimeframes, settings: CHAN_SETTINGS });
      },
    });
  }

  dispose(): void {
    this.disposed = true;
    ++this.batchGen;
    this.structures.dispose();
    this.chan.dispose();
    this.chanMtf.dispose();
    this.listeners.clear();
  }

  private updateIndicators(i: AnalysisInputs): void {
    const { entries, projectId, bars, window } = i;
    const firstBarMs = bars.length ? bars[0].timeMs : null;
    const lastBarMs = bars.length ? bars[bars.length - 1].timeMs : null;
    const key = [projectId, i.timeframe, JSON.stringify(entries.map((e) => [e.id, e.request])), firstBarMs, lastBarMs, window, i.reloadKey];
    if (this.batchKey && key.every((v, k) => Object.is(v, this.batchKey?.[k]))) return;
    this.batchKey = key;
    const gen = ++this.batchGen;
    if (projectId === null || !entries.length) {
      // Kept as it is when already empty: a new empty result would redraw the chart's series.
      if (this.state.indicators.size) this.set({ indicators: new Map() });
      return;
    }
    if (firstBarMs === null || lastBarMs === null || !window) return;
    const endMs = Math.max(window.queryEndMs, this.liveEnd, lastBarMs + 1);
    i.computeIndicators({
      projectId,
      granularity: i.timeframe,
      startMs: firstBarMs,
      endMs,
      requests: entries.map((e) => ({ id: e.id, request: e.request })),
    }).then(
      (reply) => gen === this.batchGen && this.set({ indicators: readIndicatorReply(reply, entries) }),
      (e) => gen === this.batchGen && this.onError(errorText(e)),
    );
  }

  private changed(): void {
    this.set({ structures: this.structures.current, chan: this.chan.current, chanMtf: this.chanMtf.current });
  }

  private set(part: Partial<AnalysisState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...part };
    for (const l of [...this.listeners]) l();
  }
}
