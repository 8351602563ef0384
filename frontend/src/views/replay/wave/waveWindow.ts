// The messages between the replay desk and the detached wave window. The
// window is a separate page that holds no analysis of its own: the desk
// publishes read-only snapshots, the window answers with control messages.
// Controls come from another page, so they are read strictly: an exact key
// set and bounded values, anything else is dropped before it reaches an
// action. Snapshots are published at most every 100 ms during playback, and
// the heavy analysis envelope travels only when it changed; otherwise the
// snapshot names the one the window already holds.
import type { WindowSpec } from "../detached/detachedModel";
import { isWaveTab } from "./panelPrefs";
import type { WaveTab } from "./panelPrefs";
import { DRAFT_FIELDS, draftValue, isExercise, isHintLevel } from "./teaching";
import type { DraftField, Exercise, HintLevel } from "./teaching";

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

export interface WaveWindowSnapshot {
  /** 1: the display carries its analysis; 2: the analysis may be a reference to one sent before. */
  version: 1 | 2;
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

/**
 * The window's side: the snapshot to hold after `incoming` arrives, or null to
 * keep the one it has. A reference is resolved against the held analysis; a
 * reference to anything else cannot be shown and is ignored.
 */
export function acceptSnapshot(held: WaveWindowSnapshot | null, incoming: unknown): WaveWindowSnapshot | null {
  if (!isObj(incoming) || (incoming.version !== 1 && incoming.version !== 2)) return null;
  const at = incoming.emittedAtMs;
  if (typeof at !== "number" || !Number.isFinite(at) || (held && at < held.emittedAtMs)) return null;
  if (!isObj(incoming.display)) return null;
  const snapshot = incoming as unknown as WaveWindowSnapshot;
  const analysis = snapshot.display.analysis;
  if (isObj(analysis) && analysis.ref === true) {
    const heldAnalysis = held?.display.analysis;
    const wanted = { generation: analysis.generation as number, resultFingerprint: analysis.resultFingerprint as string };
    if (!sameIdentity(analysisIdentity(heldAnalysis), wanted)) return null;
    return { ...snapshot, version: 1, display: { ...snapshot.display, analysis: heldAnalysis } };
  }
  return snapshot;
}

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
}

export class WaveWindowPublisher {
  private last = Number.NEGATIVE_INFINITY;
  private timer: unknown = null;
  private disposed = false;
  private sent: AnalysisIdentity | null = null;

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
    const id = analysisIdentity(full.display.analysis);
    if (!this.ports.alwaysFull && id && sameIdentity(id, this.sent)) {
      const { analysis: _analysis, ...rest } = full.display;
      return snapshotCopy({ ...full, version: 2, display: { ...rest, analysis: { ref: true, ...id } } });
    }
    const copy = snapshotCopy(full);
    this.sent = id;
    return copy;
  }
}

/** Where the wave window lives and how it is reached, in the shape the window transports take. */
export const WAVE_WINDOW_SPEC: WindowSpec = {
  kind: "wave",
  label: WAVE_WINDOW_LABEL,
  path: WAVE_WINDOW_PATH,
  title: "波浪分析器（内测）",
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
