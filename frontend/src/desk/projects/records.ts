// The projects view's reading of the replay records: progress, status, which
// are open on the desk, their order, the sections and the summary figures. Pure.
import { finite } from "../data/records";
import { recordsDeskTexts as T } from "../../i18n/recordsDesk";

export interface ProjectRecord {
  projectFilePath: string;
  tickbinPath: string;
  symbol: string;
  digits?: number | null;
  tickCount: number;
  firstMs: number;
  lastMs: number;
  cursor?: number | null;
  equityPointCount?: number | null;
  orderActionCount?: number | null;
  closeActionCount?: number | null;
  journalCount?: number | null;
  netProfit?: number | null;
  lastEquity?: number | null;
  updatedAtMs: number;
  missingTickbin: boolean;
}

export type RecordStatus = "completed" | "running" | "notStarted";

const n = (v: unknown) => (finite(v) ? v : 0);
const pathForm = (p: string) => p.replace(/\\/g, "/").toLowerCase();

export const progressOf = (r: ProjectRecord) => (r.tickCount > 0 ? n(r.cursor) / r.tickCount : 0);

export function statusOf(r: ProjectRecord): RecordStatus {
  const progress = progressOf(r);
  if (progress >= 0.995) return "completed";
  if (progress > 0 || [r.equityPointCount, r.orderActionCount, r.closeActionCount, r.journalCount].some((v) => n(v) > 0)) return "running";
  return "notStarted";
}

/**
 * Whether the record is the one on the desk: its data is open and, of the records of
 * that data (an archived earlier replay shares it), it is the one saved last.
 * Without `records` only the data is compared.
 */
export function isOpen(r: ProjectRecord, openPaths: readonly string[], records: readonly ProjectRecord[] = [r]): boolean {
  const own = pathForm(r.tickbinPath);
  if (!openPaths.some((p) => pathForm(p) === own)) return false;
  return !records.some((o) => o !== r && pathForm(o.tickbinPath) === own && o.updatedAtMs > r.updatedAtMs);
}

const STATUS_ORDER: Record<RecordStatus, number> = { running: 0, notStarted: 1, completed: 2 };

export function ordered(records: readonly ProjectRecord[], openPaths: readonly string[]): ProjectRecord[] {
  return [...records].sort(
    (a, b) =>
      Number(isOpen(b, openPaths, records)) - Number(isOpen(a, openPaths, records)) ||
      STATUS_ORDER[statusOf(a)] - STATUS_ORDER[statusOf(b)] ||
      b.updatedAtMs - a.updatedAtMs,
  );
}

export interface Section {
  key: "open" | RecordStatus;
  title: string;
  description: string;
  records: ProjectRecord[];
}

/** The sections in order, each only with records; an open record that is not running is listed twice. */
export function sections(records: readonly ProjectRecord[], openPaths: readonly string[]): Section[] {
  const all = ordered(records, openPaths);
  const open = (r: ProjectRecord) => isOpen(r, openPaths, records);
  return [
    { key: "open" as const, title: T.practisingNowTitle, description: T.practisingNowDescription, records: all.filter(open) },
    { key: "running" as const, title: T.inProgressTitle, description: T.inProgressDescription, records: all.filter((r) => statusOf(r) === "running" && !open(r)) },
    { key: "notStarted" as const, title: T.notStartedTitle, description: T.notStartedDescription, records: all.filter((r) => statusOf(r) === "notStarted") },
    { key: "completed" as const, title: T.completedTitle, description: T.completedDescription, records: all.filter((r) => statusOf(r) === "completed") },
  ].filter((s) => s.records.length > 0);
}

export function summary(records: readonly ProjectRecord[]) {
  return {
    count: records.length,
    running: records.filter((r) => statusOf(r) === "running").length,
    completed: records.filter((r) => statusOf(r) === "completed").length,
    orders: records.reduce((s, r) => s + n(r.orderActionCount), 0),
    netProfit: records.reduce((s, r) => s + n(r.netProfit), 0),
    missing: records.filter((r) => r.missingTickbin).length,
  };
}

export function money(v: number): string {
  if (!Number.isFinite(v)) return "-";
  return `$${v.toLocaleString(undefined, { maximumFractionDigits: Math.abs(v) >= 1000 ? 0 : 2 })}`;
}

export function signedMoney(v: number): string {
  if (!Number.isFinite(v)) return "-";
  return `${v < 0 ? "-" : "+"}${money(Math.abs(v))}`;
}

export function localTime(ms: number): string {
  if (!Number.isFinite(ms) || ms === 0) return "-";
  const d = new Date(ms);
  const two = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function progressText(r: ProjectRecord): string {
  const p = progressOf(r) * 100;
  return Number.isFinite(p) ? `${Math.min(100, Math.max(0, p)).toFixed(1)}%` : "0%";
}
