// The desk's wave analyzer: the panel preferences and layout input, the
// candidate and constraint actions with their undo history, teaching mode
// (context, draft, submission, the stored attempt) and the detached wave
// window with its publisher. It follows the desk and its wave part and holds
// only what the panel needs between renders; the analysis lives in WaveDesk.
import type { DeskState } from "../deskStore";
import type { KeyValueStore } from "../lastTarget";
import type { HostTransport } from "../detached/transport";
import { patternName } from "../report/waveReport";
import { analysisCursor, visibleEndMs } from "./analysisCursor";
import type { WaveViewState } from "./waveDesk";
import type { ManualAnchor, TeachingDrags } from "./waveManualDrag";
import type { ConstraintHistoryView } from "./waveConstraintEditor";
import { viewedCandidate } from "./panelSections";
import { readPanelPrefs, writePanelPrefs, type WavePanelPrefs, type WaveTab } from "./panelPrefs";
import {
  EMPTY_DRAFT,
  INITIAL_TEACHING_STATE,
  WaveTeachingController,
  buildTeachingAnswer,
  exerciseCandidate,
  gradeOfShownAnswer,
  isExercise,
  isHintLevel,
  teachingAttempt,
  type DraftField,
  type EvaluatePort,
  type Exercise,
  type HintLevel,
  type TeachingAnswer,
  type TeachingDraft,
  type WaveTeachingContext,
  type WaveTeachingState,
} from "./teaching";
import type { WaveAnalysisEnvelope, WaveCandidate, WaveDisplayState, WaveFrame } from "./waveDisplay";
import { normalizeWaveSettings, type WaveProjectSettings, type WaveSettingsEdit } from "./waveSettings";
import { WAVE_CAPABILITIES, WAVE_WINDOW_SPEC, WaveWindowPublisher, projectClosedSnapshot, type DisplayLayer, type PublishKind, type StructureMode, type WaveWindowSnapshot } from "./waveWindow";
import { WaveWindowHost } from "./waveWindowHost";
import { waveDeskTexts as T } from "../../i18n/waveDesk";

export const TEACHING_MISMATCH = T.teachingMismatch;
export const TEACHING_FAILED = T.teachingFailed;
export const ATTEMPT_NOT_SAVED = T.attemptNotSaved;

export interface InspectorDesk {
  getState(): DeskState;
  subscribe(listener: () => void): () => void;
  editWave(edit: WaveSettingsEdit): boolean;
  setNotice(text: string): void;
  showWorkbench(): void;
  focusMain(): void;
  navigateCheckpoint(id: string): void;
}

/** The desk's constraint actions and their undo history (one per desk, shared with the chart). */
export interface InspectorConstraints {
  getHistory(): ConstraintHistoryView;
  subscribe(listener: () => void): () => void;
  pinCandidate(candidateId: string): boolean;
  pinV5Parent(entryId: string): boolean;
  unpin(): boolean;
  lockPattern(candidateId: string): boolean;
  lockDirection(candidateId: string): boolean;
  removeConstraint(id: string): boolean;
  undo(): boolean;
  redo(): boolean;
}

export interface InspectorWave {
  getView(): WaveViewState;
  subscribe(listener: () => void): () => void;
  hoverCandidate(id: string | null): void;
  selectCandidate(id: string | null): void;
  compareCandidate(id: string | null): void;
  readonly constraints: InspectorConstraints;
}

export interface InspectorPorts {
  store: KeyValueStore | null;
  evaluate: EvaluatePort;
  transport: HostTransport;
  /** Hides the window after a recall (the shell); a browser pop-up closes itself. */
  hideWindow(): void;
  browser: boolean;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** A teaching answer dragged on the chart: the candidate and its anchors with the moved one. */
export interface DraggedAnswer {
  candidateId: string;
  anchors: ManualAnchor[];
}

export interface InspectorUi {
  prefs: WavePanelPrefs;
  teaching: WaveTeachingState;
  draft: TeachingDraft;
  /** Kept while the teaching context stays the one it was dragged in. */
  dragAnswer: DraggedAnswer | null;
  canUndo: boolean;
  canRedo: boolean;
  windowOpen: boolean;
}

const utf8 = new TextEncoder();

/** What the window's panel reads of a neighbouring timeframe: the chain rows name its candidates, nothing more. */
function sideFrame(frame: WaveFrame | null | undefined): WaveFrame | null | undefined {
  if (!frame) return frame;
  const { granularity, selectedCandidateId, currentCandidateId } = frame;
  const candidates = (frame.candidates ?? []).map(({ id, patternType, direction, isCurrent, classificationScope }) => ({ id, patternType, direction, isCurrent, classificationScope }));
  return { granularity, selectedCandidateId, currentCandidateId, candidates };
}

/**
 * The analysis as the window gets it: the primary frame whole, the higher and
 * lower frames cut to what the structure view names. The lower frame is as
 * large as the primary one, and the window never draws it.
 */
export function windowAnalysis(a: WaveAnalysisEnvelope | null): WaveAnalysisEnvelope | null {
  if (!a) return a;
  return { ...a, higher: sideFrame(a.higher), lower: sideFrame(a.lower) };
}

/** What the teaching tab names as the answer being submitted; null past 160 UTF-8 bytes. */
export function answerSourceLabel(c: WaveCandidate | null): string | null {
  if (!c) return null;
  const suffix = c.v5Variant ? T.v5EvidenceSuffix : T.candidateRankSuffix(typeof c.rank === "number" ? c.rank : "—");
  const label = patternName(c.patternType ?? "") + suffix;
  return utf8.encode(label).length <= 160 ? label : null;
}

/**
 * The teaching context for the desk's moment: none while teaching is off, no
 * replay is open, the chart shows ticks, or the analysis on screen is of
 * another project, cursor or timeframe than the desk's. While playing, the
 * analysis on screen answers for a cursor the replay has already passed: its
 * own moment is the context then.
 */
export function teachingContextOf(s: DeskState, settings: WaveProjectSettings, display: WaveDisplayState): WaveTeachingContext | null {
  const a = display.analysis;
  const p = s.project;
  if (!settings.teaching.enabled || !p || !s.playState || s.viewTimeframe === "tick" || !a) return null;
  const cursor = analysisCursor(s);
  const moment = s.playState.playing ? cursor !== null && a.context.cursorIndex <= cursor : a.context.cursorIndex === cursor;
  if (a.context.projectId !== p.id || !moment || a.mapping.requestedPrimary !== s.viewTimeframe) return null;
  const { generation, dataRevision } = a.context;
  if (!Number.isSafeInteger(generation) || generation < 0 || typeof dataRevision !== "string" || dataRevision === "") return null;
  return { projectId: p.id, cursorIndex: a.context.cursorIndex, primaryGranularity: s.viewTimeframe, ruleSet: a.ruleset.ruleSet, analysisGeneration: generation, dataRevision };
}

export class WaveInspector {
  private ui: InspectorUi;
  private readonly listeners = new Set<() => void>();
  private readonly teaching: WaveTeachingController;
  private readonly host: WaveWindowHost;
  private readonly publisher: WaveWindowPublisher;
  private projectId: number | null = null;
  private listenerReady = false;
  private offs: (() => void)[] = [];
  private seen: unknown[] = [];
  private settingsCache: { raw: unknown; open: boolean; settings: WaveProjectSettings } | null = null;

  constructor(
    private readonly desk: InspectorDesk,
    private readonly wave: InspectorWave,
    private readonly ports: InspectorPorts,
  ) {
    this.ui = { prefs: readPanelPrefs(ports.store), teaching: INITIAL_TEACHING_STATE, draft: EMPTY_DRAFT, dragAnswer: null, canUndo: false, canRedo: false, windowOpen: false };
    this.teaching = new WaveTeachingController(ports.evaluate, (teaching) => {
      this.set({ teaching });
      this.publish(teaching.status === "error" ? "error" : "visual");
    });
    this.host = new WaveWindowHost(ports.transport, ports.store, {
      showWorkbench: () => desk.showWorkbench(),
      focusMain: () => desk.focusMain(),
      setTab: (tab) => this.setPrefs({ activeTab: tab }),
      hover: (id) => wave.hoverCandidate(id),
      select: (id) => wave.selectCandidate(id),
      compare: (id) => wave.compareCandidate(id),
      navigateCheckpoint: (id) => desk.navigateCheckpoint(id),
      pin: (id) => this.pin(id),
      unpin: () => this.unpin(),
      removeConstraint: (id) => this.removeConstraint(id),
      undo: () => this.undo(),
      redo: () => this.redo(),
      setStructureMode: (mode) => this.setStructureMode(mode),
      setDisplayLayer: (layer, on) => this.setDisplayLayer(layer, on),
      setTeachingEnabled: (on) => this.setTeachingEnabled(on),
      setTeachingExercise: (e) => this.setExercise(e),
      setTeachingHintLevel: (h) => this.setHintLevel(h),
      setTeachingDraft: (f, v) => this.setDraft(f, v),
      submitTeaching: () => void this.submit(),
      publish: (kind) => this.publisher.request(kind),
      notify: (text) => desk.setNotice(text),
      prefsChanged: (prefs) => this.set({ prefs }),
    }, ports.hideWindow, ports.browser);
    this.publisher = new WaveWindowPublisher({
      now: ports.now,
      setTimer: ports.setTimer,
      clearTimer: ports.clearTimer,
      isOpen: () => this.host.phase === "open",
      build: (kind, at) => (kind === "projectClosed" ? projectClosedSnapshot(at, [...WAVE_CAPABILITIES], this.ui.prefs.activeTab) : this.snapshot(at)),
      send: (snapshot) => {
        ports.transport.publish(WAVE_WINDOW_SPEC, snapshot).catch(() => {
          // The window is gone: the panel comes back into the main window, collapsed.
          this.host.emitFailed();
          this.publisher.resetWindow();
          this.sync();
        });
      },
      onFailure: (error) => console.error("[wave] window snapshot failed:", error),
    });
  }

  getUi = (): InspectorUi => this.ui;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<InspectorUi>) {
    this.ui = { ...this.ui, ...patch };
    this.listeners.forEach((l) => l());
  }

  /** Follows the desk and its wave part and listens to the window; returns what the desk calls when it unmounts. */
  attach(): () => void {
    this.detach();
    const off = this.ports.transport.listen(WAVE_WINDOW_SPEC, (m) => {
      this.host.handle(m);
      this.sync();
    });
    this.listenerReady = true;
    this.offs = [off, this.desk.subscribe(() => this.follow()), this.wave.subscribe(() => this.follow()), this.wave.constraints.subscribe(() => this.followHistory())];
    this.followHistory();
    this.follow();
    return () => {
      this.detach();
      // A pop-up the desk opened goes with it (a new one starts with a "ready" publication).
      this.host.deskUnmounted();
      this.sync();
    };
  }

  private detach() {
    this.offs.forEach((off) => off());
    this.offs = [];
    this.listenerReady = false;
  }

  dispose() {
    this.detach();
    this.publisher.dispose();
    this.teaching.dispose();
  }

  /** The settings of the stored value, read once per value (the desk state changes with every tick). */
  private settings(): WaveProjectSettings {
    const s = this.desk.getState();
    const raw = s.project ? s.keptUi.wave : undefined;
    if (!this.settingsCache || this.settingsCache.raw !== raw || this.settingsCache.open !== !!s.project) {
      this.settingsCache = { raw, open: !!s.project, settings: normalizeWaveSettings(raw) };
    }
    return this.settingsCache.settings;
  }

  private followHistory() {
    const h = this.wave.constraints.getHistory();
    if (h.canUndo === this.ui.canUndo && h.canRedo === this.ui.canRedo) return;
    this.set({ canUndo: h.canUndo, canRedo: h.canRedo });
    this.publish("visual");
  }

  private sync() {
    const open = this.host.phase === "open";
    if (open !== this.ui.windowOpen) this.set({ windowOpen: open });
  }

  /** Called on every desk or wave change: project switches, teaching context, reopening and publication. */
  private follow() {
    const s = this.desk.getState();
    const view = this.wave.getView();
    const settings = this.settings();
    const project = s.project?.id ?? null;
    if (project !== this.projectId) {
      const closed = this.projectId !== null;
      this.projectId = project;
      this.set({ draft: EMPTY_DRAFT });
      this.teaching.clear();
      if (closed) {
        // Closing a project collapses the panel; the window shows the empty snapshot.
        if (project === null && !this.ui.prefs.detached) this.setPrefs({ collapsed: true });
        this.publisher.request("projectClosed");
      }
    }
    if (!settings.displayEnabled && !this.ui.prefs.collapsed && !this.ui.prefs.detached) this.setPrefs({ collapsed: true });
    if (isHintLevel(settings.teaching.hintLevel)) this.teaching.setHintLevel(settings.teaching.hintLevel);
    const context = this.teaching.getState().context;
    this.teaching.setContext(teachingContextOf(s, settings, view.display), !!s.playState?.playing);
    // A dragged answer belongs to the moment it was dragged at.
    if (this.ui.dragAnswer && this.teaching.getState().context !== context) this.set({ dragAnswer: null });
    // The stored preferences are read only while the panel counts as detached (this runs on every tick).
    if (this.ui.prefs.detached && this.host.phase === "closed" && this.host.shouldReopen(settings.displayEnabled, !!s.project, this.listenerReady)) void this.detachPanel();
    // Only what the window shows asks for a publication (the desk state also changes for unrelated parts).
    const inputs = [s.project, s.playState?.playing, s.playState?.cursor, s.viewTimeframe, view.display, s.keptUi.wave, view.history, this.ui.prefs.activeTab];
    if (inputs.some((v, i) => v !== this.seen[i])) {
      this.seen = inputs;
      if (this.host.phase === "open") this.publisher.request("visual");
    }
  }

  private publish(kind: PublishKind) {
    if (this.host.phase === "open") this.publisher.request(kind);
  }

  // ---- panel ----

  private setPrefs(patch: Partial<WavePanelPrefs>) {
    this.set({ prefs: writePanelPrefs(this.ports.store, { ...this.ui.prefs, ...patch }) });
  }

  /** The status chip, the chart menu and the collapsed strip: waves on, then the panel (or its window), on `tab` when given. */
  openPanel(tab?: WaveTab): void {
    this.desk.showWorkbench();
    if (!this.settings().displayEnabled && !this.desk.editWave({ type: "setDisplayEnabled", enabled: true })) return;
    if (tab) this.setTab(tab);
    if (this.ui.prefs.detached) {
      void this.detachPanel();
      return;
    }
    this.setPrefs({ collapsed: false, detached: false });
  }

  collapse(): void {
    this.setPrefs({ collapsed: true });
  }

  setTab(tab: WaveTab): void {
    this.setPrefs({ activeTab: tab });
    this.publish("tab");
  }

  commitWidth(width: number): void {
    this.setPrefs({ dockWidth: width });
  }

  async detachPanel(): Promise<void> {
    await this.host.open();
    this.set({ prefs: readPanelPrefs(this.ports.store) });
    this.sync();
  }

  setStructureMode(mode: StructureMode | string): void {
    if (mode === "global" || mode === "hybrid") this.desk.editWave({ type: "setStructureMode", mode });
  }

  setRuleset(ruleset: string): void {
    this.desk.editWave({ type: "setRuleset", ruleset: ruleset as never });
  }

  // ---- candidates and constraints ----

  hover = (id: string | null) => this.wave.hoverCandidate(id);
  select = (id: string) => this.wave.selectCandidate(id);
  compare = (id: string | null) => this.wave.compareCandidate(id);
  navigateCheckpoint = (id: string) => this.desk.navigateCheckpoint(id);

  // The constraint actions are the desk's: the chart's gestures and the panel share one undo history.
  pin(id: string): void {
    this.wave.constraints.pinCandidate(id);
    this.publish("pinResult");
  }

  /** Pins the parent impulse of a classic-v5 variant, named by the variant entry's id. */
  pinV5Parent(entryId: string): void {
    this.wave.constraints.pinV5Parent(entryId);
    this.publish("pinResult");
  }

  unpin(): void {
    this.wave.constraints.unpin();
    this.publish("unpinResult");
  }

  lockPattern(id: string): void {
    this.wave.constraints.lockPattern(id);
  }

  lockDirection(id: string): void {
    this.wave.constraints.lockDirection(id);
  }

  removeConstraint(id: string): void {
    this.wave.constraints.removeConstraint(id);
  }

  undo(): void {
    this.wave.constraints.undo();
  }

  redo(): void {
    this.wave.constraints.redo();
  }

  setDisplayLayer(layer: DisplayLayer, on: boolean): void {
    this.desk.editWave({ type: "setDisplayLayer", layer, enabled: on });
  }

  // ---- teaching ----

  setTeachingEnabled(on: boolean): void {
    if (!this.desk.editWave({ type: "setTeachingEnabled", enabled: on })) return;
    if (!on) {
      this.teaching.clear();
      this.set({ draft: EMPTY_DRAFT, dragAnswer: null });
    }
  }

  setHintLevel(level: HintLevel | string): void {
    if (!isHintLevel(level)) return;
    this.desk.editWave({ type: "setTeachingHintLevel", hintLevel: level });
    this.teaching.setHintLevel(level);
  }

  setExercise(exercise: Exercise | string): void {
    if (!isExercise(exercise)) return;
    this.teaching.setExercise(exercise);
    this.set({ draft: EMPTY_DRAFT });
  }

  setDraft(field: DraftField, value: number | null): void {
    this.set({ draft: { ...this.ui.draft, [field]: value } });
    this.teaching.clear();
    this.publish("visual");
  }

  /** Teaching mode's side of the chart's drags: a drag starts the answer over and its release submits it. */
  readonly teachingDrags: TeachingDrags = {
    enabled: () => this.settings().teaching.enabled,
    started: () => {
      this.set({ dragAnswer: null });
      this.setExercise("free");
      this.teaching.clear();
      this.showTeaching();
    },
    submit: (candidateId, anchors) => {
      this.set({ dragAnswer: { candidateId, anchors: anchors.map((a) => ({ ...a })) } });
      void this.submit();
    },
  };

  /** The teaching tab, and the panel opened unless it is detached. */
  private showTeaching(): void {
    this.setTab("teaching");
    if (!this.ui.prefs.detached) this.setPrefs({ collapsed: false });
  }

  /** The candidate the answer is built from: the dragged one, else the exercise's start. */
  answerCandidate(): WaveCandidate | null {
    const d = this.wave.getView().display;
    const candidates = d.analysis?.primary?.candidates ?? [];
    const dragged = this.ui.dragAnswer;
    if (dragged) return candidates.find((c) => c.id === dragged.candidateId) ?? null;
    return exerciseCandidate(this.teaching.getState().exercise, viewedCandidate(d), candidates);
  }

  /** Whether the grade on screen is the grade of the answer the panel offers now (else it is an earlier answer's). */
  gradeIsOfShownAnswer(): boolean {
    return gradeOfShownAnswer(this.teaching.getState(), this.answerCandidate()?.id ?? null);
  }

  /** The answer the panel would submit now, or null. */
  answer(): TeachingAnswer | null {
    const s = this.desk.getState();
    const d = this.wave.getView().display;
    const a = d.analysis;
    const settings = this.settings();
    if (!a) return null;
    const dragged = this.ui.dragAnswer;
    const candidate = this.answerCandidate();
    const answer = buildTeachingAnswer(settings.teaching.enabled, this.teaching.getState().context, {
      projectId: a.context.projectId,
      cursorIndex: a.context.cursorIndex,
      primaryGranularity: s.viewTimeframe,
      generation: a.context.generation,
      dataRevision: a.context.dataRevision,
      visibleEndExclusiveMs: visibleEndMs(a.context, Number.POSITIVE_INFINITY),
      pivots: a.primary?.pivots ?? [],
      candidate: candidate as never,
      comparedCandidateId: d.comparisonCandidateId,
      dragged: dragged?.anchors ?? null,
    }, this.ui.draft);
    const c = settings.constraints;
    if (!answer || (!c.items.length && !c.pinnedCandidate)) return answer;
    return { ...answer, constraints: { constraintsVersion: c.version, constraintsRevision: c.revision, constraints: c.items, pinnedCandidate: c.pinnedCandidate } };
  }

  async submit(): Promise<void> {
    this.showTeaching();
    const answer = this.answer();
    if (!answer && this.teaching.getState().context) {
      this.desk.setNotice(TEACHING_MISMATCH);
      return;
    }
    const hintLevel = this.teaching.getState().hintLevel;
    const granularity = this.desk.getState().viewTimeframe;
    const startedAtMs = Math.round(this.ports.now());
    const candidate = this.answerCandidate();
    // Without a context the controller answers the failure itself; the answer is never read then.
    const out = await this.teaching.submit(answer ?? ({} as TeachingAnswer), { candidateId: candidate?.id ?? null, label: answerSourceLabel(candidate) });
    if (out.kind === "failed") {
      this.desk.setNotice(TEACHING_FAILED + out.error.message);
      return;
    }
    if (out.kind !== "accepted") return;
    const attempt = teachingAttempt({
      evaluation: out.evaluation,
      hintLevel,
      granularity,
      startedAtMs,
      completedAtMs: Math.round(this.ports.now()),
      checkpoints: this.settings().checkpoints.items,
    });
    if (!attempt.ok) {
      this.desk.setNotice(ATTEMPT_NOT_SAVED + attempt.error);
      return;
    }
    if (!this.desk.editWave({ type: "appendTeachingAttempt", attempt: attempt.value })) this.desk.setNotice(ATTEMPT_NOT_SAVED + "settings edit refused");
  }

  // ---- the window's snapshot ----

  snapshot(emittedAtMs: number): WaveWindowSnapshot {
    const s = this.desk.getState();
    const view = this.wave.getView();
    const settings = this.settings();
    const p = s.project;
    const a = view.display.analysis;
    const t = this.teaching.getState();
    const { evaluation: _evaluation, ...state } = t;
    const cursor = analysisCursor(s) ?? a?.context.cursorIndex ?? 0;
    return {
      version: 1,
      emittedAtMs,
      project: p ? { id: p.id, symbol: p.symbol, digits: p.digits, cursorIndex: cursor, playing: !!s.playState?.playing, primaryGranularity: a?.mapping.requestedPrimary ?? s.viewTimeframe } : null,
      display: { ...view.display, analysis: windowAnalysis(view.display.analysis) } as unknown as Record<string, unknown>,
      structureMode: p ? settings.display.structureMode : null,
      displayLayers: p ? { showChannels: settings.display.showChannels, showTimeWindows: settings.display.showTimeWindows } : null,
      constraints: p ? settings.constraints : null,
      constraintHistory: { canUndo: this.ui.canUndo, canRedo: this.ui.canRedo },
      history: { nextSequence: view.history.nextSequence, events: view.history.events.slice(-64) },
      checkpoints: p ? settings.checkpoints : null,
      teaching: p
        ? { enabled: settings.teaching.enabled, draft: this.ui.draft, canSubmit: this.answer() !== null, answerSourceLabel: answerSourceLabel(this.answerCandidate()), gradeIsOfShownAnswer: this.gradeIsOfShownAnswer(), state }
        : null,
      activeTab: this.ui.prefs.activeTab,
      capabilities: [...WAVE_CAPABILITIES],
    };
  }
}
