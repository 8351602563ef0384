// Constraints and pins built from what the user points at, their undo and redo
// history, and the recovery actions offered while constraints conflict.
// Constraint ids are content hashes, so locking the same thing twice names the
// same item and replaces it instead of adding a copy.
import type { WaveAnalysisEnvelope, WaveCandidate, WaveConflict, WavePivot } from "./waveDisplay";
import { COMBINATIONS, labelSequence, PATTERN_SINCE } from "./waveRecords";
import type { Direction, WaveConstraint, WaveConstraintSet, WavePinnedCandidate } from "./waveSettings";
import { waveDeskTexts as TT } from "../../i18n/waveDesk";

type Result<T> = { ok: true; value: T } | { ok: false; error: string };
const ok = <T>(value: T): Result<T> => ({ ok: true, value });
const err = <T>(error: string): Result<T> => ({ ok: false, error });

const FNV_OFFSET = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;
const MASK = 0xffffffffffffffffn;

/** FNV-1a 64-bit over the UTF-8 bytes, as 16 lower-case hex digits. */
export function fnv1a64(text: string): string {
  let h = FNV_OFFSET;
  for (const b of new TextEncoder().encode(text)) h = ((h ^ BigInt(b)) * FNV_PRIME) & MASK;
  return h.toString(16).padStart(16, "0");
}

export const waveId = (kind: string, text: string) => `wave-${kind}-${fnv1a64(text)}`;

/** A price as its 15-significant-digit text; −0 is 0. */
export const priceText = (price: number) => (Object.is(price, -0) ? 0 : price).toPrecision(15);

export const pointKey = (label: string | null, timeMs: number, price: number) => ["point", label ?? "unlabeled", timeMs, priceText(price)].join("|");

export const CONSTRAINT_ERRORS = {
  timeNotFinite: "Wave constraint time must be finite",
  timeRange: "Wave constraint time exceeds supported range",
  priceNotFinite: "Wave constraint price must be finite",
  pinDirection: "Wave pinned candidate direction is invalid",
  pinLineage: "Wave pinned candidate lineage is missing",
  pinPattern: "Wave pinned candidate pattern is invalid",
  pinDiagonal: "Diagonal pinned candidates require classic-v2 or later",
  pinRunningFlat: "Running Flat pinned candidates require classic-v3 or later",
  pinTriangle: "Triangle variant pinned candidates require classic-v3 or later",
  pinCombination: "Combination pinned candidates require classic-v4 or classic-v5",
  pinAnchors: "Wave pinned candidate anchors are incomplete",
  pinPivot: "Wave pinned candidate pivot is unavailable",
  pinDuplicate: "Wave pinned candidate anchors are duplicated",
  staleHistory: TT.constraintErrorsStaleHistory,
} as const;

export function pointConstraint(pivot: { timeMs: number; price: number }, label: string | null, strength: "hard" | "soft"): Result<WaveConstraint> {
  if (!Number.isFinite(pivot.timeMs)) return err(CONSTRAINT_ERRORS.timeNotFinite);
  const timeMs = Math.round(pivot.timeMs);
  if (!Number.isSafeInteger(timeMs)) return err(CONSTRAINT_ERRORS.timeRange);
  if (!Number.isFinite(pivot.price)) return err(CONSTRAINT_ERRORS.priceNotFinite);
  const price = Object.is(pivot.price, -0) ? 0 : pivot.price;
  return ok({ id: waveId("point", pointKey(label, timeMs, price)), strength, target: { kind: "point", label, timeMs, price } });
}

export const patternConstraint = (patternType: string): WaveConstraint => ({ id: waveId("pattern", `pattern|${patternType}`), strength: "hard", target: { kind: "pattern", patternType } });
export const directionConstraint = (direction: Direction): WaveConstraint => ({ id: waveId("direction", `direction|${direction}`), strength: "hard", target: { kind: "direction", direction } });

const anchorKey = (a: WaveConstraint) => (a.target.kind === "point" ? [a.id, a.strength, pointKey(a.target.label, a.target.timeMs, a.target.price)].join("|") : a.id);

export const pinId = (ruleSet: string, patternType: string, direction: string, lineageId: string, anchors: WaveConstraint[]) =>
  waveId("pin", JSON.stringify([ruleSet, patternType, direction, lineageId, anchors.map(anchorKey)]));

function patternError(ruleSet: string, pattern: unknown): string | null {
  const since = typeof pattern === "string" ? PATTERN_SINCE[pattern] : undefined;
  if (since === undefined) return CONSTRAINT_ERRORS.pinPattern;
  const level = Number(ruleSet.slice(-1));
  if (level >= since) return null;
  if (pattern === "diagonal") return CONSTRAINT_ERRORS.pinDiagonal;
  if (pattern === "runningFlat") return CONSTRAINT_ERRORS.pinRunningFlat;
  if (pattern === "barrierTriangle" || pattern === "expandingTriangle") return CONSTRAINT_ERRORS.pinTriangle;
  return COMBINATIONS.includes(pattern as string) ? CONSTRAINT_ERRORS.pinCombination : CONSTRAINT_ERRORS.pinPattern;
}

/** A pin of a candidate of the analysis: its anchors become hard, labelled point locks. */
export function pinFromCandidate(analysis: WaveAnalysisEnvelope, c: WaveCandidate): Result<WavePinnedCandidate> {
  const ruleSet = analysis.ruleset.ruleSet;
  if (c.direction !== "up" && c.direction !== "down") return err(CONSTRAINT_ERRORS.pinDirection);
  if (!c.lineageId) return err(CONSTRAINT_ERRORS.pinLineage);
  const pe = patternError(ruleSet, c.patternType);
  if (pe) return err(pe);
  const pattern = c.patternType as string;
  let anchors = c.anchors ?? [];
  if (!anchors.length && c.pivotIds && c.pivotIds.length === labelSequence(pattern).length) anchors = labelSequence(pattern).map((label, i) => ({ label, pivotId: c.pivotIds![i] }));
  if (!anchors.length) return err(CONSTRAINT_ERRORS.pinAnchors);
  return pinFromAnchors(analysis, ruleSet, pattern, c.direction, c.lineageId, anchors, CONSTRAINT_ERRORS.pinPivot, CONSTRAINT_ERRORS.pinDuplicate);
}

function pinFromAnchors(
  analysis: WaveAnalysisEnvelope,
  ruleSet: string,
  pattern: string,
  direction: Direction,
  lineageId: string,
  anchors: { label: string; pivotId: string }[],
  unavailable: string,
  duplicated: string,
): Result<WavePinnedCandidate> {
  const pivots = new Map((analysis.primary?.pivots ?? []).map((p) => [p.id, p]));
  const items: WaveConstraint[] = [];
  for (const a of anchors) {
    const p = pivots.get(a.pivotId);
    if (!p) return err(unavailable);
    const item = pointConstraint(p, a.label, "hard");
    if (!item.ok) return item;
    if (items.some((x) => x.id === item.value.id)) return err(duplicated);
    items.push(item.value);
  }
  items.sort((x, y) => (x.id < y.id ? -1 : x.id > y.id ? 1 : 0));
  return ok({ id: pinId(ruleSet, pattern, direction, lineageId, items), ruleSet: ruleSet as WavePinnedCandidate["ruleSet"], patternType: pattern, direction, lineageId, anchors: items });
}

export interface V5CandidateEntry {
  valid?: boolean;
  direction?: string;
  lineageId?: string | null;
  parentPivotIds?: string[];
}

/** The parent impulse of a classic-v5 variant as a pin. */
export function pinV5Parent(analysis: WaveAnalysisEnvelope, entry: V5CandidateEntry): Result<WavePinnedCandidate> {
  if (analysis.ruleset.ruleSet !== "classic-v5") return err("V5 parent pins require Classic V5 analysis");
  if (entry.valid !== true || (entry.direction !== "up" && entry.direction !== "down")) return err("V5 parent pin evidence is invalid");
  if (!entry.lineageId) return err("V5 parent pin lineage is missing");
  const ids = entry.parentPivotIds ?? [];
  if (ids.length !== 6 || new Set(ids).size !== 6) return err("V5 parent pin requires six distinct parent pivots");
  const labels = labelSequence("impulse");
  return pinFromAnchors(analysis, "classic-v5", "impulse", entry.direction, entry.lineageId, ids.map((pivotId, i) => ({ label: labels[i], pivotId })), "V5 parent pin pivot is unavailable", "V5 parent pin anchors are duplicated");
}

// ---- chart hits ----

export type ChartHitAction = "hardLockPoint" | "softPreferPoint" | "lockLabel" | "lockPattern" | "lockDirection";

export interface WaveChartHit {
  kind: string;
  global?: boolean;
  candidateId?: string | null;
  pivotId?: string | null;
  label?: string | null;
  constraintId?: string | null;
}

export function chartHitActions(hit: WaveChartHit | null): ChartHitAction[] {
  if (!hit || hit.kind !== "node" || hit.global || !hit.candidateId || !hit.pivotId) return [];
  return ["hardLockPoint", "softPreferPoint", ...(hit.label ? (["lockLabel"] as const) : []), "lockPattern", "lockDirection"];
}

// ---- edit history ----

export type WaveHistoryKind = "constraintEdit" | "pinEdit" | "dragCommit";

export interface WaveConstraintHistoryEntry {
  id: number;
  kind: WaveHistoryKind;
  before: WaveConstraintSet;
  after: WaveConstraintSet;
  emittedAtMs: number;
}

export interface WaveConstraintHistory {
  nextId: number;
  undo: WaveConstraintHistoryEntry[];
  redo: WaveConstraintHistoryEntry[];
}

export const HISTORY_DEPTH = 50;
export const emptyConstraintHistory = (): WaveConstraintHistory => ({ nextId: 1, undo: [], redo: [] });

const setValid = (s: WaveConstraintSet) => s && s.version === 1 && Array.isArray(s.items) && Number.isSafeInteger(s.revision) && s.revision >= 0;
/** The set's content: everything but the revision. */
const content = (s: WaveConstraintSet) => JSON.stringify({ ...s, revision: 0 });
export const sameConstraints = (a: WaveConstraintSet, b: WaveConstraintSet) => content(a) === content(b);

export function pushConstraintHistory(h: WaveConstraintHistory, kind: WaveHistoryKind, before: WaveConstraintSet, after: WaveConstraintSet, nowMs: number): WaveConstraintHistory {
  if (!["constraintEdit", "pinEdit", "dragCommit"].includes(kind) || !setValid(before) || !setValid(after) || sameConstraints(before, after)) return h;
  const id = Number.isSafeInteger(h.nextId) && h.nextId > 0 ? h.nextId : 1;
  return {
    nextId: id >= Number.MAX_SAFE_INTEGER ? 1 : id + 1,
    undo: [...h.undo, { id, kind, before: structuredClone(before), after: structuredClone(after), emittedAtMs: nowMs }].slice(-HISTORY_DEPTH),
    redo: [],
  };
}

export type HistoryStep = { applied: true; history: WaveConstraintHistory; constraints: WaveConstraintSet } | { applied: false; reason: "empty" | "stale" };

/** Undo: the newest entry's `before` becomes current, provided nothing changed the set since that entry. */
export function undoConstraints(h: WaveConstraintHistory, current: WaveConstraintSet): HistoryStep {
  const entry = h.undo.at(-1);
  if (!entry) return { applied: false, reason: "empty" };
  if (current.revision < entry.after.revision || !sameConstraints(current, entry.after)) return { applied: false, reason: "stale" };
  return {
    applied: true,
    history: { ...h, undo: h.undo.slice(0, -1), redo: [...h.redo, entry].slice(-HISTORY_DEPTH) },
    constraints: { ...structuredClone(entry.before), revision: current.revision + 1 },
  };
}

export function redoConstraints(h: WaveConstraintHistory, current: WaveConstraintSet): HistoryStep {
  const entry = h.redo.at(-1);
  if (!entry) return { applied: false, reason: "empty" };
  if (!sameConstraints(current, entry.before)) return { applied: false, reason: "stale" };
  return {
    applied: true,
    history: { ...h, redo: h.redo.slice(0, -1), undo: [...h.undo, entry].slice(-HISTORY_DEPTH) },
    constraints: { ...structuredClone(entry.after), revision: current.revision + 1 },
  };
}

export type RecoveryAction = { kind: "removeConstraint"; id: string } | { kind: "unpinCandidate" } | { kind: "undo" } | { kind: "redo" };

/** What the user may do about conflicting constraints; the page never removes anything itself. */
export function conflictRecovery(conflicts: WaveConflict[], constraints: WaveConstraintSet, h: WaveConstraintHistory): RecoveryAction[] {
  const ids: string[] = [];
  for (const c of conflicts) for (const id of c.constraintIds) if (id && !ids.includes(id)) ids.push(id);
  const out: RecoveryAction[] = ids.map((id) => ({ kind: "removeConstraint", id }));
  const pin = constraints.pinnedCandidate;
  if (pin && !ids.includes(pin.id)) out.push({ kind: "unpinCandidate" });
  if (h.undo.length) out.push({ kind: "undo" });
  if (h.redo.length) out.push({ kind: "redo" });
  return out;
}

export type { WavePivot };
