// Trading writes group tags that the journal's lifecycle pass reads back, and
// asks the journal which groups an order belongs to: the two sides must agree,
// so these run the trading operations and the desk's real journal together,
// the journal following every account refresh as it does on the desk.
import { afterEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { tradingHarness } from "../trading/fakeBroker.testkit";
import { DeskJournal } from "./deskJournal";
import type { JournalEntry, TradingSnapshot } from "../deskPorts";

function journalled() {
  let entries: JournalEntry[] = [];
  const journal = new DeskJournal({
    entries: () => entries,
    setEntries: (next) => (entries = next),
    save: { saveNow: async () => {}, scheduleSave: () => {} },
    replayTime: () => 1_000,
    digits: () => 5,
  });
  const h = tradingHarness(undefined, 5, (prev, next) => journal.accountChanged(prev, next, { source: "refresh", timeMs: null }));
  Object.assign(h.journal, {
    addEntry: (e: Omit<JournalEntry, "id">) => journal.addEntry(e),
    writeLifecycle: journal.writeLifecycle.bind(journal),
    writeTradePlan: journal.writeTradePlan.bind(journal),
    groupsOf: journal.groupsOf.bind(journal),
  });
  /** The broker moved on: the journal sees the account event. */
  const event = () => {
    const before = h.view.account;
    const next = h.sync() as TradingSnapshot;
    journal.accountChanged(before, next, { source: "event", timeMs: 2_000 });
  };
  const titles = () => entries.map((e) => e.title);
  const entry = (prefix: string) => entries.find((e) => e.title.startsWith(prefix));
  return { ...h, journal, event, titles, entry, entries: () => entries };
}

describe("trading and the journal together", () => {
  it("an OCO pair created by trading is completed by the journal when one leg fills and the other is cancelled", async () => {
    const h = journalled();
    expect(
      await h.ops.createOco({ side: "buy", kind: "stop", volume: 0.1, price: 1.105 }, { side: "sell", kind: "stop", volume: 0.1, price: 1.095 }),
    ).toBeNull();
    h.broker.orders[0].status = "filled";
    h.broker.orders[0].fillPrice = 1.105;
    h.broker.orders[1].status = "cancelled";
    h.event();
    expect(h.titles()).toContain("二选一挂单已创建 #1 / #2");
    expect(h.entry("二选一挂单已完成")!.tags).toContain("oco:1:2");
  });

  describe("every line naming an order uses one wording, in the page's language", () => {
    afterEach(() => setLang("zh"));
    it.each([
      ["zh", "第一腿: #1 买入 0.10 手 止损单 @ 1.10500", "订单: #1 买入 0.10 手 止损单", "第二腿: #2 卖出 0.10 手 限价单 @ 1.09500", "订单: #2 卖出 0.10 手 限价单"],
      ["en", "Leg one: #1 Buy 0.10 lots Stop @ 1.10500", "Order: #1 Buy 0.10 lots Stop", "Leg two: #2 Sell 0.10 lots Limit @ 1.09500", "Order: #2 Sell 0.10 lots Limit"],
    ] as const)("%s: the OCO's legs as created, then as filled and cancelled", async (lang, legOne, filled, legTwo, cancelled) => {
      setLang(lang);
      const h = journalled();
      expect(await h.ops.createOco({ side: "buy", kind: "stop", volume: 0.1, price: 1.105 }, { side: "sell", kind: "limit", volume: 0.1, price: 1.095 })).toBeNull();
      h.broker.orders[0].status = "filled";
      h.broker.orders[0].fillPrice = 1.105;
      h.broker.orders[1].status = "cancelled";
      h.event();
      const notes = h.entries().map((e) => e.note.split("\n"));
      expect(notes[0]).toEqual(expect.arrayContaining([legOne, legTwo]));
      expect(notes.flat()).toEqual(expect.arrayContaining([filled, cancelled]));
    });
  });

  it("moving one step of a ladder changes that order's price, keeps the other steps and notes the adjustment", async () => {
    const h = journalled();
    const p = h.broker.openPosition("buy", 0.1);
    h.sync();
    const steps = [
      { price: 1.101, volume: 0.04 },
      { price: 1.102, volume: 0.03 },
      { price: 1.103, volume: 0.03 },
    ];
    expect(await h.ops.submitLadder(steps)).toBeNull();
    const ids = h.broker.orders.filter((o) => o.linkedPosition === p.id).map((o) => o.id);
    const group = `ladder:${p.id}:${ids.join("-")}`;
    expect(h.entry("分批止盈已创建")!.tags).toContain(group);

    // a wrong-side price is refused before anything is sent
    expect(h.ops.requestPriceChange(ids[1], 1.0995)).toBe(true);
    expect(await h.ops.confirmPriceChange("太近")).toBe(false);
    expect(h.ops.getUi().priceChangeError).toBe("TP: 买入持仓的止盈必须高于当前卖出价");
    h.ops.cancelPriceChange();

    expect(h.ops.requestPriceChange(ids[1], 1.1025)).toBe(true);
    expect(await h.ops.confirmPriceChange("让利润奔跑")).toBe(true);
    expect(h.broker.named("jvr_replace_tp")).toEqual([]);
    expect(h.broker.named("jvr_modify_order").map((c) => c.args)).toEqual([{ projectId: 7, orderId: ids[1], price: 1.1025 }]);
    const pending = h.broker.orders.filter((o) => o.status === "pending");
    expect(pending.map((o) => [o.id, o.volume, o.limitPrice])).toEqual([
      [ids[0], 0.04, 1.101],
      [ids[1], 0.03, 1.1025],
      [ids[2], 0.03, 1.103],
    ]);
    const adjusted = h.entry("分批止盈已调整")!;
    expect(adjusted.title).toBe(`分批止盈已调整 #${ids[1]} → #${ids[1]}`);
    expect(adjusted.tags).toEqual(expect.arrayContaining(["advanced:ladder-tp", "lifecycle:modify", group]));
    expect(h.titles().some((t) => t.startsWith("分批止盈已完成"))).toBe(false);
    expect(h.titles()).toContain(`修改止盈 #${ids[1]}`);

    // the ladder completes once every step is settled
    for (const o of h.broker.orders.filter((o) => ids.includes(o.id))) Object.assign(o, { status: "filled", fillPrice: o.limitPrice, fillAtMs: 5_000 });
    h.event();
    expect(h.entry("分批止盈已完成")!.note).toContain("成交手数: 0.10 / 总手数 0.10");
  });

  it("a protected pending entry: the fill names the attached orders, moving one notes the adjustment, and the group completes", async () => {
    const h = journalled();
    const message = await h.ops.placeWithProtectionAfterFill({ side: "buy", kind: "limit", volume: 0.1, price: 1.099 }, 1.097, 1.104);
    expect(message).toBeNull();
    const parent = h.broker.orders[0].id;
    expect(h.titles()).toEqual([`原子保护计划已创建 #${parent}`]);

    h.broker.fillPending(parent, 3_000);
    h.event();
    const [sl, tp] = h.broker.orders.filter((o) => o.linkedPosition !== undefined && o.linkedPosition !== null);
    const trigger = h.entry("成交后保护单已触发")!;
    expect(trigger.title).toBe(`成交后保护单已触发 #${parent}`);
    expect(trigger.tags).toEqual(expect.arrayContaining([`ifd:${parent}`, `order:${sl.id}`, `order:${tp.id}`]));
    expect(trigger.note).toContain(`SL 订单: #${sl.id} @ 1.09700`);
    expect(h.titles()).not.toContain(`成交后保护单已完成 #${parent}`);

    // the stop moves with a reason: the replacement joins the group
    h.ops.requestPriceChange(sl.id, 1.0975);
    expect(await h.ops.confirmPriceChange("收紧止损")).toBe(true);
    const moved = h.broker.orders.at(-1)!;
    expect(h.entry("成交后保护单已调整")!.title).toBe(`成交后保护单已调整 #${sl.id} → #${moved.id}`);

    // the take profit fills and the moved stop is cancelled: the group is complete
    Object.assign(h.broker.orders.find((o) => o.id === tp.id)!, { status: "filled", fillPrice: 1.104, fillAtMs: 9_000 });
    moved.status = "cancelled";
    h.event();
    const done = h.entry("成交后保护单已完成")!;
    expect(done.title).toBe(`成交后保护单已完成 #${parent}`);
    expect(done.timeMs).toBe(9_000);
    expect(done.note.split("\n")).toEqual([
      `父订单: #${parent}`,
      `保护单: #${sl.id} · 已取消`,
      `保护单: #${tp.id} · 已成交`,
      `保护单: #${moved.id} · 已取消`,
    ]);
  });

  it("a stored protection applied after a fill names its orders, so that group completes too", async () => {
    const h = journalled();
    const entry = h.broker.addOrder({ side: "sell", kind: "limit", volume: 0.1, limitPrice: 1.1 });
    h.sync();
    h.view.pendingProtections = [{ orderId: entry.id, side: "sell", volume: 0.1, sl: 1.11, tp: 1.09 }];
    Object.assign(entry, { status: "filled", fillPrice: 1.1, fillAtMs: 4_000 });
    h.broker.openPosition("sell", 0.1, 1.1);
    h.sync();
    await h.ops.applyStoredProtections();
    const children = h.broker.orders.filter((o) => o.linkedPosition !== undefined && o.linkedPosition !== null);
    expect(h.entry("成交后保护单已触发")!.tags).toEqual(expect.arrayContaining(children.map((o) => `order:${o.id}`)));
    for (const o of children) o.status = "cancelled";
    h.event();
    expect(h.titles()).toContain(`成交后保护单已完成 #${entry.id}`);
  });
});
