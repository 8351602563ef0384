// Texts of the local data details dialog derived from an entry and from the
// backend's repair and rebuild replies.
import type { LocalDataFile } from "../../lib/localData/entry";
import { BAR_TIMEFRAMES, formatCount, isImportedColumnar, rangeText, timeframeSet, type AssetState } from "./model";

const n = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const present = (v: unknown) => typeof v === "number" && Number.isFinite(v);

export function completenessText(e: LocalDataFile): string {
  if (e.dataFormat !== "tickpack") return "无需拆分";
  const parts = [
    present(e.availableChunks) || present(e.totalChunks) ? `${formatCount(n(e.availableChunks))}/${formatCount(present(e.totalChunks) ? n(e.totalChunks) : n(e.availableChunks))} 项` : "待检查",
  ];
  if (n(e.pendingChunks) > 0) parts.push(`断点 ${n(e.pendingChunks)}`);
  if (n(e.failedChunks) > 0) parts.push(`失败 ${n(e.failedChunks)}`);
  return parts.join(" · ");
}

export function barCacheSets(e: LocalDataFile) {
  return { available: timeframeSet(e.availableBarTimeframes), building: timeframeSet(e.buildingBarTimeframes), failed: timeframeSet(e.failedBarTimeframes) };
}

export function tickBarText(e: LocalDataFile): string {
  if (e.dataFormat !== "tickpack") return "无需拆分";
  const tick = present(e.tickChunks) || present(e.availableTickChunks) ? `tick ${n(e.availableTickChunks)}/${n(e.tickChunks)}` : "tick 待检查";
  let bar = present(e.barChunks) || present(e.availableBarChunks) ? `bar ${n(e.availableBarChunks)}/${n(e.barChunks)}` : "bar 待检查";
  if (isImportedColumnar(e)) {
    const { available, building, failed } = barCacheSets(e);
    const ready = Math.min(9, available.size > 0 ? available.size : n(e.availableBarChunks));
    const state = failed.size > 0 ? `高周期失败 ${failed.size}` : ready >= 9 ? "全周期就绪" : building.size > 0 || ready > 0 ? "高周期后台生成中" : "等待 K线缓存";
    bar = `bar ${ready}/9 · ${state}`;
  }
  return `${tick} · ${bar}`;
}

/** The rebuild is offered when a timeframe failed, else while none is building and some are missing. */
export function rebuildOffered(e: LocalDataFile): boolean {
  if (!isImportedColumnar(e) || e.missingTickbin) return false;
  const { available, building, failed } = barCacheSets(e);
  if (failed.size > 0) return true;
  if (building.size > 0) return false;
  return BAR_TIMEFRAMES.filter((tf) => available.has(tf)).length < 9;
}

export function stateExplanation(e: LocalDataFile, state: AssetState): string {
  switch (state) {
    case "complete":
      return "这份数据已经完整安装，可以直接新建复盘。";
    case "partial":
      return `这份数据只安装了部分时间段，目前可用范围是 ${rangeText(e)}。未覆盖月份会在复盘时提示，不会假装完整。`;
    case "failed":
      return (e.warehouseIssues ?? []).some((i) => /manifest/i.test(i))
        ? "数据包清单缺失或损坏：缺少 manifest.json，无法在不联网的情况下重建。请重新安装当前品种，或从备份恢复完整数据包目录。"
        : "本地记录和实际文件不一致。可以点“重扫修复”重建本地索引；这个动作不会联网下载。";
    case "missing":
      return "软件记录还在，但原始数据文件已不在本机路径。请去数据中心重新安装当前品种，或重新导入文件。";
    default:
      return "这份数据还没有完成本地检查。点“扫描本地仓库”刷新状态。";
  }
}

type Reply = Record<string, unknown>;
const num = (r: Reply, k: string) => n(r[k] as number);

export function assetRepairNotice(r: Reply): string {
  const symbol = String(r.symbol ?? "");
  if (r.dataFormat !== "tickpack") return `${symbol} 已完成本地记录检查。`;
  const parts: string[] = [];
  parts.push(present(r.completedChunks) || present(r.totalChunks) ? `${num(r, "completedChunks")}/${present(r.totalChunks) ? num(r, "totalChunks") : num(r, "completedChunks")} 项` : "下载状态已检查");
  if (num(r, "pendingChunks") > 0) parts.push(`未完成 ${num(r, "pendingChunks")}`);
  if (num(r, "failedChunks") > 0) parts.push(`失败 ${num(r, "failedChunks")}`);
  if (num(r, "repairedFailedChunks") > 0) parts.push(`已恢复 ${num(r, "repairedFailedChunks")} 个失败项`);
  if (num(r, "staleChunkStatesRemoved") > 0) parts.push(`已清理 ${num(r, "staleChunkStatesRemoved")} 条过期状态`);
  if (r.manifestTrimmed === true) parts.push("已按现有数据裁剪可用范围");
  if (r.catalogAssetRefreshed === true) parts.push("已重建本地记录");
  if (num(r, "repairedFailedChunks") > 0 || num(r, "staleChunkStatesRemoved") > 0) parts.push("分片状态已同步");
  return `${symbol} 本地数据已重扫：${parts.join(" · ")}。未联网，未重新下载。`;
}

export function rebuildNotice(r: Reply): string {
  const list = (k: string) => (Array.isArray(r[k]) ? (r[k] as unknown[]).map(String) : []);
  const built = list("builtTimeframes");
  const failed = list("failedBarTimeframes");
  return `${String(r.symbol ?? "")} K线缓存已重建：新增 ${built.length > 0 ? built.join("/") : "无需新增"}，当前就绪 ${list("availableBarTimeframes").length}/9${failed.length > 0 ? `，失败 ${failed.join("/")}` : ""}。未扫描 CSV，未重新导入。`;
}
