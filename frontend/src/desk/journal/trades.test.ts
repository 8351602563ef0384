import { describe, expect, it } from "vitest";
import type { AccountOrder, AccountPosition, JournalEntry, TradePlan } from "../deskPorts";
import { isEarlyExit, planOfPosition, reviewDraft, reviewEntry, tradePlanEntry } from "./trades";

const AT = (h: number, m = 0, s = 0) => Date.UTC(2024, 2, 15, h, m, s);

function plan(over: Partial<TradePlan> = {}): TradePlan {
  return {
    side: "buy",
    kind: "market",
    volume: 0.1,
    plannedEntry: 1.1,
    stopLoss: 1.095,
    takeProfit: 1.11,
    stopPips: 50,
    targetPips: 100,
    riskAmount: 50,
    riskPercent: 0.5,
    rewardAmount: 100,
    rewardRiskRatio: 2,
    setup: "",
    entryReason: "",
    invalidation: "",
    management: "",
    createdAtMs: AT(10),
    ...over,
  };
}

const planEntry = (id: number, timeMs: number, orderId: number, over: Partial<TradePlan> = {}): JournalEntry => ({
  ...tradePlanEntry(orderId, plan({ createdAtMs: timeMs, ...over }), 5),
  id,
});

const position = (over: Partial<AccountPosition> = {}): AccountPosition => ({
  id: 1,
  side: "buy",
  volume: 0.1,
  avgEntryPrice: 1.1,
  realizedPnl: 0,
  openedAtMs: AT(10),
  closedAtMs: null,
  closePrice: null,
  ...over,
});

const filled = (id: number, fillAtMs: number, over: Partial<AccountOrder> = {}): AccountOrder => ({
  id,
  side: "buy",
  kind: "market",
  status: "filled",
  volume: 0.1,
  fillAtMs,
  fillPrice: 1.1,
  linkedPosition: null,
  ...over,
});

describe("the plan of a position", () => {
  it.each([
    ["a plan from 50 minutes before", AT(9, 10), [], true],
    ["a plan from 61 minutes before", AT(8, 59), [], false],
    ["an old plan of the entry order itself", AT(8, 59), [filled(7, AT(10))], true],
    ["a plan 5 s after the open", AT(10, 0, 5), [], true],
    ["a plan 6 s after the open", AT(10, 0, 6), [], false],
    ["a plan whose order is not the entry (linked)", AT(8, 59), [filled(7, AT(10), { linkedPosition: 3 })], false],
  ])("%s: matched %s", (_name, planTime, orders, matched) => {
    const entries = [planEntry(1, planTime, 7)];
    expect(planOfPosition(position(), orders, entries)?.id ?? null).toBe(matched ? 1 : null);
  });

  it("prefers the entry order's plan, else the latest plan of the same side", () => {
    const entries = [planEntry(1, AT(9, 30), 3), planEntry(2, AT(9, 40), 4), planEntry(3, AT(9, 50), 5, { side: "sell" })];
    expect(planOfPosition(position(), [filled(3, AT(10)), filled(9, AT(10))], entries)?.id).toBe(1);
    expect(planOfPosition(position(), [], entries)?.id).toBe(2);
    expect(planOfPosition(position({ side: "sell" }), [], entries)?.id).toBe(3);
  });
});

describe("early exit", () => {
  it.each([
    [1.10001, { takeProfit: 1.1, stopLoss: null }, false],
    [1.0995, { takeProfit: 1.1, stopLoss: null }, true],
    [1.0995, { takeProfit: 1.1, stopLoss: 1.0995 }, false],
    [1.0995, { takeProfit: null, stopLoss: null }, false],
    [null, { takeProfit: 1.1, stopLoss: null }, false],
  ])("closing at %s with %j is early: %s", (close, levels, early) => {
    expect(isEarlyExit(plan(levels), close)).toBe(early);
  });
});

describe("close reviews", () => {
  const closed = position({ realizedPnl: 75, closedAtMs: AT(11), closePrice: 1.1075 });

  it("drafts R figures from the plan and the excursions and scores by R", () => {
    const entries = [planEntry(4, AT(9, 30), 7)];
    const draft = reviewDraft(closed, [], entries, { high: 120, low: -25 });
    expect(draft).toMatchObject({
      key: `1:${AT(11)}`,
      planTitle: "开仓计划 #7",
      plannedRisk: 50,
      realizedR: 1.5,
      maxFavorableR: 2.4,
      maxAdverseR: -0.5,
      followedEntry: true,
      earlyExit: true,
      followedExit: false,
      score: 4,
    });
    expect(reviewDraft(position({ realizedPnl: -10, closedAtMs: AT(11) }), [], entries, null).score).toBe(2);
    expect(reviewDraft(position({ realizedPnl: 10, closedAtMs: AT(11) }), [], entries, null).score).toBe(3);
    const noPlan = reviewDraft(closed, [], [], null);
    expect(noPlan).toMatchObject({ planTitle: null, realizedR: null, maxFavorableR: null, followedEntry: false, earlyExit: false, score: 3 });
  });

  it("writes the review entry with its lines, emotion, tags and record", () => {
    const draft = {
      ...reviewDraft(closed, [], [planEntry(4, AT(9, 30), 7)], { high: 120, low: -25 }),
      emotionIssue: true,
      mistakeTags: ["chasing", "tight-stop"],
      lesson: " wait for the retest ",
      score: 2,
    };
    const entry = reviewEntry(draft, 5);
    expect(entry.note.split("\n")).toEqual([
      "结果: 盈利 +75.00",
      "R 倍数: 1.50R",
      "最大浮盈/最大浮亏: +120.00 / -25.00",
      "开仓价/平仓价: 1.10000 / 1.10750",
      "对应计划: 开仓计划 #7",
      "执行检查: 按计划入场 / 出场偏离 / 提前平仓 / 有情绪干扰",
      "错误类型: 追涨杀跌、止损太近",
      "",
      "复盘总结:",
      "wait for the retest",
    ]);
    expect(entry).toMatchObject({
      timeMs: AT(11),
      title: "平仓复盘 #1",
      emotion: "hesitation",
      score: 2,
      tags: ["auto-review", "win", "pos:1", "mistake:chasing", "mistake:tight-stop"],
      tradeReview: { positionId: 1, closedAtMs: AT(11), rMultiple: 1.5, plannedRiskAmount: 50, emotionIssue: true, score: 2 },
    });

    const loss = reviewEntry(reviewDraft(position({ realizedPnl: -12.5, closedAtMs: AT(11) }), [], [], null), 5);
    expect(loss.note.split("\n").slice(0, 7)).toEqual([
      "结果: 亏损 -12.50",
      "R 倍数: —",
      "最大浮盈/最大浮亏: — / —",
      "开仓价/平仓价: 1.10000 / —",
      "对应计划: 未找到开仓计划",
      "执行检查: 入场偏离 / 按计划出场",
      "错误类型: 无",
    ]);
    expect(loss.note.endsWith("复盘总结:\n—")).toBe(true);
    expect(loss.emotion).toBe("calm");
    expect(loss.tags).toEqual(["auto-review", "loss", "pos:1"]);
  });
});

describe("the trade-plan entry", () => {
  it("writes the plan's lines", () => {
    const entry = tradePlanEntry(12, plan({ takeProfit: null, rewardRiskRatio: null, setup: "double bottom" }), 5);
    expect(entry.note.split("\n")).toEqual([
      "方向/手数: 买入 0.10",
      "计划入场: 1.10000",
      "止损/止盈: 1.09500 / —",
      "风险: $50.00 (0.50%)",
      "盈亏比: —",
      "",
      "形态/结构: double bottom",
      "入场依据: —",
      "失效条件: —",
      "管理计划: —",
    ]);
    expect(entry).toMatchObject({ title: "开仓计划 #12", timeMs: AT(10), emotion: "calm", tags: ["trade-plan", "order:12", "buy"], fromPlan: true });
    expect(tradePlanEntry(12, plan({ riskAmount: null }), 5).note.split("\n")[3]).toBe("风险: 未设置");
  });
});
