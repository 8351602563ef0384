// The free practice catalogue: which data-center products are free one-year
// M1 data, which of them can be offered, the selected one, and the texts of
// the free-practice card. Pure.
import { dataMenuTexts as T } from "../../i18n/dataMenu";
import { displayNameOf, formatSize, groupDigits } from "./choices";
import { finite, type DataCenterProduct } from "./records";
import { DOWNLOAD_HOST, FREE_DATA_PATH, FREE_MANIFEST_URL } from "../../wire/records";

export { DOWNLOAD_HOST, FREE_DATA_PATH, FREE_MANIFEST_URL };

const FREE_SOURCES = ["free-m1", "builtin-m1-1y", "free-practice"];

/** Whether "m1" stands as a token of its own in the text (not "m15", not "gm1x"). */
function hasM1Token(text: string): boolean {
  return text.toLowerCase().split(/[^a-z0-9]+/).includes("m1");
}

export function isFreePracticeProduct(p: DataCenterProduct): boolean {
  if (!p.enabled) return false;
  if (FREE_SOURCES.includes((p.source ?? "").trim().toLowerCase())) return true;
  const url = p.downloadUrl ?? "";
  return url.includes(FREE_DATA_PATH) && hasM1Token(`${p.packageName ?? ""} ${url}`);
}

const bySymbol = (a: DataCenterProduct, b: DataCenterProduct) => (a.symbol < b.symbol ? -1 : a.symbol > b.symbol ? 1 : 0);

/** The catalogue's free practice products, sorted by symbol. */
export function freePracticeProducts(products: readonly DataCenterProduct[]): DataCenterProduct[] {
  return products.filter(isFreePracticeProduct).sort(bySymbol);
}

/** The symbol to select after a load: the kept selection when still present, else EURUSD, else the first. */
export function selectionAfterLoad(products: readonly DataCenterProduct[], selected: string): string {
  if (products.some((p) => p.symbol === selected)) return selected;
  if (products.some((p) => p.symbol === "EURUSD") || !products.length) return "EURUSD";
  return products[0].symbol;
}

/** Products that can be downloaded; a plain browser also offers EURUSD without an address. EURUSD first. */
export function offeredProducts(products: readonly DataCenterProduct[], inShell: boolean): DataCenterProduct[] {
  const offered = products.filter((p) => p.enabled && (!!p.downloadUrl || (!inShell && p.symbol === "EURUSD")));
  return offered.sort((a, b) => (a.symbol === "EURUSD" ? -1 : b.symbol === "EURUSD" ? 1 : bySymbol(a, b)));
}

export function selectedProduct(offered: readonly DataCenterProduct[], selected: string): DataCenterProduct | null {
  return offered.find((p) => p.symbol === selected) ?? offered.find((p) => p.symbol === "EURUSD") ?? offered[0] ?? null;
}

export interface DownloadProgress {
  symbol: string;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
  status: string;
}

/** A progress event's payload; null when it names no symbol. */
export function readProgress(payload: unknown): DownloadProgress | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.symbol !== "string" || !p.symbol) return null;
  return {
    symbol: p.symbol,
    downloadedBytes: finite(p.downloadedBytes) ? p.downloadedBytes : 0,
    totalBytes: finite(p.totalBytes) ? p.totalBytes : null,
    percent: finite(p.percent) ? p.percent : null,
    status: typeof p.status === "string" ? p.status : "",
  };
}

export function progressText(p: DownloadProgress): string {
  if (p.status === "extracting") return T.extracting;
  if (p.percent !== null && p.percent > 0) return `${Math.round(Math.min(100, p.percent))}%`;
  if (p.downloadedBytes > 0) return formatSize(p.downloadedBytes);
  return T.preparingShort;
}

/** Width of the progress bar in percent. */
export function progressBarWidth(p: DownloadProgress): number {
  if (p.percent !== null && p.percent > 0) return Math.min(100, Math.max(3, p.percent));
  if (p.downloadedBytes > 0) return 12;
  return 3;
}

const pad2 = (n: number) => String(n).padStart(2, "0");
const yearMonth = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getFullYear()).padStart(4, "0")}.${pad2(d.getMonth() + 1)}`;
};

/** The card's range: local year.month of both ends, else the stored range text, else "近一年". */
export function cardRange(p: DataCenterProduct): string {
  if (finite(p.firstMs) && finite(p.lastMs) && p.firstMs > 0 && p.lastMs > 0) return `${yearMonth(p.firstMs)}-${yearMonth(p.lastMs)}`;
  const stored = (p.dataRange ?? "").trim();
  return stored && stored !== T.nearYearStored ? stored : T.nearYear;
}

/** "<name> · <range> · <n> 根" and the size. */
export function cardSummary(p: DataCenterProduct): { line: string; size: string | null } {
  const parts = [displayNameOf(p.symbol, p.displayName), cardRange(p)];
  if (finite(p.tickCount) && p.tickCount > 0) parts.push(T.barsCount(groupDigits(p.tickCount)));
  return { line: parts.join(" · "), size: finite(p.fileSize) && p.fileSize > 0 ? formatSize(p.fileSize) : null };
}

/** The card's main button text. */
export function mainButtonText(opts: { progress: DownloadProgress | null; product: DataCenterProduct | null; loading: boolean }): string {
  if (opts.progress) return T.preparing(progressText(opts.progress));
  if (opts.product) return T.loadYear(opts.product.symbol);
  return opts.loading ? T.syncing : T.refreshCatalogue;
}
