// The browser preview's backend: in an ordinary browser, without the desktop
// shell, every command is answered here, around one replay session over the
// built-in sample bars, so that each view of the page can be shown and used.
// Trading goes through the page's broker engine (WebAssembly), ticks and bars
// through the page's replay store when it loads (else through the script copy
// in sampleTicks.ts), indicators through the preview's own routines. State
// lives for the page's life; three small records live in browser storage.
import pageWasm from "virtual:page-wasm";
import {
  applyQuote,
  cancelOrder,
  clearOco,
  closePosition,
  createBroker,
  loadBrokerEngine,
  markBroker,
  modifyOrder,
  placeOrder,
  replaceProtection,
  setOco,
  type BrokerState,
  type Quote,
  type Side,
} from "./brokerEngine";
import { advanceForward, type AdvanceRisk } from "./exactAdvance";
import { computeIndicator, type IndicatorRequest } from "./indicators";
import {
  GRANULARITIES,
  defaultAccountSettings,
  defaultDataCenter,
  freeM1Products,
  normaliseAccountSettings,
  normaliseAppSettings,
  normaliseDataCenter,
  normaliseSymbol,
  qualitySummary,
  serverProducts,
  type AccountSettings,
  type AppSettings,
  type DataCenterState,
} from "./previewRecords";
import { loadBarsIntoStore, loadReplayStore, replayStoreReady, storeBars, storeSeek, storeTickSlice } from "./replayStore";
import { barsFromTicks, firstTickAtOrAfter, loadSampleBars, synthesiseTicks, type PreviewBar, type PreviewTick } from "./sampleTicks";
import { version as packageVersion } from "../../package.json";
import { csvPreviewReply, demonstrationTasks, sampleImportTask, tradeHistoryReport, assistantReview, type ImportTask } from "./previewReplies";

export const PREVIEW_VERSION: string = packageVersion;
export const PREVIEW_PROJECT_ID = 1;
export const SESSION_PATH = "Web preview · OANDA EURUSD 4H sample";
export const PREVIEW_PROJECT_FILE = "web-preview.tarvik-project.json";
export const SAMPLE_TASK_ID = "web-qdm-v4-local-preview";
export const INITIAL_CURSOR_SHARE = 0.88;
export const OCO_SAME_ORDER = "二选一挂单的两条订单不能相同";
export const WAVE_UNAVAILABLE = "Wave analysis is unavailable in browser preview; use the desktop app";
const IMPORT_OUTPUT = "Web preview imports/EURUSD-qdm-standard.tickbin";
const STORAGE = {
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

interface State {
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

function environment(): PreviewEnvironment {
  return (env ??= defaultEnvironment());
}

function readStored(key: string): unknown {
  try {
    const text = environment().storage?.getItem(key);
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

function store(key: string, value: unknown): void {
  try {
    environment().storage?.setItem(key, JSON.stringify(value));
  } catch {
    // a failed write is ignored
  }
}

const now = () => environment().now();

function defaultUi(granularity: string): Record<string, unknown> {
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

function initialCursor(count: number): number {
  return Math.min(count, Math.max(0, Math.floor(count * INITIAL_CURSOR_SHARE)));
}

function state(): Promise<State> {
  return (started ??= initialise());
}

// ---- quotes, playback, broker ----

function quoteAt(s: State, cursor: number): Quote | null {
  if (s.ticks.length === 0) return null;
  const t = s.ticks[Math.min(Math.max(0, cursor), s.ticks.length - 1)];
  return { timeMs: t.timeMs, bid: t.bid, ask: t.ask };
}

function playCursor(s: State): number {
  return s.play?.cursor ?? 0;
}

function markedBroker(s: State, cursor: number): BrokerState {
  return markBroker(createBroker(s.account), quoteAt(s, cursor));
}

function brokerOf(s: State): BrokerState {
  return (s.broker ??= markedBroker(s, playCursor(s)));
}

function ensurePlay(s: State): PlayState {
  return (s.play ??= {
    projectId: PREVIEW_PROJECT_ID,
    cursor: initialCursor(s.ticks.length),
    tickCount: s.ticks.length,
    speed: 1,
    playing: false,
  });
}

function stopTimer(s: State): void {
  if (s.timer !== null) clearInterval(s.timer);
  s.timer = null;
}

export function timerInterval(speed: number): number {
  return Math.max(30, Math.floor(220 / Math.max(0.25, speed)));
}

function startTimer(s: State): void {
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
function advanceExact(s: State, target: number, risk: AdvanceRisk) {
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

function bars(s: State, granularity: string, startMs: number | null, endMs: number | null): PreviewBar[] {
  if (replayStoreReady()) return storeBars(granularity, startMs, endMs);
  return barsFromTicks(s.ticks, granularity, startMs, endMs);
}

// ---- local data and reports ----

function lastEquityPoint(ui: Record<string, unknown>): Record<string, unknown> | null {
  const curve = Array.isArray(ui.equityCurve) ? ui.equityCurve : [];
  const last = curve[curve.length - 1];
  return last && typeof last === "object" ? (last as Record<string, unknown>) : null;
}

function projectEntry(s: State): Record<string, unknown> {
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

function importEntry(s: State, importTaskId: string): Record<string, unknown> {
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

function healthReport(s: State, granularity: string) {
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

function dataCenter(): DataCenterState {
  const stored = readStored(STORAGE.dataCenter);
  return stored === undefined ? defaultDataCenter(now()) : normaliseDataCenter(stored, now());
}

// ---- answers ----

type Args = Record<string, unknown>;
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const optNum = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const side = (v: unknown): Side => (v === "sell" ? "sell" : "buy");
const textArg = (v: unknown) => (typeof v === "string" ? v : "");
const lastPathPart = (path: string, fallback: string) => path.split(/[\\/]/).filter((p) => p !== "").pop() ?? fallback;

/** Replaces the broker with a step's result and answers the id of the order it made. */
function trade(s: State, run: (b: BrokerState) => { state: BrokerState } | BrokerState): number {
  const before = brokerOf(s);
  const result = run(before);
  s.broker = "engine" in result ? result : result.state;
  return before.nextOrderId;
}

function protectionArg(args: Args) {
  const sl = optNum(args.sl);
  const tp = optNum(args.tp);
  return sl === null && tp === null ? null : { sl, tp };
}

async function answer(s: State, name: string, args: Args): Promise<unknown> {
  switch (name) {
    // sessions and playback
    case "jvr_open_tickbin":
    case "jvr_open_tickbin_fresh":
    case "jvr_open_project_file":
    case "jvr_open_sample":
    case "jvr_get_meta":
      ensurePlay(s);
      return s.handle;
    case "jvr_close_tickbin":
      stopTimer(s);
      s.play = null;
      s.broker = null;
      return null;
    case "jvr_get_ticks": {
      const start = Math.max(0, Math.floor(num(args.start, 0)));
      const count = Math.max(0, Math.floor(num(args.count, 100)));
      return replayStoreReady() ? storeTickSlice(start, count) : s.ticks.slice(start, start + count);
    }
    case "jvr_seek_ms": {
      const time = num(args.timeMs, s.handle.firstMs);
      const index = replayStoreReady() ? storeSeek(time) : firstTickAtOrAfter(s.ticks, time);
      return Math.min(index, s.ticks.length);
    }
    case "jvr_set_cursor": {
      const play = ensurePlay(s);
      stopTimer(s);
      play.cursor = Math.min(Math.max(0, Math.floor(num(args.cursor, 0))), s.ticks.length);
      play.playing = false;
      s.broker = markedBroker(s, play.cursor);
      return null;
    }
    case "jvr_advance_cursor_exact":
      return advanceExact(s, num(args.cursor, playCursor(s)), (args.risk ?? {}) as AdvanceRisk);
    case "jvr_get_play_state":
      return (
        s.play ?? { projectId: PREVIEW_PROJECT_ID, cursor: initialCursor(s.ticks.length), tickCount: s.ticks.length, speed: 1, playing: false }
      );
    case "jvr_play":
      ensurePlay(s).playing = true;
      startTimer(s);
      return null;
    case "jvr_pause":
      ensurePlay(s).playing = false;
      stopTimer(s);
      return null;
    case "jvr_set_speed": {
      const play = ensurePlay(s);
      play.speed = num(args.speed, 1);
      if (play.playing) startTimer(s);
      return null;
    }
    case "jvr_get_bars":
      return bars(s, textArg(args.granularity) || "1m", optNum(args.startMs), optNum(args.endMs));

    // trading
    case "jvr_place_market_order":
      return trade(s, (b) =>
        placeOrder(b, { side: side(args.side), volume: num(args.volume, 0.1), kind: "market", quote: quoteAt(s, playCursor(s)) }),
      );
    case "jvr_place_protected_order": {
      const kind = args.kind === "limit" || args.kind === "stop" ? args.kind : "market";
      return trade(s, (b) =>
        placeOrder(b, {
          side: side(args.side),
          volume: num(args.volume, 0.1),
          kind,
          price: optNum(args.price),
          quote: quoteAt(s, playCursor(s)),
          protection: protectionArg(args),
        }),
      );
    }
    case "jvr_place_limit_order":
    case "jvr_place_stop_order": {
      const kind = name === "jvr_place_limit_order" ? "limit" : "stop";
      const price = optNum(kind === "limit" ? args.limitPrice : args.stopPrice);
      return trade(s, (b) => placeOrder(b, { side: side(args.side), volume: num(args.volume, 0.1), kind, price, quote: quoteAt(s, playCursor(s)) }));
    }
    case "jvr_place_linked_limit_order":
      return trade(s, (b) =>
        placeOrder(b, {
          side: side(args.side),
          volume: num(args.volume, 0.1),
          kind: "limit",
          price: optNum(args.limitPrice),
          quote: quoteAt(s, playCursor(s)),
          linkedPosition: optNum(args.linkedPosition),
        }),
      );
    case "jvr_cancel_order":
      trade(s, (b) => cancelOrder(b, num(args.orderId, 0)));
      return null;
    case "jvr_modify_order":
      trade(s, (b) => modifyOrder(b, num(args.orderId, 0), num(args.price, NaN)));
      return null;
    case "jvr_set_oco_pair":
    case "jvr_sync_oco_pair":
      if (args.a === args.b) throw OCO_SAME_ORDER;
      trade(s, (b) => setOco(b, num(args.a, 0), num(args.b, 0)));
      return null;
    case "jvr_clear_oco_pair":
      trade(s, (b) => clearOco(b, num(args.a, 0), num(args.b, 0)));
      return null;
    case "jvr_replace_sl":
    case "jvr_replace_tp": {
      const kind = name === "jvr_replace_sl" ? "stop" : "limit";
      return trade(s, (b) => replaceProtection(b, kind, num(args.price, NaN), quoteAt(s, playCursor(s)), optNum(args.positionId), now));
    }
    case "jvr_close_position":
    case "jvr_close_partial_position": {
      const volume = name === "jvr_close_partial_position" ? optNum(args.volume) : null;
      return trade(s, (b) => closePosition(b, quoteAt(s, playCursor(s)), volume, optNum(args.positionId)));
    }
    case "jvr_get_account":
      s.broker = markBroker(brokerOf(s), quoteAt(s, playCursor(s)));
      return s.broker.account;
    case "jvr_set_account_settings":
      s.account = normaliseAccountSettings(args.settings);
      s.broker = markedBroker(s, playCursor(s));
      return s.broker.account;

    // projects and trade history
    case "jvr_get_project_state":
      return projectState(s);
    case "jvr_save_project_state":
      s.ui = { ...defaultUi("4h"), ...(args.ui && typeof args.ui === "object" ? (args.ui as Args) : {}) };
      s.localData = [projectEntry(s)];
      return projectState(s);
    case "jvr_delete_project_file":
      s.localData = s.localData.map((e) =>
        e.projectFilePath === args.projectFilePath
          ? {
              ...e,
              dataOnly: true,
              cursor: 0,
              tradeCount: 0,
              journalCount: 0,
              bookmarkCount: 0,
              alertCount: 0,
              orderActionCount: 0,
              closeActionCount: 0,
              equityPointCount: 0,
              lastBalance: null,
              lastEquity: null,
              netProfit: null,
              updatedAtMs: now(),
            }
          : e,
      );
      return null;
    case "jvr_import_trade_history":
      return tradeHistoryReport(lastPathPart(textArg(args.path), "web-mt-history.html"), num(args.timezoneOffsetMinutes, 0), s.handle.firstMs);

    // analysis
    case "jvr_compute_indicators": {
      // Items as the backend reads them: {id, request} or [id, request].
      const requests = Array.isArray(args.requests) ? (args.requests as unknown[]) : [];
      const source = bars(s, textArg(args.granularity) || "1m", optNum(args.startMs), optNum(args.endMs));
      return requests.map((item) => {
        const [id, request] = Array.isArray(item) ? [item[0], item[1]] : [(item as Args)?.id, (item as Args)?.request ?? item];
        const output = computeIndicator(source, (request ?? {}) as IndicatorRequest);
        return output ? { id: id ?? null, output } : { id: id ?? null };
      });
    }
    case "jvr_compute_structures_batch":
      return {
        supplyDemandZones: [],
        smc: { swings: [], events: [], zones: [] },
        harmonic: { patterns: [], forming: [], pivots: [] },
        chanlun: { fractals: [], strokes: [], centers: [], segments: [], trends: [], signals: [] },
      };
    case "jvr_compute_chan_v1":
    case "jvr_compute_chan_v2": {
      const request = (args.request ?? {}) as Args;
      const v1 = name.endsWith("v1");
      return {
        timeframe: textArg(request.timeframe) || "M1",
        analysis: {
          schemaVersion: 1,
          algorithmVersion: v1 ? "chan-v1.0.0" : "chan-v2.0.0-dev",
          ruleProfile: v1 ? "chan-v1-strict" : "chan-v2-strict",
          rawBarCount: Array.isArray(request.bars) ? request.bars.length : 0,
          combinedBars: [],
          fractals: [],
          strokes: [],
          segments: [],
          centers: [],
          trends: [],
          divergences: [],
          buySellPoints: [],
        },
      };
    }
    case "jvr_compute_chan_v1_mtf":
    case "jvr_compute_chan_v2_mtf": {
      const request = (args.request ?? {}) as Args;
      const v1 = name.includes("v1");
      return {
        analysis: {
          schemaVersion: 1,
          algorithmVersion: v1 ? "chan-v1.0.0" : "chan-v2.0.0-dev",
          ruleProfile: v1 ? "chan-v1-strict" : "chan-v2-strict",
          baseTimeframe: textArg(request.baseTimeframe) || "M1",
          frames: [],
          nodes: [],
          rootNodeIds: [],
        },
      };
    }
    case "jvr_wave_analyze":
    case "jvr_wave_analyze_constrained":
    case "jvr_wave_validate_manual_count":
    case "jvr_wave_evaluate_teaching_attempt":
    case "jvr_wave_global_structure":
      throw WAVE_UNAVAILABLE;

    // local data and health
    case "jvr_list_project_files": {
      const rows = s.localData.filter((e) => e.dataOnly !== true);
      return s.localData.length === 0 ? [projectEntry(s)] : rows;
    }
    case "jvr_list_local_data_files":
    case "jvr_list_local_data_files_quick":
      return s.localData.length === 0 ? [projectEntry(s)] : s.localData;
    case "jvr_set_local_data_note": {
      const note = textArg(args.note).trim().slice(0, 160);
      s.localData = s.localData.map((e) => (e.tickbinPath === args.tickbinPath ? { ...e, note, updatedAtMs: now() } : e));
      return null;
    }
    case "jvr_delete_local_data_by_tickbin": {
      const before = s.localData.length;
      s.localData = s.localData.filter((e) => e.tickbinPath !== args.tickbinPath);
      return {
        deletedProjectFiles: before - s.localData.length,
        deletedTickbin: false,
        deletedCatalogAssets: 0,
        deletedChunkStates: 0,
        preservedExternalFiles: 0,
      };
    }
    case "jvr_get_project_health":
      return healthReport(s, textArg(args.granularity) || "4h");
    case "jvr_get_local_data_health_cache":
    case "jvr_generate_local_data_health_cache":
      return {
        status: "fresh",
        report: healthReport(s, textArg(args.granularity) || "1m"),
        generatedAtMs: now(),
        cachePath: "web-preview-health-cache.json",
        fileSize: 0,
        modifiedAtMs: now(),
      };
    case "jvr_repair_local_data_by_tickbin":
      return {
        tickbinPath: textArg(args.tickbinPath) || s.handle.path,
        symbol: s.handle.symbol,
        dataFormat: "tickbin",
        catalogAssetRefreshed: false,
        tickChunks: null,
        barChunks: null,
        availableTickChunks: null,
        availableBarChunks: null,
        repairedFailedChunks: 0,
        staleChunkStatesRemoved: 0,
        manifestTrimmed: false,
        manifestVersion: null,
        catalogVersion: null,
      };
    case "jvr_rebuild_v4_local_bar_caches":
      return {
        tickbinPath: textArg(args.tickbinPath) || s.handle.path,
        symbol: s.handle.symbol,
        builtTimeframes: ["M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"],
        availableBarTimeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"],
        failedBarTimeframes: [],
      };
    case "jvr_repair_local_data_warehouse":
    case "jvr_cleanup_local_data_warehouse":
      return { checkedAtMs: now(), repositoryDir: "Web preview data repository", checkedFiles: 0, removedFiles: 0, repairedRows: 0, errors: [] };

    // CSV import
    case "jvr_preview_csv":
      return csvPreviewReply(lastPathPart(textArg(args.csvPath), "web-preview.csv"));
    case "jvr_import_csv":
    case "jvr_resume_csv_import_task":
      return importCsv(s, textArg(args.importId) || `web-csv-${now()}`);
    case "jvr_list_csv_import_tasks":
      if (new URLSearchParams(environment().search()).get("csvTaskStates") === "all") {
        return demonstrationTasks(s.handle, now());
      }
      return s.importTasks.length > 0 ? s.importTasks : [sampleImportTask(s.handle, now())];
    case "jvr_cancel_csv_import_task":
    case "jvr_cleanup_csv_import_task": {
      const id = textArg(args.importId) || SAMPLE_TASK_ID;
      const base = s.importTasks.find((t) => t.id === id) ?? sampleImportTask(s.handle, now());
      const lastError =
        name === "jvr_cancel_csv_import_task" ? "Web 预览已请求停止导入；请等待任务状态刷新后再继续或清理。" : "Web 预览已清理未完成导入任务。";
      const task: ImportTask = {
        ...base,
        id,
        status: "cancelled",
        canResume: true,
        canCleanup: false,
        lastError,
        recoveryHint: "导入线程仍在安全退出；请等待状态刷新后再继续或清理。",
        updatedAtMs: now(),
      };
      s.importTasks = [task];
      if (name === "jvr_cancel_csv_import_task") {
        previewEmit("jvr://csv_import_progress", {
          importId: id,
          rowsRead: task.rowsRead,
          rowsWritten: task.rowsWritten,
          rowsSkipped: task.rowsSkipped,
          bytesRead: task.bytesRead,
          totalBytes: task.totalBytes,
          phase: "cancelled",
          done: true,
          error: lastError,
        });
      }
      return task;
    }
    case "jvr_delete_csv_import_task": {
      const id = textArg(args.importId) || SAMPLE_TASK_ID;
      s.importTasks = s.importTasks.filter((t) => t.id !== id);
      return {
        importId: id,
        deletedImportTasks: 1,
        deletedTemps: 0,
        deletedOutput: true,
        deletedProjectFiles: 1,
        deletedTickbin: true,
        deletedCatalogAssets: 1,
        deletedChunkStates: 0,
        preservedExternalFiles: 0,
      };
    }

    // data center
    case "jvr_get_data_center":
      return dataCenter();
    case "jvr_sync_data_center": {
      const current = dataCenter();
      const enabled = new Map(current.products.map((p) => [p.symbol, p.enabled !== false]));
      const stamp = (p: Record<string, unknown> & { symbol: string }) => ({ ...p, enabled: enabled.get(p.symbol) ?? true, updatedAtMs: now() });
      const next = normaliseDataCenter(
        {
          ...current,
          endpoint: textArg(args.endpoint).trim() || current.endpoint,
          products: [...serverProducts(now()).map(stamp), ...freeM1Products(now()).map(stamp), ...current.products.filter((p) => p.source === "manual")],
          lastSyncAtMs: now(),
          lastSyncError: null,
        },
        now(),
      );
      store(STORAGE.dataCenter, next);
      return next;
    }
    case "jvr_download_data_center_product": {
      const product = (args.product ?? {}) as Args;
      const symbol = normaliseSymbol(product.symbol) || "EURUSD";
      const size = optNum(product.fileSize) ?? 1;
      previewEmit("jvr://data_center_download_progress", { symbol, downloadedBytes: size, totalBytes: size, percent: 100, status: "done" });
      const entry = projectEntry(s);
      s.localData = [entry];
      return { projectFilePath: entry.projectFilePath, tickbinPath: s.handle.path, symbol, reused: true };
    }
    case "jvr_cancel_data_center_download":
      return null;
    case "jvr_list_data_center_download_tasks":
      return [];

    // shell, update and assistant
    case "app_version":
      return PREVIEW_VERSION;
    case "jvr_get_app_settings":
      return normaliseAppSettings(readStored(STORAGE.appSettings));
    case "jvr_save_app_settings": {
      const saved = normaliseAppSettings(args.settings);
      store(STORAGE.appSettings, saved);
      s.settings = saved;
      return saved;
    }
    case "jvr_get_storage_info": {
      const projectBytes = JSON.stringify(s.localData).length;
      const importBytes = 32 * s.ticks.length;
      return {
        appLocalDataDir: "Web preview localStorage",
        replayDataRepositoryDir: "Web preview data repository",
        projectsDir: "Web preview project memory",
        importsDir: "Web preview sample data",
        projectFiles: s.localData.length,
        projectBytes,
        importBytes,
        replayDataBytes: 0,
        totalBytes: projectBytes + importBytes,
      };
    }
    case "jvr_open_replay_data_repository_dir":
      return "Web preview data repository";
    case "jvr_open_replay_imports_dir":
      return "Web preview imports";
    case "jvr_export_diagnostics": {
      const at = now();
      return {
        path: `Web preview diagnostics ${at}.json`,
        diagnosticsDir: "Web preview diagnostics",
        exportedAtMs: at,
        projectIncluded: args.projectId !== undefined && args.projectId !== null,
        recentErrorCount: 0,
        recentLogCount: 0,
        quarantinedFileCount: 0,
        importSummaryCount: Array.isArray(s.ui.externalTradeHistory) ? s.ui.externalTradeHistory.length : 0,
      };
    }
    case "jvr_open_diagnostics_dir":
    case "jvr_record_diagnostic_error":
    case "jvr_finish_update_exit":
      return null;
    case "jvr_check_update":
      return {
        currentVersion: PREVIEW_VERSION,
        latestVersion: PREVIEW_VERSION,
        updateAvailable: false,
        channel: "stable",
        releaseNotes: "当前已是最新版本。真实桌面端会从更新 manifest 下载并校验安装包。",
        publishedAt: new Date(now()).toISOString(),
        mandatory: false,
        package: null,
      };
    case "jvr_download_update":
      return downloadUpdate(args);
    case "jvr_install_update":
      return { handoffId: `preview-${now()}`, version: lastDownloadedVersion ?? "0.0.0", helperPid: 1, state: "ready" };
    case "jvr_get_update_handoff_status":
      return null;
    case "jvr_ai_replay_assist": {
      const ai = readStored(STORAGE.aiSettings) as Args | undefined;
      const model = typeof ai?.model === "string" && ai.model ? ai.model : "glm-4.5";
      return assistantReview(model, now(), s.handle.firstMs, healthReport(s, "1m").quality);
    }
    default:
      throw unavailable(name);
  }
}

function projectState(s: State) {
  return {
    version: 1,
    tickbinPath: s.handle.path,
    accountSettings: s.account,
    cursor: s.play?.cursor ?? 0,
    tradeLog: [],
    ui: s.ui,
    updatedAtMs: now(),
  };
}

async function importCsv(s: State, importId: string) {
  const e = environment();
  const rows = Math.max(3, Math.floor(s.ticks.length / 240));
  const total = Math.max(1, 64 * rows);
  const steps: [number, string][] = [
    [0, "reading"],
    [0.35, "reading"],
    [0.72, "reading"],
    [1, "finalizing"],
    [1, "opening"],
  ];
  for (let i = 0; i < steps.length; i++) {
    const [share, phase] = steps[i];
    const done = Math.floor(rows * share);
    const last = i === steps.length - 1;
    previewEmit("jvr://csv_import_progress", {
      importId,
      rowsRead: done,
      rowsWritten: done,
      rowsSkipped: 0,
      bytesRead: Math.min(total, 64 * done),
      totalBytes: total,
      phase,
      done: last,
      error: null,
    });
    await e.sleep(last ? 20 : 120);
  }
  s.importTasks = [sampleImportTask(s.handle, now())];
  s.localData = [projectEntry(s), importEntry(s, importId)];
  return {
    meta: s.handle,
    summary: {
      layoutLabel: "OHLC Bar (time, open, high, low, close)",
      rowsRead: rows,
      rowsWritten: rows,
      rowsSkipped: 0,
      firstMs: s.handle.firstMs,
      lastMs: s.handle.lastMs,
      outputPath: "Web preview · generated EURUSD.tickbin",
      quality: qualitySummary(96, ["CSV 样本导入后未发现明显行情质量问题。"]),
      tickDuplicateCount: 0,
      tickGapCount: 0,
      invalidRowCount: 0,
      maxTickGapMs: null,
      maxSpreadRaw: null,
      qualityIssues: [],
    },
  };
}

let lastDownloadedVersion: string | null = null;

async function downloadUpdate(args: Args) {
  const e = environment();
  const given = args.package && typeof args.package === "object" ? (args.package as Args) : null;
  const version = typeof given?.version === "string" ? given.version : PREVIEW_VERSION;
  const fileName = `vomar-replay-${version}-x64-setup.exe`;
  const size = optNum(given?.fileSize) ?? 72_000_000;
  const sha256 = typeof given?.sha256 === "string" ? given.sha256 : "0".repeat(64);
  const marks = [0, 18, 52, 86, 100];
  for (let i = 0; i < marks.length; i++) {
    const percent = marks[i];
    previewEmit("jvr://update_download_progress", {
      version,
      downloadedBytes: Math.floor((size * percent) / 100),
      totalBytes: size,
      percent,
      done: percent === 100,
      error: null,
    });
    await e.sleep(i === marks.length - 1 ? 30 : 220);
  }
  lastDownloadedVersion = version;
  return { version, path: `Web preview updates/${fileName}`, fileName, fileSize: size, sha256, downloadedAtMs: now() };
}

/** The preview's counterpart of a command call. Every answer first waits for the initialisation. */
export async function previewAnswer(name: string, args: Args): Promise<unknown> {
  const s = await state();
  return answer(s, name, args ?? {});
}
