// The replay desk's side of the detached wave window: opening, reopening,
// recalling and closing it, keeping the panel preferences in step, and
// turning the window's control messages into desk actions. Messages are
// parsed strictly first; whatever fails the parse never reaches an action.
import type { HostTransport } from "../detached/transport";
import type { KeyValueStore } from "../lastTarget";
import { readPanelPrefs, writePanelPrefs, type WaveTab, type WavePanelPrefs } from "./panelPrefs";
import type { DraftField, Exercise, HintLevel } from "./teaching";
import { WAVE_WINDOW_SPEC, parseWaveWindowControl, type DisplayLayer, type PublishKind, type StructureMode } from "./waveWindow";
import { waveDeskTexts as T } from "../../i18n/waveDesk";

export const POPUP_BLOCKED = T.popupBlocked;
export const CREATE_FAILED = T.createFailed;

/** What the desk does for the window's messages. */
export interface WaveWindowDesk {
  showWorkbench(): void;
  focusMain(): void;
  setTab(tab: WaveTab): void;
  hover(id: string | null): void;
  select(id: string): void;
  compare(id: string | null): void;
  navigateCheckpoint(id: string): void;
  pin(id: string): void;
  unpin(): void;
  removeConstraint(id: string): void;
  undo(): void;
  redo(): void;
  setStructureMode(mode: StructureMode): void;
  setDisplayLayer(layer: DisplayLayer, on: boolean): void;
  setTeachingEnabled(on: boolean): void;
  setTeachingExercise(exercise: Exercise): void;
  setTeachingHintLevel(level: HintLevel): void;
  setTeachingDraft(field: DraftField, value: number | null): void;
  submitTeaching(): void;
  publish(kind: PublishKind): void;
  notify(message: string): void;
  /** The panel preferences changed (the desk re-renders its layout). */
  prefsChanged(prefs: WavePanelPrefs): void;
}

export type WindowPhase = "closed" | "opening" | "open";

export class WaveWindowHost {
  phase: WindowPhase = "closed";

  constructor(
    private readonly transport: HostTransport,
    private readonly store: KeyValueStore | null,
    private readonly desk: WaveWindowDesk,
    /** Hides the window (shell) or closes the pop-up (browser). */
    private readonly hideWindow: () => void,
    private readonly browser: boolean,
  ) {}

  private savePrefs(patch: Partial<WavePanelPrefs>) {
    this.desk.prefsChanged(writePanelPrefs(this.store, { ...readPanelPrefs(this.store), ...patch }));
  }

  async open(): Promise<void> {
    if (this.phase === "opening") return;
    this.desk.showWorkbench();
    this.savePrefs({ collapsed: false, detached: true });
    this.phase = "opening";
    const bounds = readPanelPrefs(this.store).windowBounds;
    const stored = bounds && [bounds.x, bounds.y, bounds.width, bounds.height].every((n) => typeof n === "number") ? (bounds as { x: number; y: number; width: number; height: number }) : null;
    try {
      await this.transport.open(WAVE_WINDOW_SPEC, stored);
      this.phase = "open";
      this.desk.publish("ready");
    } catch {
      this.phase = "closed";
      if (this.browser) {
        this.savePrefs({ detached: false });
        this.desk.notify(POPUP_BLOCKED);
      } else {
        this.savePrefs({ collapsed: false, detached: false });
        this.desk.notify(CREATE_FAILED);
      }
    }
  }

  /** The desk reopens the window by itself when the stored preferences say it was detached. */
  shouldReopen(wavesDisplayed: boolean, projectOpen: boolean, listenerReady: boolean): boolean {
    return readPanelPrefs(this.store).detached && wavesDisplayed && projectOpen && listenerReady && this.phase === "closed";
  }

  /**
   * The desk unmounts: a browser pop-up closes with it. The preferences still say
   * detached, so the desk opens the window again when it mounts. The shell's window
   * stays until the main window closes.
   */
  deskUnmounted(): void {
    if (!this.browser) return;
    this.transport.close?.(WAVE_WINDOW_SPEC);
    this.phase = "closed";
  }

  /** A publication could not reach the window: it is gone, the panel goes back collapsed. */
  emitFailed() {
    this.phase = "closed";
    this.savePrefs({ collapsed: true, detached: false });
  }

  handle(payload: unknown): void {
    const c = parseWaveWindowControl(payload);
    if (!c) return;
    const d = this.desk;
    switch (c.type) {
      case "ready":
        this.phase = "open";
        d.publish("ready");
        return;
      case "tab":
        d.setTab(c.tab);
        d.publish("tab");
        return;
      case "hoverCandidate":
        return d.hover(c.candidateId);
      case "selectCandidate":
        return d.select(c.candidateId);
      case "compareCandidate":
        return d.compare(c.candidateId);
      case "navigateCheckpoint":
        return d.navigateCheckpoint(c.checkpointId);
      case "pinCandidate":
        return d.pin(c.candidateId);
      case "unpinCandidate":
        return d.unpin();
      case "removeConstraint":
        return d.removeConstraint(c.constraintId);
      case "undoConstraints":
        return d.undo();
      case "redoConstraints":
        return d.redo();
      case "structureMode":
        return d.setStructureMode(c.mode);
      case "displayLayer":
        return d.setDisplayLayer(c.layer, c.enabled);
      case "teachingEnabled":
        return d.setTeachingEnabled(c.enabled);
      case "teachingExercise":
        return d.setTeachingExercise(c.exercise);
      case "teachingHintLevel":
        return d.setTeachingHintLevel(c.hintLevel);
      case "teachingDraft":
        return d.setTeachingDraft(c.field, c.value);
      case "teachingSubmit":
        return d.submitTeaching();
      case "focusMain":
        return d.focusMain();
      case "recall":
        this.phase = "closed";
        this.savePrefs({ collapsed: false, detached: false });
        d.showWorkbench();
        d.focusMain();
        this.hideWindow();
        return;
      case "closed":
        this.phase = "closed";
        this.savePrefs({ collapsed: true, detached: false });
        return;
    }
  }
}
