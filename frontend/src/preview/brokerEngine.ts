// The page's broker engine: the simulated broker compiled to WebAssembly, used
// by the browser preview for all trading. The module keeps no state: every
// call takes the engine state and answers the new one. The page keeps the
// engine state as the module's own text (its times are nanoseconds, beyond
// what a JavaScript number holds exactly) beside the parsed account snapshot.
import { callWithTexts, loadedOnce, readText, resultText, type TextModuleExports } from "./wasmModule";
import { type CostModel, DEFAULT_COST_MODEL } from "../wire/records";

export const BROKER_NOT_READY = "交易引擎尚未初始化（broker wasm not initialized）。";
export const NEED_QUOTE_FOR_MARKET = "等待实时报价后才能市价成交。";
export const PENDING_PRICE_INVALID = "挂单价格无效。";
export const NEED_QUOTE_FOR_CLOSE = "等待实时报价后才能平仓。";

export type Side = "buy" | "sell";
export type OrderKind = "market" | "limit" | "stop";

export type { CostModel };

export { DEFAULT_COST_MODEL };

export interface Protection {
  sl?: number | null;
  tp?: number | null;
}

export interface Quote {
  timeMs: number;
  bid: number;
  ask: number;
}

/** The account snapshot as the backend's account commands give it. */
export interface BrokerAccount {
  balance: number;
  equity: number;
  orders: { id: number; side: Side; kind: OrderKind; status: string; linkedPosition: number | null; [key: string]: unknown }[];
  positions: { id: number; side: Side; volume: number; closedAtMs: number | null; [key: string]: unknown }[];
  lastTickMs: number | null;
  lastBid: number;
  lastAsk: number;
  [key: string]: unknown;
}

export interface BrokerState {
  account: BrokerAccount;
  nextOrderId: number;
  nextPositionId: number;
  pendingProtections: Record<string, Protection>;
  /** The engine state as the module wrote it. */
  engine: string;
}

export interface StepResult {
  state: BrokerState;
  filledOrderIds: number[];
  closedPositionIds: number[];
}

interface BrokerExports extends TextModuleExports {
  broker_create(ptr: number, len: number): number;
  broker_step(enginePtr: number, engineLen: number, actionPtr: number, actionLen: number): number;
  broker_import_legacy_state(ptr: number, len: number): number;
  engine_ptr(): number;
  engine_len(): number;
}

const engine = loadedOnce<BrokerExports>("broker_core_bg.wasm");

/** Loads the module once; concurrent callers share the loading. A failed load may be tried again. */
export function loadBrokerEngine(source: BufferSource | string | null): Promise<void> {
  return engine.load(source);
}

export function brokerEngineReady(): boolean {
  return engine.ready();
}

function module(): BrokerExports {
  const m = engine.current();
  if (!m) throw BROKER_NOT_READY;
  return m;
}

interface RawOutput {
  account: BrokerAccount;
  pendingProtections?: Record<string, Protection>;
  nextOrderId: number;
  nextPositionId: number;
  filledOrderIds?: number[];
  closedPositionIds?: number[];
}

function answer(m: BrokerExports, status: number): { raw: RawOutput; engine: string } {
  const text = resultText(m);
  if (status !== 0) throw text;
  const engine = readText(m, m.engine_ptr(), m.engine_len());
  return { raw: JSON.parse(text) as RawOutput, engine };
}

function stateOf(raw: RawOutput, engine: string): BrokerState {
  return {
    account: raw.account,
    nextOrderId: raw.nextOrderId,
    nextPositionId: raw.nextPositionId,
    pendingProtections: raw.pendingProtections ?? {},
    engine,
  };
}

export interface CreateSettings {
  initialBalance: number;
  positionMode?: "hedging" | "netting";
  costModel?: Partial<CostModel>;
}

export function createBroker(settings: CreateSettings): BrokerState {
  const m = module();
  const body = JSON.stringify({
    initialBalance: settings.initialBalance,
    positionMode: settings.positionMode ?? "hedging",
    costModel: settings.costModel ?? DEFAULT_COST_MODEL,
  });
  const { raw, engine } = answer(m, callWithTexts(m, [body], (p, n) => m.broker_create(p, n)));
  return stateOf(raw, engine);
}

/** One action on the kept state; a failure throws the engine's text and changes nothing. */
export function stepBroker(state: BrokerState, action: Record<string, unknown>): StepResult {
  const m = module();
  const status = callWithTexts(m, [state.engine, JSON.stringify(action)], (ep, en, ap, an) => m.broker_step(ep, en, ap, an));
  const { raw, engine } = answer(m, status);
  return { state: stateOf(raw, engine), filledOrderIds: raw.filledOrderIds ?? [], closedPositionIds: raw.closedPositionIds ?? [] };
}

export const applyQuote = (state: BrokerState, q: Quote) =>
  stepBroker(state, { type: "applyQuote", timeMs: q.timeMs, bid: q.bid, ask: q.ask });

export function markBroker(state: BrokerState, q?: Quote | null): BrokerState {
  return stepBroker(state, q ? { type: "mark", timeMs: q.timeMs, bid: q.bid, ask: q.ask } : { type: "mark" }).state;
}

export interface OrderRequest {
  side: Side;
  volume: number;
  kind: OrderKind;
  price?: number | null;
  quote?: Quote | null;
  protection?: Protection | null;
  linkedPosition?: number | null;
}

export function placeOrder(state: BrokerState, req: OrderRequest, now: () => number = Date.now): StepResult {
  if (req.kind === "market") {
    if (!req.quote) throw NEED_QUOTE_FOR_MARKET;
    return stepBroker(state, {
      type: "placeMarket",
      side: req.side,
      volume: req.volume,
      timeMs: req.quote.timeMs,
      bid: req.quote.bid,
      ask: req.quote.ask,
      ...(req.protection ? { protection: req.protection } : {}),
    });
  }
  if (typeof req.price !== "number" || !Number.isFinite(req.price)) throw PENDING_PRICE_INVALID;
  return stepBroker(state, {
    type: "placePending",
    kind: req.kind,
    side: req.side,
    volume: req.volume,
    price: req.price,
    timeMs: req.quote?.timeMs ?? now(),
    ...(req.protection ? { protection: req.protection } : {}),
    ...(req.linkedPosition != null ? { linkedPosition: req.linkedPosition } : {}),
  });
}

export const cancelOrder = (state: BrokerState, orderId: number) => stepBroker(state, { type: "cancel", orderId }).state;
export const modifyOrder = (state: BrokerState, orderId: number, price: number) =>
  stepBroker(state, { type: "modify", orderId, price }).state;
export const setOco = (state: BrokerState, a: number, b: number) => stepBroker(state, { type: "setOco", a, b }).state;
export const clearOco = (state: BrokerState, a: number, b: number) => stepBroker(state, { type: "clearOco", a, b }).state;

export function closePosition(state: BrokerState, quote: Quote | null, volume?: number | null, positionId?: number | null): StepResult {
  if (!quote) throw NEED_QUOTE_FOR_CLOSE;
  return stepBroker(state, {
    type: "close",
    timeMs: quote.timeMs,
    bid: quote.bid,
    ask: quote.ask,
    ...(volume != null ? { volume } : {}),
    ...(positionId != null ? { positionId } : {}),
  });
}

export function replaceProtection(
  state: BrokerState,
  kind: "stop" | "limit",
  price: number,
  quote: Quote | null,
  positionId?: number | null,
  now: () => number = Date.now,
): StepResult {
  return stepBroker(state, {
    type: "replaceProtection",
    kind,
    price,
    timeMs: quote?.timeMs ?? now(),
    ...(quote ? { bid: quote.bid, ask: quote.ask } : {}),
    ...(positionId != null ? { positionId } : {}),
  });
}

/** Profit of a volume moved from the entry to a price. */
export function profitOf(side: Side, entry: number, price: number, volume: number, cost: Pick<CostModel, "contractSize">): number {
  return (side === "buy" ? price - entry : entry - price) * volume * cost.contractSize;
}
