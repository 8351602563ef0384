// The preview backend's commands, by family (sessions and playback, trading,
// projects, analysis, local data, CSV import, data center, shell): one table
// from each command's name to what answers it over the preview's session state
// (backend.ts), and the entry the command layer calls. The data families
// (local data, CSV import, data center) are in previewDataCommands.ts.
import { cancelOrder, clearOco, closePosition, markBroker, modifyOrder, placeOrder, replaceProtection, setOco } from "./brokerEngine";
import type { AdvanceRisk } from "./exactAdvance";
import { computeIndicator, type IndicatorRequest } from "./indicators";
import { normaliseAccountSettings, normaliseAppSettings } from "./previewRecords";
import { replayStoreReady, storeSeek, storeTickSlice } from "./replayStore";
import { firstTickAtOrAfter } from "./sampleTicks";
import { tradeHistoryReport, assistantReview } from "./previewReplies";
import {
  OCO_SAME_ORDER,
  PREVIEW_PROJECT_ID,
  PREVIEW_VERSION,
  STORAGE,
  WAVE_UNAVAILABLE,
  advanceExact,
  bars,
  brokerOf,
  defaultUi,
  ensurePlay,
  environment,
  healthReport,
  initialCursor,
  lastPathPart,
  markedBroker,
  now,
  num,
  optNum,
  playCursor,
  previewEmit,
  projectEntry,
  protectionArg,
  quoteAt,
  readStored,
  side,
  startTimer,
  state,
  stopTimer,
  store,
  textArg,
  trade,
  type Answer,
  type Args,
  type Family,
  type State,
  unavailable,
} from "./backend";
import { csvImportCommands, dataCenterCommands, localDataCommands } from "./previewDataCommands";

/** Sessions and playback. */
const sessionCommands: Family = [
  [
    ["jvr_open_tickbin", "jvr_open_tickbin_fresh", "jvr_open_project_file", "jvr_open_sample", "jvr_get_meta"],
    (s) => {
      ensurePlay(s);
      return s.handle;
    },
  ],
  [
    "jvr_close_tickbin",
    (s) => {
      stopTimer(s);
      s.play = null;
      s.broker = null;
      return null;
    },
  ],
  [
    "jvr_get_ticks",
    (s, args) => {
      const start = Math.max(0, Math.floor(num(args.start, 0)));
      const count = Math.max(0, Math.floor(num(args.count, 100)));
      return replayStoreReady() ? storeTickSlice(start, count) : s.ticks.slice(start, start + count);
    },
  ],
  [
    "jvr_seek_ms",
    (s, args) => {
      const time = num(args.timeMs, s.handle.firstMs);
      const index = replayStoreReady() ? storeSeek(time) : firstTickAtOrAfter(s.ticks, time);
      return Math.min(index, s.ticks.length);
    },
  ],
  [
    "jvr_set_cursor",
    (s, args) => {
      const play = ensurePlay(s);
      stopTimer(s);
      play.cursor = Math.min(Math.max(0, Math.floor(num(args.cursor, 0))), s.ticks.length);
      play.playing = false;
      s.broker = markedBroker(s, play.cursor);
      return null;
    },
  ],
  [
    "jvr_advance_cursor_exact",
    (s, args) => {
      return advanceExact(s, num(args.cursor, playCursor(s)), (args.risk ?? {}) as AdvanceRisk);
    },
  ],
  [
    "jvr_get_play_state",
    (s) => {
      return (
        s.play ?? { projectId: PREVIEW_PROJECT_ID, cursor: initialCursor(s.ticks.length), tickCount: s.ticks.length, speed: 1, playing: false }
      );
    },
  ],
  [
    "jvr_play",
    (s) => {
      ensurePlay(s).playing = true;
      startTimer(s);
      return null;
    },
  ],
  [
    "jvr_pause",
    (s) => {
      ensurePlay(s).playing = false;
      stopTimer(s);
      return null;
    },
  ],
  [
    "jvr_set_speed",
    (s, args) => {
      const play = ensurePlay(s);
      play.speed = num(args.speed, 1);
      if (play.playing) startTimer(s);
      return null;
    },
  ],
  [
    "jvr_get_bars",
    (s, args) => {
      return bars(s, textArg(args.granularity) || "1m", optNum(args.startMs), optNum(args.endMs));
    },
  ],
];

/** Trading. */
const tradingCommands: Family = [
  [
    "jvr_place_market_order",
    (s, args) => {
      return trade(s, (b) =>
        placeOrder(b, { side: side(args.side), volume: num(args.volume, 0.1), kind: "market", quote: quoteAt(s, playCursor(s)) }),
      );
    },
  ],
  [
    "jvr_place_protected_order",
    (s, args) => {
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
    },
  ],
  [
    ["jvr_place_limit_order", "jvr_place_stop_order"],
    (s, args, name) => {
      const kind = name === "jvr_place_limit_order" ? "limit" : "stop";
      const price = optNum(kind === "limit" ? args.limitPrice : args.stopPrice);
      return trade(s, (b) => placeOrder(b, { side: side(args.side), volume: num(args.volume, 0.1), kind, price, quote: quoteAt(s, playCursor(s)) }));
    },
  ],
  [
    "jvr_place_linked_limit_order",
    (s, args) => {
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
    },
  ],
  [
    "jvr_cancel_order",
    (s, args) => {
      trade(s, (b) => cancelOrder(b, num(args.orderId, 0)));
      return null;
    },
  ],
  [
    "jvr_modify_order",
    (s, args) => {
      trade(s, (b) => modifyOrder(b, num(args.orderId, 0), num(args.price, NaN)));
      return null;
    },
  ],
  [
    ["jvr_set_oco_pair", "jvr_sync_oco_pair"],
    (s, args) => {
      if (args.a === args.b) throw OCO_SAME_ORDER;
      trade(s, (b) => setOco(b, num(args.a, 0), num(args.b, 0)));
      return null;
    },
  ],
  [
    "jvr_clear_oco_pair",
    (s, args) => {
      trade(s, (b) => clearOco(b, num(args.a, 0), num(args.b, 0)));
      return null;
    },
  ],
  [
    ["jvr_replace_sl", "jvr_replace_tp"],
    (s, args, name) => {
      const kind = name === "jvr_replace_sl" ? "stop" : "limit";
      return trade(s, (b) => replaceProtection(b, kind, num(args.price, NaN), quoteAt(s, playCursor(s)), optNum(args.positionId), now));
    },
  ],
  [
    ["jvr_close_position", "jvr_close_partial_position"],
    (s, args, name) => {
      const volume = name === "jvr_close_partial_position" ? optNum(args.volume) : null;
      return trade(s, (b) => closePosition(b, quoteAt(s, playCursor(s)), volume, optNum(args.positionId)));
    },
  ],
  [
    "jvr_get_account",
    (s) => {
      s.broker = markBroker(brokerOf(s), quoteAt(s, playCursor(s)));
      return s.broker.account;
    },
  ],
  [
    "jvr_set_account_settings",
    (s, args) => {
      s.account = normaliseAccountSettings(args.settings);
      s.broker = markedBroker(s, playCursor(s));
      return s.broker.account;
    },
  ],
];

/** Projects and trade history. */
const projectCommands: Family = [
  [
    "jvr_get_project_state",
    (s) => {
      return projectState(s);
    },
  ],
  [
    "jvr_save_project_state",
    (s, args) => {
      s.ui = { ...defaultUi("4h"), ...(args.ui && typeof args.ui === "object" ? (args.ui as Args) : {}) };
      s.localData = [projectEntry(s)];
      return projectState(s);
    },
  ],
  [
    "jvr_delete_project_file",
    (s, args) => {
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
    },
  ],
  [
    "jvr_import_trade_history",
    (s, args) => {
      return tradeHistoryReport(lastPathPart(textArg(args.path), "web-mt-history.html"), num(args.timezoneOffsetMinutes, 0), s.handle.firstMs);
    },
  ],
];

/** Analysis. */
const analysisCommands: Family = [
  [
    "jvr_compute_indicators",
    (s, args) => {
      // Items as the backend reads them: {id, request} or [id, request].
      const requests = Array.isArray(args.requests) ? (args.requests as unknown[]) : [];
      const source = bars(s, textArg(args.granularity) || "1m", optNum(args.startMs), optNum(args.endMs));
      return requests.map((item) => {
        const [id, request] = Array.isArray(item) ? [item[0], item[1]] : [(item as Args)?.id, (item as Args)?.request ?? item];
        const output = computeIndicator(source, (request ?? {}) as IndicatorRequest);
        return output ? { id: id ?? null, output } : { id: id ?? null };
      });
    },
  ],
  [
    "jvr_compute_structures_batch",
    () => {
      return {
        supplyDemandZones: [],
        smc: { swings: [], events: [], zones: [] },
        harmonic: { patterns: [], forming: [], pivots: [] },
        chanlun: { fractals: [], strokes: [], centers: [], segments: [], trends: [], signals: [] },
      };
    },
  ],
  [
    ["jvr_compute_chan_v1", "jvr_compute_chan_v2"],
    (_s, args, name) => {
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
    },
  ],
  [
    ["jvr_compute_chan_v1_mtf", "jvr_compute_chan_v2_mtf"],
    (_s, args, name) => {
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
    },
  ],
  [
    ["jvr_wave_analyze", "jvr_wave_analyze_constrained", "jvr_wave_validate_manual_count", "jvr_wave_evaluate_teaching_attempt", "jvr_wave_global_structure"],
    () => {
      throw WAVE_UNAVAILABLE;
    },
  ],
];

/** Shell, update and assistant. */
const shellCommands: Family = [
  [
    "app_version",
    () => {
      return PREVIEW_VERSION;
    },
  ],
  [
    "jvr_get_app_settings",
    () => {
      return normaliseAppSettings(readStored(STORAGE.appSettings));
    },
  ],
  [
    "jvr_save_app_settings",
    (s, args) => {
      const saved = normaliseAppSettings(args.settings);
      store(STORAGE.appSettings, saved);
      s.settings = saved;
      return saved;
    },
  ],
  [
    "jvr_get_storage_info",
    (s) => {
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
    },
  ],
  [
    "jvr_open_replay_data_repository_dir",
    () => {
      return "Web preview data repository";
    },
  ],
  [
    "jvr_open_replay_imports_dir",
    () => {
      return "Web preview imports";
    },
  ],
  [
    "jvr_export_diagnostics",
    (s, args) => {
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
    },
  ],
  [
    ["jvr_open_diagnostics_dir", "jvr_record_diagnostic_error", "jvr_finish_update_exit"],
    () => {
      return null;
    },
  ],
  [
    "jvr_check_update",
    () => {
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
    },
  ],
  [
    "jvr_download_update",
    (_s, args) => {
      return downloadUpdate(args);
    },
  ],
  [
    "jvr_install_update",
    () => {
      return { handoffId: `preview-${now()}`, version: lastDownloadedVersion ?? "0.0.0", helperPid: 1, state: "ready" };
    },
  ],
  [
    "jvr_get_update_handoff_status",
    () => {
      return null;
    },
  ],
  [
    "jvr_ai_replay_assist",
    (s) => {
      const ai = readStored(STORAGE.aiSettings) as Args | undefined;
      const model = typeof ai?.model === "string" && ai.model ? ai.model : "glm-4.5";
      return assistantReview(model, now(), s.handle.firstMs, healthReport(s, "1m").quality);
    },
  ],
];

/** Every command the preview answers, by name. */
const COMMANDS: ReadonlyMap<string, Answer> = new Map(
  [sessionCommands, tradingCommands, projectCommands, analysisCommands, localDataCommands, csvImportCommands, dataCenterCommands, shellCommands].flatMap((family) =>
    family.flatMap(([names, answer]) => (typeof names === "string" ? [names] : names).map((n) => [n, answer] as const)),
  ),
);

async function answer(s: State, name: string, args: Args): Promise<unknown> {
  const known = COMMANDS.get(name);
  if (!known) throw unavailable(name);
  return known(s, args, name);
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
