// Labels of the CSV import tasks shown in My data.
export interface ImportTask {
  id: string;
  symbol?: string | null;
  sourcePath?: string | null;
  sourceFileName?: string | null;
  sourceSchema?: string | null;
  sourceEncoding?: string | null;
  targetFormat?: string | null;
  outputPath?: string | null;
  performanceMode?: string | null;
  parallelWorkers?: number | null;
  status?: string | null;
  totalBytes?: number | null;
  bytesRead?: number | null;
  rowsRead?: number | null;
  rowsWritten?: number | null;
  rowsSkipped?: number | null;
  firstMs?: number | null;
  lastMs?: number | null;
  updatedAtMs?: number | null;
  lastError?: string | null;
  qualityScore?: number | null;
  qualityLabel?: string | null;
  qualityNotes?: string[] | null;
  tickDuplicateCount?: number | null;
  tickGapCount?: number | null;
  maxSpreadRaw?: number | null;
  canResume?: boolean;
  canCleanup?: boolean;
  recoveryHint?: string | null;
}

export type ChipTone = "primary" | "success" | "danger" | "warning" | "muted";

const status = (t: ImportTask) => (t.status ?? "").toLowerCase();

export function statusChip(t: ImportTask): { label: string; tone: ChipTone } {
  const table: Record<string, [string, ChipTone]> = {
    running: ["导入中", "primary"], cancelling: ["停止中", "primary"], finalizing: ["收尾", "primary"], opening: ["打开中", "primary"],
    completed: ["已完成", "success"], failed: ["失败", "danger"], interrupted: ["已中断", "warning"], cancelled: ["已停止", "muted"],
  };
  const hit = table[status(t)];
  return hit ? { label: hit[0], tone: hit[1] } : { label: t.status || "待检查", tone: "muted" };
}

export const stoppable = (t: ImportTask) => ["running", "finalizing", "opening"].includes(status(t));
export const active = (t: ImportTask) => ["running", "cancelling", "finalizing", "opening"].includes(status(t));

export function targetFormatLabel(text: string | null | undefined): string {
  const l = (text ?? "").toLowerCase();
  if (l.includes("tickpack-v4")) return "CSV 导入 · 高精度实验格式";
  if (l.includes("tickbin")) return "CSV 导入 · 本地行情文件";
  return text || "本地导入";
}

export function schemaLabel(text: string | null | undefined): string {
  const l = (text ?? "").toLowerCase();
  if (l.includes("qdm_datetime_bid_ask_volume")) return "固定列 DateTime/Bid/Ask/Volume";
  if (l.includes("ohlc")) return "历史 K线 CSV";
  if (l.includes("tick")) return "逐笔 CSV";
  return text || "来源格式待记录";
}

export function encodingName(text: string | null | undefined): string {
  const names: Record<string, string> = { "utf-16le": "UTF-16 LE", "utf-16be": "UTF-16 BE", gbk: "GBK", gb18030: "GB18030", "utf-8": "UTF-8" };
  return names[text ?? ""] ?? "自动编码";
}

export function performanceLabel(t: ImportTask): string {
  const mode = (t.performanceMode ?? "").trim();
  const key = mode.toLowerCase().replace(/[-_\s]/g, "");
  const threads = (t.parallelWorkers ?? 0) > 1 ? `${t.parallelWorkers} 线程` : "";
  const withThreads = (name: string) => (threads ? `${name} · ${threads}` : name);
  if (key === "" || key === "balanced") return withThreads("平衡导入");
  if (key === "direct") return "实验直写";
  if (["segmentparallel", "parallelsegment", "parallelmemory"].includes(key)) return withThreads("分段并行");
  return withThreads(mode);
}

export function taskPercent(t: ImportTask): number {
  if (status(t) === "completed") return 100;
  const total = t.totalBytes ?? 0;
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round(((t.bytesRead ?? 0) / total) * 100)));
}

export function qualityLine(t: ImportTask): string {
  const parts: string[] = [];
  if (typeof t.qualityScore === "number") parts.push(`${t.qualityLabel || "质量"} ${t.qualityScore}`);
  else if (t.qualityLabel) parts.push(t.qualityLabel);
  if ((t.tickGapCount ?? 0) > 0) parts.push(`时间缺口 ${t.tickGapCount}`);
  if ((t.tickDuplicateCount ?? 0) > 0) parts.push(`重复 ${t.tickDuplicateCount}`);
  if ((t.maxSpreadRaw ?? 0) > 0) parts.push(`最大点差 ${t.maxSpreadRaw}`);
  return parts.join(" · ");
}

/** The label shown instead of the buttons when no action applies. */
export function chipText(t: ImportTask): string {
  const s = status(t);
  if (s === "completed") return "已入库";
  if (s === "cancelling") return "停止中";
  if ((t.recoveryHint ?? "").includes("源 CSV 不在原路径")) return "需放回源文件";
  if (["failed", "interrupted", "cancelled"].includes(s)) return "需重新导入";
  return "无待处理";
}

export function taskDeleteNotice(r: Record<string, unknown>): string {
  const c = (k: string) => (typeof r[k] === "number" && (r[k] as number) > 0 ? (r[k] as number) : 0);
  const parts = [
    r.deletedOutput === true || r.deletedTickbin === true ? "生成数据" : "",
    c("deletedProjectFiles") ? `${c("deletedProjectFiles")} 个复盘记录` : "",
    c("deletedCatalogAssets") ? `${c("deletedCatalogAssets")} 条本地索引` : "",
    c("deletedChunkStates") ? `${c("deletedChunkStates")} 条下载状态` : "",
    c("deletedTemps") ? `${c("deletedTemps")} 个临时项` : "",
  ].filter(Boolean);
  const tail = c("preservedExternalFiles") ? `；${c("preservedExternalFiles")} 个外部文件已按安全规则保留` : "";
  return parts.length > 0 ? `已删除导入任务，并清理 ${parts.join("、")}${tail}。` : `已删除导入任务记录${tail}。`;
}
