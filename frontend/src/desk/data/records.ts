// The backend records the desk's data selection reads: local data list entries
// and data-center products. Replies are normalised before use: entries that
// lack the fields the desk relies on are dropped, never thrown on.
import type { LocalDataFile as WireLocalDataFile } from "../../wire/records";

/** One entry of the local data lists: the members the desk reads (its issues always a list). */
export type LocalDataFile = Pick<
  WireLocalDataFile,
  | "projectFilePath"
  | "tickbinPath"
  | "symbol"
  | "tickCount"
  | "firstMs"
  | "lastMs"
  | "updatedAtMs"
  | "missingTickbin"
  | "dataFormat"
  | "displayName"
  | "dataRange"
  | "packageName"
  | "sourceKind"
  | "installStatus"
  | "warehouseStatus"
  | "failedChunks"
  | "pendingChunks"
  | "tickpackSourceType"
  | "tickbinFileSize"
> & { warehouseIssues?: string[] };

/** A product of the data-center catalogue. */
export interface DataCenterProduct {
  symbol: string;
  displayName?: string | null;
  group?: string | null;
  enabled: boolean;
  source?: string | null;
  digits?: number | null;
  tickCount?: number | null;
  firstMs?: number | null;
  lastMs?: number | null;
  downloadUrl?: string | null;
  fileSize?: number | null;
  packageName?: string | null;
  dataRange?: string | null;
  format?: string | null;
  [key: string]: unknown;
}

type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
export const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const optText = (v: unknown): string | null => (typeof v === "string" ? v : null);
const optNum = (v: unknown): number | null => (finite(v) ? v : null);

/** One local-data entry, or null when a required member is missing or of the wrong type. */
export function readLocalDataFile(value: unknown): LocalDataFile | null {
  if (!isObj(value)) return null;
  const v = value;
  if (typeof v.projectFilePath !== "string" || typeof v.tickbinPath !== "string" || typeof v.symbol !== "string") return null;
  if (![v.tickCount, v.firstMs, v.lastMs, v.updatedAtMs].every(finite)) return null;
  if (typeof v.missingTickbin !== "boolean") return null;
  return {
    projectFilePath: v.projectFilePath,
    tickbinPath: v.tickbinPath,
    symbol: v.symbol,
    tickCount: v.tickCount as number,
    firstMs: v.firstMs as number,
    lastMs: v.lastMs as number,
    updatedAtMs: v.updatedAtMs as number,
    missingTickbin: v.missingTickbin,
    dataFormat: optText(v.dataFormat),
    displayName: optText(v.displayName),
    dataRange: optText(v.dataRange),
    packageName: optText(v.packageName),
    sourceKind: optText(v.sourceKind),
    installStatus: optText(v.installStatus),
    warehouseStatus: optText(v.warehouseStatus),
    warehouseIssues: Array.isArray(v.warehouseIssues) ? v.warehouseIssues.filter((x): x is string => typeof x === "string") : [],
    failedChunks: optNum(v.failedChunks),
    pendingChunks: optNum(v.pendingChunks),
    tickpackSourceType: optText(v.tickpackSourceType),
    tickbinFileSize: optNum(v.tickbinFileSize),
  };
}

export function readLocalDataFiles(value: unknown): LocalDataFile[] {
  return Array.isArray(value) ? value.map(readLocalDataFile).filter((r): r is LocalDataFile => r !== null) : [];
}

const originals = new WeakMap<DataCenterProduct, Obj>();

/** The product exactly as the backend sent it: what goes back to it in a download request. */
export function originalProduct(product: DataCenterProduct): Obj {
  return originals.get(product) ?? product;
}

/** One product; null without a symbol. */
export function readProduct(value: unknown): DataCenterProduct | null {
  if (!isObj(value) || typeof value.symbol !== "string" || !value.symbol.trim()) return null;
  const product: DataCenterProduct = {
    ...value,
    symbol: value.symbol,
    enabled: value.enabled === true,
    displayName: optText(value.displayName),
    source: optText(value.source),
    downloadUrl: optText(value.downloadUrl),
    packageName: optText(value.packageName),
    dataRange: optText(value.dataRange),
    fileSize: optNum(value.fileSize),
    tickCount: optNum(value.tickCount),
    firstMs: optNum(value.firstMs),
    lastMs: optNum(value.lastMs),
  };
  originals.set(product, value);
  return product;
}

/** The `products` of a catalogue reply; an empty list for anything else. */
export function readProducts(reply: unknown): DataCenterProduct[] {
  const list = isObj(reply) ? reply.products : null;
  return Array.isArray(list) ? list.map(readProduct).filter((p): p is DataCenterProduct => p !== null) : [];
}
