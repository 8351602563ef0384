// The browser preview's backend: in an ordinary browser, without the desktop
// shell, every command is answered here, around one replay session over the
// built-in sample bars, so that each view of the page can be shown and used.
// Trading goes through the page's broker engine (WebAssembly), ticks and bars
// through the page's replay store when it loads (else through the script copy
// in sampleTicks.ts), indicators through the preview's own routines. State
// lives for the page's life; three small records live in browser storage.
// This file holds the session state and its steps; previewCommands.ts answers
// the commands over it, family by family.
import pageWasm from "virtual:page-wasm";
import {
  applyQuote,
  createBroker,
  loadBrokerEngine,
  markBroker,
  type BrokerState,
  type Quote,
  type Side,
} from "./brokerEngine";
import { advanceForward, type AdvanceRisk } from "./exactAdvance";
import {
  GRANULARITIES,
  defaultAccountSettings,
  defaultDataCenter,
  normaliseAppSettings,
  normaliseDataCenter,
  qualitySummary,
  type AccountSettings,
  type AppSettings,
  type DataCenterState,
} from "./previewRecords";
import { loadBarsIntoStore, loadReplayStore, replayStoreReady, storeBars, storeTickSlice } from "./replayStore";
import { barsFromTicks, loadSampleBars, synthesiseTicks, type PreviewBar, type PreviewTick } from "./sampleTicks";
import { version as packageVersion } from "../../package.json";
import { sampleImportTask, type ImportTask } from "./previewReplies";

export const PREVIEW_VERSION: string = packageVersion;
export const PREVIEW_PROJECT_ID = 1;
export const SESSION_PATH = "Web preview · OANDA EURUSD 4H sample";
export const PREVIEW_PROJECT_FILE = "web-preview.tarvik-project.json";
export const SAMPLE_TASK_ID = "web-qdm-v4-local-preview";
export const INITIAL_CURSOR_SHARE = 0.88;
export const OCO_SAME_ORDER = "二选一挂单的两条订单不能相同";
export const WAVE_UNAVAILABLE = "Wave analysis is unavailable in browser preview; use the desktop app";
const IMPORT_OUTPUT = "Web preview imports/EURUSD-qdm-standard.tickbin";
export const STORAGE = {
  appSettings: "tarvik-app-settings-preview",
  dataCenter: "tarvik-data-center-preview",
  aiSettings: "tarvik-ai-settings-preview",
} as const;

export function unavailable(name: string): string {
  return `${name} is unavailable in browser preview`;
}

// ---- events ----

export interface PreviewEvent {
  event: string;
  payload: unknown;
}
type Handler = (event: PreviewEvent) => void;
const listeners = new Map<string, Set<Handler>>();

export function previewSubscribe(name: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(handler);
  return Promise.resolve(() => {
    set.delete(handler);
  });
}

export function previewEmit(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  queueMicrotask(() => {
    for (const h of [...set]) h({ event: name, payload });
  });
}

// ---- state ----

interface SessionHandle {
  id: number;
  path: string;
  symbol: string;
  digits: number;
  tickCount: number;
  firstMs: number;
  lastMs: number;
}

interface PlayState {
  projectId: number;
  cursor: number;
  tickCount: number;
  speed: number;
  playing: boolean;
}

export interface State {
  ticks: PreviewTick[];
  handle: SessionHandle;
  play: PlayState | null;
  broker: BrokerState | null;
  account: AccountSettings;
  settings: AppSettings;
  ui: Record<string, unknown>;
  localData: Record<string, unknown>[];
  importTasks: ImportTask[];
  timer: ReturnType<typeof setInterval> | null;
}

/** What the preview reads from its page; tests replace it. */
export interface PreviewEnvironment {
  fetch: typeof fetch;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  now: () => number;
  brokerWasm: BufferSource | string | null;
  replayWasm: BufferSource | string | null;
  search: () => string;
  sleep: (ms: number) => Promise<void>;
}

function defaultEnvironment(): PreviewEnvironment {
  let storage: Storage | null = null;
  try {
    storage = globalThis.localStorage ?? null;
  } catch {
    storage = null;
  }
  return {
    fetch: (...args) => globalThis.fetch(...args),
    storage,
    now: () => Date.now(),
    brokerWasm: pageWasm.broker_core_bg,
    replayWasm: pageWasm.replay_wasm_bg,
    search: () => globalThis.location?.search ?? "",
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}

let env: PreviewEnvironment | null = null;
let started: Promise<State> | null = null;

/** Tests start each case on a fresh preview with their own environment. */
export function resetPreviewForTests(environment: PreviewEnvironment | null): void {
  if (started) started.then((s) => stopTimer(s)).catch(() => {});
  env = environment;
  started = null;
  listeners.clear();
}

export function environment(): PreviewEnvironment {
  return (env ??= defaultEnvironment());
}

export function readStored(key: string): unknown {
  try {
    const text = environment().storage?.getItem(key);
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

export function store(key: string, value: unknown): void {
  try {
    environment().storage?.setItem(key, JSON.stringify(value));
  } catch {
    // a failed write is ignored
  }
}

export const now = () => environment().now();

export function defaultUi(granularity: string): Record<string, unknown> {
  return {
    shapes: [],
    journal: [],
    bookmarks: [],
    priceAlerts: [],
    reminders: [],
    ocoPairs: [],
    pendingProtections: [],
    indicators: [],
    externalTradeHistory: [],
    equityCurve: [],
    risk: {},
    structureLayers: {},
    session: null,
    granularity,
    tickTraceEnabled: true,
    showTradeMarkers: true,
    wave: { settingsVersion: 1, displayEnabled: false, multiTimeframeEnabled: true, ruleset: "classic-v1", timeframeOverrides: {} },
  };
}

async function initialise(): Promise<State> {
  const e = environment();
  const settings = normaliseAppSettings(readStored(STORAGE.appSettings));
  const [broker, replay] = await Promise.allSettled([loadBrokerEngine(e.brokerWasm), loadReplayStore(e.replayWasm)]);
  if (broker.status === "rejected") throw broker.reason;
  const bars = await loadSampleBars(e.fetch);
  let ticks: PreviewTick[];
  if (replay.status === "fulfilled" && replayStoreReady()) {
    const count = loadBarsIntoStore(bars);
    ticks = storeTickSlice(0, count);
  } else {
    ticks = synthesiseTicks(bars);
  }
  const handle: SessionHandle = {
    id: PREVIEW_PROJECT_ID,
    path: SESSION_PATH,
    symbol: "EURUSD",
    digits: 5,
    tickCount: ticks.length,
    firstMs: ticks[0]?.timeMs ?? 0,
    lastMs: ticks[ticks.length - 1]?.timeMs ?? 0,
  };
  const cursor = initialCursor(ticks.length);
  const s: State = {
    ticks,
    handle,
    play: { projectId: PREVIEW_PROJECT_ID, cursor, tickCount: ticks.length, speed: 1, playing: false },
    broker: null,
    account: defaultAccountSettings(settings),
    settings,
    ui: defaultUi(settings.defaultGranularity),
    localData: [],
    importTasks: [],
    timer: null,
  };
  s.broker = markedBroker(s, cursor);
  s.importTasks = [sampleImportTask(s.handle, now())];
  s.localData = [projectEntry(s), importEntry(s, SAMPLE_TASK_ID)];
  return s;
}

export function initialCursor(count: number): number {
  return Math.min(count, Math.max(0, Math.floor(count * INITIAL_CURSOR_SHARE)));
}

export function state(): Promise<State> {
  return (started ??= initialise());
}

// ---- quotes, playback, broker ----

export function quoteAt(s: State, cursor: number): Quote | null {
  if (s.ticks.length === 0) return null;
  const t = s.ticks[Math.min(Math.max(0, cursor), s.ticks.length - 1)];
  return { timeMs: t.timeMs, bid: t.bid, ask: t.ask };
}

export function playCursor(s: State): number {
  return s.play?.cursor ?? 0;
}

export function markedBroker(s: State, cursor: number): BrokerState {
  return markBroker(createBroker(s.account), quoteAt(s, cursor));
}

export function brokerOf(s: State): BrokerState {
  return (s.broker ??= markedBroker(s, playCursor(s)));
}

export function ensurePlay(s: State): PlayState {
  return (s.play ??= {
    projectId: PREVIEW_PROJECT_ID,
    cursor: initialCursor(s.ticks.length),
    tickCount: s.ticks.length,
    speed: 1,
    playing: false,
  });
}

export function stopTimer(s: State): void {
  if (s.timer !== null) clearInterval(s.timer);
  s.timer = null;
}

export function timerInterval(speed: number): number {
  return Math.max(30, Math.floor(220 / Math.max(0.25, speed)));
}

export function startTimer(s: State): void {
  stopTimer(s);
  s.timer = setInterval(() => playbackTick(s), timerInterval(s.play?.speed ?? 1));
}

function finish(s: State, play: PlayState): void {
  play.playing = false;
  stopTimer(s);
  previewEmit("jvr://finished", PREVIEW_PROJECT_ID);
}

function playbackTick(s: State): void {
  const play = s.play;
  if (!play || !play.playing || s.ticks.length === 0) return;
  const n = Math.min(Math.max(0, play.cursor), s.ticks.length);
  if (n >= s.ticks.length) {
    play.cursor = s.ticks.length;
    finish(s, play);
    return;
  }
  const tick = s.ticks[n];
  try {
    s.broker = applyQuote(brokerOf(s), tick).state;
  } catch {
    // a refused quote leaves the account as it was
  }
  previewEmit("jvr://tick", { projectId: PREVIEW_PROJECT_ID, idx: tick.idx, timeMs: tick.timeMs, bid: tick.bid, ask: tick.ask });
  previewEmit("jvr://account_tick", { projectId: PREVIEW_PROJECT_ID, idx: tick.idx, timeMs: tick.timeMs, account: brokerOf(s).account });
  play.cursor = n + 1;
  play.playing = n + 1 < s.ticks.length;
  if (!play.playing) finish(s, play);
}

/** The desk's exact advance: forward through every tick with the practice rules, or a jump back. */
export function advanceExact(s: State, target: number, risk: AdvanceRisk) {
  const play = ensurePlay(s);
  stopTimer(s);
  play.playing = false;
  const goal = Math.min(Math.max(0, Math.floor(target)), s.ticks.length);
  const given = typeof risk.trailingHighWater === "number" && risk.trailingHighWater > 0 ? risk.trailingHighWater : 0;
  const timeBefore = (cursor: number) => (cursor > 0 ? s.ticks[cursor - 1].timeMs : null);
  if (goal < play.cursor) {
    play.cursor = goal;
    s.broker = markedBroker(s, goal);
    return { cursor: goal, timeMs: timeBefore(goal), trailingHighWater: 0, stopReason: null };
  }
  if (goal === play.cursor) return { cursor: goal, timeMs: timeBefore(goal), trailingHighWater: given, stopReason: null };
  const out = advanceForward(brokerOf(s), s.ticks, play.cursor, goal, risk);
  s.broker = out.broker;
  play.cursor = out.cursor;
  return { cursor: out.cursor, timeMs: timeBefore(out.cursor), trailingHighWater: out.trailingHighWater, stopReason: out.stopReason };
}

export function bars(s: State, granularity: string, startMs: number | null, endMs: number | null): PreviewBar[] {
  if (replayStoreReady()) return storeBars(granularity, startMs, endMs);
  return barsFromTicks(s.ticks, granularity, startMs, endMs);
}

// ---- local data and reports ----

function lastEquityPoint(ui: Record<string, unknown>): Record<string, unknown> | null {
  const curve = Array.isArray(ui.equityCurve) ? ui.equityCurve : [];
  const last = curve[curve.length - 1];
  return last && typeof last === "object" ? (last as Record<string, unknown>) : null;
}

export function projectEntry(s: State): Record<string, unknown> {
  const account = s.broker?.account;
  const point = lastEquityPoint(s.ui);
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const lastBalance = num(point?.balance) ?? account?.balance ?? null;
  const lastEquity = num(point?.equity) ?? account?.equity ?? null;
  const len = (k: string) => (Array.isArray(s.ui[k]) ? (s.ui[k] as unknown[]).length : 0);
  return {
    projectFilePath: PREVIEW_PROJECT_FILE,
    tickbinPath: s.handle.path,
    dataFormat: "tickbin",
    tickpackVersion: null,
    tickpackSourceType: null,
    importTaskId: null,
    tickbinFileSize: null,
    symbol: s.handle.symbol,
    digits: s.handle.digits,
    tickCount: s.handle.tickCount,
    firstMs: s.handle.firstMs,
    lastMs: s.handle.lastMs,
    cursor: s.play?.cursor ?? 0,
    initialBalance: s.account.initialBalance,
    tradeCount: account?.orders.length ?? 0,
    journalCount: len("journal"),
    bookmarkCount: len("bookmarks"),
    alertCount: len("priceAlerts"),
    orderActionCount: account?.orders.filter((o) => o.linkedPosition === null).length ?? 0,
    closeActionCount: account?.positions.filter((p) => p.closedAtMs !== null).length ?? 0,
    equityPointCount: len("equityCurve"),
    lastBalance,
    lastEquity,
    netProfit: lastEquity === null ? null : lastEquity - s.account.initialBalance,
    updatedAtMs: now(),
    missingTickbin: false,
    dataOnly: false,
  };
}

export function importEntry(s: State, importTaskId: string): Record<string, unknown> {
  return {
    ...projectEntry(s),
    projectFilePath: "web-preview/imports/EURUSD-qdm-standard.tickbin.tarvik-project.json",
    tickbinPath: IMPORT_OUTPUT,
    displayName: "EURUSD CSV 导入样例",
    packageName: "",
    sourceKind: "user-import",
    installStatus: "complete",
    manifestVersion: null,
    tickpackVersion: null,
    tickpackSourceType: null,
    barChunks: null,
    availableBarChunks: null,
    importTaskId,
    barTimeframes: [],
    availableBarTimeframes: [],
    missingBarTimeframes: [],
    failedBarTimeframes: [],
    tickbinFileSize: Math.max(1, 28 * s.handle.tickCount),
    dataOnly: true,
  };
}

export function healthReport(s: State, granularity: string) {
  const g = (GRANULARITIES as readonly string[]).includes(granularity) ? granularity : "4h";
  return {
    sourceLabel: "Web preview · EURUSD",
    granularity,
    quality: qualitySummary(96, ["样本行情时间有序，未发现负点差或无效报价。"]),
    tickCount: s.ticks.length,
    barCount: barsFromTicks(s.ticks, g, null, null).length,
    firstMs: s.handle.firstMs,
    lastMs: s.handle.lastMs,
    duplicateTickCount: 0,
    outOfOrderTickCount: 0,
    invalidQuoteCount: 0,
    negativeSpreadCount: 0,
    tickGapCount: 0,
    barGapCount: 0,
    invalidBarCount: 0,
    issues: [],
  };
}

export function dataCenter(): DataCenterState {
  const stored = readStored(STORAGE.dataCenter);
  return stored === undefined ? defaultDataCenter(now()) : normaliseDataCenter(stored, now());
}

// ---- answers ----

export type Args = Record<string, unknown>;
export const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
export const optNum = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
export const side = (v: unknown): Side => (v === "sell" ? "sell" : "buy");
export const textArg = (v: unknown) => (typeof v === "string" ? v : "");
export const lastPathPart = (path: string, fallback: string) => path.split(/[\\/]/).filter((p) => p !== "").pop() ?? fallback;

/** Replaces the broker with a step's result and answers the id of the order it made. */
export function trade(s: State, run: (b: BrokerState) => { state: BrokerState } | BrokerState): number {
  const before = brokerOf(s);
  const result = run(before);
  s.broker = "engine" in result ? result : result.state;
  return before.nextOrderId;
}

export function protectionArg(args: Args) {
  const sl = optNum(args.sl);
  const tp = optNum(args.tp);
  return sl === null && tp === null ? null : { sl, tp };
}

/** What answers a command: the session state, the call's arguments and the command's name (an answer shared by several commands tells them apart by it). */
export type Answer = (s: State, args: Args, name: string) => unknown;
/** A family of commands: each entry names one command, or several that share an answer. */
export type Family = readonly (readonly [names: string | readonly string[], answer: Answer])[];
