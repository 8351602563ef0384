// The chart's data and analyses as the backend's commands answer them. The
// chart harness passes its own functions in their place.
import { callCommand, EVENTS, listenEvent } from "../../lib/commands";
import type { Bar, LiveTick } from "../chart/bars";
import type { Granularity } from "../types";
import type { IndicatorEntry } from "../chart/indicators";
import type { StructureRequest } from "../chart/structureLayers";
import type { ChartBackend } from "./chartData";

/** The Chan commands (`jvr_compute_chan_v1` / `_v2` and the multi-timeframe one). */
export type ChanBackend = (command: string, request: Record<string, unknown>) => Promise<unknown>;
export const commandChan: ChanBackend = (command, request) => callCommand(command, { request });

/** `jvr_compute_structures_batch`. */
export type StructureBackend = (args: { bars: Bar[]; granularity: Granularity; request: StructureRequest }) => Promise<unknown>;
export const commandStructures: StructureBackend = (args) => callCommand("jvr_compute_structures_batch", { ...args });

export interface IndicatorBatchArgs {
  projectId: number;
  granularity: Granularity;
  startMs: number;
  endMs: number;
  requests: { id: number; request: IndicatorEntry["request"] }[];
}

/** `jvr_compute_indicators`. */
export type IndicatorBackend = (args: IndicatorBatchArgs) => Promise<unknown>;
export const commandIndicators: IndicatorBackend = (args) => callCommand("jvr_compute_indicators", { ...args });

/** `jvr_get_bars` and `jvr_get_ticks`. */
export const commandBackend: ChartBackend = {
  getBars: (args) => callCommand("jvr_get_bars", args),
  async tickTime(projectId, index) {
    const rows = await callCommand<{ timeMs: number }[]>("jvr_get_ticks", { projectId, start: index, count: 1 });
    return Array.isArray(rows) && rows.length && Number.isFinite(rows[0].timeMs) ? rows[0].timeMs : null;
  },
  getTicks: (projectId, start, count) => callCommand("jvr_get_ticks", { projectId, start, count }),
};

/** Where played ticks come from. */
export type TickSubscriber = (projectId: number, onTicks: (ticks: LiveTick[]) => void) => () => void;

interface TickBatch {
  projectId: number;
  ticks: LiveTick[];
}

/** The backend's tick-batch event, for one file. */
export const tickBatchSubscriber: TickSubscriber = (projectId, onTicks) => {
  let off: (() => void) | null = null;
  let closed = false;
  void listenEvent<TickBatch>(EVENTS.tickBatch, (batch) => {
    if (batch && batch.projectId === projectId && Array.isArray(batch.ticks)) onTicks(batch.ticks);
  }).then((unlisten) => (closed ? unlisten() : (off = unlisten)));
  return () => {
    closed = true;
    off?.();
  };
};
