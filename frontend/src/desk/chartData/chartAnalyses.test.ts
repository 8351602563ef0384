import { afterEach, describe, expect, it, vi } from "vitest";
import { ChartAnalyses, liveOutputs, readIndicatorReply, type AnalysisInputs } from "./chartAnalyses";
import { LIVE_BAR_INTERVAL_MS } from "./analysisSchedule";
import type { Bar, BarWindow } from "../chart/bars";
import type { IndicatorEntry } from "../chart/indicators";
import { defaultStructureLayers } from "../chart/structureLayers";
import type { IndicatorBatchArgs } from "./commandBackends";

const MIN = 60_000;
const T0 = Date.UTC(2024, 0, 1);

const barsOf = (n: number, from = 0): Bar[] =>
  Array.from({ length: n }, (_, k) => ({ timeMs: T0 + (from + k) * MIN, open: 1, high: 2, low: 0.5, close: 1.5, tickCount: 1 }));

const windowOf = (bars: readonly Bar[]): BarWindow => ({
  startMs: bars[0].timeMs,
  endMs: bars[bars.length - 1].timeMs + MIN,
  queryEndMs: bars[bars.length - 1].timeMs + MIN,
  lowerBoundMs: T0,
  upperBoundMs: T0 + 1000 * MIN,
  hasEarlier: false,
  budgetBars: 1000,
});

const sma = (id: number, period: number): IndicatorEntry => ({ id, colorIdx: 0, enabled: true, request: { kind: "sma", period } });

/** A backend call whose reply the test hands out, in any order. */
function deferred() {
  const calls: { args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const fn = (args: unknown) => new Promise<unknown>((resolve, reject) => calls.push({ args, resolve, reject }));
  return { calls, fn };
}

const replyFor = (args: IndicatorBatchArgs, value: number) => args.requests.map((r) => ({ id: r.id, output: { kind: "sma", length: 1, lines: [{ name: "sma", values: [value] }] } }));

function setup(over: Partial<AnalysisInputs> = {}) {
  const indicators = deferred();
  const structures = deferred();
  const chan = deferred();
  const errors: string[] = [];
  const analyses = new ChartAnalyses((text) => errors.push(text));
  const bars = barsOf(10);
  const base: AnalysisInputs = {
    projectId: 1,
    timeframe: "1m",
    secondary: null,
    bars,
    window: windowOf(bars),
    playing: false,
    reloadKey: 0,
    entries: [sma(1, 5)],
    layers: null,
    computeIndicators: (a) => indicators.fn(a),
    computeStructures: (a) => structures.fn(a),
    computeChan: (command, request) => chan.fn({ command, request }),
    ...over,
  };
  return { analyses, base, indicators, structures, chan, errors };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.useRealTimers());

describe("indicator batches", () => {
  it("keeps the newest batch's reply and drops an older one that answers later, or fails later", async () => {
    const { analyses, base, indicators, errors } = setup();
    analyses.update(base);
    const more = barsOf(11);
    analyses.update({ ...base, bars: more, window: windowOf(more) });
    expect(indicators.calls).toHaveLength(2);
    const [older, newer] = indicators.calls;
    newer.resolve(replyFor(newer.args as IndicatorBatchArgs, 2));
    await flush();
    older.resolve(replyFor(older.args as IndicatorBatchArgs, 1));
    await flush();
    expect(analyses.snapshot().indicators.get(1)?.output.lines[0].values).toEqual([2]);

    analyses.update({ ...base, reloadKey: 1 });
    analyses.update({ ...base, reloadKey: 2 });
    indicators.calls[2].reject(new Error("stale failure"));
    indicators.calls[3].reject(new Error("current failure"));
    await flush();
    expect(errors).toEqual(["current failure"]);
  });

  it("asks again only when a bar bucket, the window, the requests or the reload key change", () => {
    const { analyses, base, indicators } = setup();
    analyses.update(base);
    analyses.update({ ...base });
    // The live bar's price moved: same buckets, same window.
    const moved = base.bars.map((b, k) => (k === base.bars.length - 1 ? { ...b, close: 9 } : b));
    analyses.update({ ...base, bars: moved });
    expect(indicators.calls).toHaveLength(1);
    analyses.update({ ...base, bars: moved, entries: [sma(1, 6)] });
    analyses.update({ ...base, bars: moved, entries: [sma(1, 6)], reloadKey: 1 });
    analyses.update({ ...base, bars: moved, entries: [sma(1, 6)], reloadKey: 1, window: windowOf(moved) });
    expect(indicators.calls).toHaveLength(4);
  });

  it("reaches the newest played tick past the loaded window, until the window moves", () => {
    const { analyses, base, indicators } = setup();
    analyses.update(base);
    const more = barsOf(11);
    const last = more[more.length - 1].timeMs;
    analyses.onTicks([{ timeMs: last + 5 * MIN, bid: 1, ask: 1 } as never]);
    analyses.update({ ...base, bars: more });
    expect((indicators.calls[1].args as IndicatorBatchArgs).endMs).toBe(last + 5 * MIN + 1);
    expect((indicators.calls[1].args as IndicatorBatchArgs).startMs).toBe(more[0].timeMs);
    const w = windowOf(more);
    analyses.update({ ...base, bars: more, window: w });
    expect((indicators.calls[2].args as IndicatorBatchArgs).endMs).toBe(w.queryEndMs);
  });

  it("clears the results when the entries go, without telling anyone when there is nothing to clear", async () => {
    const { analyses, base, indicators } = setup();
    const told = vi.fn();
    analyses.subscribe(told);
    analyses.update({ ...base, entries: [] });
    expect(told).not.toHaveBeenCalled();
    analyses.update(base);
    indicators.calls[0].resolve(replyFor(indicators.calls[0].args as IndicatorBatchArgs, 1));
    await flush();
    expect(analyses.snapshot().indicators.size).toBe(1);
    analyses.update({ ...base, entries: [] });
    expect(analyses.snapshot().indicators.size).toBe(0);
    expect(indicators.calls).toHaveLength(1);
  });

  it("counts a result only for the request it was computed for, and reads only known entries with lines", () => {
    const entries = [sma(1, 5), sma(2, 7)];
    const kept = readIndicatorReply(
      [
        { id: 1, output: { kind: "sma", length: 3, lines: [] } },
        { id: 2, output: { kind: "sma", length: 3 } },
        { id: 9, output: { kind: "sma", length: 3, lines: [] } },
      ],
      entries,
    );
    expect([...kept.keys()]).toEqual([1]);
    expect([...liveOutputs(entries, kept).keys()]).toEqual([1]);
    expect([...liveOutputs([sma(1, 6)], kept).keys()]).toEqual([]);
  });
});

describe("structure and Chan analyses", () => {
  const layers = { ...defaultStructureLayers(), supplyDemand: true, chanlunSystemAdded: true, chanlunSystemVisible: true };

  it("during playback asks again for a moved live bar at most every interval, and at once on pause", async () => {
    vi.useFakeTimers();
    const { analyses, base, structures, chan } = setup({ layers, entries: [], playing: true });
    analyses.update(base);
    expect(structures.calls).toHaveLength(1);
    expect(chan.calls).toHaveLength(1);
    for (let k = 0; k < 5; k++) {
      const moved = base.bars.map((b, i) => (i === base.bars.length - 1 ? { ...b, close: 2 + k } : b));
      analyses.update({ ...base, bars: moved });
    }
    expect(structures.calls).toHaveLength(1);
    vi.advanceTimersByTime(LIVE_BAR_INTERVAL_MS);
    expect(structures.calls).toHaveLength(2);
    // The request went out with the newest live bar.
    expect((structures.calls[1].args as { bars: Bar[] }).bars.at(-1)?.close).toBe(6);
    analyses.update({ ...base, playing: false });
    expect(structures.calls).toHaveLength(3);
    analyses.dispose();
  });

  it("keeps the newest reply, drops the Chan result when its layer goes, and drops replies after dispose", async () => {
    const { analyses, base, structures, chan } = setup({ layers, entries: [] });
    analyses.update(base);
    const next = barsOf(11);
    analyses.update({ ...base, bars: next, window: windowOf(next) });
    expect(structures.calls).toHaveLength(2);
    structures.calls[1].resolve({ supplyDemandZones: [{ kind: "demand", grade: "A", score: 1, status: "fresh", strength: "s", startMs: 1, endMs: 2, top: 2, bottom: 1 }] });
    await flush();
    structures.calls[0].resolve({});
    await flush();
    expect(analyses.snapshot().structures.zones).toHaveLength(1);

    chan.calls[1].resolve({ analysis: { fractals: [] } });
    await flush();
    expect(analyses.snapshot().chan).not.toBeNull();
    analyses.update({ ...base, bars: next, window: windowOf(next), layers: { ...layers, chanlunSystemVisible: false } });
    expect(analyses.snapshot().chan).toBeNull();

    analyses.update({ ...base, reloadKey: 5, bars: barsOf(12), layers: { ...layers, chanlunSystemVisible: false } });
    analyses.dispose();
    structures.calls.at(-1)?.resolve({});
    await flush();
    expect(analyses.snapshot().structures.zones).toHaveLength(1);
  });
});
