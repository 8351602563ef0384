import { describe, expect, it } from "vitest";
import { FakeBroker, tradingHarness } from "./fakeBroker.testkit";

const pendingIds = (b: FakeBroker) => b.orders.filter((o) => o.status === "pending").map((o) => o.id);

/** A buy position with a linked stop loss and take profit, paired. */
function protectedBuy(h: ReturnType<typeof tradingHarness>) {
  const p = h.broker.openPosition("buy", 0.1);
  const sl = h.broker.addOrder({ side: "sell", kind: "stop", volume: 0.1, stopPrice: 1.099, linkedPosition: p.id });
  const tp = h.broker.addOrder({ side: "sell", kind: "limit", volume: 0.1, limitPrice: 1.102, linkedPosition: p.id });
  sl.ocoPeer = tp.id;
  tp.ocoPeer = sl.id;
  h.sync();
  return { p, sl, tp };
}

describe("placing", () => {
  it("a market order with protection goes as one protected order and switches to positions", async () => {
    const h = tradingHarness();
    expect(await h.ops.placeOrder({ side: "buy", kind: "market", volume: 0.1, protection: { sl: 1.0995, tp: null } })).toBe(true);
    expect(h.broker.named("jvr_place_protected_order")[0].args).toMatchObject({ kind: "market", price: null, sl: 1.0995, tp: null });
    expect(h.tabs).toEqual(["positions"]);
    expect(h.lifecycle.map((l) => l.title)).toEqual(["原子保护计划已创建 #1"]);
    expect(h.view.account?.positions).toHaveLength(1);
    expect(h.saves()).toBe(1);
  });

  it("a backend failure puts the order prefix on the notice line and keeps the snapshot", async () => {
    const h = tradingHarness();
    h.broker.failures.set("jvr_place_market_order", { error: "insufficient margin" });
    const before = h.view.account;
    expect(await h.ops.placeMarket("buy", 5)).toBe(false);
    expect(h.notices).toEqual(["下单失败: insufficient margin"]);
    expect(h.view.account).toBe(before);
  });
});

describe("the notice line", () => {
  it("a refusal stays until a later order succeeds, and a success leaves other notices alone", async () => {
    const h = tradingHarness();
    h.broker.failures.set("jvr_place_market_order", { error: "insufficient margin", when: (a) => a.volume === 5 });
    expect(await h.ops.placeMarket("buy", 5)).toBe(false);
    expect(await h.ops.placeMarket("buy", 0.1)).toBe(true);
    expect(h.notices).toEqual(["下单失败: insufficient margin", null]);
    // a notice that is not this refusal (the desk wrote something since) is not cleared
    expect(await h.ops.placeMarket("buy", 5)).toBe(false);
    h.notices.push("已保存");
    expect(await h.ops.placeMarket("buy", 0.1)).toBe(true);
    expect(h.notices.at(-1)).toBe("已保存");
  });
});

describe("OCO pairs", () => {
  const legs = [
    { side: "buy", kind: "stop", volume: 0.1, price: 1.105 },
    { side: "sell", kind: "stop", volume: 0.1, price: 1.095 },
  ] as const;

  it("a pairing that fails cancels both placed legs, the second first", async () => {
    const h = tradingHarness();
    h.broker.failures.set("jvr_set_oco_pair", { error: "pairing refused" });
    expect(await h.ops.createOco(legs[0], legs[1])).toBe("二选一挂单提交失败：pairing refused");
    expect(h.broker.named("jvr_cancel_order").map((c) => c.args.orderId)).toEqual([2, 1]);
    expect(pendingIds(h.broker)).toEqual([]);
    expect(h.view.ocoPairs).toEqual([]);
    expect(h.lifecycle).toEqual([]);
  });

  it("a second leg that fails cancels the first", async () => {
    const h = tradingHarness();
    h.broker.failures.set("jvr_place_stop_order", { error: "bad price", when: (a) => a.stopPrice === 1.095 });
    expect(await h.ops.createOco(legs[0], legs[1])).toBe("二选一挂单提交失败：bad price");
    expect(pendingIds(h.broker)).toEqual([]);
  });

  it("a created pair is stored, journalled and survives the rebuild", async () => {
    const h = tradingHarness();
    expect(await h.ops.createOco(legs[0], legs[1])).toBeNull();
    expect(h.view.ocoPairs).toEqual([{ a: 1, b: 2 }]);
    expect(h.lifecycle[0].title).toBe("二选一挂单已创建 #1 / #2");
    expect(h.lifecycle[0].lines[0]).toBe("第一腿: #1 买入 0.10 手 止损单 @ 1.10500");
  });

  it("a filled leg cancels its stored peer on the next account event", async () => {
    const h = tradingHarness();
    await h.ops.createOco(legs[0], legs[1]);
    h.broker.orders[0].status = "filled";
    h.broker.orders[0].ocoPeer = null;
    await h.ops.onAccountEvent(h.sync());
    expect(h.broker.orders[1].status).toBe("cancelled");
    expect(h.view.ocoPairs).toEqual([]);
    expect(h.upkeep).toEqual(["ok"]);
  });

  it("a failed cancel of the other leg counts as a failed background action", async () => {
    const h = tradingHarness();
    await h.ops.createOco(legs[0], legs[1]);
    h.broker.orders[0].status = "filled";
    h.broker.failures.set("jvr_cancel_order", { error: "busy" });
    await h.ops.onAccountEvent(h.sync());
    expect(h.upkeep).toEqual(["二选一挂单配对撤单"]);
    expect(h.view.ocoPairs).toEqual([]);
  });
});

describe("closing and reversing keep protection when the close fails", () => {
  it("a refused close leaves the stop loss and take profit pending", async () => {
    const h = tradingHarness();
    const { p, sl, tp } = protectedBuy(h);
    h.broker.failures.set("jvr_close_position", { error: "market closed" });
    expect(await h.ops.closePosition(p.id)).toBe(false);
    expect(h.notices).toEqual(["下单失败: market closed"]);
    expect(pendingIds(h.broker)).toEqual([sl.id, tp.id]);
  });

  it("a refused reverse leaves the position protected and opens nothing", async () => {
    const h = tradingHarness();
    const { sl, tp } = protectedBuy(h);
    h.broker.failures.set("jvr_close_position", { error: "market closed" });
    expect(await h.ops.reverse()).toBe(false);
    expect(pendingIds(h.broker)).toEqual([sl.id, tp.id]);
    expect(h.broker.named("jvr_place_market_order")).toEqual([]);
  });

  it("a reverse closes, opens the other side and names the retired protection", async () => {
    const h = tradingHarness();
    const { p, sl, tp } = protectedBuy(h);
    expect(await h.ops.reverse(0.2)).toBe(true);
    expect(h.broker.named("jvr_place_market_order")[0].args).toMatchObject({ side: "sell", volume: 0.2 });
    const entry = h.lifecycle.find((l) => l.type === "reverse")!;
    expect(entry.title).toMatch(/^反手已提交 #\d+ → #\d+$/);
    expect(entry.lines).toContain(`原仓位: #${p.id} 买入 0.10 手 @ 1.10020`);
    expect(entry.lines).toContain(`已撤销旧保护单: #${sl.id}, #${tp.id}`);
  });

  it.each([
    ["no position", () => {}, "当前没有持仓可反手"],
    [
      "a pending close",
      (h: ReturnType<typeof tradingHarness>) => {
        const p = h.broker.openPosition("buy", 0.1);
        h.broker.addOrder({ side: "sell", kind: "market", volume: 0.1, linkedPosition: p.id });
      },
      "当前持仓已有平仓请求，不能叠加反手",
    ],
  ])("a reverse with %s is refused", async (_, setup, message) => {
    const h = tradingHarness();
    setup(h);
    h.sync();
    expect(await h.ops.reverse()).toBe(false);
    expect(h.notices).toEqual([message]);
    expect(h.broker.named("jvr_close_position")).toEqual([]);
  });

  it("close half of 0.01 lots closes the whole position, of 0.03 lots 0.02", async () => {
    const h = tradingHarness();
    const small = h.broker.openPosition("buy", 0.01);
    const larger = h.broker.openPosition("sell", 0.03);
    h.sync();
    await h.ops.closeHalf(small.id);
    await h.ops.closeHalf(larger.id);
    expect(h.broker.named("jvr_close_position").map((c) => c.args.positionId)).toEqual([small.id]);
    expect(h.broker.named("jvr_close_partial_position")[0].args).toMatchObject({ positionId: larger.id, volume: 0.02 });
  });

  it("a break-even the quote refuses leaves the current stop in place", async () => {
    const h = tradingHarness();
    const { sl } = protectedBuy(h); // entry at the ask, above the bid
    expect(await h.ops.breakEven()).toBe(false);
    expect(h.notices).toEqual(["SL: 买入持仓的止损必须低于当前卖出价"]);
    expect(pendingIds(h.broker)).toContain(sl.id);
    expect(h.broker.named("jvr_cancel_order")).toEqual([]);
  });
});

describe("ladder take-profit", () => {
  const steps = [
    { price: 1.101, volume: 0.04 },
    { price: 1.102, volume: 0.03 },
    { price: 1.103, volume: 0.03 },
  ];

  it("places the steps before the old take profit goes", async () => {
    const h = tradingHarness();
    const { p, tp } = protectedBuy(h);
    expect(await h.ops.submitLadder(steps)).toBeNull();
    const names = h.broker.calls.map((c) => c.name).filter((n) => n !== "jvr_get_account");
    expect(names).toEqual([...steps.map(() => "jvr_place_linked_limit_order"), "jvr_cancel_order"]);
    expect(h.broker.orders.find((o) => o.id === tp.id)?.status).toBe("cancelled");
    const entry = h.lifecycle.find((l) => l.type === "ladder-tp")!;
    expect(entry.title).toBe("分批止盈已创建 #4 / #5 / #6");
    expect(entry.tags).toContain(`ladder:${p.id}:4-5-6`);
  });

  it("a failing step takes back its own steps and keeps the old take profit", async () => {
    const h = tradingHarness();
    const { sl, tp } = protectedBuy(h);
    h.broker.failures.set("jvr_place_linked_limit_order", { error: "invalid price", when: (a) => a.limitPrice === 1.103 });
    expect(await h.ops.submitLadder(steps)).toBe("阶梯止盈提交失败：invalid price");
    expect(pendingIds(h.broker)).toEqual([sl.id, tp.id]);
  });

  it("refuses more than the manageable volume and take profits on the wrong side", async () => {
    const h = tradingHarness();
    protectedBuy(h);
    expect(await h.ops.submitLadder([{ price: 1.101, volume: 0.2 }])).toBe("阶梯止盈总手数超过可管理手数 0.1");
    expect(await h.ops.submitLadder([{ price: 1.0999, volume: 0.1 }])).toBe("TP: 买入持仓的止盈必须高于当前卖出价");
  });
});

describe("stored protections", () => {
  it("one entry that fails is dropped and reported; the others still apply", async () => {
    const h = tradingHarness();
    const first = h.broker.addOrder({ side: "buy", kind: "limit", volume: 0.1, limitPrice: 1.1, status: "filled" });
    const second = h.broker.addOrder({ side: "sell", kind: "limit", volume: 0.1, limitPrice: 1.1, status: "filled" });
    const waiting = h.broker.addOrder({ side: "buy", kind: "limit", volume: 0.1, limitPrice: 1.09 });
    const buy = h.broker.openPosition("buy", 0.1);
    const sell = h.broker.openPosition("sell", 0.1);
    h.sync();
    h.view.pendingProtections = [
      { orderId: first.id, side: "buy", volume: 0.1, sl: 1.09 },
      { orderId: second.id, side: "sell", volume: 0.1, sl: 1.11, tp: 1.09 },
      { orderId: waiting.id, side: "buy", volume: 0.1, tp: 1.2 },
    ];
    h.broker.failures.set("jvr_replace_sl", { error: "no open position to close", when: (a) => a.positionId === buy.id });
    await h.ops.applyStoredProtections();
    expect(h.notices).toEqual(["下单失败: no open position to close"]);
    expect(h.view.pendingProtections.map((p) => p.orderId)).toEqual([waiting.id]);
    const sellProtection = h.broker.orders.filter((o) => o.linkedPosition === sell.id && o.status === "pending");
    expect(sellProtection.map((o) => o.kind)).toEqual(["stop", "limit"]);
    expect(h.view.ocoPairs).toEqual([{ a: sellProtection[0].id, b: sellProtection[1].id }]);
    expect(h.lifecycle.map((l) => l.title)).toContain(`成交后保护单已触发 #${second.id}`);
  });
});

describe("replacing a paired protective order", () => {
  it("journals where the new stop loss came from and that it took over the pair", async () => {
    const h = tradingHarness();
    const { p, sl, tp } = protectedBuy(h);
    h.view.ocoPairs = [{ a: sl.id, b: tp.id }];
    expect(await h.ops.replaceStopLoss(p.id, 1.0985)).toBe(true);
    const created = h.broker.orders.at(-1)!;
    expect(h.lifecycle[0]).toMatchObject({
      title: `二选一保护单已替换 #${sl.id} / #${tp.id}`,
      lines: [`来源: 替换 SL #${sl.id}`, `新 SL 订单: #${created.id} @ 1.09850`, "旧二选一保护单已由新的保护单接管。"],
    });
  });
});

describe("price change with a reason", () => {
  it("a move within half a point opens nothing; a real move asks for a reason and modifies", async () => {
    const h = tradingHarness();
    const o = h.broker.addOrder({ side: "buy", kind: "limit", volume: 0.1, limitPrice: 1.095 });
    h.sync();
    expect(h.ops.requestPriceChange(o.id, 1.095004)).toBe(false);
    expect(h.ops.getUi().priceChange).toBeNull();
    expect(h.ops.requestPriceChange(o.id, 1.0961234)).toBe(true);
    expect(await h.ops.confirmPriceChange("  ")).toBe(false);
    expect(await h.ops.confirmPriceChange(" 移到结构位 ")).toBe(true);
    expect(h.broker.named("jvr_modify_order")[0].args).toMatchObject({ orderId: o.id, price: 1.09612 });
    expect(h.entries[0]).toMatchObject({ title: `修改限价挂单 #${o.id}`, tags: ["order-modify", `order:${o.id}`, "limit"] });
    expect(h.entries[0].note).toBe(`订单: #${o.id} 买入 限价单\n新价格: 1.09612\n理由: 移到结构位`);
  });

  it("moving a paired stop loss replaces it and pairs the new one with the take profit", async () => {
    const h = tradingHarness();
    const { sl, tp } = protectedBuy(h);
    h.view.ocoPairs = [{ a: sl.id, b: tp.id }];
    h.ops.requestPriceChange(sl.id, 1.0985);
    expect(await h.ops.confirmPriceChange("收紧止损")).toBe(true);
    expect(h.broker.named("jvr_replace_sl")[0].args).toMatchObject({ price: 1.0985 });
    const created = h.broker.orders.at(-1)!;
    expect(h.view.ocoPairs).toEqual([{ a: tp.id, b: created.id }]);
    expect(h.lifecycle.map((l) => l.title)).toEqual([`二选一保护单已替换 #${sl.id} / #${tp.id}`, `二选一保护单已重绑 #${created.id} / #${tp.id}`]);
    expect(h.entries[0].title).toBe(`修改止损 #${sl.id}`);
  });
});
