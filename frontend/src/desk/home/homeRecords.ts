// The home workbench's reading of the local practice records: recent records,
// the latest available one, progress, ranges, ages, source badges and the
// summary metrics. Pure.
import { homeTexts as T } from "../../i18n/home";
import { finite } from "../data/records";

export interface HomeRecord {
  id?: number;
  projectFilePath?: string;
  symbol: string;
  displayName?: string | null;
  dataFormat?: string | null;
  sourceKind?: string | null;
  packageName?: string | null;
  tickCount: number;
  firstMs: number;
  lastMs: number;
  cursor?: number | null;
  tradeCount?: number | null;
  orderActionCount?: number | null;
  journalCount?: number | null;
  netProfit?: number | null;
  updatedAtMs?: number;
  path: string;
  missingTickbin?: boolean;
}

export const RECENT_KEY = "vomar.home.recent-projects.v1";
export const RECENT_LIMIT = 8;

type Obj = Record<string, unknown>;
const isSummary = (v: unknown): v is Obj & { projectFilePath: string; tickbinPath: string; symbol: string } =>
  !!v &&
  typeof v === "object" &&
  ["projectFilePath", "tickbinPath", "symbol"].every((k) => typeof (v as Obj)[k] === "string") &&
  ["tickCount", "firstMs", "lastMs", "updatedAtMs"].every((k) => finite((v as Obj)[k]));

/** Project-file summaries that count; anything else is left out. */
export function readSummaries(value: unknown): Obj[] {
  return Array.isArray(value) ? value.filter(isSummary) : [];
}

export function readRecent(raw: string | null): Obj[] {
  try {
    return readSummaries(JSON.parse(raw ?? "[]")).slice(0, RECENT_LIMIT);
  } catch {
    return [];
  }
}

export const recentText = (files: readonly Obj[]) => JSON.stringify(readSummaries(files).slice(0, RECENT_LIMIT));

export function homeRecords(projectFiles: readonly Obj[], openProjects: readonly Obj[]): HomeRecord[] {
  if (projectFiles.length) {
    return readSummaries(projectFiles)
      .map((f) => ({ ...(f as unknown as HomeRecord), path: String(f.tickbinPath), missingTickbin: f.missingTickbin === true }))
      .sort((a, b) => (b.updatedAtMs ?? 0) - (a.updatedAtMs ?? 0));
  }
  return openProjects
    .filter((p) => typeof p.path === "string")
    .map((p) => ({
      id: p.id as number,
      symbol: String(p.symbol ?? ""),
      tickCount: Number(p.tickCount) || 0,
      firstMs: Number(p.firstMs),
      lastMs: Number(p.lastMs),
      path: p.path as string,
    }));
}

export function progressPercent(r: HomeRecord): number {
  const cursor = r.cursor ?? 0;
  if (!finite(cursor) || cursor <= 0 || r.tickCount <= 0) return 0;
  return Math.min(100, Math.max(0, (cursor / r.tickCount) * 100));
}

export const progressLabel = (r: HomeRecord | null) => {
  const p = r ? progressPercent(r) : 0;
  return p === 0 ? T.notStarted : `${Math.round(p)}%`;
};

const utcDay = (ms: number) => {
  const d = new Date(ms);
  const two = (x: number) => String(x).padStart(2, "0");
  return `${d.getUTCFullYear()}.${two(d.getUTCMonth() + 1)}.${two(d.getUTCDate())}`;
};

export function dataRange(r: HomeRecord): string {
  const ok = (v: number) => finite(v) && !Number.isNaN(new Date(v).getTime());
  return ok(r.firstMs) && ok(r.lastMs) ? T.range(utcDay(r.firstMs), utcDay(r.lastMs)) : T.rangeUnknown;
}

export function relativeAge(ms: number | undefined, now: number): string {
  if (!ms || !finite(ms)) return T.neverOpened;
  const age = Math.max(0, now - ms);
  const minute = 60_000, hour = 60 * minute, day = 24 * hour;
  if (age < minute) return T.justNow;
  if (age < hour) return T.minutesAgo(Math.max(1, Math.floor(age / minute)));
  if (age < day) return T.hoursAgo(Math.max(1, Math.floor(age / hour)));
  if (age < 7 * day) return T.daysAgo(Math.max(1, Math.floor(age / day)));
  const d = new Date(ms);
  const two = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}.${two(d.getMonth() + 1)}.${two(d.getDate())}`;
}

export function sourceBadge(r: HomeRecord): string {
  const text = [r.sourceKind, r.packageName, r.path].filter(Boolean).join(" ").toLowerCase();
  if (["free", "practice", "builtin-m1"].some((w) => text.includes(w))) return T.sourceFree;
  if (r.dataFormat === "tickpack" || text.includes("tickpack") || text.includes("高精度")) return T.sourcePrecise;
  if (text.includes("user-import") || text.includes("csv")) return T.sourceCsv;
  return T.sourceLocal;
}

export function metrics(available: readonly HomeRecord[], latest: HomeRecord | null): [string, string, string?][] {
  const group = (v: number) => Math.round(v).toLocaleString();
  const out: [string, string, string?][] = [
    [T.metricRecords, T.metricRecordCount(available.length)],
    [T.metricTrades, group(available.reduce((s, r) => s + (r.tradeCount ?? r.orderActionCount ?? 0), 0))],
    [T.metricJournal, group(available.reduce((s, r) => s + (r.journalCount ?? 0), 0))],
  ];
  const profits = available.map((r) => r.netProfit).filter(finite);
  if (profits.length) {
    const sum = profits.reduce((s, v) => s + v, 0);
    const abs = Math.abs(sum).toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    out.push([T.metricNet, `${sum > 0 ? "+$" : sum < 0 ? "-$" : "$"}${abs}`, sum > 0 ? "positive" : sum < 0 ? "negative" : undefined]);
  } else {
    out.push([T.metricProgress, latest ? progressLabel(latest) : T.notStarted]);
  }
  return out;
}
