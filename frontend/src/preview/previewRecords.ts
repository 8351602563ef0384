// The records the browser preview keeps and normalises: application settings,
// account settings, the data-center state with its products, and the fixed
// sample records (import task, local data entries, health report).
import { DOWNLOAD_HOST, FREE_DATA_PATH, FREE_MANIFEST_URL } from "../wire/records";
import { DEFAULT_COST_MODEL, type CostModel } from "./brokerEngine";

import { DEFAULT_APP_SETTINGS as PAGE_DEFAULTS, GRANULARITIES } from "../lib/appSettingsDefaults";

export { GRANULARITIES };

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const trimmed = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const asObject = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

// ---- application settings ----

export interface AppSettings {
  version: number;
  lang: string;
  theme: string;
  defaultInitialBalance: number;
  defaultOrderVolume: number;
  defaultGranularity: string;
  defaultPositionMode: string;
  defaultPlaybackSpeed: number;
  autosaveSeconds: number;
  soundEnabled: boolean;
  dataRepositoryDir: string;
}

export const DEFAULT_APP_SETTINGS: AppSettings = { ...PAGE_DEFAULTS };

export function normaliseAppSettings(given: unknown): AppSettings {
  const s = { ...DEFAULT_APP_SETTINGS, ...asObject(given) } as Record<string, unknown>;
  const positive = (v: unknown, fallback: number) => (isNum(v) && v > 0 ? v : fallback);
  const dir = typeof s.dataRepositoryDir === "string" ? s.dataRepositoryDir.trim().replace(/^"+|"+$/g, "") : "";
  return {
    version: 1,
    lang: s.lang === "en" ? "en" : "zh",
    theme: s.theme === "light" || s.theme === "dark" ? s.theme : "system",
    defaultInitialBalance: positive(s.defaultInitialBalance, 10000),
    defaultOrderVolume: clamp(positive(s.defaultOrderVolume, 0.1), 0.01, 100),
    defaultGranularity: (GRANULARITIES as readonly unknown[]).includes(s.defaultGranularity)
      ? (s.defaultGranularity as string)
      : "4h",
    defaultPositionMode: s.defaultPositionMode === "netting" ? "netting" : "hedging",
    defaultPlaybackSpeed: clamp(positive(s.defaultPlaybackSpeed, 1), 0.25, 100),
    autosaveSeconds: clamp(Math.floor(isNum(s.autosaveSeconds) ? s.autosaveSeconds : 5), 2, 120),
    soundEnabled: Boolean(s.soundEnabled),
    dataRepositoryDir: dir,
  };
}

// ---- account settings ----

export interface AccountSettings {
  initialBalance: number;
  positionMode: "hedging" | "netting";
  costModel: CostModel;
}

export function defaultAccountSettings(app: AppSettings): AccountSettings {
  return {
    initialBalance: app.defaultInitialBalance,
    positionMode: app.defaultPositionMode === "netting" ? "netting" : "hedging",
    costModel: { ...DEFAULT_COST_MODEL },
  };
}

export function normaliseAccountSettings(given: unknown): AccountSettings {
  const s = asObject(given);
  const c = { ...DEFAULT_COST_MODEL, ...asObject(s.costModel) } as Record<string, unknown>;
  const num = (v: unknown, ok: (n: number) => boolean, fallback: number) => (isNum(v) && ok(v) ? v : fallback);
  const weekday = c.tripleSwapWeekday;
  return {
    initialBalance: num(s.initialBalance, (n) => n > 0, 10000),
    positionMode: s.positionMode === "netting" ? "netting" : "hedging",
    costModel: {
      contractSize: clamp(num(c.contractSize, (n) => n > 0, 100000), 1, 1_000_000_000),
      leverage: clamp(num(c.leverage, (n) => n >= 1, 100), 1, 10000),
      commissionPerLotSide: num(c.commissionPerLotSide, (n) => n >= 0, 0),
      slippagePoints: num(c.slippagePoints, (n) => n >= 0, 0),
      swapLongPerLot: clamp(num(c.swapLongPerLot, () => true, 0), -1_000_000, 1_000_000),
      swapShortPerLot: clamp(num(c.swapShortPerLot, () => true, 0), -1_000_000, 1_000_000),
      tripleSwapWeekday: isNum(weekday) && weekday >= 1 && weekday <= 7 ? Math.trunc(weekday) : 3,
      pointSize: num(c.pointSize, (n) => n > 0, 0.00001),
      stopOutLevel: num(c.stopOutLevel, (n) => n >= 0, 50),
    },
  };
}

// ---- data center ----

/** The built-in table of downloadable products (no download details). */
const BUILT_IN: [string, string, string, number, number, string, string, string][] = [
  ["AUDUSD", "澳元/美元", "外汇直盘", 5, 341161958, "2003-08-03T21:00:07.389Z", "2026-05-31T23:59:59.521Z", "2003.08.03–2026.05.31"],
  ["EURUSD", "欧元/美元", "外汇直盘", 5, 453493941, "2003-05-04T21:00:00.914Z", "2026-05-31T23:59:38.349Z", "2003.05.04–2026.05.31"],
  ["GBPUSD", "英镑/美元", "外汇直盘", 5, 412233948, "2003-05-04T21:00:00.773Z", "2026-05-31T23:59:59.938Z", "2003.05.04–2026.05.31"],
  ["NAS100", "纳斯达克100", "主要指数", 5, 628101681, "2011-09-18T21:53:36.843Z", "2026-05-31T23:59:59.872Z", "2011.09.18–2026.05.31"],
  ["NZDUSD", "纽元/美元", "外汇直盘", 5, 246858050, "2003-08-03T21:00:00.203Z", "2026-05-31T23:59:58.623Z", "2003.08.03–2026.05.31"],
  ["SPX500", "标普500", "主要指数", 5, 180048498, "2011-09-18T21:53:35.725Z", "2026-05-31T23:59:59.840Z", "2011.09.18–2026.05.31"],
  ["UKOIL", "布伦特原油", "能源", 5, 118920543, "2010-12-02T01:00:33.111Z", "2026-05-29T20:59:59.473Z", "2010.12.02–2026.05.29"],
  ["US30", "道琼斯30", "主要指数", 5, 411661318, "2011-09-18T21:53:34.839Z", "2026-05-31T23:59:59.637Z", "2011.09.18–2026.05.31"],
  ["USDCAD", "美元/加元", "外汇直盘", 5, 301709974, "2003-08-03T21:00:01.482Z", "2026-05-31T23:59:57.136Z", "2003.08.03–2026.05.31"],
  ["USDCHF", "美元/瑞郎", "外汇直盘", 5, 270214487, "2003-08-03T21:07:08.863Z", "2026-05-31T23:59:56.699Z", "2003.08.03–2026.05.31"],
  ["USDJPY", "美元/日元", "外汇直盘", 3, 389827746, "2003-05-04T21:00:00.626Z", "2026-05-31T23:59:57.301Z", "2003.05.04–2026.05.31"],
  ["XAGUSD", "白银/美元", "贵金属", 3, 234346765, "2003-08-03T22:00:02.597Z", "2026-05-31T23:59:59.571Z", "2003.08.03–2026.05.31"],
  ["XAUUSD", "黄金/美元", "贵金属", 3, 700959027, "2003-08-03T21:16:00.934Z", "2026-05-31T23:59:58.982Z", "2003.08.03–2026.05.31"],
];

export type DataCenterProductRecord = Record<string, unknown> & { symbol: string };

export interface DataCenterState {
  version: number;
  endpoint: string;
  products: DataCenterProductRecord[];
  updatedAtMs: number;
  lastSyncAtMs: number | null;
  lastSyncError: string | null;
}

export function serverProducts(now: number): DataCenterProductRecord[] {
  return BUILT_IN.map(([symbol, name, group, digits, tickCount, first, last, range]) => ({
    symbol,
    displayName: name,
    group,
    enabled: true,
    source: "server",
    digits,
    tickCount,
    firstMs: Date.parse(first),
    lastMs: Date.parse(last),
    downloadUrl: null,
    fileSize: null,
    sha256: null,
    tickbinSha256: null,
    packageName: null,
    dataRange: range,
    format: "tickpack-v1",
    fullPackage: null,
    yearPackages: [],
    coverage: null,
    updatedAtMs: now,
  }));
}

const FREE_SYMBOLS = ["XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "US30", "NAS100", "SPX500", "UKOIL"];

export function freeM1Products(now: number): DataCenterProductRecord[] {
  return FREE_SYMBOLS.map((symbol) => {
    const row = BUILT_IN.find((r) => r[0] === symbol);
    const packageName = `${symbol}_M1_2025-06-01_2026-05-31.tickbin`;
    return {
      symbol,
      displayName: row?.[1] ?? symbol,
      group: row?.[2] ?? "免费练习",
      enabled: true,
      source: "free-m1",
      digits: row?.[3] ?? 5,
      tickCount: 360000,
      firstMs: Date.UTC(2025, 5, 1, 21),
      lastMs: Date.UTC(2026, 4, 31, 23, 59, 59, 999),
      packageName,
      downloadUrl: `${DOWNLOAD_HOST}${FREE_DATA_PATH}${packageName}`,
      fileSize: 36700160,
      sha256: null,
      tickbinSha256: null,
      dataRange: "2025.06 至 2026.05",
      format: "M1 tickbin",
      fullPackage: null,
      yearPackages: [],
      coverage: null,
      updatedAtMs: now,
    };
  });
}

export function defaultDataCenter(now: number): DataCenterState {
  return {
    version: 1,
    endpoint: FREE_MANIFEST_URL,
    products: [...serverProducts(now), ...freeM1Products(now)],
    updatedAtMs: now,
    lastSyncAtMs: null,
    lastSyncError: null,
  };
}

export function normaliseSymbol(v: unknown): string {
  return trimmed(v)
    .toUpperCase()
    .replace(/[^A-Z0-9._/#-]/g, "")
    .slice(0, 32);
}

function textOrNull(v: unknown, max: number): string | null {
  const t = trimmed(v).slice(0, max);
  return t === "" ? null : t;
}

function digest(v: unknown): string | null {
  const t = trimmed(v).replace(/[\s-]/g, "").toUpperCase().slice(0, 64);
  return t === "" ? null : t;
}

const positiveOrNull = (v: unknown) => (isNum(v) && v > 0 ? v : null);

function packageOf(v: unknown): Record<string, unknown> | null {
  const p = asObject(v);
  const out = {
    file: textOrNull(p.file, 240),
    downloadUrl: textOrNull(p.downloadUrl, 400),
    packageName: textOrNull(p.packageName, 120),
    objectKey: textOrNull(p.objectKey, 400),
    cosKey: textOrNull(p.cosKey, 400),
    fileSize: positiveOrNull(p.fileSize),
    sha256: digest(p.sha256),
    manifestSha256: digest(p.manifestSha256),
  };
  return Object.values(out).every((x) => x === null) ? null : out;
}

function coverageOf(v: unknown): Record<string, unknown> | null {
  const c = asObject(v);
  const ranges = (Array.isArray(c.missingRanges) ? c.missingRanges : [])
    .map((r) => {
      if (typeof r === "string") return r.trim().slice(0, 32);
      const o = asObject(r);
      const from = trimmed(o.from ?? o.start ?? o.month);
      const to = trimmed(o.to ?? o.end);
      if (!from && !to) return "";
      return (from && to && from !== to ? `${from} to ${to}` : from || to).slice(0, 32);
    })
    .filter((r) => r !== "")
    .slice(0, 12);
  const out = {
    presentMonthCount: positiveOrNull(c.presentMonthCount),
    calendarMonthCount: positiveOrNull(c.calendarMonthCount),
    missingMonthCount: positiveOrNull(c.missingMonthCount),
    missingRanges: ranges,
    firstMonth: textOrNull(c.firstMonth, 16),
    lastMonth: textOrNull(c.lastMonth, 16),
  };
  const empty = ranges.length === 0 && Object.entries(out).every(([k, x]) => k === "missingRanges" || x === null);
  return empty ? null : out;
}

export function normaliseProduct(given: unknown, now: number): DataCenterProductRecord | null {
  const p = asObject(given);
  const symbol = normaliseSymbol(p.symbol);
  if (!symbol) return null;
  const source = ["server", "free-m1", "builtin-m1-1y", "free-practice"].includes(p.source as string) ? p.source : "manual";
  const years = (Array.isArray(p.yearPackages) ? p.yearPackages : [])
    .map((y) => {
      const o = asObject(y);
      if (!(Number.isInteger(o.year) && (o.year as number) >= 1900 && (o.year as number) <= 2200)) return null;
      const ids = (v: unknown) =>
        (Array.isArray(v) ? v : []).map((x) => trimmed(x).slice(0, 160)).filter((x) => x !== "");
      const tickChunkIds = ids(o.tickChunkIds);
      const barChunkIds = ids(o.barChunkIds);
      if (tickChunkIds.length === 0 && barChunkIds.length === 0) return null;
      return { year: o.year, ...(packageOf(o) ?? {}), tickChunkIds, barChunkIds };
    })
    .filter((y) => y !== null);
  return {
    symbol,
    displayName: trimmed(p.displayName).slice(0, 80) || symbol,
    group: trimmed(p.group).slice(0, 60) || "默认",
    enabled: p.enabled !== false,
    source,
    digits: positiveOrNull(p.digits),
    tickCount: positiveOrNull(p.tickCount),
    firstMs: positiveOrNull(p.firstMs),
    lastMs: positiveOrNull(p.lastMs),
    downloadUrl: trimmed(p.downloadUrl).slice(0, 400),
    fileSize: positiveOrNull(p.fileSize),
    sha256: digest(p.sha256),
    tickbinSha256: digest(p.tickbinSha256),
    packageName: textOrNull(p.packageName, 120),
    dataRange: textOrNull(p.dataRange, 80),
    format: textOrNull(p.format, 32),
    fullPackage: packageOf(p.fullPackage),
    yearPackages: years,
    coverage: coverageOf(p.coverage),
    updatedAtMs: isNum(p.updatedAtMs) ? p.updatedAtMs : now,
  };
}

export function normaliseDataCenter(given: unknown, now: number): DataCenterState {
  const s = asObject(given);
  const bySymbol = new Map<string, DataCenterProductRecord>();
  for (const raw of Array.isArray(s.products) ? s.products : []) {
    const p = normaliseProduct(raw, now);
    if (p) bySymbol.set(p.symbol, p);
  }
  return {
    version: 1,
    endpoint: trimmed(s.endpoint) || FREE_MANIFEST_URL,
    products: [...bySymbol.values()].sort((a, b) => (a.symbol < b.symbol ? -1 : a.symbol > b.symbol ? 1 : 0)),
    updatedAtMs: isNum(s.updatedAtMs) ? s.updatedAtMs : now,
    lastSyncAtMs: isNum(s.lastSyncAtMs) ? s.lastSyncAtMs : null,
    lastSyncError: trimmed(s.lastSyncError) || null,
  };
}

// ---- quality ----

export function qualitySummary(score: number, notes: string[]) {
  return { score, label: score >= 90 ? "健康" : score >= 70 ? "需关注" : "异常", notes };
}
