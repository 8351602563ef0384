import { describe, expect, it, vi } from "vitest";
import { at, candidate, display, flatBars, pivot } from "./overlay/fixtures.testkit";
import { buildWaveOverlay, type OverlayHitRegion } from "./overlay/model";
import { INITIAL_TEACHING_STATE, type TeachingEvaluation, type WaveTeachingState } from "./teaching";
import { teachingGhost, validationNotice, WaveChart } from "./waveChart";
import { CONSTRAINT_ACTION_TEXTS, WaveConstraintEditor } from "./waveConstraintEditor";
import { emptyWaveHistory } from "./waveDisplay";
import type { WaveViewState } from "./waveDesk";
import { normalizeWaveSettings, type WaveSettingsEdit } from "./waveSettings";
import type { DeskState } from "../deskStore";

const pivots = [pivot("p0", 0, 100), pivot("p1", 10, 110), pivot("p2", 20, 104)];

// What the desk hands a drag: the analysis on screen and its first candidate.
function snapshot(view: WaveViewState) {
  const analysis = view.display.analysis!;
  const c = analysis.context;
  return {
    analysis,
    candidate: analysis.primary!.candidates![0],
    context: { projectId: c.projectId, dataRevision: c.dataRevision, cursorIndex: c.cursorIndex, primaryGranularity: analysis.mapping.requestedPrimary, constraintsRevision: 0 },
    cursorTimeMs: typeof c.cursorTimeMs === "number" ? c.cursorTimeMs : 0,
    visibleEndExclusiveMs: Number.POSITIVE_INFINITY,
    constraints: [],
  };
}

function setup(candidates = [candidate("c1", ["p0", "p1", "p2"], { patternType: "zigzag", anchors: [{ pivotId: "p0", label: "origin" }, { pivotId: "p1", label: "a" }, { pivotId: "p2", label: "b" }] })]) {
  const view: WaveViewState = { display: display(candidates, pivots), history: emptyWaveHistory(), global: null };
  const edits: WaveSettingsEdit[] = [];
  const notices: string[] = [];
  const settings = normalizeWaveSettings({ displayEnabled: true });
  // The desk's real constraint editor, so the chart's lock entries are checked through the pair the desk uses.
  const constraints = new WaveConstraintEditor({
    settings: () => settings,
    editWave: (e: WaveSettingsEdit) => (edits.push(e), true),
    notice: (t: string) => void notices.push(t),
    analysis: () => view.display.analysis,
    forceRefresh: () => {},
    now: () => 0,
  });
  const wave = { getView: () => view, selectCandidate: vi.fn(), forceRefresh: vi.fn(), constraints, dragSnapshot: () => snapshot(view), dragIsCurrent: () => true };
  const host = {
    getState: () => ({ keptUi: { wave: { displayEnabled: true } }, playState: null, project: { id: 1 } }) as unknown as DeskState,
    setNotice: (t: string | null) => void (t && notices.push(t)),
    pause: async () => {},
  };
  return { chart: new WaveChart(host, wave, vi.fn()), edits, notices, wave, view };
}

const node = (extra: Partial<OverlayHitRegion> = {}): OverlayHitRegion => ({
  id: "hit:node:c1:p1", kind: "node", context: "focused", candidateId: "c1", pivotId: "p1", label: "a", geometry: { kind: "point", timeMs: 0, price: 110 }, ...extra,
});

describe("wave chart actions", () => {
  it("locks a node's point, label, pattern and direction as the menu names them", () => {
    const { chart, edits } = setup();
    const actions = chart.lockActions(node());
    expect(actions.map((a) => a.label)).toEqual(["硬锁该浪点", "软偏好该浪点", "锁定当前浪点标签", "锁定候选模式", "锁定候选方向"]);
    actions.forEach((a) => a.run());
    const items = edits.map((e) => (e.type === "upsertConstraint" ? (e.item as { strength: string; target: Record<string, unknown> }) : null));
    expect(items.map((i) => [i?.strength, i?.target.kind, i?.target.kind === "point" ? i.target.label : i?.target.patternType ?? i?.target.direction])).toEqual([
      ["hard", "point", null], ["soft", "point", null], ["hard", "point", "a"], ["hard", "pattern", "zigzag"], ["hard", "direction", "up"],
    ]);
    // a hard lock and a soft preference of the same point share one id and replace each other
    expect((items[0] as unknown as { id: string }).id).toBe((items[1] as unknown as { id: string }).id);
    expect(chart.lockActions(node({ context: "global" }))).toEqual([]);
    expect(chart.lockActions(node({ kind: "segment" }))).toEqual([]);
  });

  it("says why a lock cannot be made instead of making it", () => {
    const table: [string, Partial<OverlayHitRegion>, number, string][] = [
      ["vanished pivot", { pivotId: "gone" }, 0, CONSTRAINT_ACTION_TEXTS.pointGone],
      ["vanished candidate", { candidateId: "gone" }, 3, CONSTRAINT_ACTION_TEXTS.candidateGone],
    ];
    for (const [name, over, action, notice] of table) {
      const { chart, edits, notices } = setup();
      chart.lockActions(node(over))[action].run();
      expect(edits, name).toEqual([]);
      expect(notices, name).toEqual([notice]);
    }
    const sideways = setup([candidate("c1", ["p0", "p1", "p2"], { direction: "sideways" })]);
    sideways.chart.lockActions(node({ label: undefined }))[3].run();
    expect(sideways.notices).toEqual([CONSTRAINT_ACTION_TEXTS.directionNotLockable]);
  });

  it("opens the panel for a global item and selects the candidate of a focused one", () => {
    const { chart, wave } = setup();
    chart.inspect(node({ context: "global", candidateId: "h1" }));
    expect(chart.getPanelRequest()).toEqual({ tab: "candidates", sequence: 1 });
    expect(wave.selectCandidate).not.toHaveBeenCalled();
    chart.inspect(node());
    expect(wave.selectCandidate).toHaveBeenCalledWith("c1");
  });

  it("hands the chart the same input until a source changes, and none while waves are off", () => {
    const { chart, view } = setup();
    const on = normalizeWaveSettings({ displayEnabled: true });
    const a = chart.chartInput(view, on);
    expect(chart.chartInput(view, on)).toBe(a);
    expect(a?.sources.mode).toBe("hybrid");
    expect(chart.chartInput({ ...view }, on)).not.toBe(a);
    expect(chart.chartInput(view, normalizeWaveSettings({ displayEnabled: false }))).toBeUndefined();
  });

  it("words a refused manual count with at most three finding keys", () => {
    const f = (keys: string[]) => ({ validity: "invalid", findings: keys.map((messageKey) => ({ messageKey })), warnings: [] });
    expect(validationNotice(f(["k1", "k2", "k3", "k4"]))).toBe("手工波浪计数未通过权威验证：k1；k2；k3");
    expect(validationNotice(f([]))).toBe("手工波浪计数未通过权威验证，请在规则页查看证据。");
  });
});

describe("a running drag", () => {
  it("ends without a request when the analysis it started on is replaced", async () => {
    const { chart, view } = setup();
    const settings = normalizeWaveSettings({ displayEnabled: true });
    const input = chart.chartInput(view, settings)!;
    input.bindCoordinates!({ toChart: (p) => ({ timeMs: at(10), price: 110 - p.y / 10 }), toScreen: (p) => ({ x: 0, y: (110 - p.price) * 10 }) });
    chart.followContext(view, settings);
    input.onDragStart(node());
    await vi.waitFor(() => expect(chart.getPreview()).not.toBeNull());
    input.onDragMove({ x: 0, y: 200 });
    expect(chart.getPreview()?.preview.price).toBe(90);
    chart.followContext(view, settings);
    expect(chart.getPreview()).not.toBeNull();
    const moved = { ...view, display: { ...view.display, analysis: { ...view.display.analysis!, context: { ...view.display.analysis!.context, cursorIndex: 101 } } } };
    chart.followContext(moved, settings);
    expect(chart.getPreview()).toBeNull();
  });
});

describe("the teaching answer on the chart", () => {
  // The fixture's analysis: project 1, cursor 100, generation 1, data revision "d1", timeframe "1m".
  const context = { projectId: 1, cursorIndex: 100, primaryGranularity: "1m", ruleSet: "classic-v4", analysisGeneration: 1, dataRevision: "d1" };
  const evaluation = (over: Partial<TeachingEvaluation["context"]> = {}): TeachingEvaluation => ({
    schemaVersion: 1, evaluationProfile: "classic-v4-teaching-v1", exercise: "free",
    context: { projectId: 1, cursorIndex: 100, cursorTimeMs: at(100), dataRevision: "d1", generation: 2, resultFingerprint: "teach-fp", ...over },
    result: "valid", acceptedAlternative: false, scores: {} as TeachingEvaluation["scores"], matchedCandidateIds: [], feedbackRuleIds: [], findings: [], warnings: [],
    normalizedAnchors: [
      { anchorId: "p0", label: "origin", timeMs: at(0), price: 100 }, { anchorId: "p1", label: "a", timeMs: at(10), price: 110 },
      { anchorId: "p2", label: "b", timeMs: at(20), price: 104 },
    ],
  });
  const graded = (over: Partial<WaveTeachingState> = {}): WaveTeachingState => ({ ...INITIAL_TEACHING_STATE, status: "ready", context, evaluation: evaluation(), ...over });
  const on = normalizeWaveSettings({ displayEnabled: true, teaching: { enabled: true } });

  it("is drawn only while teaching is on and the grade belongs to the analysis on screen", () => {
    const { view } = setup();
    const table: [string, WaveTeachingState | null, boolean, boolean][] = [
      ["the grade of the analysis on screen", graded(), true, true],
      ["teaching switched off", graded(), false, false],
      ["no grade yet", graded({ evaluation: null, status: "idle" }), true, false],
      ["no teaching state", null, true, false],
      ["asked at another cursor", graded({ context: { ...context, cursorIndex: 101 }, evaluation: evaluation({ cursorIndex: 101 }) }), true, false],
      ["asked of another analysis generation", graded({ context: { ...context, analysisGeneration: 2 } }), true, false],
      ["asked on another timeframe", graded({ context: { ...context, primaryGranularity: "5m" } }), true, false],
      ["graded on other data", graded({ evaluation: evaluation({ dataRevision: "d2" }) }), true, false],
      ["asked in another project", graded({ context: { ...context, projectId: 2 }, evaluation: evaluation({ projectId: 2 }) }), true, false],
    ];
    for (const [name, state, enabled, drawn] of table) {
      const ghost = teachingGhost(state, enabled, view.display);
      expect(ghost, name).toEqual(drawn ? {
        id: "teach-fp", result: "valid",
        anchors: [{ id: "p0", timeMs: at(0), price: 100 }, { id: "p1", timeMs: at(10), price: 110 }, { id: "p2", timeMs: at(20), price: 104 }],
      } : null);
    }
  });

  it("reaches the overlay as ghost segments between the answer's anchors, and the input changes only with the grade", () => {
    const { chart, view } = setup();
    const heard = vi.fn();
    chart.subscribe(heard);
    expect(chart.chartInput(view, on)?.sources.teachingAnswer).toBeNull();
    const state = graded();
    chart.setTeaching(state);
    expect(heard).toHaveBeenCalledTimes(1);
    const input = chart.chartInput(view, on)!;
    const bars = flatBars(30);
    const model = buildWaveOverlay({ ...input.sources, bars, barTimes: bars.map((b) => b.timeMs) });
    expect(model.segments.filter((x) => x.role === "ghost").map((x) => [x.id, x.candidateId, x.state])).toEqual([
      ["teaching:teach-fp:0:1", "teaching:teach-fp", "confirmed"], ["teaching:teach-fp:1:2", "teaching:teach-fp", "confirmed"],
    ]);
    // A change of the hint level or the status keeps the grade: nothing is redrawn for it.
    chart.setTeaching({ ...state, hintLevel: "explanation", revision: 9 });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(chart.chartInput(view, on)).toBe(input);
    // Switching teaching off takes the ghost away.
    expect(chart.chartInput(view, normalizeWaveSettings({ displayEnabled: true }))?.sources.teachingAnswer).toBeNull();
  });
});
