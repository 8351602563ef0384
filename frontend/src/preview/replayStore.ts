// The page's replay store: the WebAssembly module that turns the preview's
// sample bars into synthetic ticks, keeps them, and answers tick slices, time
// seeks and bars of the nine timeframes. Without it the preview uses its own
// script copy of the same work (sampleTicks.ts).
import type { PreviewBar, PreviewTick } from "./sampleTicks";
import { callWithTexts, loadedOnce, resultText, type TextModuleExports } from "./wasmModule";

export const REPLAY_NOT_READY = "replay wasm not initialized";

interface ReplayExports extends TextModuleExports {
  expandOhlcToTicks(ptr: number, len: number): void;
  expandAndLoadOhlc(ptr: number, len: number): number;
  loadTicks(ptr: number, len: number): number;
  getTickCount(): number;
  getTickAt(index: number): void;
  getTickSlice(start: number, count: number): void;
  seekMs(timeMs: number): number;
  aggregateBars(ptr: number, len: number): void;
  aggregateBarsFromStore(ptr: number, len: number): void;
}

const store = loadedOnce<ReplayExports>("replay_wasm_bg.wasm");

export function loadReplayStore(source: BufferSource | string | null): Promise<void> {
  return store.load(source);
}

export function replayStoreReady(): boolean {
  return store.ready();
}

function module(): ReplayExports {
  const m = store.current();
  if (!m) throw new Error(REPLAY_NOT_READY);
  return m;
}

/** Replaces the store with the ticks of the bars; answers how many it holds. */
export function loadBarsIntoStore(bars: readonly { timeMs: number; open: number; high: number; low: number; close: number }[]): number {
  const m = module();
  const rows = bars.map((b) => ({ timeMs: b.timeMs, open: b.open, high: b.high, low: b.low, close: b.close }));
  return callWithTexts(m, [JSON.stringify(rows)], (p, n) => m.expandAndLoadOhlc(p, n)) >>> 0;
}

export function storeBars(granularity: string, startMs: number | null, endMs: number | null): PreviewBar[] {
  const m = module();
  const request: Record<string, unknown> = { granularity };
  if (startMs !== null) request.startMs = startMs;
  if (endMs !== null) request.endMs = endMs;
  callWithTexts(m, [JSON.stringify(request)], (p, n) => m.aggregateBarsFromStore(p, n));
  const parsed = JSON.parse(resultText(m)) as PreviewBar[] | { error: string };
  if (!Array.isArray(parsed)) throw new Error(parsed.error);
  return parsed;
}

export function storeTickSlice(start: number, count: number): PreviewTick[] {
  const m = module();
  m.getTickSlice(start >>> 0, count >>> 0);
  return JSON.parse(resultText(m)) as PreviewTick[];
}

export function storeSeek(timeMs: number): number {
  return module().seekMs(timeMs) >>> 0;
}
