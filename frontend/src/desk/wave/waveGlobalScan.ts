// The whole-history wave structure: the page walks back from the cursor in
// chunks of bars it loads itself and hands each chunk, with the state of the
// previous reply, to the backend. A scan starts once the cursor has rested
// for 750 ms; any newer intent makes the running scan give up at its next step.
import { bucketEnd, bucketStart } from "../time";
import type { Bar } from "../chart/bars";
import { BAR_MS } from "../time";
import type { Granularity } from "../types";
import type { WaveClock } from "./waveAnalysisController";
import { carryReply, chunkRequestText, requestBars, type GlobalStructureReply } from "./waveGlobalScanText";

export const CHUNK_BARS = 6_000;
export const OVERLAP_BARS = 512;
export const MAX_CHUNKS = 512;
export const START_DELAY_MS = 750;
export const RETRY_DELAY_MS = 2_000;

export interface WaveGlobalScanIntent {
  projectId: number;
  cursorIndex: number;
  granularity: string;
  ruleSet: string;
}

export const scanKey = (i: WaveGlobalScanIntent | null) => (i ? [i.projectId, i.cursorIndex, i.granularity, i.ruleSet].join("|") : "disabled");

const isGranularity = (g: string): g is Granularity => g in BAR_MS;

export interface ScanProject {
  id: number;
  symbol: string;
  tickCount: number;
  firstTickMs: number;
  lastTickMs: number;
  digits: number;
}

export type ScanBar = Bar;

export type { GlobalStructureReply };

export interface GlobalScanDeps {
  project(): ScanProject | null;
  tickTimeAt(projectId: number, index: number): Promise<number | null>;
  bars(projectId: number, granularity: string, startMs: number, endMs: number): Promise<ScanBar[]>;
  /** One chunk: the request's JSON text in, the reply's JSON text out. */
  globalStructure(requestText: string): Promise<string>;
  clock: WaveClock;
  onResult(reply: GlobalStructureReply | null): void;
  /** A scan the backend refused, with what it said; the next result or intent clears it. */
  onFailure(message: string): void;
  log(message: string, error: unknown): void;
}

const SILENT = ["PROJECT_CHANGED", "STALE_REQUEST", "REQUEST_CANCELLED"];

// Written as a decimal literal: 10 ** -5 is not the nearest double to 0.00001.
export const tickSize = (digits: number) => Math.max(1e-12, Number(`1e-${Math.min(12, Math.max(0, Math.trunc(digits) || 0))}`));

class Superseded {}

/** What a refused chunk said: the backend's message, or the shell's text for an argument it could not read. */
export function failureMessage(e: unknown): string {
  if (typeof e === "string") return e;
  const message = (e as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(e);
}

export class WaveGlobalScanner {
  private token = 0;
  private timer: unknown = null;
  private key = "disabled";

  constructor(private readonly deps: GlobalScanDeps) {}

  /** Makes an intent current: a changed key stops the running scan, clears the shown structure and starts anew 750 ms later. */
  update(intent: WaveGlobalScanIntent | null): void {
    const key = scanKey(intent);
    if (key === this.key) return;
    this.key = key;
    this.token++;
    this.cancelTimer();
    this.deps.onResult(null);
    if (!intent) return;
    const token = this.token;
    this.timer = this.deps.clock.setTimer(() => {
      this.timer = null;
      void this.run(intent, token);
    }, START_DELAY_MS);
  }

  dispose(): void {
    this.token++;
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.clock.clearTimer(this.timer);
    this.timer = null;
  }

  private async step<T>(token: number, p: Promise<T>): Promise<T> {
    const v = await p;
    if (token !== this.token) throw new Superseded();
    return v;
  }

  private wait(token: number, ms: number): Promise<void> {
    return new Promise((resolve, reject) => {
      this.timer = this.deps.clock.setTimer(() => {
        this.timer = null;
        if (token === this.token) resolve();
        else reject(new Superseded());
      }, ms);
    });
  }

  private async run(intent: WaveGlobalScanIntent, token: number): Promise<void> {
    try {
      const result = await this.scan(intent, token);
      if (token !== this.token || !result) return;
      const p = this.deps.project();
      const fits =
        p?.id === intent.projectId &&
        result.projectId === intent.projectId &&
        result.cursorIndex === intent.cursorIndex &&
        result.granularity === intent.granularity &&
        result.ruleSet === intent.ruleSet &&
        typeof result.dataRevision === "string" &&
        result.dataRevision !== "" &&
        result.sourceEndExclusiveMs === result.visibleEndExclusiveMs &&
        result.sourceStartMs <= result.sourceEndExclusiveMs;
      if (fits) this.deps.onResult(result);
    } catch (e) {
      // A step that failed after a newer intent took over belongs to an abandoned scan.
      if (e instanceof Superseded || token !== this.token) return;
      const code = (e as { code?: unknown })?.code;
      if (SILENT.includes(code as string)) return;
      this.deps.log("[wave] global structure refresh failed", e);
      this.deps.onFailure(failureMessage(e));
    }
  }

  /** A chunk request; a failure the backend marks "retry" gets one more try after 2 s. */
  private async send(token: number, request: string): Promise<string> {
    try {
      return await this.step(token, this.deps.globalStructure(request));
    } catch (e) {
      if (e instanceof Superseded || (e as { handling?: unknown })?.handling !== "retry") throw e;
      await this.wait(token, RETRY_DELAY_MS);
      return await this.step(token, this.deps.globalStructure(request));
    }
  }

  private async scan(intent: WaveGlobalScanIntent, token: number): Promise<GlobalStructureReply | null> {
    const project = this.deps.project();
    if (!project || project.id !== intent.projectId) return null;
    const g = intent.granularity;
    if (!isGranularity(g)) return null;
    const len = BAR_MS[g];
    const endTime =
      intent.cursorIndex < project.tickCount ? await this.step(token, this.deps.tickTimeAt(project.id, intent.cursorIndex)) : project.lastTickMs + 1;
    if (endTime === null || !Number.isFinite(endTime) || endTime <= project.firstTickMs) return null;
    const first = project.firstTickMs;
    // Tick times carry fractions of a millisecond; the request's times are
    // whole. The visible end is rounded up so that the cursor's tick stays
    // inside it and the cursor time (one millisecond before) is the tick's
    // own millisecond; the bars are still loaded up to the tick's exact time,
    // so no tick after the cursor enters a chunk.
    const visibleEnd = Math.ceil(endTime);
    const base = {
      projectId: project.id,
      symbol: project.symbol,
      dataRevision: [project.id, project.symbol, project.tickCount, project.firstTickMs, project.lastTickMs].join(":"),
      cursorIndex: intent.cursorIndex,
      cursorTimeMs: visibleEnd - 1,
      visibleEndExclusiveMs: visibleEnd,
      granularity: g,
      ruleSet: intent.ruleSet,
      tickSize: tickSize(project.digits),
    };
    // The last reply, and its text while only the part the next request needs was read.
    let previous: GlobalStructureReply | null = null;
    let previousText: string | null = null;
    let previousPivots: string | null = null;
    let end = endTime;
    for (let chunk = 1; chunk <= MAX_CHUNKS; chunk++) {
      const start = Math.max(first, bucketStart(end - CHUNK_BARS * len, g));
      const bars = await this.step(token, this.deps.bars(project.id, g, start, end));
      if (!bars.length) {
        if (start <= first || start >= end) break;
        end = start;
        continue;
      }
      const reached = start <= first;
      let next = bucketEnd(bars[Math.min(OVERLAP_BARS, bars.length - 1)].timeMs, g);
      if (next >= end) next = start;
      const fields = {
        ...base,
        chunkStartMs: Math.trunc(bars[0].timeMs),
        chunkEndExclusiveMs: Math.ceil(end),
        priorSourceStartMs: previous?.sourceStartMs ?? null,
        priorScannedBarCount: previous?.scannedBarCount ?? 0,
        priorChunkCount: previous?.chunkCount ?? 0,
        overlapBarCount: OVERLAP_BARS,
        includeDeveloping: previous === null,
        reachedHistoryStart: reached,
        truncated: chunk === MAX_CHUNKS && !reached,
      };
      const priorPivots = previousPivots ?? JSON.stringify(previous?.pivots ?? []);
      const text = await this.send(token, chunkRequestText(fields, priorPivots, JSON.stringify(requestBars(bars))));
      // A reply that surely ends the scan is shown, so it is read whole.
      const carried = reached || chunk === MAX_CHUNKS || next <= first ? null : carryReply(text);
      previous = carried?.reply ?? (JSON.parse(text) as GlobalStructureReply);
      previousPivots = carried?.pivotsText ?? null;
      previousText = carried ? text : null;
      if (reached || previous.truncated) break;
      end = next;
      if (end <= first) break;
    }
    return previousText === null ? previous : (JSON.parse(previousText) as GlobalStructureReply);
  }
}
