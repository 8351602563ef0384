import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialDeskState, type DeskState } from "../deskStore";
import { analysisCursor } from "./analysisCursor";
import { checkpointDesk, WaveCheckpointRequests } from "./checkpointRequests";
import { CAPTURE_FAILURE_CONTEXT, WaveDesk } from "./waveDesk";
import type { WaveSettingsEdit } from "./waveSettings";
import { applyWaveEdit, normalizeWaveSettings } from "./waveSettings";
import { readCheckpoints } from "./waveRecords";
import { zigzagAnalysis } from "./waveAnalysis.testkit";

const PROJECT = { id: 3, path: "/d/x.tickbin", symbol: "EURUSD", digits: 5, tickCount: 500, firstMs: 1_000, lastMs: 900_000 };

interface HarnessOptions {
  /** Checkpoint edits are refused with this error. */
  refuseCheckpoints?: string;
}

function harness(patch: Partial<DeskState> = {}, options: HarnessOptions = {}) {
  let state: DeskState = { ...initialDeskState(), project: PROJECT, playState: { projectId: 3, cursor: 200, tickCount: 500, speed: 1, playing: false }, viewTimeframe: "1h", ...patch };
  const listeners = new Set<() => void>();
  const set = (p: Partial<DeskState>) => {
    state = { ...state, ...p };
    listeners.forEach((l) => l());
  };
  const notices: string[] = [];
  const host = {
    getState: () => state,
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    editWave: (edit: WaveSettingsEdit, onError?: (error: string) => void) => {
      const r =
        options.refuseCheckpoints && edit.type === "appendCheckpoint"
          ? ({ ok: false, error: options.refuseCheckpoints } as const)
          : applyWaveEdit(normalizeWaveSettings(state.keptUi.wave), edit);
      if (!r.ok) {
        if (onError) onError(r.error);
        else notices.push(r.error);
        return false;
      }
      set({ keptUi: { ...state.keptUi, wave: r.settings } });
      return true;
    },
  };
  // Each analysis waits until the test answers it.
  const pending: { resolve(v: unknown): void }[] = [];
  const analyze = vi.fn((_r: unknown) => new Promise<unknown>((resolve) => pending.push({ resolve })));
  const checkpoints = new WaveCheckpointRequests(() => checkpointDesk(state), () => Date.now());
  const reports: [string, unknown][] = [];
  const wave = new WaveDesk(
    host,
    { analyze, analyzeConstrained: analyze },
    { tickTimeAt: async () => 5000, bars: async () => [], globalStructure: async () => ({}) as never, log: () => {} },
    { now: () => Date.now(), setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    checkpoints,
    (context, error) => reports.push([context, error]),
  );
  let generation = 0;
  /** Answers the oldest open analysis for the cursor the desk analyses now. */
  const answer = async () => {
    pending.shift()!.resolve(zigzagAnalysis({ projectId: 3, cursorIndex: analysisCursor(state)!, generation: ++generation }));
    await vi.advanceTimersByTimeAsync(0);
  };
  // The first answer promotes its count, which takes a checkpoint of its own: `stored` can leave those out.
  const stored = (promotions = false) =>
    readCheckpoints(state.keptUi.wave)
      .items.filter((c) => promotions || c.trigger !== "candidatePromotion")
      .map((c) => [c.trigger, c.sourceId, c.cursorIndex]);
  return { wave, host, set, analyze, answer, checkpoints, reports, notices, stored, state: () => state };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the desk's wave part", () => {
  it("asks for an analysis once waves are switched on and stops when switched off", () => {
    const h = harness();
    h.wave.attach();
    expect(h.analyze).not.toHaveBeenCalled();
    h.host.editWave({ type: "setDisplayEnabled", enabled: true });
    expect(h.analyze).toHaveBeenCalledTimes(1);
    expect(h.analyze.mock.calls[0][0]).toMatchObject({ projectId: 3, primaryGranularity: "1h", ruleSet: "classic-v1", overrides: { multiTimeframeEnabled: true } });
    expect(h.wave.getView().display.status).toBe("loading");
    // Another desk change with the same inputs sends nothing.
    h.set({ notice: { text: "x", error: false } });
    expect(h.analyze).toHaveBeenCalledTimes(1);
    h.host.editWave({ type: "setDisplayEnabled", enabled: false });
    expect(h.wave.getView().display.status).toBe("disabled");
  });

  it.each([
    [{ cursor: 0, playing: false }, 500],
    [{ cursor: 0, playing: true }, 0],
    [{ cursor: 900, playing: false }, 500],
    [{ cursor: 120, playing: true }, 120],
  ])("analyses replay %o at cursor %i", (play, cursor) => {
    const s = { ...initialDeskState(), project: PROJECT, playState: { projectId: 3, tickCount: 500, speed: 1, ...play } } as DeskState;
    expect(analysisCursor(s)).toBe(cursor);
  });

  it("takes a checkpoint at once when the count on screen is the one at the analysis cursor", async () => {
    const h = harness();
    h.wave.attach();
    h.host.editWave({ type: "setDisplayEnabled", enabled: true });
    await h.answer();
    expect(h.wave.getView().display.status).toBe("ready");
    h.checkpoints.bookmarkAdded({ id: 1 });
    h.checkpoints.sessionEnded(9);
    expect(h.stored(true)).toEqual([
      ["bookmark", "bookmark:1", 200],
      ["candidatePromotion", "candidate-promotion:2", 200],
      ["sessionEnd", "session:9", 200],
    ]);
    expect(h.checkpoints.pending()).toEqual([]);
  });

  it("holds a position opened while the analysis loads until it arrives, and drops it after 30 s", async () => {
    const h = harness();
    h.wave.attach();
    h.host.editWave({ type: "setDisplayEnabled", enabled: true });
    const opened = [{ kind: "opened" as const, position: { id: 4, side: "buy" as const, volume: 1, avgEntryPrice: 1, openedAtMs: 10 }, timeMs: 10 }];
    h.checkpoints.positionsChanged(opened, undefined, 10);
    expect(h.stored()).toEqual([]);
    expect(h.checkpoints.pending()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(29_000);
    await h.answer();
    expect(h.stored()).toEqual([["positionOpen", "position:4", 200]]);

    // Another cursor: the next analysis only comes after the request is too old.
    h.set({ playState: { ...h.state().playState!, cursor: 300 } });
    h.checkpoints.positionsChanged([{ ...opened[0], kind: "closed" }], undefined, 20);
    await vi.advanceTimersByTimeAsync(30_001);
    await h.answer();
    expect(h.wave.getView().display.analysis?.context.cursorIndex).toBe(300);
    expect(h.stored()).toEqual([["positionOpen", "position:4", 200]]);
    expect(h.checkpoints.pending()).toEqual([]);
  });

  it("drops a checkpoint that cannot be stored, telling the console and the diagnostics but not the notice line", async () => {
    const h = harness({}, { refuseCheckpoints: "Wave project settings exceed 64 KiB" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    h.wave.attach();
    h.host.editWave({ type: "setDisplayEnabled", enabled: true });
    await h.answer();
    h.wave.manualSaveCheckpoint();
    expect(warn).toHaveBeenCalledWith("[wave] checkpoint capture skipped:", "Wave project settings exceed 64 KiB");
    // The promotion of the first answer and the manual save: both refused, both reported.
    expect(h.reports).toEqual([
      [CAPTURE_FAILURE_CONTEXT, "Wave project settings exceed 64 KiB"],
      [CAPTURE_FAILURE_CONTEXT, "Wave project settings exceed 64 KiB"],
    ]);
    expect(h.notices).toEqual([]);
    expect(h.checkpoints.pending()).toEqual([]);
    warn.mockRestore();
  });
});
