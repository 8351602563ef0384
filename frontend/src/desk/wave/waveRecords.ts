// The wave teaching attempts and wave checkpoints kept in the `wave` object of
// a project's ui state, read leniently: anything invalid is dropped, every
// field falls back to its default, and the lists keep their newest 64.

import { GRANULARITIES } from "../types";
import { waveDeskTexts as TT } from "../../i18n/waveDesk";

export const RULE_SETS = ["classic-v1", "classic-v2", "classic-v3", "classic-v4", "classic-v5"] as const;
export const EXERCISES = ["free", "impulse", "diagonal", "abc", "flat", "triangle", "degree", "invalidation", "target"] as const;
export const HINT_LEVELS = ["off", "rules", "guided", "candidates", "explanation"] as const;
export const RESULTS = ["valid", "invalid", "inconclusive", "incomplete"] as const;
export const SCORE_AXES = ["ruleValidity", "structure", "fibonacci", "timing", "degree", "risk", "alternatives"] as const;
export const TRIGGERS = ["bookmark", "positionOpen", "positionClose", "sessionEnd", "manualSave", "candidatePromotion"] as const;
export const WAVE_LABELS = ["origin", "one", "two", "three", "four", "five", "a", "b", "c", "d", "e", "w", "x", "y", "z"];
export const COMBINATIONS = ["doubleZigzag", "tripleZigzag", "wxy", "wxyxz"];
export const PATTERN_SINCE: Record<string, number> = {
  impulse: 1, zigzag: 1, flat: 1, expandedFlat: 1, contractingTriangle: 1,
  diagonal: 2,
  runningFlat: 3, barrierTriangle: 3, expandingTriangle: 3,
  doubleZigzag: 4, tripleZigzag: 4, wxy: 4, wxyxz: 4,
};
const UNRESOLVED = ["parentPosition", "parentTrend", "fifthWaveChildStructure", "failureFamily", "nonSelectedChildStructure"];
const MAX_ITEMS = 64;

export type ScoreAxis = (typeof SCORE_AXES)[number];
export type Trigger = (typeof TRIGGERS)[number];

export interface V5Variant {
  variant: string;
  parentPivotIds: string[];
  childPivotIds: string[];
  hardRuleIds: string[];
  classificationScope: string;
  unresolvedContext: string[];
}

export interface CandidateContext {
  ruleSet: string;
  kind: "simple" | "combination";
  patternType: string;
  direction: "up" | "down";
  anchors: { label: string; pivotId: string }[];
  components: { sourceCandidateId: string; role: string; patternType: string; direction: string }[];
  projectionScope: "candidate" | "delegatedFinalChild";
  v5Variant?: V5Variant;
}

export interface WaveCheckpoint {
  id: string;
  trigger: Trigger;
  sourceId: string | null;
  timeMs: number;
  cursorIndex: number;
  granularity: string;
  resultFingerprint: string;
  candidateId: string;
  lineageId: string;
  parentWaveLabel: string | null;
  currentWaveLabel: string | null;
  fitScore: number;
  stabilityScore: number;
  target: { label: string; low: number; high: number } | null;
  invalidation: { label: string; price: number; direction: "above" | "below" } | null;
  alignment: string;
  coverage: string;
  pinned: boolean;
  candidateContext: CandidateContext | null;
}

export interface WaveTeachingAttempt {
  id: string;
  exercise: string;
  hintLevel: string;
  startedAtMs: number;
  completedAtMs: number;
  cursorIndex: number;
  granularity: string;
  result: string;
  acceptedAlternative: boolean;
  scores: Record<ScoreAxis, number>;
  matchedCandidateIds: string[];
  feedbackRuleIds: string[];
  checkpointId: string | null;
  evaluationFingerprint: string | null;
}

export interface WaveTeachingRecord {
  enabled: boolean;
  hintLevel: string;
  attempts: WaveTeachingAttempt[];
}

export interface WaveCheckpointRecord {
  items: WaveCheckpoint[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const encoder = new TextEncoder();
const bytes = (s: string) => encoder.encode(s).length;
const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => typeof v === "string" && (list as readonly string[]).includes(v);
const count = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const score = (v: unknown) => (finite(v) ? Math.min(100, Math.max(0, Math.round(v))) : 0);

/** A trimmed text of 1 to `max` UTF-8 bytes, else null. */
function text(v: unknown, max: number): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t && bytes(t) <= max ? t : null;
}

/** Compares texts by their UTF-8 bytes (shorter first on a common prefix). */
export function byteCompare(a: string, b: string): number {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

/** Trimmed and cut to at most `max` UTF-8 bytes at a character boundary; empty gives null. */
function cutLabel(v: unknown, max: number): string | null {
  if (typeof v !== "string") return null;
  let out = "";
  for (const ch of v.trim()) {
    if (bytes(out + ch) > max) break;
    out += ch;
  }
  return out || null;
}

function distinctTexts(v: unknown, max: number): string[] {
  const out: string[] = [];
  for (const item of Array.isArray(v) ? v : []) {
    const t = text(item, 128);
    if (t && !out.includes(t)) out.push(t);
    if (out.length >= max) break;
  }
  return out;
}

/** Keeps the last of equal ids, orders and keeps the newest `MAX_ITEMS`. */
function keepNewest<T extends { id: string }>(items: T[], order: (a: T, b: T) => number): T[] {
  const byId = new Map<string, T>();
  for (const it of items) {
    byId.delete(it.id);
    byId.set(it.id, it);
  }
  return [...byId.values()].sort(order).slice(-MAX_ITEMS);
}

// ---- teaching attempts ----

function attempt(v: unknown): WaveTeachingAttempt | null {
  if (!isObj(v)) return null;
  const id = text(v.id, 128);
  if (!id || !oneOf(EXERCISES, v.exercise) || !oneOf(HINT_LEVELS, v.hintLevel) || !oneOf(GRANULARITIES, v.granularity) || !oneOf(RESULTS, v.result)) return null;
  if (!count(v.startedAtMs) || !count(v.completedAtMs) || !count(v.cursorIndex)) return null;
  const raw = isObj(v.scores) ? v.scores : {};
  return {
    id,
    exercise: v.exercise,
    hintLevel: v.hintLevel,
    startedAtMs: v.startedAtMs,
    completedAtMs: Math.max(v.completedAtMs, v.startedAtMs),
    cursorIndex: v.cursorIndex,
    granularity: v.granularity,
    result: v.result,
    acceptedAlternative: v.acceptedAlternative === true,
    scores: Object.fromEntries(SCORE_AXES.map((a) => [a, score(raw[a])])) as Record<ScoreAxis, number>,
    matchedCandidateIds: distinctTexts(v.matchedCandidateIds, 5),
    feedbackRuleIds: distinctTexts(v.feedbackRuleIds, 16),
    checkpointId: text(v.checkpointId, 128),
    evaluationFingerprint: text(v.evaluationFingerprint, 256),
  };
}

export function readTeaching(wave: unknown): WaveTeachingRecord {
  const t = isObj(wave) && isObj(wave.teaching) ? wave.teaching : {};
  const attempts = (Array.isArray(t.attempts) ? t.attempts : []).map(attempt).filter((a): a is WaveTeachingAttempt => a !== null);
  return {
    enabled: t.enabled === true,
    hintLevel: oneOf(HINT_LEVELS, t.hintLevel) ? t.hintLevel : "rules",
    attempts: keepNewest(attempts, (a, b) => a.completedAtMs - b.completedAtMs || a.cursorIndex - b.cursorIndex || byteCompare(a.id, b.id)),
  };
}

// ---- checkpoints ----

/** The label sequence a pattern's anchors and components follow. */
export function labelSequence(pattern: string): string[] {
  if (pattern === "impulse" || pattern === "diagonal") return ["origin", "one", "two", "three", "four", "five"];
  if (pattern.endsWith("Triangle")) return ["origin", "a", "b", "c", "d", "e"];
  if (pattern === "tripleZigzag" || pattern === "wxyxz") return ["origin", "w", "x", "y", "x", "z"];
  if (pattern === "doubleZigzag" || pattern === "wxy") return ["origin", "w", "x", "y"];
  return ["origin", "a", "b", "c"];
}

function v5Variant(v: unknown): V5Variant | null {
  if (!isObj(v)) return null;
  const ids = (x: unknown) => (Array.isArray(x) && x.every((i) => typeof i === "string" && i.length > 0) ? (x as string[]) : null);
  const parents = ids(v.parentPivotIds);
  const children = ids(v.childPivotIds ?? []);
  const rules = ids(v.hardRuleIds);
  const unresolved = ids(v.unresolvedContext ?? []);
  if (!oneOf(["truncatedFifth", "extension1", "extension3", "extension5"], v.variant) || !parents || !children || !rules || !unresolved) return null;
  const distinct = (xs: string[]) => new Set(xs).size === xs.length;
  if (parents.length !== 6 || !distinct(parents)) return null;
  if (v.variant === "truncatedFifth" ? children.length !== 0 : children.length !== 6 || !distinct(children)) return null;
  if (rules.length < 1 || rules.length > 4 || !rules.every((r) => r.startsWith("TRN-H-") || r.startsWith("EXT-H-"))) return null;
  if (!oneOf(["topLevelImpulseGeometryOnly", "rootAndSelectedChildStructureOnly"], v.classificationScope)) return null;
  if (unresolved.length > 5 || !unresolved.every((u) => UNRESOLVED.includes(u))) return null;
  return { variant: v.variant, parentPivotIds: parents, childPivotIds: children, hardRuleIds: rules, classificationScope: v.classificationScope, unresolvedContext: unresolved };
}

export function candidateContext(v: unknown): CandidateContext | null {
  if (!isObj(v) || !oneOf(RULE_SETS, v.ruleSet) || !oneOf(["simple", "combination"], v.kind)) return null;
  const pattern = v.patternType;
  const since = typeof pattern === "string" ? PATTERN_SINCE[pattern] : undefined;
  if (typeof pattern !== "string" || !since || Number(v.ruleSet.slice(-1)) < since) return null;
  if (!oneOf(["up", "down"], v.direction) || !oneOf(["candidate", "delegatedFinalChild"], v.projectionScope)) return null;
  const rawAnchors = Array.isArray(v.anchors) ? v.anchors : [];
  const rawComponents = Array.isArray(v.components) ? v.components : [];
  if (rawAnchors.length > 6 || rawComponents.length > 5) return null;
  const anchors: CandidateContext["anchors"] = [];
  for (const a of rawAnchors) {
    if (!isObj(a) || !oneOf(WAVE_LABELS, a.label) || typeof a.pivotId !== "string" || bytes(a.pivotId) > 128 || anchors.some((x) => x.pivotId === a.pivotId)) return null;
    anchors.push({ label: a.label, pivotId: a.pivotId });
  }
  const components: CandidateContext["components"] = [];
  for (const c of rawComponents) {
    if (!isObj(c) || typeof c.sourceCandidateId !== "string" || !c.sourceCandidateId || components.some((x) => x.sourceCandidateId === c.sourceCandidateId)) return null;
    if (!oneOf(["w", "x", "y", "z"], c.role) || typeof c.patternType !== "string" || !PATTERN_SINCE[c.patternType] || COMBINATIONS.includes(c.patternType) || !oneOf(["up", "down"], c.direction)) return null;
    components.push({ sourceCandidateId: c.sourceCandidateId, role: c.role, patternType: c.patternType, direction: c.direction });
  }
  const combination = COMBINATIONS.includes(pattern);
  if (v.kind === "simple") {
    if (v.projectionScope !== "candidate" || combination || components.length) return null;
  } else {
    const seq = labelSequence(pattern);
    const same = (xs: string[], ys: string[]) => xs.length === ys.length && xs.every((x, i) => x === ys[i]);
    if ((v.ruleSet !== "classic-v4" && v.ruleSet !== "classic-v5") || v.projectionScope !== "delegatedFinalChild" || !combination) return null;
    if (!same(anchors.map((a) => a.label), seq) || !same(components.map((c) => c.role), seq.slice(1))) return null;
  }
  const out: CandidateContext = { ruleSet: v.ruleSet, kind: v.kind, patternType: pattern, direction: v.direction, anchors, components, projectionScope: v.projectionScope };
  if (v.v5Variant !== undefined && v.v5Variant !== null) {
    const variant = v5Variant(v.v5Variant);
    if (!variant || v.ruleSet !== "classic-v5" || v.kind !== "simple" || pattern !== "impulse" || v.projectionScope !== "candidate") return null;
    out.v5Variant = variant;
  }
  return out;
}

export const V5_INVALIDATION_LABEL = TT.v5InvalidationLabel;

function checkpoint(v: unknown): WaveCheckpoint | null {
  if (!isObj(v)) return null;
  const id = text(v.id, 128);
  const sourceId = v.sourceId === undefined || v.sourceId === null ? null : text(v.sourceId, 128);
  if (!id || !oneOf(TRIGGERS, v.trigger) || (v.sourceId !== undefined && v.sourceId !== null && !sourceId)) return null;
  if (!count(v.timeMs) || !count(v.cursorIndex) || !oneOf(GRANULARITIES, v.granularity)) return null;
  const fingerprint = typeof v.resultFingerprint === "string" && v.resultFingerprint && bytes(v.resultFingerprint) <= 256 ? v.resultFingerprint : null;
  const ident = (x: unknown) => (typeof x === "string" && x && bytes(x) <= 128 ? x : null);
  const candidateId = ident(v.candidateId);
  const lineageId = ident(v.lineageId);
  if (!fingerprint || !candidateId || !lineageId) return null;
  if (!oneOf(["aligned", "mixed", "conflicting", "undetermined"], v.alignment) || !oneOf(["full", "partial", "primaryOnly", "none"], v.coverage)) return null;
  const context = candidateContext(v.candidateContext);
  const v5 = !!context?.v5Variant;
  const t = isObj(v.target) ? v.target : null;
  const target = !v5 && t && finite(t.low) && finite(t.high) && typeof t.label === "string" ? { label: t.label, low: Math.min(t.low, t.high), high: Math.max(t.low, t.high) } : null;
  const inv = isObj(v.invalidation) ? v.invalidation : null;
  const invalidation =
    inv && finite(inv.price) && typeof inv.label === "string" && oneOf(["above", "below"], inv.direction)
      ? { label: v5 ? V5_INVALIDATION_LABEL : inv.label, price: inv.price, direction: inv.direction }
      : null;
  return {
    id,
    trigger: v.trigger,
    sourceId,
    timeMs: v.timeMs,
    cursorIndex: v.cursorIndex,
    granularity: v.granularity,
    resultFingerprint: fingerprint,
    candidateId,
    lineageId,
    parentWaveLabel: cutLabel(v.parentWaveLabel, 96),
    currentWaveLabel: cutLabel(v.currentWaveLabel, 96),
    fitScore: v5 ? 0 : score(v.fitScore),
    stabilityScore: v5 ? 0 : score(v.stabilityScore),
    target,
    invalidation,
    alignment: v.alignment,
    coverage: v.coverage,
    pinned: v.pinned === true,
    candidateContext: context,
  };
}

export function readCheckpoints(wave: unknown): WaveCheckpointRecord {
  const c = isObj(wave) && isObj(wave.checkpoints) ? wave.checkpoints : {};
  const items = (Array.isArray(c.items) ? c.items : []).map(checkpoint).filter((x): x is WaveCheckpoint => x !== null);
  return { items: keepNewest(items, (a, b) => a.timeMs - b.timeMs || a.cursorIndex - b.cursorIndex || byteCompare(a.id, b.id)) };
}

/** Whether the project shows waves (the stored display switch). */
export const wavesDisplayed = (wave: unknown) => isObj(wave) && wave.displayEnabled === true;

/** One stored teaching attempt normalised, or null when it would be dropped. */
export const normalizeAttempt = attempt;
/** One stored checkpoint normalised, or null when it would be dropped. */
export const normalizeCheckpoint = checkpoint;
/** Ordering of the attempt list (oldest first). */
export const attemptOrder = (a: WaveTeachingAttempt, b: WaveTeachingAttempt) => a.completedAtMs - b.completedAtMs || a.cursorIndex - b.cursorIndex || byteCompare(a.id, b.id);
/** Ordering of the checkpoint list (oldest first). */
export const checkpointOrder = (a: WaveCheckpoint, b: WaveCheckpoint) => a.timeMs - b.timeMs || a.cursorIndex - b.cursorIndex || byteCompare(a.id, b.id);
