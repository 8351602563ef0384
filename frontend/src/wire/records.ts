// The backend's records as the page receives them, declared once: the desk, the
// local-data cache, the data views and the in-browser stand-in backend all read
// these shapes (each may read a subset). Types and the defaults the backend
// also uses; no code that reads or checks a reply.

/** The reply of the open commands and of `jvr_get_meta`. */
export interface OpenProject {
  id: number;
  path: string;
  symbol: string;
  digits: number;
  tickCount: number;
  firstMs: number;
  lastMs: number;
}

/** One entry of the local data lists as the backend lists it. */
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

/** The broker's cost model of a project's account. */
export interface CostModel {
  contractSize: number;
  leverage: number;
  commissionPerLotSide: number;
  slippagePoints: number;
  swapLongPerLot: number;
  swapShortPerLot: number;
  tripleSwapWeekday: number;
  pointSize: number;
  stopOutLevel: number;
}

/** The cost model of a new account. */
export const DEFAULT_COST_MODEL: CostModel = {
  contractSize: 100000,
  leverage: 100,
  commissionPerLotSide: 0,
  slippagePoints: 0,
  swapLongPerLot: 0,
  swapShortPerLot: 0,
  tripleSwapWeekday: 3,
  pointSize: 0.00001,
  stopOutLevel: 50,
};

/** One line of an indicator's output: a value per bar, null where it has none. */
export interface IndicatorLine {
  name: string;
  values: (number | null)[];
}

/** An indicator's output over a run of bars. */
export interface IndicatorOutput {
  kind: string;
  length: number;
  lines: IndicatorLine[];
}

/** The kinds of shape a drawing record holds. */
export type ShapeKind = "hline" | "vline" | "trend" | "rect" | "fib" | "measure" | "text";
/** The drawing tools: a shape kind, or selecting. */
export type DrawingTool = "select" | ShapeKind;

/** A journal entry's emotion tag. */
export type Emotion = "greed" | "fear" | "hesitation" | "calm" | "confident";
/** The kinds of advanced order a lifecycle entry records. */
export type AdvancedType = "oco" | "ifd" | "reverse" | "ladder-tp";
/** The stages of an advanced order's lifecycle. */
export type LifecycleStage = "create" | "trigger" | "modify" | "filled" | "cancelled" | "resolved" | "unlinked";

/**
 * The maker's download host: the page's copy of the backend's (platform/maker_hosts.hpp),
 * which its content policy admits and its free-package check requires; a test holds them equal.
 */
export const DOWNLOAD_HOST = "https://download.vomardesk.com";
export const FREE_DATA_PATH = "/vodar-replay/free-data/recent/";
export const FREE_MANIFEST_URL = `${DOWNLOAD_HOST}${FREE_DATA_PATH}manifest.json`;
