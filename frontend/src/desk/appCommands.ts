// The backend's commands the page's views call, one typed function each, by
// family: opening and deleting projects, the local data and its maintenance,
// CSV import tasks, the data center, the application's settings and folders,
// and the assistant. Views call these instead of naming commands themselves.
import { callCommand } from "../lib/commands";
import type { OpenProject } from "./types";
import type { DiagnosticsResult } from "./settings/model";
import { sharedLocalData } from "./data/localDataList";

type Reply = Record<string, unknown>;

// ---- projects ----

export const openTickbin = (path: string) => callCommand<OpenProject>("jvr_open_tickbin", { path });
/** A fresh replay of a data file (the old record's progress is archived). */
export const openTickbinFresh = (path: string) => callCommand<{ id?: string; projectId?: string } | null>("jvr_open_tickbin_fresh", { path });
export const openProjectFile = (projectFilePath: string) => callCommand<OpenProject>("jvr_open_project_file", { projectFilePath });
export const deleteProjectFile = (projectFilePath: string) => callCommand<unknown>("jvr_delete_project_file", { projectFilePath });

// ---- local data ----

/** The local data files: the quick list (from the index) or the full one (every file looked at). */
export const listLocalDataFiles = (quick: boolean) => callCommand<unknown>(quick ? "jvr_list_local_data_files_quick" : "jvr_list_local_data_files");
export const deleteLocalData = (tickbinPath: string) => callCommand<Reply | null>("jvr_delete_local_data_by_tickbin", { tickbinPath });
export const setLocalDataNote = (tickbinPath: string, note: string) => callCommand<unknown>("jvr_set_local_data_note", { tickbinPath, note });
/** A data file's quality report: the cached one, or a new deep check (`generate`). The caller names the report's type. */
export const localDataHealthCache = <T>(tickbinPath: string, granularity: string, generate: boolean) =>
  callCommand<T | null>(generate ? "jvr_generate_local_data_health_cache" : "jvr_get_local_data_health_cache", { tickbinPath, granularity });
export const repairLocalData = (tickbinPath: string) => callCommand<Reply | null>("jvr_repair_local_data_by_tickbin", { tickbinPath });
export const rebuildBarCaches = (tickbinPath: string) => callCommand<Reply | null>("jvr_rebuild_v4_local_bar_caches", { tickbinPath });
export const repairDataWarehouse = () => callCommand<Reply | null>("jvr_repair_local_data_warehouse");
export const cleanupDataWarehouse = () => callCommand<Reply | null>("jvr_cleanup_local_data_warehouse");
/** Reloads the shared local data list (the data center's and the desk's). */
export const refreshSharedLocalData = () => sharedLocalData.refresh(callCommand);

// ---- CSV import tasks ----

export const listImportTasks = () => callCommand<unknown>("jvr_list_csv_import_tasks");
export const resumeImportTask = (importId: string) =>
  callCommand<{ meta?: { symbol?: string }; summary?: { rowsWritten?: number } } | null>("jvr_resume_csv_import_task", { importId });
/** Cleaning up and stopping answer the task as it is afterwards; the caller names the task's type. */
export const cleanupImportTask = <T>(importId: string) => callCommand<T | null>("jvr_cleanup_csv_import_task", { importId });
export const cancelImportTask = <T>(importId: string) => callCommand<T | null>("jvr_cancel_csv_import_task", { importId });
export const deleteImportTask = (importId: string) => callCommand<Reply | null>("jvr_delete_csv_import_task", { importId });

// ---- data center ----

export const getDataCenter = () => callCommand<unknown>("jvr_get_data_center");
export const syncDataCenter = (endpoint: string) => callCommand<unknown>("jvr_sync_data_center", { endpoint });

// ---- settings, folders and diagnostics ----

export const getAppSettings = () => callCommand<unknown>("jvr_get_app_settings");
export const saveAppSettings = (settings: unknown) => callCommand<unknown>("jvr_save_app_settings", { settings });
export const getStorageInfo = () => callCommand<unknown>("jvr_get_storage_info");
/** The folders the settings page opens in the file manager. */
export type AppFolder = "repository" | "imports" | "diagnostics";
const FOLDER_COMMANDS: Record<AppFolder, string> = {
  repository: "jvr_open_replay_data_repository_dir",
  imports: "jvr_open_replay_imports_dir",
  diagnostics: "jvr_open_diagnostics_dir",
};
export const openAppFolder = (folder: AppFolder) => callCommand<unknown>(FOLDER_COMMANDS[folder]);
export const exportDiagnosticsFile = (projectId: number | null) => callCommand<DiagnosticsResult | null>("jvr_export_diagnostics", { projectId });

// ---- assistant and chart ----

export const aiReplayAssist = (projectId: number) => callCommand<unknown>("jvr_ai_replay_assist", { request: { projectId, question: null } });
export const computeCandlePatterns = (bars: readonly { timeMs: number; open: number; high: number; low: number; close: number }[]) =>
  callCommand<unknown>("jvr_compute_candle_patterns", { bars: bars.map((b) => ({ timeMs: b.timeMs, open: b.open, high: b.high, low: b.low, close: b.close, tickCount: 0 })) });
