import { describe, expect, it } from "vitest";
import {
  CONTEXT_INVALID, EMPTY_DRAFT, WaveTeachingController, buildTeachingAnswer, exerciseCandidate, gradeOfShownAnswer, linkedCheckpoint, offeredExercises, parseDraftInput, teachingAttempt, teachingContext,
  teachingFeedback, teachingStatusLine,
} from "./teaching";
import { visibleEndMs } from "./analysisCursor";
import type { TeachingEvaluation } from "./teaching";
import type { TeachingAnswer, WaveTeachingContext } from "./teaching";
import type { WaveCheckpoint } from "./waveRecords";

const context: WaveTeachingContext = { projectId: 7, cursorIndex: 120, primaryGranularity: "5m", ruleSet: "classic-v2", analysisGeneration: 10, dataRevision: "r1" };
const answer: TeachingAnswer = {
  patternType: "zigzag", direction: "up",
  anchors: [{ anchorId: "p0", label: "origin", timeMs: 1, price: 1 }, { anchorId: "p1", label: "a", timeMs: 2, price: 2 }],
  ...EMPTY_DRAFT, consideredCandidateIds: ["c1"],
};
const scores = { ruleValidity: 90, structure: 80, fibonacci: 70, timing: 60, degree: 50, risk: 40, alternatives: 30 };
function reply(generation: number, over: Record<string, unknown> = {}) {
  return {
    schemaVersion: 1, evaluationProfile: "classic-v2-teaching-v1", exercise: "free",
    context: { projectId: 7, cursorIndex: 120, cursorTimeMs: 6000, dataRevision: "r1", generation, resultFingerprint: `fp${generation}` },
    result: "invalid", acceptedAlternative: false, scores, matchedCandidateIds: ["c1"], feedbackRuleIds: ["ZZ-H-002"],
    findings: [{ registryId: "ZZ-H-002", messageKey: "wave.classic.zigzag.waveBOrigin", status: "failed", actual: 1 }],
    normalizedAnchors: [{ anchorId: "p0" }], warnings: ["w"], ...over,
  };
}

/** A controller whose backend answers each request when the test says so. */
function harness() {
  const pending: { request: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const controller = new WaveTeachingController((request) => new Promise((resolve, reject) => pending.push({ request, resolve, reject })));
  controller.setContext(context);
  return { controller, pending };
}

describe("teaching controller", () => {
  it.each([
    ["equal to the analysis generation", 10, "stale"],
    ["above it", 11, "accepted"],
    ["not an integer", 11.5, "stale"],
  ])("a reply whose generation is %s is %s", async (_name, generation, kind) => {
    const { controller, pending } = harness();
    const done = controller.submit(answer);
    expect(controller.getState().status).toBe("submitting");
    pending[0].resolve(reply(generation));
    expect((await done).kind).toBe(kind);
    expect(controller.getState().status).toBe(kind === "accepted" ? "ready" : "idle");
  });

  it.each([
    ["the profile of another rule set", { evaluationProfile: "classic-v3-teaching-v1" }],
    ["another exercise", { exercise: "impulse" }],
    ["schema version 2", { schemaVersion: 2 }],
    ["another cursor", { context: { ...reply(11).context, cursorIndex: 121 } }],
  ])("drops a reply with %s", async (_name, over) => {
    const { controller, pending } = harness();
    const done = controller.submit(answer);
    pending[0].resolve(reply(11, over));
    expect((await done).kind).toBe("stale");
  });

  it("sends the teaching request built from its context and exercise", async () => {
    const { controller, pending } = harness();
    void controller.submit({ ...answer, constraints: { constraintsVersion: 1, constraintsRevision: 3, constraints: [], pinnedCandidate: null } });
    expect(pending[0].request).toMatchObject({
      projectId: 7, primaryGranularity: "5m", ruleSet: "classic-v2", analysisScope: "teaching", exercise: "free",
      constraintsVersion: 1, constraintsRevision: 3, overrides: null, relativeDegreeAnswer: null, consideredCandidateIds: ["c1"],
    });
  });

  it.each([
    ["the exercise changes", (c: WaveTeachingController) => c.setExercise("abc")],
    ["the context changes", (c: WaveTeachingController) => c.setContext({ ...context, analysisGeneration: 11 })],
    ["the controller is cleared", (c: WaveTeachingController) => c.clear()],
    ["the controller is disposed", (c: WaveTeachingController) => c.dispose()],
  ])("makes the reply stale when %s during a submission", async (_name, act) => {
    const { controller, pending } = harness();
    const done = controller.submit(answer);
    act(controller);
    pending[0].resolve(reply(50));
    expect(await done).toEqual({ kind: "stale" });
    expect(controller.getState().evaluation).toBeNull();
  });

  it("needs a rising generation for a second submission at one cursor", async () => {
    const { controller, pending } = harness();
    const first = controller.submit(answer);
    pending[0].resolve(reply(12));
    expect((await first).kind).toBe("accepted");
    const again = controller.submit(answer);
    pending[1].resolve(reply(12));
    expect((await again).kind).toBe("stale");
    const third = controller.submit(answer);
    pending[2].resolve(reply(13));
    expect((await third).kind).toBe("accepted");
  });

  it("turns failures into error records: discard is stale, others fail; no context fails at once", async () => {
    const { controller, pending } = harness();
    const discarded = controller.submit(answer);
    pending[0].reject({ code: "SUPERSEDED", handling: "discard", message: "x" });
    expect(await discarded).toEqual({ kind: "stale" });
    const failed = controller.submit(answer);
    pending[1].reject(new Error("boom"));
    expect(await failed).toEqual({ kind: "failed", error: { code: "INTERNAL_ERROR", handling: "report", message: "boom" } });
    expect(controller.getState().status).toBe("error");

    controller.setContext(null);
    expect(await controller.submit(answer)).toEqual({ kind: "failed", error: { code: "CURSOR_UNAVAILABLE", handling: "userAction", message: "wave teaching requires an active replay context" } });
    expect(pending).toHaveLength(2);
  });

  it("hides rules and candidates at hint level off, keeps status and scores, and shows all again without a request", async () => {
    const { controller, pending } = harness();
    const done = controller.submit(answer);
    pending[0].resolve(reply(11));
    await done;
    controller.setHintLevel("off");
    const off = controller.getState();
    expect(off.status).toBe("ready");
    expect(off.feedback).toMatchObject({ result: "invalid", scores, ruleFeedbackIds: [], findings: [], matchedCandidateIds: [], normalizedAnchors: [], warnings: [] });
    expect(teachingStatusLine(true, off)).toEqual({ text: "规则无效", tone: "danger" });
    controller.setHintLevel("explanation");
    expect(controller.getState().feedback).toMatchObject({ ruleFeedbackIds: ["ZZ-H-002"], matchedCandidateIds: ["c1"], normalizedAnchors: [{ anchorId: "p0" }], warnings: ["w"] });
    expect(pending).toHaveLength(1);
    expect(controller.getState().revision).toBeGreaterThan(off.revision);
  });
});

describe("teaching while playing", () => {
  // The analysis on screen moves on with playback; the answer was drawn on the one at cursor 120.
  const later = (cursorIndex: number, analysisGeneration: number) => ({ ...context, cursorIndex, analysisGeneration });
  function playing() {
    const h = harness();
    h.controller.setContext(context, true);
    return h;
  }

  it("grades an answer at the cursor the backend pinned on arrival, while newer analyses arrive", async () => {
    const { controller, pending } = playing();
    const done = controller.submit(answer);
    controller.setContext(later(126, 12), true);
    controller.setContext(later(131, 14), true);
    pending[0].resolve(reply(13, { context: { ...reply(13).context, cursorIndex: 123 } }));
    const out = await done;
    expect(out.kind).toBe("accepted");
    expect(out.kind === "accepted" && out.evaluation.context.cursorIndex).toBe(123);
    // The grade stays on screen as playback brings the next analysis.
    controller.setContext(later(140, 16), true);
    expect(controller.getState()).toMatchObject({ status: "ready", context: later(140, 16) });
  });

  it("names the answer and the cursor a kept grade graded, and tells it from the answer shown later", async () => {
    const { controller, pending } = playing();
    const done = controller.submit(answer, { candidateId: "c1", label: "平台调整 · 候选 #2" });
    pending[0].resolve(reply(13, { context: { ...reply(13).context, cursorIndex: 123, cursorTimeMs: 6300 } }));
    expect((await done).kind).toBe("accepted");
    expect(controller.getState().graded).toEqual({ candidateId: "c1", label: "平台调整 · 候选 #2", cursorIndex: 123, cursorTimeMs: 6300, submittedAt: context });
    // Until the next analysis it is the grade of the answer on screen, and of no other candidate.
    expect([gradeOfShownAnswer(controller.getState(), "c1"), gradeOfShownAnswer(controller.getState(), "c4")]).toEqual([true, false]);
    // Playback brings the next analysis: the grade stays with its name and cursor, but it is no longer the shown answer's,
    // even where the candidate keeps its id.
    controller.setContext(later(140, 16), true);
    expect(controller.getState()).toMatchObject({ status: "ready", graded: { label: "平台调整 · 候选 #2", cursorIndex: 123 } });
    expect(gradeOfShownAnswer(controller.getState(), "c1")).toBe(false);
    // A grade goes with its evaluation.
    controller.clear();
    expect(controller.getState().graded).toBeNull();
    expect(gradeOfShownAnswer(controller.getState(), null)).toBe(false);
  });

  it.each([
    ["a cursor before the submitted one", { context: { ...reply(13).context, cursorIndex: 119 } }],
    ["another data revision", { context: { ...reply(13).context, dataRevision: "r2" } }],
  ])("drops a reply with %s", async (_name, over) => {
    const { controller, pending } = playing();
    const done = controller.submit(answer);
    pending[0].resolve(reply(13, over));
    expect((await done).kind).toBe("stale");
  });

  it.each([
    ["another timeframe", { ...later(126, 12), primaryGranularity: "1h" }, true],
    ["a pause (the context is set without following)", later(126, 12), false],
  ])("starts over on %s", async (_name, next, following) => {
    const { controller, pending } = playing();
    const done = controller.submit(answer);
    controller.setContext(next, following);
    pending[0].resolve(reply(13, { context: { ...reply(13).context, cursorIndex: 123 } }));
    expect(await done).toEqual({ kind: "stale" });
  });
});

describe("teaching inputs", () => {
  it.each([
    ["relativeDegreeAnswer", "2", 2],
    ["relativeDegreeAnswer", "2.5", null],
    ["relativeDegreeAnswer", "-16", -16],
    ["relativeDegreeAnswer", "17", null],
    ["targetPriceAnswer", "1.2345", 1.2345],
    ["targetPriceAnswer", "  ", null],
    ["invalidationPriceAnswer", "abc", null],
    ["invalidationPriceAnswer", "Infinity", null],
  ] as const)("%s typed as %j holds %s", (field, text, value) => {
    expect(parseDraftInput(field, text)).toBe(value);
  });

  it.each([
    ["classic-v5", true, ["free", "degree", "invalidation"]],
    ["classic-v4", true, ["free", "degree", "invalidation", "target"]],
    ["classic-v5", false, ["free", "impulse", "diagonal", "abc", "flat", "triangle", "degree", "invalidation"]],
    ["classic-v1", false, ["free", "impulse", "abc", "flat", "triangle", "degree", "invalidation", "target"]],
    ["classic-v3", false, ["free", "impulse", "diagonal", "abc", "flat", "triangle", "degree", "invalidation", "target"]],
  ] as const)("%s with a combination %s offers %j", (ruleSet, combination, exercises) => {
    expect(offeredExercises(ruleSet, combination)).toEqual(exercises);
  });

  it("accepts only a complete context", () => {
    expect(teachingContext(context)).toEqual(context);
    for (const bad of [{ ...context, projectId: 0 }, { ...context, dataRevision: "" }, { ...context, cursorIndex: -1 }, null]) {
      expect(() => teachingContext(bad)).toThrow(CONTEXT_INVALID);
    }
  });

  it.each([
    [{ result: "valid", acceptedAlternative: true, findings: [] }, "有效备选已接受", "success"],
    [{ result: "inconclusive", findings: [{ status: "unavailable", actual: { verifiedCombinationLevelFormula: false } }] }, "组合级公式未验证，结果保持未定", "warning"],
    [{ result: "inconclusive", findings: [] }, "规则有效，当前候选未收录", "warning"],
    [{ result: "incomplete", findings: [] }, "答案尚未完成", "warning"],
  ])("a ready feedback %j reads %s", (feedback, text, tone) => {
    expect(teachingStatusLine(true, { status: "ready", error: null, feedback: feedback as never })).toEqual({ text, tone });
  });
});

describe("the verdict of an invalid answer", () => {
  const all100 = { ruleValidity: 100, structure: 100, fibonacci: 40, timing: 30, degree: 0, risk: 0, alternatives: 0 };
  // Status, rule text and scores of one grade: the status names a failed rule only when one failed.
  it.each([
    ["a flat answered in the impulse exercise", "impulse", [], all100, "答案不是练习要求的五浪推动"],
    ["an impulse answered in the abc exercise", "abc", [], all100, "答案不是练习要求的 ABC 锯齿调整"],
    ["a valid count with a wrong degree", "degree", [], all100, "规则有效，浪级答案不正确"],
    ["a valid count with a wrong invalidation", "invalidation", [], all100, "规则有效，失效位答案不正确"],
    ["a valid count with a wrong target", "target", [], all100, "规则有效，目标位答案不正确"],
    ["a failed hard rule", "impulse", ["IM-H-003"], { ...all100, ruleValidity: 88 }, "规则无效"],
    ["a count that fails its checks before any rule", "free", [], { ...all100, ruleValidity: 0 }, "规则无效"],
  ] as const)("%s reads the cause", (_name, exercise, feedbackRuleIds, scores, text) => {
    const e = readEvaluationFixture({ exercise, result: "invalid", feedbackRuleIds: [...feedbackRuleIds], scores });
    for (const hint of ["off", "rules"] as const) {
      const feedback = teachingFeedback(e, hint);
      expect(teachingStatusLine(true, { status: "ready", error: null, feedback, evaluation: e })).toEqual({ text, tone: "danger" });
    }
  });
});

describe("the answer an exercise starts from", () => {
  const flat = { id: "f", patternType: "flat", rank: 1 };
  const impulse = { id: "i", patternType: "impulse", rank: 3 };
  const earlier = { id: "i2", patternType: "impulse", rank: 2 };
  const zigzag = { id: "z", patternType: "zigzag", rank: 4 };
  it.each([
    ["the impulse exercise: the best-ranked impulse, not the top flat", "impulse", flat, [flat, impulse, earlier, zigzag], "i2"],
    ["the impulse exercise with an impulse on screen", "impulse", impulse, [flat, impulse, earlier], "i"],
    ["the flat exercise keeps the flat on screen", "flat", flat, [flat, impulse], "f"],
    ["the abc exercise takes the zigzag", "abc", flat, [flat, zigzag], "z"],
    ["the free exercise keeps what is on screen", "free", flat, [flat, impulse], "f"],
    ["no count of the asked pattern: the one on screen", "triangle", flat, [flat, impulse], "f"],
  ] as const)("%s", (_name, exercise, viewed, candidates, id) => {
    expect(exerciseCandidate(exercise, viewed, candidates)?.id).toBe(id);
  });
});

function readEvaluationFixture(over: Partial<TeachingEvaluation>): TeachingEvaluation {
  return {
    schemaVersion: 1, evaluationProfile: "classic-v2-teaching-v1", exercise: "free",
    context: { projectId: 7, cursorIndex: 120, cursorTimeMs: 6000, dataRevision: "r1", generation: 11, resultFingerprint: "fp" },
    result: "valid", acceptedAlternative: false, scores, matchedCandidateIds: [], feedbackRuleIds: [], findings: [], normalizedAnchors: [], warnings: [], ...over,
  };
}

describe("stored attempts", () => {
  const checkpoint = (id: string, trigger: WaveCheckpoint["trigger"], over: Partial<WaveCheckpoint> = {}) =>
    ({ id, trigger, sourceId: null, timeMs: 6000, cursorIndex: 120, granularity: "5m", candidateId: "c1" , ...over }) as WaveCheckpoint;

  it("links the checkpoint of the same moment by trigger order, then id", () => {
    const list = [checkpoint("z", "bookmark"), checkpoint("b", "positionOpen"), checkpoint("a", "positionOpen"), checkpoint("c", "positionClose", { timeMs: 6001 }), checkpoint("d", "positionClose", { granularity: "1h" })];
    expect(linkedCheckpoint(list, 120, 6000, "5m")?.id).toBe("a");
    expect(linkedCheckpoint(list, 120, -1, "5m")).toBeNull();
  });

  it("gives two submissions at one cursor different ids and keeps the completion after the start", async () => {
    const { controller, pending } = harness();
    const ids: string[] = [];
    for (const [i, generation] of [11, 12].entries()) {
      const done = controller.submit(answer);
      pending[i].resolve(reply(generation));
      const out = await done;
      if (out.kind !== "accepted") throw new Error("not accepted");
      const made = teachingAttempt({ evaluation: out.evaluation, hintLevel: "rules", granularity: "5m", startedAtMs: 5000, completedAtMs: 4000, checkpoints: [checkpoint("k", "manualSave")] });
      if (!made.ok) throw new Error(made.error);
      expect(made.value).toMatchObject({ completedAtMs: 5000, checkpointId: "k", evaluationFingerprint: `fp${generation}`, result: "invalid" });
      ids.push(made.value.id);
    }
    expect(ids).toEqual(["wave:attempt:7:120:11:5000", "wave:attempt:7:120:12:5000"]);
  });

  it.each([
    [{ startedAtMs: -1 }, "Wave teaching start time is invalid"],
    [{ completedAtMs: 1.5 }, "Wave teaching completion time is invalid"],
  ])("refuses %j", async (over, error) => {
    const { controller, pending } = harness();
    const done = controller.submit(answer);
    pending[0].resolve(reply(11));
    const out = await done;
    if (out.kind !== "accepted") throw new Error("not accepted");
    expect(teachingAttempt({ evaluation: out.evaluation, hintLevel: "rules", granularity: "5m", startedAtMs: 1, completedAtMs: 2, checkpoints: [], ...over })).toEqual({ ok: false, error });
  });
});

describe("the answer on screen", () => {
  const pivots = ["p0", "p1", "p2", "p3"].map((id, i) => ({ id, timeMs: 1000 * (i + 1), price: 1 + i / 10 }));
  const source = {
    projectId: 7, cursorIndex: 120, primaryGranularity: "5m", generation: 10, dataRevision: "r1", visibleEndExclusiveMs: 5000, pivots,
    candidate: { id: "c1", patternType: "zigzag", direction: "up", pivotIds: ["p0", "p1", "p2", "p3"] },
    comparedCandidateId: "c2",
  };
  const ctx = { ...context, primaryGranularity: "5m" };

  it("pairs the candidate's pivots with the pattern's labels and adds the draft and the compared candidate", () => {
    expect(buildTeachingAnswer(true, ctx, source, { ...EMPTY_DRAFT, relativeDegreeAnswer: 2 })).toEqual({
      patternType: "zigzag", direction: "up",
      anchors: [
        { anchorId: "p0", label: "origin", timeMs: 1000, price: 1 },
        { anchorId: "p1", label: "a", timeMs: 2000, price: 1.1 },
        { anchorId: "p2", label: "b", timeMs: 3000, price: 1.2 },
        { anchorId: "p3", label: "c", timeMs: 4000, price: 1.3 },
      ],
      relativeDegreeAnswer: 2, invalidationPriceAnswer: null, targetPriceAnswer: null, consideredCandidateIds: ["c1", "c2"],
    });
  });

  it.each([
    ["teaching off", false, ctx, source],
    ["no context (the analysis runs for another cursor)", true, null, source],
    ["another generation", true, { ...ctx, analysisGeneration: 9 }, source],
    ["an unknown pattern", true, ctx, { ...source, candidate: { ...source.candidate, patternType: "none" } }],
    ["no direction", true, ctx, { ...source, candidate: { ...source.candidate, direction: "sideways" } }],
    ["a missing pivot", true, ctx, { ...source, candidate: { ...source.candidate, pivotIds: ["p0", "p1", "p2", "gone"] } }],
    ["too few anchors", true, ctx, { ...source, candidate: { ...source.candidate, pivotIds: ["p0", "p1", "p2"] } }],
    ["an anchor at the visible end", true, ctx, { ...source, visibleEndExclusiveMs: 4000 }],
    ["a repeated anchor", true, ctx, { ...source, dragged: [0, 1, 1, 3].map((i, k) => ({ anchorId: `p${i}`, label: ["origin", "a", "b", "c"][k], timeMs: 1000 + k, price: 1 })) }],
    ["times not rising", true, ctx, { ...source, dragged: [0, 1, 2, 3].map((i) => ({ anchorId: `p${i}`, label: ["origin", "a", "b", "c"][i], timeMs: i === 2 ? 1500 : 2000 + i, price: 1 })) }],
    ["labels out of order", true, ctx, { ...source, dragged: [0, 1, 2, 3].map((i) => ({ anchorId: `p${i}`, label: ["origin", "b", "a", "c"][i], timeMs: 1000 + i, price: 1 })) }],
  ] as const)("gives no answer with %s", (_name, enabled, c, src) => {
    expect(buildTeachingAnswer(enabled, c, src as never, EMPTY_DRAFT)).toBeNull();
  });

  // A jump that reveals a tick on a bar boundary: the forming bar starts at that tick, and the
  // backend's end, floored to milliseconds, is the tick's own millisecond.
  it.each([
    ["the end floored onto the last revealed tick", { cursorTimeMs: 4000, visibleEndExclusiveMs: 4000 }, 4001],
    ["an end past the last revealed tick", { cursorTimeMs: 4000, visibleEndExclusiveMs: 4001 }, 4001],
    ["no cursor time", { visibleEndExclusiveMs: 4000 }, 4000],
    ["no end", { cursorTimeMs: 4000 }, 99],
    ["an end before the cursor time", { cursorTimeMs: 4000, visibleEndExclusiveMs: 2500 }, 2500],
    ["neither", {}, 99],
  ])("keeps the last revealed tick's millisecond visible: %s", (_name, context, end) => {
    expect(visibleEndMs(context, 99)).toBe(end);
  });

  it("answers a count whose last point is the forming bar of the last revealed tick", () => {
    const end = visibleEndMs({ cursorTimeMs: 4000, visibleEndExclusiveMs: 4000 }, 4001);
    expect(buildTeachingAnswer(true, ctx, { ...source, visibleEndExclusiveMs: end }, EMPTY_DRAFT)?.anchors.at(-1)?.timeMs).toBe(4000);
  });
});
