// The entries of the header's data menu: local data rows and free practice
// products turned into choices, ordered, grouped, and the one that matches the
// open project. Everything here is pure.
import { dataMenuTexts as T } from "../../i18n/dataMenu";
import { tf } from "../../i18n";
import { formatDeskTime } from "../time";
import { pathKey, type OpenProject } from "../types";
import { sourceKey } from "../../lib/localData/importSources";
import { finite, type DataCenterProduct, type LocalDataFile } from "./records";

export type ChoiceKind = "local-full" | "local-import" | "local-free-m1" | "free-m1";
export type ChoiceGroup = "full-history" | "imported" | "free-m1";

export interface DataChoice {
  id: string;
  kind: ChoiceKind;
  symbol: string;
  displayName: string;
  variantLabel: string;
  detail: string;
  /** The file an imported choice was made from, when its import task is known. */
  source: string | null;
  statusLabel: string | null;
  rank: number;
  group: ChoiceGroup;
  /** The local row behind a local choice. */
  row?: LocalDataFile;
  rowState?: string;
  /** The catalogue product behind a "free-m1" choice. */
  product?: DataCenterProduct;
}

const KIND_TABLE: Record<ChoiceKind, { variant: string; rank: number; group: ChoiceGroup }> = {
  "local-full": { variant: T.variantFull, rank: 10, group: "full-history" },
  "local-import": { variant: T.variantImport, rank: 20, group: "imported" },
  "local-free-m1": { variant: T.variantFreeM1, rank: 30, group: "free-m1" },
  "free-m1": { variant: T.variantFreeM1, rank: 35, group: "free-m1" },
};

const DAY = 86_400_000;

// Index symbols arrive under several broker spellings; each family maps to one name.
const SYMBOL_FAMILIES: [string[], string][] = [
  [["USA_100", "US100", "NAS100"], "NAS100"],
  [["USA_500", "US500", "SPX500"], "SPX500"],
  [["USA_30", "US30", "DJ30"], "US30"],
  [["BRENT", "UKOIL", "US_BRENT"], "UKOIL"],
];

export function normaliseSymbol(symbol: string | null | undefined): string {
  const upper = (symbol ?? "").trim().toUpperCase();
  for (const [spellings, name] of SYMBOL_FAMILIES) if (spellings.some((s) => upper.includes(s))) return name;
  return upper.split(/[._\-\s/]+/)[0] || upper;
}

export function displayNameOf(symbol: string | null | undefined, rowName: string | null | undefined): string {
  const normalised = normaliseSymbol(symbol);
  if (normalised) return normalised;
  const name = (rowName ?? "").trim();
  return name && name.length <= 18 && !/gmt/i.test(name) ? name.toUpperCase() : T.fallbackName;
}

const lower = (v: string | null | undefined) => (v ?? "").trim().toLowerCase();

/** The row's health: missing, the warehouse's word, failed, partial or its install status. */
export function rowState(row: LocalDataFile): string {
  if (row.missingTickbin) return "missing";
  const warehouse = lower(row.warehouseStatus);
  if (warehouse) return warehouse;
  if ((row.warehouseIssues?.length ?? 0) > 0 || (row.failedChunks ?? 0) > 0) return "failed";
  if (lower(row.dataFormat) === "tickpack" && (row.pendingChunks ?? 0) > 0) return "partial";
  return lower(row.installStatus) || "unknown";
}

const FREE_SOURCE_KINDS = ["builtin-m1-1y", "free-m1", "free-practice"];

/** Which menu kind a local row is; null for an unfinished downloaded package (not offered). */
export function localKind(row: LocalDataFile): Exclude<ChoiceKind, "free-m1"> | null {
  const source = lower(row.sourceKind);
  const format = lower(row.dataFormat);
  if (FREE_SOURCE_KINDS.includes(source)) return "local-free-m1";
  const named = `${row.packageName ?? ""}${row.tickbinPath}`.toLowerCase();
  if (format === "tickbin" && named.includes("_m1_") && named.includes("2025-06-01_2026-05-31")) return "local-free-m1";
  if (format === "tickpack") {
    const userImported = source === "user-import" || lower(row.tickpackSourceType) === "csv_import";
    if (!userImported) return rowState(row) === "complete" ? "local-full" : null;
  }
  return "local-import";
}

/** Whole numbers with Chinese digit grouping. */
export const groupDigits = (n: number) => Math.round(n).toLocaleString("zh-CN");

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"];

/** Base-1024 size: bytes and values from 100 without decimals, from 10 with one, else two. */
export function formatSize(bytes: number): string {
  if (!finite(bytes) || bytes < 0) return "";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const decimals = unit === 0 || value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${SIZE_UNITS[unit]}`;
}

/** "<first> → <last>" in desk times; null when either end is unknown. */
export function timeRange(firstMs: unknown, lastMs: unknown): string | null {
  return finite(firstMs) && finite(lastMs) && firstMs > 0 && lastMs > 0 ? `${formatDeskTime(firstMs)} → ${formatDeskTime(lastMs)}` : null;
}

const textOf = (v: string | null | undefined) => (v ?? "").trim() || null;

export function localDetail(row: LocalDataFile): string {
  const parts = [textOf(row.dataRange) ?? timeRange(row.firstMs, row.lastMs) ?? T.rangeUnchecked];
  if (row.tickCount > 0) parts.push(tf("data.tickCount", { n: groupDigits(row.tickCount) }));
  if (finite(row.tickbinFileSize) && row.tickbinFileSize > 0) parts.push(formatSize(row.tickbinFileSize));
  return parts.join(" · ");
}

export function freeDetail(product: DataCenterProduct, downloadPercent: number | null): string {
  if (downloadPercent !== null) return T.downloadingPercent(Math.round(Math.min(100, Math.max(0, downloadPercent || 0))));
  const parts = [textOf(product.dataRange) ?? timeRange(product.firstMs, product.lastMs)];
  if (finite(product.fileSize) && product.fileSize > 0) parts.push(formatSize(product.fileSize));
  const shown = parts.filter((p): p is string => !!p);
  return shown.length ? shown.join(" · ") + T.clickToDownload : T.freeDataClick;
}

/** Rows with a data path that exists; of rows sharing a path, the most recently updated. */
function usableRows(rows: readonly LocalDataFile[]): LocalDataFile[] {
  const byKey = new Map<string, LocalDataFile>();
  for (const row of rows) {
    if (!row.tickbinPath || row.missingTickbin) continue;
    const key = pathKey(row.tickbinPath);
    const kept = byKey.get(key);
    if (!kept || row.updatedAtMs > kept.updatedAtMs) byKey.set(key, row);
  }
  return [...byKey.values()];
}

export interface ChoiceInputs {
  rows: readonly LocalDataFile[];
  /** The offered free products. */
  products: readonly DataCenterProduct[];
  /** Download percent by symbol while a download runs. */
  downloading: Readonly<Record<string, number>>;
  /** The open project's symbol, else the selected free product's. */
  currentSymbol: string | null;
  /** Source file names of imported data, by `sourceKey` of the data path. */
  sources?: ReadonlyMap<string, string>;
}

export function buildChoices(input: ChoiceInputs): DataChoice[] {
  const choices: DataChoice[] = [];
  for (const row of usableRows(input.rows)) {
    const kind = localKind(row);
    if (!kind) continue;
    const k = KIND_TABLE[kind];
    choices.push({
      id: `local:${pathKey(row.tickbinPath)}`,
      kind,
      symbol: normaliseSymbol(row.symbol),
      displayName: displayNameOf(row.symbol, row.displayName),
      variantLabel: k.variant,
      detail: localDetail(row),
      source: kind === "local-import" ? (input.sources?.get(sourceKey(row.tickbinPath)) ?? null) : null,
      statusLabel: kind === "local-import" ? null : T.statusReady,
      rank: k.rank,
      group: k.group,
      row,
      rowState: rowState(row),
    });
  }
  const localFree = new Set(choices.filter((c) => c.kind === "local-free-m1").map((c) => c.symbol));
  for (const product of input.products) {
    const symbol = normaliseSymbol(product.symbol);
    if (localFree.has(symbol)) continue;
    const percent = Object.hasOwn(input.downloading, product.symbol) ? input.downloading[product.symbol] : null;
    const k = KIND_TABLE["free-m1"];
    choices.push({
      id: `free-m1:${product.symbol}`,
      kind: "free-m1",
      symbol,
      displayName: displayNameOf(product.symbol, product.displayName),
      variantLabel: k.variant,
      detail: freeDetail(product, percent),
      source: null,
      statusLabel: percent !== null ? T.statusDownloading : T.statusNotDownloaded,
      rank: k.rank,
      group: k.group,
      product,
    });
  }
  return sortChoices(choices, input.currentSymbol);
}

const collator = new Intl.Collator("zh");

export function sortChoices(choices: DataChoice[], currentSymbol: string | null): DataChoice[] {
  const current = currentSymbol ? normaliseSymbol(currentSymbol) : null;
  const first = (c: DataChoice) => (current !== null && c.symbol === current ? 0 : 1);
  return [...choices].sort(
    (a, b) =>
      first(a) - first(b) ||
      (a.symbol < b.symbol ? -1 : a.symbol > b.symbol ? 1 : 0) ||
      a.rank - b.rank ||
      collator.compare(a.detail, b.detail) ||
      collator.compare(a.source ?? "", b.source ?? ""),
  );
}

export interface ChoiceGroupView {
  group: ChoiceGroup;
  title: string;
  description: string;
  countText: string;
  choices: DataChoice[];
}

const GROUPS: [ChoiceGroup, string, string][] = [
  ["full-history", T.groupFullTitle, T.groupFullBody],
  ["free-m1", T.groupFreeTitle, T.groupFreeBody],
  ["imported", T.groupImportTitle, T.groupImportBody],
];

/** The menu's sections in their fixed order; empty ones left out. */
export function groupChoices(choices: readonly DataChoice[]): ChoiceGroupView[] {
  return GROUPS.map(([group, title, description]) => {
    const members = choices.filter((c) => c.group === group);
    return { group, title, description, countText: T.count(members.length), choices: members };
  }).filter((g) => g.choices.length > 0);
}

/** The choice that is the open project: same path, else same symbol and (nearly) the same data. */
export function currentChoice(choices: readonly DataChoice[], project: OpenProject | null): DataChoice | null {
  if (!project) return null;
  const key = pathKey(project.path);
  const local = choices.filter((c) => c.row);
  const byPath = local.find((c) => pathKey(c.row!.tickbinPath) === key);
  if (byPath) return byPath;
  const symbol = normaliseSymbol(project.symbol);
  const tickTolerance = Math.max(2, project.tickCount * 0.001);
  return (
    local.find((c) => {
      const r = c.row!;
      return (
        c.symbol === symbol &&
        Math.abs(r.tickCount - project.tickCount) <= tickTolerance &&
        Math.abs(r.firstMs - project.firstMs) <= DAY &&
        Math.abs(r.lastMs - project.lastMs) <= DAY
      );
    }) ?? null
  );
}

/** The header button's label: the current choice's name and variant, else the symbol and "当前数据". */
export function dataButtonLabel(choice: DataChoice | null, project: OpenProject | null): { name: string; variant: string } | null {
  if (choice) return { name: choice.displayName, variant: choice.variantLabel };
  if (project) return { name: project.symbol, variant: T.currentData };
  return null;
}

/** Where the menu opens under its button (viewport pixels). */
export function menuPlacement(button: { left: number; bottom: number }, win: { width: number; height: number }) {
  const w = Math.max(280, win.width - 16);
  const width = Math.min(w, Math.max(340, Math.min(390, w)));
  const left = Math.max(8, Math.min(button.left, win.width - width - 8));
  const top = Math.min(button.bottom + 6, win.height - 160);
  const maxHeight = Math.max(180, Math.min(420, win.height - top - 8));
  return { left, top, width, maxHeight };
}
