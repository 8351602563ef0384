// Taking a wave checkpoint: which count the desk showed at a moment that
// matters (a position opened or closed, a bookmark, a save, a promotion).
// A request waits until the analysis for its cursor is on screen; capture
// reads only the display state, so it is the same count the user saw.
import type { WaveCheckpointRequest } from "./checkpointRequests";
import { PENDING_MAX_AGE_MS } from "./checkpointRequests";
import { v5ParentPinHolds, type WaveAnalysisEnvelope, type WaveCandidate, type WaveDisplayState, type WaveFrame } from "./waveDisplay";
import { byteCompare, COMBINATIONS, labelSequence, normalizeCheckpoint, V5_INVALIDATION_LABEL, type WaveCheckpoint } from "./waveRecords";
import type { WavePinnedCandidate, WaveSettingsState, WaveEvictions } from "./waveSettings";
import { editWaveSettings } from "./waveSettings";
import { waveTexts } from "../../i18n/wave";

const SOURCE_ID = /^[A-Za-z0-9:-]{1,128}$/;

/** "wave:<trigger>:<project>:<source or none>:<cursor>:<time>", or null when a part is not valid. */
export function checkpointId(trigger: string, projectId: number, sourceId: string | null, cursorIndex: number, timeMs: number): string | null {
  if (!Number.isSafeInteger(projectId) || projectId <= 0 || !Number.isSafeInteger(cursorIndex) || cursorIndex < 0 || !Number.isSafeInteger(timeMs) || timeMs < 0) return null;
  if (sourceId !== null && !SOURCE_ID.test(sourceId)) return null;
  const id = ["wave", trigger, projectId, sourceId ?? "none", cursorIndex, timeMs].join(":");
  return id.length <= 128 ? id : null;
}

/** What capture needs from the desk besides the display state. */
export interface CaptureDesk {
  projectId: number | null;
  replayOpen: boolean;
  analysisCursor: number | null;
  pinnedCandidate: WavePinnedCandidate | null;
}

const clampScore = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.min(100, Math.max(0, Math.round(v))) : null);
const DISPLAY: Record<string, string> = { origin: "0", one: "1", two: "2", three: "3", four: "4", five: "5" };
const displayLabel = (l: string) => DISPLAY[l] ?? l.toUpperCase();

function waveLabel(c: WaveCandidate | undefined): string | null {
  if (!c) return null;
  const last = c.anchors?.at(-1);
  if (last) return displayLabel(last.label);
  const n = (c.pivotIds?.length ?? 0) - 1;
  if (n < 0) return null;
  const seq = labelSequence(c.patternType ?? "");
  return seq[n] ? displayLabel(seq[n]) : `P${n}`;
}

interface Zone {
  id?: unknown;
  low?: unknown;
  high?: unknown;
  status?: unknown;
}
interface Level {
  id?: unknown;
  price?: unknown;
  relation?: unknown;
  messageKey?: unknown;
}

function nearestTarget(zones: Zone[], endPrice: number) {
  const ok = zones
    .slice(0, 64)
    .filter((z): z is { id: string; low: number; high: number; status: string } =>
      typeof z.id === "string" && new TextEncoder().encode(z.id).length <= 256 && typeof z.low === "number" && typeof z.high === "number" && Number.isFinite(z.low) && Number.isFinite(z.high) && z.low <= z.high && (z.status === "applied" || z.status === "constrained"),
    );
  const dist = (z: { low: number; high: number }) => (endPrice < z.low ? z.low - endPrice : endPrice > z.high ? endPrice - z.high : 0);
  ok.sort((a, b) => (a.status === b.status ? 0 : a.status === "applied" ? -1 : 1) || dist(a) - dist(b) || byteCompare(a.id, b.id));
  return ok[0] ? { label: ok[0].id, low: ok[0].low, high: ok[0].high } : null;
}

function nearestInvalidation(levels: Level[], endPrice: number, v5: boolean) {
  const ok = levels
    .slice(0, 64)
    .filter((l): l is { id: string; price: number; relation: string; messageKey?: unknown } => typeof l.id === "string" && !!l.id && typeof l.price === "number" && Number.isFinite(l.price) && ["below", "atOrBelow", "above", "atOrAbove"].includes(l.relation as string));
  ok.sort((a, b) => Math.abs(a.price - endPrice) - Math.abs(b.price - endPrice) || byteCompare(a.id, b.id));
  const l = ok[0];
  if (!l) return null;
  const key = typeof l.messageKey === "string" && l.messageKey && new TextEncoder().encode(l.messageKey).length <= 96 ? l.messageKey : l.id;
  return { label: v5 ? V5_INVALIDATION_LABEL : key, price: l.price, direction: l.relation === "above" || l.relation === "atOrAbove" ? "above" : "below" };
}

const frameSelected = (f: WaveFrame | null | undefined) => f?.candidates?.find((c) => c.id === f.selectedCandidateId);

/**
 * Whether a cursor is one a request can be answered at: its own, or for a
 * request made while playing any later one (the analyses of a playing replay
 * answer for cursors it has shown, never for a chosen one).
 */
const answersAt = (req: WaveCheckpointRequest, cursor: number | null | undefined): cursor is number =>
  typeof cursor === "number" && (req.following ? cursor >= req.cursorIndex : cursor === req.cursorIndex);

/** The checkpoint the display state allows for a request now, or null (the request then stays pending). */
export function captureCheckpoint(req: WaveCheckpointRequest, desk: CaptureDesk, state: WaveDisplayState): WaveCheckpoint | null {
  if (desk.projectId !== req.projectId || !desk.replayOpen || !answersAt(req, desk.analysisCursor)) return null;
  const a: WaveAnalysisEnvelope | null = state.analysis;
  if ((state.status !== "ready" && state.status !== "degraded") || state.retainedWhileLoading || !a || !state.context) return null;
  if (a.context.projectId !== req.projectId || state.context.projectId !== req.projectId || !answersAt(req, a.context.cursorIndex)) return null;
  // The checkpoint is of the analysis's moment, which for a request made while playing may follow the request's.
  const cursorIndex = a.context.cursorIndex;
  if (a.mapping.requestedPrimary !== req.primaryGranularity || state.context.primaryGranularity !== req.primaryGranularity) return null;
  if (state.context.dataRevision !== null && state.context.dataRevision !== a.context.dataRevision) return null;
  const timeMs = a.context.cursorTimeMs;
  if (typeof timeMs !== "number" || !a.primary) return null;
  const c = a.primary.candidates?.find((x) => x.id === state.displayedCandidateId);
  if (!c || !c.lineageId) return null;
  const pin = desk.pinnedCandidate;
  const pinned = (pin !== null && pin.lineageId === c.lineageId) || v5ParentPinHolds(a, pin);
  if (c.isCurrent === false && !pinned) return null;
  const pattern = c.patternType ?? "";
  const combination = COMBINATIONS.includes(pattern);
  const variant = pattern === "impulse" && a.ruleset.ruleSet === "classic-v5" ? v5Variant(a, c, pin) : null;
  const scores = c.scores ?? {};
  const fit = variant ? 0 : clampScore(scores.fit);
  const stability = variant ? 0 : clampScore(scores.stability);
  if (fit === null || stability === null) return null;
  const pivots = new Map((a.primary.pivots ?? []).map((p) => [p.id, p]));
  const lastPivotId = c.anchors?.at(-1)?.pivotId ?? c.pivotIds?.at(-1);
  const endPrice = lastPivotId ? pivots.get(lastPivotId)?.price : undefined;
  if (typeof endPrice !== "number") return null;
  const projection = (c.projection ?? c.completionProjection ?? {}) as { targetZones?: Zone[]; hardInvalidationLevels?: Level[] };
  const higher = frameSelected(a.higher);
  const id = checkpointId(req.trigger, req.projectId, req.sourceId, cursorIndex, timeMs);
  if (!id) return null;
  const synthesis = (a.synthesis ?? {}) as { alignment?: string; coverage?: string };
  const raw = {
    id,
    trigger: req.trigger,
    sourceId: req.sourceId,
    timeMs,
    cursorIndex,
    granularity: req.primaryGranularity,
    resultFingerprint: state.constrainedResult?.resultFingerprint ?? a.context.resultFingerprint,
    candidateId: c.id,
    lineageId: c.lineageId,
    parentWaveLabel: higher && higher.isCurrent !== false ? waveLabel(higher) : null,
    currentWaveLabel: waveLabel(c),
    fitScore: fit,
    stabilityScore: stability,
    target: combination || variant ? null : nearestTarget(projection.targetZones ?? [], endPrice),
    invalidation: combination ? null : nearestInvalidation(projection.hardInvalidationLevels ?? [], endPrice, !!variant),
    alignment: synthesis.alignment,
    coverage: synthesis.coverage,
    pinned,
    candidateContext: {
      ruleSet: a.ruleset.ruleSet,
      kind: combination ? "combination" : "simple",
      patternType: pattern,
      direction: c.direction,
      anchors: c.anchors ?? [],
      components: combination ? ((c.components as unknown[]) ?? []) : [],
      projectionScope: combination ? "delegatedFinalChild" : "candidate",
      ...(variant ? { v5Variant: variant } : {}),
    },
  };
  return normalizeCheckpoint(raw);
}

interface V5Entry {
  valid?: boolean;
  variant?: string;
  lineageId?: string;
  parentPivotIds?: string[];
  childPivotIds?: string[];
  hardRuleIds?: string[];
  classificationScope?: string;
  context?: Record<string, unknown>;
  score?: number;
}

function v5Variant(a: WaveAnalysisEnvelope, c: WaveCandidate, pin: WavePinnedCandidate | null) {
  const pivots = c.anchors?.map((x) => x.pivotId) ?? c.pivotIds ?? [];
  const entries = ((a.primary?.v5Candidates as V5Entry[] | undefined) ?? []).filter(
    (e) =>
      e.valid === true &&
      JSON.stringify(e.parentPivotIds ?? []) === JSON.stringify(pivots) &&
      (e.classificationScope === "topLevelImpulseGeometryOnly" || e.classificationScope === "rootAndSelectedChildStructureOnly") &&
      (e.hardRuleIds ?? []).some((r) => r.startsWith("TRN-H-") || r.startsWith("EXT-H-")),
  );
  entries.sort((x, y) => Number(y.lineageId === pin?.lineageId) - Number(x.lineageId === pin?.lineageId));
  const e = entries[0];
  if (!e) return null;
  const rules = [...new Set((e.hardRuleIds ?? []).filter((r) => r.startsWith("TRN-H-") || r.startsWith("EXT-H-")))].sort(byteCompare).slice(0, 4);
  const unresolved = Object.entries(e.context ?? {})
    .filter(([, v]) => v === "unresolved")
    .map(([k]) => k)
    .sort(byteCompare)
    .slice(0, 5);
  return { variant: e.variant, parentPivotIds: e.parentPivotIds, childPivotIds: e.childPivotIds ?? [], hardRuleIds: rules, classificationScope: e.classificationScope, unresolvedContext: unresolved };
}

/**
 * Looks at the pending requests with a new display state: each is captured,
 * kept waiting, or dropped (too old, no longer the desk's cursor or project,
 * or overtaken by an analysis at a later cursor). A request made while
 * playing waits for the first count it can take at or after its cursor.
 */
export function drainCheckpointRequests(pending: readonly WaveCheckpointRequest[], desk: CaptureDesk, state: WaveDisplayState, nowMs: number) {
  const keep: WaveCheckpointRequest[] = [];
  const captured: WaveCheckpoint[] = [];
  for (const r of pending) {
    if (nowMs - r.requestedAtMs > PENDING_MAX_AGE_MS || desk.projectId !== r.projectId || !desk.replayOpen || !answersAt(r, desk.analysisCursor)) continue;
    const cp = captureCheckpoint(r, desk, state);
    if (cp) {
      captured.push(cp);
      continue;
    }
    const later = !r.following && state.analysis && state.analysis.context.projectId === r.projectId && state.analysis.context.cursorIndex > r.cursorIndex;
    if (!later) keep.push(r);
  }
  return { keep, captured };
}

export type StoreOutcome = { state: WaveSettingsState; stored: boolean; evicted: WaveEvictions } | { error: string };

/** Stores a captured checkpoint; the evicted ids are for the desk's notice, never dropped silently. */
export function storeCheckpoint(settings: WaveSettingsState, cp: WaveCheckpoint): StoreOutcome {
  const r = editWaveSettings(settings, { type: "appendCheckpoint", checkpoint: cp });
  if (!r.ok) return { error: r.error };
  return { state: r.state, stored: r.changed, evicted: r.evicted };
}

/** The notice that tells the user which stored items had to go to make room. */
export function evictionNotice(e: WaveEvictions): string | null {
  return e.checkpoints.length || e.attempts.length ? waveTexts.evicted(e.checkpoints.length, e.attempts.length) : null;
}
