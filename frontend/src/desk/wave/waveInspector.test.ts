import { describe, expect, it, vi } from "vitest";
import { initialDeskState, type DeskState } from "../deskStore";
import type { HostTransport } from "../detached/transport";
import { WAVE_PANEL_PREFS_KEY } from "./panelPrefs";
import { TEACHING_FAILED, TEACHING_MISMATCH, WaveInspector, answerSourceLabel } from "./waveInspector";
import { emptyWaveHistory, initialWaveDisplayState, type WaveAnalysisEnvelope, type WaveDisplayState } from "./waveDisplay";
import type { WaveViewState } from "./waveDesk";
import { applyWaveEdit, normalizeWaveSettings, type WaveSettingsEdit } from "./waveSettings";
import { WAVE_CONTROL_EVENT, type WaveWindowSnapshot } from "./waveWindow";
import { WaveConstraintEditor } from "./waveConstraintEditor";

const PROJECT = { id: 3, path: "/d/x.tickbin", symbol: "EURUSD", digits: 5, tickCount: 500, firstMs: 1_000, lastMs: 900_000 };
const CURSOR_TIME = 60_000;

const analysis = (generation = 4): WaveAnalysisEnvelope => ({
  schemaVersion: 1,
  context: { projectId: 3, cursorIndex: 200, generation, dataRevision: "rev-1", resultFingerprint: `fp-${generation}`, cursorTimeMs: CURSOR_TIME, visibleEndExclusiveMs: 70_000 },
  mapping: { requestedPrimary: "1h" },
  ruleset: { ruleSet: "classic-v1" },
  primary: {
    pivots: [
      { id: "p0", timeMs: 1_000, price: 1.1 },
      { id: "p1", timeMs: 2_000, price: 1.0 },
      { id: "p2", timeMs: 3_000, price: 1.05 },
      { id: "p3", timeMs: 4_000, price: 0.95 },
    ],
    candidates: [{ id: "c1", rank: 1, lineageId: "L1", patternType: "zigzag", direction: "down", anchors: ["origin", "a", "b", "c"].map((label, i) => ({ label, pivotId: `p${i}` })) }],
    selectedCandidateId: "c1",
  },
});

const evaluation = (generation: number) => ({
  schemaVersion: 1, evaluationProfile: "classic-v1-teaching-v1", exercise: "free",
  context: { projectId: 3, cursorIndex: 200, cursorTimeMs: CURSOR_TIME, dataRevision: "rev-1", generation, resultFingerprint: "eval-fp" },
  result: "valid", acceptedAlternative: false,
  scores: { ruleValidity: 100, structure: 90, fibonacci: 80, timing: 70, degree: 60, risk: 50, alternatives: 40 },
  matchedCandidateIds: ["c1"], feedbackRuleIds: [], findings: [], normalizedAnchors: [], warnings: [],
});

function memoryStore() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

function harness(evaluate: (r: Record<string, unknown>) => Promise<unknown> = async () => evaluation(5), stored: string | null = null) {
  let state: DeskState = { ...initialDeskState(), project: PROJECT, playState: { projectId: 3, cursor: 200, tickCount: 500, speed: 1, playing: false }, viewTimeframe: "1h" };
  let view: WaveViewState = { display: { ...initialWaveDisplayState(), status: "ready", analysis: analysis(), displayedCandidateId: "c1" }, history: emptyWaveHistory(), global: null };
  const deskListeners = new Set<() => void>();
  const waveListeners = new Set<() => void>();
  const setDesk = (p: Partial<DeskState>) => {
    state = { ...state, ...p };
    deskListeners.forEach((l) => l());
  };
  const setDisplay = (p: Partial<WaveDisplayState>) => {
    view = { ...view, display: { ...view.display, ...p } };
    waveListeners.forEach((l) => l());
  };
  const notices: string[] = [];
  let now = 10_000;
  const edits: WaveSettingsEdit[] = [];
  const desk = {
    getState: () => state,
    subscribe: (l: () => void) => (deskListeners.add(l), () => void deskListeners.delete(l)),
    editWave: (edit: WaveSettingsEdit) => {
      edits.push(edit);
      const r = applyWaveEdit(normalizeWaveSettings(state.keptUi.wave), edit);
      if (r.ok) setDesk({ keptUi: { ...state.keptUi, wave: r.settings } });
      return r.ok;
    },
    setNotice: (t: string) => void notices.push(t),
    showWorkbench: vi.fn(),
    focusMain: vi.fn(),
    navigateCheckpoint: vi.fn(),
  };
  const constraints = new WaveConstraintEditor({
    settings: () => normalizeWaveSettings(state.keptUi.wave),
    editWave: (edit) => desk.editWave(edit),
    notice: (t) => void notices.push(t),
    analysis: () => view.display.analysis,
    forceRefresh: () => {},
    now: () => now,
  });
  const wave = {
    constraints,
    getView: () => view,
    subscribe: (l: () => void) => (waveListeners.add(l), () => void waveListeners.delete(l)),
    hoverCandidate: vi.fn(),
    selectCandidate: vi.fn((id: string | null) => setDisplay({ selectedCandidateId: id })),
    compareCandidate: vi.fn(),
  };
  let control: ((m: unknown) => void) | null = null;
  const published: WaveWindowSnapshot[] = [];
  const transport: HostTransport = {
    open: vi.fn(async () => {}),
    close: vi.fn(),
    publish: vi.fn(async (_spec, payload) => void published.push(payload as WaveWindowSnapshot)),
    listen: (spec, handler) => {
      expect(spec.controlEvent).toBe(WAVE_CONTROL_EVENT);
      control = handler;
      return () => (control = null);
    },
  };
  const store = memoryStore();
  if (stored !== null) store.setItem(WAVE_PANEL_PREFS_KEY, stored);
  const inspector = new WaveInspector(desk, wave, {
    store, evaluate, transport, hideWindow: vi.fn(), browser: true,
    now: () => now, setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  const wavesOn = () => desk.editWave({ type: "setDisplayEnabled", enabled: true }) && desk.editWave({ type: "setTeachingEnabled", enabled: true });
  return {
    inspector, desk, wave, store, notices, edits, published, transport, setDesk, setDisplay, wavesOn,
    control: (m: unknown) => control?.(m),
    tick: (ms: number) => (now += ms),
    settings: () => normalizeWaveSettings(state.keptUi.wave),
  };
}

describe("teaching through the desk's analyzer", () => {
  it("grades the candidate on screen and keeps the attempt linked to the checkpoint of that moment", async () => {
    const sent: Record<string, unknown>[] = [];
    const h = harness(async (r) => (sent.push(r), evaluation(5)));
    h.wavesOn();
    h.desk.editWave({ type: "appendCheckpoint", checkpoint: { id: "cp-1", trigger: "bookmark", sourceId: "bookmark:1", timeMs: CURSOR_TIME, cursorIndex: 200, granularity: "1h", resultFingerprint: "fp-4", candidateId: "c1", lineageId: "L1", alignment: "mixed", coverage: "partial", pinned: false } });
    h.inspector.attach();
    h.inspector.setDraft("invalidationPriceAnswer", 1.2);
    await h.inspector.submit();
    expect(sent[0]).toMatchObject({ projectId: 3, primaryGranularity: "1h", ruleSet: "classic-v1", analysisScope: "teaching", patternType: "zigzag", direction: "down", invalidationPriceAnswer: 1.2, consideredCandidateIds: ["c1"], overrides: null });
    expect((sent[0].anchors as unknown[]).length).toBe(4);
    // Without constraints or a pin the request carries none of the four constraint fields.
    expect(sent[0]).not.toHaveProperty("constraints");
    expect(h.inspector.getUi().teaching.status).toBe("ready");
    const [attempt] = h.settings().teaching.attempts;
    expect(attempt).toMatchObject({ id: "wave:attempt:3:200:5:10000", exercise: "free", result: "valid", granularity: "1h", hintLevel: "rules", checkpointId: "cp-1", evaluationFingerprint: "eval-fp" });
    expect(h.inspector.getUi().prefs.activeTab).toBe("teaching");
  });

  it.each([
    ["a reply not newer than the analysis is stale and stores nothing", async () => evaluation(4), "idle", []],
    ["a failing command shows its message", async () => Promise.reject({ code: "WAVE_BUSY", handling: "report", message: "busy" }), "error", [TEACHING_FAILED + "busy"]],
  ] as const)("%s", async (_name, evaluate, status, notices) => {
    const h = harness(evaluate);
    h.wavesOn();
    h.inspector.attach();
    await h.inspector.submit();
    expect(h.inspector.getUi().teaching.status).toBe(status);
    expect(h.notices).toEqual(notices);
    expect(h.settings().teaching.attempts).toEqual([]);
  });

  it("refuses to submit an answer of another moment, and has no context while the analysis is of another cursor", async () => {
    const evaluate = vi.fn(async () => evaluation(5));
    const h = harness(evaluate);
    h.wavesOn();
    h.inspector.attach();
    // The candidate's anchors no longer lie before the visible end: no answer can be built.
    h.setDisplay({ analysis: { ...analysis(), context: { ...analysis().context, visibleEndExclusiveMs: 2_500 } } });
    await h.inspector.submit();
    expect(h.notices).toEqual([TEACHING_MISMATCH]);
    h.setDesk({ playState: { projectId: 3, cursor: 250, tickCount: 500, speed: 1, playing: false } });
    expect(h.inspector.getUi().teaching.context).toBeNull();
    expect(h.inspector.answer()).toBeNull();
    expect(evaluate).not.toHaveBeenCalled();
  });

  it("grades an answer submitted while playing, at the cursor pinned on arrival, though newer analyses arrive meanwhile", async () => {
    let answer: (v: unknown) => void = () => {};
    const sent: Record<string, unknown>[] = [];
    const h = harness((r) => (sent.push(r), new Promise((resolve) => (answer = resolve))));
    h.wavesOn();
    // Playing: the desk's cursor is already past the analysis on screen (cursor 200).
    h.setDesk({ playState: { projectId: 3, cursor: 204, tickCount: 500, speed: 100, playing: true } });
    h.inspector.attach();
    expect(h.inspector.getUi().teaching.context).toMatchObject({ cursorIndex: 200, analysisGeneration: 4 });
    const done = h.inspector.submit();
    expect(sent).toHaveLength(1);
    // Playback brings the next analysis while the answer is graded.
    h.setDesk({ playState: { projectId: 3, cursor: 230, tickCount: 500, speed: 100, playing: true } });
    h.setDisplay({ analysis: { ...analysis(), context: { ...analysis().context, cursorIndex: 221, generation: 6 } } });
    expect(h.inspector.getUi().teaching.status).toBe("submitting");
    answer({ ...evaluation(5), context: { ...evaluation(5).context, cursorIndex: 206 } });
    await done;
    expect(h.inspector.getUi().teaching.status).toBe("ready");
    expect(h.settings().teaching.attempts).toMatchObject([{ cursorIndex: 206, result: "valid" }]);
  });

  it("keeps the stored hint level and hides rule feedback when it is off", async () => {
    const h = harness(async () => ({ ...evaluation(5), result: "invalid", feedbackRuleIds: ["ZZ-H-002"] }));
    h.wavesOn();
    h.inspector.attach();
    await h.inspector.submit();
    expect(h.inspector.getUi().teaching.feedback?.ruleFeedbackIds).toEqual(["ZZ-H-002"]);
    h.inspector.setHintLevel("off");
    expect(h.settings().teaching.hintLevel).toBe("off");
    expect(h.inspector.getUi().teaching.feedback).toMatchObject({ result: "invalid", ruleFeedbackIds: [] });
  });

  it("grades a count dragged on the chart: the drag starts a free exercise on the teaching tab, the release submits its anchors", async () => {
    const sent: Record<string, unknown>[] = [];
    const h = harness(async (r) => (sent.push(r), evaluation(5)));
    h.wavesOn();
    h.inspector.attach();
    h.inspector.collapse();
    h.inspector.setExercise("invalidation");
    h.inspector.setDraft("invalidationPriceAnswer", 1.3);
    expect(h.inspector.teachingDrags.enabled()).toBe(true);
    h.inspector.teachingDrags.started();
    expect(h.inspector.getUi()).toMatchObject({ draft: { invalidationPriceAnswer: null }, teaching: { exercise: "free" }, prefs: { activeTab: "teaching", collapsed: false } });
    const moved = [
      { anchorId: "p0", label: "origin", timeMs: 1_000, price: 1.1 },
      { anchorId: "p1", label: "a", timeMs: 2_000, price: 1.0 },
      { anchorId: "p2", label: "b", timeMs: 3_500, price: 1.07 },
      { anchorId: "p3", label: "c", timeMs: 4_000, price: 0.95 },
    ];
    h.inspector.teachingDrags.submit("c1", moved);
    await vi.waitFor(() => expect(h.settings().teaching.attempts).toHaveLength(1));
    expect(sent[0]).toMatchObject({ exercise: "free", patternType: "zigzag", direction: "down", anchors: moved, consideredCandidateIds: ["c1"] });
    // Teaching drags never write constraints.
    expect(h.settings().constraints.items).toEqual([]);
    // The dragged answer belongs to its moment: a new analysis forgets it.
    expect(h.inspector.getUi().dragAnswer).toEqual({ candidateId: "c1", anchors: moved });
    h.setDisplay({ analysis: analysis(6) });
    expect(h.inspector.getUi().dragAnswer).toBeNull();
    expect(h.inspector.answer()?.anchors.map((a) => a.timeMs)).toEqual([1_000, 2_000, 3_000, 4_000]);
  });

  it("starts the impulse exercise from the engine's impulse, not from its top flat", async () => {
    const sent: Record<string, unknown>[] = [];
    const h = harness(async (r) => (sent.push(r), { ...evaluation(5), exercise: "impulse" }));
    h.wavesOn();
    h.inspector.attach();
    const base = analysis();
    const pivots = [1.1, 1.0, 1.08, 1.02, 1.2, 1.15, 1.3].map((price, i) => ({ id: `p${i}`, timeMs: 1_000 * (i + 1), price }));
    const flat = { id: "c1", rank: 1, lineageId: "L1", patternType: "flat", direction: "down", anchors: ["origin", "a", "b", "c"].map((label, i) => ({ label, pivotId: `p${i}` })) };
    const impulse = { id: "c2", rank: 2, lineageId: "L2", patternType: "impulse", direction: "up", anchors: ["origin", "one", "two", "three", "four", "five"].map((label, i) => ({ label, pivotId: `p${i + 1}` })) };
    h.setDisplay({ analysis: { ...base, primary: { ...base.primary, pivots, candidates: [flat, impulse], selectedCandidateId: "c1" } } as never });
    expect(h.inspector.answer()?.patternType).toBe("flat");
    h.inspector.setExercise("impulse");
    expect(h.inspector.answerCandidate()?.id).toBe("c2");
    expect(h.inspector.answer()).toMatchObject({ patternType: "impulse", direction: "up", consideredCandidateIds: ["c2"] });
    await h.inspector.submit();
    expect(sent[0]).toMatchObject({ exercise: "impulse", patternType: "impulse" });
    expect((sent[0].anchors as { label: string }[]).map((a) => a.label)).toEqual(["origin", "one", "two", "three", "four", "five"]);
    expect(answerSourceLabel(h.inspector.answerCandidate())).toBe("推动浪 · 候选 #2");
  });

  it("names the answer source by pattern and rank, and not at all past 160 bytes", () => {
    expect(answerSourceLabel({ id: "c", patternType: "zigzag", rank: 2 })).toBe("锯齿调整 · 候选 #2");
    expect(answerSourceLabel({ id: "c", patternType: "impulse", v5Variant: {} })).toBe("推动浪 · V5 父浪结构证据");
    expect(answerSourceLabel({ id: "c", patternType: "x".repeat(200), rank: 1 })).toBeNull();
    expect(answerSourceLabel(null)).toBeNull();
  });
});

describe("constraints from the panel", () => {
  it("pins, undoes and redoes through the desk's constraint editor, and shows its history", () => {
    const h = harness();
    h.wavesOn();
    h.inspector.attach();
    h.inspector.pin("c1");
    expect(h.settings().constraints.pinnedCandidate).toMatchObject({ lineageId: "L1", patternType: "zigzag", direction: "down" });
    expect(h.inspector.getUi()).toMatchObject({ canUndo: true, canRedo: false });
    h.inspector.undo();
    expect(h.settings().constraints.pinnedCandidate).toBeNull();
    expect(h.inspector.getUi()).toMatchObject({ canUndo: false, canRedo: true });
    h.inspector.redo();
    expect(h.settings().constraints.pinnedCandidate?.lineageId).toBe("L1");
    h.inspector.lockDirection("c1");
    expect(h.settings().constraints.items.map((i) => i.target.kind)).toEqual(["direction"]);
  });
});

describe("the panel and its window", () => {
  it("opens the panel by switching waves on, and collapses it when waves go off or the project closes", () => {
    const h = harness();
    h.inspector.attach();
    h.inspector.openPanel();
    expect(h.settings().displayEnabled).toBe(true);
    expect(h.inspector.getUi().prefs).toMatchObject({ collapsed: false, detached: false });
    expect(JSON.parse(h.store.getItem(WAVE_PANEL_PREFS_KEY)!).preferences.collapsed).toBe(false);
    h.desk.editWave({ type: "setDisplayEnabled", enabled: false });
    expect(h.inspector.getUi().prefs.collapsed).toBe(true);
    h.inspector.openPanel();
    h.setDesk({ project: null });
    expect(h.inspector.getUi().prefs.collapsed).toBe(true);
  });

  it("feeds the open window and turns its strict controls into desk actions", async () => {
    vi.useFakeTimers();
    try {
      const h = harness();
      h.wavesOn();
      h.inspector.attach();
      await h.inspector.detachPanel();
      expect(h.inspector.getUi()).toMatchObject({ windowOpen: true, prefs: { detached: true, collapsed: false } });
      const first = h.published.at(-1)!;
      expect(first).toMatchObject({ version: 1, project: { id: 3, symbol: "EURUSD", cursorIndex: 200, primaryGranularity: "1h" }, activeTab: "candidates" });
      expect(first.teaching).toMatchObject({ enabled: true, canSubmit: true, answerSourceLabel: "锯齿调整 · 候选 #1" });
      expect(first.teaching).not.toHaveProperty("state.evaluation");

      h.control({ version: 1, type: "selectCandidate", candidateId: "c1" });
      expect(h.wave.selectCandidate).toHaveBeenCalledWith("c1");
      // An extra key: dropped before any action.
      h.control({ version: 1, type: "selectCandidate", candidateId: "c1", extra: 1 });
      expect(h.wave.selectCandidate).toHaveBeenCalledTimes(1);
      // The selection went out as a reference to the analysis the window already holds.
      h.tick(150);
      await vi.advanceTimersByTimeAsync(150);
      expect(h.published.at(-1)!.version).toBe(2);

      h.control({ version: 1, type: "recall" });
      expect(h.inspector.getUi()).toMatchObject({ windowOpen: false, prefs: { detached: false, collapsed: false } });
      expect(h.desk.showWorkbench).toHaveBeenCalled();
      expect(h.desk.focusMain).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it("reopens the window by itself after a restart that found it detached, once waves show and the listener is up", async () => {
    const h = harness(undefined, JSON.stringify({ version: 1, preferences: { collapsed: false, detached: true } }));
    h.wavesOn();
    expect(h.transport.open).not.toHaveBeenCalled();
    h.inspector.attach();
    await vi.waitFor(() => expect(h.inspector.getUi().windowOpen).toBe(true));
    h.setDesk({ notice: null });
    expect(h.transport.open).toHaveBeenCalledTimes(1);
  });

  it("switches the chart's projection layers for the window as the docked panel does, and shows them in the next snapshot", async () => {
    const h = harness();
    h.wavesOn();
    h.inspector.attach();
    await h.inspector.detachPanel();
    expect(h.published.at(-1)!.displayLayers).toEqual({ showChannels: false, showTimeWindows: false });
    h.tick(150);
    h.control({ version: 1, type: "displayLayer", layer: "showChannels", enabled: true });
    h.control({ version: 1, type: "displayLayer", layer: "showTimeWindows", enabled: "yes" });
    expect(h.settings().display).toMatchObject({ showChannels: true, showTimeWindows: false });
    expect(h.published.at(-1)!.displayLayers).toEqual({ showChannels: true, showTimeWindows: false });
    expect(h.published.at(-1)!.capabilities).toContain("setDisplayLayer");
  });

  it("closes the pop-up when the desk unmounts, and opens it again with a full snapshot when the desk mounts", async () => {
    const h = harness();
    h.wavesOn();
    const unmount = h.inspector.attach();
    await h.inspector.detachPanel();
    unmount();
    expect(h.transport.close).toHaveBeenCalledTimes(1);
    expect(h.inspector.getUi()).toMatchObject({ windowOpen: false, prefs: { detached: true } });
    // The pop-up's own "closed" arrives after the desk stopped listening: the panel stays detached.
    h.control({ version: 1, type: "closed" });
    h.published.length = 0;
    h.inspector.attach();
    await vi.waitFor(() => expect(h.inspector.getUi().windowOpen).toBe(true));
    expect(h.transport.open).toHaveBeenCalledTimes(2);
    expect(h.published[0]).toMatchObject({ version: 1, display: { analysis: { context: analysis().context } } });
  });

  it("sends the neighbouring timeframes cut to what the window names, the primary frame whole", () => {
    const h = harness();
    const lower = { granularity: "15m", selectedCandidateId: "l1", pivots: [{ id: "q", timeMs: 1, price: 1 }], candidates: [{ id: "l1", patternType: "impulse", direction: "up", isCurrent: true, projection: { targetZones: [] }, hardRuleEvidence: [] }] };
    h.setDisplay({ analysis: { ...analysis(), lower } });
    const sent = h.inspector.snapshot(1).display.analysis as ReturnType<typeof analysis>;
    expect(sent.lower).toEqual({ granularity: "15m", selectedCandidateId: "l1", currentCandidateId: undefined, candidates: [{ id: "l1", patternType: "impulse", direction: "up", isCurrent: true, classificationScope: undefined }] });
    expect(sent.primary).toEqual(analysis().primary);
    expect(sent.context).toEqual(analysis().context);
  });

  it("puts the panel back collapsed when the window cannot be reached", async () => {
    const h = harness();
    h.wavesOn();
    h.inspector.attach();
    await h.inspector.detachPanel();
    h.transport.publish = vi.fn(async () => Promise.reject(new Error("gone")));
    h.inspector.setTab("rules");
    await vi.waitFor(() => expect(h.inspector.getUi()).toMatchObject({ windowOpen: false, prefs: { collapsed: true, detached: false } }));
  });
});
