// What the My data view derives from a local data entry: its keys, state,
// labels and texts, the deduplication of the list, and the error texts.
import { symbolCategory } from "../../lib/localData/catalog";
import type { LocalDataFile } from "../../lib/localData/entry";
import { myDataTexts } from "../../i18n/myData";
import { t, tf } from "../../i18n";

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
      return { label: "完整", tone: "success" };
    case "partial":
      return { label: "部分可用", tone: "warning" };
    case "failed":
      return { label: "需修复", tone: "danger" };
    case "missing":
      return { label: "文件缺失", tone: "danger" };
    default:
      return { label: "待检查", tone: "warning" };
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
  if (isFreePractice(e)) return "免费练习数据 · M1";
  if (e.dataFormat === "tickpack") {
    if (low(e.tickpackVersion) === "v4-local") return low(e.tickpackSourceType) === "csv_import" ? "CSV 导入 · 高精度实验格式" : "高精度实验格式";
    return "高精度数据包";
  }
  if (e.dataFormat === "tickbin") return e.sourceKind === "user-import" ? "CSV 导入 · 本地行情文件" : "本地行情文件";
  return "行情数据";
}

export function sourceLabel(e: LocalDataFile): string {
  if (isFreePractice(e)) return "免费一年 M1 练习数据";
  if (e.sourceKind === "user-import") return "CSV 导入";
  if (e.sourceKind === "paid-full" && e.dataFormat === "tickpack") return "官方下载高精度数据包";
  return e.packageName || "本地导入";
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
  return h > 0 ? `${h}时${m}分${s}秒` : m > 0 ? `${m}分${s}秒` : `${s}秒`;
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
  if (validMs(e.firstMs) && validMs(e.lastMs)) return `${formatDate(e.firstMs)} 至 ${formatDate(e.lastMs)}`;
  const range = (e.dataRange ?? "").trim();
  if (range) return range;
  return `${formatMonth(e.firstMs)} 至 ${formatMonth(e.lastMs)}`;
}

// ---- messages ----

const ISSUES: Array<[string[], string]> = [
  [["manifest.json", "manifest 不可用"], "数据包清单缺失或损坏：缺少 manifest.json，无法在不联网的情况下重建，请从备份恢复或重新安装当前品种"],
  [["catalog.sqlite", "catalog 记录"], "本地记录缺失或指向了不存在的路径，点修复可重建可用记录"],
  [["分片文件缺失", "大小不匹配"], "部分分片文件缺失或大小不一致，点修复后会只保留当前可用范围"],
  [["tickpack 当前无法打开"], "数据包当前无法打开，请重扫修复；如仍失败，需重新安装当前品种"],
  [["文件或目录不存在"], "本地文件已经不在原路径，请重新安装当前品种或重新导入文件"],
  [["无法在不联网的情况下重建"], "缺少数据包清单，不能离线重建，需要从备份恢复或重新安装当前品种"],
];

export function issueText(raw: string): string {
  const t = raw.trim().toLowerCase();
  if (!t) return "发现一个本地状态问题";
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
  if (message.includes("HTTP ")) return "本地数据服务暂时不可用，请稍后重试。";
  if (/json|parse/i.test(message)) return "本地数据返回内容异常，请稍后重试。";
  if (/tickbin/i.test(message)) return message.replace(/tickbin/gi, "本地行情文件");
  if (message.includes("tickpack")) return message.replaceAll("tickpack", "高精度数据包");
  if (message) return message;
  try {
    return JSON.stringify(error) ?? "未知错误";
  } catch {
    return "未知错误";
  }
}

// ---- maintenance notices ----

type Counts = Record<string, unknown>;
const count = (r: Counts, k: string) => (typeof r[k] === "number" && Number.isFinite(r[k]) ? (r[k] as number) : 0);
const SEP = "  ·  ";

export function repairNotice(r: Counts): string {
  const first = `已检查 ${count(r, "scannedTickpacks")} 个数据包`;
  const parts = [
    [count(r, "repairedAssets"), (n: number) => `已重建 ${n} 条本地记录`],
    [count(r, "repairedChunkStates"), (n: number) => `已重建 ${n} 条分片状态`],
    [count(r, "trimmedManifests"), (n: number) => `部分分片文件缺失或大小不一致，已按现有文件裁剪 ${n} 个可用清单`],
    [count(r, "staleChunkStatesRemoved"), (n: number) => `已移除 ${n} 条过期下载状态`],
    [count(r, "skippedTickpacks"), (n: number) => `${n} 个目录需要人工处理`],
  ] as const;
  const more = parts.filter(([n]) => n > 0).map(([n, f]) => f(n));
  if (more.length === 0) return `${first}，没有发现需要修复的问题。未联网，未重新下载。`;
  return `本地仓库修复完成：${[first, ...more].join(SEP)}。未联网，未重新下载。`;
}

export function cleanupNotice(r: Counts): string {
  const tail = "未联网，未删除外部手动数据，也不会删除已安装可用的 TickPack 分片。";
  const parts = [
    [count(r, "deletedCatalogAssets"), (n: number) => `已移除 ${n} 条失效本地记录`],
    [count(r, "deletedChunkStates"), (n: number) => `已清理 ${n} 条失效下载状态`],
    [count(r, "deletedPartFiles"), (n: number) => `已删除 ${n} 个未完成下载文件`],
    [count(r, "deletedDownloadDirs"), (n: number) => `已删除 ${n} 个 .downloads 临时目录`],
  ] as const;
  const listed = parts.filter(([n]) => n > 0).map(([n, f]) => f(n));
  return listed.length === 0 ? `本地仓库没有发现需要清理的残留。${tail}` : `本地仓库残留已清理：${listed.join(SEP)}。${tail}`;
}

export function deleteNotice(r: Counts): string {
  const parts = [
    count(r, "deletedCatalogAssets") > 0 ? `${count(r, "deletedCatalogAssets")} 条本地记录` : "",
    count(r, "deletedChunkStates") > 0 ? `${count(r, "deletedChunkStates")} 条下载状态` : "",
  ].filter(Boolean);
  const tail = parts.length > 0 ? `，并清理 ${parts.join("、")}。` : "。";
  const n = count(r, "deletedProjectFiles");
  if (r.deletedTickbin === true) return `已删除本地行情文件，移除 ${n} 个关联记录${tail}`;
  if (count(r, "preservedExternalFiles") > 0) return `已移除 ${n} 个记录；外部行情原文件已保留${tail}`;
  return `已移除 ${n} 个记录${tail}`;
}

/** The maintenance reply's first two errors, mapped; empty when there are none. */
export function maintenanceErrors(r: Counts): string {
  const errors = Array.isArray(r.errors) ? r.errors.filter((x): x is string => typeof x === "string") : [];
  return errors.slice(0, 2).map(issueText).join("；");
}

export function readNotes(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  for (const [k, v] of Object.entries(value)) if (typeof v === "string" && v.trim()) out[k] = v.trim().slice(0, 160);
  return out;
}

export const T = myDataTexts;
