// The two detached windows of the desk (the review analysis and the indicator
// list): their fixed values, the snapshots the main window publishes to them,
// the pace of publishing, their stored bounds and the control messages the
// indicator window sends back.
import type { AnalysisTab } from "../../i18n/analysis";
import type { DeskState } from "../deskStore";
import type { TradeHistoryImport } from "../analysis/analysisModel";
import type { IndicatorEntry, IndicatorRequest } from "../chart/indicators";
import type { StructureLayers } from "../chart/structureLayers";
import { detachedModelTexts as T } from "../../i18n/detachedModel";

export type DetachedKind = "analysis" | "indicators";

export interface WindowSpec {
  kind: DetachedKind | "wave";
  label: string;
  path: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  snapshotEvent: string;
  controlEvent: string;
  channel: string;
  boundsKey: string;
  smallestStored: { width: number; height: number };
  intervalMs: number;
  postponeMs: number;
  /** The browser's window features. */
  features: string;
}

export const WINDOW_SPECS: Record<DetachedKind, WindowSpec> = {
  analysis: {
    kind: "analysis",
    label: "analysis",
    path: "/analysis-window",
    title: T.analysisTitle,
    width: 1120,
    height: 760,
    minWidth: 820,
    minHeight: 560,
    snapshotEvent: "replay-analysis://snapshot",
    controlEvent: "replay-analysis://control",
    channel: "qx-replay-analysis",
    boundsKey: "qx-replay-analysis-window-bounds",
    smallestStored: { width: 720, height: 480 },
    intervalMs: 350,
    postponeMs: 360,
    features: "width=1120,height=760,resizable=yes",
  },
  indicators: {
    kind: "indicators",
    label: "indicators",
    path: "/indicator-window",
    title: T.indicatorsTitle,
    width: 1180,
    height: 780,
    minWidth: 820,
    minHeight: 560,
    snapshotEvent: "replay-indicators://snapshot",
    controlEvent: "replay-indicators://control",
    channel: "qx-replay-indicators",
    boundsKey: "qx-replay-indicator-window-bounds",
    smallestStored: { width: 760, height: 520 },
    intervalMs: 250,
    postponeMs: 260,
    features: "width=1180,height=780,resizable=yes",
  },
};

// ---- bounds ----

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Bounds as stored: each rounded, width and height raised to the smallest stored size. */
export function boundsToStore(spec: WindowSpec, b: Bounds): string {
  return JSON.stringify({
    x: Math.round(b.x),
    y: Math.round(b.y),
    width: Math.max(spec.smallestStored.width, Math.round(b.width)),
    height: Math.max(spec.smallestStored.height, Math.round(b.height)),
  });
}

/** The stored bounds when their width and height are numbers of at least the smallest size; else null (centred). */
export function readStoredBounds(spec: WindowSpec, text: string | null): Bounds | null {
  if (!text) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null) return null;
  const b = v as Record<string, unknown>;
  const isNum = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
  if (!isNum(b.width) || !isNum(b.height) || b.width < spec.smallestStored.width || b.height < spec.smallestStored.height) return null;
  return { x: isNum(b.x) ? b.x : 0, y: isNum(b.y) ? b.y : 0, width: b.width, height: b.height };
}

/** The shell's creation options of a window. */
export function createOptions(spec: WindowSpec, stored: Bounds | null) {
  const place = stored ? { x: stored.x, y: stored.y, width: stored.width, height: stored.height } : { width: spec.width, height: spec.height, center: true };
  return {
    label: spec.label,
    url: spec.path,
    title: spec.title,
    ...place,
    minWidth: spec.minWidth,
    minHeight: spec.minHeight,
    resizable: true,
    decorations: false,
    shadow: true,
    focus: true,
  };
}

// ---- publishing pace ----

export interface Clock {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/**
 * Publishes at most once per interval: a request within the interval after the
 * last publish is postponed to a fixed delay after that publish (replacing an
 * earlier postponed one); `now` publishes at once.
 */
export class Publisher {
  private last = -Infinity;
  private timer: unknown = null;

  constructor(
    private readonly spec: Pick<WindowSpec, "intervalMs" | "postponeMs">,
    private readonly clock: Clock,
    private readonly publish: () => void,
  ) {}

  request(): void {
    const t = this.clock.now();
    if (t - this.last >= this.spec.intervalMs) {
      this.now();
      return;
    }
    this.cancel();
    const due = this.last + this.spec.postponeMs - t;
    this.timer = this.clock.setTimer(() => {
      this.timer = null;
      this.now();
    }, Math.max(0, due));
  }

  now(): void {
    this.cancel();
    this.last = this.clock.now();
    this.publish();
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = null;
  }
}

// ---- the analysis snapshot ----

type Obj = Record<string, unknown>;
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const numOrNull = (v: unknown) => (isNum(v) ? v : null);
const mean = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null);

export interface AnalysisSnapshotInputs {
  state: DeskState;
  activeTab: AnalysisTab;
  imports: readonly TradeHistoryImport[];
  structureSignals: number;
  disciplineIssues: number;
  now: number;
}

export function analysisSnapshot(i: AnalysisSnapshotInputs) {
  const s = i.state;
  const p = s.project;
  const play = s.playState;
  const account = s.account as (Obj & { positions?: Obj[]; orders?: Obj[] }) | null;
  const positions = account?.positions ?? [];
  const orders = account?.orders ?? [];
  const closed = positions.filter((x) => x.closedAtMs !== null && x.closedAtMs !== undefined);
  const open = positions.filter((x) => x.closedAtMs === null || x.closedAtMs === undefined);
  const pnls = closed.map((x) => (isNum(x.realizedPnl) ? x.realizedPnl : 0));
  const winsList = pnls.filter((v) => v > 0);
  const lossList = pnls.filter((v) => v < 0).map(Math.abs);
  const total = closed.length;
  const grossProfit = winsList.reduce((a, b) => a + b, 0);
  const grossLoss = lossList.reduce((a, b) => a + b, 0);
  const journal = s.journal;
  const reviews = journal.map((e) => e.tradeReview).filter((r): r is NonNullable<typeof r> => !!r);
  const plannedTrades = journal.filter((e) => e.tradePlan).length;
  const reviewedTrades = reviews.length;
  const tickCount = p?.tickCount ?? play?.tickCount ?? 0;
  const cursor = play?.cursor ?? 0;
  const scores = journal.map((e) => (isNum(e.tradeReview?.score) ? e.tradeReview!.score : isNum(e.score) ? e.score : null)).filter(isNum);
  return {
    version: 1 as const,
    emittedAtMs: i.now,
    activeTab: i.activeTab,
    project: p ? { id: p.id, symbol: p.symbol, digits: p.digits, tickCount: p.tickCount, firstMs: p.firstMs, lastMs: p.lastMs } : null,
    playback: {
      status: !p ? "empty" : play?.playing ? "live" : "paused",
      cursor,
      tickCount,
      progress: tickCount > 0 ? Math.min(1, Math.max(0, cursor / tickCount)) : 0,
      speed: play ? play.speed : 1,
      playing: !!play?.playing,
      timeMs: s.liveTick?.timeMs ?? s.cursorTimeMs ?? null,
    },
    account: {
      positionMode: account ? ((account.positionMode as string | undefined) ?? null) : null,
      balance: numOrNull(account?.balance),
      equity: numOrNull(account?.equity),
      usedMargin: numOrNull(account?.usedMargin),
      freeMargin: numOrNull(account?.freeMargin),
      marginLevel: numOrNull(account?.marginLevel),
      floatingPnl: open.reduce((a, x) => a + (isNum(x.floatingPnl) ? x.floatingPnl : 0), 0),
      commissionPaid: isNum(account?.commissionPaid) ? account.commissionPaid : 0,
      swapPaid: isNum(account?.swapPaid) ? account.swapPaid : 0,
      openPositions: open.length,
      pendingOrders: orders.filter((o) => o.status === "pending").length,
      closedTrades: total,
      orders: orders.length,
    },
    report: {
      totalTrades: total,
      wins: winsList.length,
      losses: lossList.length,
      winRate: total ? winsList.length / total : null,
      grossProfit,
      grossLoss,
      profitFactor: grossLoss > 0 ? grossProfit / grossLoss : grossProfit > 0 ? null : 0,
      avgWin: winsList.length ? grossProfit / winsList.length : null,
      avgLoss: lossList.length ? grossLoss / lossList.length : null,
      expectancy: total ? (grossProfit - grossLoss) / total : null,
      netProfit: pnls.reduce((a, b) => a + b, 0),
      avgR: mean(reviews.map((r) => r.rMultiple).filter(isNum)),
      plannedTrades,
      reviewedTrades,
      planCoverage: total ? Math.min(1, plannedTrades / total) : null,
      reviewCoverage: total ? Math.min(1, reviewedTrades / total) : null,
      averageScore: mean(scores),
      screenshotCount: journal.filter((e) => e.screenshot).length,
      aiReplayCount: journal.filter((e) => e.aiReplay).length,
      mistakeCount: reviews.reduce((a, r) => a + (Array.isArray(r.mistakeTags) ? r.mistakeTags.length : 0), 0),
    },
    counts: {
      report: total,
      reportQuality: journal.filter((e) => e.tradePlan || e.tradeReview).length,
      reportStructure: i.structureSignals,
      reportPerformance: total,
      reportOrders: orders.length,
      reportExport: i.imports.length,
      journal: journal.length,
      audit: i.disciplineIssues,
      tools: i.imports.length + i.structureSignals,
      ticks: s.tickPage?.ticks.length ?? 0,
      annotations: s.keptUi.shapes.length,
      alerts: s.priceAlerts.length + s.ocoPairs.length,
    },
    journalPreview: journal
      .slice(-5)
      .reverse()
      .map((e) => ({ id: e.id, timeMs: e.timeMs, title: e.title, note: e.note, tags: e.tags })),
  };
}

export type AnalysisSnapshot = ReturnType<typeof analysisSnapshot>;

// ---- the indicator snapshot ----

/** A library row without its callbacks. */
export interface StructureRowSnapshot {
  id: string;
  enabled: boolean;
  count: number;
  detail?: string;
}

export interface IndicatorSnapshot {
  version: 2;
  emittedAtMs: number;
  project: { id: number; symbol: string; digits: number } | null;
  indicators: IndicatorEntry[];
  structureLayers: StructureRowSnapshot[];
  structureSystems: (StructureRowSnapshot & { visible: boolean; variant?: string; children: StructureRowSnapshot[] })[];
  /** The whole layer state, so that the window's library shows what the main window shows. */
  layerState: StructureLayers;
}

// ---- control messages of the indicator window ----

export type IndicatorControl =
  | { type: "ready" }
  | { type: "recall" }
  | { type: "closed" }
  | { type: "add"; request: IndicatorRequest }
  | { type: "update"; id: number; request: IndicatorRequest }
  | { type: "remove"; id: number }
  | { type: "toggle"; id: number }
  | { type: "cycle-color"; id: number }
  | { type: "toggle-structure"; id: string; enabled: boolean }
  | { type: "add-structure-system"; id: string }
  | { type: "toggle-structure-system"; id: string; visible: boolean }
  | { type: "remove-structure-system"; id: string }
  | { type: "set-structure-system-variant"; id: string; variant: string };

export type AnalysisControl = { type: "ready" } | { type: "tab"; tab: AnalysisTab } | { type: "recall"; tab?: AnalysisTab } | { type: "closed" };

// ---- texts of the detached analysis window ----

/** The sync badge: no project, a stale snapshot (over 5 s), playing, else paused. */
export function syncBadge(snapshot: AnalysisSnapshot | null, ageMs: number | null): string {
  if (!snapshot?.project) return T.noProjectLinked;
  if (ageMs !== null && ageMs > 5000) return T.waitingForSync;
  return snapshot.playback.playing ? T.liveSync : T.mainWindowPaused;
}

export function ageText(ageMs: number | null): string {
  if (ageMs === null) return T.waitingForSnapshot;
  if (ageMs < 1500) return T.justNow;
  if (ageMs < 60_000) return T.secondsAgo(Math.floor(ageMs / 1000));
  return T.minutesAgo(Math.floor(ageMs / 60_000));
}
