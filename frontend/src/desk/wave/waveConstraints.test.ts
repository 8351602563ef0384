import { describe, expect, it, vi } from "vitest";
import {
  conflictRecovery,
  emptyConstraintHistory,
  fnv1a64,
  patternConstraint,
  pinFromCandidate,
  pointConstraint,
  pointKey,
  pushConstraintHistory,
  redoConstraints,
  undoConstraints,
  type WaveConstraintHistory,
} from "./waveConstraints";
import type { WaveAnalysisEnvelope } from "./waveDisplay";
import { onVisiblePivot, TEACHING_ANCHORS_INVALID, WaveManualDragController, type DragSnapshot, type ManualDragDeps, type TeachingDrags } from "./waveManualDrag";
import { applyWaveEdit, normalizeWaveSettings, type WaveConstraintSet, type WaveProjectSettings } from "./waveSettings";

describe("constraint ids", () => {
  it.each([
    ["", "cbf29ce484222325"],
    ["a", "af63dc4c8601ec8c"],
    ["foobar", "85944171f73967e8"],
  ])("FNV-1a of %j is %s", (text, hash) => expect(fnv1a64(text)).toBe(hash));

  it.each([
    [1.1, "point|one|5|1.10000000000000"],
    [0.1 + 0.2, "point|one|5|0.300000000000000"],
    [1e-7, "point|one|5|1.00000000000000e-7"],
    [-0, "point|one|5|0.00000000000000"],
  ])("point key of price %s", (price, key) => expect(pointKey("one", 5, price)).toBe(key));

  it("gives a hard lock and a soft preference of one point the same id", () => {
    const hard = pointConstraint({ timeMs: 5.4, price: -0 }, null, "hard");
    const soft = pointConstraint({ timeMs: 5, price: 0 }, null, "soft");
    expect(hard.ok && soft.ok && hard.value.id === soft.value.id).toBe(true);
    expect(hard.ok && hard.value.target).toEqual({ kind: "point", label: null, timeMs: 5, price: 0 });
    expect(pointConstraint({ timeMs: NaN, price: 1 }, null, "hard")).toEqual({ ok: false, error: "Wave constraint time must be finite" });
    expect(pointConstraint({ timeMs: 1e300, price: 1 }, null, "hard")).toEqual({ ok: false, error: "Wave constraint time exceeds supported range" });
    expect(pointConstraint({ timeMs: 1, price: Infinity }, null, "hard")).toEqual({ ok: false, error: "Wave constraint price must be finite" });
  });
});

const analysis = (ruleSet: string): WaveAnalysisEnvelope => ({
  schemaVersion: 1,
  context: { projectId: 1, cursorIndex: 10, generation: 1, dataRevision: "r" },
  mapping: { requestedPrimary: "1h" },
  ruleset: { ruleSet },
  primary: { pivots: ["p0", "p1", "p2", "p3"].map((id, i) => ({ id, timeMs: 1000 * (i + 1), price: 10 + i * (i % 2 ? 2 : -1) })), candidates: [] },
});

describe("pins", () => {
  it.each([
    ["classic-v1", { patternType: "diagonal" }, "Diagonal pinned candidates require classic-v2 or later"],
    ["classic-v2", { patternType: "runningFlat" }, "Running Flat pinned candidates require classic-v3 or later"],
    ["classic-v2", { patternType: "expandingTriangle" }, "Triangle variant pinned candidates require classic-v3 or later"],
    ["classic-v3", { patternType: "wxy" }, "Combination pinned candidates require classic-v4 or classic-v5"],
    ["classic-v1", { direction: "sideways" }, "Wave pinned candidate direction is invalid"],
    ["classic-v1", { lineageId: "" }, "Wave pinned candidate lineage is missing"],
    ["classic-v1", { pivotIds: ["p0", "p1"] }, "Wave pinned candidate anchors are incomplete"],
    ["classic-v1", { pivotIds: ["p0", "p1", "p2", "gone"] }, "Wave pinned candidate pivot is unavailable"],
  ])("%s %o fails", (ruleSet, over, message) => {
    const c = { id: "c", lineageId: "L", patternType: "zigzag", direction: "up", pivotIds: ["p0", "p1", "p2", "p3"], ...over };
    expect(pinFromCandidate(analysis(ruleSet), c)).toEqual({ ok: false, error: message });
  });

  it("pins a zigzag by its pivots and the settings keep it", () => {
    const pin = pinFromCandidate(analysis("classic-v1"), { id: "c", lineageId: "L", patternType: "zigzag", direction: "up", pivotIds: ["p0", "p1", "p2", "p3"] });
    expect(pin.ok).toBe(true);
    if (!pin.ok) return;
    expect(pin.value.anchors.map((a) => a.target.kind === "point" && a.target.label).sort()).toEqual(["a", "b", "c", "origin"]);
    const r = applyWaveEdit(normalizeWaveSettings(undefined), { type: "setPinnedCandidate", pin: pin.value });
    expect(r.ok && r.settings.constraints.pinnedCandidate).toEqual(pin.value);
  });
});

describe("undo and redo of constraint edits", () => {
  const set = (revision: number, ids: string[]): WaveConstraintSet => ({ version: 1, revision, items: ids.map((id) => patternConstraint(id)), pinnedCandidate: null });

  it("keeps the newest 50 of 51 edits", () => {
    let h: WaveConstraintHistory = emptyConstraintHistory();
    for (let i = 0; i < 51; i++) h = pushConstraintHistory(h, "constraintEdit", set(i, [`p${i}`]), set(i + 1, [`p${i + 1}`]), i);
    expect(h.undo).toHaveLength(50);
    expect(h.undo[0].id).toBe(2);
    expect(h.nextId).toBe(52);
  });

  it("records nothing for a change of revision alone", () => {
    expect(pushConstraintHistory(emptyConstraintHistory(), "constraintEdit", set(1, ["a"]), set(2, ["a"]), 0).undo).toEqual([]);
  });

  it("undoes and redoes with a raised revision, and refuses a stale set", () => {
    let h = pushConstraintHistory(emptyConstraintHistory(), "pinEdit", set(1, []), set(2, ["zigzag"]), 0);
    expect(undoConstraints(h, set(3, ["flat"]))).toEqual({ applied: false, reason: "stale" });
    const u = undoConstraints(h, set(2, ["zigzag"]));
    expect(u.applied && u.constraints).toEqual(set(3, []));
    if (!u.applied) return;
    h = u.history;
    expect(undoConstraints(h, u.constraints)).toEqual({ applied: false, reason: "empty" });
    const r = redoConstraints(h, u.constraints);
    expect(r.applied && r.constraints).toEqual(set(4, ["zigzag"]));
  });

  it("offers removal per conflicting id, unpinning unless the pin is named, then undo and redo", () => {
    const pinned = { ...set(1, ["a"]), pinnedCandidate: { id: "pin" } as WaveConstraintSet["pinnedCandidate"] };
    const h = pushConstraintHistory(emptyConstraintHistory(), "constraintEdit", set(0, []), set(1, ["a"]), 0);
    const conflicts = [{ code: "X", constraintIds: ["c1", "", "c2"], messageKey: "k" }, { code: "Y", constraintIds: ["c1"], messageKey: "k" }];
    expect(conflictRecovery(conflicts, pinned, h)).toEqual([{ kind: "removeConstraint", id: "c1" }, { kind: "removeConstraint", id: "c2" }, { kind: "unpinCandidate" }, { kind: "undo" }]);
    expect(conflictRecovery([{ code: "PINNED_CANDIDATE_MISSING", constraintIds: ["pin"], messageKey: "k" }], pinned, emptyConstraintHistory())).toEqual([{ kind: "removeConstraint", id: "pin" }]);
  });
});

describe("manual count drag", () => {
  const env = analysis("classic-v1");
  const candidate = { id: "c", lineageId: "L", patternType: "zigzag", direction: "up", anchors: ["origin", "a", "b", "c"].map((label, i) => ({ label, pivotId: `p${i}` })) };
  const context = { projectId: 1, dataRevision: "r", cursorIndex: 10, primaryGranularity: "1h", constraintsRevision: 0 };
  const snapshot: DragSnapshot = { analysis: env, candidate, context, cursorTimeMs: 9_999, visibleEndExclusiveMs: 10_000, constraints: [] };

  function setup(teaching: TeachingDrags | null = null) {
    let settings: WaveProjectSettings = normalizeWaveSettings({ displayEnabled: true });
    let current = true;
    let resolveValidation: (v: unknown) => void = () => {};
    const deps: ManualDragDeps = {
      pauseReplay: async () => {},
      snapshot: () => snapshot,
      // One screen pixel is one millisecond and one price unit.
      toChart: (p) => ({ timeMs: p.x, price: p.y }),
      toScreen: (p) => ({ x: p.timeMs, y: p.price }),
      validate: vi.fn(() => new Promise((r) => (resolveValidation = r))),
      isCurrent: () => current,
      commit: (remove, item) => {
        let s = settings;
        if (remove) {
          const r = applyWaveEdit(s, { type: "removeConstraint", id: remove });
          if (!r.ok) return r.error;
          s = r.settings;
        }
        const r = applyWaveEdit(s, { type: "upsertConstraint", item });
        if (!r.ok) return r.error;
        settings = r.settings;
        return null;
      },
      forceRequest: vi.fn(),
      onPreview: vi.fn(),
      onValidationFailure: vi.fn(),
      onNotice: vi.fn(),
      teaching,
    };
    const drag = new WaveManualDragController(deps);
    return { drag, deps, settings: () => settings, moveCursor: () => (current = false), answer: (v: unknown) => resolveValidation(v) };
  }
  const valid = { context: { projectId: 1, dataRevision: "r", cursorIndex: 10 }, validity: "valid", normalizedAnchors: [{ label: "b", timeMs: 3500, price: 7 }], findings: [], warnings: [] };

  it("commits a valid count as one constraint and forces exactly one request", async () => {
    const t = setup();
    expect(await t.drag.startDrag({ kind: "node", candidateId: "c", pivotId: "p2", label: "b" })).toBe(true);
    t.drag.move({ x: 3500, y: 7 });
    expect(t.drag.getPreview()?.lightweightConflict).toBeNull();
    const done = t.drag.completeDrag();
    t.answer(valid);
    await done;
    expect(t.settings().constraints.items).toEqual([{ id: expect.stringMatching(/^wave-point-[0-9a-f]{16}$/), strength: "hard", target: { kind: "point", label: "b", timeMs: 3500, price: 7 } }]);
    expect(t.deps.forceRequest).toHaveBeenCalledTimes(1);
    expect(t.drag.getDragState()).toBeNull();
  });

  it("locks a point released inside its own bar, off the pivot, at that bar's pivot so the analysis can resolve it", async () => {
    const t = setup();
    await t.drag.startDrag({ kind: "node", candidateId: "c", pivotId: "p2", label: "b" });
    // The node's bar, 22 px away from its pivot: clear of the snapping radius, so the raw point is validated.
    t.drag.move({ x: 3000, y: 30 });
    expect(t.drag.getPreview()?.snappedPivotId).toBeNull();
    const done = t.drag.completeDrag();
    t.answer({ ...valid, normalizedAnchors: [{ label: "b", timeMs: 3000, price: 30 }] });
    await done;
    expect(t.settings().constraints.items.map((c) => c.target)).toEqual([{ kind: "point", label: "b", timeMs: 3000, price: 8 }]);
    expect(t.deps.forceRequest).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the nearest pivot of the node's kind on that bar", [{ id: "h", timeMs: 3000, price: 7.6, kind: "high" }, { id: "l", timeMs: 3000, price: 8, kind: "low" }, { id: "l2", timeMs: 3000, price: 5, kind: "low" }], "low", { timeMs: 3000, price: 8 }],
    ["a bar whose only pivot is of the other kind keeps the point", [{ id: "h", timeMs: 3000, price: 9, kind: "high" }], "low", { timeMs: 3000, price: 7.5 }],
    ["a bar without a pivot keeps the point", [{ id: "x", timeMs: 2000, price: 7.5 }], undefined, { timeMs: 3000, price: 7.5 }],
  ])("a released point is locked on %s", (_name, pivots, kind, at) => {
    expect(onVisiblePivot({ timeMs: 3000, price: 7.5 }, pivots, kind)).toEqual(at);
  });

  it("ignores the reply when the cursor moved during validation", async () => {
    const t = setup();
    await t.drag.startDrag({ kind: "node", candidateId: "c", pivotId: "p2", label: "b" });
    t.drag.move({ x: 3500, y: 7 });
    const done = t.drag.completeDrag();
    t.moveCursor();
    t.answer(valid);
    await done;
    expect(t.settings().constraints.items).toEqual([]);
    expect(t.deps.forceRequest).not.toHaveBeenCalled();
  });

  it("marks a point dragged onto its neighbour's time and still sends it", async () => {
    const t = setup();
    await t.drag.startDrag({ kind: "node", candidateId: "c", pivotId: "p2", label: "b" });
    t.drag.move({ x: 2000, y: 50 });
    expect(t.drag.getPreview()?.lightweightConflict).toBe("duplicateTimestamp");
    void t.drag.completeDrag();
    expect(t.deps.validate).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a count in order is submitted as the teaching answer", { x: 3500, y: 7 }, [3500], null],
    ["a point on its neighbour's time is refused before any request", { x: 2000, y: 50 }, null, TEACHING_ANCHORS_INVALID],
  ])("in teaching mode, %s and never validated or kept", async (_name, to, submittedTimes, notice) => {
    let on = true;
    const teaching = { enabled: () => on, started: vi.fn(), submit: vi.fn() };
    const t = setup(teaching);
    await t.drag.startDrag({ kind: "node", candidateId: "c", pivotId: "p2", label: "b" });
    expect(teaching.started).toHaveBeenCalledTimes(1);
    // Whether a drag teaches is decided when it starts.
    on = false;
    t.drag.move(to);
    await t.drag.completeDrag();
    expect(teaching.submit.mock.calls.map(([id, anchors]) => [id, anchors[2].timeMs])).toEqual(submittedTimes ? [["c", submittedTimes[0]]] : []);
    if (submittedTimes) expect(teaching.submit.mock.calls[0][1].map((a: { label: string }) => a.label)).toEqual(["origin", "a", "b", "c"]);
    expect(t.deps.onNotice).toHaveBeenCalledTimes(notice ? 1 : 0);
    if (notice) expect(t.deps.onNotice).toHaveBeenCalledWith(notice);
    expect(t.deps.validate).not.toHaveBeenCalled();
    expect(t.settings().constraints.items).toEqual([]);
    expect(t.drag.getDragState()).toBeNull();
  });

  it("snaps to a pivot within 10 px", async () => {
    const t = setup();
    await t.drag.startDrag({ kind: "node", candidateId: "c", pivotId: "p2", label: "b" });
    t.drag.move({ x: 3995, y: 18 });
    expect(t.drag.getPreview()).toMatchObject({ snappedPivotId: "p3", preview: { timeMs: 4000, price: 16 } });
  });
});
