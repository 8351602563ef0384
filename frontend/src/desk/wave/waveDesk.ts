// The desk's wave part: follows the desk state, keeps the analysis controller
// and the global scan fed with the current intent, takes pending checkpoints
// as the analysis for their cursor arrives, and publishes the display state,
// the history and the global structure to the wave views.
import type { DeskState } from "../deskStore";
import { analysisCursor, visibleEndMs } from "./analysisCursor";
import { checkpointSourceId, type WaveCheckpointRequests } from "./checkpointRequests";
import { WaveConstraintEditor } from "./waveConstraintEditor";
import type { DragContext, DragSnapshot } from "./waveManualDrag";
import { buildIntent, boundaryKey, requestKey, WaveAnalysisController, type WaveAnalysisCommands, type WaveAnalysisIntent, type WaveClock } from "./waveAnalysisController";
import { drainCheckpointRequests } from "./waveCheckpointCapture";
import type { Trigger } from "./waveRecords";
import { emptyWaveHistory, initialWaveDisplayState, type WaveDisplayState, type WaveHistory } from "./waveDisplay";
import { WaveGlobalScanner, type GlobalScanDeps, type GlobalStructureReply, type WaveGlobalScanIntent } from "./waveGlobalScan";
import { normalizeWaveSettings, type WaveProjectSettings, type WaveSettingsEdit } from "./waveSettings";

export interface WaveDeskHost {
  getState(): DeskState;
  subscribe(listener: () => void): () => void;
  /** A refused edit goes to `onError` when given, else to the desk's notice line. */
  editWave(edit: WaveSettingsEdit, onError?: (error: string) => void): boolean;
  setNotice(text: string): void;
}

/** Where the wave part reports a failure nobody asked for (a checkpoint that could not be stored). */
export type WaveFailureReport = (context: string, error: unknown) => void;

export const CAPTURE_FAILURE_CONTEXT = "frontend.wave.checkpointCapture";

export interface WaveViewState {
  display: WaveDisplayState;
  history: WaveHistory;
  global: GlobalStructureReply | null;
  /** What the backend said when it refused the last global scan; gone with the next result or intent. */
  globalFailure?: string | null;
}

export class WaveDesk {
  /** Locks, pins and their undo and redo; its history is forgotten with a new rule set or project. */
  readonly constraints: WaveConstraintEditor;
  private readonly controller: WaveAnalysisController;
  private readonly scanner: WaveGlobalScanner;
  private view: WaveViewState = { display: initialWaveDisplayState(), history: emptyWaveHistory(), global: null };
  private readonly listeners = new Set<() => void>();
  private lastSentKey: string | null = null;
  private lastSentPriority: WaveAnalysisIntent["priority"] | null = null;
  private lastSentPlaying = false;
  private lastBoundary: string | null = null;
  private sentEnabled = false;
  private openProject: number | null = null;
  private unsubscribe: (() => void) | null = null;
  private settingsCache: { raw: unknown; settings: WaveProjectSettings } | null = null;
  private lastSeenSequence = 0;
  private saveCounter = 0;
  private lastRuleset: string | null = null;

  constructor(
    private readonly host: WaveDeskHost,
    commands: WaveAnalysisCommands,
    scanDeps: Omit<GlobalScanDeps, "onResult" | "onFailure" | "clock" | "project">,
    private readonly clock: WaveClock,
    private readonly checkpoints: WaveCheckpointRequests | null = null,
    private readonly reportFailure: WaveFailureReport = () => {},
  ) {
    // A new request may be for the count already on screen; one for the current cursor may also need a request.
    checkpoints?.onRequest(() => {
      this.drain(this.view.display);
      if (this.unsubscribe) this.evaluate();
    });
    this.controller = new WaveAnalysisController(commands, clock, (d) => this.onDisplay(d), (h) => this.onHistory(h));
    this.constraints = new WaveConstraintEditor({
      settings: () => this.settingsOf(this.host.getState().keptUi.wave),
      editWave: (edit, onError) => this.host.editWave(edit, onError),
      notice: (text) => this.host.setNotice(text),
      analysis: () => this.view.display.analysis,
      forceRefresh: () => this.forceRefresh(),
      now: () => this.clock.now(),
    });
    this.scanner = new WaveGlobalScanner({
      ...scanDeps,
      clock,
      project: () => {
        const p = this.host.getState().project;
        return p ? { id: p.id, symbol: p.symbol, tickCount: p.tickCount, firstTickMs: p.firstMs, lastTickMs: p.lastMs, digits: p.digits } : null;
      },
      onResult: (r) => this.publish({ global: r, globalFailure: null }),
      onFailure: (message) => this.publish({ globalFailure: message }),
    });
  }

  attach(): () => void {
    this.unsubscribe?.();
    this.unsubscribe = this.host.subscribe(() => this.evaluate());
    this.evaluate();
    return () => this.detach();
  }

  /** Stops following the desk: the analysis is switched off and the scan stopped, ready for the next attach. */
  private detach(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    if (this.sentEnabled) this.controller.update({ ...buildIntent(normalizeWaveSettings(undefined), 0, 0, "1h", "immediate"), enabled: false });
    this.sentEnabled = false;
    this.lastSentKey = this.lastBoundary = null;
    this.scanner.update(null);
  }

  /** The settings of the stored value, read once per value (the desk state changes with every tick). */
  private settingsOf(wave: unknown): WaveProjectSettings {
    if (!this.settingsCache || this.settingsCache.raw !== wave) this.settingsCache = { raw: wave, settings: normalizeWaveSettings(wave) };
    return this.settingsCache.settings;
  }

  dispose(): void {
    this.checkpoints?.onRequest(null);
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.controller.dispose();
    this.scanner.dispose();
  }

  getView = (): WaveViewState => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  hoverCandidate(id: string | null): void {
    this.controller.hoverCandidate(id);
  }
  selectCandidate(id: string | null): void {
    this.controller.selectCandidate(id);
  }
  compareCandidate(id: string | null): void {
    this.controller.compareCandidate(id);
  }

  /**
   * What a manual drag works on: the analysis shown at the analysis cursor
   * (and, with constraints, the answer to the current set of them) and its
   * selected, else displayed, else frame-selected candidate. Null when the
   * screen does not show such an analysis.
   */
  dragSnapshot(): DragSnapshot | null {
    const s = this.host.getState();
    const d = this.view.display;
    const a = d.analysis;
    const cursor = analysisCursor(s);
    if (!s.project || !s.playState || cursor === null || !a || a.context.projectId !== s.project.id || a.context.cursorIndex !== cursor || !a.context.dataRevision) return null;
    const set = this.settingsOf(s.keptUi.wave).constraints;
    if ((set.items.length > 0 || set.pinnedCandidate) && d.constrainedResult?.constraintsRevision !== set.revision) return null;
    const candidates = a.primary?.candidates ?? [];
    const candidate = [d.selectedCandidateId, d.displayedCandidateId, a.primary?.selectedCandidateId].map((id) => candidates.find((c) => c.id === id)).find((c) => c !== undefined);
    const timeMs = a.context.cursorTimeMs;
    if (!candidate || typeof timeMs !== "number" || !Number.isFinite(timeMs)) return null;
    return {
      analysis: a,
      candidate,
      context: { projectId: s.project.id, dataRevision: a.context.dataRevision, cursorIndex: cursor, primaryGranularity: a.mapping.requestedPrimary, constraintsRevision: set.revision },
      cursorTimeMs: timeMs,
      visibleEndExclusiveMs: visibleEndMs(a.context, timeMs + 1),
      constraints: set.items,
    };
  }

  /** Whether the desk still stands where a drag began (project, cursor, data, timeframe and constraint revision). */
  dragIsCurrent(ctx: DragContext): boolean {
    const now = this.dragSnapshot()?.context;
    return !!now && (Object.keys(ctx) as (keyof DragContext)[]).every((k) => now[k] === ctx[k]);
  }

  /** After a manual count commit: one new request even for the same intent. */
  forceRefresh(): void {
    this.lastSentKey = null;
    this.evaluate();
  }

  private publish(patch: Partial<WaveViewState>): void {
    this.view = { ...this.view, ...patch };
    this.listeners.forEach((l) => l());
  }

  /** Each newly promoted count is worth a checkpoint at the cursor of the analysis that promoted it. */
  private onHistory(h: WaveHistory): void {
    const fresh = h.events.filter((e) => e.sequence > this.lastSeenSequence);
    this.lastSeenSequence = h.events.at(-1)?.sequence ?? 0;
    this.publish({ history: h });
    const cursor = this.view.display.analysis?.context.cursorIndex;
    if (!this.checkpoints || cursor === undefined) return;
    for (const e of fresh) {
      if (e.type !== "candidate_promoted") continue;
      const source = checkpointSourceId("candidatePromotion", [e.sequence]);
      if (source) this.requestCheckpoint("candidatePromotion", source, cursor);
    }
  }

  /** Asks for a checkpoint; it is taken at once when the shown analysis allows, else when it arrives. */
  requestCheckpoint(trigger: Trigger, sourceId: string | null, cursor?: number): void {
    this.checkpoints?.request(trigger, sourceId, cursor);
  }

  /** Before a manual save: a checkpoint of the count on screen, named by the time and a per-desk counter. */
  manualSaveCheckpoint(): void {
    this.saveCounter++;
    this.requestCheckpoint("manualSave", checkpointSourceId("manualSave", [Math.max(1, Math.round(this.clock.now())), this.saveCounter]));
  }

  private onDisplay(d: WaveDisplayState): void {
    this.publish({ display: d });
    this.drain(d);
  }

  private drain(d: WaveDisplayState): void {
    if (!this.checkpoints) return;
    const s = this.host.getState();
    const settings = this.settingsOf(s.keptUi.wave);
    const { keep, captured } = drainCheckpointRequests(
      this.checkpoints.pending(),
      { projectId: s.project?.id ?? null, replayOpen: !!s.playState, analysisCursor: analysisCursor(s), pinnedCandidate: settings.constraints.pinnedCandidate },
      d,
      this.clock.now(),
    );
    this.checkpoints.replace(keep);
    for (const cp of captured) this.host.editWave({ type: "appendCheckpoint", checkpoint: cp }, (error) => this.captureFailed(error));
  }

  /** A checkpoint that cannot be stored is dropped; the console and the diagnostics hear of it. */
  private captureFailed(error: string): void {
    console.warn("[wave] checkpoint capture skipped:", error);
    this.reportFailure(CAPTURE_FAILURE_CONTEXT, error);
  }

  private evaluate(): void {
    const s = this.host.getState();
    const project = s.project;
    if (this.openProject !== null && project?.id !== this.openProject) {
      this.controller.closeProject(this.openProject);
      this.constraints.reset();
      this.lastSentKey = null;
    }
    this.openProject = project?.id ?? null;
    if (s.busy || s.restoring) return;
    const settings = this.settingsOf(project ? s.keptUi.wave : undefined);
    // A new rule set starts over: the selection and pending captures belong to the old counts.
    if (this.lastRuleset !== null && this.lastRuleset !== settings.ruleset) {
      this.controller.hoverCandidate(null);
      this.controller.selectCandidate(null);
      this.controller.compareCandidate(null);
      this.checkpoints?.projectReset();
      this.constraints.reset();
    }
    this.lastRuleset = settings.ruleset;
    const cursor = analysisCursor(s);
    const tf = s.viewTimeframe;
    const usable = project && Number.isSafeInteger(project.id) && project.id > 0 && cursor !== null && tf !== "tick" && settings.displayEnabled;
    if (!usable) {
      if (this.sentEnabled) {
        this.controller.update({ ...buildIntent(settings, project?.id ?? 0, 0, "1h", "immediate"), enabled: false });
        this.sentEnabled = false;
      }
      this.lastSentKey = null;
      this.lastBoundary = null;
      this.scanner.update(null);
      return;
    }
    const playing = !!s.playState?.playing;
    const draft = buildIntent(settings, project.id, cursor, tf, "immediate", playing);
    const boundary = boundaryKey(draft);
    const priority = playing && boundary === this.lastBoundary ? "playback" : "immediate";
    this.lastBoundary = boundary;
    const intent = { ...draft, priority } as WaveAnalysisIntent;
    const key = requestKey(intent);
    // A pause or a start at the same cursor still tells the controller: while
    // playing it takes answers for earlier cursors, paused only the cursor's own.
    if (key !== this.lastSentKey || (this.lastSentPriority === "playback" && priority === "immediate") || playing !== this.lastSentPlaying) {
      this.lastSentKey = key;
      this.lastSentPriority = priority;
      this.lastSentPlaying = playing;
      this.sentEnabled = true;
      this.controller.update(intent);
    }
    const scan: WaveGlobalScanIntent | null = cursor > 0 ? { projectId: project.id, cursorIndex: cursor, granularity: tf, ruleSet: settings.ruleset } : null;
    this.scanner.update(scan);
  }
}
