// The replay desk's state: its shape, the fresh state of an open, what the
// desk needs from outside, and the readings the views take of it.
import { messageText } from "../lib/errors";
import type { KeyValueStore } from "./lastTarget";
import type { JournalEntry, TradingSnapshot, TerminalTab, OcoPair, PendingProtection, PracticeSettings, PriceAlert } from "./deskPorts";
import type { ViewMode } from "./layoutPrefs";
import { clamp } from "./playback";
import { type AccountChange, DEFAULT_INITIAL_BALANCE } from "./terminal/account";
import { CLOSED_SESSION_FORM, type SessionForm } from "./session";
import { defaultPracticeSettings } from "./rules/settings";
import { freshUiFields, type KeptUi } from "./persist/readUi";
import type { AccountSnapshot, AdvanceMode, EquityPoint, Granularity, LiveTick, OpenProject, PlayState, ReplaySession, TickItem, ViewTimeframe } from "./types";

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
  /** Raised by every jump of the cursor (not by steps): the chart then shows the cursor's bars. */
  cursorJumps: number;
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

export interface ExactAdvanceReply {
  cursor: number;
  timeMs: number | null;
  trailingHighWater: number;
  stopReason: string | null;
}

export interface ProjectFileRow {
  projectFilePath?: string;
  tickbinPath?: string;
  updatedAtMs?: number;
  missingTickbin?: boolean;
  cursor?: number;
  tradeCount?: number;
  journalCount?: number;
}

export const BAR_MODE_TIMEFRAMES: readonly ViewTimeframe[] = ["1h", "4h", "1d", "1w", "1mn"];
export const EQUITY_POINTS = 2000;
export const TICK_PAGE = 100;

export type FreshUiFields = Omit<ReturnType<typeof freshUiFields>, "practice"> & Pick<DeskState, "uiLoading">;

export function freshDeskFields(): FreshUiFields & Pick<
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
    cursorJumps: 0,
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

export const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function parseRoute(search: string): { projectId: number | null; intent: string | null } {
  const params = new URLSearchParams(search);
  const raw = params.get("projectId");
  const id = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return {
    projectId: Number.isInteger(id) && id > 0 ? id : null,
    intent: params.get("intent") || null,
  };
}

export function isProjectNotFound(error: unknown): boolean {
  const text = messageText(error).toLowerCase();
  return text.includes("project") && text.includes("not found");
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
