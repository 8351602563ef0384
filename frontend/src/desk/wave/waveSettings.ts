// The wave settings kept in the `wave` key of a project's ui state. Reading
// never fails: every field falls back to its default and invalid items are
// dropped. Edits are checked (limits, 64 KiB) and return an error text instead
// of throwing; a failed edit leaves the record as it was.
import { GRANULARITIES, type Granularity } from "../types";
import {
  byteCompare,
  COMBINATIONS,
  HINT_LEVELS,
  labelSequence,
  normalizeAttempt,
  normalizeCheckpoint,
  PATTERN_SINCE,
  readCheckpoints,
  readTeaching,
  RULE_SETS,
  WAVE_LABELS,
  attemptOrder,
  checkpointOrder,
  type WaveCheckpoint,
  type WaveTeachingAttempt,
} from "./waveRecords";

export type RuleSet = (typeof RULE_SETS)[number];
export type Direction = "up" | "down";

export type WaveConstraintTarget =
  | { kind: "point"; label: string | null; timeMs: number; price: number }
  | { kind: "pattern"; patternType: string }
  | { kind: "direction"; direction: Direction };

export interface WaveConstraint {
  id: string;
  strength: "hard" | "soft";
  target: WaveConstraintTarget;
}

export interface WavePinnedCandidate {
  id: string;
  ruleSet: RuleSet;
  patternType: string;
  direction: Direction;
  lineageId: string;
  anchors: WaveConstraint[];
}

export interface WaveConstraintSet {
  version: 1;
  revision: number;
  items: WaveConstraint[];
  pinnedCandidate: WavePinnedCandidate | null;
}

export interface WaveTimeframeOverride {
  higherGranularity?: Granularity;
  higherProfile?: string;
  lowerGranularity?: Granularity;
  lowerProfile?: string;
}

export interface WaveProjectSettings {
  settingsVersion: 3;
  displayEnabled: boolean;
  multiTimeframeEnabled: boolean;
  ruleset: RuleSet;
  timeframeOverrides: Partial<Record<Granularity, WaveTimeframeOverride>>;
  display: { structureMode: "global" | "hybrid"; showChannels: boolean; showTimeWindows: boolean; showHigherContext: boolean; showLowerContext: boolean };
  constraints: WaveConstraintSet;
  teaching: { version: 1; revision: number; enabled: boolean; hintLevel: string; attempts: WaveTeachingAttempt[] };
  checkpoints: { version: 1; revision: number; items: WaveCheckpoint[] };
}

/** What the desk holds per open project. */
export interface WaveSettingsState {
  effective: WaveProjectSettings;
  /** The stored value as read (undefined: the record had no `wave`); dropped by the first edit. */
  rawForRoundTrip: unknown;
  explicitlyEdited: boolean;
}

export const WAVE_SETTINGS_MAX_BYTES = 65_536;
export const MAX_CONSTRAINTS = 32;

export const WAVE_SETTINGS_ERRORS = {
  tooLarge: "Wave project settings exceed 64 KiB",
  tooMany: "Wave constraints are limited to 32 items",
  constraintInvalid: "Wave constraint is invalid",
  pinInvalid: "Wave pinned candidate is invalid",
  attemptInvalid: "Wave teaching attempt is invalid",
  checkpointInvalid: "Wave checkpoint is invalid",
  constraintRevision: "Wave constraint revision exceeds supported range",
  teachingRevision: "Wave teaching/checkpoint revision exceeds supported range",
  unsupported: "Unsupported Wave project edit: ",
} as const;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const encoder = new TextEncoder();
const utf8Length = (s: string) => encoder.encode(s).length;
const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => typeof v === "string" && (list as readonly string[]).includes(v);
const revisionOf = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0);
const isAscii = (s: string) => /^[\x00-\x7f]*$/.test(s);
const asciiId = (v: unknown, max: number): v is string => typeof v === "string" && v.length >= 1 && v.length <= max && isAscii(v);

/** Whether a rule set knows a pattern. */
export function patternSupported(ruleSet: string, pattern: unknown): pattern is string {
  const since = typeof pattern === "string" ? PATTERN_SINCE[pattern] : undefined;
  return since !== undefined && Number(ruleSet.slice(-1)) >= since;
}

/** The JSON text's UTF-8 size, the measure of the 64 KiB cap. */
export const waveJsonBytes = (v: unknown) => utf8Length(JSON.stringify(v));

// ---- timeframe overrides ----

const SPEEDS = ["fast", "standard", "slow"] as const;
const tfRank = (g: string) => (GRANULARITIES as readonly string[]).indexOf(g);
const profile = (ruleset: string, speed: (typeof SPEEDS)[number]) => `${ruleset}-${speed}-v1`;

const DEFAULT_PAIRS: Record<Granularity, [Granularity, Granularity]> = {
  "1m": ["5m", "1m"],
  "5m": ["30m", "1m"],
  "15m": ["1h", "5m"],
  "30m": ["4h", "5m"],
  "1h": ["4h", "15m"],
  "4h": ["1d", "1h"],
  "1d": ["1w", "4h"],
  "1w": ["1mn", "1d"],
  "1mn": ["1mn", "1w"],
};

/** The higher and lower timeframe and profile used without an override. */
export function defaultPairs(primary: Granularity, ruleset: string) {
  const [higher, lower] = DEFAULT_PAIRS[primary];
  return {
    higherGranularity: higher,
    higherProfile: profile(ruleset, primary === "1mn" ? "slow" : "standard"),
    lowerGranularity: lower,
    lowerProfile: profile(ruleset, primary === "1m" ? "fast" : "standard"),
  };
}

function pairValid(primary: Granularity, side: "higher" | "lower", g: Granularity, p: string, ruleset: string): boolean {
  if (side === "higher") {
    if (tfRank(g) > tfRank(primary) && p === profile(ruleset, "standard")) return true;
    return primary === "1mn" && g === "1mn" && p === profile(ruleset, "slow");
  }
  if (tfRank(g) < tfRank(primary) && p === profile(ruleset, "standard")) return true;
  return primary === "1m" && g === "1m" && p === profile(ruleset, "fast");
}

const profileValid = (v: unknown, ruleset: string): v is string =>
  typeof v === "string" && v.startsWith(`${ruleset}-`) && RULE_SETS.some((r) => SPEEDS.some((s) => v === profile(r, s)));

function normalizeOverride(primary: Granularity, raw: Obj, ruleset: string): WaveTimeframeOverride {
  const out: WaveTimeframeOverride = {};
  const defaults = defaultPairs(primary, ruleset);
  for (const side of ["higher", "lower"] as const) {
    const gKey = `${side}Granularity` as const;
    const pKey = `${side}Profile` as const;
    let g = oneOf(GRANULARITIES, raw[gKey]) ? raw[gKey] : undefined;
    let p = profileValid(raw[pKey], ruleset) ? raw[pKey] : undefined;
    const valid = (gg?: Granularity, pp?: string) => pairValid(primary, side, gg ?? defaults[gKey], pp ?? defaults[pKey], ruleset);
    // Repair order: drop the timeframe, else the profile, else both.
    if (!valid(g, p)) {
      if (valid(undefined, p)) g = undefined;
      else if (valid(g, undefined)) p = undefined;
      else g = p = undefined;
    }
    if (g !== undefined) out[gKey] = g;
    if (p !== undefined) out[pKey] = p;
  }
  return out;
}

function normalizeOverrides(raw: unknown, ruleset: string): WaveProjectSettings["timeframeOverrides"] {
  const out: WaveProjectSettings["timeframeOverrides"] = {};
  if (!isObj(raw)) return out;
  for (const g of GRANULARITIES) {
    const v = raw[g];
    if (isObj(v)) out[g] = normalizeOverride(g, v, ruleset);
  }
  return out;
}

// ---- constraints ----

/** One constraint item normalised against a rule set, or null when it is dropped. */
export function normalizeConstraint(v: unknown, ruleset: string): WaveConstraint | null {
  if (!isObj(v) || !asciiId(v.id, 64) || !oneOf(["hard", "soft"] as const, v.strength) || !isObj(v.target)) return null;
  const t = v.target;
  if (t.kind === "point") {
    const label = t.label === undefined || t.label === null ? null : oneOf(WAVE_LABELS, t.label) ? t.label : undefined;
    if (label === undefined) return null;
    if (typeof t.timeMs !== "number" || !Number.isSafeInteger(t.timeMs) || typeof t.price !== "number" || !Number.isFinite(t.price)) return null;
    return { id: v.id, strength: v.strength, target: { kind: "point", label, timeMs: t.timeMs, price: t.price } };
  }
  if (v.strength !== "hard") return null;
  if (t.kind === "pattern") {
    return patternSupported(ruleset, t.patternType) ? { id: v.id, strength: "hard", target: { kind: "pattern", patternType: t.patternType } } : null;
  }
  if (t.kind === "direction" && oneOf(["up", "down"] as const, t.direction)) return { id: v.id, strength: "hard", target: { kind: "direction", direction: t.direction } };
  return null;
}

const byId = (a: { id: string }, b: { id: string }) => byteCompare(a.id, b.id);

function normalizeItems(raw: unknown, ruleset: string): WaveConstraint[] {
  const out: WaveConstraint[] = [];
  for (const v of (Array.isArray(raw) ? raw : []).slice(0, MAX_CONSTRAINTS)) {
    const item = normalizeConstraint(v, ruleset);
    if (item && !out.some((x) => x.id === item.id)) out.push(item);
  }
  return out.sort(byId);
}

/** A pinned candidate normalised against a rule set, or null when it leaves no pin. */
export function normalizePin(v: unknown, ruleset: string): WavePinnedCandidate | null {
  if (!isObj(v) || !asciiId(v.id, 64) || v.ruleSet !== ruleset || !patternSupported(ruleset, v.patternType)) return null;
  if (!oneOf(["up", "down"] as const, v.direction) || !asciiId(v.lineageId, 128) || !Array.isArray(v.anchors)) return null;
  if (v.anchors.length < 1 || v.anchors.length > 6) return null;
  const anchors: WaveConstraint[] = [];
  for (const a of v.anchors) {
    const item = normalizeConstraint(a, ruleset);
    if (!item || item.strength !== "hard" || item.target.kind !== "point" || item.target.label === null) return null;
    if (anchors.some((x) => x.id === item.id)) return null;
    anchors.push(item);
  }
  anchors.sort(byId);
  const seq = labelSequence(v.patternType);
  const points = anchors.map((a) => a.target as Extract<WaveConstraintTarget, { kind: "point" }>);
  for (const p of points) {
    const allowed = seq.filter((l) => l === p.label).length;
    if (allowed === 0 || points.filter((q) => q.label === p.label).length > allowed) return null;
  }
  // −0 and 0 are one price: `===` already treats them as equal.
  for (let i = 0; i < points.length; i++)
    for (let j = i + 1; j < points.length; j++) if (points[i].timeMs === points[j].timeMs && points[i].price === points[j].price) return null;
  return { id: v.id, ruleSet: ruleset as RuleSet, patternType: v.patternType, direction: v.direction, lineageId: v.lineageId, anchors };
}

function normalizeConstraintSet(raw: unknown, ruleset: string): WaveConstraintSet {
  const c = isObj(raw) ? raw : {};
  return { version: 1, revision: revisionOf(c.revision), items: normalizeItems(c.items, ruleset), pinnedCandidate: normalizePin(c.pinnedCandidate, ruleset) };
}

// ---- the record ----

/** The normalised record of any stored value (nothing gives the defaults). */
export function normalizeWaveSettings(raw: unknown): WaveProjectSettings {
  const w = isObj(raw) ? raw : {};
  const ruleset: RuleSet = oneOf(RULE_SETS, w.ruleset) ? w.ruleset : "classic-v1";
  const d = isObj(w.display) ? w.display : {};
  const flag = (v: unknown) => v === true;
  const t = isObj(w.teaching) ? w.teaching : {};
  const c = isObj(w.checkpoints) ? w.checkpoints : {};
  const teaching = readTeaching(w);
  return {
    settingsVersion: 3,
    displayEnabled: flag(w.displayEnabled),
    multiTimeframeEnabled: typeof w.multiTimeframeEnabled === "boolean" ? w.multiTimeframeEnabled : true,
    ruleset,
    timeframeOverrides: normalizeOverrides(w.timeframeOverrides, ruleset),
    display: {
      structureMode: d.structureMode === "global" ? "global" : "hybrid",
      showChannels: flag(d.showChannels),
      showTimeWindows: flag(d.showTimeWindows),
      showHigherContext: flag(d.showHigherContext),
      showLowerContext: flag(d.showLowerContext),
    },
    constraints: normalizeConstraintSet(w.constraints, ruleset),
    teaching: { version: 1, revision: revisionOf(t.revision), enabled: teaching.enabled, hintLevel: teaching.hintLevel, attempts: teaching.attempts },
    checkpoints: { version: 1, revision: revisionOf(c.revision), items: readCheckpoints(w).items },
  };
}

/** The state of a project just opened, from its stored `wave` value (undefined when the key is missing). */
export const openWaveSettings = (stored: unknown): WaveSettingsState => ({ effective: normalizeWaveSettings(stored), rawForRoundTrip: stored, explicitlyEdited: false });

/** The state with no project open. */
export const closedWaveSettings = (): WaveSettingsState => openWaveSettings(undefined);

/**
 * What the autosave writes as `wave`: the normalised record after an edit, the
 * value exactly as read before any, and nothing when there was none.
 */
export function waveValueToSave(state: WaveSettingsState): { present: true; value: unknown } | { present: false } {
  if (state.explicitlyEdited) return { present: true, value: state.effective };
  return state.rawForRoundTrip === undefined ? { present: false } : { present: true, value: state.rawForRoundTrip };
}

/** Whether a save failure is one of the backend's checks of the `wave` value ("wave project ...", "wave timeframe mapping ..."). */
export const isWaveSaveFailure = (message: string) => /\bwave (project (settings|constraints|teaching)|timeframe mapping)\b/i.test(message);

/**
 * A save rejected for the `wave` value while the raw stored value is still
 * carried: the next try writes the normalised record instead (caps applied),
 * so one over-large value from elsewhere cannot fail every autosave. Null when
 * there is nothing to switch.
 */
export function recoverFromWaveSaveFailure(state: WaveSettingsState, message: string): WaveSettingsState | null {
  if (state.explicitlyEdited || state.rawForRoundTrip === undefined || !isWaveSaveFailure(message)) return null;
  return { effective: state.effective, rawForRoundTrip: undefined, explicitlyEdited: true };
}

// ---- edits ----

export type WaveSettingsEdit =
  | { type: "setDisplayEnabled"; enabled: boolean }
  | { type: "setStructureMode"; mode: string }
  | { type: "setRuleset"; ruleset: RuleSet }
  | { type: "setDisplayLayer"; layer: "showChannels" | "showTimeWindows"; enabled: boolean }
  | { type: "upsertConstraint"; item: unknown }
  | { type: "removeConstraint"; id: string }
  | { type: "setPinnedCandidate"; pin: unknown | null }
  | { type: "setTeachingEnabled"; enabled: boolean }
  | { type: "setTeachingHintLevel"; hintLevel: string }
  | { type: "appendTeachingAttempt"; attempt: unknown }
  | { type: "appendCheckpoint"; checkpoint: unknown }
  | { type: "replaceConstraints"; constraints: WaveConstraintSet };

/** Items removed to make room, so the desk can tell the user. */
export interface WaveEvictions {
  attempts: string[];
  checkpoints: string[];
}

export type WaveEditResult = { ok: true; settings: WaveProjectSettings; changed: boolean; evicted: WaveEvictions } | { ok: false; error: string };

const fail = (error: string): WaveEditResult => ({ ok: false, error });

function raise(rev: number, error: string): number | string {
  return rev + 1 >= Number.MAX_SAFE_INTEGER ? error : rev + 1;
}

/** Removes the oldest attempts and checkpoints until the record fits, never the item just added. */
function fitBySize(s: WaveProjectSettings, keep: "attempt" | "checkpoint", newId: string): { settings: WaveProjectSettings; evicted: WaveEvictions } | null {
  const evicted: WaveEvictions = { attempts: [], checkpoints: [] };
  let attempts = [...s.teaching.attempts];
  let checkpoints = [...s.checkpoints.items];
  const build = () => ({ ...s, teaching: { ...s.teaching, attempts }, checkpoints: { ...s.checkpoints, items: checkpoints } });
  let out = build();
  // The new item's own kind gives way first, then the other kind.
  const order: Array<"attempt" | "checkpoint"> = keep === "attempt" ? ["attempt", "checkpoint"] : ["checkpoint", "attempt"];
  for (const kind of order) {
    while (waveJsonBytes(out) > WAVE_SETTINGS_MAX_BYTES) {
      const list = kind === "attempt" ? attempts : checkpoints;
      const idx = list.findIndex((x) => !(kind === keep && x.id === newId));
      if (idx < 0) break;
      const [gone] = list.splice(idx, 1);
      (kind === "attempt" ? evicted.attempts : evicted.checkpoints).push(gone.id);
      if (kind === "attempt") attempts = list as WaveTeachingAttempt[];
      else checkpoints = list as WaveCheckpoint[];
      out = build();
    }
  }
  return waveJsonBytes(out) > WAVE_SETTINGS_MAX_BYTES ? null : { settings: out, evicted };
}

const noEvictions = (): WaveEvictions => ({ attempts: [], checkpoints: [] });

function withConstraints(s: WaveProjectSettings, items: WaveConstraint[], pin: WavePinnedCandidate | null): WaveProjectSettings | string {
  const rev = raise(s.constraints.revision, WAVE_SETTINGS_ERRORS.constraintRevision);
  if (typeof rev === "string") return rev;
  return { ...s, constraints: { version: 1, revision: rev, items: [...items].sort(byId), pinnedCandidate: pin } };
}

function applyRaw(s: WaveProjectSettings, edit: WaveSettingsEdit): WaveProjectSettings | string | { settings: WaveProjectSettings; evicted: WaveEvictions; changed: boolean } {
  switch (edit.type) {
    case "setDisplayEnabled":
      return { ...s, displayEnabled: edit.enabled === true };
    case "setStructureMode":
      return { ...s, display: { ...s.display, structureMode: edit.mode === "global" ? "global" : "hybrid" } };
    case "setDisplayLayer":
      if (edit.layer !== "showChannels" && edit.layer !== "showTimeWindows") return WAVE_SETTINGS_ERRORS.unsupported + edit.type;
      return { ...s, display: { ...s.display, [edit.layer]: edit.enabled === true } };
    case "setRuleset":
      return changeRuleset(s, edit.ruleset);
    case "upsertConstraint": {
      const item = normalizeConstraint(edit.item, s.ruleset);
      if (!item) return WAVE_SETTINGS_ERRORS.constraintInvalid;
      const others = s.constraints.items.filter((x) => x.id !== item.id);
      if (others.length >= MAX_CONSTRAINTS) return WAVE_SETTINGS_ERRORS.tooMany;
      return withConstraints(s, [...others, item], s.constraints.pinnedCandidate);
    }
    case "removeConstraint":
      return withConstraints(
        s,
        s.constraints.items.filter((x) => x.id !== edit.id),
        s.constraints.pinnedCandidate,
      );
    case "setPinnedCandidate": {
      const pin = edit.pin === null ? null : normalizePin(edit.pin, s.ruleset);
      if (edit.pin !== null && !pin) return WAVE_SETTINGS_ERRORS.pinInvalid;
      return withConstraints(s, s.constraints.items, pin);
    }
    case "setTeachingEnabled":
    case "setTeachingHintLevel": {
      const next =
        edit.type === "setTeachingEnabled"
          ? { ...s.teaching, enabled: edit.enabled === true }
          : { ...s.teaching, hintLevel: oneOf(HINT_LEVELS, edit.hintLevel) ? edit.hintLevel : "rules" };
      if (next.enabled === s.teaching.enabled && next.hintLevel === s.teaching.hintLevel) return s;
      const rev = raise(s.teaching.revision, WAVE_SETTINGS_ERRORS.teachingRevision);
      return typeof rev === "string" ? rev : { ...s, teaching: { ...next, revision: rev } };
    }
    case "appendTeachingAttempt": {
      const a = normalizeAttempt(edit.attempt);
      if (!a) return WAVE_SETTINGS_ERRORS.attemptInvalid;
      const rev = raise(s.teaching.revision, WAVE_SETTINGS_ERRORS.teachingRevision);
      if (typeof rev === "string") return rev;
      const attempts = [...s.teaching.attempts.filter((x) => x.id !== a.id), a].sort(attemptOrder).slice(-64);
      if (!attempts.includes(a)) return WAVE_SETTINGS_ERRORS.tooLarge;
      const fitted = fitBySize({ ...s, teaching: { ...s.teaching, revision: rev, attempts } }, "attempt", a.id);
      return fitted ? { ...fitted, changed: true } : WAVE_SETTINGS_ERRORS.tooLarge;
    }
    case "appendCheckpoint": {
      const c = normalizeCheckpoint(edit.checkpoint);
      if (!c) return WAVE_SETTINGS_ERRORS.checkpointInvalid;
      const same = s.checkpoints.items.some(
        (x) => x.trigger === c.trigger && x.sourceId === c.sourceId && x.cursorIndex === c.cursorIndex && x.resultFingerprint === c.resultFingerprint,
      );
      // Pins, locks and their undo re-run the analysis at one cursor, and each run promotes its count again:
      // a promotion of a count already kept as promoted at this cursor adds nothing the history does not show.
      const repeated =
        c.trigger === "candidatePromotion" &&
        s.checkpoints.items.some((x) => x.trigger === "candidatePromotion" && x.cursorIndex === c.cursorIndex && x.granularity === c.granularity && x.lineageId === c.lineageId && x.candidateId === c.candidateId);
      if (same || repeated) return { settings: s, evicted: noEvictions(), changed: false };
      const rev = raise(s.checkpoints.revision, WAVE_SETTINGS_ERRORS.teachingRevision);
      if (typeof rev === "string") return rev;
      const items = [...s.checkpoints.items.filter((x) => x.id !== c.id), c].sort(checkpointOrder).slice(-64);
      const dropped = s.checkpoints.items.filter((x) => !items.some((y) => y.id === x.id) && x.id !== c.id).map((x) => x.id);
      if (!items.includes(c)) return WAVE_SETTINGS_ERRORS.tooLarge;
      const fitted = fitBySize({ ...s, checkpoints: { version: 1, revision: rev, items } }, "checkpoint", c.id);
      if (!fitted) return WAVE_SETTINGS_ERRORS.tooLarge;
      return { ...fitted, evicted: { ...fitted.evicted, checkpoints: [...dropped, ...fitted.evicted.checkpoints] }, changed: true };
    }
    case "replaceConstraints":
      if (JSON.stringify(edit.constraints) === JSON.stringify(s.constraints)) return s;
      return { ...s, constraints: edit.constraints };
    default:
      return WAVE_SETTINGS_ERRORS.unsupported + (edit as { type: string }).type;
  }
}

function changeRuleset(s: WaveProjectSettings, ruleset: RuleSet): WaveProjectSettings | string {
  if (!oneOf(RULE_SETS, ruleset)) return WAVE_SETTINGS_ERRORS.unsupported + "setRuleset";
  if (ruleset === s.ruleset) return s;
  const speed = (p: string) => (p.includes("-fast-") ? "fast" : p.includes("-slow-") ? "slow" : "standard");
  const overrides: WaveProjectSettings["timeframeOverrides"] = {};
  for (const [g, o] of Object.entries(s.timeframeOverrides) as [Granularity, WaveTimeframeOverride][]) {
    const next: WaveTimeframeOverride = { ...o };
    if (o.higherProfile) next.higherProfile = profile(ruleset, speed(o.higherProfile));
    if (o.lowerProfile) next.lowerProfile = profile(ruleset, speed(o.lowerProfile));
    overrides[g] = next;
  }
  const cRev = raise(s.constraints.revision, WAVE_SETTINGS_ERRORS.constraintRevision);
  const tRev = raise(s.teaching.revision, WAVE_SETTINGS_ERRORS.teachingRevision);
  const kRev = raise(s.checkpoints.revision, WAVE_SETTINGS_ERRORS.teachingRevision);
  for (const r of [cRev, tRev, kRev]) if (typeof r === "string") return r;
  return {
    ...s,
    ruleset,
    timeframeOverrides: overrides,
    constraints: { version: 1, revision: cRev as number, items: s.constraints.items.filter((x) => x.target.kind !== "pattern"), pinnedCandidate: null },
    teaching: { ...s.teaching, revision: tRev as number, attempts: [] },
    checkpoints: { version: 1, revision: kRev as number, items: [] },
  };
}

/**
 * Applies one edit: the record is normalised again and checked against the
 * 32-item and 64 KiB limits. Undo and redo (`replaceConstraints`) go through
 * the same size check, so a restored set can never make the project unsaveable.
 */
export function applyWaveEdit(settings: WaveProjectSettings, edit: WaveSettingsEdit): WaveEditResult {
  const raw = applyRaw(settings, edit);
  if (typeof raw === "string") return fail(raw);
  const { settings: next, evicted, changed } = "settings" in raw ? raw : { settings: raw, evicted: noEvictions(), changed: raw !== settings };
  if (!changed) return { ok: true, settings, changed: false, evicted };
  const normalised = normalizeWaveSettings(next);
  if (normalised.constraints.items.length > MAX_CONSTRAINTS || next.constraints.items.length > MAX_CONSTRAINTS) return fail(WAVE_SETTINGS_ERRORS.tooMany);
  if (waveJsonBytes(normalised) > WAVE_SETTINGS_MAX_BYTES) return fail(WAVE_SETTINGS_ERRORS.tooLarge);
  return { ok: true, settings: normalised, changed: true, evicted };
}

/** Applies an edit to the desk's state: every accepted edit drops the raw value and marks the state edited. */
export function editWaveSettings(state: WaveSettingsState, edit: WaveSettingsEdit): { ok: true; state: WaveSettingsState; evicted: WaveEvictions; changed: boolean } | { ok: false; error: string } {
  const r = applyWaveEdit(state.effective, edit);
  if (!r.ok) return r;
  return { ok: true, state: { effective: r.settings, rawForRoundTrip: undefined, explicitlyEdited: true }, evicted: r.evicted, changed: r.changed };
}

export const isCombinationPattern = (p: string) => COMBINATIONS.includes(p);
