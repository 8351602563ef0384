// Every trading operation of the desk, whichever control starts it: placing
// orders, OCO pairs, batches, reversing, ladder take-profit, price changes with
// a reason, replacing protection, closing and cancelling, and the page's own
// bookkeeping of OCO pairs and stored protections. The backend, the account,
// the journal and saving come in as deps; the small ui state of the panel's
// dialogs lives here too so keys and the chart can open them. It runs over 800 lines
// because it is one class: every operation shares the same pending-request guard,
// notice line and OCO/protection bookkeeping, which a split would have to pass around.
import { messageText } from "../../lib/errors";
import { tradingTexts as T } from "../../i18n/trading";
import { ocoGroupTag } from "../deskPorts";
import { ifdTriggerInput } from "../journal/lifecycle";
import { orderWords } from "../journal/trades";
import type {
  AccountOrder,
  AccountPort,
  AccountPosition,
  AutomaticActionPort,
  JournalWriters,
  LifecycleInput,
  OcoPair,
  OrderKind,
  PendingProtection,
  SavePort,
  Side,
  TradePlan,
  TradingPort,
  TradingSnapshot,
} from "../deskPorts";
import {
  EPS,
  checkPositionPrice,
  closePendingVolume,
  findOpenPosition,
  formatLots,
  formatPrice,
  halfCloseVolume,
  isGoneError,
  isNum,
  isPositive,
  manageableVolume,
  openPositions,
  opposite,
  orderPrice,
  orderedPair,
  pointOf,
  positionForProtection,
  protectiveOrders,
  pruneProtections,
  quoteOf,
  rebuildOcoPairs,
  roundTo,
  stopLossOf,
  takeProfitOf,
  type LadderStep,
} from "./model";
import { tradingOpsTexts as TT } from "../../i18n/tradingOps";

export interface TradingView {
  project: { id: number; digits: number } | null;
  account: TradingSnapshot | null;
  liveTick: { timeMs: number } | null;
  ocoPairs: OcoPair[];
  pendingProtections: PendingProtection[];
  /** The volume of orders placed without one (keys, chart menu). */
  defaultVolume?: number;
}

export interface TradingDeps {
  call<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  state(): TradingView;
  setBook(patch: Partial<Pick<TradingView, "ocoPairs" | "pendingProtections">>): void;
  account: AccountPort;
  journal: JournalWriters;
  save: SavePort;
  notice(text: string | null): void;
  /** The notice line's current text, so a success clears only the refusal it follows. */
  noticeText?(): string;
  now(): number;
  /** Counts failures of background upkeep (cancelling a filled pair's other order). */
  automatic?: AutomaticActionPort;
}

export interface OrderRequest {
  side: Side;
  volume: number;
  kind: OrderKind;
  price?: number | null;
  protection?: { sl?: number | null; tp?: number | null };
  plan?: TradePlan;
}

export interface LegRequest {
  side: Side;
  kind: "limit" | "stop";
  volume: number;
  price: number;
}

export type TradingDialog = "modify" | "delete" | "batch" | "oco" | "ifd" | "reverse" | "ladder";

export interface PriceChange {
  order: AccountOrder;
  price: number;
}

export interface TradingUi {
  dialog: TradingDialog | null;
  priceChange: PriceChange | null;
  priceChangeRunning: boolean;
  priceChangeError: string | null;
}

/** A refusal whose text is shown as it is, without the operation's failure prefix. */
class Refusal extends Error {}

const refuse = (text: string): never => {
  throw new Refusal(text);
};

export class TradingOps implements TradingPort {
  private ui: TradingUi = { dialog: null, priceChange: null, priceChangeRunning: false, priceChangeError: null };
  private readonly listeners = new Set<() => void>();
  private applyingProtections = false;

  constructor(private readonly deps: TradingDeps) {}

  // ---- the dialogs' small state ----

  getUi = (): TradingUi => this.ui;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private setUi(patch: Partial<TradingUi>): void {
    this.ui = { ...this.ui, ...patch };
    for (const l of [...this.listeners]) l();
  }

  openDialog(dialog: TradingDialog): void {
    this.setUi({ dialog });
  }

  closeDialog(): void {
    this.setUi({ dialog: null });
  }

  // ---- reading the state ----

  private get view(): TradingView {
    return this.deps.state();
  }

  private get snapshot(): TradingSnapshot | null {
    return this.view.account;
  }

  private get digits(): number {
    return this.view.project?.digits ?? 5;
  }

  private projectId(): number {
    const p = this.view.project;
    if (!p) throw new Error("no project");
    return p.id;
  }

  private price(v: number | null | undefined): string {
    return formatPrice(v, this.digits);
  }

  private timeNow(): number {
    const s = this.snapshot;
    return isNum(s?.lastTickMs) ? s.lastTickMs : (this.view.liveTick?.timeMs ?? this.deps.now());
  }

  private cmd<R>(name: string, args: Record<string, unknown> = {}): Promise<R> {
    return this.deps.call<R>(name, { projectId: this.projectId(), ...args });
  }

  /** Runs an operation, reporting a failure as prefix + error (refusals as they are); true on success. */
  private async attempt(prefix: string, op: () => Promise<void>, report = (t: string) => this.report(t)): Promise<boolean> {
    try {
      await op();
      // A refusal is about the operation it refused: the next one that succeeds takes it away.
      if (this.reported !== null && this.deps.noticeText?.() === this.reported) this.deps.notice(null);
      this.reported = null;
      return true;
    } catch (error) {
      report(error instanceof Refusal ? error.message : prefix + messageText(error));
      return false;
    }
  }

  /** The last failure this object put on the notice line. */
  private reported: string | null = null;

  // ---- refresh and bookkeeping ----

  /** Refreshes the account, then rebuilds the pairs and drops protections of cancelled orders. */
  private async refresh(): Promise<TradingSnapshot | null> {
    const snapshot = await this.deps.account.refresh();
    if (snapshot) this.takeSnapshot(snapshot);
    return snapshot;
  }

  /** What the account refresh does for trading with a new snapshot. */
  takeSnapshot(snapshot: TradingSnapshot): void {
    const v = this.view;
    this.deps.setBook({
      ocoPairs: rebuildOcoPairs(snapshot, v.ocoPairs),
      pendingProtections: pruneProtections(snapshot, v.pendingProtections),
    });
  }

  private noteOrderIds(): Set<number> {
    return new Set((this.snapshot?.orders ?? []).map((o) => o.id));
  }

  /** Stored protections of orders the desk did not know when the operation began are dropped. */
  private dropUnknownProtections(known: Set<number>): void {
    const kept = this.view.pendingProtections.filter((p) => known.has(p.orderId));
    if (kept.length !== this.view.pendingProtections.length) this.deps.setBook({ pendingProtections: kept });
  }

  private dropProtectionOf(orderId: number): void {
    const list = this.view.pendingProtections;
    if (list.some((p) => p.orderId === orderId)) {
      this.deps.setBook({ pendingProtections: list.filter((p) => p.orderId !== orderId) });
    }
  }

  private async finish(): Promise<void> {
    await this.refresh();
    await this.deps.save.saveNow();
  }

  private lifecycle(input: LifecycleInput): void {
    this.deps.journal.writeLifecycle({ timeMs: this.timeNow(), ...input });
  }

  private legLine(leg: string, o: { id: number; side: Side; volume: number; kind: OrderKind; price: number | null }): string {
    return T.legLine(leg, o.id, orderWords(o), this.price(o.price));
  }

  // ---- placing ----

  /** Places one order and returns its id; failures are thrown. */
  async placeOrderRaw(req: OrderRequest): Promise<number> {
    const known = this.noteOrderIds();
    const sl = isPositive(req.protection?.sl) ? req.protection!.sl! : null;
    const tp = isPositive(req.protection?.tp) ? req.protection!.tp! : null;
    const protect = sl !== null || tp !== null;
    let id: number;
    if (req.kind === "market") {
      id = protect
        ? await this.cmd<number>("jvr_place_protected_order", { side: req.side, volume: req.volume, kind: "market", price: null, sl, tp })
        : await this.cmd<number>("jvr_place_market_order", { side: req.side, volume: req.volume });
      if (req.plan) this.deps.journal.writeTradePlan(id, req.plan);
    } else {
      if (!isPositive(req.price)) throw new Refusal(T.pendingPricePositive);
      const price = req.price;
      id = protect
        ? await this.cmd<number>("jvr_place_protected_order", { side: req.side, volume: req.volume, kind: req.kind, price, sl, tp })
        : req.kind === "limit"
          ? await this.cmd<number>("jvr_place_limit_order", { side: req.side, volume: req.volume, limitPrice: price })
          : await this.cmd<number>("jvr_place_stop_order", { side: req.side, volume: req.volume, stopPrice: price });
    }
    this.dropUnknownProtections(known);
    this.deps.account.setTerminalTab(req.kind === "market" ? "positions" : "orders");
    if (protect) this.writeAtomicPlan(id, req, sl, tp);
    await this.refresh();
    if (req.kind === "market") await this.applyStoredProtections();
    await this.deps.save.saveNow();
    return id;
  }

  private writeAtomicPlan(id: number, req: OrderRequest, sl: number | null, tp: number | null): void {
    const market = req.kind === "market";
    this.lifecycle({
      type: "ifd",
      stage: "create",
      title: T.atomicPlan(id),
      lines: [
        TT.parentOrderLine(id, orderWords(req), market ? "" : ` @ ${this.price(req.price)}`),
        TT.protectionPlanLine(this.price(sl), this.price(tp)),
        market ? TT.atomicSubmitLine : TT.atomicOnFillLine,
      ],
      tags: [`ifd:${id}`, `order:${id}`],
      dedupeTags: ["advanced-order", "advanced:ifd", "lifecycle:create", `ifd:${id}`],
    });
  }

  /** Places an order; a failure goes to the notice line with the order prefix. */
  async placeOrder(req: OrderRequest): Promise<boolean> {
    return this.attempt(T.orderFailed, async () => void (await this.placeOrderRaw(req)));
  }

  placeMarket(side: Side, volume?: number): Promise<boolean> {
    return this.placeOrder({ side, kind: "market", volume: volume ?? this.defaultVolume() });
  }

  /** An order of a side, kind and price with the default volume (the chart's menu). */
  placeAt(side: Side, kind: OrderKind, price: number | null): Promise<boolean> {
    return this.placeOrder({ side, kind, price, volume: this.defaultVolume() });
  }

  private defaultVolume(): number {
    const v = this.view.defaultVolume;
    return isPositive(v) ? v : 0.1;
  }

  /** Orders evenly spaced from start to end, one after another; the first failure stops the batch. */
  async placeBatch(req: { side: Side; kind: "limit" | "stop"; prices: number[]; volume: number }): Promise<string | null> {
    return this.wrapText(T.batchFailed, async () => {
      for (const price of req.prices) await this.placeOrderRaw({ side: req.side, kind: req.kind, volume: req.volume, price });
    });
  }

  /** A pending order whose protection the backend attaches when it fills. */
  async placeWithProtectionAfterFill(leg: LegRequest, sl: number | null, tp: number | null): Promise<string | null> {
    return this.wrapText(T.ifdFailed, () =>
      this.placeOrderRaw({ side: leg.side, kind: leg.kind, volume: leg.volume, price: leg.price, protection: { sl, tp } }),
    );
  }

  /** Runs a dialog's operation: null on success, else the text for the dialog's message line. */
  private async wrapText(format: (e: string) => string, op: () => Promise<unknown>): Promise<string | null> {
    try {
      await op();
      return null;
    } catch (error) {
      return error instanceof Refusal ? error.message : format(messageText(error));
    }
  }

  // ---- OCO ----

  /** Two new pending orders paired; a failure cancels the legs already placed. */
  async createOco(one: LegRequest, two: LegRequest): Promise<string | null> {
    return this.wrapText(T.ocoCreateFailed, () => this.createOcoRaw(one, two));
  }

  private async createOcoRaw(one: LegRequest, two: LegRequest): Promise<void> {
    const known = this.noteOrderIds();
    const placed: number[] = [];
    const place = (leg: LegRequest) =>
      leg.kind === "limit"
        ? this.cmd<number>("jvr_place_limit_order", { side: leg.side, volume: leg.volume, limitPrice: leg.price })
        : this.cmd<number>("jvr_place_stop_order", { side: leg.side, volume: leg.volume, stopPrice: leg.price });
    try {
      placed.push(await place(one));
      placed.push(await place(two));
      await this.cmd("jvr_set_oco_pair", { a: placed[0], b: placed[1] });
    } catch (error) {
      for (const id of [...placed].reverse()) await this.cmd("jvr_cancel_order", { orderId: id }).catch(() => {});
      if (placed.length) await this.refresh().catch(() => null);
      throw error;
    }
    const [a, b] = placed as [number, number];
    this.dropUnknownProtections(known);
    this.storePair(a, b);
    this.lifecycle({
      type: "oco",
      stage: "create",
      title: T.ocoCreated(a, b),
      lines: [
        this.legLine(T.legOne, { id: a, ...one }),
        this.legLine(T.legTwo, { id: b, ...two }),
        T.ocoRule,
      ],
      tags: [ocoGroupTag(a, b), `order:${a}`, `order:${b}`],
    });
    this.deps.account.setTerminalTab("orders");
    await this.finish();
  }

  private storePair(x: number, y: number): void {
    const pair = orderedPair(x, y);
    const rest = this.view.ocoPairs.filter((p) => p.a !== x && p.b !== x && p.a !== y && p.b !== y);
    this.deps.setBook({ ocoPairs: [...rest, pair] });
  }

  /** Pairs two existing orders; saved by the delayed save. */
  async pairOrders(x: number | null | undefined, y: number | null | undefined, log = true): Promise<boolean> {
    if (!isNum(x) || !isNum(y) || x === y) return false;
    return this.attempt(T.ocoPrefix, async () => {
      await this.pairRaw(x, y, log);
      this.deps.save.scheduleSave();
    });
  }

  private async pairRaw(x: number, y: number, log: boolean): Promise<void> {
    await this.cmd("jvr_set_oco_pair", { a: x, b: y });
    this.storePair(x, y);
    if (!log) return;
    const { a, b } = orderedPair(x, y);
    const describe = (leg: string, id: number) => {
      const o = this.snapshot?.orders?.find((o) => o.id === id);
      return o ? this.legLine(leg, { ...o, price: orderPrice(o) }) : `${leg}: #${id}`;
    };
    this.lifecycle({
      type: "oco",
      stage: "create",
      title: T.ocoLinked(a, b),
      lines: [describe(T.legOne, a), describe(T.legTwo, b), T.ocoRule],
      tags: [ocoGroupTag(a, b), `order:${a}`, `order:${b}`],
    });
  }

  async unpairOrders(x: number, y: number): Promise<boolean> {
    return this.attempt(T.ocoPrefix, async () => {
      await this.cmd("jvr_clear_oco_pair", { a: x, b: y });
      const { a, b } = orderedPair(x, y);
      this.deps.setBook({ ocoPairs: this.view.ocoPairs.filter((p) => !(p.a === a && p.b === b)) });
      this.lifecycle({
        type: "oco",
        stage: "unlinked",
        title: T.ocoUnlinked(a, b),
        lines: [T.unlinkOrders(a, b), T.unlinkRule],
        tags: [ocoGroupTag(a, b)],
      });
      await this.deps.save.saveNow();
    });
  }

  /** When a project opens: the stored pairs go back to the broker, then the list is rebuilt. */
  async resendStoredPairs(): Promise<void> {
    const pending = new Map((this.snapshot?.orders ?? []).filter((o) => o.status === "pending" && o.kind !== "market").map((o) => [o.id, o]));
    for (const pair of this.view.ocoPairs) {
      if (pending.has(pair.a) && pending.has(pair.b)) await this.cmd("jvr_sync_oco_pair", { a: pair.a, b: pair.b }).catch(() => {});
    }
    await this.refresh();
  }

  /** On an account event: a stored pair with one filled order cancels the other, then drops out. */
  async settlePairs(snapshot: TradingSnapshot): Promise<void> {
    const byId = new Map((snapshot.orders ?? []).map((o) => [o.id, o]));
    const pairs = this.view.ocoPairs;
    for (const pair of pairs) {
      const [x, y] = [byId.get(pair.a), byId.get(pair.b)];
      for (const [filled, other] of [
        [x, y],
        [y, x],
      ] as const) {
        if (filled?.status === "filled" && other?.status === "pending") {
          await this.cmd("jvr_cancel_order", { orderId: other.id }).then(
            () => this.deps.automatic?.succeeded(),
            (error) => this.deps.automatic?.failed(T.settleLabel, error),
          );
        }
      }
    }
    const kept = pairs.filter((p) => byId.get(p.a)?.status !== "filled" && byId.get(p.b)?.status !== "filled");
    if (kept.length !== pairs.length) this.deps.setBook({ ocoPairs: kept });
  }

  /** What trading does on each account event. */
  async onAccountEvent(snapshot: TradingSnapshot): Promise<void> {
    await this.settlePairs(snapshot);
    await this.applyStoredProtections();
  }

  // ---- stored protections ----

  /**
   * Applies the stored protections whose order has filled. One entry that
   * fails is dropped and reported; the others still apply.
   */
  async applyStoredProtections(): Promise<void> {
    if (this.applyingProtections || !this.view.project) return;
    this.applyingProtections = true;
    try {
      for (const entry of [...this.view.pendingProtections]) {
        const snapshot = this.snapshot;
        const order = snapshot?.orders?.find((o) => o.id === entry.orderId);
        if (!order || order.status === "pending") continue;
        if (order.status === "filled") {
          try {
            await this.protectFilled(entry, snapshot);
          } catch (error) {
            this.deps.notice(T.orderFailed + messageText(error));
          }
        }
        this.dropProtectionOf(entry.orderId);
      }
    } finally {
      this.applyingProtections = false;
    }
  }

  private async protectFilled(entry: PendingProtection, snapshot: TradingSnapshot | null): Promise<void> {
    const position = positionForProtection(snapshot, entry);
    if (!position) return;
    if (Math.min(entry.volume, manageableVolume(snapshot, position)) <= EPS) return;
    const quote = quoteOf(snapshot);
    const setOne = async (which: "sl" | "tp", price: number | undefined): Promise<number | null> => {
      if (!isNum(price)) return null;
      const problem = checkPositionPrice(position.side, which, price, quote);
      if (problem) {
        this.deps.notice((which === "sl" ? T.slPrefix : T.tpPrefix) + problem);
        return null;
      }
      return this.cmd<number>(which === "sl" ? "jvr_replace_sl" : "jvr_replace_tp", { positionId: position.id, price });
    };
    const sl = await setOne("sl", entry.sl);
    const tp = await setOne("tp", entry.tp);
    if (sl !== null && tp !== null) await this.pairRaw(sl, tp, false);
    const leg = (id: number | null, price: number | undefined) => (id === null ? null : { id, price });
    this.lifecycle(ifdTriggerInput(entry.orderId, position.id, { sl: leg(sl, entry.sl), tp: leg(tp, entry.tp) }, this.digits));
    if (sl !== null && tp !== null) {
      this.lifecycle({
        type: "oco",
        stage: "create",
        title: T.ocoProtectBound(sl, tp),
        lines: [T.slOrderLine(sl, this.price(entry.sl)), T.tpOrderLine(tp, this.price(entry.tp)), T.linkedPositionLine(position.id)],
        tags: [ocoGroupTag(sl, tp), `order:${sl}`, `order:${tp}`],
      });
    }
    await this.finish();
  }

  // ---- protection of a position ----

  replaceStopLoss(positionId: number | undefined, price: number): Promise<boolean> {
    return this.replaceProtective("sl", price, positionId);
  }

  replaceTakeProfit(positionId: number | undefined, price: number): Promise<boolean> {
    return this.replaceProtective("tp", price, positionId);
  }

  private async replaceProtective(which: "sl" | "tp", price: number, positionId?: number): Promise<boolean> {
    const prefix = which === "sl" ? T.slPrefix : T.tpPrefix;
    const snapshot = this.snapshot;
    const position = findOpenPosition(snapshot, positionId);
    if (!position) return false;
    const problem = checkPositionPrice(position.side, which, price, quoteOf(snapshot));
    if (problem) return this.report(prefix + problem);
    if (manageableVolume(snapshot, position) <= EPS) return this.report(which === "sl" ? T.slQueued : T.tpQueued);
    return this.attempt(prefix, async () => {
      const known = this.noteOrderIds();
      const s = stopLossOf(snapshot, position);
      const t = takeProfitOf(snapshot, position);
      const wasPaired = !!s && !!t && this.isPaired(s.id, t.id);
      const what = which === "sl" ? "SL" : "TP";
      const created = await this.cmd<number>(which === "sl" ? "jvr_replace_sl" : "jvr_replace_tp", { positionId: position.id, price });
      this.dropUnknownProtections(known);
      if (wasPaired) {
        this.lifecycle({
          type: "oco",
          stage: "unlinked",
          title: T.ocoProtectReplaced(s.id, t.id),
          lines: [T.sourceReplace(what, which === "sl" ? s.id : t.id), T.newProtect(what, created, this.price(price)), T.takenOver],
          tags: [ocoGroupTag(s.id, t.id)],
        });
      }
      const other = which === "sl" ? t : s;
      if (other) {
        await this.pairRaw(created, other.id, false).catch(() => {});
        const [slId, slPrice, tpId, tpPrice] =
          which === "sl" ? [created, price, other.id, orderPrice(other)] : [other.id, orderPrice(other), created, price];
        this.lifecycle({
          type: "oco",
          stage: "create",
          title: T.ocoProtectBound(slId, tpId),
          lines: [T.slOrderLine(slId, this.price(slPrice)), T.tpOrderLine(tpId, this.price(tpPrice)), T.linkedPositionLine(position.id)],
          tags: [ocoGroupTag(slId, tpId), `order:${slId}`, `order:${tpId}`],
        });
      }
      await this.finish();
    });
  }

  private isPaired(x: number, y: number): boolean {
    const { a, b } = orderedPair(x, y);
    return this.view.ocoPairs.some((p) => p.a === a && p.b === b);
  }

  private report(text: string): false {
    this.reported = text;
    this.deps.notice(text);
    return false;
  }

  /**
   * Moves the stop to the entry price. The replacement itself retires the old
   * stop only after the new price passed its checks, so a refused break-even
   * leaves the position's current stop in place.
   */
  async breakEven(positionId?: number): Promise<boolean> {
    const position = findOpenPosition(this.snapshot, positionId);
    if (!position) return false;
    return this.replaceProtective("sl", position.avgEntryPrice, position.id);
  }

  // ---- closing ----

  /**
   * Closes a position. The close goes first: the broker retires the
   * position's protective orders itself once the close is accepted, so a
   * refused close leaves the stop loss and take profit in place.
   */
  async closePosition(positionId?: number): Promise<boolean> {
    return this.attempt(T.orderFailed, async () => {
      await this.closeRaw(positionId);
      await this.finish();
    });
  }

  private async closeRaw(positionId?: number): Promise<{ closeId: number; cancelled: number[] }> {
    const snapshot = this.snapshot;
    const position = findOpenPosition(snapshot, positionId);
    const protective = position ? protectiveOrders(snapshot, position).map((o) => o.id) : [];
    const known = this.noteOrderIds();
    const closeId = await this.cmd<number>("jvr_close_position", positionId === undefined ? {} : { positionId });
    this.dropUnknownProtections(known);
    // The broker retires the protection with an accepted close; anything it
    // left behind goes now. The close already stands, so these are best effort.
    for (const id of protective) await this.cmd("jvr_cancel_order", { orderId: id }).catch(() => {});
    return { closeId, cancelled: protective };
  }

  async closePartial(positionId: number, volume: number): Promise<boolean> {
    return this.attempt(T.orderFailed, async () => {
      const known = this.noteOrderIds();
      await this.cmd("jvr_close_partial_position", { positionId, volume });
      this.dropUnknownProtections(known);
      await this.finish();
    });
  }

  /** Half of the position; a position too small to halve closes whole. */
  async closeHalf(positionId: number): Promise<boolean> {
    const position = findOpenPosition(this.snapshot, positionId);
    if (!position) return false;
    const half = halfCloseVolume(position.volume);
    return half.whole ? this.closePosition(positionId) : this.closePartial(positionId, half.volume);
  }

  /** The terminal's half close, of the manageable volume. */
  async closeHalfManageable(positionId: number): Promise<boolean> {
    const position = findOpenPosition(this.snapshot, positionId);
    if (!position) return false;
    const manageable = manageableVolume(this.snapshot, position);
    if (manageable <= EPS) return false;
    return this.closePartial(positionId, Math.max(0.01, Math.round((manageable / 2) * 100) / 100));
  }

  async closeAll(): Promise<boolean> {
    let ok = true;
    for (const p of openPositions(this.snapshot)) ok = (await this.closePosition(p.id)) && ok;
    return ok;
  }

  // ---- reverse ----

  reverse(volume?: number, positionId?: number): Promise<boolean> {
    return this.attempt(T.orderFailed, () => this.reverseRaw(volume, positionId));
  }

  /** The reverse dialog: its failures read "反手提交失败：…". */
  submitReverse(volume: number): Promise<string | null> {
    return this.wrapText(T.reverseFailed, () => this.reverseRaw(volume));
  }

  private async reverseRaw(volume?: number, positionId?: number): Promise<void> {
    const snapshot = this.snapshot;
    const position = findOpenPosition(snapshot, positionId) ?? refuse(T.noPositionReverse);
    if (closePendingVolume(snapshot, position) > EPS) refuse(T.reverseClosePending);
    const size = volume ?? position.volume;
    if (!isPositive(size)) refuse(T.reverseVolumePositive);
    // Close first so a refused close leaves the position protected (see closePosition).
    const { closeId, cancelled } = await this.closeRaw(position.id);
    const side = opposite(position.side);
    const newId = await this.cmd<number>("jvr_place_market_order", { side, volume: size });
    this.lifecycle({
      type: "reverse",
      stage: "create",
      title: T.reverseSubmitted(closeId, newId),
      lines: [
        T.reverseOriginal(position.id, orderWords({ side: position.side, volume: position.volume }), this.price(position.avgEntryPrice)),
        T.reverseCloseLine(closeId),
        T.reverseNewLine(newId, orderWords({ side, volume: size })),
        cancelled.length ? T.reverseCancelled(cancelled.map((id) => `#${id}`).join(", ")) : "",
      ],
      tags: [`order:${closeId}`, `order:${newId}`],
      dedupeTags: ["advanced-order", "advanced:reverse", "lifecycle:create", `order:${closeId}`, `order:${newId}`],
    });
    this.deps.account.setTerminalTab("positions");
    await this.finish();
  }

  // ---- ladder take-profit ----

  submitLadder(steps: LadderStep[]): Promise<string | null> {
    return this.wrapText(T.ladderFailed, () => this.ladderRaw(steps));
  }

  /**
   * Replaces the position's take profit by a ladder of linked limits. The new
   * steps go in before the old take profit is cancelled, and a failure takes
   * back the steps this call placed, so the position is never left without
   * its take profit.
   */
  private async ladderRaw(steps: LadderStep[]): Promise<void> {
    const snapshot = this.snapshot;
    const position = currentOf(snapshot) ?? refuse(T.noPositionLadder);
    const manageable = manageableVolume(snapshot, position);
    const total = steps.reduce((s, x) => s + x.volume, 0);
    if (total > manageable + EPS) refuse(T.ladderTooLarge(formatLots(manageable)));
    const quote = quoteOf(snapshot);
    for (const step of steps) {
      const problem = checkPositionPrice(position.side, "tp", step.price, quote);
      if (problem) refuse(T.tpPrefix + problem);
    }
    const oldLimits = protectiveOrders(snapshot, position).filter((o) => o.kind === "limit").map((o) => o.id);
    const known = this.noteOrderIds();
    const placed: number[] = [];
    const undo = async () => {
      for (const id of [...placed].reverse()) await this.cmd("jvr_cancel_order", { orderId: id }).catch(() => {});
      await this.refresh().catch(() => null);
    };
    try {
      for (const step of steps) {
        placed.push(
          await this.cmd<number>("jvr_place_linked_limit_order", {
            side: opposite(position.side),
            volume: step.volume,
            limitPrice: step.price,
            linkedPosition: position.id,
          }),
        );
      }
      for (const id of oldLimits) {
        try {
          await this.cmd("jvr_cancel_order", { orderId: id });
        } catch (error) {
          if (!isGoneError(messageText(error))) throw error;
        }
      }
    } catch (error) {
      await undo();
      throw error;
    }
    this.dropUnknownProtections(known);
    this.lifecycle({
      type: "ladder-tp",
      stage: "create",
      title: T.ladderCreated(placed.map((id) => `#${id}`).join(" / ")),
      lines: steps.map((s, i) => TT.ladderOrderLine(placed[i], orderWords({ side: opposite(position.side), volume: s.volume }), this.price(s.price))),
      tags: [`ladder:${position.id}:${placed.join("-")}`, ...placed.map((id) => `order:${id}`)],
      dedupeTags: ["advanced-order", "advanced:ladder-tp", "lifecycle:create", `ladder:${position.id}:${placed.join("-")}`],
    });
    this.deps.account.setTerminalTab("orders");
    await this.finish();
  }

  // ---- pending orders ----

  async cancelOrder(orderId: number): Promise<boolean> {
    return this.attempt(T.orderFailed, () => this.cancelRaw(orderId));
  }

  /** The delete dialog: failures read "撤单失败：…". */
  submitCancel(orderId: number): Promise<string | null> {
    return this.wrapText(T.cancelFailed, () => this.cancelRaw(orderId));
  }

  private async cancelRaw(orderId: number): Promise<void> {
    const known = this.noteOrderIds();
    await this.cmd("jvr_cancel_order", { orderId });
    this.dropUnknownProtections(known);
    this.dropProtectionOf(orderId);
    await this.finish();
  }

  async executeAtMarket(orderId: number): Promise<boolean> {
    const order = pendingOrder(this.snapshot, orderId);
    if (!order) return false;
    if (isNum(order.linkedPosition)) return this.report(T.protectiveToMarket);
    return this.attempt(T.orderFailed, async () => {
      await this.cmd("jvr_cancel_order", { orderId });
      this.dropProtectionOf(orderId);
      await this.refresh();
      await this.placeOrderRaw({ side: order.side, kind: "market", volume: order.volume });
    });
  }

  /** Cancels every protective order of the current position. */
  async deleteProtection(): Promise<boolean> {
    const position = currentOf(this.snapshot);
    if (!position) return false;
    const ids = protectiveOrders(this.snapshot, position).map((o) => o.id);
    return this.attempt(T.orderFailed, async () => {
      for (const id of ids) await this.cmd("jvr_cancel_order", { orderId: id });
      await this.finish();
    });
  }

  // ---- price change with a reason ----

  /** Opens the reason dialog for a new price of a pending order; false when nothing is to change. */
  requestPriceChange(orderId: number, price: number): boolean {
    const order = pendingOrder(this.snapshot, orderId);
    if (!order) return false;
    if (!isPositive(price)) {
      this.deps.notice(T.orderPricePositive);
      return false;
    }
    const rounded = roundTo(price, this.digits);
    const current = orderPrice(order);
    if (current !== null && Math.abs(rounded - current) < pointOf(this.digits) / 2) return false;
    this.setUi({ priceChange: { order, price: rounded }, priceChangeError: null, dialog: null });
    return true;
  }

  cancelPriceChange(): void {
    if (!this.ui.priceChangeRunning) this.setUi({ priceChange: null, priceChangeError: null });
  }

  async confirmPriceChange(reasonText: string): Promise<boolean> {
    const change = this.ui.priceChange;
    const reason = reasonText.trim();
    if (!change || !reason || this.ui.priceChangeRunning) return false;
    this.setUi({ priceChangeRunning: true, priceChangeError: null });
    try {
      await this.changePrice(change.order, change.price, reason);
      this.setUi({ priceChange: null });
      return true;
    } catch (error) {
      this.setUi({ priceChangeError: error instanceof Refusal ? error.message : T.modifyFailed(messageText(error)) });
      return false;
    } finally {
      this.setUi({ priceChangeRunning: false });
    }
  }

  /** A replaced protective order carries its protection-after-fill and ladder groups over to the new one. */
  private writeGroupAdjustments(old: AccountOrder, newId: number): void {
    const oldId = old.id;
    const stop = old.kind === "stop";
    const groups = (prefix: "ifd:" | "ladder:") => this.deps.journal.groupsOf(oldId, prefix);
    const lines = [T.modifyOrderLine(newId, orderWords({ side: old.side, kind: old.kind }))];
    for (const group of groups("ifd:")) {
      this.lifecycle({ type: "ifd", stage: "modify", title: T.ifdAdjusted(oldId, newId), lines, tags: [group, `order:${newId}`] });
    }
    if (stop) return;
    for (const group of groups("ladder:")) {
      this.lifecycle({ type: "ladder-tp", stage: "modify", title: T.ladderAdjusted(oldId, newId), lines, tags: [group, `order:${newId}`] });
    }
  }

  private async changePrice(order: AccountOrder, price: number, reason: string): Promise<void> {
    const snapshot = this.snapshot;
    const linked = isNum(order.linkedPosition) ? order.linkedPosition : null;
    const position = linked !== null ? findOpenPosition(snapshot, linked) : null;
    const known = this.noteOrderIds();
    let title: string;
    const ladders = position && order.kind === "limit" ? this.deps.journal.groupsOf(order.id, "ladder:") : [];
    if (position && ladders.length) {
      // A step of a ladder moves on its own: replacing the take profit would
      // retire every step of the position and leave one order for the whole volume.
      const problem = checkPositionPrice(position.side, "tp", price, quoteOf(snapshot));
      if (problem) refuse(T.tpPrefix + problem);
      await this.cmd("jvr_modify_order", { orderId: order.id, price });
      const lines = [T.modifyOrderLine(order.id, orderWords({ side: order.side, kind: order.kind })), T.modifyPriceLine(this.price(price))];
      for (const group of ladders) {
        this.lifecycle({ type: "ladder-tp", stage: "modify", title: T.ladderAdjusted(order.id, order.id), lines, tags: [group, `order:${order.id}`] });
      }
      title = T.modifyTitles.linkedLimit;
    } else if (position && (order.kind === "stop" || order.kind === "limit")) {
      const sl = order.kind === "stop";
      const what = sl ? "SL" : "TP";
      const other = sl ? takeProfitOf(snapshot, position) : stopLossOf(snapshot, position);
      const wasPaired = !!other && this.isPaired(order.id, other.id);
      const created = await this.cmd<number>(sl ? "jvr_replace_sl" : "jvr_replace_tp", { positionId: position.id, price });
      this.deps.setBook({ ocoPairs: this.view.ocoPairs.filter((p) => p.a !== order.id && p.b !== order.id) });
      this.writeGroupAdjustments(order, created);
      if (other) {
        const [slId, tpId] = sl ? [order.id, other.id] : [other.id, order.id];
        if (wasPaired) {
          this.lifecycle({
            type: "oco",
            stage: "unlinked",
            title: T.ocoProtectReplaced(slId, tpId),
            lines: [T.sourceModify(what, order.id), T.newProtect(what, created, this.price(price)), T.reasonLine(reason)],
            tags: [ocoGroupTag(slId, tpId)],
          });
        }
        await this.pairRaw(created, other.id, false).catch(() => {});
        const [newSl, newTp] = sl ? [created, other.id] : [other.id, created];
        this.lifecycle({
          type: "oco",
          stage: "create",
          title: T.ocoProtectRebound(newSl, newTp),
          lines: [T.reasonLine(reason)],
          tags: [ocoGroupTag(newSl, newTp), `order:${newSl}`, `order:${newTp}`],
        });
      }
      title = sl ? T.modifyTitles.linkedStop : T.modifyTitles.linkedLimit;
    } else {
      await this.cmd("jvr_modify_order", { orderId: order.id, price });
      title = order.kind === "stop" ? T.modifyTitles.stop : order.kind === "limit" ? T.modifyTitles.limit : T.modifyTitles.other;
    }
    this.dropUnknownProtections(known);
    await this.refresh();
    this.deps.journal.addEntry({
      timeMs: this.timeNow(),
      title: `${title} #${order.id}`,
      note: [T.modifyOrderLine(order.id, orderWords({ side: order.side, kind: order.kind })), T.modifyPriceLine(this.price(price)), T.reasonLine(reason)].join("\n"),
      tags: ["order-modify", `order:${order.id}`, order.kind],
    });
    await this.deps.save.saveNow();
  }
}

function currentOf(s: TradingSnapshot | null): AccountPosition | null {
  return findOpenPosition(s);
}

function pendingOrder(s: TradingSnapshot | null, id: number): AccountOrder | null {
  const o = s?.orders?.find((o) => o.id === id);
  return o && o.status === "pending" && o.kind !== "market" ? o : null;
}
