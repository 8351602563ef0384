// A small in-memory broker answering the trading commands, for the unit tests
// of the trading operations. Market orders fill at once at the quote; closing
// a position retires its protective orders, as the real broker does.
import type { AccountOrder, AccountPosition, JournalWriters, LifecycleInput, OcoPair, PendingProtection, Side, TradingSnapshot } from "../deskPorts";
import { TradingOps, type TradingView } from "./tradingOps";

type Args = Record<string, unknown>;

export class FakeBroker {
  orders: AccountOrder[] = [];
  positions: AccountPosition[] = [];
  bid = 1.1;
  ask = 1.1002;
  positionMode: "netting" | "hedging" = "hedging";
  readonly calls: { name: string; args: Args }[] = [];
  /** A command name → the error it fails with (only for the arguments `when` accepts, if given). */
  readonly failures = new Map<string, { error: string; when?: (args: Args) => boolean }>();
  private nextId = 1;

  snapshot(): TradingSnapshot {
    return {
      balance: 10000,
      equity: 10000,
      lastTickMs: 1_700_000_000_000,
      lastBid: this.bid,
      lastAsk: this.ask,
      positionMode: this.positionMode,
      costModel: { contractSize: 100000, pointSize: 0.00001 },
      orders: this.orders.map((o) => ({ ...o })),
      positions: this.positions.map((p) => ({ ...p })),
    };
  }

  named(name: string) {
    return this.calls.filter((c) => c.name === name);
  }

  openPosition(side: Side, volume: number, price = side === "buy" ? this.ask : this.bid): AccountPosition {
    const p: AccountPosition = { id: this.nextId++, side, volume, avgEntryPrice: price, openedAtMs: 1, closedAtMs: null };
    this.positions.push(p);
    return p;
  }

  addOrder(o: Omit<AccountOrder, "id" | "status"> & { status?: AccountOrder["status"] }): AccountOrder {
    const order: AccountOrder = { status: "pending", ...o, id: this.nextId++ };
    this.orders.push(order);
    return order;
  }

  /**
   * A pending entry fills at its price at `timeMs`: a position opens and, for
   * an entry carrying its protection, the stop loss and take profit are
   * created at the fill time and paired, as the real broker does.
   */
  fillPending(id: number, timeMs: number): AccountPosition {
    const o = this.order(id);
    const price = (o.kind === "limit" ? o.limitPrice : o.stopPrice) ?? this.ask;
    Object.assign(o, { status: "filled", fillPrice: price, fillAtMs: timeMs });
    const p = this.openPosition(o.side, o.volume, price);
    const other: Side = o.side === "buy" ? "sell" : "buy";
    const common = { side: other, volume: o.volume, linkedPosition: p.id, createdAtMs: timeMs };
    const sl = o.entryProtection?.sl ? this.addOrder({ ...common, kind: "stop", stopPrice: o.entryProtection.sl }) : null;
    const tp = o.entryProtection?.tp ? this.addOrder({ ...common, kind: "limit", limitPrice: o.entryProtection.tp }) : null;
    if (sl && tp) [sl.ocoPeer, tp.ocoPeer] = [tp.id, sl.id];
    return p;
  }

  private order(id: unknown): AccountOrder {
    const o = this.orders.find((o) => o.id === id);
    if (!o) throw new Error(`order ${String(id)} not found`);
    return o;
  }

  private position(id: unknown): AccountPosition {
    const p = this.positions.find((p) => p.id === id && p.closedAtMs === null);
    if (!p) throw new Error("no open position to close");
    return p;
  }

  private fill(side: Side, volume: number): number {
    const price = side === "buy" ? this.ask : this.bid;
    const o = this.addOrder({ side, kind: "market", volume, status: "filled", fillPrice: price });
    this.openPosition(side, volume, price);
    return o.id;
  }

  private retireProtection(p: AccountPosition, kinds: ("stop" | "limit")[]): void {
    for (const o of this.orders) {
      if (o.status === "pending" && o.linkedPosition === p.id && kinds.includes(o.kind as "stop" | "limit")) o.status = "cancelled";
    }
  }

  call = async <T>(name: string, args: Args = {}): Promise<T> => {
    this.calls.push({ name, args });
    const failure = this.failures.get(name);
    if (failure && (!failure.when || failure.when(args))) throw new Error(failure.error);
    return this.answer(name, args) as T;
  };

  private answer(name: string, a: Args): unknown {
    const side = a.side as Side;
    const volume = a.volume as number;
    switch (name) {
      case "jvr_get_account":
        return this.snapshot();
      case "jvr_place_market_order":
        return this.fill(side, volume);
      case "jvr_place_protected_order": {
        if (a.kind !== "market") {
          const price = a.price as number;
          return this.addOrder({
            side,
            kind: a.kind as "limit",
            volume,
            limitPrice: a.kind === "limit" ? price : null,
            stopPrice: a.kind === "stop" ? price : null,
            entryProtection: { sl: (a.sl as number | null) ?? null, tp: (a.tp as number | null) ?? null },
          }).id;
        }
        const id = this.fill(side, volume);
        const p = this.positions.at(-1)!;
        const other: Side = side === "buy" ? "sell" : "buy";
        if (a.sl) this.addOrder({ side: other, kind: "stop", volume, stopPrice: a.sl as number, linkedPosition: p.id });
        if (a.tp) this.addOrder({ side: other, kind: "limit", volume, limitPrice: a.tp as number, linkedPosition: p.id });
        return id;
      }
      case "jvr_place_limit_order":
        return this.addOrder({ side, kind: "limit", volume, limitPrice: a.limitPrice as number }).id;
      case "jvr_place_stop_order":
        return this.addOrder({ side, kind: "stop", volume, stopPrice: a.stopPrice as number }).id;
      case "jvr_place_linked_limit_order":
        this.position(a.linkedPosition);
        return this.addOrder({ side, kind: "limit", volume, limitPrice: a.limitPrice as number, linkedPosition: a.linkedPosition as number }).id;
      case "jvr_cancel_order": {
        const o = this.order(a.orderId);
        if (o.status !== "pending") throw new Error(`order ${o.id} is not pending`);
        o.status = "cancelled";
        return null;
      }
      case "jvr_modify_order": {
        const o = this.order(a.orderId);
        if (o.kind === "limit") o.limitPrice = a.price as number;
        else o.stopPrice = a.price as number;
        return null;
      }
      case "jvr_set_oco_pair":
      case "jvr_sync_oco_pair": {
        if (a.a === a.b) throw new Error("an order cannot be its own OCO peer");
        const [x, y] = [this.order(a.a), this.order(a.b)];
        x.ocoPeer = y.id;
        y.ocoPeer = x.id;
        return null;
      }
      case "jvr_clear_oco_pair":
        this.order(a.a).ocoPeer = null;
        this.order(a.b).ocoPeer = null;
        return null;
      case "jvr_replace_sl":
      case "jvr_replace_tp": {
        const p = this.position(a.positionId);
        const sl = name === "jvr_replace_sl";
        this.retireProtection(p, [sl ? "stop" : "limit"]);
        const kind = sl ? "stop" : "limit";
        return this.addOrder({
          side: p.side === "buy" ? "sell" : "buy",
          kind,
          volume: p.volume,
          stopPrice: sl ? (a.price as number) : null,
          limitPrice: sl ? null : (a.price as number),
          linkedPosition: p.id,
        }).id;
      }
      case "jvr_close_position": {
        const p = a.positionId === undefined ? this.positions.find((p) => p.closedAtMs === null) : this.positions.find((p) => p.id === a.positionId);
        if (!p || p.closedAtMs !== null) throw new Error("no open position to close");
        this.retireProtection(p, ["stop", "limit"]);
        p.closedAtMs = 2;
        p.closePrice = p.side === "buy" ? this.bid : this.ask;
        return this.addOrder({ side: p.side === "buy" ? "sell" : "buy", kind: "market", volume: p.volume, status: "filled", linkedPosition: p.id }).id;
      }
      case "jvr_close_partial_position": {
        const p = this.position(a.positionId);
        if (volume > p.volume + 1e-9) throw new Error(`requested close volume ${volume} exceeds open position volume ${p.volume}`);
        p.volume = Math.round((p.volume - volume) * 100) / 100;
        return this.addOrder({ side: p.side === "buy" ? "sell" : "buy", kind: "market", volume, status: "filled", linkedPosition: p.id }).id;
      }
    }
    throw new Error(`unknown command ${name}`);
  }
}

/**
 * The trading operations over a fake broker, with the ports recorded; `follow`
 * sees every refreshed snapshot with the one before, as the desk's journal does.
 */
export function tradingHarness(broker = new FakeBroker(), digits = 5, follow?: (prev: TradingSnapshot | null, next: TradingSnapshot) => void) {
  const view: TradingView = {
    project: { id: 7, digits },
    account: broker.snapshot(),
    liveTick: null,
    ocoPairs: [] as OcoPair[],
    pendingProtections: [] as PendingProtection[],
  };
  const notices: (string | null)[] = [];
  const lifecycle: LifecycleInput[] = [];
  const entries: { title: string; note: string; tags: string[] }[] = [];
  const tabs: string[] = [];
  let saves = 0;
  const upkeep: string[] = [];
  const journal: JournalWriters = {
    addEntry: (e) => entries.push(e) && entries.length,
    writeLifecycle: (i) => void lifecycle.push(i),
    writeTradePlan: () => {},
    groupsOf: () => [],
  };
  const ops = new TradingOps({
    call: broker.call,
    state: () => view,
    setBook: (patch) => Object.assign(view, patch),
    account: {
      refresh: async () => {
        const prev = view.account;
        const next = broker.snapshot();
        follow?.(prev, next);
        return (view.account = next);
      },
      setTerminalTab: (tab) => tabs.push(tab),
    },
    journal,
    save: { saveNow: async () => void saves++, scheduleSave: () => void saves++ },
    notice: (t) => void notices.push(t),
    noticeText: () => notices.at(-1) ?? "",
    now: () => 1_700_000_000_000,
    automatic: { succeeded: () => void upkeep.push("ok"), failed: (label) => void upkeep.push(label) },
  });
  /** Takes the broker's current state as the desk's snapshot. */
  const sync = () => (view.account = broker.snapshot());
  return { broker, view, ops, journal, upkeep, notices, lifecycle, entries, tabs, saves: () => saves, sync };
}
