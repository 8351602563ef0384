// What the My data view derives from a local data entry: its keys, state,
// labels and texts, the deduplication of the list, and the error texts.
import { symbolCategory } from "../../lib/localData/catalog";
import type { LocalDataFile } from "../../lib/localData/entry";
import { myDataTexts } from "../../i18n/myData";
import { t, tf } from "../../i18n";
import { myDataModelTexts as TT } from "../../i18n/myDataModel";

export type AssetState = "complete" | "partial" | "failed" | "missing" | string;
export type Tone = "success" | "warning" | "danger";

export const pathKey = (path: string) => path.replace(/\\/g, "/").toLowerCase();

export function signature(e: LocalDataFile): string | null {
  if (e.missingTickbin || e.tickbinFileSize == null) return null;
  return [e.symbol.toUpperCase(), e.digits, e.tickCount, Math.round(e.firstMs * 1_000_000), Math.round(e.lastMs * 1_000_000), e.tickbinFileSize].join("|");
}

export function noteKey(e: LocalDataFile): string {
  const path = e.tickbinPath.trim();
  if (path) return `path:${pathKey(path)}`;
  return `signature:${signature(e) ?? e.symbol.toUpperCase()}`;
}

export function assetState(e: LocalDataFile): AssetState {
  if (e.missingTickbin) return "missing";
  const warehouse = (e.warehouseStatus ?? "").trim();
  if (warehouse) return warehouse;
  if ((e.warehouseIssues?.length ?? 0) > 0 || (e.failedChunks ?? 0) > 0) return "failed";
  if (e.dataFormat === "tickpack" && (e.pendingChunks ?? 0) > 0) return "partial";
  return e.installStatus || "unknown";
}

export function stateLabel(state: AssetState): { label: string; tone: Tone } {
  switch (state) {
    case "complete":
      return { label: TT.stateComplete, tone: "success" };
    case "partial":
      return { label: TT.statePartial, tone: "warning" };
    case "failed":
      return { label: TT.stateNeedsRepair, tone: "danger" };
    case "missing":
      return { label: TT.stateFileMissing, tone: "danger" };
    default:
      return { label: TT.statePendingCheck, tone: "warning" };
  }
}

const low = (v: string | null | undefined) => (v ?? "").trim().toLowerCase();

export function isFreePractice(e: LocalDataFile): boolean {
  if (["builtin-m1-1y", "free-m1", "free-practice"].includes(low(e.sourceKind))) return true;
  if (e.dataFormat !== "tickbin") return false;
  const joined = `${e.packageName ?? ""} ${e.tickbinPath}`.toLowerCase();
  return joined.includes("_m1_") && joined.includes("2025-06-01_2026-05-31");
}

export function isImportedColumnar(e: LocalDataFile): boolean {
  return e.dataFormat === "tickpack" && low(e.tickpackVersion) === "v4-local" && low(e.tickpackSourceType) === "csv_import";
}

export function formatLabel(e: LocalDataFile): string {
  if (isFreePractice(e)) return TT.formatFreeM1;
  if (e.dataFormat === "tickpack") {
    if (low(e.tickpackVersion) === "v4-local") return low(e.tickpackSourceType) === "csv_import" ? TT.formatCsvHighPrecision : TT.formatHighPrecisionExperimental;
    return TT.formatHighPrecisionPack;
  }
  if (e.dataFormat === "tickbin") return e.sourceKind === "user-import" ? TT.formatCsvLocalFile : TT.formatLocalFile;
  return TT.formatMarketData;
}

export function sourceLabel(e: LocalDataFile): string {
  if (isFreePractice(e)) return TT.sourceFreeM1;
  if (e.sourceKind === "user-import") return TT.sourceCsvImport;
  if (e.sourceKind === "paid-full" && e.dataFormat === "tickpack") return TT.sourceOfficialPack;
  return e.packageName || TT.sourceLocalImport;
}

export const BAR_TIMEFRAMES = ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"];

export function timeframeSet(list: string[] | null | undefined): Set<string> {
  return new Set((list ?? []).map((x) => String(x).trim().toUpperCase()).filter(Boolean));
}

/** One entry per path, then per signature (the newer wins, the earlier on a tie); newest first. */
export function dedupeAndSort(list: LocalDataFile[]): LocalDataFile[] {
  const keepNewer = (map: Map<string, LocalDataFile>, key: string, e: LocalDataFile) => {
    const held = map.get(key);
    if (!held || e.updatedAtMs > held.updatedAtMs) map.set(key, e);
  };
  const byPath = new Map<string, LocalDataFile>();
  for (const e of list) keepNewer(byPath, pathKey(e.tickbinPath), e);
  const bySignature = new Map<string, LocalDataFile>();
  const unsigned: LocalDataFile[] = [];
  for (const e of byPath.values()) {
    const sig = signature(e);
    if (sig === null) unsigned.push(e);
    else keepNewer(bySignature, sig, e);
  }
  return [...bySignature.values(), ...unsigned]
    .map((e) => ({ ...e, category: symbolCategory(e.symbol) }))
    .sort((a, b) => b.updatedAtMs - a.updatedAtMs);
}

// ---- formats ----

export function formatCount(n: unknown): string {
  const v = typeof n === "number" && Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  return v.toLocaleString();
}

export function formatBytes(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "-";
  if (n === 0) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${i === 0 || v >= 10 ? Math.round(v) : v.toFixed(1)} ${units[i]}`;
}

export function formatDuration(ms: unknown): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return "-";
  const total = Math.round(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? TT.durationHms(h, m, s) : m > 0 ? TT.durationMs(m, s) : TT.durationS(s);
}

const pad = (n: number) => String(n).padStart(2, "0");
const validMs = (ms: unknown): ms is number => typeof ms === "number" && Number.isFinite(ms) && ms > 0;

export function formatDate(ms: unknown): string {
  if (!validMs(ms)) return "-";
  const d = new Date(ms);
  return `${d.getFullYear()}.${pad(d.getMonth() + 1)}.${pad(d.getDate())}`;
}

export function formatDateTime(ms: unknown): string {
  if (!validMs(ms)) return "-";
  const d = new Date(ms);
  return `${formatDate(ms)} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function formatMonth(ms: unknown): string {
  if (!validMs(ms)) return "-";
  const d = new Date(ms);
  return `${d.getFullYear()}.${pad(d.getMonth() + 1)}`;
}

/**
 * The tick count, in the tick word: an imported bar file writes several ticks a bar, so
 * calling them rows would overstate the file. A quick listing reports 0 for data it has
 * not counted yet; a count of 0 reads as not known rather than as an empty file.
 */
export function tickCountText(e: Pick<LocalDataFile, "tickCount">): string {
  return Number.isFinite(e.tickCount) && e.tickCount > 0 ? tf("data.tickCount", { n: formatCount(e.tickCount) }) : t("details.notKnownYet");
}

/** The newest listing of an entry a dialog shows: the list is reloaded after scans, the dialog's copy is not. */
export function freshestEntry(shown: LocalDataFile, list: readonly LocalDataFile[]): LocalDataFile {
  const key = pathKey(shown.tickbinPath);
  return list.find((e) => pathKey(e.tickbinPath) === key) ?? shown;
}

export function rangeText(e: LocalDataFile): string {
  if (validMs(e.firstMs) && validMs(e.lastMs)) return TT.dateRange(formatDate(e.firstMs), formatDate(e.lastMs));
  const range = (e.dataRange ?? "").trim();
  if (range) return range;
  return TT.monthRange(formatMonth(e.firstMs), formatMonth(e.lastMs));
}

// ---- messages ----

const ISSUES: Array<[string[], string]> = [
  [["manifest.json", "manifest 不可用"], TT.issueManifest],
  [["catalog.sqlite", "catalog 记录"], TT.issueCatalog],
  [["分片文件缺失", "大小不匹配"], TT.issueChunks],
  [["tickpack 当前无法打开"], TT.issueUnopenable],
  [["文件或目录不存在"], TT.issueMissingPath],
  [["无法在不联网的情况下重建"], TT.issueNoOfflineRebuild],
];

export function issueText(raw: string): string {
  const t = raw.trim().toLowerCase();
  if (!t) return TT.issueText;
  for (const [needles, shown] of ISSUES) if (needles.some((n) => t.includes(n))) return shown;
  return raw.trim();
}

export function errorText(error: unknown): string {
  const message =
    typeof error === "string"
      ? error
      : typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string"
        ? (error as { message: string }).message
        : "";
  if (message.includes("HTTP ")) return TT.serviceUnavailable;
  if (/json|parse/i.test(message)) return TT.badServiceReply;
  if (/tickbin/i.test(message)) return message.replace(/tickbin/gi, TT.formatLocalFile);
  if (message.includes("tickpack")) return message.replaceAll("tickpack", TT.formatHighPrecisionPack);
  if (message) return message;
  try {
    return JSON.stringify(error) ?? TT.unknownError;
  } catch {
    return TT.unknownError;
  }
}

// ---- maintenance notices ----

type Counts = Record<string, unknown>;
const count = (r: Counts, k: string) => (typeof r[k] === "number" && Number.isFinite(r[k]) ? (r[k] as number) : 0);
const SEP = "  ·  ";

export function repairNotice(r: Counts): string {
  const first = TT.repairCheckedPacks(count(r, "scannedTickpacks"));
  const parts = [
    [count(r, "repairedAssets"), (n: number) => TT.repairRebuiltRecords(n)],
    [count(r, "repairedChunkStates"), (n: number) => TT.repairRebuiltChunkStates(n)],
    [count(r, "trimmedManifests"), (n: number) => TT.repairTrimmedManifests(n)],
    [count(r, "staleChunkStatesRemoved"), (n: number) => TT.repairRemovedStaleDownloads(n)],
    [count(r, "skippedTickpacks"), (n: number) => TT.repairManualFolders(n)],
  ] as const;
  const more = parts.filter(([n]) => n > 0).map(([n, f]) => f(n));
  if (more.length === 0) return TT.repairNothingFound(first);
  return TT.repairDone([first, ...more].join(SEP));
}

export function cleanupNotice(r: Counts): string {
  const tail = TT.cleanupKeptNote;
  const parts = [
    [count(r, "deletedCatalogAssets"), (n: number) => TT.cleanupRemovedRecords(n)],
    [count(r, "deletedChunkStates"), (n: number) => TT.cleanupClearedDownloadStates(n)],
    [count(r, "deletedPartFiles"), (n: number) => TT.cleanupDeletedPartialDownloads(n)],
    [count(r, "deletedDownloadDirs"), (n: number) => TT.cleanupDeletedTempFolders(n)],
  ] as const;
  const listed = parts.filter(([n]) => n > 0).map(([n, f]) => f(n));
  return listed.length === 0 ? TT.cleanupNothingFound(tail) : TT.cleanupDone(listed.join(SEP), tail);
}

export function deleteNotice(r: Counts): string {
  const parts = [
    count(r, "deletedCatalogAssets") > 0 ? TT.deleteRecordCount(count(r, "deletedCatalogAssets")) : "",
    count(r, "deletedChunkStates") > 0 ? TT.deleteDownloadStateCount(count(r, "deletedChunkStates")) : "",
  ].filter(Boolean);
  const tail = parts.length > 0 ? TT.deleteAlsoCleared(parts.join(TT.listSeparator)) : TT.deleteFullStop;
  const n = count(r, "deletedProjectFiles");
  if (r.deletedTickbin === true) return TT.deletedLocalFile(n, tail);
  if (count(r, "preservedExternalFiles") > 0) return TT.deletedKeptExternalFile(n, tail);
  return TT.deletedRecords(n, tail);
}

/** The maintenance reply's first two errors, mapped; empty when there are none. */
export function maintenanceErrors(r: Counts): string {
  const errors = Array.isArray(r.errors) ? r.errors.filter((x): x is string => typeof x === "string") : [];
  return errors.slice(0, 2).map(issueText).join(TT.errorSeparator);
}

export function readNotes(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  for (const [k, v] of Object.entries(value)) if (typeof v === "string" && v.trim()) out[k] = v.trim().slice(0, 160);
  return out;
}

export const T = myDataTexts;
