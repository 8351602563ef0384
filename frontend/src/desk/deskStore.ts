// The replay desk's state and every operation that moves it: opening and
// closing data, restore at start, playback (backend ticks or page-driven bar
// steps), cursor moves, jumps and the replay session. The view renders a
// snapshot of this store; everything asynchronous checks that it still answers
// the newest request (open generation, move counter, bar-playback generation)
// and drops its result otherwise.
import { messageText } from "../lib/errors";
import { t } from "../i18n";
import { deskTexts } from "../i18n/replay";
import type { CsvDeskPort } from "./csvImport/controller";
import {
  CSV_IMPORT_MARKER_KEY,
  readLastOpenTarget,
  recordLastOpenTarget,
  type KeyValueStore,
} from "./lastTarget";
import type { JournalEntry, TradingSnapshot } from "./deskPorts";
import {
  nextViewMode,
  readCollapsedFlags,
  TERMINAL_COLLAPSED_KEY,
  TRADE_PANEL_COLLAPSED_KEY,
  writeCollapsed,
  type ViewMode,
} from "./layoutPrefs";
import { barStepDelay, clamp, initialSpeed, rangeCheck, stepSpeed } from "./playback";
import type { TerminalTab } from "./deskPorts";
import { type AccountChange, DEFAULT_INITIAL_BALANCE, DeskAccount } from "./terminal/account";
import { normalizeTerminalTab } from "./terminal/terminalPrefs";
import {
  CLOSED_SESSION_FORM,
  checkSessionForm,
  defaultSessionForm,
  sessionFormOf,
  warmupOf,
  type SessionForm,
} from "./session";
import type { OcoPair, PendingProtection } from "./deskPorts";
import type { PracticeSettings, PriceAlert, SavePort, TradingPort } from "./deskPorts";
import { PracticeRules } from "./rules/practiceRules";
import { playCloseTone } from "./rules/tone";
import { defaultPracticeSettings } from "./rules/settings";
import { bucketStart, formatInputTime, initialTimeframe, parseDeskTime, shiftBarStart } from "./time";
import { freshUiFields, readStoredUi, type KeptUi } from "./persist/readUi";
import { evictionNotice } from "./wave/waveCheckpointCapture";
import { applyWaveEdit, normalizeWaveSettings, type WaveProjectSettings, type WaveSettingsEdit } from "./wave/waveSettings";
import { bookmarkAtCursor } from "./keys/deskKeys";
import {
  isGranularity,
  pathKey,
  type AccountSnapshot,
  type AdvanceMode,
  type EquityPoint,
  type Granularity,
  type LiveTick,
  type OpenProject,
  type PlayState,
  type ReplaySession,
  type TickItem,
  type ViewTimeframe,
} from "./types";

/** What the desk needs from outside; the view passes the real ones, tests fakes. */
export interface DeskDeps {
  call<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  storage: KeyValueStore;
  now(): number;
  random(): number;
  /** Replaces the address (no history entry). */
  replaceRoute(url: string): void;
  confirm(text: string): boolean;
  /** The native open dialog; null when cancelled. */
  pickFile(options: { title: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  inShell(): boolean;
  /** Writes the project's ui state (the autosave layer plugs in here). */
  saveUi(project: OpenProject): Promise<void>;
}

export interface Notice {
  text: string;
  error: boolean;
  action?: "viewImports";
}

export interface JumpForm {
  text: string;
  timeframe: Granularity;
  hideFuture: boolean;
  warmupBars: string;
}

export interface DeskState {
  project: OpenProject | null;
  playState: PlayState | null;
  liveTick: LiveTick | null;
  cursorTimeMs: number | null;
  account: AccountSnapshot | null;
  equityCurve: EquityPoint[];
  session: ReplaySession | null;
  baseTimeframe: Granularity;
  viewTimeframe: ViewTimeframe;
  advanceMode: AdvanceMode;
  positioned: boolean;
  busy: boolean;
  notice: Notice | null;
  historyReload: number;
  jumpInput: string;
  tickPage: { start: number; ticks: TickItem[] } | null;
  restoring: boolean;
  /** The restore at start has run or been skipped: no open of its own can follow any more. */
  restoreSettled: boolean;
  /** Until the first project of this page opens, the empty desk may show the last picture (startup snapshot). */
  startupSnapshotOffered: boolean;
  csvInterrupted: boolean;
  deskSpeed: number;
  defaultTimeframe: string;
  jumpDialogOpen: boolean;
  jumpForm: JumpForm;
  sessionDialogOpen: boolean;
  sessionForm: SessionForm;
  /** Trading: the page's OCO pairs and stored protections of the open project (saved with its ui state). */
  ocoPairs: OcoPair[];
  pendingProtections: PendingProtection[];
  /** The open project's journal (saved in the ui record). */
  journal: JournalEntry[];
  // Practice rules: the settings saved as the ui's `risk`, the price alerts and
  // the daily-loss lock (runtime only; cleared by moves other than exact advances).
  practice: PracticeSettings;
  priceAlerts: PriceAlert[];
  dailyLossLocked: boolean;
  /** The settings' default order volume (lots); the order panel and the quick bar start from it. */
  defaultVolume: number;
  /** Workbench, or the chart alone with floating controls. */
  viewMode: ViewMode;
  /** Layout: the order panel and the bottom terminal folded away (kept in browser storage). */
  tradePanelCollapsed: boolean;
  terminalCollapsed: boolean;
  /** Bookmarks of the open project as stored ({id, cursor, label, timeMs}); read by the jump targets. */
  bookmarks: unknown[];
  /** The bottom terminal's tab, and the project's initial balance (the account model edits it). */
  terminalTab: TerminalTab;
  initialBalance: number;
  // Saved with the project's ui (loaded and written by persist/).
  /** Whether the tick view is offered for this file. */
  tickTraceEnabled: boolean;
  showTradeMarkers: boolean;
  /** Stored ui members the desk does not edit yet, written back as read. */
  keptUi: KeptUi;
  /** Set while the stored ui state is read; nothing is saved meanwhile. */
  uiLoading: boolean;
  /** The settings' autosave period in seconds. */
  autosaveSeconds: number;
}

/** A part that follows the account (the journal): sees each new snapshot before the desk takes it. */
export interface AccountFollower {
  accountChanged(prev: TradingSnapshot | null, next: TradingSnapshot, change: AccountChange): void;
  /** A cursor move other than an exact advance. */
  cursorMoved(): void;
  /** A project opened or closed. */
  projectReset(): void;
  /** A bookmark was set at the cursor. */
  bookmarkAdded?(mark: { id: number; cursor: number; timeMs: number }): void;
  /** The practice session reached its end and the desk moved there. */
  sessionEnded?(sessionId: number): void;
}

export interface OpenOptions {
  timeframe?: string;
  projectFilePath?: string;
  suppressError?: boolean;
}

export type { ExactAdvanceRisk } from "./rules/settings";

interface ExactAdvanceReply {
  cursor: number;
  timeMs: number | null;
  trailingHighWater: number;
  stopReason: string | null;
}

interface ProjectFileRow {
  projectFilePath?: string;
  tickbinPath?: string;
  updatedAtMs?: number;
  missingTickbin?: boolean;
  cursor?: number;
  tradeCount?: number;
  journalCount?: number;
}

const BAR_MODE_TIMEFRAMES: readonly ViewTimeframe[] = ["1h", "4h", "1d", "1w", "1mn"];
const EQUITY_POINTS = 2000;
const TICK_PAGE = 100;

type FreshUiFields = Omit<ReturnType<typeof freshUiFields>, "practice"> & Pick<DeskState, "uiLoading">;

function freshDeskFields(): FreshUiFields & Pick<
  DeskState,
  | "project"
  | "playState"
  | "liveTick"
  | "cursorTimeMs"
  | "account"
  | "equityCurve"
  | "session"
  | "positioned"
  | "tickPage"
  | "jumpDialogOpen"
  | "sessionDialogOpen"
  | "ocoPairs"
  | "pendingProtections"
  | "journal"
  | "bookmarks"
  | "initialBalance"
> {
  // Practice settings are not reset here: the load sets them (keeping the sound setting).
  const { practice: _practice, ...ui } = freshUiFields();
  return {
    ...ui,
    uiLoading: false,
    project: null,
    playState: null,
    liveTick: null,
    cursorTimeMs: null,
    account: null,
    equityCurve: [],
    session: null,
    positioned: false,
    tickPage: null,
    jumpDialogOpen: false,
    sessionDialogOpen: false,
    ocoPairs: [],
    pendingProtections: [],
    journal: [],
    bookmarks: [],
    initialBalance: DEFAULT_INITIAL_BALANCE,
  };
}

export function initialDeskState(): DeskState {
  return {
    ...freshDeskFields(),
    baseTimeframe: "1m",
    viewTimeframe: "1m",
    advanceMode: "tick",
    busy: false,
    notice: null,
    historyReload: 0,
    jumpInput: "",
    restoring: false,
    restoreSettled: false,
    startupSnapshotOffered: true,
    csvInterrupted: false,
    deskSpeed: 1,
    defaultTimeframe: "4h",
    defaultVolume: 0.1,
    viewMode: "workbench",
    tradePanelCollapsed: true,
    terminalCollapsed: false,
    jumpDialogOpen: false,
    jumpForm: { text: "", timeframe: "15m", hideFuture: true, warmupBars: "100" },
    sessionForm: CLOSED_SESSION_FORM,
    autosaveSeconds: 5,
    practice: defaultPracticeSettings(false),
    priceAlerts: [],
    dailyLossLocked: false,
    terminalTab: "positions",
  };
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function parseRoute(search: string): { projectId: number | null; intent: string | null } {
  const params = new URLSearchParams(search);
  const raw = params.get("projectId");
  const id = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return {
    projectId: Number.isInteger(id) && id > 0 ? id : null,
    intent: params.get("intent") || null,
  };
}

function isProjectNotFound(error: unknown): boolean {
  const text = messageText(error).toLowerCase();
  return text.includes("project") && text.includes("not found");
}

export class ReplayDeskStore {
  private state: DeskState = initialDeskState();
  private readonly listeners = new Set<() => void>();

  private openGeneration = 0;
  private moveCounter = 0;
  private moveChain: Promise<void> = Promise.resolve();
  private barGeneration = 0;
  private barTimer: ReturnType<typeof setTimeout> | null = null;
  private pausing = false;
  /** Bumped by every pause and every stop of bar playback: a move started under an older value
   * may finish later, but it never sets the desk playing again. */
  private playEpoch = 0;
  private endingSession = false;
  private suppressRouteOpen = false;
  private readonly byIdOpens = new Set<number>();
  private route: { projectId: number | null; intent: string | null } = { projectId: null, intent: null };
  private handledIntents = new Set<string>();
  private restoreDone = false;
  private restoreTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisteners: (() => void)[] = [];
  /** The settings' playback speed, which every open starts with; read once when the desk mounts. */
  private settingsSpeed = 1;
  private settingsRead: Promise<void> = Promise.resolve();
  private readonly followers = new Set<AccountFollower>();
  /** Set while an exact advance runs: the backend alone applies the practice rules then. */
  liveRulesSuppressed = false;
  /** The trading and saving parts plug in here; the practice rules act through them. */
  tradingPort: TradingPort | null = null;
  savePort: SavePort | null = null;
  readonly rules: PracticeRules;
  /** Route intents other than the CSV import ask for free practice data; the data selection answers. */
  onFreePracticeIntent: (() => void) | null = null;
  /** The CSV import plugs in here: a picked ".csv" file goes to its preview. */
  onCsvPicked: ((path: string) => void) | null = null;

  /** The account side: snapshots, refresh, account settings (the other parts' `AccountPort`). */
  readonly account: DeskAccount;

  constructor(private readonly deps: DeskDeps) {
    this.rules = new PracticeRules({
      getState: () => this.state,
      update: (patch) => this.set(patch),
      call: (name, args) => this.deps.call(name, args),
      pause: (reload) => this.pause(reload),
      trading: () => this.tradingPort,
      save: { scheduleSave: () => this.savePort?.scheduleSave() },
      setNotice: (text) => this.setNotice(text),
      playTone: () => playCloseTone(),
      exactAdvanceRunning: () => this.liveRulesSuppressed,
      forgetProtectionsExcept: (ids) =>
        this.set({ pendingProtections: this.state.pendingProtections.filter((p) => ids.includes(p.orderId)) }),
    });
    const folded = readCollapsedFlags(deps.storage);
    this.state = { ...this.state, ...folded };
    this.account = new DeskAccount({
      call: (name, args) => this.deps.call(name, args),
      project: () => this.state.project,
      snapshot: () => this.state.account as TradingSnapshot | null,
      initialBalance: () => this.state.initialBalance,
      takeSnapshot: (account, change) =>
        this.set(change ? { account, initialBalance: change.initialBalance, equityCurve: [] } : { account }),
      setTerminalTab: (tab) => this.setTerminalTab(tab),
      announce: (snapshot, change) => {
        const prev = (this.state.account as TradingSnapshot | null) ?? null;
        for (const f of [...this.followers]) f.accountChanged(prev, snapshot, change);
      },
      bumpHistory: () => this.bumpHistory(),
      saveUi: (project) => this.deps.saveUi(project),
      setNotice: (text) => this.setNotice(text),
    });
  }

  /** What the CSV import needs of the desk: its busy flag, notice line and open routine. */
  csvDeskPort(): CsvDeskPort {
    return {
      call: (name, args) => this.deps.call(name, args),
      storage: this.deps.storage,
      now: () => this.deps.now(),
      setBusy: (busy) => this.set({ busy }),
      setNotice: (text, error) => this.setNotice(text, error),
      noticeText: () => this.state.notice?.text ?? "",
      clearInterrupted: () => this.set({ csvInterrupted: false }),
      defaultTimeframe: () => this.state.defaultTimeframe,
      openMeta: (meta, timeframe) =>
        this.untilShown(
          this.open(async () => {
            if (!meta || typeof meta !== "object") throw new Error("导入结果缺少可打开的数据");
            return meta as OpenProject;
          }, { timeframe }),
        ),
    };
  }

  /**
   * An open as the import dialog waits for it: done once the desk shows the project at its cursor time.
   * The account and the saved pairs follow on their own (a just-written file can keep the quote waiting
   * for many seconds), and a failure after that point is the desk's notice, not the dialog's.
   */
  private untilShown(opening: Promise<boolean>): Promise<boolean> {
    const generation = this.openGeneration;
    return new Promise((resolve) => {
      let stop = () => {};
      const finish = (v: boolean) => {
        stop();
        resolve(v);
      };
      stop = this.subscribe(() => {
        const s = this.state;
        if (generation === this.openGeneration && s.project && s.cursorTimeMs !== null && !s.notice) finish(true);
      });
      opening.then(finish, () => finish(false));
    });
  }

  setTerminalTab(tab: TerminalTab): void {
    this.set({ terminalTab: normalizeTerminalTab(tab) });
  }

  // ---- store plumbing ----

  getState = (): DeskState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<DeskState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private bumpHistory(): void {
    this.set({ historyReload: this.state.historyReload + 1 });
  }

  /** Trading's own members of the state, and the account it read after an operation. */
  patchTrading(patch: Partial<Pick<DeskState, "ocoPairs" | "pendingProtections" | "account">>): void {
    this.set(patch);
  }

  setJournal(journal: JournalEntry[]): void {
    this.set({ journal });
  }

  follow(follower: AccountFollower): () => void {
    this.followers.add(follower);
    return () => this.followers.delete(follower);
  }

  setNotice(text: string | null, error = true): void {
    this.set({ notice: text === null ? null : { text, error } });
  }

  private fail(error: unknown, prefix = ""): void {
    this.setNotice(prefix + messageText(error));
  }

  // ---- mounting ----

  /** Subscribes to the playback events, reads the settings and schedules the restore at start. */
  attach(): () => void {
    const subs: [string, (p: unknown) => void][] = [
      ["jvr://tick_batch", (p) => this.onTickBatch(p)],
      ["jvr://tick", (p) => this.onTickBatch(p && typeof p === "object" ? { ...(p as object), ticks: [p] } : p)],
      ["jvr://account_tick", (p) => this.onAccountTick(p)],
      ["jvr://finished", (p) => this.onFinished(p)],
    ];
    let detached = false;
    for (const [name, handler] of subs) {
      this.deps.listen(name, handler).then(
        (stop) => (detached ? stop() : this.unlisteners.push(stop)),
        () => {},
      );
    }
    this.settingsRead = this.deps.call<Record<string, unknown>>("jvr_get_app_settings").then(
      (settings) => {
        if (!settings || typeof settings !== "object") return;
        this.settingsSpeed = initialSpeed(settings.defaultPlaybackSpeed);
        const patch: Partial<DeskState> = { deskSpeed: this.settingsSpeed };
        if (typeof settings.defaultGranularity === "string") patch.defaultTimeframe = settings.defaultGranularity;
        if (typeof settings.defaultOrderVolume === "number" && Number.isFinite(settings.defaultOrderVolume)) patch.defaultVolume = settings.defaultOrderVolume;
        if (typeof settings.autosaveSeconds === "number") patch.autosaveSeconds = settings.autosaveSeconds;
        this.set(patch);
        if (!this.state.project) this.rules.setDeskSound(!!settings.soundEnabled);
      },
      () => {},
    );
    if (!this.restoreDone && this.restoreTimer === null) {
      this.restoreTimer = setTimeout(() => {
        this.restoreTimer = null;
        void this.restoreAtStart();
      }, 0);
    }
    return () => {
      detached = true;
      for (const stop of this.unlisteners.splice(0)) stop();
      if (this.restoreTimer !== null) clearTimeout(this.restoreTimer);
      this.restoreTimer = null;
    };
  }

  // ---- opening and closing ----

  /** Every open ends here; resolves true when this open left a project open. */
  async open(opener: () => Promise<OpenProject>, options: OpenOptions = {}): Promise<boolean> {
    const generation = ++this.openGeneration;
    const current = () => generation === this.openGeneration;
    this.stopBarPlayback();
    this.set({ busy: true, notice: null, csvInterrupted: false });
    if (this.route.projectId !== null) {
      this.suppressRouteOpen = true;
      this.replaceRoute("/replay");
    }
    try {
      await this.closeCurrent();
      if (!current()) return false;
      this.resetProjectState();

      const project = await opener();
      if (!current()) {
        this.deps.call("jvr_close_tickbin", { projectId: project.id }).catch(() => {});
        return false;
      }
      this.takeProject(project, initialTimeframe(options.timeframe, project.firstMs, project.lastMs));
      recordLastOpenTarget(this.deps.storage, project, this.deps.now(), options.projectFilePath);
      this.replaceRoute(`/replay?projectId=${project.id}`);
      await this.loadOpenedProject(project, current);
      return current();
    } catch (error) {
      if (current()) {
        if (!options.suppressError) this.fail(error, `${t("replay.errorOpenPrefix")}: `);
        this.resetProjectState();
      }
      return false;
    } finally {
      if (current()) {
        this.set({ busy: false });
        this.suppressRouteOpen = false;
      }
    }
  }

  private async closeCurrent(): Promise<void> {
    const open = this.state.project;
    if (!open) return;
    await this.deps.saveUi(open).catch(() => {});
    await this.deps.call("jvr_close_tickbin", { projectId: open.id }).catch(() => {});
  }

  private resetProjectState(): void {
    this.stopBarPlayback();
    this.moveCounter++;
    for (const f of [...this.followers]) f.projectReset();
    this.set(freshDeskFields());
    this.rules.resetForProject();
  }

  private takeProject(project: OpenProject, timeframe: Granularity): void {
    this.set({
      project,
      startupSnapshotOffered: false,
      baseTimeframe: timeframe,
      sessionForm: defaultSessionForm(project, timeframe),
      jumpForm: { ...this.state.jumpForm, timeframe },
    });
    this.setViewTimeframe(timeframe);
  }

  /** Steps 7 to 10 of an open: saved session, play state, tick page, cursor time, account. */
  private async loadOpenedProject(project: OpenProject, current: () => boolean): Promise<void> {
    // The whole open counts as loading: what it sets up is what the record holds.
    this.set({ uiLoading: true });
    try {
      await this.loadOpenedProjectSteps(project, current);
    } finally {
      if (current()) this.set({ uiLoading: false });
    }
  }

  private async loadOpenedProjectSteps(project: OpenProject, current: () => boolean): Promise<void> {
    const [record, play] = await Promise.all([
      this.deps.call<Record<string, unknown>>("jvr_get_project_state", { projectId: project.id }).catch(() => null),
      this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }).catch(() => null),
    ]);
    if (!current()) return;
    const stored = readStoredUi(record, {
      project,
      baseTimeframe: this.state.baseTimeframe,
      viewTimeframe: this.state.viewTimeframe,
      defaultTimeframe: this.state.defaultTimeframe,
      soundEnabled: this.state.practice.soundEnabled,
      now: this.deps.now(),
    });
    this.set({ ...stored.fields, session: stored.session, sessionForm: stored.sessionForm, baseTimeframe: stored.baseTimeframe });
    this.setViewTimeframe(stored.viewTimeframe);

    let cursor = 0;
    if (play) {
      cursor = play.cursor;
      // Every open starts at the settings' speed, not at the one the last project was left at.
      await this.settingsRead;
      if (!current()) return;
      let speed = this.settingsSpeed;
      if (Math.abs(speed - play.speed) > 1e-9) {
        // A refused speed leaves the backend's: the open itself goes on.
        const taken = await this.deps.call("jvr_set_speed", { projectId: project.id, speed }).then(
          () => true,
          () => false,
        );
        if (!current()) return;
        if (!taken) speed = play.speed;
      }
      this.set({ playState: { ...play, speed } });
      if (cursor > 0) this.bumpHistory();
    }
    await this.loadTickPage(project, cursor);
    if (!current()) return;
    const cursorTime = await this.timeAtCursor(project, cursor).catch(() => project.firstMs);
    if (!current()) return;
    this.set({ cursorTimeMs: cursorTime, jumpInput: formatInputTime(cursorTime ?? undefined) });

    await Promise.resolve(); // the account follows on the next task
    if (!current()) return;
    const account = await this.deps.call<AccountSnapshot>("jvr_get_account", { projectId: project.id }).catch(() => null);
    if (!current()) return;
    if (account) {
      const curve = this.state.equityCurve.length
        ? this.state.equityCurve
        : [
            {
              timeMs: isNum(account.lastTickMs) ? account.lastTickMs : (cursorTime ?? project.firstMs),
              equity: Number(account.equity ?? 0),
              balance: Number(account.balance ?? 0),
            },
          ];
      this.set({ account, equityCurve: curve });
    }
    this.bumpHistory();
  }

  private async loadTickPage(project: OpenProject, cursor: number): Promise<void> {
    if (project.tickCount <= 0) return;
    const last = Math.floor((project.tickCount - 1) / TICK_PAGE) * TICK_PAGE;
    const start = Math.min(Math.floor(cursor / TICK_PAGE) * TICK_PAGE, last);
    const ticks = await this.deps
      .call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start, count: TICK_PAGE })
      .catch(() => null);
    if (ticks && this.state.project?.id === project.id) this.set({ tickPage: { start, ticks } });
  }

  /**
   * The cursor counts the ticks revealed: its time is that of the last revealed tick, the one the
   * account last priced and a market order fills at (the data's start before any tick).
   */
  private async timeAtCursor(project: OpenProject, cursor: number): Promise<number | null> {
    if (cursor <= 0) return project.firstMs;
    if (cursor >= project.tickCount) return null;
    const ticks = await this.deps.call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start: cursor - 1, count: 1 });
    return ticks?.[0]?.timeMs ?? project.lastMs;
  }

  openPath(path: string, options: OpenOptions = {}): Promise<boolean> {
    return this.open(() => this.deps.call<OpenProject>("jvr_open_tickbin", { path }), options);
  }

  openProjectFile(projectFilePath: string, options: OpenOptions = {}): Promise<boolean> {
    return this.open(() => this.deps.call<OpenProject>("jvr_open_project_file", { projectFilePath }), {
      ...options,
      projectFilePath,
    });
  }

  openSample(): Promise<boolean> {
    return this.open(() => this.deps.call<OpenProject>("jvr_open_sample"), { timeframe: "1h" });
  }

  /**
   * A new replay from the start of the data. When the data's record already holds
   * progress the user is asked first; the backend archives that record.
   */
  async openFresh(path: string, options: OpenOptions = {}): Promise<boolean> {
    const rows = await this.deps.call<ProjectFileRow[]>("jvr_list_project_files").catch(() => []);
    const key = pathKey(path);
    const row = (Array.isArray(rows) ? rows : []).find((r) => r.tickbinPath && pathKey(r.tickbinPath) === key);
    const progress = row && ((row.cursor ?? 0) > 0 || (row.tradeCount ?? 0) > 0 || (row.journalCount ?? 0) > 0);
    if (progress && !this.deps.confirm(deskTexts.freshConfirm)) return false;
    return this.open(() => this.deps.call<OpenProject>("jvr_open_tickbin_fresh", { path }), options);
  }

  /** The header's file dialog. */
  async openFileDialog(): Promise<void> {
    if (!this.deps.inShell()) {
      this.setNotice(deskTexts.browserNoFiles, false);
      return;
    }
    let path: string | null;
    try {
      path = await this.deps.pickFile({
        title: t("replay.dialogTitle"),
        filters: [
          { name: deskTexts.filterMarketData, extensions: ["tickbin", "csv"] },
          { name: deskTexts.filterTickBin, extensions: ["tickbin"] },
          { name: deskTexts.filterCsv, extensions: ["csv"] },
        ],
      });
    } catch (error) {
      // The open desk stays as it was: a plain notice, not the desk's error state.
      this.setNotice(deskTexts.dialogFailed + messageText(error), false);
      return;
    }
    if (!path) return;
    if (pathKey(path.trim()).endsWith(".csv")) {
      if (this.onCsvPicked) this.onCsvPicked(path);
      else this.setNotice(deskTexts.csvNotYet, false);
      return;
    }
    await this.openPath(path, { timeframe: this.state.defaultTimeframe });
  }

  async close(): Promise<void> {
    const generation = ++this.openGeneration;
    const open = this.state.project;
    this.stopBarPlayback();
    this.set({ busy: true, notice: null });
    this.suppressRouteOpen = true;
    this.replaceRoute("/replay");
    setTimeout(() => {
      if (generation === this.openGeneration) this.suppressRouteOpen = false;
    }, 0);
    if (open) {
      await this.deps.saveUi(open).catch(() => {});
      try {
        await this.deps.call("jvr_close_tickbin", { projectId: open.id });
      } catch (error) {
        if (!isProjectNotFound(error)) this.fail(error);
      }
    }
    if (generation !== this.openGeneration) return;
    this.resetProjectState();
    this.set({ jumpInput: "", busy: false, sessionForm: CLOSED_SESSION_FORM });
  }

  // ---- route ----

  private replaceRoute(url: string): void {
    this.route = parseRoute(url.includes("?") ? url.slice(url.indexOf("?")) : "");
    this.deps.replaceRoute(url);
  }

  /** The view reports every change of the desk's address query. */
  routeChanged(search: string): void {
    this.route = parseRoute(search);
    const { projectId, intent } = this.route;
    if (intent && !this.handledIntents.has(intent)) {
      this.handledIntents.add(intent);
      this.restoreDone = true;
      this.set({ restoreSettled: true });
      this.replaceRoute("/replay");
      if (intent === "import-csv") setTimeout(() => void this.openFileDialog(), 0);
      else this.onFreePracticeIntent?.();
      return;
    }
    if (!intent) this.handledIntents.clear();
    if (projectId !== null && projectId !== this.state.project?.id && !this.suppressRouteOpen) {
      void this.openById(projectId);
    }
  }

  private async openById(projectId: number): Promise<void> {
    if (this.byIdOpens.has(projectId)) return;
    this.byIdOpens.add(projectId);
    const generation = ++this.openGeneration;
    const current = () => generation === this.openGeneration;
    this.stopBarPlayback();
    this.set({ busy: true, notice: null });
    try {
      await this.closeCurrent();
      if (!current()) return;
      this.resetProjectState();
      const project = await this.deps.call<OpenProject>("jvr_get_meta", { projectId });
      if (!current()) return;
      this.takeProject(project, initialTimeframe(this.state.defaultTimeframe, project.firstMs, project.lastMs));
      recordLastOpenTarget(this.deps.storage, project, this.deps.now());
      await this.loadOpenedProject(project, current);
    } catch (error) {
      if (!current()) return;
      this.resetProjectState();
      if (isProjectNotFound(error)) this.replaceRoute("/replay");
      else this.fail(error, `${t("replay.errorOpenPrefix")}: `);
    } finally {
      this.byIdOpens.delete(projectId);
      if (current()) this.set({ busy: false });
    }
  }

  // ---- restore at start ----

  private restoreBlocked(): boolean {
    return this.state.busy || this.state.project !== null || this.route.projectId !== null || this.route.intent !== null;
  }

  async restoreAtStart(): Promise<void> {
    if (this.restoreDone) return;
    this.restoreDone = true;
    try {
      await this.restoreLastReplay();
    } finally {
      this.set({ restoreSettled: true });
    }
  }

  private async restoreLastReplay(): Promise<void> {
    if (this.restoreBlocked()) return;
    const storage = this.deps.storage;
    if (storage.getItem(CSV_IMPORT_MARKER_KEY) !== null) {
      storage.removeItem(CSV_IMPORT_MARKER_KEY);
      this.set({ csvInterrupted: true, notice: { text: deskTexts.csvInterrupted, error: false, action: "viewImports" } });
      return;
    }
    this.set({ restoring: true });
    try {
      // Restoring continues the stored replay: always open with the saved project state.
      const target = readLastOpenTarget(storage);
      if (target?.tickbinPath && (await this.openPath(target.tickbinPath, { timeframe: "1m", projectFilePath: target.projectFilePath, suppressError: true }))) return;
      if (target?.projectFilePath && (await this.openProjectFile(target.projectFilePath, { timeframe: "1m", suppressError: true }))) return;
      if (this.restoreBlocked()) return;

      const rows = (await this.deps.call<ProjectFileRow[]>("jvr_list_project_files")).filter((r) => !r.missingTickbin);
      if (this.restoreBlocked()) return;
      const key = (p?: string) => (p ? pathKey(p) : null);
      const wantFile = key(target?.projectFilePath);
      const wantData = key(target?.tickbinPath);
      const row =
        rows.find((r) => wantFile && key(r.projectFilePath) === wantFile) ??
        rows.find((r) => wantData && key(r.tickbinPath) === wantData) ??
        [...rows].sort((a, b) => (b.updatedAtMs ?? 0) - (a.updatedAtMs ?? 0))[0];
      if (!row) return;
      if (row.tickbinPath && (await this.openPath(row.tickbinPath, { timeframe: "1m", projectFilePath: row.projectFilePath }))) return;
      if (this.restoreBlocked()) return;
      if (row.projectFilePath) await this.openProjectFile(row.projectFilePath, { timeframe: "1m" });
    } catch {
      // a restore that cannot run leaves the empty desk
    } finally {
      this.set({ restoring: false });
    }
  }

  // ---- play state, speed, advance mode ----

  /** Folding the order panel open also returns to the workbench. */
  setTradePanelCollapsed(collapsed: boolean): void {
    writeCollapsed(this.deps.storage, TRADE_PANEL_COLLAPSED_KEY, collapsed);
    this.set(collapsed ? { tradePanelCollapsed: true } : { tradePanelCollapsed: false, viewMode: "workbench" });
  }

  setTerminalCollapsed(collapsed: boolean): void {
    writeCollapsed(this.deps.storage, TERMINAL_COLLAPSED_KEY, collapsed);
    this.set({ terminalCollapsed: collapsed });
  }

  setViewMode(mode: ViewMode): void {
    if (mode !== this.state.viewMode) this.set({ viewMode: mode });
  }

  cycleViewMode(): void {
    this.setViewMode(nextViewMode(this.state.viewMode));
  }

  /** The chart's timeframe menu and the timeframe keys: the chosen timeframe becomes the base one. */
  chooseTimeframe(tf: Granularity): void {
    if (!this.state.project) return;
    this.set({ baseTimeframe: tf });
    this.setViewTimeframe(tf);
  }

  /** The tick view, when it is offered for the open file; leaving it returns to the base timeframe. */
  setTickView(on: boolean): void {
    if (!this.state.project) return;
    if (on && this.state.tickTraceEnabled) this.setViewTimeframe("tick");
    else if (!on && this.state.viewTimeframe === "tick") this.setViewTimeframe(this.state.baseTimeframe);
  }

  private setViewTimeframe(view: ViewTimeframe): void {
    const playing = this.state.playState?.playing ?? false;
    const patch: Partial<DeskState> = { viewTimeframe: view };
    if (!playing) patch.advanceMode = BAR_MODE_TIMEFRAMES.includes(view) ? "bar" : "tick";
    this.set(patch);
  }

  /** The two-chart view's timeframe (null: one chart), kept with the project's ui. */
  setSecondaryTimeframe(tf: Granularity | null): void {
    if (!this.state.project || this.state.keptUi.secondaryGranularity === tf) return;
    this.set({ keptUi: { ...this.state.keptUi, secondaryGranularity: tf } });
  }

  /** The drawing objects and indicator entries of the open project (the drawing part's writes). */
  setKeptLists(patch: Partial<Pick<KeptUi, "shapes" | "indicators" | "structureLayers">>): void {
    if (this.state.project) this.set({ keptUi: { ...this.state.keptUi, ...patch } });
  }

  setShowTradeMarkers(on: boolean): void {
    if (this.state.project) this.set({ showTradeMarkers: on });
  }

  /** Busy while another part of the desk runs a command that must not overlap (an import). */
  setBusy(busy: boolean): void {
    this.set({ busy });
  }

  /** The stored bookmarks, replaced (the tools tab adds and removes them). */
  setBookmarks(bookmarks: unknown[]): void {
    if (this.state.project) this.set({ bookmarks });
  }

  /** The open project's wave settings, normalised (the defaults without a project). */
  waveSettings(): WaveProjectSettings {
    return normalizeWaveSettings(this.state.project ? this.state.keptUi.wave : undefined);
  }

  /**
   * Applies one wave settings edit. Until the first edit the stored value is
   * kept exactly as read; from then on the normalised record is written. A
   * refused edit shows its message (or hands it to `onError`) and changes
   * nothing; items removed to stay within 64 KiB are named in the notice line.
   */
  editWave(edit: WaveSettingsEdit, onError?: (error: string) => void): boolean {
    if (!this.state.project) return false;
    const r = applyWaveEdit(this.waveSettings(), edit);
    if (!r.ok) {
      if (onError) onError(r.error);
      else this.setNotice(r.error);
      return false;
    }
    this.set({ keptUi: { ...this.state.keptUi, wave: r.settings } });
    const notice = evictionNotice(r.evicted);
    if (notice) this.setNotice(notice);
    return true;
  }

  /** After the backend refused the stored wave value as read: keeps its normalised record instead (once). */
  useNormalisedWave(): boolean {
    const raw = this.state.keptUi.wave;
    if (!this.state.project || raw === undefined) return false;
    const normalised = normalizeWaveSettings(raw);
    if (JSON.stringify(normalised) === JSON.stringify(raw)) return false;
    this.set({ keptUi: { ...this.state.keptUi, wave: normalised } });
    return true;
  }

  /** The imported trade histories, kept with the project's ui. */
  setExternalTradeHistory(list: unknown[]): void {
    if (this.state.project) this.set({ keptUi: { ...this.state.keptUi, externalTradeHistory: list } });
  }

  /** The tick list's paging: the page starting at `start`, clamped to the data (busy meanwhile). */
  async pageTicks(start: number): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy || project.tickCount <= 0) return;
    const last = Math.floor((project.tickCount - 1) / TICK_PAGE) * TICK_PAGE;
    const from = clamp(Math.floor(start / TICK_PAGE) * TICK_PAGE, 0, last);
    this.set({ busy: true });
    try {
      const ticks = await this.deps.call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start: from, count: TICK_PAGE });
      if (this.state.project?.id === project.id) this.set({ tickPage: { start: from, ticks: ticks ?? [] } });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  /** Moves the chart to a stored wave checkpoint: its timeframe, then its cursor and time kept within the data. */
  async goToCheckpoint(cursor: number, timeMs: number, timeframe: Granularity): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    this.set({ busy: true });
    try {
      this.chooseTimeframe(timeframe);
      await this.moveCursor(clamp(cursor, 0, project.tickCount), clamp(timeMs, project.firstMs, project.lastMs));
      this.setNotice(null);
    } catch (error) {
      this.fail(error, "检查点定位失败：");
    } finally {
      this.set({ busy: false });
    }
  }

  /** A bookmark at the cursor ("M" names it "Bookmark <n>", the tools tab passes its own label). */
  addBookmark(label?: (id: number) => string): void {
    if (!this.state.project) return;
    const mark = bookmarkAtCursor(this.state, this.deps.now());
    if (label) mark.label = label(mark.id);
    this.set({ bookmarks: [...this.state.bookmarks, mark] });
    for (const f of [...this.followers]) f.bookmarkAdded?.(mark);
  }

  private patchPlay(patch: Partial<PlayState>): void {
    const ps = this.state.playState;
    if (ps) this.set({ playState: { ...ps, ...patch } });
  }

  private barPlaybackActive(): boolean {
    return this.state.advanceMode === "bar" && this.state.viewTimeframe !== "tick";
  }

  /** Pauses a running replay (ticks or bars); a paused one stays as it is. */
  async pauseIfPlaying(): Promise<void> {
    if (this.state.playState?.playing) await this.playPause();
  }

  async playPause(): Promise<void> {
    const { project, playState } = this.state;
    if (!project || !playState) return;
    try {
      if (playState.playing) {
        if (this.state.advanceMode === "bar") this.stopBarPlayback(true);
        await this.pause(true);
        return;
      }
      if (!deskReadiness(this.state).canPlay) return;
      if (this.barPlaybackActive()) {
        await this.startBarPlayback();
        return;
      }
      this.patchPlay({ playing: true });
      await this.deps.call("jvr_play", { projectId: project.id });
      const ps = await this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id });
      if (this.state.project?.id === project.id) this.set({ playState: ps });
    } catch (error) {
      this.patchPlay({ playing: false });
      this.fail(error);
    }
  }

  async pause(reload = false): Promise<void> {
    const project = this.state.project;
    if (!project || this.pausing) return;
    this.pausing = true;
    this.playEpoch++;
    try {
      await this.deps.call("jvr_pause", { projectId: project.id });
      const [ps] = await Promise.all([
        this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }),
        this.account.refresh(),
      ]);
      if (this.state.project?.id !== project.id) return;
      this.set({ playState: ps });
      if (reload) this.bumpHistory();
    } finally {
      this.pausing = false;
    }
  }

  async setSpeed(speed: number): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    try {
      await this.deps.call("jvr_set_speed", { projectId: project.id, speed });
      this.set({ deskSpeed: speed });
      this.patchPlay({ speed });
    } catch (error) {
      this.fail(error);
    }
  }

  /** "+" and "-": the next entry of the speed list; nothing at either end. */
  stepSpeed(direction: 1 | -1): Promise<void> {
    const next = stepSpeed(this.state.playState?.speed ?? this.state.deskSpeed, direction);
    return next === null ? Promise.resolve() : this.setSpeed(next);
  }

  async setAdvanceMode(mode: AdvanceMode): Promise<void> {
    if (mode === this.state.advanceMode) return;
    if (this.state.playState?.playing) {
      if (this.state.advanceMode === "bar") this.stopBarPlayback(true);
      this.set({ advanceMode: mode });
      await this.pause(true).catch((error) => this.fail(error));
      return;
    }
    this.stopBarPlayback();
    this.set({ advanceMode: mode });
  }

  // ---- bar playback ----

  stopBarPlayback(keepPlaying = false): void {
    this.barGeneration++;
    this.playEpoch++;
    if (this.barTimer !== null) clearTimeout(this.barTimer);
    this.barTimer = null;
    if (!keepPlaying) this.patchPlay({ playing: false });
  }

  private async startBarPlayback(): Promise<void> {
    this.stopBarPlayback(true);
    const generation = this.barGeneration;
    this.patchPlay({ playing: true });
    const project = this.state.project;
    if (project) await this.deps.call("jvr_pause", { projectId: project.id }).catch(() => {});
    await this.barPlaybackStep(generation);
  }

  private async barPlaybackStep(generation: number): Promise<void> {
    if (generation !== this.barGeneration || this.state.advanceMode !== "bar") return;
    if (!this.state.project) {
      this.stopBarPlayback();
      return;
    }
    try {
      const made = await this.stepBar(1, true);
      if (generation !== this.barGeneration) return;
      if (!made) {
        this.stopBarPlayback();
        return;
      }
      this.patchPlay({ playing: true });
      const delay = barStepDelay(this.state.playState?.speed ?? this.state.deskSpeed);
      this.barTimer = setTimeout(() => {
        this.barTimer = null;
        void this.barPlaybackStep(generation);
      }, delay);
    } catch (error) {
      this.stopBarPlayback();
      this.fail(error);
    }
  }

  // ---- stepping ----

  async stepTicks(n: number): Promise<boolean> {
    const ps = this.state.playState;
    if (!ps) return false;
    const target = clamp(ps.cursor + n, 0, ps.tickCount);
    if (target === ps.cursor) return false;
    await this.setCursor(target);
    return true;
  }

  /** One bar forward or back in the base timeframe, within the session when there is one. */
  async stepBar(direction: 1 | -1, playbackStep = false): Promise<boolean> {
    const { project, playState, session, liveTick, cursorTimeMs, baseTimeframe } = this.state;
    if (!project || !playState) return false;
    if (this.state.viewTimeframe === "tick") return this.stepTicks(direction);
    const epoch = this.playEpoch;
    const [start, end] = session ? [session.startMs, session.endMs] : [project.firstMs, project.lastMs + 1];
    if (end <= start) return false;
    const cursor = playState.cursor;
    const reference = clamp(
      liveTick?.timeMs ?? cursorTimeMs ?? (cursor > 0 ? project.lastMs : project.firstMs),
      start,
      end,
    );
    const bar = bucketStart(reference, baseTimeframe);
    const seek = (timeMs: number) => this.deps.call<number>("jvr_seek_ms", { projectId: project.id, timeMs });
    try {
      let targetTime: number;
      if (direction > 0) {
        if (cursor >= playState.tickCount || reference >= end) return false;
        targetTime = shiftBarStart(bar, baseTimeframe, 1);
        if (targetTime <= reference && targetTime < end) targetTime = shiftBarStart(targetTime, baseTimeframe, 1);
        targetTime = Math.min(end, targetTime);
      } else {
        if (cursor <= 0 || reference <= start) return false;
        const barStart = Math.max(start, bar);
        const i = await seek(barStart);
        targetTime = cursor > i ? barStart : shiftBarStart(bar, baseTimeframe, -1);
        targetTime = Math.max(start, targetTime);
      }
      let target = await seek(targetTime);
      if (direction > 0 && target <= cursor) {
        // The cursor already sits at a bar start (an exact advance reports the last
        // revealed tick, just before it) or the bars between hold no ticks: step to
        // the end of the bar that holds the next unrevealed tick instead of stalling.
        const next = await this.deps.call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start: cursor, count: 1 });
        const nextTime = next?.[0]?.timeMs;
        if (isNum(nextTime) && nextTime < end) {
          targetTime = Math.min(end, shiftBarStart(bucketStart(nextTime, baseTimeframe), baseTimeframe, 1));
          target = await seek(targetTime);
        }
      }
      if (target === cursor) return false;
      // A playback step that a pause overtook while it looked for its target does not move.
      if (playbackStep && epoch !== this.playEpoch) return false;
      if (direction > 0 && target > cursor) await this.exactAdvance(target, targetTime, playbackStep, epoch);
      else await this.setCursor(target, targetTime);
      return true;
    } catch (error) {
      this.fail(error);
      return false;
    }
  }

  /** The immediate, optimistic half of every cursor move. */
  private moveNow(cursor: number, targetTime: number | undefined, keepPlaying: boolean): number {
    const { project, playState } = this.state;
    const tickCount = playState?.tickCount ?? project?.tickCount ?? 0;
    const c = clamp(cursor, 0, tickCount);
    const patch: Partial<DeskState> = {
      positioned: true,
      liveTick: null,
      playState: playState
        ? { ...playState, cursor: c, playing: keepPlaying }
        : { projectId: project?.id ?? 0, cursor: c, tickCount, speed: this.state.deskSpeed, playing: keepPlaying },
      historyReload: this.state.historyReload + 1,
    };
    if (project && isNum(targetTime)) {
      const time = clamp(targetTime, project.firstMs, project.lastMs);
      patch.cursorTimeMs = time;
      patch.jumpInput = formatInputTime(time);
    }
    this.set(patch);
    return c;
  }

  /** Queues `work` behind earlier moves; it runs only while it is still the newest move. */
  private queueMove(work: (isNewest: () => boolean) => Promise<void>): Promise<void> {
    const move = ++this.moveCounter;
    const isNewest = () => move === this.moveCounter;
    const run = this.moveChain.then(() => (isNewest() ? work(isNewest) : undefined));
    this.moveChain = run.catch(() => {});
    return run;
  }

  setCursor(cursor: number, targetTime?: number, keepPlaying = false): Promise<void> {
    return this.moveCursor(cursor, targetTime, keepPlaying).catch((error) => this.fail(error));
  }

  /** A cursor move whose failure reaches the caller, after the page took the backend's cursor back. */
  private moveCursor(cursor: number, targetTime?: number, keepPlaying = false): Promise<void> {
    const project = this.state.project;
    if (!project) return Promise.resolve();
    const wasPositioned = this.state.positioned;
    const c = this.moveNow(cursor, targetTime, keepPlaying);
    const epoch = this.playEpoch;
    return this.queueMove(async (isNewest) => {
      try {
        await this.deps.call("jvr_set_cursor", { projectId: project.id, cursor: c });
      } catch (error) {
        if (isNewest()) await this.takeBackendCursor(project, wasPositioned);
        throw error;
      }
      if (isNewest()) await this.refreshAfterMove(project, c, () => keepPlaying && epoch === this.playEpoch, false);
    });
  }

  /** After a refused move: the play state and cursor time are the backend's again. */
  private async takeBackendCursor(project: OpenProject, positioned: boolean): Promise<void> {
    const ps = await this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }).catch(() => null);
    if (!ps || this.state.project?.id !== project.id) return;
    const time = await this.timeAtCursor(project, ps.cursor).catch(() => null);
    if (this.state.project?.id !== project.id) return;
    const patch: Partial<DeskState> = { playState: ps, positioned };
    if (time !== null) Object.assign(patch, { cursorTimeMs: time, jumpInput: formatInputTime(time) });
    this.set(patch);
    this.bumpHistory();
  }

  /** Moves forward through every tick so the backend applies the practice rules on the way. */
  exactAdvance(cursor: number, targetTime: number, keepPlaying: boolean, epoch = this.playEpoch): Promise<void> {
    const project = this.state.project;
    if (!project) return Promise.resolve();
    const stillPlaying = () => keepPlaying && epoch === this.playEpoch;
    const c = this.moveNow(cursor, targetTime, stillPlaying());
    return this.queueMove(async () => {
      this.liveRulesSuppressed = true;
      try {
        const reply = await this.deps.call<ExactAdvanceReply>("jvr_advance_cursor_exact", {
          projectId: project.id,
          cursor: c,
          risk: this.rules.exactAdvanceRisk(),
          // The next bar of bar-by-bar playback: the backend keeps it one playback run.
          playing: stillPlaying(),
        });
        if (this.state.project?.id !== project.id) return;
        this.rules.takeExactAdvanceReply(reply);
        if (reply.stopReason !== null && reply.stopReason !== undefined) this.stopBarPlayback();
        await this.refreshAfterMove(project, reply.cursor, stillPlaying, true);
        if (isNum(reply.timeMs)) this.set({ cursorTimeMs: reply.timeMs, jumpInput: formatInputTime(reply.timeMs) });
      } finally {
        this.liveRulesSuppressed = false;
      }
    }).catch((error) => this.fail(error));
  }

  /** `keepPlaying` is asked after the replies are in: a pause meanwhile has the last word. */
  private async refreshAfterMove(project: OpenProject, cursor: number, keepPlaying: () => boolean, exact: boolean): Promise<void> {
    const stillOpen = () => this.state.project?.id === project.id;
    await this.loadTickPage(project, cursor);
    const [ps, account, time] = await Promise.all([
      this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }).catch(() => null),
      this.deps.call<AccountSnapshot>("jvr_get_account", { projectId: project.id }).catch(() => null),
      this.timeAtCursor(project, cursor)
        .then((t) => t ?? project.lastMs)
        .catch(() => null),
    ]);
    if (!stillOpen()) return;
    const patch: Partial<DeskState> = { liveTick: null };
    if (ps) patch.playState = keepPlaying() ? { ...ps, playing: true } : ps;
    // Every move can carry the account forward (a tick step or a jump fills pending orders too):
    // the followers see it like any refresh, and moves other than exact advances then reset them below.
    if (account) this.account.receive(account as TradingSnapshot, { source: "refresh", timeMs: null }, false);
    if (time !== null) {
      patch.cursorTimeMs = time;
      patch.jumpInput = formatInputTime(time);
    }
    if (!exact) {
      // A jump starts the curve again at the account it brought: the record keeps its
      // last equity (My replays and Home read it), and closed trades are never lost.
      const at = time ?? (account && isNum(account.lastTickMs) ? account.lastTickMs : null);
      patch.equityCurve =
        account && at !== null ? [{ timeMs: at, equity: Number(account.equity ?? 0), balance: Number(account.balance ?? 0) }] : [];
      for (const f of [...this.followers]) f.cursorMoved();
    } else if (account) {
      // Exact advances send no account events: their refresh is the curve's point.
      const at = time ?? (isNum(account.lastTickMs) ? account.lastTickMs : null);
      if (at !== null) {
        const point: EquityPoint = { timeMs: at, equity: Number(account.equity ?? 0), balance: Number(account.balance ?? 0) };
        patch.equityCurve = [...this.state.equityCurve, point].slice(-EQUITY_POINTS);
      }
    }
    this.set(patch);
    if (!exact) this.rules.resetAfterMove();
  }

  async seekToTime(timeMs: number): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    await this.setCursor(await this.cursorRevealing(project, timeMs), timeMs);
  }

  /** A seek that starts something (a session): its failure stops the caller. */
  private async seekStrict(timeMs: number): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    await this.moveCursor(await this.cursorRevealing(project, timeMs), timeMs);
  }

  /**
   * The cursor of a jump to a time: just past the first tick at or after it, so that tick is the
   * one shown and the one the account trades at (the end of the data when there is none).
   */
  private async cursorRevealing(project: OpenProject, timeMs: number): Promise<number> {
    const index = await this.deps.call<number>("jvr_seek_ms", { projectId: project.id, timeMs });
    const count = this.state.playState?.tickCount ?? project.tickCount;
    return index < count ? index + 1 : index;
  }

  /** The scrub slider: a fraction of the session, or of the ticks without one. */
  async scrub(fraction: number): Promise<void> {
    const f = clamp(isNum(fraction) ? fraction : 0, 0, 1);
    const { session, playState } = this.state;
    try {
      if (session) await this.seekToTime(session.startMs + f * (session.endMs - session.startMs));
      else if (playState) await this.setCursor(Math.floor(f * playState.tickCount));
    } catch (error) {
      this.fail(error);
    }
  }

  // ---- jumps ----

  async resetToLatest(): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    this.stopBarPlayback(true);
    await this.deps.call("jvr_pause", { projectId: project.id }).catch(() => {});
    this.set({ session: null, positioned: false });
    const done = this.setCursor(project.tickCount, project.lastMs);
    this.set({ positioned: false, jumpInput: formatInputTime(project.lastMs) });
    this.bumpHistory();
    await done;
    await this.deps.saveUi(project).catch(() => {});
    this.set({ notice: null });
  }

  /** A jump's target time clamped into the data, or null (with the range message shown) when it lies outside. */
  private jumpTarget(project: OpenProject, timeMs: number): number | null {
    const problem = rangeCheck(project, timeMs, deskTexts.labelTarget);
    if (problem) {
      this.setNotice(problem);
      return null;
    }
    return clamp(timeMs, project.firstMs, project.lastMs);
  }

  /** A quick jump (chart, reset button): checks the range, then moves there. */
  async jumpToTime(timeMs: number): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    const target = this.jumpTarget(project, timeMs);
    if (target === null) return;
    this.set({ busy: true });
    try {
      if (target >= project.lastMs - 1) {
        await this.resetToLatest();
      } else {
        await this.seekToTime(target);
        this.set({ jumpInput: formatInputTime(target) });
        const session = this.state.session;
        if (session?.hideFuture) {
          this.set({
            session: {
              ...session,
              id: this.deps.now(),
              startMs: target,
              endMs: Math.max(target, session.endMs),
              randomStart: false,
            },
          });
          this.bumpHistory();
        }
      }
      this.set({ notice: null });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  /** Parses a typed time; an unreadable one puts the format message on the notice line. */
  private typedTime(text: string): number | null {
    const time = parseDeskTime(text);
    if (time === null) this.setNotice(t("replay.errorSeekFormat"));
    return time;
  }

  /** The seek box: like the jump dialog without reset, session or play. */
  async submitSeekBox(text: string): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    const time = this.typedTime(text.trim());
    if (time === null) return;
    const target = this.jumpTarget(project, time);
    if (target === null) return;
    this.set({ busy: true });
    try {
      await this.seekToTime(target);
      this.set({ jumpInput: formatInputTime(target), notice: null });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  openJumpDialog(): void {
    const { liveTick, cursorTimeMs, project } = this.state;
    const time = liveTick?.timeMs ?? cursorTimeMs ?? project?.firstMs ?? this.deps.now();
    this.set({ jumpDialogOpen: true, jumpForm: { ...this.state.jumpForm, text: formatInputTime(time) } });
  }

  closeJumpDialog(): void {
    this.set({ jumpDialogOpen: false });
  }

  setJumpForm(patch: Partial<JumpForm>): void {
    this.set({ jumpForm: { ...this.state.jumpForm, ...patch } });
  }

  /** "跳转并暂停" / "跳转并播放". */
  async submitJumpDialog(playAfter: boolean): Promise<void> {
    const project = this.state.project;
    const form = this.state.jumpForm;
    if (!project || !form.text.trim() || this.state.busy) return;
    const time = this.typedTime(form.text);
    if (time === null) return;
    const target = this.jumpTarget(project, time);
    if (target === null) return;
    this.set({ busy: true });
    try {
      if (target >= project.lastMs - 1) {
        await this.resetToLatest();
        this.set({ jumpDialogOpen: false });
        return;
      }
      await this.seekStrict(target);
      const now = this.deps.now();
      const timeframe = isGranularity(form.timeframe) ? form.timeframe : this.state.baseTimeframe;
      const session: ReplaySession = {
        id: now,
        symbol: project.symbol,
        startMs: target,
        endMs: project.lastMs,
        granularity: timeframe,
        hideFuture: form.hideFuture,
        randomStart: false,
        warmupBars: warmupOf(form.warmupBars),
        startedAtMs: now,
      };
      this.set({ jumpInput: formatInputTime(target), session, sessionForm: sessionFormOf(session), baseTimeframe: timeframe });
      this.setViewTimeframe(timeframe);
      this.bumpHistory();
      await this.deps.saveUi(project).catch(() => {});
      if (playAfter && !this.state.playState?.playing) await this.startPlaying(project);
      this.set({ notice: null, jumpDialogOpen: false });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  private async startPlaying(project: OpenProject): Promise<void> {
    if (this.barPlaybackActive()) {
      void this.startBarPlayback();
      return;
    }
    try {
      this.patchPlay({ playing: true });
      await this.deps.call("jvr_play", { projectId: project.id });
      this.set({ playState: await this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }) });
    } catch (error) {
      this.patchPlay({ playing: false });
      throw error;
    }
  }

  // ---- replay session ----

  openSessionDialog(): void {
    const { session, project, defaultTimeframe } = this.state;
    if (!project) return;
    const form = session
      ? sessionFormOf(session)
      : defaultSessionForm(project, initialTimeframe(defaultTimeframe, project.firstMs, project.lastMs));
    this.set({ sessionDialogOpen: true, sessionForm: form });
  }

  closeSessionDialog(): void {
    this.set({ sessionDialogOpen: false });
  }

  setSessionForm(patch: Partial<SessionForm>): void {
    this.set({ sessionForm: { ...this.state.sessionForm, ...patch } });
  }

  async startSession(): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    const check = checkSessionForm(this.state.sessionForm, project, this.state.baseTimeframe, this.deps.now(), this.deps.random);
    if (!check.ok) {
      this.setNotice(check.message);
      return;
    }
    this.set({ busy: true });
    try {
      this.stopBarPlayback();
      await this.deps.call("jvr_pause", { projectId: project.id });
      await this.seekStrict(check.startPoint);
      this.set({
        session: check.session,
        baseTimeframe: check.session.granularity,
        sessionDialogOpen: false,
        jumpInput: formatInputTime(check.startPoint),
        notice: null,
      });
      this.setViewTimeframe(check.session.granularity);
      this.bumpHistory();
      await this.deps.saveUi(project).catch(() => {});
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  async clearSession(): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    this.set({ busy: true, session: null, sessionDialogOpen: false });
    this.bumpHistory();
    await this.deps.saveUi(project).catch(() => {});
    this.set({ busy: false });
  }

  async toggleRealReplay(): Promise<void> {
    const { project, session, busy } = this.state;
    if (!project || !session || busy) return;
    this.set({ busy: true });
    const hideFuture = !session.hideFuture;
    this.set({
      sessionForm: { ...this.state.sessionForm, hideFuture },
      session: { ...session, id: this.deps.now(), hideFuture },
    });
    this.bumpHistory();
    await this.deps.saveUi(project).catch(() => {});
    this.set({ busy: false });
  }

  // ---- events ----

  private onTickBatch(payload: unknown): void {
    const project = this.state.project;
    if (!project || !payload || typeof payload !== "object") return;
    const batch = payload as { projectId?: unknown; ticks?: unknown };
    if (batch.projectId !== project.id || !Array.isArray(batch.ticks)) return;
    let live = this.state.liveTick;
    let cursorTime = this.state.cursorTimeMs;
    let cursor = this.state.playState?.cursor ?? 0;
    let ended = false;
    for (const item of batch.ticks as LiveTick[]) {
      if (!item || !isNum(item.idx) || !isNum(item.timeMs)) continue;
      const session = this.state.session;
      if (session && item.timeMs > session.endMs) {
        ended = true;
        break;
      }
      const previous = live;
      live = { projectId: project.id, idx: item.idx, timeMs: item.timeMs, bid: item.bid, ask: item.ask };
      cursorTime = item.timeMs;
      cursor = item.idx + 1;
      this.rules.onLiveTick(live, previous);
    }
    const ps = this.state.playState;
    this.set({ liveTick: live, cursorTimeMs: cursorTime, playState: ps ? { ...ps, cursor } : ps });
    this.rules.evaluateTrailing();
    if (ended) void this.endSession();
  }

  /** A live tick went past the session's end: stop there. */
  private async endSession(): Promise<void> {
    const { project, session } = this.state;
    if (!project || !session) return;
    const end = session.endMs;
    this.set({ cursorTimeMs: end, jumpInput: formatInputTime(end) });
    this.patchPlay({ playing: false });
    if (this.endingSession) return;
    this.endingSession = true;
    try {
      this.stopBarPlayback();
      await this.deps.call("jvr_pause", { projectId: project.id });
      await this.setCursor(await this.cursorRevealing(project, end), end);
      this.patchPlay({ playing: false });
      this.bumpHistory();
      if (this.state.project?.id === project.id) for (const f of [...this.followers]) f.sessionEnded?.(session.id);
    } catch (error) {
      this.fail(error, deskTexts.sessionEndFailed);
    } finally {
      this.endingSession = false;
    }
  }

  private onAccountTick(payload: unknown): void {
    const project = this.state.project;
    if (!project || !payload || typeof payload !== "object") return;
    const event = payload as { projectId?: unknown; idx?: unknown; timeMs?: unknown; account?: AccountSnapshot };
    if (event.projectId !== project.id || !event.account) return;
    const session = this.state.session;
    if (session && isNum(event.timeMs) && event.timeMs > session.endMs) return;
    const previous = this.state.account;
    const account = withHeldOrders(event.account, previous);
    // A window that began listening in the middle of playback holds no list
    // yet: the account command gives the whole snapshot.
    if (account.orders === undefined) void this.account.refresh();
    const change: AccountChange = { source: "event", timeMs: isNum(event.timeMs) ? event.timeMs : null };
    if (Number.isSafeInteger(event.idx) && (event.idx as number) >= 0) change.cursor = (event.idx as number) + 1;
    this.account.receive(account as TradingSnapshot, change);
    const point: EquityPoint = {
      timeMs: isNum(event.timeMs) ? event.timeMs : 0,
      equity: Number(account.equity ?? 0),
      balance: Number(account.balance ?? 0),
    };
    this.set({ equityCurve: [...this.state.equityCurve, point].slice(-EQUITY_POINTS) });
    this.rules.onAccountEvent(previous, account);
  }

  private onFinished(payload: unknown): void {
    if (payload === this.state.project?.id) this.patchPlay({ playing: false });
  }

  /** The route left "/replay" while playing: pause, keeping bar playback's playing flag. */
  async leaveRoute(): Promise<void> {
    if (!this.state.playState?.playing) return;
    if (this.state.advanceMode === "bar") this.stopBarPlayback(true);
    try {
      await this.pause();
    } catch (error) {
      this.patchPlay({ playing: false });
      console.warn("pause on leaving the desk failed", error);
    }
  }
}

/**
 * Playback leaves "orders" out of an account event while the list is the one
 * its previous event carried (it holds every order ever placed): the page
 * keeps the list it holds, the same array.
 */
export function withHeldOrders(account: AccountSnapshot, held: AccountSnapshot | null): AccountSnapshot {
  if ("orders" in account || !held || !("orders" in held)) return account;
  return { ...account, orders: held.orders };
}

// ---- derived state ----

export type DeskStatus = "empty" | "error" | "preparing" | "ended" | "playing" | "ready";

export function deskStatus(s: DeskState): DeskStatus {
  if (!s.project) return "empty";
  // An error notice over loaded data (a refused jump, a failed order) is the notice line's business: the data
  // stays as ready as it was. Only data that did not come up reads as a failed load.
  if (!s.playState || s.playState.tickCount === 0) return s.notice?.error ? "error" : "preparing";
  if (s.session) {
    if (s.cursorTimeMs !== null && s.cursorTimeMs >= s.session.endMs - 1) return "ended";
  } else if (s.playState.cursor === s.playState.tickCount && s.positioned) {
    return "ended";
  }
  return s.playState.playing ? "playing" : "ready";
}

export interface DeskReadiness {
  ticksReady: boolean;
  quoteReady: boolean;
  canPlay: boolean;
  canTrade: boolean;
  canJump: boolean;
  canReset: boolean;
}

export function deskReadiness(s: DeskState): DeskReadiness {
  const ps = s.playState;
  const ticksReady = !!ps && ps.tickCount > 0;
  const a = s.account;
  const quoteReady = !!a && isNum(a.lastTickMs) && Number(a.lastBid) > 0 && Number(a.lastAsk) > 0;
  const canPlay =
    !!ps && (ps.playing || (ps.cursor < ps.tickCount && ps.tickCount > 0 && (!!s.session || s.positioned || ps.cursor > 0)));
  const open = !!s.project && !s.busy;
  const canReset =
    open && (!!s.session || (s.cursorTimeMs !== null && s.project !== null && s.cursorTimeMs < s.project.lastMs - 1));
  return { ticksReady, quoteReady, canPlay, canTrade: quoteReady && ticksReady && !s.busy, canJump: open, canReset };
}

/** Share of the replay done: of the session at the cursor time, else of the ticks; 0..1 or null. */
export function deskProgress(s: DeskState): number | null {
  const ps = s.playState;
  if (s.session) {
    const time = s.cursorTimeMs ?? s.liveTick?.timeMs;
    if (!isNum(time)) return null;
    const span = s.session.endMs - s.session.startMs;
    return span > 0 ? clamp((time - s.session.startMs) / span, 0, 1) : null;
  }
  if (!ps || ps.tickCount <= 0) return null;
  return clamp(ps.cursor / ps.tickCount, 0, 1);
}

export function formatPercent(fraction: number): string {
  const pct = fraction * 100;
  return pct > 0 && pct < 1 ? `${pct.toFixed(1)}%` : `${Math.round(pct)}%`;
}
