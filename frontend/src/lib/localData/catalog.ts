// The downloadable data products: the built-in table, the symbol-category
// rules, and the reader of the public data catalog on the maker's web site.
// Products read from the public catalog never carry download details: those
// come only from the backend's own data-center catalog.
import { dataDeskTexts as T } from "../../i18n/dataDesk";

export const CATEGORIES = ["外汇直盘", "贵金属", "能源", "主要指数", "外汇交叉盘"] as const;
export type Category = (typeof CATEGORIES)[number];

export const CATEGORY_TABS: ReadonlyArray<{ value: "all" | Category; label: string }> = [
  { value: "all", label: T.categoryTabs.all },
  { value: "外汇直盘", label: T.categoryTabs.direct },
  { value: "贵金属", label: T.categoryTabs.metals },
  { value: "能源", label: T.categoryTabs.energy },
  { value: "主要指数", label: T.categoryTabs.indices },
  { value: "外汇交叉盘", label: T.categoryTabs.crosses },
];

export const DEFAULT_TIMEFRAMES = ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1"];

export interface PackageRef {
  file: string | null;
  downloadUrl: string | null;
  packageName: string | null;
  objectKey: string | null;
  cosKey: string | null;
  fileSize: number | null;
  sha256: string | null;
  manifestSha256: string | null;
}

export interface YearPackage extends PackageRef {
  year: number;
  tickChunkIds: string[];
  barChunkIds: string[];
}

export interface Coverage {
  firstMonth: string | null;
  lastMonth: string | null;
  presentMonthCount: number | null;
  calendarMonthCount: number | null;
  missingMonthCount: number | null;
  missingRanges: string[];
}

export interface DataProduct {
  symbol: string;
  name: string;
  category: Category;
  accuracy: string;
  period: string;
  timeframes: string[];
  updatedAt: string;
  precisionLabel: string;
  fileSizeLabel: string;
  downloadUrl: string | null;
  fileSize: number | null;
  sha256: string | null;
  tickbinSha256: string | null;
  packageName: string | null;
  dataRange: string | null;
  format: string | null;
  fullPackage: PackageRef | null;
  yearPackages: YearPackage[];
  digits: number | null;
  tickCount: number | null;
  firstMs: number | null;
  lastMs: number | null;
  coverage: Coverage | null;
}

// symbol, name, category, first, last, digits, size label, ticks, first tick, last tick, present, calendar, missing
type Row = [string, string, Category, string, string, number, string, number, string, string, number, number, string[]];

const BUILT_IN_ROWS: Row[] = [
  ["AUDUSD", "澳元/美元", "外汇直盘", "2003.08.03", "2026.05.31", 5, "约 2.40 GB 分片包", 341161958, "2003-08-03T21:00:07.389Z", "2026-05-31T23:59:59.521Z", 274, 274, []],
  ["EURUSD", "欧元/美元", "外汇直盘", "2003.05.04", "2026.05.31", 5, "约 3.03 GB 分片包", 453493941, "2003-05-04T21:00:00.914Z", "2026-05-31T23:59:38.349Z", 277, 277, []],
  ["GBPUSD", "英镑/美元", "外汇直盘", "2003.05.04", "2026.05.31", 5, "约 2.88 GB 分片包", 412233948, "2003-05-04T21:00:00.773Z", "2026-05-31T23:59:59.938Z", 277, 277, []],
  ["NAS100", "纳斯达克100", "主要指数", "2011.09.18", "2026.05.31", 5, "约 5.92 GB 分片包", 628101681, "2011-09-18T21:53:36.843Z", "2026-05-31T23:59:59.872Z", 174, 177, ["2011-10 至 2011-12"]],
  ["NZDUSD", "纽元/美元", "外汇直盘", "2003.08.03", "2026.05.31", 5, "约 1.76 GB 分片包", 246858050, "2003-08-03T21:00:00.203Z", "2026-05-31T23:59:58.623Z", 274, 274, []],
  ["SPX500", "标普500", "主要指数", "2011.09.18", "2026.05.31", 5, "约 1.65 GB 分片包", 180048498, "2011-09-18T21:53:35.725Z", "2026-05-31T23:59:59.840Z", 174, 177, ["2011-10 至 2011-12"]],
  ["UKOIL", "布伦特原油", "能源", "2010.12.02", "2026.05.29", 5, "约 0.80 GB 分片包", 118920543, "2010-12-02T01:00:33.111Z", "2026-05-29T20:59:59.473Z", 172, 186, ["2011-11 至 2012-12"]],
  ["US30", "道琼斯30", "主要指数", "2011.09.18", "2026.05.31", 5, "约 3.73 GB 分片包", 411661318, "2011-09-18T21:53:34.839Z", "2026-05-31T23:59:59.637Z", 174, 177, ["2011-10 至 2011-12"]],
  ["USDCAD", "美元/加元", "外汇直盘", "2003.08.03", "2026.05.31", 5, "约 2.13 GB 分片包", 301709974, "2003-08-03T21:00:01.482Z", "2026-05-31T23:59:57.136Z", 274, 274, []],
  ["USDCHF", "美元/瑞郎", "外汇直盘", "2003.08.03", "2026.05.31", 5, "约 1.91 GB 分片包", 270214487, "2003-08-03T21:07:08.863Z", "2026-05-31T23:59:56.699Z", 274, 274, []],
  ["USDJPY", "美元/日元", "外汇直盘", "2003.05.04", "2026.05.31", 3, "约 2.63 GB 分片包", 389827746, "2003-05-04T21:00:00.626Z", "2026-05-31T23:59:57.301Z", 277, 277, []],
  ["XAGUSD", "白银/美元", "贵金属", "2003.08.03", "2026.05.31", 3, "约 1.61 GB 分片包", 234346765, "2003-08-03T22:00:02.597Z", "2026-05-31T23:59:59.571Z", 273, 274, ["2010-12"]],
  ["XAUUSD", "黄金/美元", "贵金属", "2003.08.03", "2026.05.31", 3, "约 5.34 GB 分片包", 700959027, "2003-08-03T21:16:00.934Z", "2026-05-31T23:59:58.982Z", 274, 274, []],
];

const month = (dotted: string) => dotted.slice(0, 7).replace(".", "-");

export const BUILT_IN_PRODUCTS: readonly DataProduct[] = BUILT_IN_ROWS.map(
  ([symbol, name, category, first, last, digits, sizeLabel, ticks, firstTick, lastTick, present, calendar, missing]) => ({
    symbol,
    name,
    category,
    accuracy: "99.9%",
    period: `${first}–${last}`,
    timeframes: symbol === "XAUUSD" ? ["M1", "M5", "M15", "H1", "H4", "D1", "W1"] : [...DEFAULT_TIMEFRAMES],
    updatedAt: "2026.06.16",
    precisionLabel: `${digits} 位`,
    fileSizeLabel: sizeLabel,
    downloadUrl: null,
    fileSize: null,
    sha256: null,
    tickbinSha256: null,
    packageName: null,
    dataRange: `${first} 至 ${last}`,
    format: "tickpack-v1",
    fullPackage: null,
    yearPackages: [],
    digits,
    tickCount: ticks,
    firstMs: Date.parse(firstTick),
    lastMs: Date.parse(lastTick),
    coverage: {
      firstMonth: month(first),
      lastMonth: month(last),
      presentMonthCount: present,
      calendarMonthCount: calendar,
      missingMonthCount: calendar - present,
      missingRanges: missing,
    },
  }),
);

const builtInBySymbol = new Map(BUILT_IN_PRODUCTS.map((p) => [p.symbol, p]));

/** The part of a symbol before its first separator, upper-cased ("xauusd.pro" → "XAUUSD"). */
export function baseSymbol(symbol: string): string {
  return (symbol.trim().split(/[._\-/\s]/)[0] ?? "").toUpperCase();
}

export function symbolCategory(symbol: string): Category {
  const base = baseSymbol(symbol);
  const known = builtInBySymbol.get(base);
  if (known) return known.category;
  if (base.includes("XAU") || base.includes("XAG")) return "贵金属";
  if (["OIL", "WTI", "BRENT"].some((w) => base.includes(w))) return "能源";
  if (["US30", "NAS", "SPX", "GER", "UK", "JP", "CHINA"].some((w) => base.startsWith(w)) || base.includes("A50")) return "主要指数";
  if (base.length >= 6 && !base.startsWith("USD") && !base.endsWith("USD")) return "外汇交叉盘";
  return "外汇直盘";
}

/** The category named by a catalog's own text, or null when it names none. */
export function categoryOfText(text: string): Category | null {
  if ((CATEGORIES as readonly string[]).includes(text)) return text as Category;
  if (text.includes("金属")) return "贵金属";
  if (text.includes("能源")) return "能源";
  if (text.includes("指数") || text.includes("股指")) return "主要指数";
  if (text.includes("交叉")) return "外汇交叉盘";
  if (text.includes("外汇")) return "外汇直盘";
  return null;
}

// ---- reading the public catalog ----

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

function text(o: Obj, keys: string[]): string | null {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return null;
}

function num(o: Obj, keys: string[]): number | null {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "number" && Number.isFinite(v)) return v;
    if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  }
  return null;
}

function textList(o: Obj, keys: string[], cap = Infinity): string[] | null {
  for (const k of keys) {
    const v = o[k];
    if (!Array.isArray(v)) continue;
    const items = v.filter((x): x is string => typeof x === "string" && x.trim() !== "").map((x) => x.trim());
    if (items.length > 0) return items.slice(0, cap);
  }
  return null;
}

function readPackage(o: Obj): PackageRef {
  return {
    file: text(o, ["file", "path"]),
    downloadUrl: text(o, ["downloadUrl", "download_url", "url"]),
    packageName: text(o, ["packageName", "package_name", "fileName", "file_name"]),
    objectKey: text(o, ["objectKey", "object_key", "key"]),
    cosKey: text(o, ["cosKey", "cos_key"]),
    fileSize: num(o, ["fileSize", "file_size", "size", "bytes"]),
    sha256: text(o, ["sha256", "sha256Hex", "checksum", "hash"]),
    manifestSha256: text(o, ["manifestSha256", "manifest_sha256"]),
  };
}

function readFullPackage(v: unknown): PackageRef | null {
  if (!isObj(v)) return null;
  const p = readPackage(v);
  return Object.values(p).every((x) => x === null) ? null : p;
}

function readYearPackages(o: Obj): YearPackage[] {
  const list = Array.isArray(o.yearPackages) ? o.yearPackages : Array.isArray(o.year_packages) ? o.year_packages : [];
  const out: YearPackage[] = [];
  for (const item of list) {
    if (!isObj(item)) continue;
    const year = num(item, ["year"]);
    if (year === null || !Number.isInteger(year) || year < 1900 || year > 2200) continue;
    const p = readPackage(item);
    const tickChunkIds = textList(item, ["tickChunkIds", "tick_chunk_ids", "tickIds", "tick_ids"], 2000) ?? [];
    const barChunkIds = textList(item, ["barChunkIds", "bar_chunk_ids", "barIds", "bar_ids"], 2000) ?? [];
    if (!(p.downloadUrl || p.objectKey || p.cosKey || p.file)) continue;
    if (tickChunkIds.length === 0 && barChunkIds.length === 0) continue;
    out.push({ ...p, year, tickChunkIds, barChunkIds });
  }
  return out;
}

function readCoverage(v: unknown): Coverage | null {
  if (!isObj(v)) return null;
  const rawRanges = Array.isArray(v.missingRanges) ? v.missingRanges : Array.isArray(v.missing_ranges) ? v.missing_ranges : [];
  const missingRanges: string[] = [];
  for (const item of rawRanges) {
    let entry = "";
    if (typeof item === "string") entry = item.trim();
    else if (isObj(item)) {
      const from = text(item, ["from", "start", "month"]);
      const to = text(item, ["to", "end"]);
      entry = from && to && to !== from ? `${from} to ${to}` : (from ?? to ?? "");
    }
    if (entry) missingRanges.push(entry);
    if (missingRanges.length >= 12) break;
  }
  const c: Coverage = {
    firstMonth: text(v, ["firstMonth", "first_month"]),
    lastMonth: text(v, ["lastMonth", "last_month"]),
    presentMonthCount: num(v, ["presentMonthCount", "present_month_count"]),
    calendarMonthCount: num(v, ["calendarMonthCount", "calendar_month_count"]),
    missingMonthCount: num(v, ["missingMonthCount", "missing_month_count"]),
    missingRanges,
  };
  const empty = c.firstMonth === null && c.lastMonth === null && c.presentMonthCount === null && c.calendarMonthCount === null && c.missingMonthCount === null && missingRanges.length === 0;
  return empty ? null : c;
}

function lastSegment(url: string | null): string | null {
  if (!url) return null;
  const parts = url.split(/[?#]/)[0].split(/[/\\]/);
  const last = parts[parts.length - 1];
  return last ? last : null;
}

function readTimeframes(o: Obj): string[] | null {
  const list = textList(o, ["timeframes", "periods", "cycles"]);
  if (list) return list.map((x) => x.toUpperCase());
  const joined = text(o, ["timeframe", "timeframeLabel", "cycle"]);
  if (!joined) return null;
  const parts = joined.split(/[,\s/|]+/).filter(Boolean).map((x) => x.toUpperCase());
  return parts.length > 0 ? parts : null;
}

function readProduct(o: Obj): DataProduct | null {
  const raw = text(o, ["symbol", "code", "product", "instrument"]);
  const symbol = raw ? baseSymbol(raw) : "";
  if (!symbol) return null;
  const b = builtInBySymbol.get(symbol);
  const downloadUrl = text(o, ["downloadUrl", "download_url", "dataUrl", "data_url", "fileUrl", "file_url", "file"]) ?? b?.downloadUrl ?? null;
  const categoryText = text(o, ["category", "group", "market", "type"]);
  const years = readYearPackages(o);
  return {
    symbol,
    name: text(o, ["name", "displayName", "display_name", "description"]) ?? b?.name ?? symbol,
    category: (categoryText && categoryOfText(categoryText)) || b?.category || symbolCategory(symbol),
    timeframes: readTimeframes(o) ?? b?.timeframes ?? [...DEFAULT_TIMEFRAMES],
    accuracy: text(o, ["accuracy", "quality", "precision"]) ?? b?.accuracy ?? "99.9%",
    period: text(o, ["period", "range", "dataRange"]) ?? b?.period ?? "待同步",
    updatedAt: text(o, ["updatedAt", "updated", "updateDate"]) ?? b?.updatedAt ?? "待同步",
    precisionLabel: text(o, ["precisionLabel", "digitsLabel"]) ?? b?.precisionLabel ?? "-",
    fileSizeLabel: text(o, ["fileSizeLabel", "sizeLabel"]) ?? b?.fileSizeLabel ?? "按品种",
    downloadUrl,
    fileSize: num(o, ["fileSize", "file_size", "size", "bytes"]) ?? b?.fileSize ?? null,
    sha256: text(o, ["sha256", "sha256Hex", "checksum", "hash"]) ?? b?.sha256 ?? null,
    tickbinSha256:
      text(o, ["tickbinSha256", "tickbin_sha256", "uncompressedSha256", "uncompressed_sha256", "installedSha256", "installed_sha256"]) ?? b?.tickbinSha256 ?? null,
    packageName: text(o, ["packageName", "package_name", "fileName", "file_name"]) ?? b?.packageName ?? lastSegment(downloadUrl),
    dataRange: text(o, ["dataRange", "data_range", "range", "period"]) ?? b?.dataRange ?? null,
    format: text(o, ["format", "sourceFormat", "fileFormat"]) ?? b?.format ?? null,
    fullPackage: readFullPackage(o.fullPackage) ?? b?.fullPackage ?? null,
    yearPackages: years.length > 0 ? years : (b?.yearPackages ?? []),
    digits: num(o, ["digits", "precision"]) ?? b?.digits ?? null,
    tickCount: num(o, ["tickCount", "tick_count", "ticks", "rows"]) ?? b?.tickCount ?? null,
    firstMs: num(o, ["firstMs", "first_ms", "fromMs"]) ?? b?.firstMs ?? null,
    lastMs: num(o, ["lastMs", "last_ms", "toMs"]) ?? b?.lastMs ?? null,
    coverage: readCoverage(o.coverage) ?? b?.coverage ?? null,
  };
}

/** The product objects of a catalog body, each read with the built-in row as fallback. */
export function parseCatalog(body: unknown): DataProduct[] {
  let list: unknown[] = [];
  if (Array.isArray(body)) list = body;
  else if (isObj(body)) {
    const key = ["products", "packages", "symbols", "instruments", "items", "data"].find((k) => Array.isArray(body[k]));
    if (key) list = body[key] as unknown[];
  }
  return list.filter(isObj).map(readProduct).filter((p): p is DataProduct => p !== null);
}

export function preferenceScore(p: DataProduct): number {
  let score = 0;
  if (p.downloadUrl) score += 10_000;
  if (p.yearPackages.length > 0) score += 2_500;
  if (p.fullPackage) score += 2_000;
  if ((p.format ?? "").toLowerCase().includes("tickpack")) score += 3_000;
  if (p.sha256) score += 500;
  if (p.packageName) score += 200;
  if (p.coverage) score += 100;
  return score + Math.min(p.fileSize ?? 0, 10_000_000_000) / 10_000_000;
}

/** One product per symbol (the preferred one, the later on a tie), laid over the built-in table. */
export function mergeOntoBuiltIn(parsed: DataProduct[]): DataProduct[] {
  if (parsed.length === 0) return BUILT_IN_PRODUCTS.map((p) => ({ ...p }));
  const chosen = new Map<string, DataProduct>();
  for (const p of parsed) {
    const held = chosen.get(p.symbol);
    if (!held || preferenceScore(p) >= preferenceScore(held)) chosen.set(p.symbol, p);
  }
  const out: DataProduct[] = [];
  for (const [symbol, p] of chosen) {
    const base = builtInBySymbol.get(symbol);
    out.push({ ...(base ?? {}), ...p, timeframes: p.timeframes.length > 0 ? p.timeframes : [...DEFAULT_TIMEFRAMES] });
  }
  for (const b of BUILT_IN_PRODUCTS) if (!chosen.has(b.symbol)) out.push({ ...b });
  return out;
}

/** The public catalog's products without any download details. */
export function stripDownloadDetails(products: DataProduct[]): DataProduct[] {
  return products.map((p) => ({ ...p, downloadUrl: null, fileSize: null, sha256: null, tickbinSha256: null, packageName: null, fullPackage: null, yearPackages: [] }));
}

export const processCatalog = (body: unknown) => stripDownloadDetails(mergeOntoBuiltIn(parseCatalog(body)));
