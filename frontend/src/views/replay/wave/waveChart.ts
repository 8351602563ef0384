// The desk's side of the waves on the main chart: what the chart draws (the overlay's
// sources, rebuilt only when one of them changes), what a click, a right click or a drag on
// a wave item does, the lock actions of the chart menu, and the requests to open the wave
// panel that the chart and its status chip make.
import type { DeskState } from "../deskStore";
import type { ChartWaveInput, WaveCoordinates } from "./overlay/chartLayer";
import { overlayGlobal, type WaveDisplaySettings } from "./overlay/inputs";
import { overlayMode, type OverlayHitRegion } from "./overlay/model";
import { chartHitActions, directionConstraint, patternConstraint, pointConstraint, type ChartHitAction } from "./waveConstraints";
import type { WaveAnalysisEnvelope, WaveCandidate } from "./waveDisplay";
import type { WaveViewState } from "./waveDesk";
import { WaveManualDragController, type ManualPreview, type ValidationFailure } from "./waveManualDrag";
import { normalizeWaveSettings, type WaveConstraint, type WaveProjectSettings, type WaveSettingsEdit } from "./waveSettings";

export interface WaveChartHost {
  getState(): DeskState;
  editWave(edit: WaveSettingsEdit): boolean;
  setNotice(text: string | null, error?: boolean): void;
  pause(): Promise<void>;
}

export interface WaveChartWave {
  getView(): WaveViewState;
  selectCandidate(id: string | null): void;
  forceRefresh(): void;
}

/** The wave panel's tabs a chart gesture may open it on. */
export type WavePanelTab = "candidates" | "rules";

export interface WavePanelRequest {
  tab: WavePanelTab;
  /** Counts the requests, so that asking twice for the same tab still opens it. */
  sequence: number;
}

const LOCK_LABELS: Record<ChartHitAction, string> = {
  hardLockPoint: "硬锁该浪点",
  softPreferPoint: "软偏好该浪点",
  lockLabel: "锁定当前浪点标签",
  lockPattern: "锁定候选模式",
  lockDirection: "锁定候选方向",
};

export const WAVE_CHART_TEXTS = {
  pointGone: "当前波浪浪点已失效，请等待分析刷新后重试。",
  candidateGone: "当前波浪候选已失效，请等待分析刷新后重试。",
  directionNotLockable: "当前波浪候选方向不可锁定。",
  validationFailed: "手工波浪计数未通过权威验证：",
  validationFailedPlain: "手工波浪计数未通过权威验证，请在规则页查看证据。",
} as const;

const candidateOf = (a: WaveAnalysisEnvelope | null, id: string | null | undefined): WaveCandidate | undefined =>
  id ? (a?.primary?.candidates ?? []).find((c) => c.id === id) : undefined;

/** The notice of a manual count the backend refused: up to three finding keys. */
export function validationNotice(f: ValidationFailure): string {
  const keys = f.findings.map((x) => x.messageKey).filter((k): k is string => typeof k === "string" && k !== "").slice(0, 3);
  return keys.length ? WAVE_CHART_TEXTS.validationFailed + keys.join("；") : WAVE_CHART_TEXTS.validationFailedPlain;
}

export class WaveChart {
  private preview: ManualPreview | null = null;
  private coordinates: WaveCoordinates | null = null;
  private panel: WavePanelRequest | null = null;
  private contextKey: string | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly drag: WaveManualDragController;
  private cache: { view: WaveViewState; settings: WaveProjectSettings; preview: ManualPreview | null; input: ChartWaveInput } | null = null;

  constructor(
    private readonly host: WaveChartHost,
    private readonly wave: WaveChartWave,
    validate: (request: unknown) => Promise<unknown>,
  ) {
    this.drag = new WaveManualDragController({
      pauseReplay: async () => {
        if (this.host.getState().playState?.playing) await this.host.pause();
      },
      snapshot: () => this.dragSnapshot(),
      toChart: (p) => this.coordinates?.toChart(p) ?? null,
      toScreen: (p) => this.coordinates?.toScreen(p) ?? null,
      validate,
      isCurrent: (ctx) => {
        const a = this.wave.getView().display.analysis;
        const s = this.host.getState();
        return (
          !!a && s.project?.id === ctx.projectId && a.context.projectId === ctx.projectId && a.context.dataRevision === ctx.dataRevision &&
          a.context.cursorIndex === ctx.cursorIndex && a.mapping.requestedPrimary === ctx.primaryGranularity &&
          this.settings().constraints.revision === ctx.constraintsRevision
        );
      },
      commit: (removeId, item) => {
        if (removeId && removeId !== item.id) this.host.editWave({ type: "removeConstraint", id: removeId });
        return this.host.editWave({ type: "upsertConstraint", item }) ? null : WAVE_CHART_TEXTS.pointGone;
      },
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
    });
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

  private settings(): WaveProjectSettings {
    return normalizeWaveSettings(this.host.getState().keptUi.wave);
  }

  /** What the main chart draws and calls; undefined while waves are off. */
  chartInput(view: WaveViewState, settings: WaveProjectSettings): ChartWaveInput | undefined {
    if (!settings.displayEnabled) return undefined;
    const c = this.cache;
    if (c && c.view === view && c.settings === settings && c.preview === this.preview) return c.input;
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
        teachingAnswer: null,
      },
      dragAllowed: d.structureMode !== "global",
      onClick: (hit) => this.inspect(hit),
      onContextHit: (hit) => this.inspect(hit),
      onDragStart: (hit) =>
        void this.drag.startDrag({ kind: hit.kind, global: hit.context === "global", candidateId: hit.candidateId, pivotId: hit.pivotId, label: hit.label, constraintId: hit.constraintId }),
      onDragMove: (p) => this.drag.move(p),
      onDragEnd: () => void this.drag.completeDrag(),
      onDragCancel: () => this.drag.cancelDrag(),
      bindCoordinates: this.bindCoordinates,
    };
    this.cache = { view, settings, preview: this.preview, input };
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
    const actions = chartHitActions({ kind: hit.kind, global: hit.context === "global", candidateId: hit.candidateId, pivotId: hit.pivotId, label: hit.label });
    return actions.map((id) => ({ id, label: LOCK_LABELS[id], run: () => this.lock(id, hit) }));
  }

  private lock(action: ChartHitAction, hit: OverlayHitRegion): void {
    const analysis = this.wave.getView().display.analysis;
    const c = candidateOf(analysis, hit.candidateId);
    let item: WaveConstraint | null = null;
    if (action === "lockPattern") {
      if (!c?.patternType) return this.host.setNotice(WAVE_CHART_TEXTS.candidateGone);
      item = patternConstraint(c.patternType);
    } else if (action === "lockDirection") {
      if (!c) return this.host.setNotice(WAVE_CHART_TEXTS.candidateGone);
      if (c.direction !== "up" && c.direction !== "down") return this.host.setNotice(WAVE_CHART_TEXTS.directionNotLockable);
      item = directionConstraint(c.direction);
    } else {
      const pivot = (analysis?.primary?.pivots ?? []).find((p) => p.id === hit.pivotId);
      if (!c || !pivot) return this.host.setNotice(WAVE_CHART_TEXTS.pointGone);
      const made = pointConstraint(pivot, action === "lockLabel" ? hit.label ?? null : null, action === "softPreferPoint" ? "soft" : "hard");
      if (!made.ok) return this.host.setNotice(made.error);
      item = made.value;
    }
    this.host.editWave({ type: "upsertConstraint", item });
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

  private dragSnapshot() {
    const display = this.wave.getView().display;
    const analysis = display.analysis;
    const candidate = candidateOf(analysis, display.selectedCandidateId ?? display.displayedCandidateId);
    if (!analysis || !candidate) return null;
    const settings = this.settings();
    const end = analysis.primary?.sourceEndExclusiveMs;
    return {
      analysis,
      candidate,
      context: {
        projectId: analysis.context.projectId,
        dataRevision: analysis.context.dataRevision,
        cursorIndex: analysis.context.cursorIndex,
        primaryGranularity: analysis.mapping.requestedPrimary,
        constraintsRevision: settings.constraints.revision,
      },
      cursorTimeMs: typeof analysis.context.cursorTimeMs === "number" ? analysis.context.cursorTimeMs : 0,
      visibleEndExclusiveMs: typeof end === "number" ? end : Number.POSITIVE_INFINITY,
      constraints: settings.constraints.items,
    };
  }
}
