// A local data file as the backend lists it, and the check that every entry
// read from a reply or from browser storage must pass.

export interface LocalDataFile {
  projectFilePath: string;
  tickbinPath: string;
  symbol: string;
  tickCount: number;
  firstMs: number;
  lastMs: number;
  cursor: number;
  initialBalance: number;
  tradeCount: number;
  journalCount: number;
  bookmarkCount: number;
  alertCount: number;
  orderActionCount: number;
  closeActionCount: number;
  equityPointCount: number;
  updatedAtMs: number;
  missingTickbin: boolean;
  dataOnly: boolean;
  dataFormat?: string | null;
  tickpackVersion?: string | null;
  tickpackSourceType?: string | null;
  sourceKind?: string | null;
  packageName?: string | null;
  displayName?: string | null;
  note?: string | null;
  dataRange?: string | null;
  digits?: number | null;
  tickbinFileSize?: number | null;
  installStatus?: string | null;
  warehouseStatus?: string | null;
  warehouseIssues?: string[] | null;
  totalChunks?: number | null;
  availableChunks?: number | null;
  completedChunks?: number | null;
  pendingChunks?: number | null;
  failedChunks?: number | null;
  tickChunks?: number | null;
  availableTickChunks?: number | null;
  barChunks?: number | null;
  availableBarChunks?: number | null;
  availableBarTimeframes?: string[] | null;
  buildingBarTimeframes?: string[] | null;
  failedBarTimeframes?: string[] | null;
  lastCheckedAtMs?: number | null;
  catalogUpdatedAtMs?: number | null;
  category?: string;
}

const TEXT_FIELDS = ["projectFilePath", "tickbinPath", "symbol"] as const;
const NUMBER_FIELDS = [
  "tickCount", "firstMs", "lastMs", "cursor", "initialBalance", "tradeCount", "journalCount", "bookmarkCount",
  "alertCount", "orderActionCount", "closeActionCount", "equityPointCount", "updatedAtMs",
] as const;
const FLAG_FIELDS = ["missingTickbin", "dataOnly"] as const;

export function isLocalDataFile(value: unknown): value is LocalDataFile {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const o = value as Record<string, unknown>;
  return (
    TEXT_FIELDS.every((k) => typeof o[k] === "string") &&
    NUMBER_FIELDS.every((k) => typeof o[k] === "number") &&
    FLAG_FIELDS.every((k) => typeof o[k] === "boolean")
  );
}

export interface OpenProject {
  path: string;
  symbol: string;
  digits: number;
  tickCount: number;
  firstMs: number;
  lastMs: number;
}

export function isOpenProject(value: unknown): value is OpenProject {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const o = value as Record<string, unknown>;
  return (
    typeof o.path === "string" &&
    typeof o.symbol === "string" &&
    ["digits", "tickCount", "firstMs", "lastMs"].every((k) => typeof o[k] === "number")
  );
}

/** The elements of `value` that pass `check`, at most `cap`; anything but an array gives none. */
export function validList<T>(value: unknown, check: (v: unknown) => v is T, cap: number): T[] {
  return Array.isArray(value) ? value.filter(check).slice(0, cap) : [];
}
