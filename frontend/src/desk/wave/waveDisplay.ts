// The display state every wave view reads (chart overlay, analyzer panel,
// teaching, checkpoints, wave window): a small status machine plus the
// displayed, selected, hovered and compared candidate; the hysteresis that
// keeps the displayed count from jumping between near-equal candidates; and
// the history of wave events kept for as long as the desk lives.
import type { WavePinnedCandidate } from "./waveSettings";

// ---- the analysis envelope as the page reads it ----

export interface WavePivot {
  id: string;
  timeMs: number;
  price: number;
  state?: string;
  provisional?: boolean;
  [key: string]: unknown;
}

export interface WaveCandidate {
  id: string;
  lineageId?: string | null;
  patternType?: string;
  direction?: string;
  isCurrent?: boolean;
  scores?: { fit?: number; stability?: number; ranking?: number; [key: string]: unknown };
  pivotIds?: string[];
  anchors?: { label: string; pivotId: string }[];
  [key: string]: unknown;
}

export interface WaveFrame {
  granularity?: string;
  confirmedThroughMs?: number | null;
  pivots?: WavePivot[];
  candidates?: WaveCandidate[];
  selectedCandidateId?: string | null;
  currentCandidateId?: string | null;
  [key: string]: unknown;
}

export interface WaveAnalysisEnvelope {
  schemaVersion: number;
  context: { projectId: number; cursorIndex: number; generation: number; dataRevision: string; resultFingerprint?: string; cursorTimeMs?: number; [key: string]: unknown };
  mapping: { requestedPrimary: string; [key: string]: unknown };
  ruleset: { ruleSet: string; [key: string]: unknown };
  primary?: WaveFrame | null;
  higher?: WaveFrame | null;
  lower?: WaveFrame | null;
  warnings?: { code: string; [key: string]: unknown }[];
  [key: string]: unknown;
}

export interface WaveConflict {
  code: string;
  constraintIds: string[];
  messageKey: string;
}

/** The constrained reply without its `analysis`. */
export interface WaveConstrainedResult {
  resultFingerprint?: string;
  constraintsVersion?: number;
  constraintsRevision?: number;
  appliedConstraintIds?: string[];
  conflicts: WaveConflict[];
  [key: string]: unknown;
}

export interface WaveRequestContext {
  projectId: number;
  dataRevision: string | null;
  primaryGranularity: string;
  ruleset: string;
  analysisConfigFingerprint: string;
  constraintsRevision: number | null;
  constraintsFingerprint: string | null;
}

export type WaveHandling = "discard" | "retry" | "userAction" | "report";

export interface WaveErrorRecord {
  code: string;
  handling: WaveHandling;
  message: string;
  correlationId: string | null;
  details: null;
}

/** Why a reply ended the comparison on screen (the panel says it until the next comparison). */
export type WaveComparisonEnd = "comparedGone" | "displayedGone" | "comparedPromoted";

export type WaveStatus = "disabled" | "idle" | "loading" | "ready" | "degraded" | "empty" | "constraintConflict" | "error";

export interface WaveDisplayState {
  status: WaveStatus;
  context: WaveRequestContext | null;
  analysis: WaveAnalysisEnvelope | null;
  displayedCandidateId: string | null;
  selectedCandidateId: string | null;
  hoveredCandidateId: string | null;
  comparisonCandidateId: string | null;
  comparisonEnded: WaveComparisonEnd | null;
  retainedWhileLoading: boolean;
  constrainedResult: WaveConstrainedResult | null;
  conflicts: WaveConflict[];
  error: WaveErrorRecord | null;
  revision: number;
}

export const initialWaveDisplayState = (): WaveDisplayState => ({
  status: "idle",
  context: null,
  analysis: null,
  displayedCandidateId: null,
  selectedCandidateId: null,
  hoveredCandidateId: null,
  comparisonCandidateId: null,
  comparisonEnded: null,
  retainedWhileLoading: false,
  constrainedResult: null,
  conflicts: [],
  error: null,
  revision: 0,
});

/** Two contexts match when their project and fields agree; a missing data revision matches any. */
export function contextsMatch(a: WaveRequestContext | null, b: WaveRequestContext | null): boolean {
  if (!a || !b || a.projectId !== b.projectId) return false;
  if (a.dataRevision !== null && b.dataRevision !== null && a.dataRevision !== b.dataRevision) return false;
  return (
    a.primaryGranularity === b.primaryGranularity &&
    a.ruleset === b.ruleset &&
    a.analysisConfigFingerprint === b.analysisConfigFingerprint &&
    a.constraintsRevision === b.constraintsRevision &&
    a.constraintsFingerprint === b.constraintsFingerprint
  );
}

const primaryCandidates = (a: WaveAnalysisEnvelope | null | undefined): WaveCandidate[] => a?.primary?.candidates ?? [];
const findCandidate = (a: WaveAnalysisEnvelope | null | undefined, id: string | null) => (id === null ? undefined : primaryCandidates(a).find((c) => c.id === id));

// ---- hysteresis ----

export interface WaveSwitchTracker {
  displayedLineageId: string | null;
  challengerLineageId: string | null;
  lastCountedConfirmedThroughMs: number | null;
  qualifyingCloseCount: number;
}

export const freshTracker = (lineage: string | null = null): WaveSwitchTracker => ({
  displayedLineageId: lineage,
  challengerLineageId: null,
  lastCountedConfirmedThroughMs: null,
  qualifyingCloseCount: 0,
});

export type WaveSwitchReason =
  | "initial"
  | "pinned"
  | "hysteresis"
  | "hardConstraintConflict"
  | "noFeasibleContinuation"
  | "missingFromAuthoritativeResult"
  | "currentCandidateChanged";

export interface WaveSwitchDecision {
  decision: "promote" | "hold" | "clear";
  candidateId: string | null;
  reason: WaveSwitchReason;
  tracker: WaveSwitchTracker;
}

/** A challenger must lead by this many ranking points, on two replies that confirm further, to take over. */
export const SWITCH_MARGIN = 8;
export const SWITCH_CLOSES = 2;

function currentCandidate(frame: WaveFrame | null | undefined): WaveCandidate | undefined {
  const list = frame?.candidates ?? [];
  const named = list.find((c) => c.id === frame?.currentCandidateId);
  if (named && named.isCurrent !== false) return named;
  return list.find((c) => c.isCurrent !== false);
}

export interface HysteresisInput {
  displayedCandidateId: string | null;
  previous: WaveAnalysisEnvelope | null;
  next: WaveAnalysisEnvelope;
  conflicts: number;
  pinActive: boolean;
  tracker: WaveSwitchTracker;
}

export function decideDisplayedCandidate(input: HysteresisInput): WaveSwitchDecision {
  const { next, previous, pinActive, tracker } = input;
  const frame = next.primary;
  const list = frame?.candidates ?? [];
  const displayedId = input.displayedCandidateId;
  const displayed = findCandidate(next, displayedId) ?? findCandidate(previous, displayedId);
  const displayedLineage = displayed?.lineageId ?? null;
  const selected = list.find((c) => c.id === frame?.selectedCandidateId);
  let challenger: WaveCandidate | undefined;
  if (pinActive) challenger = selected;
  else challenger = currentCandidate(frame) ?? (displayedId === null ? selected : undefined);
  const challengerLineage = challenger?.lineageId ?? null;

  let immediate: WaveSwitchReason | null = null;
  if (input.conflicts > 0) immediate = "hardConstraintConflict";
  else if (displayedId !== null) {
    if (list.length === 0) immediate = "noFeasibleContinuation";
    else if (!list.some((c) => c.id === displayedId)) immediate = "missingFromAuthoritativeResult";
    else if (!pinActive && findCandidate(next, displayedId)?.isCurrent === false && challenger && challenger.id !== displayedId) immediate = "currentCandidateChanged";
  }
  const promote = (reason: WaveSwitchReason): WaveSwitchDecision => ({ decision: "promote", candidateId: challenger!.id, reason, tracker: freshTracker(challengerLineage) });
  const clear = (reason: WaveSwitchReason): WaveSwitchDecision => ({ decision: "clear", candidateId: null, reason, tracker: freshTracker(null) });

  if (immediate) {
    if (pinActive || !challenger || !challengerLineage || challenger.id === displayedId) return clear(immediate);
    return promote(immediate);
  }
  if (displayedId === null || !displayedLineage) return challenger && challengerLineage ? promote("initial") : clear("initial");
  const hold = (t: WaveSwitchTracker, reason: WaveSwitchReason = "hysteresis"): WaveSwitchDecision => ({ decision: "hold", candidateId: displayedId, reason, tracker: t });
  if (pinActive) return hold(tracker, "pinned");
  const rankNow = displayed?.scores?.ranking;
  const rankChallenger = challenger?.scores?.ranking;
  if (
    !challenger ||
    challenger.id === displayedId ||
    challengerLineage === displayedLineage ||
    typeof rankNow !== "number" ||
    typeof rankChallenger !== "number" ||
    rankChallenger - rankNow < SWITCH_MARGIN
  )
    return hold(freshTracker(displayedLineage));
  const continuing = tracker.challengerLineageId === challengerLineage && tracker.displayedLineageId === displayedLineage;
  let count = continuing ? tracker.qualifyingCloseCount : 0;
  let last = continuing ? tracker.lastCountedConfirmedThroughMs : null;
  const confirmed = frame?.confirmedThroughMs;
  if (typeof confirmed === "number" && Number.isFinite(confirmed) && (last === null || confirmed > last)) {
    count += 1;
    last = confirmed;
  }
  if (count >= SWITCH_CLOSES) return promote("hysteresis");
  return hold({ displayedLineageId: displayedLineage, challengerLineageId: challengerLineage, lastCountedConfirmedThroughMs: last, qualifyingCloseCount: count });
}

// ---- the reducer ----

export type WaveDisplayAction =
  | { type: "projectClosed" }
  | { type: "setEnabled"; enabled: boolean }
  | { type: "requestStarted"; context: WaveRequestContext }
  | {
      type: "resolved";
      analysis: WaveAnalysisEnvelope;
      constrained: WaveConstrainedResult | null;
      decision: WaveSwitchDecision;
      pinnedCandidateId: string | null;
      pinnedLineageId: string | null;
      pinnedCandidate: WavePinnedCandidate | null;
    }
  | { type: "requestFailed"; context: WaveRequestContext; error: WaveErrorRecord }
  | { type: "hoverCandidate" | "selectCandidate" | "compareCandidate"; candidateId: string | null };

const cleared = (status: WaveStatus, revision: number): WaveDisplayState => ({ ...initialWaveDisplayState(), status, revision });

/** "ready", "degraded" or "empty" from an analysis; only a market gap is not a degradation. */
function statusOfAnalysis(analysis: WaveAnalysisEnvelope, conflicts: number): WaveStatus {
  if (conflicts > 0) return "constraintConflict";
  if (primaryCandidates(analysis).length === 0) return "empty";
  return (analysis.warnings ?? []).some((w) => w.code !== "VALID_MARKET_GAP") ? "degraded" : "ready";
}

const V5_LABELS = ["origin", "one", "two", "three", "four", "five"];

/** Whether a classic-v5 parent pin is still present as the anchors of some primary impulse. */
export function v5ParentPinHolds(analysis: WaveAnalysisEnvelope, pin: WavePinnedCandidate | null): boolean {
  if (!pin || analysis.ruleset.ruleSet !== "classic-v5" || pin.ruleSet !== "classic-v5" || pin.patternType !== "impulse") return false;
  if (!pin.lineageId.startsWith("v5-lineage:") || pin.anchors.length !== 6) return false;
  const labels = pin.anchors.map((a) => (a.target.kind === "point" ? a.target.label : null));
  if (!V5_LABELS.every((l) => labels.includes(l)) || new Set(labels).size !== 6) return false;
  const pivots = new Map((analysis.primary?.pivots ?? []).map((p) => [p.id, p]));
  return primaryCandidates(analysis).some(
    (c) =>
      c.patternType === "impulse" &&
      c.direction === pin.direction &&
      pin.anchors.every((a) => {
        if (a.target.kind !== "point") return false;
        const t = a.target;
        return (c.anchors ?? []).some((x) => {
          const p = pivots.get(x.pivotId);
          return x.label === t.label && p !== undefined && p.timeMs === t.timeMs && p.price === t.price;
        });
      }),
  );
}

export const PINNED_MISSING: Omit<WaveConflict, "constraintIds"> = { code: "PINNED_CANDIDATE_MISSING", messageKey: "wave.conflict.pinnedCandidateMissing" };

/**
 * The comparison after a reply: kept while the lineages of both compared
 * candidates are still among the reply's candidates (ids change as a count is
 * revised, lineages do not), now naming the compared lineage's new candidate;
 * otherwise ended, with the reason.
 */
function carryComparison(state: WaveDisplayState, next: WaveAnalysisEnvelope, displayed: string | null): Pick<WaveDisplayState, "comparisonCandidateId" | "comparisonEnded"> {
  const compared = state.comparisonCandidateId;
  if (compared === null) return { comparisonCandidateId: null, comparisonEnded: state.comparisonEnded };
  const lineageOf = (id: string | null) => findCandidate(state.analysis, id)?.lineageId ?? null;
  const comparedLineage = lineageOf(compared);
  const displayedLineage = lineageOf(state.displayedCandidateId);
  const list = primaryCandidates(next);
  const successor = comparedLineage ? list.find((c) => c.lineageId === comparedLineage) : undefined;
  const end = (comparisonEnded: WaveComparisonEnd) => ({ comparisonCandidateId: null, comparisonEnded });
  if (!successor) return end("comparedGone");
  if (displayed === null || !displayedLineage || !list.some((c) => c.lineageId === displayedLineage)) return end("displayedGone");
  if (successor.id === displayed) return end("comparedPromoted");
  return { comparisonCandidateId: successor.id, comparisonEnded: null };
}

function resolve(state: WaveDisplayState, a: Extract<WaveDisplayAction, { type: "resolved" }>, revision: number): WaveDisplayState {
  const { analysis, constrained } = a;
  const conflicts = [...(constrained?.conflicts ?? [])].map((c) => ({ code: c.code, constraintIds: [...c.constraintIds], messageKey: c.messageKey }));
  if (constrained && a.pinnedCandidate && a.pinnedLineageId && a.pinnedCandidateId) {
    const present = primaryCandidates(analysis).some((c) => c.lineageId === a.pinnedLineageId);
    const named = conflicts.some((c) => c.constraintIds.includes(a.pinnedCandidateId!));
    if (!present && !v5ParentPinHolds(analysis, a.pinnedCandidate) && !named) conflicts.push({ ...PINNED_MISSING, constraintIds: [a.pinnedCandidateId] });
  }
  let status = statusOfAnalysis(analysis, conflicts.length);
  let displayed: string | null = null;
  if (status !== "constraintConflict" && status !== "empty" && a.decision.decision !== "clear" && a.decision.candidateId !== null) {
    displayed = primaryCandidates(analysis).some((c) => c.id === a.decision.candidateId) ? a.decision.candidateId : null;
  }
  if ((status === "ready" || status === "degraded") && displayed === null) status = "empty";
  const dataRevision = analysis.context.dataRevision;
  const context: WaveRequestContext = state.context
    ? { ...state.context, dataRevision }
    : {
        projectId: analysis.context.projectId,
        dataRevision,
        primaryGranularity: analysis.mapping.requestedPrimary,
        ruleset: analysis.ruleset.ruleSet,
        analysisConfigFingerprint: analysis.context.resultFingerprint ?? "",
        constraintsRevision: constrained?.constraintsRevision ?? null,
        constraintsFingerprint: constrained?.resultFingerprint ?? null,
      };
  return {
    status,
    context,
    analysis,
    displayedCandidateId: displayed,
    selectedCandidateId: displayed,
    hoveredCandidateId: null,
    ...carryComparison(state, analysis, displayed),
    retainedWhileLoading: false,
    constrainedResult: constrained ? { ...constrained, conflicts: conflicts.map((c) => ({ ...c, constraintIds: [...c.constraintIds] })) } : null,
    conflicts,
    error: null,
    revision,
  };
}

export function reduceWaveDisplay(state: WaveDisplayState, action: WaveDisplayAction): WaveDisplayState {
  const revision = state.revision + 1;
  if (action.type === "projectClosed") return initialWaveDisplayState();
  if (action.type === "setEnabled") {
    if (action.enabled) return state.status === "disabled" ? cleared("idle", revision) : state;
    return state.status === "disabled" ? state : cleared("disabled", revision);
  }
  if (state.status === "disabled") return state;
  switch (action.type) {
    case "requestStarted": {
      const retain = contextsMatch(action.context, state.context) && state.analysis !== null && state.displayedCandidateId !== null;
      const base = retain
        ? state
        : { ...state, analysis: null, displayedCandidateId: null, selectedCandidateId: null, hoveredCandidateId: null, comparisonCandidateId: null, comparisonEnded: null, constrainedResult: null, conflicts: [] };
      return { ...base, status: "loading", context: action.context, error: null, retainedWhileLoading: retain, revision };
    }
    case "resolved":
      return resolve(state, action, revision);
    case "requestFailed": {
      if (!contextsMatch(action.context, state.context)) return state;
      if (action.error.handling === "discard") {
        if (state.status !== "loading") return state;
        const status = state.analysis ? statusOfAnalysisKept(state) : "idle";
        return { ...state, status, retainedWhileLoading: false, error: null, revision };
      }
      return { ...state, status: "error", retainedWhileLoading: false, error: action.error, revision };
    }
    default: {
      const key = action.type === "hoverCandidate" ? "hoveredCandidateId" : action.type === "selectCandidate" ? "selectedCandidateId" : "comparisonCandidateId";
      const id = action.candidateId;
      if (id !== null && !findCandidate(state.analysis, id)) return state;
      if (state[key] === id) return state;
      // Comparing anew, or leaving the comparison, replaces the reason an earlier one ended.
      if (key === "comparisonCandidateId") return { ...state, comparisonCandidateId: id, comparisonEnded: null, revision };
      return { ...state, [key]: id, revision };
    }
  }
}

/** The status a kept analysis gives once a discarded request stops loading. */
function statusOfAnalysisKept(state: WaveDisplayState): WaveStatus {
  const s = statusOfAnalysis(state.analysis!, state.conflicts.length);
  return (s === "ready" || s === "degraded") && state.displayedCandidateId === null ? "empty" : s;
}

// ---- history ----

export type WaveHistoryType =
  | "candidate_created"
  | "candidate_revised"
  | "candidate_invalidated"
  | "candidate_promoted"
  | "point_confirmed"
  | "label_confirmed"
  | "user_selected_candidate";

export interface WaveHistoryEvent {
  sequence: number;
  emittedAtMs: number;
  type: WaveHistoryType;
  candidateId: string | null;
  lineageId: string | null;
  pivotIds: string[];
  summaryKey: string;
}

export interface WaveHistory {
  nextSequence: number;
  events: WaveHistoryEvent[];
}

export const HISTORY_LIMIT = 64;
export const emptyWaveHistory = (): WaveHistory => ({ nextSequence: 1, events: [] });

type EventDraft = { type: WaveHistoryType; candidateId?: string | null; lineageId?: string | null; pivotIds?: string[] };

const cutId = (v: string | null | undefined) => (v ? v.slice(0, 256) : null);

export function appendHistory(history: WaveHistory, drafts: EventDraft[], nowMs: number): WaveHistory {
  if (!drafts.length) return history;
  let seq = Number.isSafeInteger(history.nextSequence) && history.nextSequence > 0 ? history.nextSequence : 1;
  const at = Number.isFinite(nowMs) ? Math.max(0, Math.round(nowMs)) : 0;
  const events = [...history.events];
  for (const d of drafts) {
    events.push({
      sequence: seq++,
      emittedAtMs: at,
      type: d.type,
      candidateId: cutId(d.candidateId),
      lineageId: cutId(d.lineageId),
      pivotIds: (d.pivotIds ?? []).slice(0, 64).map((p) => p.slice(0, 128)),
      summaryKey: `wave.history.${d.type}`.slice(0, 200),
    });
  }
  return { nextSequence: seq, events: events.slice(-HISTORY_LIMIT) };
}

const pivotsOf = (c: WaveCandidate | undefined) => c?.pivotIds ?? c?.anchors?.map((a) => a.pivotId) ?? [];

/** Events that a newly accepted analysis causes, compared with the one it replaces. */
export function historyDrafts(before: WaveDisplayState, after: WaveDisplayState): EventDraft[] {
  const old = primaryCandidates(before.analysis);
  const now = primaryCandidates(after.analysis);
  const oldIds = new Set(old.map((c) => c.id));
  const oldLineages = new Set(old.map((c) => c.lineageId).filter(Boolean));
  const newLineages = new Set(now.map((c) => c.lineageId).filter(Boolean));
  const out: EventDraft[] = [];
  const draft = (type: WaveHistoryType, c: WaveCandidate | undefined, pivotIds = pivotsOf(c)) => ({ type, candidateId: c?.id ?? null, lineageId: c?.lineageId ?? null, pivotIds });
  for (const c of now) if (!oldIds.has(c.id)) out.push(draft(c.lineageId && oldLineages.has(c.lineageId) ? "candidate_revised" : "candidate_created", c));
  const newIds = new Set(now.map((c) => c.id));
  for (const c of old) if (!newIds.has(c.id) && !(c.lineageId && newLineages.has(c.lineageId))) out.push(draft("candidate_invalidated", c));
  const prevShown = findCandidate(before.analysis, before.displayedCandidateId);
  const shown = findCandidate(after.analysis, after.displayedCandidateId);
  if (shown && (!prevShown || prevShown.lineageId !== shown.lineageId)) out.push(draft("candidate_promoted", shown));
  const oldPivots = new Map((before.analysis?.primary?.pivots ?? []).map((p) => [p.id, p]));
  for (const p of after.analysis?.primary?.pivots ?? []) {
    const was = oldPivots.get(p.id);
    if (p.state !== "confirmed" || p.provisional || !was || (was.state === "confirmed" && !was.provisional)) continue;
    out.push({ ...draft("point_confirmed", shown, [p.id]) });
    if (shown && pivotsOf(shown).includes(p.id)) out.push(draft("label_confirmed", shown, [p.id]));
  }
  return out;
}
