// The browser preview's data commands, by family: the local data and its
// health, CSV import (with its staged progress) and the data center. The
// table in previewCommands.ts takes them with the other families.
import { freeM1Products, normaliseDataCenter, normaliseSymbol, qualitySummary, serverProducts } from "./previewRecords";
import { csvPreviewReply, demonstrationTasks, sampleImportTask, type ImportTask } from "./previewReplies";
import {
  SAMPLE_TASK_ID,
  STORAGE,
  dataCenter,
  environment,
  healthReport,
  importEntry,
  lastPathPart,
  now,
  optNum,
  previewEmit,
  projectEntry,
  store,
  textArg,
  type Args,
  type Family,
  type State,
} from "./backend";

/** Local data and health. */
export const localDataCommands: Family = [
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
export const csvImportCommands: Family = [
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
export const dataCenterCommands: Family = [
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
