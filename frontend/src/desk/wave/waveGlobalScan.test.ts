import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CHUNK_BARS, type GlobalStructureReply, type ScanBar, type ScanProject, WaveGlobalScanner } from "./waveGlobalScan";

const H = 3_600_000;
const END = 1_000_000 * H; // the tick at the cursor
const REQUEST_KEYS = [
  "projectId", "symbol", "dataRevision", "cursorIndex", "cursorTimeMs", "visibleEndExclusiveMs", "granularity", "ruleSet", "tickSize", "chunkStartMs",
  "chunkEndExclusiveMs", "priorSourceStartMs", "priorScannedBarCount", "priorChunkCount", "overlapBarCount", "includeDeveloping", "reachedHistoryStart",
  "truncated", "priorPivots", "bars",
].sort();

const bar = (timeMs: number): ScanBar => ({ timeMs, open: 1, high: 2, low: 0.5, close: 1.5, tickCount: 3.7 });

/** Hourly bars wherever `has` says there is data, between start and end. */
const hourly = (has: (t: number) => boolean) => async (_p: number, _g: string, start: number, end: number) => {
  const out: ScanBar[] = [];
  for (let t = start; t < end; t += H) if (has(t)) out.push(bar(t));
  return out;
};

function harness(firstTickMs: number, bars: (p: number, g: string, s: number, e: number) => Promise<ScanBar[]>, cursorTickMs = END) {
  const project: ScanProject = { id: 7, symbol: "EURUSD", tickCount: 500, firstTickMs, lastTickMs: END + 5000, digits: 5 };
  const requests: Record<string, unknown>[] = [];
  const results: (GlobalStructureReply | null)[] = [];
  const failures: unknown[] = [];
  const logged: unknown[] = [];
  const refused: string[] = [];
  // A gate holds the answer to the request of its turn until it opens.
  const gates: Promise<void>[] = [];
  // Answers as the backend writes: the reply as JSON text, its pivots in the backend's own form.
  const globalStructure = vi.fn(async (text: string): Promise<string> => {
    const r = JSON.parse(text) as Record<string, unknown>;
    requests.push(r);
    const gate = gates.shift();
    if (gate) await gate;
    const f = failures.shift();
    if (f) throw f;
    const reply: GlobalStructureReply = {
      projectId: r.projectId as number,
      cursorIndex: r.cursorIndex as number,
      granularity: r.granularity as string,
      ruleSet: r.ruleSet as string,
      dataRevision: r.dataRevision as string,
      sourceStartMs: r.chunkStartMs as number,
      sourceEndExclusiveMs: r.visibleEndExclusiveMs as number,
      visibleEndExclusiveMs: r.visibleEndExclusiveMs as number,
      scannedBarCount: (r.priorScannedBarCount as number) + (r.bars as unknown[]).length,
      chunkCount: (r.priorChunkCount as number) + 1,
      truncated: r.truncated as boolean,
      pivots: [{ id: `pv${requests.length}`, scale: "slow", timeMs: r.chunkStartMs, price: 1.5, kind: "low", state: "confirmed", confirmedAtMs: null, strengthAtr: 1.25 }],
      segments: [{ id: `segment${requests.length}` }],
    };
    return JSON.stringify(reply);
  });
  const scanner = new WaveGlobalScanner({
    project: () => project,
    tickTimeAt: async () => cursorTickMs,
    bars,
    globalStructure,
    clock: { now: () => Date.now(), setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    onResult: (r) => results.push(r),
    onFailure: (m) => refused.push(m),
    log: (_m, e) => logged.push(e),
  });
  return { scanner, requests, results, failures, logged, refused, gates };
}

const intent = (cursorIndex = 100) => ({ projectId: 7, cursorIndex, granularity: "1h", ruleSet: "classic-v1" });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("global structure scan", () => {
  it("sends one developing chunk that reaches the start of a short history", async () => {
    const h = harness(END - 1000 * H, hourly(() => true));
    h.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(749);
    expect(h.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests).toHaveLength(1);
    expect(h.requests[0]).toMatchObject({ includeDeveloping: true, reachedHistoryStart: true, truncated: false, cursorTimeMs: END - 1, tickSize: 1e-5, priorPivots: [] });
    expect((h.requests[0].bars as ScanBar[])[0].tickCount).toBe(3);
    expect(h.results.at(-1)).toMatchObject({ chunkCount: 1 });
  });

  it("skips a gap longer than a chunk and carries the previous reply forward", async () => {
    const gapFrom = END - 1000 * H;
    const gapTo = END - 20_000 * H;
    const h = harness(END - 30_000 * H, hourly((t) => t >= gapFrom || t < gapTo));
    h.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(750);
    expect(h.requests.every((r) => (r.bars as unknown[]).length > 0)).toBe(true);
    expect(h.requests.at(-1)).toMatchObject({ reachedHistoryStart: true, includeDeveloping: false, priorPivots: [{ id: `pv${h.requests.length - 1}` }] });
    expect(h.results.at(-1)).toMatchObject({ segments: [{ id: `segment${h.requests.length}` }] });
    // Consecutive chunks overlap by 513 bars.
    const [a, b] = h.requests;
    expect((b.chunkEndExclusiveMs as number) - (a.chunkStartMs as number)).toBe(513 * H);
  });

  it("shows the whole last reply when the window after it is empty", async () => {
    // 300 bars: the next window ends where this one starts, and holds nothing up to the first tick.
    const h = harness(END - 7000 * H, hourly((t) => t >= END - 300 * H));
    h.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(750);
    expect(h.requests).toHaveLength(1);
    expect(h.requests[0]).toMatchObject({ reachedHistoryStart: false });
    expect(h.results.at(-1)).toMatchObject({ chunkCount: 1, pivots: [{ id: "pv1" }], segments: [{ id: "segment1" }] });
  });

  it("sends the 512th chunk truncated and stops, every request with exactly its 20 keys", async () => {
    // One bar at the start of each window keeps the test light over a very long history.
    const h = harness(END - 600 * CHUNK_BARS * H, async (_p, _g, start) => [bar(start)]);
    h.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(750);
    expect(h.requests).toHaveLength(512);
    expect(h.requests.map((r) => r.truncated).lastIndexOf(true)).toBe(511);
    expect(h.requests.filter((r) => r.truncated)).toHaveLength(1);
    for (const r of [h.requests[0], h.requests[1], h.requests[511]]) expect(Object.keys(r).sort()).toEqual(REQUEST_KEYS);
  });

  it("retries a chunk once after 2 s when the backend says retry", async () => {
    const h = harness(END - 1000 * H, hourly(() => true));
    h.failures.push({ code: "BUSY", handling: "retry", message: "busy" });
    h.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(750 + 1999);
    expect(h.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests).toHaveLength(2);
    expect(h.results.at(-1)).not.toBeNull();
  });

  it("logs a second failure and shows nothing but the refusal; a project change ends silently", async () => {
    const fail = { code: "BUSY", handling: "retry", message: "busy" };
    const h = harness(END - 1000 * H, hourly(() => true));
    h.failures.push(fail, fail);
    h.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.logged).toEqual([fail]);
    expect(h.results).toEqual([null]);
    expect(h.refused).toEqual(["busy"]);
    // The shell refuses an argument it cannot read with a plain text.
    const text = harness(END - 1000 * H, hourly(() => true));
    text.failures.push("invalid args `request` for command `jvr_wave_global_structure`");
    text.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(3000);
    expect(text.refused).toEqual(["invalid args `request` for command `jvr_wave_global_structure`"]);
    const quiet = harness(END - 1000 * H, hourly(() => true));
    quiet.failures.push({ code: "PROJECT_CHANGED", handling: "discard", message: "x" });
    quiet.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(3000);
    expect(quiet.logged).toEqual([]);
    expect(quiet.refused).toEqual([]);
  });

  // The backend reads every time of a request as a whole number of milliseconds,
  // while a tick's time may carry a fraction of one. `tick` is the first tick
  // not yet replayed: every tick before it, up to its own millisecond, is inside.
  it.each([
    ["a whole millisecond", END, END - 1, END],
    ["a fraction of a millisecond", END + 0.113, END, END + 1],
    ["a fraction just past a whole one", END + 1e-3, END, END + 1],
  ])("sends whole times that keep the ticks up to a cursor at %s inside the range", async (_name, tick, cursorTimeMs, visibleEnd) => {
    const loadedEnds: number[] = [];
    const h = harness(END - 8000 * H, async (p, g, start, end) => {
      loadedEnds.push(end);
      return hourly(() => true)(p, g, start, end);
    }, tick);
    h.scanner.update(intent());
    await vi.advanceTimersByTimeAsync(750);
    expect(h.requests.length).toBeGreaterThan(1);
    const times = ["cursorTimeMs", "visibleEndExclusiveMs", "chunkStartMs", "chunkEndExclusiveMs", "priorSourceStartMs"];
    for (const r of h.requests) {
      for (const k of times) expect(r[k] === null || Number.isInteger(r[k]), `${k} ${r[k]}`).toBe(true);
      expect((r.bars as ScanBar[]).every((b) => Number.isInteger(b.timeMs))).toBe(true);
      expect(r).toMatchObject({ cursorTimeMs, visibleEndExclusiveMs: visibleEnd });
      expect(r.chunkEndExclusiveMs as number).toBeLessThanOrEqual(visibleEnd);
    }
    expect(cursorTimeMs).toBeLessThan(tick);
    expect(visibleEnd).toBeGreaterThanOrEqual(tick);
    expect(h.requests[0].chunkEndExclusiveMs).toBe(visibleEnd);
    // The newest chunk's bars end at the tick itself: nothing after the cursor is loaded.
    expect(loadedEnds[0]).toBe(tick);
    expect(h.results.at(-1)).toMatchObject({ visibleEndExclusiveMs: visibleEnd });
    expect(h.refused).toEqual([]);
  });

  it("abandons a running scan when the cursor moves and starts again 750 ms after", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const h = harness(END - 1000 * H, async (...args) => {
      await gate;
      return hourly(() => true)(...args);
    });
    h.scanner.update(intent(100));
    await vi.advanceTimersByTimeAsync(750);
    h.scanner.update(intent(101));
    expect(h.results).toEqual([null, null]);
    release();
    await vi.advanceTimersByTimeAsync(749);
    expect(h.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests.map((r) => r.cursorIndex)).toEqual([101]);
  });

  it("says nothing of a refusal that comes after the cursor moved on", async () => {
    const h = harness(END - 1000 * H, hourly(() => true));
    let release: () => void = () => {};
    h.gates.push(new Promise<void>((r) => (release = r)));
    h.failures.push({ code: "INVALID_WAVE_CONFIG", handling: "report", message: "refused" });
    h.scanner.update(intent(100));
    await vi.advanceTimersByTimeAsync(750);
    expect(h.requests).toHaveLength(1);
    h.scanner.update(intent(101));
    release();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.refused).toEqual([]);
    expect(h.logged).toEqual([]);
  });
});
