// The desk's constraint actions: locks from what the user points at, pins,
// removals, and their undo and redo. Every change goes through the settings
// edits (so the 32-item and 64 KiB limits hold), and a change of the set is
// remembered in an in-memory history of at most 50 steps each way. A failed
// action leaves the project's constraints as they were and says why.
import {
  CONSTRAINT_ERRORS,
  directionConstraint,
  emptyConstraintHistory,
  patternConstraint,
  pinFromCandidate,
  pinV5Parent,
  pointConstraint,
  pushConstraintHistory,
  redoConstraints,
  undoConstraints,
  type ChartHitAction,
  type V5CandidateEntry,
  type WaveChartHit,
  type WaveConstraintHistory,
  type WaveHistoryKind,
} from "./waveConstraints";
import type { WaveAnalysisEnvelope, WaveCandidate } from "./waveDisplay";
import { patternSupported, type WaveConstraint, type WaveProjectSettings, type WaveSettingsEdit } from "./waveSettings";
import { waveDeskTexts as T } from "../../i18n/waveDesk";

export const CONSTRAINT_ACTION_TEXTS = T.constraintActionTexts;

export interface ConstraintEditorHost {
  settings(): WaveProjectSettings;
  /** Applies a settings edit; a refused one goes to `onError` when given, else to the desk's notice line. */
  editWave(edit: WaveSettingsEdit, onError?: (error: string) => void): boolean;
  notice(text: string): void;
  /** The analysis on screen. */
  analysis(): WaveAnalysisEnvelope | null;
  /** One new analysis request even for the same intent. */
  forceRefresh(): void;
  now(): number;
}

export interface ConstraintHistoryView {
  canUndo: boolean;
  canRedo: boolean;
}

export class WaveConstraintEditor {
  private history: WaveConstraintHistory = emptyConstraintHistory();
  private readonly listeners = new Set<() => void>();
  private view: ConstraintHistoryView = { canUndo: false, canRedo: false };

  constructor(private readonly host: ConstraintEditorHost) {}

  getHistory = (): ConstraintHistoryView => this.view;
  /** The history itself (for the conflict recovery actions). */
  entries = (): WaveConstraintHistory => this.history;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Forgets every step (the rule set changed, or the project closed). */
  reset(): void {
    this.setHistory(emptyConstraintHistory());
  }

  pinCandidate(candidateId: string): boolean {
    const a = this.host.analysis();
    const c = this.candidate(a, candidateId);
    if (!a || !c) return this.fail(CONSTRAINT_ACTION_TEXTS.pinCandidateGone);
    return this.applyPin(pinFromCandidate(a, c));
  }

  /** Pins the parent impulse of a classic-v5 variant of the primary frame. */
  pinV5Parent(entryId: string): boolean {
    const a = this.host.analysis();
    const entries = (a?.primary?.v5Candidates as (V5CandidateEntry & { id?: string })[] | undefined) ?? [];
    const entry = entries.find((e) => e.id === entryId);
    if (!a || !entry) return this.fail(CONSTRAINT_ACTION_TEXTS.pinVariantGone);
    return this.applyPin(pinV5Parent(a, entry));
  }

  unpin(): boolean {
    return this.record("pinEdit", { type: "setPinnedCandidate", pin: null });
  }

  lockPattern(candidateId: string): boolean {
    const a = this.host.analysis();
    const c = this.candidate(a, candidateId);
    if (!a || !c || !patternSupported(a.ruleset.ruleSet, c.patternType)) return this.fail(CONSTRAINT_ACTION_TEXTS.candidateGone);
    return this.add(patternConstraint(c.patternType as string));
  }

  lockDirection(candidateId: string): boolean {
    const c = this.candidate(this.host.analysis(), candidateId);
    if (!c) return this.fail(CONSTRAINT_ACTION_TEXTS.candidateGone);
    if (c.direction !== "up" && c.direction !== "down") return this.fail(CONSTRAINT_ACTION_TEXTS.directionNotLockable);
    return this.add(directionConstraint(c.direction));
  }

  /** One of the chart's actions on a wave node. */
  chartAction(hit: WaveChartHit, action: ChartHitAction): boolean {
    if (action === "lockPattern" || action === "lockDirection") {
      const id = hit.candidateId ?? "";
      return action === "lockPattern" ? this.lockPattern(id) : this.lockDirection(id);
    }
    const a = this.host.analysis();
    const pivot = a?.primary?.pivots?.find((p) => p.id === hit.pivotId);
    if (!a || !hit.candidateId || !this.candidate(a, hit.candidateId) || !pivot) return this.fail(CONSTRAINT_ACTION_TEXTS.pointGone);
    const item = pointConstraint(pivot, action === "lockLabel" ? (hit.label ?? null) : null, action === "softPreferPoint" ? "soft" : "hard");
    return item.ok ? this.add(item.value) : this.fail(item.error);
  }

  removeConstraint(id: string): boolean {
    if (!this.host.settings().constraints.items.some((x) => x.id === id)) return false;
    return this.record("constraintEdit", { type: "removeConstraint", id });
  }

  /**
   * A hand-drawn count that validated: the moved point replaces its old lock
   * (when there was one) in a single step of the history. Answers the
   * settings' error text, or null when committed.
   */
  commitDrag(removeId: string | null, item: WaveConstraint): string | null {
    const before = this.host.settings().constraints;
    const items = [...before.items.filter((x) => x.id !== removeId && x.id !== item.id), item];
    let error: string | null = null;
    if (!this.host.editWave({ type: "replaceConstraints", constraints: { ...before, revision: before.revision + 1, items } }, (e) => (error = e))) return error;
    this.setHistory(pushConstraintHistory(this.history, "dragCommit", before, this.host.settings().constraints, this.host.now()));
    return null;
  }

  undo(): boolean {
    return this.step(undoConstraints(this.history, this.host.settings().constraints));
  }

  redo(): boolean {
    return this.step(redoConstraints(this.history, this.host.settings().constraints));
  }

  private step(s: ReturnType<typeof undoConstraints>): boolean {
    if (!s.applied) {
      if (s.reason === "stale") this.host.notice(CONSTRAINT_ERRORS.staleHistory);
      return false;
    }
    // The restored set passes the same size check as an edit; a refused one keeps the set and the history.
    if (!this.host.editWave({ type: "replaceConstraints", constraints: s.constraints })) return false;
    this.setHistory(s.history);
    this.host.forceRefresh();
    return true;
  }

  private candidate(a: WaveAnalysisEnvelope | null, id: string): WaveCandidate | undefined {
    return a?.primary?.candidates?.find((c) => c.id === id);
  }

  private applyPin(pin: { ok: true; value: unknown } | { ok: false; error: string }): boolean {
    if (!pin.ok) return this.fail(pin.error);
    return this.record("pinEdit", { type: "setPinnedCandidate", pin: pin.value });
  }

  private add(item: WaveConstraint): boolean {
    return this.record("constraintEdit", { type: "upsertConstraint", item });
  }

  /** Applies an edit and, when the set changed beyond its revision, remembers the step. */
  private record(kind: WaveHistoryKind, edit: WaveSettingsEdit): boolean {
    const before = this.host.settings().constraints;
    if (!this.host.editWave(edit)) return false;
    this.setHistory(pushConstraintHistory(this.history, kind, before, this.host.settings().constraints, this.host.now()));
    return true;
  }

  private fail(text: string): false {
    this.host.notice(text);
    return false;
  }

  private setHistory(h: WaveConstraintHistory): void {
    this.history = h;
    const view = { canUndo: h.undo.length > 0, canRedo: h.redo.length > 0 };
    if (view.canUndo !== this.view.canUndo || view.canRedo !== this.view.canRedo) {
      this.view = view;
      this.listeners.forEach((l) => l());
    }
  }
}
