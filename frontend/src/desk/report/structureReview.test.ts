import { describe, expect, it } from "vitest";
import type { AccountPosition, JournalEntry, TradeReview, TradingSnapshot } from "../deskPorts";
import { fmt } from "./reportModel";
import { htmlReport, structureCsv } from "./reportExports";
import { matchWindow, structureReview, type ReviewSignal } from "./structureReview";

const T0 = Date.UTC(2024, 2, 15, 8, 0, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

const sig = (id: string, kind: string, timeMs: number, price = 1.1): ReviewSignal => ({
  id,
  kind,
  side: kind.startsWith("buy") ? "buy" : "sell",
  timeMs,
  price,
  label: { "buy-1": "一买", "buy-2": "二买", "sell-1": "一卖" }[kind] ?? kind,
  reason: `why ${id}`,
});
const pos = (id: number, side: "buy" | "sell", openedAtMs: number, pnl: number | null, entry = 1.1): AccountPosition => ({
  id,
  side,
  volume: 0.1,
  avgEntryPrice: entry,
  realizedPnl: pnl ?? 0,
  openedAtMs,
  closedAtMs: pnl === null ? null : openedAtMs + 5 * MIN,
  closePrice: pnl === null ? null : entry,
});
const review = (positionId: number, rMultiple: number): JournalEntry => ({
  id: positionId + 100,
  timeMs: T0 + DAY,
  title: "r",
  note: "",
  tags: [],
  tradeReview: { positionId, side: "buy", rMultiple, mistakeTags: [] } as unknown as TradeReview,
});

describe("signal match window", () => {
  const every = (step: number, n = 5) => Array.from({ length: n }, (_, i) => sig(`s${i}`, "buy-1", T0 + i * step));
  it.each([
    ["fewer than three signals", every(HOUR, 2), DAY],
    ["hourly signals", every(HOUR), 3 * HOUR],
    ["signals every minute (at least half an hour)", every(MIN), 30 * MIN],
    ["daily signals", every(DAY), 3 * DAY],
    ["signals ten days apart (at most a week)", every(10 * DAY), 7 * DAY],
    ["three signals at one time (no gap)", [sig("a", "buy-1", T0), sig("b", "buy-1", T0), sig("c", "buy-1", T0)], DAY],
    // gaps 1m, 1h, 5h sorted: the upper median is 1h
    ["uneven gaps take the upper median", [sig("a", "buy-1", T0), sig("b", "buy-1", T0 + MIN), sig("c", "buy-1", T0 + MIN + HOUR), sig("d", "buy-1", T0 + MIN + 6 * HOUR)], 3 * HOUR],
  ])("%s", (_name, signals, expected) => {
    expect(matchWindow(signals)).toBe(expected);
  });
});

describe("durations and time differences", () => {
  it.each([
    [0, "—", "同步"],
    [400, "0秒", "同步"],
    [-400, "—", "同步"],
    [2000, "2秒", "晚2秒"],
    [-5 * MIN, "—", "早5分钟"],
    [3 * HOUR, "3小时", "晚3小时"],
    [47 * HOUR, "47小时", "晚47小时"],
    [3 * DAY, "3天", "晚3天"],
  ])("%d ms: duration %j, difference %j", (ms, duration, diff) => {
    expect(fmt.duration(ms)).toBe(duration);
    expect(fmt.timeDiff(ms)).toBe(diff);
  });
});

// Fixture, worked by hand. Signals one hour apart, so the window is 3 hours.
//  #1 buy  +10m after 一买       closed +20, R 2     aligned
//  #2 sell +2s after 一卖        closed -10, R -1    aligned
//  #3 buy  30m after 一卖        closed -5,  R -0.5  against
//  #4 buy  an hour before any    closed +8, no R     none
//  #5 buy  400ms after 二买      open                aligned
const signals = [sig("s3", "buy-2", T0 + 2 * HOUR, 1.1), sig("s1", "buy-1", T0, 1.1), sig("s2", "sell-1", T0 + HOUR, 1.2)];
const positions = [
  pos(1, "buy", T0 + 10 * MIN, 20, 1.10005),
  pos(2, "sell", T0 + HOUR + 2000, -10, 1.2),
  pos(3, "buy", T0 + HOUR + 30 * MIN, -5, 1.2),
  pos(4, "buy", T0 - HOUR, 8),
  pos(5, "buy", T0 + 2 * HOUR + 400, null, 1.1000004),
];
const account = { positions, orders: [] } as unknown as TradingSnapshot;
const journal = [review(1, 2), review(2, -1), review(3, -0.5)];

describe("structure review against a worked fixture", () => {
  const r = structureReview(account, journal, signals, 5);

  it("matches each opening to the latest signal within the window, newest opening first", () => {
    expect(r.matchWindowMs).toBe(3 * HOUR);
    expect(r.rows.map((x) => [x.positionId, x.alignment, x.signalId, x.timeDeltaMs, x.actualR])).toEqual([
      [5, "aligned", "s3", 400, null],
      [3, "against", "s2", 30 * MIN, -0.5],
      [2, "aligned", "s2", 2000, -1],
      [1, "aligned", "s1", 10 * MIN, 2],
      [4, "none", null, null, null],
    ]);
    expect(r.rows[2].signalLabel).toBe("一卖 · 卖出");
    expect(r.rows[4].signalLabel).toBe("无匹配信号");
    expect(r.rows[4].signalReason).toBe("");
    // 0.00005 is a real distance at five digits; 0.0000004 is below a tenth of a point.
    expect(r.rows[3].priceDistance).toBeCloseTo(0.00005, 10);
    expect(r.rows[0].priceDistance).toBe(0);
  });

  it("counts, rates and groups", () => {
    expect(r).toMatchObject({
      signalCount: 3,
      tradeCount: 5,
      matchedTrades: 4,
      alignedTrades: 3,
      againstTrades: 1,
      noSignalTrades: 1,
      alignmentRate: 3 / 5,
      coverageRate: 4 / 5,
      matchedAlignmentRate: 3 / 4,
    });
    expect(r.byAlignment).toEqual([
      { id: "aligned", label: "顺结构", trades: 3, closedTrades: 2, wins: 1, losses: 1, alignedTrades: 3, winRate: 0.5, alignedRate: 1, netProfit: 10, avgPnl: 5, avgR: 0.5 },
      { id: "against", label: "逆结构", trades: 1, closedTrades: 1, wins: 0, losses: 1, alignedTrades: 0, winRate: 0, alignedRate: 0, netProfit: -5, avgPnl: -5, avgR: -0.5 },
      { id: "none", label: "无信号", trades: 1, closedTrades: 1, wins: 1, losses: 0, alignedTrades: 0, winRate: 1, alignedRate: 0, netProfit: 8, avgPnl: 8, avgR: null },
    ]);
    expect(r.bySignalKind.map((g) => [g.id, g.label, g.trades, g.closedTrades, g.avgR])).toEqual([
      ["buy-1", "一买", 1, 1, 2],
      ["buy-2", "二买", 1, 0, null],
      ["sell-1", "一卖", 2, 2, -0.75],
    ]);
  });

  it("diagnoses mixed execution: a trade against the structure and a weak signal kind", () => {
    expect(r.insight).toEqual({
      status: "mixed",
      title: "结构执行存在混合表现",
      detail: "顺结构 3 笔 · 逆结构 1 笔 · 无匹配买卖点 1 笔 · 仅统计本项目复盘样本，不代表 Chan V1 买卖点胜率",
      primaryFocus: "逆结构交易单独复盘",
      edgeR: 1,
      edgePnl: 10,
      actions: [
        { tone: "danger", title: "逆结构交易单独复盘", detail: "当前有 1 笔逆结构交易，复核当时采用的父级别依据和失效条件。" },
        { tone: "warning", title: "复核低效样本：一卖", detail: "一卖 已有 2 笔复盘样本，平均风险收益为 -0.75R。这是用户样本统计，不代表该买卖点的客观胜率。" },
      ],
    });
  });

  it.each([
    ["no positions at all", [], "insufficient", ["先做有结构证据的训练样本"]],
    ["two aligned winners only (fewer than three matched)", [pos(1, "buy", T0 + MIN, 5), pos(2, "buy", T0 + 2 * MIN, 5)], "insufficient", ["继续扩大顺结构样本"]],
    ["three aligned winners", [pos(1, "buy", T0 + MIN, 5), pos(2, "buy", T0 + 2 * MIN, 5), pos(3, "buy", T0 + 3 * MIN, 5)], "stable", ["继续扩大顺结构样本"]],
    [
      "more against than aligned, most without a signal",
      [pos(1, "sell", T0 + MIN, -5), pos(2, "sell", T0 + 2 * MIN, -5), pos(3, "buy", T0 + 3 * MIN, 5), pos(4, "buy", T0 - DAY, 1)],
      "deviating",
      ["减少无结构证据开仓", "逆结构交易单独复盘", "等待买卖点确认"],
    ],
  ])("%s", (_name, list, status, titles) => {
    const x = structureReview({ positions: list, orders: [] } as unknown as TradingSnapshot, [], [sig("s1", "buy-1", T0)], 5);
    expect(x.insight.status).toBe(status);
    expect(x.insight.actions.map((a) => a.title)).toEqual(titles);
  });

  it("prefers the smaller id among signals of one time and ignores unusable signals", () => {
    const x = structureReview(
      { positions: [pos(1, "buy", T0 + MIN, 1)], orders: [] } as unknown as TradingSnapshot,
      [],
      [sig("b", "sell-1", T0), sig("a", "buy-1", T0), { ...sig("c", "buy-2", T0 + 10), price: Number.NaN }, { ...sig("d", "buy-2", T0 + 20), side: "flat" }],
      5,
    );
    expect(x.signalCount).toBe(2);
    expect(x.rows[0]).toMatchObject({ signalId: "a", alignment: "aligned" });
  });
});

describe("structure CSV", () => {
  it("writes the byte-exact header and one line per structure row", () => {
    const r = structureReview(account, journal, signals, 5);
    const lines = structureCsv({ symbol: "EURUSD", digits: 5, path: "/data/eurusd.tickbin" }, r, 5).split("\n");
    expect(lines[0]).toBe(
      "\uFEFF项目,品种,仓位ID,方向,开仓时间,平仓时间,入场价,净盈亏,实际风险收益,结构结论,信号类型,信号方向,信号时间,信号价格,信号时差,信号时差ms,价差,信号依据,执行诊断,主要改进点",
    );
    expect(lines).toHaveLength(6);
    expect(lines[3]).toBe(
      "eurusd.tickbin,EURUSD,2,卖出,2024-03-15 09:00:02.000,2024-03-15 09:05:02.000,1.20000,-10.00,-1.00R,顺结构,一卖,卖出,2024-03-15 09:00:00.000,1.20000,晚2秒,2000,0.00000,why s2,结构执行存在混合表现,逆结构交易单独复盘",
    );
    expect(lines[1]).toBe(
      "eurusd.tickbin,EURUSD,5,买入,2024-03-15 10:00:00.400,,1.10000,+0.00,—,顺结构,二买,买入,2024-03-15 10:00:00.000,1.10000,同步,400,0.00000,why s3,结构执行存在混合表现,逆结构交易单独复盘",
    );
    expect(lines[5]).toBe("eurusd.tickbin,EURUSD,4,买入,2024-03-15 07:00:00.000,2024-03-15 07:05:00.000,1.10000,+8.00,—,无匹配买卖点,,,,,—,,—,,结构执行存在混合表现,逆结构交易单独复盘");
  });
});

describe("structure section of the HTML report", () => {
  it("shows the counts, the diagnosis and the rows, or the fallback without positions", () => {
    const project = { symbol: "EURUSD", digits: 5, path: "/data/eurusd.tickbin" };
    const html = htmlReport({ project, account, journal, imports: [], signals, nowMs: T0 });
    expect(html).toContain("<tr><th>已确认买卖点</th><td>3</td></tr>");
    expect(html).toContain("<tr><th>信号查找范围</th><td>3小时</td></tr>");
    expect(html).toContain("<tr><th>状态</th><td>需复核</td></tr>");
    expect(html).toContain("<td>警戒</td><td>逆结构交易单独复盘</td>");
    expect(html).toContain("<td>#2</td><td>卖出</td><td>2024-03-15 09:00:02.000</td><td>1.20000</td><td>一卖 · 卖出</td><td>晚2秒</td>");
    const empty = htmlReport({ project, account: null, journal: [], imports: [], nowMs: T0 });
    expect(empty).toContain("<p>暂无匹配到具体缠论买卖点的交易。</p>");
    expect(empty).toContain("<p>暂无可统计的开仓记录。</p>");
  });
});
