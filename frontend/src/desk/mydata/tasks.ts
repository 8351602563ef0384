// Labels of the CSV import tasks shown in My data.
import { importTaskTexts as T } from "../../i18n/importTasks";
import { formatDateTime, formatDuration } from "./model";
import { dataDeskTexts as TT } from "../../i18n/dataDesk";

export interface ImportTask {
  id: string;
  symbol?: string | null;
  sourcePath?: string | null;
  sourceFileName?: string | null;
  sourceSchema?: string | null;
  sourceEncoding?: string | null;
  targetFormat?: string | null;
  outputPath?: string | null;
  digits?: number | null;
  priceScale?: number | null;
  timezoneOffsetMinutes?: number | null;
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
  createdAtMs?: number | null;
  updatedAtMs?: number | null;
  completedAtMs?: number | null;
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

const STATUS_TONE: Record<string, ChipTone> = {
  running: "primary", cancelling: "primary", finalizing: "primary", opening: "primary",
  completed: "success", failed: "danger", interrupted: "warning", cancelled: "muted",
};

export function statusChip(t: ImportTask): { label: string; tone: ChipTone } {
  const s = status(t);
  return STATUS_TONE[s] ? { label: T.status[s], tone: STATUS_TONE[s] } : { label: t.status || T.statusUnknown, tone: "muted" };
}

export const stoppable = (t: ImportTask) => ["running", "finalizing", "opening"].includes(status(t));
export const active = (t: ImportTask) => ["running", "cancelling", "finalizing", "opening"].includes(status(t));

export function targetFormatLabel(text: string | null | undefined): string {
  const l = (text ?? "").toLowerCase();
  if (l.includes("tickpack-v4")) return T.formatV4;
  if (l.includes("tickbin")) return T.formatTickbin;
  return text || T.formatOther;
}

export function schemaLabel(text: string | null | undefined): string {
  const l = (text ?? "").toLowerCase();
  if (l.includes("qdm_datetime_bid_ask_volume")) return T.schemaQdm;
  if (l.includes("ohlc")) return T.schemaOhlc;
  if (l.includes("tick")) return T.schemaTick;
  return text || T.schemaUnknown;
}

export function encodingName(text: string | null | undefined): string {
  const names: Record<string, string> = { "utf-16le": "UTF-16 LE", "utf-16be": "UTF-16 BE", gbk: "GBK", gb18030: "GB18030", "utf-8": "UTF-8" };
  return names[text ?? ""] ?? T.encodingAuto;
}

export function performanceLabel(t: ImportTask): string {
  const mode = (t.performanceMode ?? "").trim();
  const key = mode.toLowerCase().replace(/[-_\s]/g, "");
  const threads = (t.parallelWorkers ?? 0) > 1 ? T.threads(t.parallelWorkers ?? 0) : "";
  const withThreads = (name: string) => (threads ? `${name} · ${threads}` : name);
  if (key === "" || key === "balanced") return withThreads(T.perfBalanced);
  if (key === "direct") return T.perfDirect;
  if (["segmentparallel", "parallelsegment", "parallelmemory"].includes(key)) return withThreads(T.perfParallel);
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
  if (typeof t.qualityScore === "number") parts.push(`${t.qualityLabel || T.quality} ${t.qualityScore}`);
  else if (t.qualityLabel) parts.push(t.qualityLabel);
  if ((t.tickGapCount ?? 0) > 0) parts.push(T.gaps(t.tickGapCount ?? 0));
  if ((t.tickDuplicateCount ?? 0) > 0) parts.push(T.duplicates(t.tickDuplicateCount ?? 0));
  if ((t.maxSpreadRaw ?? 0) > 0) parts.push(T.maxSpread(t.maxSpreadRaw ?? 0));
  return parts.join(" · ");
}

/** The label shown instead of the buttons when no action applies. */
export function chipText(t: ImportTask): string {
  const s = status(t);
  if (s === "completed") return T.chipStored;
  if (s === "cancelling") return T.chipStopping;
  if ((t.recoveryHint ?? "").includes(T.sourceMissingMarker)) return T.chipPutBack;
  if (["failed", "interrupted", "cancelled"].includes(s)) return T.chipReimport;
  return T.chipNothing;
}

export function taskDeleteNotice(r: Record<string, unknown>): string {
  const c = (k: string) => (typeof r[k] === "number" && (r[k] as number) > 0 ? (r[k] as number) : 0);
  const P = T.deletedParts;
  const parts = [
    r.deletedOutput === true || r.deletedTickbin === true ? P.output : "",
    c("deletedProjectFiles") ? P.projects(c("deletedProjectFiles")) : "",
    c("deletedCatalogAssets") ? P.catalog(c("deletedCatalogAssets")) : "",
    c("deletedChunkStates") ? P.chunks(c("deletedChunkStates")) : "",
    c("deletedTemps") ? P.temps(c("deletedTemps")) : "",
  ].filter(Boolean);
  const tail = c("preservedExternalFiles") ? T.deletedPreserved(c("preservedExternalFiles")) : "";
  return parts.length > 0 ? T.deletedWith(parts.join(TT.listSeparator), tail) : T.deletedRecord(tail);
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The time the import took: up to completion, or up to the last update while unfinished. */
export function taskElapsed(t: ImportTask): string {
  const start = t.createdAtMs;
  const end = finite(t.completedAtMs) ? t.completedAtMs : t.updatedAtMs;
  if (!finite(start) || !finite(end) || !(end > start)) return "-";
  return formatDuration(end - start);
}

/** The labelled cells of a task's details. */
export function taskDetailCells(t: ImportTask): Array<[string, string]> {
  const shown = (v: unknown) => (finite(v) ? String(v) : "-");
  return [
    [T.cellId, t.id],
    [T.cellCreated, formatDateTime(t.createdAtMs)],
    [T.cellCompleted, finite(t.completedAtMs) ? formatDateTime(t.completedAtMs) : "-"],
    [T.cellElapsed, taskElapsed(t)],
    [T.cellDigits, T.digitsValue(shown(t.digits), shown(t.priceScale))],
    [T.cellTimezone, T.timezoneValue(shown(t.timezoneOffsetMinutes))],
    [T.cellSource, t.sourcePath || "-"],
    [T.cellOutput, t.outputPath || T.outputPending],
  ];
}

/** What the user can do next with a task, and the tone of that note. */
export function nextStep(t: ImportTask): { text: string; tone: ChipTone } {
  const s = status(t);
  const resumable = t.canResume === true;
  const N = T.next;
  switch (s) {
    case "completed":
      return { text: N.completed, tone: "success" };
    case "running":
      return { text: (t.targetFormat ?? "").toLowerCase().includes("tickbin") ? N.runningTickbin : N.running, tone: "muted" };
    case "cancelling":
    case "finalizing":
    case "opening":
      return { text: N[s], tone: "muted" };
    case "failed":
      return { text: resumable ? N.failedResumable : N.failed, tone: "danger" };
    case "interrupted":
      return { text: resumable ? N.interruptedResumable : N.interrupted, tone: "warning" };
    case "cancelled":
      return { text: resumable ? N.cancelledResumable : N.cancelled, tone: "warning" };
    default:
      return { text: t.recoveryHint || N.other, tone: "muted" };
  }
}

export function resumeRule(t: ImportTask): string {
  if (status(t) === "completed") return T.resumeRule.completed;
  if (t.canResume) return (t.targetFormat ?? "").toLowerCase().includes("tickpack-v4") ? T.resumeRule.v4 : T.resumeRule.other;
  return t.recoveryHint || T.resumeRule.none;
}

export function cleanupRule(t: ImportTask): string {
  if (status(t) === "completed") return T.cleanupRule.completed;
  if (t.canCleanup) return T.cleanupRule.cleanable;
  if (stoppable(t)) return T.cleanupRule.running;
  return T.cleanupRule.none;
}
