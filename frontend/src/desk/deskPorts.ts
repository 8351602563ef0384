// The seams between the desk's parts. Trading, the terminal, the practice
// rules, the journal and the saving layer each live in their own module and
// reach the others only through these interfaces; the desk store wires the
// real implementations together and tests pass fakes.
import type { AccountSnapshot, Granularity } from "./types";
import type { Shape } from "./chart/drawings";
import type { IndicatorEntry } from "./chart/indicators";
import type { CostModel, Emotion, AdvancedType, LifecycleStage } from "../wire/records";

export type Side = "buy" | "sell";
export type OrderKind = "market" | "limit" | "stop";

/** An order as the account snapshot carries it. */
export interface AccountOrder {
  id: number;
  side: Side;
  kind: OrderKind;
  status: "pending" | "filled" | "cancelled";
  volume: number;
  limitPrice?: number | null;
  stopPrice?: number | null;
  ocoPeer?: number | null;
  linkedPosition?: number | null;
  createdAtMs?: number | null;
  fillAtMs?: number | null;
  fillPrice?: number | null;
  commission?: number;
  /** The stop loss and take profit the broker attaches when this pending entry fills. */
  entryProtection?: { sl?: number | null; tp?: number | null } | null;
}

/** A position as the account snapshot carries it. */
export interface AccountPosition {
  id: number;
  side: Side;
  volume: number;
  avgEntryPrice: number;
  floatingPnl?: number;
  realizedPnl?: number;
  openedAtMs: number;
  closedAtMs?: number | null;
  closePrice?: number | null;
}

export type { CostModel };

/** The snapshot with the members trading and the terminal read. */
export interface TradingSnapshot extends AccountSnapshot {
  usedMargin?: number;
  freeMargin?: number;
  marginLevel?: number;
  commissionPaid?: number;
  swapPaid?: number;
  marginStopOut?: boolean;
  costModel?: Partial<CostModel> | null;
  positionMode?: "netting" | "hedging";
  orders?: AccountOrder[];
  positions?: AccountPosition[];
}

export interface OcoPair {
  a: number;
  b: number;
}

export interface PendingProtection {
  orderId: number;
  side: Side;
  volume: number;
  sl?: number;
  tp?: number;
  knownPositionIds?: number[];
}

export interface TradePlan {
  side: Side;
  kind: OrderKind;
  volume: number;
  plannedEntry: number | null;
  stopLoss: number | null;
  takeProfit: number | null;
  stopPips: number | null;
  targetPips: number | null;
  riskAmount: number | null;
  riskPercent: number | null;
  rewardAmount: number | null;
  rewardRiskRatio: number | null;
  setup: string;
  entryReason: string;
  invalidation: string;
  management: string;
  createdAtMs: number;
}

export type { Emotion };

export interface TradeReview {
  positionId: number;
  side: Side;
  realizedPnl: number | null;
  rMultiple: number | null;
  plannedRiskAmount: number | null;
  maxFavorablePnl: number | null;
  maxAdversePnl: number | null;
  maxFavorableR: number | null;
  maxAdverseR: number | null;
  openedAtMs: number | null;
  closedAtMs: number | null;
  followedEntry: boolean;
  followedExit: boolean;
  earlyExit: boolean;
  emotionIssue: boolean;
  mistakeTags: string[];
  lesson: string;
  score: number;
}

export interface JournalEntry {
  id: number;
  timeMs: number;
  title: string;
  note: string;
  tags: string[];
  emotion?: Emotion;
  screenshot?: string;
  score?: number;
  fromPlan?: boolean;
  tradePlan?: TradePlan;
  tradeReview?: TradeReview;
  /** A stored AI review; kept as read so nothing is lost on save. */
  aiReplay?: Record<string, unknown>;
}

export type { AdvancedType, LifecycleStage };

export interface LifecycleInput {
  type: AdvancedType;
  stage: LifecycleStage;
  title: string;
  /** Note lines; empty ones are left out. */
  lines: string[];
  /** Replay time; the current replay time when absent. */
  timeMs?: number;
  tags?: string[];
  /** Not written when an entry already carries all of these. */
  dedupeTags?: string[];
}

/** What trading writes into the journal. */
export interface JournalWriters {
  /** Appends an entry (id assigned here) and returns its id. */
  addEntry(entry: Omit<JournalEntry, "id">): number;
  writeLifecycle(input: LifecycleInput): void;
  writeTradePlan(orderId: number, plan: TradePlan): void;
  /** The group tags starting with `prefix` ("ifd:", "ladder:") of the advanced-order entries that name the order. */
  groupsOf(orderId: number, prefix: "ifd:" | "ladder:"): string[];
}

export type TerminalTab =
  | "positions"
  | "orders"
  | "closedTrades"
  | "account"
  | "accountEquity"
  | "accountModel"
  | "settings"
  | "session";

/** The account side the other parts call. */
export interface AccountPort {
  /** Reads the account and takes it as the current snapshot; null when the read failed (nothing changes then). */
  refresh(): Promise<TradingSnapshot | null>;
  setTerminalTab(tab: TerminalTab): void;
}

/** The saving layer. */
export interface SavePort {
  saveNow(): Promise<void>;
  scheduleSave(): void;
}

/** Trading operations other parts (keys, rules, chart, terminal) start. Each resolves true on success. */
export interface TradingPort {
  placeMarket(side: Side, volume?: number): Promise<boolean>;
  closePosition(positionId?: number): Promise<boolean>;
  closeHalf(positionId: number): Promise<boolean>;
  /** Closes `volume` lots of the position (the terminal's "平半" works on the still manageable volume). */
  closePartial?(positionId: number, volume: number): Promise<boolean>;
  closeAll(): Promise<boolean>;
  reverse(volume?: number): Promise<boolean>;
  breakEven(): Promise<boolean>;
  cancelOrder(orderId: number): Promise<boolean>;
  replaceStopLoss(positionId: number, price: number): Promise<boolean>;
}

/**
 * Where automatic actions (practice rules, order upkeep) report their outcome:
 * a success resets the shared failure count, the third failure in a row warns.
 */
export interface AutomaticActionPort {
  succeeded(): void;
  failed(label: string, error: unknown): void;
}

export interface PracticeSettings {
  pauseOnTradeClose: boolean;
  pauseOnNewBar: boolean;
  blindMode: boolean;
  soundEnabled: boolean;
  maxHoldMinutes: number;
  dailyMaxLoss: number;
  trailingStopPips: number;
}

export interface PriceAlert {
  id: number;
  price: number;
  triggered: boolean;
}

/** The members of the stored ui object kept beside the desk's own state (drawings, indicators, ...). */
export interface KeptUiMembers {
  shapes: Shape[];
  bookmarks: unknown[];
  indicators: IndicatorEntry[];
  externalTradeHistory: unknown[];
  structureLayers: unknown;
  wave?: unknown;
  secondaryGranularity: Granularity | null;
}

/** The journal's group tag of an OCO pair: "oco:<smaller id>:<larger id>". */
export function ocoGroupTag(a: number, b: number): string {
  return `oco:${Math.min(a, b)}:${Math.max(a, b)}`;
}
