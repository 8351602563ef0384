// The data center's reading of a product: its format kind, display name, the
// request the backend's plan and download commands take, its best local copy,
// and the local-state chip and action button derived from them. Pure.
import { dataCenterTexts as T } from "../../i18n/dataCenter";
import { BUILT_IN_PRODUCTS, CATEGORIES, categoryOfText, symbolCategory, type Category, type DataProduct } from "../../lib/localData/catalog";
import { normaliseSymbol } from "../data/choices";
import { finite, originalProduct, type DataCenterProduct, type LocalDataFile } from "../data/records";
import { dataDeskTexts as TT } from "../../i18n/dataDesk";

export type FormatKind = "tickpack" | "tickbin";

/** The plan the backend gives for a product. */
export interface ProductPlan {
  symbol: string;
  dataFormat?: string | null;
  status: "full" | "incremental" | "upToDate" | string;
  localPath?: string | null;
  totalBytes?: number | null;
  downloadBytes?: number | null;
  totalChunks?: number | null;
  downloadChunks?: number | null;
  reusedChunks?: number | null;
  partialBytes?: number | null;
  downloadChunkIds?: string[];
}

/** The reply of a finished download. */
export interface DownloadResult {
  projectFilePath: string;
  tickbinPath: string;
  symbol: string;
  reused: boolean;
  dataFormat?: string | null;
  totalChunks?: number | null;
  downloadedChunks?: number | null;
  reusedChunks?: number | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown): number | null => (finite(v) ? v : null);
const lower = (v: unknown) => text(v).trim().toLowerCase();

export const UNDER_UPDATE = ["AUDCAD", "AUDNZD", "NZDCAD"];
export const isUnderUpdate = (p: DataCenterProduct) => UNDER_UPDATE.includes(p.symbol.trim().toUpperCase());
export const FREE_KINDS = ["builtin-m1-1y", "free-m1", "free-practice"];

export function formatKind(p: DataCenterProduct): FormatKind {
  if (lower(p.format).includes("tickpack")) return "tickpack";
  const joined = `${text(p.packageName)} ${text(p.downloadUrl)}`.toLowerCase();
  return joined.includes("tickpack") || joined.endsWith("manifest.json") ? "tickpack" : "tickbin";
}

export function displayName(p: DataCenterProduct): string {
  const own = text(p.displayName).trim();
  if (own) return own;
  const name = text(p.name).replace(/高精度历史数据包|历史数据包|数据包/g, "").replace(/\s+/g, " ").trim();
  return name || p.symbol;
}

/** One of the five market categories: the record's own category or group text, else the symbol's category. */
export const categoryOf = (p: DataCenterProduct): Category =>
  categoryOfText(text(p.category).trim()) ?? categoryOfText(text(p.group).trim()) ?? symbolCategory(p.symbol);

/** The products on screen: by market category in the catalog's order, then by symbol. */
export function compareProducts(a: DataCenterProduct, b: DataCenterProduct): number {
  const rank = CATEGORIES.indexOf(categoryOf(a)) - CATEGORIES.indexOf(categoryOf(b));
  return rank || (a.symbol < b.symbol ? -1 : a.symbol > b.symbol ? 1 : 0);
}

/** The product as the plan and download commands take it: the backend's own record, with the time of asking. */
export function productRequest(p: DataCenterProduct, nowMs: number): Record<string, unknown> {
  const base = originalProduct(p);
  const digits = num(p.digits) ?? (() => {
    const m = text(p.precisionLabel).match(/\d+/);
    return m ? Number(m[0]) : null;
  })();
  return {
    ...base,
    symbol: p.symbol,
    displayName: displayName(p),
    group: categoryOf(p),
    enabled: true,
    source: text(base.source) || "server",
    digits,
    dataRange: text(p.dataRange) || text(p.period) || null,
    format: text(p.format) || "tickbin",
    yearPackages: Array.isArray(p.yearPackages) ? p.yearPackages : [],
    updatedAtMs: nowMs,
  };
}

// ---- dates and ranges ----

const DAY_MS = 86_400_000;
const DATE_RE = /(\d{4})[./-](\d{1,2})(?!\d)(?:[./-](\d{1,2})(?!\d))?/g;

/** The first and last date named in a text: the start of the first, the end of the last. */
export function parseRange(value: unknown): { firstMs: number; lastMs: number } | null {
  const matches = [...text(value).matchAll(DATE_RE)];
  if (!matches.length) return null;
  const [a, b] = [matches[0], matches[matches.length - 1]];
  const firstMs = Date.UTC(+a[1], +a[2] - 1, a[3] ? +a[3] : 1);
  const lastMs = b[3] ? Date.UTC(+b[1], +b[2] - 1, +b[3], 23, 59, 59, 999) : Date.UTC(+b[1], +b[2], 0, 23, 59, 59, 999);
  return Number.isFinite(firstMs) && Number.isFinite(lastMs) ? { firstMs, lastMs } : null;
}

function productRange(p: DataCenterProduct) {
  const f = num(p.firstMs), l = num(p.lastMs);
  if (f && f > 0 && l && l > 0) return { firstMs: f, lastMs: l };
  return parseRange(p.dataRange || p.period);
}

function assetRange(a: LocalDataFile) {
  if (a.firstMs > 0 && a.lastMs > 0) return { firstMs: a.firstMs, lastMs: a.lastMs };
  return parseRange(a.dataRange);
}

export const utcDay = (ms: number) => {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}.${two(d.getUTCMonth() + 1)}.${two(d.getUTCDate())}`;
};

/** The start and end dates of the table. */
export function startEndDates(p: DataCenterProduct): [string, string] {
  const f = num(p.firstMs), l = num(p.lastMs);
  if (f && f > 0 && l && l > 0) return [utcDay(f), utcDay(l)];
  const raw = text(p.period) || text(p.dataRange);
  // A "-" between two dates written with "-" separates only with blanks around it.
  const at = raw.search(/\s+-\s+|[–—~至到]|(?<=\d)-(?=\d{4}\b)/);
  if (at > 0) {
    const end = raw.slice(at).replace(/^\s*[-–—~至到]\s*/, "");
    if (end) return [raw.slice(0, at).trim(), end.trim()];
  }
  const range = parseRange(raw);
  return [range ? utcDay(range.firstMs) : raw || "—", "—"];
}

// ---- local assets ----

function installRank(a: LocalDataFile): number {
  const s = lower(a.installStatus);
  if (s === "complete") return 3;
  if (s === "partial") return 2;
  return a.tickCount > 0 && !a.missingTickbin ? 1 : 0;
}

export function bestLocalAsset(p: DataCenterProduct, assets: readonly LocalDataFile[]): LocalDataFile | null {
  const symbol = normaliseSymbol(p.symbol);
  const candidates = assets.filter((a) => a.tickbinPath && !a.missingTickbin && normaliseSymbol(a.symbol) === symbol);
  candidates.sort((a, b) => {
    const rank = installRank(b) - installRank(a);
    if (rank) return rank;
    const span = b.lastMs - b.firstMs - (a.lastMs - a.firstMs);
    if (Math.abs(span) > DAY_MS) return span;
    if (b.tickCount !== a.tickCount) return b.tickCount - a.tickCount;
    return b.updatedAtMs - a.updatedAtMs;
  });
  return candidates[0] ?? null;
}

type AssetExtras = LocalDataFile & { availableChunks?: number | null; totalChunks?: number | null };

export function assetIncomplete(a: LocalDataFile): boolean {
  const x = a as AssetExtras;
  const s = lower(a.installStatus);
  if (s === "partial" || s === "failed" || s === "missing") return true;
  if ((a.pendingChunks ?? 0) > 0 || (a.failedChunks ?? 0) > 0) return true;
  return finite(x.availableChunks) && finite(x.totalChunks) && x.availableChunks < x.totalChunks;
}

export function planPartial(plan: ProductPlan | null | undefined): boolean {
  if (!plan) return false;
  const d = plan.downloadChunks ?? 0;
  if ((plan.partialBytes ?? 0) > 0) return true;
  if (d > 0 && finite(plan.totalChunks) && plan.totalChunks > d) return true;
  return d > 0 && (plan.reusedChunks ?? 0) > 0;
}

export const planNeedsDownload = (plan: ProductPlan | null | undefined) => !!plan && (plan.status !== "upToDate" || planPartial(plan));

function rangeShort(p: DataCenterProduct, a: LocalDataFile): boolean {
  if (formatKind(p) !== "tickpack") return false;
  const format = lower(a.dataFormat);
  if (format && !format.includes("tickpack")) return false;
  if ([...FREE_KINDS, "user-import"].includes(lower(a.sourceKind))) return false;
  const pr = productRange(p), ar = assetRange(a);
  if (!pr || !ar) return false;
  return ar.firstMs - pr.firstMs > DAY_MS || pr.lastMs - ar.lastMs > DAY_MS;
}

export function isInstalled(p: DataCenterProduct, a: LocalDataFile | null, plan: ProductPlan | null | undefined): boolean {
  if (!a || a.missingTickbin || !a.tickbinPath || assetIncomplete(a) || planNeedsDownload(plan)) return false;
  const status = lower(a.installStatus);
  if (status && status !== "complete") return false;
  if (rangeShort(p, a)) return false;
  if (formatKind(p) === "tickpack" && FREE_KINDS.includes(lower(a.sourceKind))) return false;
  return a.tickCount > 0 || status === "complete";
}

export function isResumable(p: DataCenterProduct, a: LocalDataFile | null, plan: ProductPlan | null | undefined): boolean {
  return !!a && (planPartial(plan) || assetIncomplete(a) || rangeShort(p, a));
}

// ---- chip and button ----

export interface ProductFacts {
  product: DataCenterProduct;
  asset: LocalDataFile | null;
  plan: ProductPlan | null | undefined;
  /** The status of the product's queue item, if any. */
  queued: string | null;
}

function monthCount(p: DataCenterProduct): number | null {
  const c = p.coverage as { presentMonthCount?: unknown; calendarMonthCount?: unknown } | null | undefined;
  return num(c?.presentMonthCount) ?? num(c?.calendarMonthCount);
}

export function localChip({ product, asset, plan, queued }: ProductFacts): string {
  if (queued && ["downloading", "queued", "cancelling"].includes(queued)) return T.chipDownloading;
  if (queued && ["paused", "cancelled", "error"].includes(queued)) return T.chipResumable;
  if (isUnderUpdate(product)) return T.chipUnderUpdate;
  const months = monthCount(product);
  if (queued === "done" || plan?.status === "upToDate") return months !== null ? T.chipDownloadedMonths(months) : T.chipDownloaded;
  if (plan && finite(plan.totalChunks) && months !== null) {
    const d = plan.downloadChunkIds?.length ?? 0;
    const h = plan.totalChunks - d;
    if (d > 0 && h > 0) return T.chipDownloadedMonths(h);
  }
  if (asset && isResumable(product, asset, plan)) return T.chipResumable;
  if (isInstalled(product, asset, plan)) return T.chipLocal;
  return T.chipPending;
}

export interface ActionButton {
  label: string;
  tip: string | null;
  disabled: boolean;
  /** Opens the local-asset dialog rather than the product panel. */
  opensLocal: boolean;
}

const QUEUE_LABELS: Record<string, string> = {
  queued: T.queued,
  downloading: T.downloading,
  pausing: T.pausing,
  paused: T.resume,
  cancelled: T.resume,
  error: T.resume,
  cancelling: T.stopping,
  done: T.view,
};

export function actionButton(facts: ProductFacts): ActionButton {
  const { product, asset, plan, queued } = facts;
  const installed = isInstalled(product, asset, plan);
  const resumable = isResumable(product, asset, plan);
  const underUpdate = isUnderUpdate(product);
  let label: string;
  if (installed) label = T.view;
  else if (underUpdate) label = T.chipUnderUpdate;
  else if (product.downloadUrl && queued) label = QUEUE_LABELS[queued] ?? T.downloadNow;
  else if (product.downloadUrl && plan?.status === "upToDate") label = T.view;
  else if (product.downloadUrl && (resumable || planPartial(plan))) label = T.resume;
  else label = T.downloadNow;
  const tip = installed ? T.tipInstalled : resumable ? T.tipResumable : underUpdate ? T.tipUnderUpdate : product.downloadUrl ? T.tipDownload : null;
  const disabled = (underUpdate && !installed) || (!!queued && ["queued", "downloading", "cancelling"].includes(queued));
  return { label, tip, disabled, opensLocal: installed && !queued };
}

/** The panel's main button label. */
export function mainButtonLabel(queued: string | null, plan: ProductPlan | null | undefined): string {
  if (queued === "cancelling") return T.stopping;
  if (queued === "pausing") return T.pausing;
  if (queued === "downloading") return T.downloading;
  if (queued === "queued") return T.queued;
  if (queued === "paused" || queued === "cancelled" || queued === "error") return T.resume;
  if (plan?.status === "upToDate") return T.checkUpdate;
  if (planPartial(plan)) return T.resume;
  if (plan?.status === "incremental") return T.updateData;
  return T.downloadNow;
}

/** The coverage note of the product panel, or null. */
export function coverageNote(p: DataCenterProduct): string | null {
  const c = p.coverage as Record<string, unknown> | null | undefined;
  if (!c || typeof c !== "object") return null;
  const present = num(c.presentMonthCount), calendar = num(c.calendarMonthCount), missing = num(c.missingMonthCount) ?? 0;
  const first = text(c.firstMonth), last = text(c.lastMonth);
  const base = present !== null && calendar !== null ? TT.monthsCovered(present, calendar) : first && last ? TT.monthsSpan(first, last) : "";
  if (missing > 0) {
    const ranges = Array.isArray(c.missingRanges) ? c.missingRanges.filter((r): r is string => typeof r === "string") : [];
    const gaps = ranges.length ? TT.mainGaps(ranges.slice(0, 2).join(TT.listSeparator), ranges.length > 2 ? TT.moreGapsSuffix(ranges.length) : "") : "";
    return TT.missingMonthsNote(base || TT.thisPack, missing, gaps);
  }
  return base ? TT.noGapsMarkedNote(base) : null;
}

/** A catalog product (public, stored or built in) as the view lists it; it carries no download details. */
export function catalogEntry(p: DataProduct): DataCenterProduct {
  return { ...p, displayName: null, group: p.category, enabled: true, source: "catalog" };
}

/** The list before anything is fetched: the stored catalog, else the built-in product table. */
export function startingProducts(stored: readonly DataProduct[]): DataCenterProduct[] {
  return (stored.length ? stored : BUILT_IN_PRODUCTS).map(catalogEntry);
}

/**
 * The backend's stored products laid over the catalog: a backend record replaces the catalog's entry
 * of its symbol (it is the one that can carry a download address); the rest are added.
 */
export function withBackendProducts(catalog: readonly DataCenterProduct[], backend: readonly DataCenterProduct[]): DataCenterProduct[] {
  const own = new Map(backend.map((p) => [normaliseSymbol(p.symbol), p]));
  const merged = catalog.map((p) => own.get(normaliseSymbol(p.symbol)) ?? p);
  const listed = new Set(catalog.map((p) => normaliseSymbol(p.symbol)));
  return [...merged, ...backend.filter((p) => !listed.has(normaliseSymbol(p.symbol)))];
}
