import { describe, expect, it } from "vitest";
import type { AccountOrder, AccountPosition, TradingSnapshot } from "../deskPorts";
import type { EquityPoint } from "../types";
import {
  accountStrip,
  closedTradeRow,
  closedVolume,
  costModelOf,
  formatMoney,
  formatSignedMoney,
  halfCloseVolume,
  manageableVolume,
  marginLevelText,
  maxDrawdown,
  orderPriceText,
  overviewStats,
  protectionPrices,
  spreadText,
  tabCounts,
} from "./figures";

let nextId = 1;
function closed(realizedPnl: number, extra: Partial<AccountPosition> = {}): AccountPosition {
  return { id: nextId++, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: 1000, closedAtMs: 2000, closePrice: 1.2, realizedPnl, ...extra };
}
function order(extra: Partial<AccountOrder>): AccountOrder {
  return { id: nextId++, side: "sell", kind: "market", status: "filled", volume: 0.1, ...extra };
}
const curve = (...equity: number[]): EquityPoint[] => equity.map((e, i) => ({ timeMs: i, equity: e, balance: e }));

describe("money", () => {
  it.each([
    [1234567.891, "1,234,567.89", "+1,234,567.89"],
    [-1234.5, "-1,234.50", "-1,234.50"],
    [0, "0.00", "0.00"],
    [-0.001, "0.00", "0.00"],
    [0.004, "0.00", "0.00"],
    [NaN, "—", "—"],
    [undefined, "—", "—"],
    [Infinity, "—", "—"],
  ])("%s shows as %s / %s", (value, plain, signed) => {
    expect(formatMoney(value)).toBe(plain);
    expect(formatSignedMoney(value)).toBe(signed);
  });
});

describe("account strip", () => {
  it.each([
    [0, "—"],
    [-5, "—"],
    [undefined, "—"],
    [150.4, "150%"],
    [9999, "9999%"],
    [12000, "∞"],
  ])("margin level %s shows %s", (level, text) => {
    expect(marginLevelText(level)).toBe(text);
  });

  const base: TradingSnapshot = {
    balance: 10000,
    equity: 9900,
    freeMargin: 9800,
    usedMargin: 100,
    marginLevel: 9900,
    costModel: { stopOutLevel: 50 },
  };
  const level = (s: TradingSnapshot) => accountStrip(s)[5];

  it("colours equity and the floating result by their sign", () => {
    const strip = accountStrip(base);
    expect(strip.map((i) => i.value)).toEqual(["10,000.00", "9,900.00", "-100.00", "9,800.00", "100.00", "9900%"]);
    expect(strip.map((i) => i.tone)).toEqual(["none", "negative", "negative", "none", "none", "none"]);
    expect(accountStrip({ ...base, equity: 10050 })[2]).toMatchObject({ value: "+50.00", tone: "positive" });
  });

  it.each([
    ["stop-out flag", { marginStopOut: true, marginLevel: 40 }, "negative"],
    ["at twice the stop-out level", { marginLevel: 100 }, "warning"],
    ["above twice the stop-out level", { marginLevel: 100.5 }, "none"],
    ["no stop-out level", { marginLevel: 60, costModel: { stopOutLevel: 0 } }, "none"],
    ["no margin in use", { marginLevel: 60, usedMargin: 0 }, "none"],
  ] as [string, Partial<TradingSnapshot>, string][])("margin level tone: %s", (_name, patch, tone) => {
    expect(level({ ...base, ...patch }).tone).toBe(tone);
  });

  it("shows dashes without a snapshot", () => {
    expect(accountStrip(null).map((i) => i.value)).toEqual(["—", "—", "—", "—", "—", "—"]);
  });
});

describe("closed-trade statistics row", () => {
  it("sums, rates and ratios over wins and losses", () => {
    const row = closedTradeRow([closed(300), closed(100), closed(-50), closed(0)], curve(10000, 10300, 10100, 10250, 9900));
    expect(row).toEqual({
      net: "+350.00",
      netTone: "positive",
      count: 4,
      winRate: "50.0%",
      payoff: "4.00", // average win 200 / average loss 50
      profitFactor: "8.00",
      maxDrawdown: "400.00", // from the 10300 peak down to 9900
    });
  });

  it.each([
    ["only break-even trades", [0, 0], { winRate: "0.0%", payoff: "—", profitFactor: "—", net: "0.00" }],
    ["only wins", [10, 20], { winRate: "100.0%", payoff: "∞", profitFactor: "∞" }],
    // the same text the report prints for the same trades
    ["only losses", [-10, -20], { winRate: "0.0%", payoff: "—", profitFactor: "0.00", net: "-30.00" }],
    // a jump starts the equity curve again; the drawdown of the closed trades stays
    ["losses after a win, no curve", [50, -10, -20], { profitFactor: "1.67", maxDrawdown: "30.00" }],
  ])("%s", (_name, pnl, expected) => {
    expect(closedTradeRow(pnl.map((v) => closed(v)), [])).toMatchObject(expected);
  });

  it("is absent without closed trades", () => {
    expect(closedTradeRow([], curve(1, 2))).toBeNull();
  });

  it.each([
    ["rising only", curve(100, 101, 105), 0, "—"],
    ["empty", [], 0, "—"],
    ["two dips, the deeper one counts", curve(100, 90, 120, 95, 130), 25, "25.00"],
  ])("max drawdown: %s", (_name, points, dd, text) => {
    expect(maxDrawdown(points)).toBe(dd);
    expect(closedTradeRow([closed(1)], points)?.maxDrawdown).toBe(text);
  });
});

describe("overview statistics", () => {
  it("counts break-even trades as losses", () => {
    expect(overviewStats([closed(0), closed(0)])).toEqual({
      closed: 2,
      winRate: "0.0%",
      expectancy: "0.00",
      profitFactor: "—",
      avgWin: "0.00",
      avgLoss: "0.00",
      payoff: "—",
    });
  });

  it("weights average win and loss by the win rate", () => {
    // p = 0.5, average win 150, average loss (−60 + 0) / 2 = −30: 0.5·150 + 0.5·(−30) = 60
    const stats = overviewStats([closed(100), closed(200), closed(-60), closed(0)]);
    expect(stats).toMatchObject({ winRate: "50.0%", expectancy: "+60.00", profitFactor: "5.00", avgLoss: "-30.00", payoff: "5.00" });
  });

  it("shows an infinite ratio for wins without losses", () => {
    expect(overviewStats([closed(5)])).toMatchObject({ profitFactor: "∞", payoff: "∞", expectancy: "+5.00" });
  });

  it("has zero figures without a sample", () => {
    expect(overviewStats([])).toMatchObject({ closed: 0, winRate: "0.0%", expectancy: "0.00", profitFactor: "—" });
  });
});

describe("closed list volume", () => {
  it("sums the fills of a position closed in two partial closes", () => {
    const p = closed(40, { volume: 0 });
    const orders = [
      order({ linkedPosition: p.id, volume: 0.06 }),
      order({ linkedPosition: p.id, volume: 0.04 }),
      order({ linkedPosition: p.id, volume: 0.5, status: "cancelled", kind: "stop" }),
    ];
    expect(closedVolume(p, [p], orders)).toBeCloseTo(0.1, 12);
  });

  it("takes off a twin booked as its own closed position", () => {
    const p = closed(40, { volume: 0 });
    const twin = closed(10, { id: 999, volume: 0.03 });
    const other = closed(10, { volume: 0.5, openedAtMs: 5 }); // a different trade
    const orders = [order({ linkedPosition: p.id, volume: 0.1 })];
    expect(closedVolume(p, [p, twin, other], orders)).toBeCloseTo(0.07, 12);
    expect(closedVolume(twin, [p, twin, other], orders)).toBe(0.03);
  });

  it("takes off the part a netting account booked before a later addition moved the average", () => {
    // 0.2 bought at 1.10, 0.1 closed at 1.099 (booked at the old average), 0.3 added lower, the rest closed
    const p = closed(-30, { volume: 0, avgEntryPrice: 1.0975, closedAtMs: 5000, closePrice: 1.096 });
    const part = closed(-10, { volume: 0.1, avgEntryPrice: 1.1, closedAtMs: 3000, closePrice: 1.099 });
    const orders = [
      order({ linkedPosition: p.id, volume: 0.1, fillAtMs: 3000, fillPrice: 1.099 }),
      order({ linkedPosition: p.id, volume: 0.4, fillAtMs: 5000, fillPrice: 1.096 }),
    ];
    expect(closedVolume(p, [p, part], orders)).toBeCloseTo(0.4, 12);
    expect(closedVolume(part, [p, part], orders)).toBe(0.1);
  });

  it("keeps the fills when the twins outweigh them", () => {
    const p = closed(40, { volume: 0 });
    const twin = closed(10, { volume: 0.2 });
    expect(closedVolume(p, [p, twin], [order({ linkedPosition: p.id, volume: 0.1 })])).toBe(0.1);
  });
});

describe("positions", () => {
  const p: AccountPosition = { id: 7, side: "buy", volume: 0.5, avgEntryPrice: 1.1, openedAtMs: 1 };

  it.each([
    ["nothing queued", [], 0.5, 0.25],
    ["a close waiting for the next quote", [order({ linkedPosition: 7, status: "pending", volume: 0.2 })], 0.3, 0.15],
    ["fully queued", [order({ linkedPosition: 7, status: "pending", volume: 0.5 })], 0, 0.01],
    ["protective orders do not count", [order({ linkedPosition: 7, status: "pending", kind: "stop", volume: 0.5 })], 0.5, 0.25],
  ] as [string, AccountOrder[], number, number][])("manageable volume: %s", (_name, orders, manageable, half) => {
    expect(manageableVolume(p, orders)).toBeCloseTo(manageable, 12);
    expect(halfCloseVolume(manageableVolume(p, orders))).toBe(half);
  });

  it.each([
    [0.03, 0.02],
    [0.01, 0.01],
    [0.05, 0.03],
  ])("half of %s manageable lots closes %s", (manageable, half) => {
    expect(halfCloseVolume(manageable)).toBe(half);
  });

  it("takes the first pending linked stop and limit as SL and TP", () => {
    const orders = [
      order({ linkedPosition: 7, kind: "stop", status: "cancelled", stopPrice: 1.0 }),
      order({ linkedPosition: 7, kind: "stop", status: "pending", stopPrice: 1.05 }),
      order({ linkedPosition: 8, kind: "limit", status: "pending", limitPrice: 1.3 }),
    ];
    expect(protectionPrices(p, orders)).toEqual({ sl: 1.05, tp: null });
  });

  it.each([
    [{ kind: "market", fillPrice: 1.23456 }, "1.23456"],
    [{ kind: "limit", status: "pending", limitPrice: 1.2 }, "1.20000"],
    [{ kind: "stop", status: "pending", stopPrice: 1.3 }, "1.30000"],
    [{ kind: "market", status: "pending" }, "市价"],
    [{ kind: "limit", status: "cancelled" }, "未设置"],
  ] as [Partial<AccountOrder>, string][])("order price %o shows %s", (o, text) => {
    expect(orderPriceText(order(o), 5)).toBe(text);
  });

  it("counts the tabs", () => {
    const s: TradingSnapshot = {
      positions: [p, closed(1), closed(2)],
      orders: [order({ status: "pending", kind: "limit" }), order({ status: "filled" })],
    };
    // the orders tab counts the filled order its list shows; the group counts only the pending one
    expect(tabCounts(s, 12, true)).toEqual({ positions: 1, orders: 2, closedTrades: 2, trade: 4, accountEquity: 12, session: 1 });
    expect(tabCounts(null, 0, false).trade).toBe(0);
  });

  it("shows the spread in points", () => {
    expect(spreadText(1.1, 1.10012, 5)).toBe("12.0");
    expect(spreadText(0, 1.1, 5)).toBe("—");
  });

  it("fills the cost model's gaps with the defaults", () => {
    expect(costModelOf({ costModel: { leverage: 30, pointSize: Number.NaN } })).toMatchObject({
      leverage: 30,
      pointSize: 0.00001,
      contractSize: 100000,
    });
  });
});
