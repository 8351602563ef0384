// Writes the open project's ui state: a delayed save after edits, a periodic
// autosave, immediate saves after operations and the manual save, with the
// warning after repeated failures.
//
// A write happens only when something the record holds changed since the last
// successful one (the ui object, the cursor, the account's orders, positions and
// settings, the initial balance), so merely opening a project never rewrites its
// record. Saves asked for explicitly (immediate saves after trading and the
// manual save) always write.
import { waveTexts } from "../../i18n/wave";
import { isWaveSaveFailure } from "../wave/waveSettings";
import { messageText } from "../../lib/errors";
import { savingTexts } from "../../i18n/saving";
import type { SavePort } from "../deskPorts";
import type { DeskDeps, DeskState } from "../deskStore";
import type { TradingSnapshot } from "../deskPorts";
import type { OpenProject } from "../types";
import { buildUiObject, textDigest } from "./uiObject";

export const DELAYED_SAVE_MS = 500;
export const DEFAULT_AUTOSAVE_SECONDS = 5;
const WARN_AFTER_FAILURES = 3;

export interface SaverDesk {
  getState(): DeskState;
  subscribe(listener: () => void): () => void;
  setNotice(text: string | null, error?: boolean): void;
  /** Swaps a stored wave value carried as read for its normalised record; false when there is none to swap. */
  useNormalisedWave?(): boolean;
}

/** Seconds between periodic saves: the setting, at least 2 (5 when unreadable). */
export function autosaveIntervalMs(seconds: unknown): number {
  const s = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : DEFAULT_AUTOSAVE_SECONDS;
  return Math.max(2, s) * 1000;
}

/** What of the account the record's trade log decides (not the floating figures). */
function tradeStamp(account: DeskState["account"]): unknown {
  const a = account as TradingSnapshot | null;
  if (!a) return null;
  return [
    a.positionMode ?? null,
    a.costModel ?? null,
    (a.orders ?? []).map((o) => [o.id, o.status, o.volume, o.limitPrice ?? null, o.stopPrice ?? null, o.ocoPeer ?? null]),
    (a.positions ?? []).map((p) => [p.id, p.volume, p.closedAtMs ?? null]),
  ];
}

/** Desk members whose change schedules the delayed save. */
const WATCHED = [
  "journal",
  "bookmarks",
  "keptUi",
  "priceAlerts",
  "ocoPairs",
  "pendingProtections",
  "equityCurve",
  "session",
  "baseTimeframe",
  "practice",
  "showTradeMarkers",
  "initialBalance",
  // A trade shows here first; the delayed save then writes the trade log too.
  "account",
] as const satisfies readonly (keyof DeskState)[];

type Watched = Pick<DeskState, (typeof WATCHED)[number]>;

const watchedOf = (s: DeskState): Watched => Object.fromEntries(WATCHED.map((k) => [k, s[k]])) as Watched;
const sameWatched = (a: Watched, b: Watched) => WATCHED.every((k) => a[k] === b[k]);

export class ProjectSaver implements SavePort {
  private delayed: ReturnType<typeof setTimeout> | null = null;
  private periodic: ReturnType<typeof setInterval> | null = null;
  private periodicKey = "";
  private seen: { projectId: number | null; loading: boolean; watched: Watched } | null = null;
  /** What the record holds after the last successful write (or the load), per project. */
  private written: { projectId: number; digest: string } | null = null;
  /** A failed write is retried even when nothing changed since. */
  private retry = false;
  private failures = 0;
  private warned = false;
  private chain: Promise<void> = Promise.resolve();
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly desk: SaverDesk,
    private readonly call: DeskDeps["call"],
    /** Told after every record written (the page's kept lists follow it). */
    private readonly onWritten: () => void = () => {},
  ) {}

  /** Follows the desk while it is mounted; the returned function stops every timer. */
  attach(): () => void {
    this.unsubscribe?.();
    this.unsubscribe = this.desk.subscribe(() => this.observe());
    this.observe();
    return () => {
      this.unsubscribe?.();
      this.unsubscribe = null;
      this.cancelDelayed();
      this.stopPeriodic();
      this.seen = null;
    };
  }

  // ---- SavePort ----

  /** An immediate save after an operation: always writes. */
  saveNow(): Promise<void> {
    return this.enqueue(true);
  }

  /** Restarts the delayed save (none without a project or while loading). */
  scheduleSave(): void {
    const s = this.desk.getState();
    if (!s.project || s.uiLoading) return;
    this.cancelDelayed();
    this.delayed = setTimeout(() => {
      this.delayed = null;
      void this.enqueue(false);
    }, DELAYED_SAVE_MS);
  }

  /** Before a project is closed or replaced, and after session changes: writes what changed. */
  saveIfChanged(project?: OpenProject): Promise<void> {
    const open = this.desk.getState().project;
    if (project && open?.id !== project.id) return Promise.resolve();
    return this.enqueue(false);
  }

  /** Ctrl+S: writes, and says on the notice line that it saved (or why it did not). */
  manualSave(): Promise<void> {
    return this.enqueue(true, true);
  }

  // ---- watching the desk ----

  private observe(): void {
    const s = this.desk.getState();
    const projectId = s.project?.id ?? null;
    const watched = watchedOf(s);
    const before = this.seen;
    this.seen = { projectId, loading: s.uiLoading, watched };
    this.syncPeriodic(projectId, s.autosaveSeconds);
    if (!before || before.projectId !== projectId) {
      this.cancelDelayed();
      return;
    }
    if (projectId === null || s.uiLoading) return;
    if (before.loading) {
      // The load is over: the record holds exactly this.
      this.cancelDelayed();
      this.written = { projectId, digest: this.digest(s) };
      return;
    }
    if (!sameWatched(before.watched, watched)) {
      // "Saved" is about the record as it was: the first change after it takes it away.
      if (s.notice?.text === savingTexts.saved) this.desk.setNotice(null);
      this.scheduleSave();
    }
  }

  private syncPeriodic(projectId: number | null, seconds: unknown): void {
    const key = projectId === null ? "" : `${projectId}:${autosaveIntervalMs(seconds)}`;
    if (key === this.periodicKey) return;
    this.stopPeriodic();
    this.periodicKey = key;
    if (projectId === null) return;
    this.periodic = setInterval(() => void this.enqueue(false), autosaveIntervalMs(seconds));
  }

  private stopPeriodic(): void {
    if (this.periodic !== null) clearInterval(this.periodic);
    this.periodic = null;
    this.periodicKey = "";
  }

  private cancelDelayed(): void {
    if (this.delayed !== null) clearTimeout(this.delayed);
    this.delayed = null;
  }

  // ---- writing ----

  private digest(s: DeskState, ui = buildUiObject(s)): string {
    return textDigest(JSON.stringify([ui, s.playState?.cursor ?? null, s.initialBalance, tradeStamp(s.account)]));
  }

  /** Saves run one after another, each with the state of its own moment. */
  private enqueue(force: boolean, announce = false): Promise<void> {
    const run = this.chain.then(() => this.write(force, announce));
    this.chain = run.catch(() => {});
    return run;
  }

  private async write(force: boolean, announce = false): Promise<void> {
    const s = this.desk.getState();
    const project = s.project;
    if (!project || s.uiLoading) return;
    const ui = buildUiObject(s);
    const digest = this.digest(s, ui);
    const unchanged = this.written?.projectId === project.id && this.written.digest === digest;
    if (unchanged && !force && !this.retry) return;
    try {
      await this.call("jvr_save_project_state", { projectId: project.id, ui });
    } catch (error) {
      // A wave value from elsewhere that the backend rejects would fail every
      // autosave; its normalised record is within the caps, so write that once.
      if (isWaveSaveFailure(messageText(error)) && this.desk.useNormalisedWave?.()) {
        this.desk.setNotice(waveTexts.normalisedAfterRejection);
        return this.write(force, announce);
      }
      if (announce) this.desk.setNotice(savingTexts.saveFailed(messageText(error)), false);
      this.retry = true;
      this.failures++;
      if (this.failures >= WARN_AFTER_FAILURES && !this.warned) {
        this.warned = true;
        this.desk.setNotice(savingTexts.autosaveFailing, false);
      }
      return;
    }
    this.written = { projectId: project.id, digest };
    if (announce) this.desk.setNotice(savingTexts.saved, false);
    this.onWritten();
    this.retry = false;
    this.failures = 0;
    if (this.warned) {
      this.warned = false;
      if (this.desk.getState().notice?.text === savingTexts.autosaveFailing) this.desk.setNotice(null);
    }
  }
}
