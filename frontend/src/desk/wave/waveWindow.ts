// The messages between the replay desk and the detached wave window. The
// window is a separate page that holds no analysis of its own: the desk
// publishes read-only snapshots, the window answers with control messages.
// Controls come from another page, so they are read strictly: an exact key
// set and bounded values, anything else is dropped before it reaches an
// action. Snapshots are published at most every 100 ms during playback, and
// the heavy analysis envelope travels only when it changed; otherwise the
// snapshot names the one the window already holds. A changed analysis travels
// as a delta against the held one (most of it repeats the one before).
import { deltaPieces, readPieces, rebuildReply, type ReplyPiece } from "../../lib/waveReplyPieces";
import type { WindowSpec } from "../detached/detachedModel";
import { isWaveTab } from "./panelPrefs";
import type { WaveTab } from "./panelPrefs";
import { DRAFT_FIELDS, draftValue, isExercise, isHintLevel } from "./teaching";
import type { DraftField, Exercise, HintLevel } from "./teaching";
import { waveDeskTexts as TT } from "../../i18n/waveDesk";

export const WAVE_WINDOW_LABEL = "wave-inspector";
export const WAVE_WINDOW_PATH = "/wave-window";
export const WAVE_SNAPSHOT_EVENT = "replay-wave://snapshot-v1";
export const WAVE_CONTROL_EVENT = "replay-wave://control-v1";
export const WAVE_CHANNEL = "za-veduvu-vora";
export const PUBLISH_INTERVAL_MS = 100;

export const WAVE_CAPABILITIES = [
  "tab", "hoverCandidate", "selectCandidate", "navigateCheckpoint", "compareCandidate", "pinCandidate", "unpinCandidate",
  "removeConstraint", "undoConstraints", "redoConstraints", "setStructureMode", "setTeachingEnabled", "setTeachingExercise",
  "setTeachingHintLevel", "setTeachingDraft", "submitTeachingAnswer", "focusMain", "recall", "setDisplayLayer",
] as const;
export type WaveCapability = (typeof WAVE_CAPABILITIES)[number];

/** A capability list kept to the known names, each once, in the canonical order. */
export function filterCapabilities(v: unknown): WaveCapability[] {
  const given = new Set(Array.isArray(v) ? v : []);
  return WAVE_CAPABILITIES.filter((c) => given.has(c));
}

export type StructureMode = "focused" | "global" | "hybrid";
export type DisplayLayer = "showChannels" | "showTimeWindows";

export type WaveWindowControl =
  | { type: "ready" | "unpinCandidate" | "undoConstraints" | "redoConstraints" | "teachingSubmit" | "focusMain" | "recall" | "closed" }
  | { type: "tab"; tab: WaveTab }
  | { type: "hoverCandidate" | "compareCandidate"; candidateId: string | null }
  | { type: "selectCandidate" | "pinCandidate"; candidateId: string }
  | { type: "navigateCheckpoint"; checkpointId: string }
  | { type: "removeConstraint"; constraintId: string }
  | { type: "teachingEnabled"; enabled: boolean }
  | { type: "structureMode"; mode: StructureMode }
  | { type: "teachingExercise"; exercise: Exercise }
  | { type: "teachingHintLevel"; hintLevel: HintLevel }
  | { type: "teachingDraft"; field: DraftField; value: number | null }
  | { type: "displayLayer"; layer: DisplayLayer; enabled: boolean };

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
// Lengths count characters (code points), not UTF-16 units.
const textOf = (max: number) => (v: unknown) => typeof v === "string" && v.length > 0 && [...v].length <= max;
const id256 = textOf(256);
const id128 = textOf(128);
const nullable = (check: (v: unknown) => boolean) => (v: unknown) => v === null || check(v);

// For each type, the keys besides `version` and `type` and the rule each value follows.
const SHAPES: Record<string, Record<string, (v: unknown) => boolean>> = {
  ready: {}, unpinCandidate: {}, undoConstraints: {}, redoConstraints: {}, teachingSubmit: {}, focusMain: {}, recall: {}, closed: {},
  tab: { tab: isWaveTab },
  hoverCandidate: { candidateId: nullable(id256) },
  compareCandidate: { candidateId: nullable(id256) },
  selectCandidate: { candidateId: id256 },
  pinCandidate: { candidateId: id256 },
  navigateCheckpoint: { checkpointId: id128 },
  removeConstraint: { constraintId: id256 },
  teachingEnabled: { enabled: (v) => typeof v === "boolean" },
  displayLayer: { layer: (v) => v === "showChannels" || v === "showTimeWindows", enabled: (v) => typeof v === "boolean" },
  structureMode: { mode: (v) => v === "focused" || v === "global" || v === "hybrid" },
  teachingExercise: { exercise: isExercise },
  teachingHintLevel: { hintLevel: isHintLevel },
  teachingDraft: { field: (v) => (DRAFT_FIELDS as readonly unknown[]).includes(v), value: () => true },
};

/** A control message as the window sent it, or null when it is not exactly one. */
export function parseWaveWindowControl(v: unknown): WaveWindowControl | null {
  if (!isObj(v) || v.version !== 1 || typeof v.type !== "string" || !Object.prototype.hasOwnProperty.call(SHAPES, v.type)) return null;
  const shape = SHAPES[v.type];
  const keys = Object.keys(v);
  if (keys.length !== Object.keys(shape).length + 2) return null;
  for (const [key, ok] of Object.entries(shape)) if (!Object.prototype.hasOwnProperty.call(v, key) || !ok(v[key])) return null;
  if (v.type === "teachingDraft") {
    const field = v.field as DraftField;
    // null clears the answer; a number must already be one the draft keeps.
    if (v.value !== null && draftValue(field, v.value) !== v.value) return null;
  }
  const { version: _version, ...message } = v;
  return message as WaveWindowControl;
}

export const controlMessage = (c: WaveWindowControl) => ({ version: 1 as const, ...c });

// ---- snapshots ----

/** The analysis envelope a display state carries, and what identifies it. */
export interface AnalysisIdentity {
  generation: number;
  resultFingerprint: string;
}

export interface AnalysisReference extends AnalysisIdentity {
  ref: true;
}

/** A changed analysis as the steps that make it out of the one the window holds (`base`). */
export interface AnalysisDelta {
  delta: true;
  base: AnalysisIdentity;
  pieces: ReplyPiece[];
}

export interface WaveWindowSnapshot {
  /**
   * 1: the display carries its analysis; 2: the analysis is a reference to the
   * one sent before; 3: the analysis is a delta against the one sent before.
   */
  version: 1 | 2 | 3;
  emittedAtMs: number;
  project: { id: number; symbol: string; digits: number; cursorIndex: number; playing: boolean; primaryGranularity: string } | null;
  display: Obj;
  structureMode: string | null;
  /** The projection layers the chart draws, which the window's projection tab switches. */
  displayLayers: Record<DisplayLayer, boolean> | null;
  constraints: unknown;
  constraintHistory: { canUndo: boolean; canRedo: boolean };
  history: { nextSequence: number; events: unknown[] };
  checkpoints: unknown;
  teaching: unknown;
  activeTab: WaveTab;
  capabilities: WaveCapability[];
}

export const SNAPSHOT_NOT_SERIALIZABLE = "Wave window snapshot value is not JSON serializable";

/** A deep copy that the receiving page cannot share with the desk's state. */
export function snapshotCopy<T>(v: T): T {
  if (typeof structuredClone === "function") {
    try {
      return structuredClone(v);
    } catch {
      // fall back to JSON text below
    }
  }
  try {
    const text = JSON.stringify(v);
    if (text !== undefined) return JSON.parse(text) as T;
  } catch {
    // reported below
  }
  throw new Error(SNAPSHOT_NOT_SERIALIZABLE);
}

export const emittedAt = (ms: number) => (Number.isFinite(ms) ? Math.max(0, Math.round(ms)) : 0);

/** Where a display state keeps its analysis envelope and how that envelope is named. */
export function analysisIdentity(analysis: unknown): AnalysisIdentity | null {
  if (!isObj(analysis) || !isObj(analysis.context)) return null;
  const { generation, resultFingerprint } = analysis.context;
  return typeof generation === "number" && typeof resultFingerprint === "string" ? { generation, resultFingerprint } : null;
}

const sameIdentity = (a: AnalysisIdentity | null, b: AnalysisIdentity | null) =>
  !!a && !!b && a.generation === b.generation && a.resultFingerprint === b.resultFingerprint;

export const projectClosedSnapshot = (emittedAtMs: number, capabilities: WaveCapability[], activeTab: WaveTab): WaveWindowSnapshot => ({
  version: 1, emittedAtMs: emittedAt(emittedAtMs), project: null, display: { status: "idle" }, structureMode: null, displayLayers: null, constraints: null,
  constraintHistory: { canUndo: false, canRedo: false }, history: { nextSequence: 0, events: [] }, checkpoints: null, teaching: null,
  activeTab, capabilities,
});

const identityOf = (v: unknown): AnalysisIdentity | null =>
  isObj(v) && typeof v.generation === "number" && typeof v.resultFingerprint === "string" ? { generation: v.generation, resultFingerprint: v.resultFingerprint } : null;

/**
 * What the window makes of a snapshot: the one to hold, or why it keeps the
 * one it has. "unresolved": a newer snapshot whose analysis refers to one the
 * window does not hold (or a delta that does not fit it); the window then asks
 * for a whole snapshot, so that it never stays behind the desk.
 */
export type SnapshotOutcome = { snapshot: WaveWindowSnapshot } | { ignored: "malformed" | "older" | "unresolved" };

/**
 * The window's side. A reference or a delta is resolved against `kept`, the
 * analysis the window received last (a snapshot shown while the next analysis
 * loads carries none, and the desk's next delta is still against that one).
 * Deltas come from another page: their steps are read strictly, and a key
 * "__proto__" in them stays data.
 */
export function receiveSnapshot(held: WaveWindowSnapshot | null, incoming: unknown, kept: unknown = held?.display.analysis): SnapshotOutcome {
  if (!isObj(incoming) || (incoming.version !== 1 && incoming.version !== 2 && incoming.version !== 3)) return { ignored: "malformed" };
  const at = incoming.emittedAtMs;
  if (typeof at !== "number" || !Number.isFinite(at) || !isObj(incoming.display)) return { ignored: "malformed" };
  if (held && at < held.emittedAtMs) return { ignored: "older" };
  const snapshot = incoming as unknown as WaveWindowSnapshot;
  const analysis = snapshot.display.analysis;
  const heldAnalysis = kept;
  const resolved = (a: unknown): SnapshotOutcome => ({ snapshot: { ...snapshot, version: 1, display: { ...snapshot.display, analysis: a } } });
  if (isObj(analysis) && analysis.ref === true) {
    const wanted = identityOf(analysis);
    if (!wanted) return { ignored: "malformed" };
    return sameIdentity(analysisIdentity(heldAnalysis), wanted) ? resolved(heldAnalysis) : { ignored: "unresolved" };
  }
  if (isObj(analysis) && analysis.delta === true) {
    const base = identityOf(analysis.base);
    const pieces = readPieces(analysis.pieces);
    if (incoming.version !== 3 || !base || !pieces) return { ignored: "malformed" };
    if (!sameIdentity(analysisIdentity(heldAnalysis), base)) return { ignored: "unresolved" };
    let rebuilt: unknown;
    try {
      rebuilt = rebuildReply(pieces, heldAnalysis);
    } catch {
      return { ignored: "unresolved" };
    }
    return analysisIdentity(rebuilt) ? resolved(rebuilt) : { ignored: "unresolved" };
  }
  return { snapshot };
}

/** The snapshot to hold after `incoming` arrives, or null to keep the one held. */
export function acceptSnapshot(held: WaveWindowSnapshot | null, incoming: unknown): WaveWindowSnapshot | null {
  const outcome = receiveSnapshot(held, incoming);
  return "snapshot" in outcome ? outcome.snapshot : null;
}

/** How long the window waits for the whole snapshot it asked for before it asks again. */
export const ASK_AGAIN_MS = 1000;

// ---- the desk's publisher ----

export type PublishKind = "ready" | "tab" | "pinResult" | "unpinResult" | "error" | "projectClosed" | "visual";
const AT_ONCE = new Set<PublishKind>(["ready", "tab", "pinResult", "unpinResult", "error", "projectClosed"]);

export interface PublisherPorts {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  isOpen(): boolean;
  /** The current snapshot, analysis included; `projectClosed` asks for the empty one. */
  build(kind: PublishKind, emittedAtMs: number): WaveWindowSnapshot;
  send(snapshot: WaveWindowSnapshot): void;
  /** A snapshot that could not be built or copied; nothing was sent. */
  onFailure?(error: unknown): void;
  /** Full copies on every publication, for comparing the cost; off in the product. */
  alwaysFull?: boolean;
  /** A changed analysis in full rather than as a delta, for comparing the cost; off in the product. */
  noDeltas?: boolean;
}

export class WaveWindowPublisher {
  private last = Number.NEGATIVE_INFINITY;
  private timer: unknown = null;
  private disposed = false;
  /** The analysis the window received last (the desk's own value, never changed in place), and its name. */
  private sent: { id: AnalysisIdentity; analysis: unknown } | null = null;
  /** JSON texts of the desk's analysis entries, made for one delta and compared again by the next. */
  private texts = new WeakMap<object, string>();

  constructor(private readonly ports: PublisherPorts) {}

  request(kind: PublishKind) {
    if (this.disposed) return;
    if (AT_ONCE.has(kind) || this.ports.now() - this.last >= PUBLISH_INTERVAL_MS) {
      this.publish(kind);
      return;
    }
    if (this.timer !== null) return;
    const wait = Math.max(0, this.last + PUBLISH_INTERVAL_MS - this.ports.now());
    this.timer = this.ports.setTimer(() => {
      this.timer = null;
      this.publish("visual");
    }, wait);
  }

  /** Forgets which analysis the window holds, so the next snapshot carries it in full. */
  resetWindow() {
    this.sent = null;
  }

  dispose() {
    this.disposed = true;
    this.cancelTimer();
  }

  private cancelTimer() {
    if (this.timer !== null) this.ports.clearTimer(this.timer);
    this.timer = null;
  }

  private publish(kind: PublishKind) {
    if (this.disposed) return;
    this.cancelTimer();
    const now = this.ports.now();
    this.last = now;
    if (!this.ports.isOpen()) return;
    // A window that just (re)started holds nothing to refer to.
    if (kind === "ready" || kind === "projectClosed") this.sent = null;
    try {
      this.ports.send(this.outgoing(kind, now));
    } catch (error) {
      this.ports.onFailure?.(error);
    }
  }

  private outgoing(kind: PublishKind, now: number): WaveWindowSnapshot {
    const full = this.ports.build(kind, emittedAt(now));
    const analysis = full.display.analysis;
    const id = analysisIdentity(analysis);
    const held = this.ports.alwaysFull ? null : this.sent;
    const { analysis: _analysis, ...rest } = full.display;
    if (id && held && sameIdentity(id, held.id)) return snapshotCopy({ ...full, version: 2, display: { ...rest, analysis: { ref: true, ...id } } });
    const delta = id && held && !this.ports.noDeltas ? this.delta(analysis, held) : null;
    const copy = snapshotCopy(delta ? { ...full, version: 3 as const, display: { ...rest, analysis: delta } } : full);
    // A snapshot without an analysis (the next one loading) leaves the window the one it holds.
    if (id) this.sent = { id, analysis };
    return copy;
  }

  /** The analysis as a delta against the held one; null (sent whole) when it cannot be cut. */
  private delta(analysis: unknown, held: { id: AnalysisIdentity; analysis: unknown }): AnalysisDelta | null {
    try {
      return { delta: true, base: held.id, pieces: deltaPieces(analysis, held.analysis, this.texts) };
    } catch {
      return null;
    }
  }
}

/** Where the wave window lives and how it is reached, in the shape the window transports take. */
export const WAVE_WINDOW_SPEC: WindowSpec = {
  kind: "wave",
  label: WAVE_WINDOW_LABEL,
  path: WAVE_WINDOW_PATH,
  title: TT.waveWindowSpecTitle,
  width: 920,
  height: 720,
  minWidth: 720,
  minHeight: 520,
  snapshotEvent: WAVE_SNAPSHOT_EVENT,
  controlEvent: WAVE_CONTROL_EVENT,
  channel: WAVE_CHANNEL,
  boundsKey: "vomar.wave.inspector.preferences.v1",
  smallestStored: { width: 720, height: 520 },
  intervalMs: PUBLISH_INTERVAL_MS,
  postponeMs: PUBLISH_INTERVAL_MS,
  features: "width=920,height=720,resizable=yes",
};
