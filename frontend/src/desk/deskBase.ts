// The replay desk store's common ground: its state, the parts it plugs in,
// notices and the change signal every concern of the store goes through.
import { messageText } from "../lib/errors";
import type { CsvDeskPort } from "./csvImport/controller";
import type { JournalEntry, TradingSnapshot, TerminalTab, SavePort, TradingPort } from "./deskPorts";
import { readCollapsedFlags } from "./layoutPrefs";
import { DeskAccount } from "./terminal/account";
import { normalizeTerminalTab } from "./terminal/terminalPrefs";
import { PracticeRules } from "./rules/practiceRules";
import { playCloseTone } from "./rules/tone";
import type { OpenProject } from "./types";
import { type DeskDeps, type DeskState, type AccountFollower, type OpenOptions, initialDeskState } from "./deskState";
import { deskModelTexts as T } from "../i18n/deskModel";

export abstract class DeskBase {
  protected state: DeskState = initialDeskState();
  protected readonly listeners = new Set<() => void>();

  protected openGeneration = 0;
  protected moveCounter = 0;
  protected moveChain: Promise<void> = Promise.resolve();
  protected barGeneration = 0;
  protected barTimer: ReturnType<typeof setTimeout> | null = null;
  protected pausing = false;
  /** Bumped by every pause and every stop of bar playback: a move started under an older value
   * may finish later, but it never sets the desk playing again. */
  protected playEpoch = 0;
  protected endingSession = false;
  protected suppressRouteOpen = false;
  protected readonly byIdOpens = new Set<number>();
  protected route: { projectId: number | null; intent: string | null } = { projectId: null, intent: null };
  protected handledIntents = new Set<string>();
  protected restoreDone = false;
  protected restoreTimer: ReturnType<typeof setTimeout> | null = null;
  protected unlisteners: (() => void)[] = [];
  /** The settings' playback speed, which every open starts with; read once when the desk mounts. */
  protected settingsSpeed = 1;
  protected settingsRead: Promise<void> = Promise.resolve();
  protected readonly followers = new Set<AccountFollower>();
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

  constructor(protected readonly deps: DeskDeps) {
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
            if (!meta || typeof meta !== "object") throw new Error(T.openMetaOpen);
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
  protected untilShown(opening: Promise<boolean>): Promise<boolean> {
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

  protected set(patch: Partial<DeskState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
    if (this.liveDepth > 0) this.viewsNextFrame();
    else this.tellViews();
  }

  // ---- the views' change signal ----
  //
  // Playback sends hundreds of ticks and account events a second at top speed; the desk takes
  // each at once, but the views draw one frame from them: redrawing the whole desk per event falls
  // behind the events, and a pause clicked meanwhile waits for the backlog. Any other change
  // reaches the views at once (typing, clicks, replies), and takes the ticks before it with it.

  private readonly viewListeners = new Set<() => void>();
  private viewFrame: number | null = null;
  private liveDepth = 0;

  /** What the views redraw from: at once, or once per frame for played ticks and account events. */
  subscribeViews = (listener: () => void): (() => void) => {
    this.viewListeners.add(listener);
    return () => this.viewListeners.delete(listener);
  };

  /** Runs the handling of a playback event: its changes reach the views with the next frame. */
  protected live(handle: () => void): void {
    this.liveDepth++;
    try {
      handle();
    } finally {
      this.liveDepth--;
    }
  }

  private viewsNextFrame(): void {
    if (this.viewFrame !== null) return;
    if (typeof requestAnimationFrame !== "function") return this.tellViews();
    this.viewFrame = requestAnimationFrame(() => {
      this.viewFrame = null;
      this.tellViews();
    });
  }

  private tellViews(): void {
    if (this.viewFrame !== null) cancelAnimationFrame(this.viewFrame);
    this.viewFrame = null;
    for (const l of [...this.viewListeners]) l();
  }

  protected bumpHistory(): void {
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

  protected fail(error: unknown, prefix = ""): void {
    this.setNotice(prefix + messageText(error));
  }

  // Implemented by the concerns built on this ground.
  abstract open(opener: () => Promise<OpenProject>, options?: OpenOptions): Promise<boolean>;
  abstract pause(reload?: boolean): Promise<void>;
}
