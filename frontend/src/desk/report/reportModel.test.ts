import { afterEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import type { AccountPosition, JournalEntry, TradePlan, TradeReview, TradingSnapshot } from "../deskPorts";
import {
  advancedEvents,
  disciplineRanking,
  importedTotals,
  mistakeCounts,
  performanceSummary,
  pnlDistribution,
  qualityScore,
  rowsText,
  sessionStats,
  stageNames,
  tradeRRows,
  tradingHabits,
  typeNames,
} from "./reportModel";
import { normalizeImport } from "../analysis/analysisModel";

const T0 = Date.UTC(2024, 2, 15, 8, 0, 0);
const MIN = 60_000;

const plan = (p: Partial<TradePlan> = {}): TradePlan => ({
  side: "buy", kind: "market", volume: 0.1, plannedEntry: 1.1, stopLoss: 1.099, takeProfit: 1.102, stopPips: 10, targetPips: 20,
  riskAmount: 10, riskPercent: 1, rewardAmount: 20, rewardRiskRatio: 2, setup: "a", entryReason: "b", invalidation: "c", management: "d",
  createdAtMs: T0, ...p,
});
const pos = (id: number, openedAtMs: number, pnl: number, p: Partial<AccountPosition> = {}): AccountPosition => ({
  id, side: "buy", volume: 0.1, avgEntryPrice: 1.1, realizedPnl: pnl, openedAtMs, closedAtMs: openedAtMs + 5 * MIN, closePrice: 1.1005, ...p,
});
const review = (positionId: number, r: Partial<TradeReview> = {}): TradeReview => ({
  positionId, side: "buy", realizedPnl: null, rMultiple: null, plannedRiskAmount: null, maxFavorablePnl: null, maxAdversePnl: null, maxFavorableR: null, maxAdverseR: null,
  openedAtMs: null, closedAtMs: null, followedEntry: true, followedExit: true, earlyExit: false, emotionIssue: false, mistakeTags: [], lesson: "", score: 3, ...r,
});
const entry = (id: number, timeMs: number, e: Partial<JournalEntry>): JournalEntry => ({ id, timeMs, title: `e${id}`, note: "", tags: [], ...e });

// Fixture: four closed trades and one open one.
//  #1 +20, planned (risk 10, closed at the target)        R  2
//  #2 -10, planned (risk 10, closed away from both levels) R -1, reviewed with rMultiple -1.5 and MFE 1.2
//  #3 +5,  no plan, reviewed (rMultiple 0.5)
//  #4 -15, no plan, no review
//  #5 open
const positions = [
  pos(1, T0, 20, { closePrice: 1.102 }),
  pos(2, T0 + 60 * MIN, -10, { closePrice: 1.0995 }),
  pos(3, T0 + 120 * MIN, 5),
  pos(4, T0 + 180 * MIN, -15),
  pos(5, T0 + 240 * MIN, 0, { closedAtMs: null, closePrice: null }),
];
const journal: JournalEntry[] = [
  entry(1, T0 - MIN, { tradePlan: plan() }),
  entry(2, T0 + 59 * MIN, { tradePlan: plan({ setup: " ", management: "", riskPercent: 3, stopLoss: null }) }),
  entry(3, T0 + 70 * MIN, { tradeReview: review(2, { rMultiple: -1.5, maxFavorableR: 1.2, mistakeTags: ["chasing"] }), tags: ["mistake:chasing", "mistake:late-entry"] }),
  entry(4, T0 + 130 * MIN, { tradeReview: review(3, { rMultiple: 0.5, mistakeTags: ["chasing"] }) }),
];
const account = { balance: 10000, equity: 10000, commissionPaid: 1.4, positions, orders: [] } as unknown as TradingSnapshot;

describe("trade report statistics against an independently worked fixture", () => {
  it("summarises performance", () => {
    const s = performanceSummary(account, journal);
    // wins 20 + 5 = 25, losses 10 + 15 = 25; R: #1 20/10 = 2, #2 review -1.5, #3 review 0.5, #4 none
    expect(s).toEqual({ filledCount: 4, winRate: 0.5, profitFactor: 1, netProfit: 0, avgR: (2 - 1.5 + 0.5) / 3, plannedTrades: 2, reviewedTrades: 2 });
    expect(performanceSummary(null, journal)).toEqual({ filledCount: 0, winRate: 0, profitFactor: 0, netProfit: 0, avgR: null, plannedTrades: 2, reviewedTrades: 2 });
    const winsOnly = { ...account, positions: [pos(1, T0, 3)] } as TradingSnapshot;
    expect(performanceSummary(winsOnly, []).profitFactor).toBe(Infinity);
  });

  it("scores review quality", () => {
    // plans: completeness (4/4 + 2/4) / 2 = 0.75; SL 1/2; risk ok 1/2; reviews 2 of 4 closed; off plan: #2 only → x = 0.75
    const q = qualityScore(account, journal);
    expect(q).toEqual({
      score: Math.round(30 * 0.75 + 25 * 0.5 + 20 * 0.5 + 15 * 0.5 + 10 * 0.75),
      planCompleteness: 75,
      slCoverage: 50,
      riskCompliance: 50,
      reviewCoverage: 50,
      earlyExitCount: 1,
    });
  });

  it("ranks discipline issues by severity then count, and says so when none fires", () => {
    expect(disciplineRanking(account, journal).map((i) => [i.title, i.count, i.severity])).toEqual([
      ["交易缺少开仓计划", 2, "high"],
      ["开仓计划未带 SL", 1, "high"],
      ["单笔风险超过 2%", 1, "high"],
      ["平仓后缺少复盘", 2, "medium"],
      ["疑似偏离计划平仓", 1, "medium"],
      ["浮盈回吐到亏损", 1, "low"],
    ]);
    expect(disciplineRanking(null, [])).toEqual([{ title: "暂无明显纪律问题", detail: "当前样本没有触发计划、风险、复盘或执行偏离告警。", count: 0, severity: "low" }]);
  });

  it("counts each mistake once per entry", () => {
    expect(mistakeCounts(journal).map((m) => [m.id, m.label, m.count, Math.round(m.percent)])).toEqual([
      ["chasing", "追涨杀跌", 2, 67],
      ["late-entry", "错过后乱追", 1, 33],
    ]);
  });

  it("builds the trade R rows newest first, with reviews of unknown positions from the review alone", () => {
    const extra = [...journal, entry(9, T0, { tradeReview: review(77, { rMultiple: 1, realizedPnl: 8, closedAtMs: T0 + 500 * MIN }) })];
    const rows = tradeRRows(account, extra);
    expect(rows.map((r) => [r.positionId, r.plannedR, r.actualR, r.realizedPnl])).toEqual([
      [77, null, 1, 8],
      [4, null, null, -15],
      [3, null, 0.5, 5],
      [2, 2, -1.5, -10],
      [1, 2, 2, 20],
    ]);
  });
});

describe("imported history totals", () => {
  it("adds the kept histories and writes the rows text", () => {
    const a = normalizeImport({ rows: [1, 2], summary: { tradeCount: 4, winCount: 3, netProfit: 10, commission: -1, totalRows: 5, firstMs: 20, lastMs: 30, symbols: [{ symbol: "EURUSD" }] }, issues: [1], issuesOmitted: 2 }, 0)!;
    const b = normalizeImport({ rows: [1], summary: { tradeCount: 1, winCount: 0, netProfit: -4, symbols: [{ symbol: "EURUSD" }, { symbol: "XAUUSD" }], firstMs: 10 } }, 0)!;
    const t = importedTotals([a, b]);
    expect(t).toEqual({ trades: 5, winRate: 60, netProfit: 6, commission: -1, symbols: 2, returnedRows: 3, parsedRows: 6, issues: 3, firstMs: 10, lastMs: 30 });
    expect(rowsText(t)).toBe("3 / 6");
    expect(rowsText(importedTotals([]))).toBe("0");
  });
});

describe("charts and habits of closed trades", () => {
  it("puts overlapping sessions and P/L bins right", () => {
    const closed = [pos(1, Date.UTC(2024, 0, 1, 7, 30), 10), pos(2, Date.UTC(2024, 0, 1, 14), -5), pos(3, Date.UTC(2024, 0, 1, 23), 1)];
    expect(sessionStats(closed).map((s) => [s.name, s.trades, s.wins, s.pnl])).toEqual([
      ["亚洲盘", 1, 1, 10],
      ["伦敦盘", 2, 1, 5],
      ["纽约盘", 1, 0, -5],
    ]);
    const bins = pnlDistribution(closed);
    expect(bins).toHaveLength(5);
    expect(bins.map((b) => b.count)).toEqual([1, 0, 1, 0, 1]);
    expect(bins.at(-1)!.hi).toBeCloseTo(10);
  });

  it.each([
    // the first bin runs from -1 to 4.2: its middle is above zero, its only trade a loss
    ["a small loss in a bin reaching past zero", [-1, 20, 25], [false, true]],
    ["a loss and a larger gain in one bin", [-1, 3, 25], [true, true]],
    ["a gain in a bin reaching below zero", [-25, -20, 1], [false, true]],
  ])("colours %s by what its trades made", (_, pnls, signs) => {
    const bins = pnlDistribution(pnls.map((v, i) => pos(i + 1, T0 + i * MIN, v)));
    const filled = bins.filter((b) => b.count > 0);
    expect([filled[0]!.positive, filled.at(-1)!.positive]).toEqual(signs);
  });

  it("judges lot sizes by the lots traded and takes a partial close for no new opening", () => {
    // Three trades of 1.0, 1.1 and 0.9 lots, the first closed in two parts at a loss: the broker keeps the
    // rest of it (0.01 lots left, then closed) and books the first part as a closed position of its own.
    const first = pos(1, T0, -2, { volume: 0.01, closedAtMs: T0 + 10 * MIN });
    const part = pos(4, T0, -2, { volume: 0.99, closedAtMs: T0 + 5 * MIN });
    const closed = [first, part, pos(2, T0 + 120 * MIN, 4, { volume: 1.1 }), pos(3, T0 + 240 * MIN, 3, { volume: 0.9 })];
    const traded = new Map([[1, 1.0], [4, 0.99], [2, 1.1], [3, 0.9]]);
    const habits = tradingHabits(closed, (p) => traded.get(p.id)!)!;
    expect(habits.map((h) => h.title)).toEqual(["暂无明显问题"]);
    // By the positions' own leftover volumes the same trades looked wildly uneven.
    expect(tradingHabits(closed)!.map((h) => h.title)).toContain("仓位大小不稳定");
  });

  it("finds revenge trading, losing streaks and a low payoff; nothing for calm trading; none below three trades", () => {
    const losses = Array.from({ length: 6 }, (_, i) => pos(i + 1, T0 + i * 6 * MIN, -10, { closedAtMs: T0 + i * 6 * MIN + 5.5 * MIN }));
    const habits = tradingHabits([...losses, pos(7, T0 + 36 * MIN, 2)])!;
    expect(habits.map((h) => [h.title, h.level])).toEqual([
      ["疑似报复性交易", "danger"],
      ["疑似过度交易", "warning"],
      ["连续亏损过长", "warning"],
      ["盈亏比偏低", "warning"],
    ]);
    const calm = [pos(1, T0, 5), pos(2, T0 + 120 * MIN, -2), pos(3, T0 + 240 * MIN, 4)];
    expect(tradingHabits(calm)).toEqual([{ level: "info", title: "暂无明显问题", detail: "按当前样本看，交易纪律表现比较稳定。" }]);
    expect(tradingHabits(calm.slice(0, 1))).toBeNull();
  });
});

describe("advanced order record", () => {
  it("reads type, stage, links and statuses from the lifecycle entries", () => {
    const snapshot = { orders: [{ id: 4, status: "pending" }, { id: 5, status: "filled" }] } as unknown as TradingSnapshot;
    const entries = [
      entry(1, T0, { tags: ["advanced-order", "advanced:oco", "lifecycle:create", "oco:4:5", "order:4", "order:5"], note: "\n first line \nsecond" }),
      entry(2, T0 + MIN, { tags: ["advanced:ifd", "lifecycle:filled", "ifd:5", "pos:9"] }),
      entry(3, T0 + MIN, { tags: ["advanced-order"] }),
    ];
    const { events, summary } = advancedEvents(snapshot, entries);
    expect(events.map((e) => [e.id, e.type, e.stage, e.links, e.statuses, e.detail])).toEqual([
      [3, "unknown", "unknown", "", "", ""],
      [2, "ifd", "filled", "仓位 #9 · 成交后保护单 #5", "", ""],
      [1, "oco", "create", "#4 · #5 · 二选一挂单 4 / 5", "#4 等待成交 · #5 已成交", "first line"],
    ]);
    expect(summary).toEqual({ oco: 1, ifd: 0, reverse: 0, ladderTp: 0, completed: 1 });
  });

  afterEach(() => setLang("zh"));

  it("names types and stages in the language of the moment, switching with it", () => {
    const names = () => [typeNames.oco, typeNames.unknown, stageNames.filled, stageNames.unknown];
    setLang("zh");
    expect(names()).toEqual(["二选一挂单", "高级订单", "成交", "记录"]);
    setLang("en");
    expect(names()).toEqual(["OCO orders", "Advanced order", "filled", "record"]);
    setLang("zh");
    expect(names()).toEqual(["二选一挂单", "高级订单", "成交", "记录"]);
  });
});
