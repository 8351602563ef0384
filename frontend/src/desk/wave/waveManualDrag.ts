// Manual wave counting: the user drags a wave point of the displayed count,
// the backend validates the moved count, and a valid one is kept as a point
// constraint at the new position. The drag works on a snapshot taken when it
// starts; any reply that no longer fits the desk is ignored. In teaching mode
// the moved count is the user's teaching answer instead: it is submitted for
// grading on release and never becomes a constraint.
import type { WaveAnalysisEnvelope, WaveCandidate, WavePivot } from "./waveDisplay";
import { labelSequence } from "./waveRecords";
import { waveErrorText } from "./waveReasons";
import type { WaveConstraint } from "./waveSettings";
import { pointConstraint, type WaveChartHit } from "./waveConstraints";
import { waveDeskTexts as T } from "../../i18n/waveDesk";

export interface ChartPoint {
  timeMs: number;
  price: number;
}
export interface ScreenPoint {
  x: number;
  y: number;
}

export interface DragContext {
  projectId: number;
  dataRevision: string;
  cursorIndex: number;
  primaryGranularity: string;
  constraintsRevision: number;
}

export interface DragSnapshot {
  analysis: WaveAnalysisEnvelope;
  candidate: WaveCandidate;
  context: DragContext;
  cursorTimeMs: number;
  visibleEndExclusiveMs: number;
  constraints: WaveConstraint[];
}

export type LightweightConflict = "incompatibleLabelPosition" | "duplicateTimestamp" | "nonIncreasingAnchorOrder";

export interface ManualAnchor {
  anchorId: string;
  label: string;
  timeMs: number;
  price: number;
}

export interface ManualPreview {
  mode: "manualPreview";
  candidateId: string;
  pivotId: string;
  label: string;
  original: ChartPoint;
  preview: ChartPoint;
  snappedPivotId: string | null;
  lightweightConflict: LightweightConflict | null;
  anchors: ManualAnchor[];
}

export interface ValidationFailure {
  validity: string;
  findings: { messageKey?: string; [key: string]: unknown }[];
  warnings: unknown[];
}

/** Teaching mode's side of a drag: a drag begun while it is on builds the teaching answer. */
export interface TeachingDrags {
  enabled(): boolean;
  /** The drag began: the teaching answer starts over. */
  started(): void;
  /** The released count (the candidate and its anchors with the moved one), to be graded. */
  submit(candidateId: string, anchors: ManualAnchor[]): void;
}

export const TEACHING_ANCHORS_INVALID = T.teachingAnchorsInvalid;

export interface ManualDragDeps {
  pauseReplay(): Promise<void>;
  snapshot(): DragSnapshot | null;
  toChart(p: ScreenPoint): ChartPoint | null;
  toScreen(p: ChartPoint): ScreenPoint | null;
  validate(request: unknown): Promise<unknown>;
  isCurrent(ctx: DragContext): boolean;
  /** Replaces `removeId` (when given) with `item`; the error text when the settings refuse it. */
  commit(removeId: string | null, item: WaveConstraint): string | null;
  forceRequest(): void;
  onPreview(p: ManualPreview | null): void;
  onValidationFailure(f: ValidationFailure): void;
  onNotice(message: string): void;
  /** Absent: drags always count manually. */
  teaching?: TeachingDrags | null;
}

export const SNAP_RADIUS_PX = 10;

interface Drag {
  token: number;
  snapshot: DragSnapshot;
  pivotId: string;
  label: string;
  originalConstraintId: string | null;
  strength: "hard" | "soft";
  original: ChartPoint;
  preview: ChartPoint;
  snappedPivotId: string | null;
  lightweightConflict: LightweightConflict | null;
  pivots: WavePivot[];
  completing: boolean;
  /** Begun in teaching mode: the release submits a teaching answer. */
  teaching: boolean;
}

export class WaveManualDragController {
  private drag: Drag | null = null;
  private token = 0;

  constructor(private readonly deps: ManualDragDeps) {}

  async startDrag(hit: WaveChartHit): Promise<boolean> {
    if (this.drag || hit.kind !== "node" || !hit.pivotId || !hit.label || !hit.candidateId) return false;
    const snap = this.deps.snapshot();
    if (!snap || snap.candidate.id !== hit.candidateId) return false;
    const pivots = (snap.analysis.primary?.pivots ?? []).filter((p) => Number.isFinite(p.timeMs) && p.timeMs < snap.visibleEndExclusiveMs);
    const pivot = pivots.find((p) => p.id === hit.pivotId);
    if (!pivot || !(snap.candidate.anchors ?? []).some((a) => a.pivotId === hit.pivotId && a.label === hit.label)) return false;
    const existing = snap.constraints.find(
      (c) => c.id === hit.constraintId && c.target.kind === "point" && c.target.timeMs === pivot.timeMs && c.target.price === pivot.price && (c.target.label === null || c.target.label === hit.label),
    );
    try {
      await this.deps.pauseReplay();
    } catch (e) {
      this.deps.onNotice(T.startDragOnNotice(e instanceof Error ? e.message : String(e)));
      return false;
    }
    this.token++;
    const teaching = this.deps.teaching?.enabled() === true;
    const at = { timeMs: pivot.timeMs, price: pivot.price };
    this.drag = {
      token: this.token,
      snapshot: snap,
      pivotId: pivot.id,
      label: hit.label,
      originalConstraintId: existing?.id ?? null,
      strength: existing?.strength ?? "hard",
      original: at,
      preview: at,
      snappedPivotId: null,
      lightweightConflict: null,
      pivots,
      completing: false,
      teaching,
    };
    if (teaching) this.deps.teaching?.started();
    this.deps.onPreview(this.getPreview());
    return true;
  }

  move(screen: ScreenPoint): void {
    const d = this.drag;
    if (!d || d.completing) return;
    const point = this.deps.toChart(screen);
    if (!point) return;
    let best: { pivot: WavePivot; dist: number } | null = null;
    for (const p of d.pivots) {
      const s = this.deps.toScreen(p);
      if (!s) continue;
      const dist = Math.hypot(s.x - screen.x, s.y - screen.y);
      if (dist > SNAP_RADIUS_PX) continue;
      if (!best || dist < best.dist || (dist === best.dist && p.id < best.pivot.id)) best = { pivot: p, dist };
    }
    d.preview = best ? { timeMs: best.pivot.timeMs, price: best.pivot.price } : point;
    d.snappedPivotId = best?.pivot.id ?? null;
    d.lightweightConflict = checkAnchors(this.anchors(d), d.snapshot.candidate.patternType ?? "");
    this.deps.onPreview(this.getPreview());
  }

  private anchors(d: Drag): ManualAnchor[] {
    const pivots = new Map((d.snapshot.analysis.primary?.pivots ?? []).map((p) => [p.id, p]));
    const out: ManualAnchor[] = [];
    for (const a of d.snapshot.candidate.anchors ?? []) {
      if (a.pivotId === d.pivotId) out.push({ anchorId: d.snappedPivotId ?? d.pivotId, label: a.label, ...d.preview });
      else {
        const p = pivots.get(a.pivotId);
        if (p) out.push({ anchorId: p.id, label: a.label, timeMs: p.timeMs, price: p.price });
      }
    }
    return out;
  }

  async completeDrag(): Promise<void> {
    const d = this.drag;
    if (!d || d.completing) return;
    const c = d.snapshot.candidate;
    const anchors = this.anchors(d);
    const unchanged = d.preview.timeMs === d.original.timeMs && d.preview.price === d.original.price;
    if (anchors.length < (c.anchors ?? []).length || !c.patternType || (c.direction !== "up" && c.direction !== "down") || unchanged) {
      this.end();
      return;
    }
    if (d.teaching) {
      if (d.lightweightConflict) this.deps.onNotice(TEACHING_ANCHORS_INVALID);
      else this.deps.teaching?.submit(c.id, anchors);
      this.end();
      return;
    }
    d.completing = true;
    const ctx = d.snapshot.context;
    let reply: Record<string, unknown>;
    try {
      reply = (await this.deps.validate({
        projectId: ctx.projectId,
        primaryGranularity: ctx.primaryGranularity,
        ruleSet: d.snapshot.analysis.ruleset.ruleSet,
        analysisScope: "main",
        patternType: c.patternType,
        direction: c.direction,
        anchors,
      })) as Record<string, unknown>;
    } catch (e) {
      if (this.drag === d && d.token === this.token) {
        this.deps.onNotice(T.completeDragOnNotice(waveErrorText(e)));
        this.end();
      }
      return;
    }
    const rc = (reply?.context ?? {}) as Record<string, unknown>;
    if (this.drag !== d || d.token !== this.token || rc.projectId !== ctx.projectId || rc.dataRevision !== ctx.dataRevision || rc.cursorIndex !== ctx.cursorIndex || !this.deps.isCurrent(ctx)) return;
    if (reply.validity !== "valid") {
      this.deps.onValidationFailure({ validity: String(reply.validity), findings: (reply.findings as ValidationFailure["findings"]) ?? [], warnings: (reply.warnings as unknown[]) ?? [] });
      this.end();
      return;
    }
    const moved = ((reply.normalizedAnchors as ChartPoint[] & { label: string }[]) ?? []).find((a) => (a as { label?: string }).label === d.label);
    const kind = d.pivots.find((p) => p.id === d.pivotId)?.kind;
    const at = moved && Number.isFinite(moved.timeMs) && Number.isFinite(moved.price) ? onVisiblePivot(moved, d.pivots, kind) : null;
    const item = at ? pointConstraint(at, d.label, d.strength) : null;
    if (!item || !item.ok) {
      this.end();
      return;
    }
    const failure = this.deps.commit(d.originalConstraintId, item.value);
    if (failure) this.deps.onNotice(failure);
    else this.deps.forceRequest();
    this.end();
  }

  cancelDrag(): void {
    this.token++;
    this.end();
  }

  dispose(): void {
    this.cancelDrag();
  }

  private end(): void {
    if (!this.drag) return;
    this.drag = null;
    this.deps.onPreview(null);
  }

  getPreview(): ManualPreview | null {
    const d = this.drag;
    if (!d) return null;
    return {
      mode: "manualPreview",
      candidateId: d.snapshot.candidate.id,
      pivotId: d.pivotId,
      label: d.label,
      original: { ...d.original },
      preview: { ...d.preview },
      snappedPivotId: d.snappedPivotId,
      lightweightConflict: d.lightweightConflict,
      anchors: this.anchors(d),
    };
  }

  getDragState(): { pivotId: string; label: string; preview: ChartPoint; completing: boolean } | null {
    const d = this.drag;
    return d ? { pivotId: d.pivotId, label: d.label, preview: { ...d.preview }, completing: d.completing } : null;
  }
}

/**
 * Where a validated point is locked. The analysis resolves a point lock only against its own pivots (same time, price
 * within half a tick), so a point released inside a bar that holds a visible pivot of the dragged node's kind (high or
 * low), but off that pivot's price, would lock nothing the analysis can see and end in a conflict: it is locked at that
 * pivot (the nearest in price when there are two). Any other point is kept as released.
 */
export function onVisiblePivot(point: ChartPoint, pivots: readonly WavePivot[], kind?: unknown): ChartPoint {
  let best: WavePivot | null = null;
  for (const p of pivots) {
    if (p.timeMs !== point.timeMs || !Number.isFinite(p.price)) continue;
    if (typeof kind === "string" && typeof p.kind === "string" && p.kind !== kind) continue;
    const d = Math.abs(p.price - point.price);
    const bestD = best ? Math.abs(best.price - point.price) : Infinity;
    if (!best || d < bestD || (d === bestD && p.id < best.id)) best = p;
  }
  return best ? { timeMs: best.timeMs, price: best.price } : { timeMs: point.timeMs, price: point.price };
}

/** The first cheap fault of an anchor list, before the backend sees it. */
export function checkAnchors(anchors: ManualAnchor[], pattern: string): LightweightConflict | null {
  const seq = labelSequence(pattern);
  if (anchors.some((a, i) => seq[i] !== a.label)) return "incompatibleLabelPosition";
  const times = anchors.map((a) => a.timeMs);
  if (new Set(times).size !== times.length) return "duplicateTimestamp";
  if (times.some((t, i) => i > 0 && t <= times[i - 1])) return "nonIncreasingAnchorOrder";
  return null;
}
