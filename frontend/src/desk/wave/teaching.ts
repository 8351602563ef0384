// Teaching mode: the user's count of the current candidate is graded by the
// backend, and the page shows as much of the grade as the chosen hint level
// allows. Replies are only trusted for the exercise and replay moment they
// were asked for: anything that arrives after the context moved on, or that
// does not prove it was computed after the analysis the user looked at, is
// dropped as stale rather than shown against the wrong chart.
import { EXERCISES, HINT_LEVELS, RESULTS, PATTERN_SINCE, SCORE_AXES, byteCompare, labelSequence, readTeaching } from "./waveRecords";
import type { ScoreAxis, WaveCheckpoint, WaveTeachingAttempt } from "./waveRecords";
import { waveTeachingTexts as TT } from "../../i18n/waveTeaching";

export type Exercise = (typeof EXERCISES)[number];
export type HintLevel = (typeof HINT_LEVELS)[number];
export type TeachingResult = (typeof RESULTS)[number];
export type TeachingStatus = "idle" | "submitting" | "ready" | "error";

export interface WaveTeachingContext {
  projectId: number;
  cursorIndex: number;
  primaryGranularity: string;
  ruleSet: string;
  analysisGeneration: number;
  dataRevision: string;
}

export interface WaveErrorRecord {
  code: string;
  handling: string;
  message: string;
}

export interface TeachingFinding {
  registryId: string | null;
  messageKey: string | null;
  status: string;
  actual: unknown;
  [key: string]: unknown;
}

export interface TeachingEvaluation {
  schemaVersion: 1;
  evaluationProfile: string;
  exercise: Exercise;
  context: { projectId: number; cursorIndex: number; cursorTimeMs: number; dataRevision: string; generation: number; resultFingerprint: string };
  result: TeachingResult;
  acceptedAlternative: boolean;
  scores: Record<ScoreAxis, number>;
  matchedCandidateIds: string[];
  feedbackRuleIds: string[];
  findings: TeachingFinding[];
  normalizedAnchors: unknown[];
  warnings: unknown[];
}

export interface Disclosure {
  rules: boolean;
  guidance: boolean;
  candidates: boolean;
  explanation: boolean;
}

export interface WaveTeachingFeedback {
  hintLevel: HintLevel;
  disclosure: Disclosure;
  evaluationFingerprint: string;
  evaluationProfile: string;
  exercise: Exercise;
  result: TeachingResult;
  acceptedAlternative: boolean;
  scores: Record<ScoreAxis, number>;
  ruleFeedbackIds: string[];
  findings: TeachingFinding[];
  normalizedAnchors: unknown[];
  matchedCandidateIds: string[];
  warnings: unknown[];
}

/** The answer as the panel named it when it was submitted. */
export interface AnswerSubject {
  candidateId: string | null;
  label: string | null;
}

/**
 * What the grade on screen graded: the answer, the cursor the backend graded
 * it at (with its time) and the teaching moment it was submitted at. While
 * playing, the answer shown moves on under a kept grade; this is what tells
 * the two apart.
 */
export interface GradedAnswer extends AnswerSubject {
  cursorIndex: number;
  cursorTimeMs: number;
  submittedAt: WaveTeachingContext;
}

export interface WaveTeachingState {
  status: TeachingStatus;
  context: WaveTeachingContext | null;
  exercise: Exercise;
  hintLevel: HintLevel;
  evaluation: TeachingEvaluation | null;
  feedback: WaveTeachingFeedback | null;
  /** Set with every accepted evaluation, cleared with it. */
  graded: GradedAnswer | null;
  error: WaveErrorRecord | null;
  revision: number;
}

export const INITIAL_TEACHING_STATE: WaveTeachingState = {
  status: "idle", context: null, exercise: "free", hintLevel: "rules", evaluation: null, feedback: null, graded: null, error: null, revision: 0,
};

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const count = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => typeof v === "string" && (list as readonly string[]).includes(v);
export const isExercise = (v: unknown): v is Exercise => oneOf(EXERCISES, v);
export const isHintLevel = (v: unknown): v is HintLevel => oneOf(HINT_LEVELS, v);

export const CONTEXT_INVALID = "Wave teaching replay context is invalid";

export function teachingContext(v: unknown): WaveTeachingContext {
  if (
    !isObj(v) || !count(v.projectId) || v.projectId < 1 || !count(v.cursorIndex) || typeof v.primaryGranularity !== "string" ||
    typeof v.ruleSet !== "string" || !count(v.analysisGeneration) || typeof v.dataRevision !== "string" || v.dataRevision === ""
  ) throw new Error(CONTEXT_INVALID);
  return {
    projectId: v.projectId, cursorIndex: v.cursorIndex, primaryGranularity: v.primaryGranularity,
    ruleSet: v.ruleSet, analysisGeneration: v.analysisGeneration, dataRevision: v.dataRevision,
  };
}

/** The same replay, timeframe, rule set and data: only the moment may differ. */
const sameLine = (a: WaveTeachingContext | null, b: WaveTeachingContext | null) =>
  a === b || (!!a && !!b && a.projectId === b.projectId && a.primaryGranularity === b.primaryGranularity && a.ruleSet === b.ruleSet && a.dataRevision === b.dataRevision);

const sameContext = (a: WaveTeachingContext | null, b: WaveTeachingContext | null) =>
  a === b || (sameLine(a, b) && a!.cursorIndex === b!.cursorIndex && a!.analysisGeneration === b!.analysisGeneration);

/**
 * Whether the grade on screen is the grade of the answer offered now: the
 * same candidate, submitted at the analysis the panel still shows. A grade
 * kept while playing moved on is another answer's.
 */
export function gradeOfShownAnswer(state: Pick<WaveTeachingState, "graded" | "context">, candidateId: string | null): boolean {
  const g = state.graded;
  return !!g && sameContext(g.submittedAt, state.context) && g.candidateId === candidateId;
}

/** A later analysis of the same line, as playback brings them. */
const movedOn = (from: WaveTeachingContext | null, to: WaveTeachingContext | null) =>
  !!from && !!to && sameLine(from, to) && to.cursorIndex >= from.cursorIndex && to.analysisGeneration >= from.analysisGeneration;

/** The exercises a rule set can grade for the kind of candidate in view. */
export function offeredExercises(ruleSet: string, combination: boolean): Exercise[] {
  if (combination && ruleSet === "classic-v4") return ["free", "degree", "invalidation", "target"];
  if (combination && ruleSet === "classic-v5") return ["free", "degree", "invalidation"];
  if (ruleSet === "classic-v5") return EXERCISES.filter((e) => e !== "target");
  if (ruleSet === "classic-v1") return EXERCISES.filter((e) => e !== "diagonal");
  return [...EXERCISES];
}

// ---- answer draft ----

export type DraftField = "relativeDegreeAnswer" | "invalidationPriceAnswer" | "targetPriceAnswer";
export const DRAFT_FIELDS: readonly DraftField[] = ["relativeDegreeAnswer", "invalidationPriceAnswer", "targetPriceAnswer"];
export type TeachingDraft = Record<DraftField, number | null>;
export const EMPTY_DRAFT: TeachingDraft = { relativeDegreeAnswer: null, invalidationPriceAnswer: null, targetPriceAnswer: null };

/** A draft value as kept: a degree is an integer in −16..16, a price any finite number. */
export function draftValue(field: DraftField, v: unknown): number | null {
  if (typeof v !== "number" || !Number.isFinite(v)) return null;
  if (field === "relativeDegreeAnswer") return Number.isInteger(v) && v >= -16 && v <= 16 ? v : null;
  return v;
}

/** What a typed field holds: empty or unreadable text is no answer. */
export function parseDraftInput(field: DraftField, text: string): number | null {
  const t = text.trim();
  return t === "" ? null : draftValue(field, Number(t));
}

export function normalizeDraft(v: unknown): TeachingDraft {
  const o = isObj(v) ? v : {};
  return { relativeDegreeAnswer: draftValue("relativeDegreeAnswer", o.relativeDegreeAnswer), invalidationPriceAnswer: draftValue("invalidationPriceAnswer", o.invalidationPriceAnswer), targetPriceAnswer: draftValue("targetPriceAnswer", o.targetPriceAnswer) };
}

// ---- feedback ----

const DISCLOSURE: Record<HintLevel, Disclosure> = {
  off: { rules: false, guidance: false, candidates: false, explanation: false },
  rules: { rules: true, guidance: false, candidates: false, explanation: false },
  guided: { rules: true, guidance: true, candidates: false, explanation: false },
  candidates: { rules: true, guidance: true, candidates: true, explanation: false },
  explanation: { rules: true, guidance: true, candidates: true, explanation: true },
};

export function teachingFeedback(e: TeachingEvaluation, hintLevel: HintLevel): WaveTeachingFeedback {
  const d = DISCLOSURE[hintLevel];
  return {
    hintLevel,
    disclosure: d,
    evaluationFingerprint: e.context.resultFingerprint,
    evaluationProfile: e.evaluationProfile,
    exercise: e.exercise,
    result: e.result,
    acceptedAlternative: e.acceptedAlternative,
    scores: e.scores,
    ruleFeedbackIds: d.rules ? e.feedbackRuleIds : [],
    findings: d.rules ? e.findings : [],
    normalizedAnchors: d.guidance ? e.normalizedAnchors : [],
    matchedCandidateIds: d.candidates ? e.matchedCandidateIds : [],
    warnings: d.explanation ? e.warnings : [],
  };
}

export type StatusTone = "muted" | "busy" | "danger" | "success" | "warning";

/** What an exercise asks for, as its verdict names it when an answer passes every rule and still misses it. */
const MISSED_ASK: Partial<Record<Exercise, string>> = TT.missedAsk;

/**
 * Why an answer is invalid. A failed hard rule makes the rules invalid; an
 * answer that passes every rule is invalid only for what the exercise asked:
 * another pattern than the one asked for, or a wrong degree, invalidation or
 * target answer.
 */
function invalidVerdict(e: TeachingEvaluation | null, f: WaveTeachingFeedback): string {
  const failedRules = (e?.feedbackRuleIds ?? f.ruleFeedbackIds).length > 0 || (e?.scores ?? f.scores).ruleValidity < 100;
  if (failedRules) return TT.invalidVerdict;
  return MISSED_ASK[f.exercise] ?? TT.invalidVerdict;
}

/** The teaching tab's one-line verdict. */
export function teachingStatusLine(enabled: boolean, state: Pick<WaveTeachingState, "status" | "feedback" | "error"> & { evaluation?: TeachingEvaluation | null }): { text: string; tone: StatusTone; detail?: string } {
  if (!enabled) return { text: TT.teachingOff, tone: "muted" };
  if (state.status === "submitting") return { text: TT.evaluating, tone: "busy" };
  if (state.status === "error") return { text: TT.evaluationFailed, tone: "danger", detail: state.error?.message };
  const f = state.feedback;
  if (state.status === "idle" || !f) return { text: TT.awaitingAnswer, tone: "muted" };
  switch (f.result) {
    case "valid":
      return { text: f.acceptedAlternative ? TT.alternativeAccepted : TT.rulesValid, tone: "success" };
    case "invalid":
      return { text: invalidVerdict(state.evaluation ?? null, f), tone: "danger" };
    case "inconclusive": {
      // The verdict does not depend on the hint level: read the findings from the evaluation where it is at hand.
      const findings = state.evaluation?.findings ?? f.findings;
      const unverified = findings.some((x) => x.status === "unavailable" && isObj(x.actual) && x.actual.verifiedCombinationLevelFormula === false);
      return { text: unverified ? TT.compositeUnverified : TT.validNotListed, tone: "warning" };
    }
    default:
      return { text: TT.answerIncomplete, tone: "warning" };
  }
}

// ---- the reply ----

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** Reads a reply into an evaluation, or null when its shape is not one. */
export function readEvaluation(v: unknown): TeachingEvaluation | null {
  if (!isObj(v) || !isObj(v.context) || !isObj(v.scores)) return null;
  const c = v.context;
  if (!count(c.projectId) || !count(c.cursorIndex) || typeof c.dataRevision !== "string" || typeof c.generation !== "number") return null;
  if (!oneOf(RESULTS, v.result) || !isExercise(v.exercise) || typeof v.evaluationProfile !== "string") return null;
  const scores = {} as Record<ScoreAxis, number>;
  for (const axis of SCORE_AXES) {
    const s = v.scores[axis];
    if (typeof s !== "number" || !Number.isFinite(s)) return null;
    scores[axis] = s;
  }
  return {
    schemaVersion: v.schemaVersion as 1,
    evaluationProfile: v.evaluationProfile,
    exercise: v.exercise,
    context: {
      projectId: c.projectId, cursorIndex: c.cursorIndex, cursorTimeMs: typeof c.cursorTimeMs === "number" ? c.cursorTimeMs : -1,
      dataRevision: c.dataRevision, generation: c.generation, resultFingerprint: typeof c.resultFingerprint === "string" ? c.resultFingerprint : "",
    },
    result: v.result,
    acceptedAlternative: v.acceptedAlternative === true,
    scores,
    matchedCandidateIds: strings(v.matchedCandidateIds),
    feedbackRuleIds: strings(v.feedbackRuleIds),
    findings: (Array.isArray(v.findings) ? v.findings : []).filter(isObj).map((f) => ({
      ...f,
      registryId: typeof f.registryId === "string" ? f.registryId : null,
      messageKey: typeof f.messageKey === "string" ? f.messageKey : null,
      status: typeof f.status === "string" ? f.status : "",
      actual: f.actual,
    })),
    normalizedAnchors: Array.isArray(v.normalizedAnchors) ? v.normalizedAnchors : [],
    warnings: Array.isArray(v.warnings) ? v.warnings : [],
  };
}

export const TEACHING_FALLBACK_ERROR: WaveErrorRecord = { code: "INTERNAL_ERROR", handling: "report", message: "wave teaching evaluation failed" };
export const NO_CONTEXT_ERROR: WaveErrorRecord = { code: "CURSOR_UNAVAILABLE", handling: "userAction", message: "wave teaching requires an active replay context" };

/** A rejection as an error record; what cannot be read keeps the fallback's parts. */
export function errorRecord(v: unknown, fallback: WaveErrorRecord = TEACHING_FALLBACK_ERROR): WaveErrorRecord {
  const o = isObj(v) ? (isObj(v.error) ? v.error : v) : {};
  const pick = (x: unknown, d: string) => (typeof x === "string" && x !== "" ? x : d);
  const message = v instanceof Error ? v.message : typeof v === "string" ? v : o.message;
  return { code: pick(o.code, fallback.code), handling: pick(o.handling, fallback.handling), message: pick(message, fallback.message) };
}

// ---- the controller ----

export interface TeachingAnswer {
  patternType: string;
  direction: "up" | "down";
  anchors: { anchorId: string; label: string; timeMs: number; price: number }[];
  relativeDegreeAnswer: number | null;
  invalidationPriceAnswer: number | null;
  targetPriceAnswer: number | null;
  consideredCandidateIds: string[];
  constraints?: { constraintsVersion: number; constraintsRevision: number; constraints: unknown; pinnedCandidate: unknown };
}

export type SubmitOutcome =
  | { kind: "accepted"; evaluation: TeachingEvaluation; request: Record<string, unknown> }
  | { kind: "failed"; error: WaveErrorRecord }
  | { kind: "stale" };

export type EvaluatePort = (request: Record<string, unknown>) => Promise<unknown>;

export class WaveTeachingController {
  private state: WaveTeachingState = INITIAL_TEACHING_STATE;
  private token = 0;
  private disposed = false;
  // The last accepted generation per project, timeframe, rule set and data revision.
  private readonly accepted = new Map<string, number>();
  // Whether the last context came from a playing replay.
  private following = false;

  constructor(private readonly evaluate: EvaluatePort, private readonly onChange: (s: WaveTeachingState) => void = () => {}) {}

  getState(): WaveTeachingState {
    return this.state;
  }

  private set(patch: Partial<WaveTeachingState>) {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch, revision: this.state.revision + 1 };
    this.onChange(this.state);
  }

  private reset(patch: Partial<WaveTeachingState> = {}) {
    this.token++;
    this.set({ status: "idle", evaluation: null, feedback: null, graded: null, error: null, ...patch });
  }

  /**
   * While playing (`following`), each new analysis moves the context on; an
   * answer in flight and a grade on screen belong to the moment they were
   * submitted at and stay. Any other change starts over.
   */
  setContext(context: WaveTeachingContext | null, following = false) {
    this.following = following && context !== null;
    if (sameContext(context, this.state.context)) return;
    if (following && movedOn(this.state.context, context)) {
      this.set({ context });
      return;
    }
    this.reset({ context });
  }

  setExercise(exercise: Exercise) {
    if (exercise !== this.state.exercise) this.reset({ exercise });
  }

  setHintLevel(hintLevel: HintLevel) {
    if (hintLevel === this.state.hintLevel) return;
    const e = this.state.evaluation;
    this.set({ hintLevel, feedback: e ? teachingFeedback(e, hintLevel) : null });
  }

  clear() {
    this.reset();
  }

  dispose() {
    this.disposed = true;
    this.token++;
  }

  /** `subject` names the answer as the panel shows it; the grade keeps it with the cursor it was graded at. */
  async submit(answer: TeachingAnswer, subject: AnswerSubject = { candidateId: null, label: null }): Promise<SubmitOutcome> {
    if (this.disposed) return { kind: "stale" };
    const context = this.state.context;
    if (!context) {
      this.set({ status: "error", error: NO_CONTEXT_ERROR });
      return { kind: "failed", error: NO_CONTEXT_ERROR };
    }
    const exercise = this.state.exercise;
    const token = ++this.token;
    // Submitted while playing: the backend grades the answer at the cursor it
    // pins on arrival, which playback has reached by then.
    const following = this.following;
    const { constraints, ...rest } = answer;
    const request: Record<string, unknown> = {
      projectId: context.projectId, primaryGranularity: context.primaryGranularity, ruleSet: context.ruleSet, analysisScope: "teaching", exercise,
      ...rest, ...(constraints ?? {}), overrides: null,
    };
    this.set({ status: "submitting", error: null });
    let reply: unknown;
    try {
      reply = await this.evaluate(request);
    } catch (err) {
      if (this.isStale(token, exercise, context, following)) return { kind: "stale" };
      const error = errorRecord(err);
      if (error.handling === "discard") {
        this.set({ status: "idle" });
        return { kind: "stale" };
      }
      this.set({ status: "error", error });
      return { kind: "failed", error };
    }
    if (this.isStale(token, exercise, context, following)) return { kind: "stale" };
    const evaluation = this.acceptable(readEvaluation(reply), exercise, context, following);
    if (!evaluation) {
      this.set({ status: "idle" });
      return { kind: "stale" };
    }
    const graded: GradedAnswer = { ...subject, cursorIndex: evaluation.context.cursorIndex, cursorTimeMs: evaluation.context.cursorTimeMs, submittedAt: context };
    this.set({ status: "ready", evaluation, feedback: teachingFeedback(evaluation, this.state.hintLevel), graded, error: null });
    return { kind: "accepted", evaluation, request };
  }

  private isStale(token: number, exercise: Exercise, context: WaveTeachingContext, following: boolean) {
    const moved = following ? !sameLine(context, this.state.context) : !sameContext(context, this.state.context);
    return this.disposed || token !== this.token || exercise !== this.state.exercise || moved;
  }

  private acceptable(e: TeachingEvaluation | null, exercise: Exercise, c: WaveTeachingContext, following: boolean): TeachingEvaluation | null {
    if (!e || e.schemaVersion !== 1 || e.evaluationProfile !== `${c.ruleSet}-teaching-v1` || e.exercise !== exercise) return null;
    const cursorOk = following ? Number.isSafeInteger(e.context.cursorIndex) && e.context.cursorIndex >= c.cursorIndex : e.context.cursorIndex === c.cursorIndex;
    if (e.context.projectId !== c.projectId || !cursorOk || e.context.dataRevision !== c.dataRevision) return null;
    const key = JSON.stringify([c.projectId, c.primaryGranularity, c.ruleSet, c.dataRevision]);
    const g = e.context.generation;
    if (!Number.isSafeInteger(g) || g <= c.analysisGeneration || g <= (this.accepted.get(key) ?? -1)) return null;
    this.accepted.set(key, g);
    return e;
  }
}

// ---- the stored summary ----

const TRIGGER_ORDER = ["positionClose", "positionOpen", "bookmark", "sessionEnd", "manualSave", "candidatePromotion"] as const;

/** The checkpoint taken at the same moment and timeframe as the graded answer, if any. */
export function linkedCheckpoint(checkpoints: readonly WaveCheckpoint[], cursorIndex: number, cursorTimeMs: number, granularity: string): WaveCheckpoint | null {
  if (!count(cursorIndex) || !count(cursorTimeMs)) return null;
  const rank = (c: WaveCheckpoint) => TRIGGER_ORDER.indexOf(c.trigger);
  return (
    checkpoints
      .filter((c) => c.cursorIndex === cursorIndex && c.timeMs === cursorTimeMs && c.granularity === granularity)
      .sort((a, b) => rank(a) - rank(b) || byteCompare(a.id, b.id))[0] ?? null
  );
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

export function teachingAttempt(input: {
  evaluation: TeachingEvaluation;
  hintLevel: HintLevel;
  granularity: string;
  startedAtMs: number;
  completedAtMs: number;
  checkpoints: readonly WaveCheckpoint[];
}): Outcome<WaveTeachingAttempt> {
  const { evaluation: e, startedAtMs } = input;
  const checks: [string, unknown][] = [
    ["Wave teaching project ID is invalid", count(e.context.projectId) && e.context.projectId > 0],
    ["Wave teaching cursor is invalid", count(e.context.cursorIndex)],
    ["Wave teaching generation is invalid", count(e.context.generation)],
    ["Wave teaching start time is invalid", count(startedAtMs)],
    ["Wave teaching completion time is invalid", count(input.completedAtMs)],
  ];
  const failed = checks.find(([, ok]) => !ok);
  if (failed) return { ok: false, error: failed[0] };
  // A clock that stepped back still gives a completion no earlier than the start.
  const completedAtMs = Math.max(input.completedAtMs, startedAtMs);
  const checkpoint = linkedCheckpoint(input.checkpoints, e.context.cursorIndex, e.context.cursorTimeMs, input.granularity);
  const raw = {
    id: ["wave", "attempt", e.context.projectId, e.context.cursorIndex, e.context.generation, completedAtMs].join(":"),
    exercise: e.exercise, result: e.result, hintLevel: input.hintLevel, startedAtMs, completedAtMs,
    cursorIndex: e.context.cursorIndex, granularity: input.granularity, acceptedAlternative: e.acceptedAlternative, scores: e.scores,
    matchedCandidateIds: e.matchedCandidateIds, feedbackRuleIds: e.feedbackRuleIds, checkpointId: checkpoint?.id ?? null,
    evaluationFingerprint: e.context.resultFingerprint,
  };
  const [kept] = readTeaching({ teaching: { attempts: [raw] } }).attempts;
  return kept ? { ok: true, value: kept } : { ok: false, error: "Wave teaching attempt summary is invalid" };
}

// ---- building an answer from the analysis on screen ----

const PATTERNS = Object.keys(PATTERN_SINCE);
const utf8 = new TextEncoder();
const idOk = (id: unknown): id is string => typeof id === "string" && id.length > 0 && utf8.encode(id).length <= 256;

/** The patterns an exercise asks for; an exercise without an entry takes any pattern. */
const EXERCISE_PATTERNS: Partial<Record<Exercise, readonly string[]>> = {
  impulse: ["impulse"],
  diagonal: ["diagonal"],
  abc: ["zigzag"],
  flat: ["flat", "expandedFlat", "runningFlat"],
  triangle: ["contractingTriangle", "barrierTriangle", "expandingTriangle"],
};

export const fitsExercise = (exercise: Exercise, patternType: string | undefined): boolean =>
  EXERCISE_PATTERNS[exercise]?.includes(patternType ?? "") ?? true;

/**
 * The candidate an exercise's answer starts from: the one on screen when it
 * is of the pattern the exercise asks for, else the best-ranked count of that
 * pattern (a five-wave impulse for the impulse exercise, not the top count
 * when that is a flat). Without any such count the one on screen stays, and
 * its grade says that its pattern is not the one asked for.
 */
export function exerciseCandidate<C extends { patternType?: string; rank?: number }>(exercise: Exercise, viewed: C | null, candidates: readonly C[]): C | null {
  if (viewed && fitsExercise(exercise, viewed.patternType)) return viewed;
  const rankOf = (c: C) => (typeof c.rank === "number" && c.rank >= 1 ? c.rank : Number.POSITIVE_INFINITY);
  const fitting = candidates.filter((c) => fitsExercise(exercise, c.patternType)).sort((a, b) => rankOf(a) - rankOf(b));
  return fitting[0] ?? viewed;
}

export interface AnswerSource {
  /** The snapshot's replay moment, compared with the controller's context. */
  projectId: number;
  cursorIndex: number;
  primaryGranularity: string;
  generation: number;
  dataRevision: string;
  visibleEndExclusiveMs: number;
  pivots: readonly { id: string; timeMs: number; price: number }[];
  candidate: { id: string; patternType?: string; direction?: string; anchors?: { label: string; pivotId: string }[]; pivotIds?: string[] } | null;
  comparedCandidateId?: string | null;
  /** The anchors after a drag on the chart, in label order. */
  dragged?: { anchorId: string; label: string; timeMs: number; price: number }[] | null;
}

/**
 * The answer the desk can submit for what is on screen, or null when there is
 * none (teaching off, another moment, or anchors that do not form the
 * pattern's label sequence in strictly rising time).
 */
export function buildTeachingAnswer(enabled: boolean, context: WaveTeachingContext | null, src: AnswerSource, draft: TeachingDraft): TeachingAnswer | null {
  if (!enabled || !context || !src.candidate) return null;
  if (context.projectId !== src.projectId || context.cursorIndex !== src.cursorIndex || context.primaryGranularity !== src.primaryGranularity ||
    context.analysisGeneration !== src.generation || context.dataRevision !== src.dataRevision) return null;
  const c = src.candidate;
  const pattern = c.patternType ?? "";
  if (!PATTERNS.includes(pattern) || (c.direction !== "up" && c.direction !== "down")) return null;
  const labels = labelSequence(pattern);
  const byId = new Map(src.pivots.map((p) => [p.id, p]));
  let anchors = src.dragged ?? null;
  if (!anchors) {
    const pairs = c.anchors?.length ? c.anchors : (c.pivotIds ?? []).map((pivotId, i) => ({ label: labels[i] ?? "", pivotId }));
    const found = pairs.map((a) => {
      const p = byId.get(a.pivotId);
      return p ? { anchorId: a.pivotId, label: a.label, timeMs: p.timeMs, price: p.price } : null;
    });
    if (found.some((a) => a === null)) return null;
    anchors = found as NonNullable<(typeof found)[number]>[];
  }
  if (anchors.length !== labels.length || anchors.some((a, i) => a.label !== labels[i])) return null;
  const seen = new Set<string>();
  let lastTime = -1;
  for (const a of anchors) {
    if (!idOk(a.anchorId) || seen.has(a.anchorId)) return null;
    seen.add(a.anchorId);
    if (!count(a.timeMs) || a.timeMs >= src.visibleEndExclusiveMs || a.timeMs <= lastTime || !Number.isFinite(a.price)) return null;
    lastTime = a.timeMs;
  }
  const considered = [...new Set([c.id, src.comparedCandidateId].filter(idOk))].slice(0, 64);
  return { patternType: pattern, direction: c.direction, anchors: anchors.map((a) => ({ ...a })), ...normalizeDraft(draft), consideredCandidateIds: considered };
}
