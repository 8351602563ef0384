// The preview backend's commands, by family (sessions and playback, trading,
// projects, analysis, local data, CSV import, data center, shell): one table
// from each command's name to what answers it over the preview's session state
// (backend.ts), and the entry the command layer calls.
import { cancelOrder, clearOco, closePosition, markBroker, modifyOrder, placeOrder, replaceProtection, setOco } from "./brokerEngine";
import type { AdvanceRisk } from "./exactAdvance";
import { computeIndicator, type IndicatorRequest } from "./indicators";
import { freeM1Products, normaliseAccountSettings, normaliseAppSettings, normaliseDataCenter, normaliseSymbol, qualitySummary, serverProducts } from "./previewRecords";
import { replayStoreReady, storeSeek, storeTickSlice } from "./replayStore";
import { firstTickAtOrAfter } from "./sampleTicks";
import { csvPreviewReply, demonstrationTasks, sampleImportTask, tradeHistoryReport, assistantReview, type ImportTask } from "./previewReplies";
import {
  OCO_SAME_ORDER,
  PREVIEW_PROJECT_ID,
  PREVIEW_VERSION,
  SAMPLE_TASK_ID,
  STORAGE,
  WAVE_UNAVAILABLE,
  advanceExact,
  bars,
  brokerOf,
  dataCenter,
  defaultUi,
  ensurePlay,
  environment,
  healthReport,
  importEntry,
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
  type Args,
  type State,
  unavailable,
} from "./backend";

/** What answers a command: the session state, the call's arguments and the command's name (an answer shared by several commands tells them apart by it). */
type Answer = (s: State, args: Args, name: string) => unknown;
/** A family of commands: each entry names one command, or several that share an answer. */
type Family = readonly (readonly [names: string | readonly string[], answer: Answer])[];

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

/** Local data and health. */
const localDataCommands: Family = [
  [
    "jvr_list_project_files",
    (s) => {
      const rows = s.localData.filter((e) => e.dataOnly !== true);
      return s.localData.length === 0 ? [projectEntry(s)] : rows;
    },
  ],
  [
    ["jvr_list_local_data_files", "jvr_list_local_data_files_quick"],
    (s) => {
      return s.localData.length === 0 ? [projectEntry(s)] : s.localData;
    },
  ],
  [
    "jvr_set_local_data_note",
    (s, args) => {
      const note = textArg(args.note).trim().slice(0, 160);
      s.localData = s.localData.map((e) => (e.tickbinPath === args.tickbinPath ? { ...e, note, updatedAtMs: now() } : e));
      return null;
    },
  ],
  [
    "jvr_delete_local_data_by_tickbin",
    (s, args) => {
      const before = s.localData.length;
      s.localData = s.localData.filter((e) => e.tickbinPath !== args.tickbinPath);
      return {
        deletedProjectFiles: before - s.localData.length,
        deletedTickbin: false,
        deletedCatalogAssets: 0,
        deletedChunkStates: 0,
        preservedExternalFiles: 0,
      };
    },
  ],
  [
    "jvr_get_project_health",
    (s, args) => {
      return healthReport(s, textArg(args.granularity) || "4h");
    },
  ],
  [
    ["jvr_get_local_data_health_cache", "jvr_generate_local_data_health_cache"],
    (s, args) => {
      return {
        status: "fresh",
        report: healthReport(s, textArg(args.granularity) || "1m"),
        generatedAtMs: now(),
        cachePath: "web-preview-health-cache.json",
        fileSize: 0,
        modifiedAtMs: now(),
      };
    },
  ],
  [
    "jvr_repair_local_data_by_tickbin",
    (s, args) => {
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
    },
  ],
  [
    "jvr_rebuild_v4_local_bar_caches",
    (s, args) => {
      return {
        tickbinPath: textArg(args.tickbinPath) || s.handle.path,
        symbol: s.handle.symbol,
        builtTimeframes: ["M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"],
        availableBarTimeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"],
        failedBarTimeframes: [],
      };
    },
  ],
  [
    ["jvr_repair_local_data_warehouse", "jvr_cleanup_local_data_warehouse"],
    () => {
      return { checkedAtMs: now(), repositoryDir: "Web preview data repository", checkedFiles: 0, removedFiles: 0, repairedRows: 0, errors: [] };
    },
  ],
];

/** CSV import. */
const csvImportCommands: Family = [
  [
    "jvr_preview_csv",
    (_s, args) => {
      return csvPreviewReply(lastPathPart(textArg(args.csvPath), "web-preview.csv"));
    },
  ],
  [
    ["jvr_import_csv", "jvr_resume_csv_import_task"],
    (s, args) => {
      return importCsv(s, textArg(args.importId) || `web-csv-${now()}`);
    },
  ],
  [
    "jvr_list_csv_import_tasks",
    (s) => {
      if (new URLSearchParams(environment().search()).get("csvTaskStates") === "all") {
        return demonstrationTasks(s.handle, now());
      }
      return s.importTasks.length > 0 ? s.importTasks : [sampleImportTask(s.handle, now())];
    },
  ],
  [
    ["jvr_cancel_csv_import_task", "jvr_cleanup_csv_import_task"],
    (s, args, name) => {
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
    },
  ],
  [
    "jvr_delete_csv_import_task",
    (s, args) => {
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
    },
  ],
];

/** Data center. */
const dataCenterCommands: Family = [
  [
    "jvr_get_data_center",
    () => {
      return dataCenter();
    },
  ],
  [
    "jvr_sync_data_center",
    (_s, args) => {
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
    },
  ],
  [
    "jvr_download_data_center_product",
    (s, args) => {
      const product = (args.product ?? {}) as Args;
      const symbol = normaliseSymbol(product.symbol) || "EURUSD";
      const size = optNum(product.fileSize) ?? 1;
      previewEmit("jvr://data_center_download_progress", { symbol, downloadedBytes: size, totalBytes: size, percent: 100, status: "done" });
      const entry = projectEntry(s);
      s.localData = [entry];
      return { projectFilePath: entry.projectFilePath, tickbinPath: s.handle.path, symbol, reused: true };
    },
  ],
  [
    "jvr_cancel_data_center_download",
    () => {
      return null;
    },
  ],
  [
    "jvr_list_data_center_download_tasks",
    () => {
      return [];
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
