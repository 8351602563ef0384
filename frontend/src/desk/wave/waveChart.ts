// The desk's side of the waves on the main chart: what the chart draws (the overlay's
// sources, rebuilt only when one of them changes, with the accepted teaching answer as a
// ghost), what a click, a right click or a drag on a wave item does, the lock actions of the
// chart menu, and the requests to open the wave panel that the chart and its status chip make.
import type { DeskState } from "../deskStore";
import type { ChartWaveInput, WaveCoordinates } from "./overlay/chartLayer";
import { overlayGlobal, type TeachingAnswerInput, type WaveDisplaySettings } from "./overlay/inputs";
import { overlayMode, type OverlayHitRegion } from "./overlay/model";
import type { TeachingEvaluation, WaveTeachingState } from "./teaching";
import { chartHitActions, type ChartHitAction, type WaveChartHit } from "./waveConstraints";
import type { WaveViewState } from "./waveDesk";
import type { WaveDisplayState } from "./waveDisplay";
import { WaveManualDragController, type DragContext, type DragSnapshot, type ManualPreview, type TeachingDrags, type ValidationFailure } from "./waveManualDrag";
import type { WaveConstraint, WaveProjectSettings } from "./waveSettings";
import { waveDeskTexts as T } from "../../i18n/waveDesk";

export interface WaveChartHost {
  getState(): DeskState;
  setNotice(text: string | null, error?: boolean): void;
  pause(): Promise<void>;
}

/** The desk's wave side the chart acts through: its view, its constraint edits (with their undo history) and its drag snapshot. */
export interface WaveChartWave {
  getView(): WaveViewState;
  selectCandidate(id: string | null): void;
  forceRefresh(): void;
  readonly constraints: {
    chartAction(hit: WaveChartHit, action: ChartHitAction): boolean;
    commitDrag(removeId: string | null, item: WaveConstraint): string | null;
  };
  dragSnapshot(): DragSnapshot | null;
  dragIsCurrent(ctx: DragContext): boolean;
}

/** The wave panel's tabs a chart gesture may open it on. */
export type WavePanelTab = "candidates" | "rules";

export interface WavePanelRequest {
  tab: WavePanelTab;
  /** Counts the requests, so that asking twice for the same tab still opens it. */
  sequence: number;
}

const LOCK_LABELS: Record<ChartHitAction, string> = T.lockLabels;

export const WAVE_CHART_TEXTS = T.waveChartTexts;

/** What the desk's constraint and drag actions know of a chart item. */
const chartHit = (hit: OverlayHitRegion): WaveChartHit => ({
  kind: hit.kind, global: hit.context === "global", candidateId: hit.candidateId, pivotId: hit.pivotId, label: hit.label, constraintId: hit.constraintId,
});

/** The notice of a manual count the backend refused: up to three finding keys. */
export function validationNotice(f: ValidationFailure): string {
  const keys = f.findings.map((x) => x.messageKey).filter((k): k is string => typeof k === "string" && k !== "").slice(0, 3);
  return keys.length ? WAVE_CHART_TEXTS.validationFailed + keys.join(T.validationNotice) : WAVE_CHART_TEXTS.validationFailedPlain;
}

const anchorOf = (v: unknown): TeachingAnswerInput["anchors"][number] => {
  const a = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  // the overlay checks what it is given: an anchor that is not one leaves the answer undrawn
  return { id: a.anchorId as string, timeMs: a.timeMs as number, price: a.price as number };
};

/**
 * The accepted teaching answer as the chart draws it, or null: only while teaching is on and
 * the answer belongs to the analysis on screen (its project, cursor, primary timeframe,
 * analysis generation and data revision), so that a grade never lands on another count.
 */
export function teachingGhost(teaching: WaveTeachingState | null, enabled: boolean, display: WaveDisplayState): TeachingAnswerInput | null {
  const e = teaching?.evaluation, t = teaching?.context, a = display.analysis;
  if (!enabled || !e || !t || !a) return null;
  const c = a.context;
  if (t.projectId !== c.projectId || t.cursorIndex !== c.cursorIndex || t.primaryGranularity !== a.mapping.requestedPrimary
    || t.analysisGeneration !== c.generation || t.dataRevision !== c.dataRevision) return null;
  if (e.context.projectId !== c.projectId || e.context.cursorIndex !== c.cursorIndex || e.context.dataRevision !== c.dataRevision) return null;
  return { id: e.context.resultFingerprint, result: e.result, anchors: e.normalizedAnchors.map(anchorOf) };
}

export class WaveChart {
  private preview: ManualPreview | null = null;
  private coordinates: WaveCoordinates | null = null;
  private panel: WavePanelRequest | null = null;
  private contextKey: string | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly drag: WaveManualDragController;
  private teaching: WaveTeachingState | null = null;
  /** The drawn answer of the last evaluation, kept so that the chart's input stays the same object while it does. */
  private ghost: { evaluation: TeachingEvaluation; answer: TeachingAnswerInput } | null = null;
  private cache: {
    view: WaveViewState; settings: WaveProjectSettings; preview: ManualPreview | null; answer: TeachingAnswerInput | null; input: ChartWaveInput;
  } | null = null;
  private teachingDrags: TeachingDrags | null = null;

  constructor(
    private readonly host: WaveChartHost,
    private readonly wave: WaveChartWave,
    validate: (request: unknown) => Promise<unknown>,
  ) {
    this.drag = new WaveManualDragController({
      pauseReplay: async () => {
        if (this.host.getState().playState?.playing) await this.host.pause();
      },
      snapshot: () => this.wave.dragSnapshot(),
      toChart: (p) => this.coordinates?.toChart(p) ?? null,
      toScreen: (p) => this.coordinates?.toScreen(p) ?? null,
      validate,
      isCurrent: (ctx) => this.wave.dragIsCurrent(ctx),
      // A validated count replaces the node's old lock as one step of the constraint history.
      commit: (removeId, item) => this.wave.constraints.commitDrag(removeId, item),
      forceRequest: () => this.wave.forceRefresh(),
      onPreview: (p) => {
        this.preview = p;
        this.publish();
      },
      onValidationFailure: (f) => {
        this.host.setNotice(validationNotice(f));
        this.openPanel("rules");
      },
      onNotice: (message) => this.host.setNotice(message),
      teaching: {
        enabled: () => this.teachingDrags?.enabled() === true,
        started: () => this.teachingDrags?.started(),
        submit: (candidateId, anchors) => this.teachingDrags?.submit(candidateId, anchors),
      },
    });
  }

  /** Where drags go while teaching mode is on (the desk's analyzer); null: drags always count manually. */
  setTeachingDrags(port: TeachingDrags | null): void {
    this.teachingDrags = port;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(): void {
    this.listeners.forEach((l) => l());
  }

  getPanelRequest = (): WavePanelRequest | null => this.panel;

  openPanel(tab: WavePanelTab): void {
    this.panel = { tab, sequence: (this.panel?.sequence ?? 0) + 1 };
    this.publish();
  }

  getPreview = (): ManualPreview | null => this.preview;

  /** The analyzer's teaching state: its accepted answer is drawn while it belongs to the analysis on screen. */
  setTeaching(state: WaveTeachingState): void {
    const before = this.teaching;
    this.teaching = state;
    if (state.evaluation !== before?.evaluation || state.context !== before?.context) this.publish();
  }

  getTeachingEvaluation = (): TeachingEvaluation | null => this.teaching?.evaluation ?? null;

  private teachingAnswer(view: WaveViewState, settings: WaveProjectSettings): TeachingAnswerInput | null {
    const answer = teachingGhost(this.teaching, settings.teaching.enabled, view.display);
    const evaluation = this.teaching?.evaluation;
    if (!answer || !evaluation) return null;
    if (this.ghost?.evaluation !== evaluation) this.ghost = { evaluation, answer };
    return this.ghost.answer;
  }

  /** What the main chart draws and calls; undefined while waves are off. */
  chartInput(view: WaveViewState, settings: WaveProjectSettings): ChartWaveInput | undefined {
    if (!settings.displayEnabled) return undefined;
    const answer = this.teachingAnswer(view, settings);
    const c = this.cache;
    if (c && c.view === view && c.settings === settings && c.preview === this.preview && c.answer === answer) return c.input;
    const d = settings.display;
    const display: WaveDisplaySettings = {
      showChannels: d.showChannels, showTimeWindows: d.showTimeWindows, showHigherContext: d.showHigherContext, showLowerContext: d.showLowerContext,
    };
    const input: ChartWaveInput = {
      sources: {
        display: view.display,
        constraints: settings.constraints.items,
        constraintsRevision: String(settings.constraints.revision),
        settings: display,
        globalStructure: overlayGlobal(view.global),
        mode: overlayMode(d.structureMode, this.preview, view.display.comparisonCandidateId),
        manualPreview: this.preview,
        teachingAnswer: answer,
      },
      dragAllowed: d.structureMode !== "global",
      onClick: (hit) => this.inspect(hit),
      onContextHit: (hit) => this.inspect(hit),
      onDragStart: (hit) => void this.drag.startDrag(chartHit(hit)),
      onDragMove: (p) => this.drag.move(p),
      onDragEnd: () => void this.drag.completeDrag(),
      onDragCancel: () => this.drag.cancelDrag(),
      bindCoordinates: this.bindCoordinates,
    };
    this.cache = { view, settings, preview: this.preview, answer, input };
    return input;
  }

  private readonly bindCoordinates = (port: WaveCoordinates | null) => {
    this.coordinates = port;
  };

  /** A click (or "在波浪检查器中查看"): a global item opens the panel, a focused one selects its candidate. */
  inspect(hit: OverlayHitRegion): void {
    if (hit.context === "global") this.openPanel("candidates");
    else this.wave.selectCandidate(hit.candidateId);
  }

  /** The lock actions of the chart menu for an item, each applying its constraint. */
  lockActions(hit: OverlayHitRegion): { id: ChartHitAction; label: string; run(): void }[] {
    const actions = chartHitActions(chartHit(hit));
    return actions.map((id) => ({ id, label: LOCK_LABELS[id], run: () => this.lock(id, hit) }));
  }

  private lock(action: ChartHitAction, hit: OverlayHitRegion): void {
    this.wave.constraints.chartAction(chartHit(hit), action);
  }

  /**
   * A drag belongs to the project, analysis, timeframe, rule set and constraint revision it
   * started under: when any of them changes, it ends without a request.
   */
  followContext(view: WaveViewState, settings: WaveProjectSettings): void {
    const c = view.display.analysis?.context;
    const key = JSON.stringify([
      this.host.getState().project?.id ?? null, c?.projectId ?? null, c?.dataRevision ?? null, c?.cursorIndex ?? null,
      view.display.analysis?.mapping.requestedPrimary ?? null, settings.ruleset, settings.constraints.revision, settings.displayEnabled,
    ]);
    if (this.contextKey !== null && key !== this.contextKey && this.preview) this.drag.cancelDrag();
    this.contextKey = key;
  }

  /** Escape, a rule-set change or leaving the desk: a running drag ends without a request. */
  cancelDrag(): void {
    this.drag.cancelDrag();
  }
}
