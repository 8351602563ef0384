import { describe, expect, it } from "vitest";
import type { AccountOrder, AccountPosition, TradingSnapshot } from "../deskPorts";
import {
  checkBatch,
  checkEntryProtection,
  checkLadder,
  checkOcoLegs,
  checkPositionPrice,
  checkProtectionAfterFill,
  halfCloseVolume,
  ladderSteps,
  rebuildOcoPairs,
  pruneProtections,
  spreadPrices,
  stopLossOf,
  suggestedVolume,
  takeProfitOf,
  positionForProtection,
  riskFigures,
  dragPreview,
} from "./model";

const quote = { bid: 1.1, ask: 1.1002 };

describe("order entry checks", () => {
  it.each([
    ["buy", "1.0995", "", null],
    ["buy", "1.1001", "", "买入单的止损必须低于当前卖出价"],
    ["buy", "1.1", "", "买入单的止损必须低于当前卖出价"],
    ["buy", "", "1.0999", "买入单的止盈必须高于当前卖出价"],
    ["buy", "", "1.1010", null],
    ["sell", "1.1001", "", "卖出单的止损必须高于当前买入价"],
    ["sell", "1.1005", "1.1001", null],
    ["sell", "", "1.1003", "卖出单的止盈必须低于当前买入价"],
    ["buy", "-1", "", "止损价无效"],
    ["buy", "abc", "", "止损价无效"],
    ["buy", "", "0", "止盈价无效"],
  ] as const)("%s with SL %s TP %s", (side, sl, tp, message) => {
    expect(checkEntryProtection(side, sl, tp, quote)).toBe(message);
  });

  it("without a quote any positive stop passes", () => {
    expect(checkEntryProtection("buy", "1.2", "1.0", null)).toBeNull();
    expect(checkPositionPrice("sell", "sl", 0.5, null)).toBeNull();
    expect(checkPositionPrice("sell", "sl", 0, null)).toBe("价格必须大于 0");
  });

  it.each([
    ["buy", "sl", 1.0999, null],
    ["buy", "sl", 1.1, "买入持仓的止损必须低于当前卖出价"],
    ["buy", "tp", 1.1, "买入持仓的止盈必须高于当前卖出价"],
    ["sell", "sl", 1.1002, "卖出持仓的止损必须高于当前买入价"],
    ["sell", "tp", 1.1002, "卖出持仓的止盈必须低于当前买入价"],
    ["sell", "tp", 1.1001, null],
  ] as const)("position %s %s at %s", (side, which, price, message) => {
    expect(checkPositionPrice(side, which, price, quote)).toBe(message);
  });

  it.each([
    [{ count: "3", start: "1.1", end: "1.09", volume: "0.1" }, null],
    [{ count: "1", start: "1.1", end: "1.09", volume: "0.1" }, "挂单数量必须在 2 到 20 之间。"],
    [{ count: "21", start: "1.1", end: "1.09", volume: "0.1" }, "挂单数量必须在 2 到 20 之间。"],
    [{ count: "2.5", start: "1.1", end: "1.09", volume: "0.1" }, "挂单数量必须在 2 到 20 之间。"],
    [{ count: "3", start: "0", end: "1.09", volume: "0.1" }, "起始价和结束价必须大于 0。"],
    [{ count: "3", start: "1.1", end: "1.1", volume: "0.1" }, "起始价和结束价不能相同。"],
    [{ count: "3", start: "1.1", end: "1.09", volume: "0" }, "每单手数必须大于 0。"],
  ])("batch %o", (input, message) => {
    expect(checkBatch(input)).toBe(message);
  });

  it("a batch of 3 from 1.1000 to 1.0900 lands on the even steps", () => {
    expect(spreadPrices(1.1, 1.09, 3, 5)).toEqual([1.1, 1.095, 1.09]);
  });

  const buyPos: AccountPosition = { id: 1, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: 0, closedAtMs: null };
  const ladder = (patch: Partial<Parameters<typeof checkLadder>[0]>) =>
    checkLadder({ position: buyPos, manageable: 0.1, count: "3", start: "1.101", end: "1.103", total: "0.1", digits: 5, ...patch });

  it.each([
    [{}, null],
    [{ position: null }, "当前没有持仓可设置阶梯止盈。"],
    [{ count: "9" }, "阶梯数量必须在 2 到 8 之间。"],
    [{ start: "" }, "起始止盈价和结束止盈价必须大于 0。"],
    [{ end: "1.101004" }, "起始止盈价和结束止盈价不能相同。"],
    [{ total: "0" }, "总止盈手数必须大于 0。"],
    [{ total: "0.02" }, "总止盈手数过小，3 个阶梯至少需要 0.03 手。"],
    [{ total: "0.11" }, "总止盈手数不能超过可管理手数 0.1。"],
    [{ start: "1.103", end: "1.101" }, "买入持仓的阶梯止盈应从近到远递增。"],
    [{ position: { ...buyPos, side: "sell" as const } }, "卖出持仓的阶梯止盈应从近到远递减。"],
  ])("ladder %o", (patch, message) => {
    expect(ladder(patch)).toBe(message);
  });

  it("a ladder splits hundredths with the remainder first and drops empty steps", () => {
    expect(ladderSteps(1.101, 1.103, 3, 0.1, 5)).toEqual([
      { price: 1.101, volume: 0.04 },
      { price: 1.102, volume: 0.03 },
      { price: 1.103, volume: 0.03 },
    ]);
    expect(ladderSteps(1.101, 1.103, 3, 0.02, 5).map((s) => s.volume)).toEqual([0.01, 0.01]);
  });

  it.each([
    [0.01, { whole: true, volume: 0.01 }],
    [0.03, { whole: false, volume: 0.02 }],
    [0.02, { whole: false, volume: 0.01 }],
    [1, { whole: false, volume: 0.5 }],
  ])("close half of %s", (volume, expected) => {
    expect(halfCloseVolume(volume)).toEqual(expected);
  });

  it.each([
    [{ side: "buy", kind: "limit", price: "1.1", volume: "0.1" }, { side: "sell", kind: "stop", price: "1.1", volume: "0.1" }, null],
    [{ side: "buy", kind: "limit", price: "1.1", volume: "0" }, { side: "sell", kind: "stop", price: "1.1", volume: "0.1" }, "第一腿手数必须大于 0。"],
    [{ side: "buy", kind: "limit", price: "1.1", volume: "0.1" }, { side: "sell", kind: "stop", price: "", volume: "0.1" }, "第二腿价格必须大于 0。"],
    [{ side: "buy", kind: "limit", price: "1.1", volume: "0.1" }, { side: "buy", kind: "limit", price: "1.100004", volume: "0.1" }, "两条挂单过于相同，无法形成有效的二选一挂单。"],
  ] as const)("OCO legs %o %o", (one, two, message) => {
    expect(checkOcoLegs(one, two, 5)).toBe(message);
  });

  it.each([
    ["buy", "1.09", "1.12", null],
    ["buy", "", "", "成交后保护单至少需要设置止损或止盈。"],
    ["buy", "x", "", "止损价无效。"],
    ["buy", "1.11", "", "买入成交后保护单的止损 SL 必须低于入场价。"],
    ["buy", "", "1.09", "买入成交后保护单的止盈 TP 必须高于入场价。"],
    ["sell", "1.09", "", "卖出成交后保护单的止损 SL 必须高于入场价。"],
    ["sell", "", "1.11", "卖出成交后保护单的止盈 TP 必须低于入场价。"],
  ] as const)("protection after fill %s SL %s TP %s", (side, sl, tp, message) => {
    expect(checkProtectionAfterFill({ side, kind: "limit", price: "1.1", volume: "0.1" }, sl, tp)).toBe(message);
  });

  it("risk figures and the suggested volume", () => {
    const r = riskFigures({ side: "buy", volume: 0.1, entry: 1.1, sl: 1.099, tp: 1.103, balance: 10000, digits: 5, contractSize: 100000 });
    expect(r.stopPips).toBeCloseTo(100);
    expect(r.riskAmount).toBeCloseTo(10);
    expect(r.riskPercent).toBeCloseTo(0.1);
    expect(r.rewardRiskRatio).toBeCloseTo(3);
    expect(suggestedVolume({ side: "buy", entry: 1.1, sl: 1.099, balance: 10000, riskPct: 1, contractSize: 100000 })).toBe(1);
    expect(suggestedVolume({ side: "buy", entry: 1.1, sl: 1.0, balance: 100, riskPct: 1, contractSize: 100000 })).toBe(0.01);
    expect(suggestedVolume({ side: "buy", entry: 1.1, sl: 1.2, balance: 100, riskPct: 1, contractSize: 100000 })).toBeNull();
  });
});

const order = (o: Partial<AccountOrder> & Pick<AccountOrder, "id">): AccountOrder => ({
  side: "sell",
  kind: "limit",
  status: "pending",
  volume: 0.1,
  ...o,
});

describe("the book of pairs and protections", () => {
  it("broker-reported pairs come first, then stored pairs still pending and unclaimed", () => {
    const snapshot: TradingSnapshot = {
      orders: [
        order({ id: 1, ocoPeer: 2 }),
        order({ id: 2, ocoPeer: 1 }),
        order({ id: 3 }),
        order({ id: 4 }),
        order({ id: 5, status: "filled" }),
        order({ id: 6 }),
      ],
    };
    const stored = [
      { a: 2, b: 3 }, // shares an id with the broker's pair
      { a: 3, b: 4 },
      { a: 4, b: 6 }, // 4 already taken
      { a: 5, b: 6 }, // 5 filled
    ];
    expect(rebuildOcoPairs(snapshot, stored)).toEqual([
      { a: 1, b: 2 },
      { a: 3, b: 4 },
    ]);
  });

  it("protections of cancelled orders are dropped, unknown ones kept", () => {
    const snapshot: TradingSnapshot = { orders: [order({ id: 1, status: "cancelled" }), order({ id: 2 })] };
    const list = [1, 2, 3].map((orderId) => ({ orderId, side: "buy" as const, volume: 0.1 }));
    expect(pruneProtections(snapshot, list).map((p) => p.orderId)).toEqual([2, 3]);
  });

  it("a netting account counts unlinked opposite stops as the position's stop loss", () => {
    const pos: AccountPosition = { id: 9, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: 0, closedAtMs: null };
    const orders = [order({ id: 1, kind: "stop", stopPrice: 1.09 }), order({ id: 2, kind: "limit", linkedPosition: 9 })];
    expect(stopLossOf({ positionMode: "netting", orders, positions: [pos] }, pos)?.id).toBe(1);
    expect(stopLossOf({ positionMode: "hedging", orders, positions: [pos] }, pos)).toBeNull();
    expect(takeProfitOf({ positionMode: "hedging", orders, positions: [pos] }, pos)?.id).toBe(2);
  });

  it("a filled protection picks the newest position of its side not known before", () => {
    const pos = (id: number, side: "buy" | "sell"): AccountPosition => ({ id, side, volume: 0.1, avgEntryPrice: 1, openedAtMs: 0, closedAtMs: null });
    const snapshot: TradingSnapshot = { positions: [pos(3, "buy"), pos(5, "buy"), pos(8, "sell")] };
    expect(positionForProtection(snapshot, { orderId: 1, side: "buy", volume: 0.1, knownPositionIds: [5] })?.id).toBe(3);
    expect(positionForProtection(snapshot, { orderId: 1, side: "buy", volume: 0.1, knownPositionIds: [3, 5] })?.id).toBe(5);
    expect(positionForProtection(snapshot, { orderId: 1, side: "sell", volume: 0.1, knownPositionIds: [8] })?.id).toBe(8);
  });
});

describe("drag preview", () => {
  it("shows the new price for an unlinked order and the risk with the dragged stop for a protective one", () => {
    const pos: AccountPosition = { id: 4, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: 0, closedAtMs: null };
    const sl = order({ id: 5, kind: "stop", stopPrice: 1.099, linkedPosition: 4 });
    const tp = order({ id: 6, kind: "limit", limitPrice: 1.103, linkedPosition: 4 });
    const s: TradingSnapshot = { balance: 10000, orders: [sl, tp], positions: [pos] };
    expect(dragPreview(s, order({ id: 9, side: "buy" }), 1.09, 5)).toEqual(["挂单新价 1.09000"]);
    expect(dragPreview(s, sl, 1.098, 5)).toEqual(["风险 $20.00", "占比 0.20%", "目标 1.50R"]);
    expect(dragPreview(s, tp, 1.099, 5)).toEqual(["风险 $10.00", "占比 0.10%", "目标 —R"]);
  });
});
