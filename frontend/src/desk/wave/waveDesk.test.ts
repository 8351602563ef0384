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
  /** Replacing the constraint set (undo, redo) is refused with this error. */
  refuseReplace?: string;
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
      const refused = edit.type === "appendCheckpoint" ? options.refuseCheckpoints : edit.type === "replaceConstraints" ? options.refuseReplace : undefined;
      const r = refused ? ({ ok: false, error: refused } as const) : applyWaveEdit(normalizeWaveSettings(state.keptUi.wave), edit);
      if (!r.ok) {
        if (onError) onError(r.error);
        else notices.push(r.error);
        return false;
      }
      set({ keptUi: { ...state.keptUi, wave: r.settings } });
      return true;
    },
    setNotice: (text: string) => void notices.push(text),
  };
  // Each analysis waits until the test answers it.
  const pending: { request: Record<string, unknown>; resolve(v: unknown): void }[] = [];
  const analyze = vi.fn((r: unknown) => new Promise<unknown>((resolve) => pending.push({ request: r as Record<string, unknown>, resolve })));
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
  /** Answers the oldest open analysis for the cursor the desk analyses now (a playing replay's backend may answer for an earlier one). */
  const answer = async (earlier?: number) => {
    const { request, resolve } = pending.shift()!;
    const cursorIndex = earlier ?? analysisCursor(state)!;
    const analysis = zigzagAnalysis({ projectId: 3, cursorIndex, generation: ++generation, ...(earlier === undefined ? {} : { cursorTimeMs: 5000 + earlier }) });
    // A constrained request is answered as the backend does: the analysis inside, with the set's version and revision.
    resolve("constraints" in request ? { analysis, constraintsVersion: 1, constraintsRevision: request.constraintsRevision, conflicts: [] } : analysis);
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

  it("keeps a position opened while playing for the first count shown at or after its cursor; a jump ends the wait", async () => {
    const h = harness({ playState: { projectId: 3, cursor: 200, tickCount: 500, speed: 1, playing: true } });
    const play = (cursor: number) => h.set({ playState: { ...h.state().playState!, cursor } });
    h.wave.attach();
    h.host.editWave({ type: "setDisplayEnabled", enabled: true });
    play(210);
    // The fill of a playback tick: its snapshot stands at the tick's cursor + 1, which the desk has already left.
    const opened = [{ kind: "opened" as const, position: { id: 4, side: "buy" as const, volume: 1, avgEntryPrice: 1, openedAtMs: 10 }, timeMs: 10 }];
    h.checkpoints.positionsChanged(opened, 205, 10);
    play(220);
    // The analysis sent before the open comes back: it shows the count before it, which is not the open's.
    await h.answer(200);
    expect(h.stored()).toEqual([]);
    expect(h.checkpoints.pending().map((r) => r.sourceId)).toEqual(["position:4"]);
    // The next one answers for a cursor past the open: that count is the open's checkpoint, at its own moment.
    await vi.advanceTimersByTimeAsync(100);
    await h.answer(215);
    expect(h.stored()).toEqual([["positionOpen", "position:4", 215]]);
    expect(readCheckpoints(h.state().keptUi.wave).items.find((c) => c.trigger === "positionOpen")).toMatchObject({ id: "wave:positionOpen:3:position:4:215:5215", timeMs: 5215 });
    // A close while playing, then a jump before any analysis reaches it: the wait ends with the jump.
    h.checkpoints.positionsChanged([{ ...opened[0], kind: "closed" }], 220, 20);
    expect(h.checkpoints.pending().map((r) => r.trigger)).toEqual(["positionClose"]);
    h.checkpoints.cursorMoved();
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

  describe("constraint edits from the desk", () => {
    const pinOf = (h: ReturnType<typeof harness>) => normalizeWaveSettings(h.state().keptUi.wave).constraints.pinnedCandidate;
    const constrainedCalls = (h: ReturnType<typeof harness>) => h.analyze.mock.calls.filter(([r]) => "constraints" in (r as object)).length;

    async function shown(options: HarnessOptions = {}) {
      const h = harness({}, options);
      h.wave.attach();
      h.host.editWave({ type: "setDisplayEnabled", enabled: true });
      await h.answer();
      return h;
    }

    it("pins the displayed count, runs constrained, and undoes and redoes the pin", async () => {
      const h = await shown();
      expect(h.wave.constraints.pinCandidate("c")).toBe(true);
      expect(pinOf(h)).toMatchObject({ lineageId: "L", patternType: "zigzag", direction: "up" });
      expect(pinOf(h)?.anchors.map((a) => (a.target as { label: string }).label)).toEqual(["a", "origin"]);
      expect(constrainedCalls(h)).toBe(1);
      expect(h.wave.constraints.getHistory()).toEqual({ canUndo: true, canRedo: false });
      await h.answer();

      expect(h.wave.constraints.undo()).toBe(true);
      expect(pinOf(h)).toBeNull();
      expect(h.wave.constraints.getHistory()).toEqual({ canUndo: false, canRedo: true });
      expect(h.analyze).toHaveBeenCalledTimes(3);
      await h.answer();
      expect(h.wave.constraints.redo()).toBe(true);
      expect(pinOf(h)?.lineageId).toBe("L");
      expect(h.notices).toEqual([]);
    });

    it.each([
      ["a candidate that is gone", (h: ReturnType<typeof harness>) => h.wave.constraints.pinCandidate("nope"), "当前候选无法生成完整的波浪固定描述。"],
      ["a direction lock of a vanished candidate", (h: ReturnType<typeof harness>) => h.wave.constraints.lockDirection("nope"), "当前波浪候选已失效，请等待分析刷新后重试。"],
      ["a point lock at a pivot that is gone", (h: ReturnType<typeof harness>) => h.wave.constraints.chartAction({ kind: "node", candidateId: "c", pivotId: "gone" }, "hardLockPoint"), "当前波浪浪点已失效，请等待分析刷新后重试。"],
      ["an undo with nothing to undo", (h: ReturnType<typeof harness>) => h.wave.constraints.undo(), null],
    ])("refuses %s and changes nothing", async (_name, act, notice) => {
      const h = await shown();
      const before = h.state().keptUi.wave;
      expect(act(h)).toBe(false);
      expect(h.state().keptUi.wave).toBe(before);
      expect(h.notices).toEqual(notice ? [notice] : []);
    });

    it("locks a point, its pattern and direction as one step each; a soft preference replaces the hard lock", async () => {
      const h = await shown();
      const c = h.wave.constraints;
      const hit = { kind: "node", candidateId: "c", pivotId: "p1", label: "a" };
      // Each lock asks for a constrained analysis; the next acts on the count it brings.
      const results: boolean[] = [];
      for (const act of [() => c.chartAction(hit, "hardLockPoint"), () => c.chartAction(hit, "softPreferPoint"), () => c.lockPattern("c"), () => c.lockDirection("c")]) {
        results.push(act());
        await h.answer();
      }
      expect([results, h.notices, h.wave.getView().display.status]).toEqual([[true, true, true, true], [], "ready"]);
      const items = normalizeWaveSettings(h.state().keptUi.wave).constraints.items;
      expect(items.map((i) => [i.target.kind, i.strength]).sort()).toEqual([["direction", "hard"], ["pattern", "hard"], ["point", "soft"]]);
      expect(c.entries().undo.map((e) => e.kind)).toEqual(["constraintEdit", "constraintEdit", "constraintEdit", "constraintEdit"]);
      expect(c.removeConstraint(items[0].id)).toBe(true);
      expect(c.removeConstraint("not-there")).toBe(false);
    });

    it("an undo after the set changed elsewhere is stale: nothing changes", async () => {
      const h = await shown();
      h.wave.constraints.pinCandidate("c");
      h.host.editWave({ type: "setPinnedCandidate", pin: null });
      const before = h.state().keptUi.wave;
      expect(h.wave.constraints.undo()).toBe(false);
      expect(h.state().keptUi.wave).toBe(before);
      expect(h.notices).toEqual(["波浪操作历史与当前约束已发生冲突，请先刷新候选后重试。"]);
    });

    it("an undo the size check refuses keeps the set and the history, and says why", async () => {
      const h = await shown({ refuseReplace: "Wave project settings exceed 64 KiB" });
      h.wave.constraints.pinCandidate("c");
      expect(h.wave.constraints.undo()).toBe(false);
      expect(pinOf(h)?.lineageId).toBe("L");
      expect(h.wave.constraints.getHistory()).toEqual({ canUndo: true, canRedo: false });
      expect(h.notices).toEqual(["Wave project settings exceed 64 KiB"]);
    });

    it("commits a hand-drawn point in place of its old lock as one step", async () => {
      const h = await shown();
      const c = h.wave.constraints;
      c.chartAction({ kind: "node", candidateId: "c", pivotId: "p1", label: "a" }, "lockLabel");
      const old = normalizeWaveSettings(h.state().keptUi.wave).constraints.items[0];
      const moved = { ...old, id: "wave-point-moved", target: { ...old.target, price: 12.5 } } as typeof old;
      expect(c.commitDrag(old.id, moved)).toBeNull();
      expect(normalizeWaveSettings(h.state().keptUi.wave).constraints.items.map((i) => i.id)).toEqual(["wave-point-moved"]);
      expect(c.entries().undo.map((e) => e.kind)).toEqual(["constraintEdit", "dragCommit"]);
      expect(c.undo()).toBe(true);
      expect(normalizeWaveSettings(h.state().keptUi.wave).constraints.items.map((i) => i.id)).toEqual([old.id]);
    });

    it("gives a drag the analysis on screen only while it answers the current cursor and constraint set", async () => {
      const h = await shown();
      const first = h.wave.dragSnapshot();
      expect(first).toMatchObject({ candidate: { id: "c" }, context: { projectId: 3, dataRevision: "r", cursorIndex: 200, primaryGranularity: "1h", constraintsRevision: 0 }, cursorTimeMs: 5000, visibleEndExclusiveMs: 5001 });
      expect(h.wave.dragIsCurrent(first!.context)).toBe(true);
      // A lock changes the set: until the constrained answer arrives there is nothing to drag.
      h.wave.constraints.lockDirection("c");
      expect(h.wave.dragSnapshot()).toBeNull();
      expect(h.wave.dragIsCurrent(first!.context)).toBe(false);
      await h.answer();
      const constrained = h.wave.dragSnapshot();
      expect(constrained?.context.constraintsRevision).toBe(1);
      expect(constrained?.constraints).toHaveLength(1);
      h.set({ playState: { ...h.state().playState!, cursor: 201 } });
      expect(h.wave.dragIsCurrent(constrained!.context)).toBe(false);
    });

    it("a new rule set forgets the history", async () => {
      const h = await shown();
      h.wave.constraints.pinCandidate("c");
      h.host.editWave({ type: "setRuleset", ruleset: "classic-v2" });
      expect(h.wave.constraints.getHistory()).toEqual({ canUndo: false, canRedo: false });
    });
  });
});
