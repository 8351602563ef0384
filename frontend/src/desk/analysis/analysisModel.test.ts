import { describe, expect, it } from "vitest";
import type { AccountOrder, AccountPosition, JournalEntry, TradePlan, TradingSnapshot } from "../deskPorts";
import {
  addImport,
  clampRect,
  closedTradesCsv,
  csvFileName,
  defaultRect,
  disciplineIssues,
  importJournalEntry,
  isPackRefusal,
  normalizeImport,
  readRect,
  tradeTimeline,
  zoneText,
} from "./analysisModel";

const T0 = Date.UTC(2024, 2, 15, 9, 0, 0);
const MIN = 60_000;

const plan = (patch: Partial<TradePlan> = {}): TradePlan => ({
  side: "buy",
  kind: "market",
  volume: 0.1,
  plannedEntry: 1.1,
  stopLoss: 1.09,
  takeProfit: 1.12,
  stopPips: 100,
  targetPips: 200,
  riskAmount: 100,
  riskPercent: 1,
  rewardAmount: 200,
  rewardRiskRatio: 2,
  setup: "flag",
  entryReason: "break",
  invalidation: "below low",
  management: "trail",
  createdAtMs: T0,
  ...patch,
});

const planEntry = (id: number, timeMs: number, p: Partial<TradePlan> = {}): JournalEntry => ({
  id,
  timeMs,
  title: `plan ${id}`,
  note: "line one\nline two",
  tags: ["trade-plan", `order:${id}`, "buy"],
  tradePlan: plan({ createdAtMs: timeMs, ...p }),
});

const position = (id: number, patch: Partial<AccountPosition> = {}): AccountPosition => ({
  id,
  side: "buy",
  volume: 0.1,
  avgEntryPrice: 1.1,
  realizedPnl: 12.5,
  openedAtMs: T0,
  closedAtMs: T0 + 10 * MIN,
  closePrice: 1.11,
  ...patch,
});

const snapshot = (positions: AccountPosition[], orders: AccountOrder[] = []): TradingSnapshot =>
  ({ balance: 10000, equity: 10000, positions, orders }) as TradingSnapshot;

describe("discipline issues", () => {
  it("finds every plan fault with its severity and detail", () => {
    const entries = [planEntry(1, T0, { setup: " ", management: "", stopLoss: null, riskPercent: 2.5 })];
    const issues = disciplineIssues(entries, null);
    expect(issues.map((i) => [i.severity, i.title, i.detail])).toEqual([
      ["high", "开仓未设置 SL", "没有止损的训练样本很难评估 R 倍数和纪律。"],
      ["high", "单笔风险超过 2%", "计划风险 2.50%"],
      ["medium", "开仓计划不完整", "缺少：形态、管理"],
    ]);
  });

  it("reports a closed position without plan and review as a high and a medium issue at open and close time", () => {
    const issues = disciplineIssues([], snapshot([position(7)]));
    expect(issues).toEqual([
      { severity: "high", title: "交易缺少开仓计划", detail: "仓位 #7 没找到开仓前计划。", timeMs: T0 },
      { severity: "medium", title: "平仓后缺少复盘", detail: "仓位 #7 已平仓，但没有对应复盘记录。", timeMs: T0 + 10 * MIN },
    ]);
  });

  it("flags a close away from the planned stop and target as a low issue, and not a close at the target", () => {
    const entries = [planEntry(1, T0 - MIN)];
    const early = disciplineIssues(entries, snapshot([position(1, { closePrice: 1.105 })]));
    expect(early.map((i) => i.title)).toEqual(["平仓后缺少复盘", "疑似偏离计划平仓"]);
    const atTarget = disciplineIssues(entries, snapshot([position(1, { closePrice: 1.12 })]));
    expect(atTarget.map((i) => i.title)).toEqual(["平仓后缺少复盘"]);
  });

  it("orders high before medium before low whatever the time, later first within a severity", () => {
    // 30 incomplete plans (medium) at late times, then 3 plans without stops (high) at early times.
    const entries = [
      ...Array.from({ length: 30 }, (_, i) => planEntry(i + 1, T0 + (i + 100) * MIN, { setup: "" })),
      ...Array.from({ length: 3 }, (_, i) => planEntry(50 + i, T0 + i * MIN, { stopLoss: null })),
    ];
    const issues = disciplineIssues(entries, null);
    expect(issues).toHaveLength(33);
    expect(issues.slice(0, 3).map((i) => [i.severity, i.timeMs])).toEqual([
      ["high", T0 + 2 * MIN],
      ["high", T0 + MIN],
      ["high", T0],
    ]);
    const times = issues.slice(3).map((i) => i.timeMs!);
    expect(issues.slice(3).every((i) => i.severity === "medium")).toBe(true);
    expect(times).toEqual([...times].sort((a, b) => b - a));
  });
});

describe("trade action timeline", () => {
  it("lists orders, fills, opens, closes and trade journal entries newest first, dropping entries without a time", () => {
    const orders: AccountOrder[] = [
      { id: 3, side: "sell", kind: "limit", status: "pending", volume: 0.2, limitPrice: 1.2, createdAtMs: T0 + 5 * MIN },
      { id: 1, side: "buy", kind: "market", status: "filled", volume: 0.1, createdAtMs: T0, fillAtMs: T0 + 1, fillPrice: 1.1 },
      { id: 9, side: "buy", kind: "market", status: "pending", volume: 0.1 },
    ];
    const entries: JournalEntry[] = [
      { id: 4, timeMs: T0 + 2 * MIN, title: "", note: "moved\nmore", tags: ["order-modify"] },
      { id: 5, timeMs: T0 + 3 * MIN, title: "free note", note: "x", tags: [] },
    ];
    const events = tradeTimeline(entries, snapshot([position(1, { openedAtMs: T0 + 1, realizedPnl: -4 })], orders), 5);
    expect(events.map((e) => [e.action, e.detail, e.tone])).toEqual([
      ["平仓 #1", "-4.00 · 1.11000", "negative"],
      ["提交 限价 #3", "卖出 0.20 手 · 1.20000", "negative"],
      ["交易记录", "moved", "warning"],
      ["成交 #1", "买入 0.10 手 @ 1.10000", "positive"],
      ["开仓 #1", "买入 0.10 手 @ 1.10000", "positive"],
      ["提交 市价 #1", "买入 0.10 手 · 1.10000", "positive"],
    ]);
  });
});

describe("closed trades CSV", () => {
  it("writes the exact header and one unquoted line per closed position; nothing without closed positions", () => {
    const csv = closedTradesCsv(snapshot([position(1), position(2, { side: "sell", closePrice: null, realizedPnl: -3.25 }), position(3, { closedAtMs: null })]));
    expect(csv!.split("\n")).toEqual([
      "方向,手数,开仓价,平仓价,开仓时间,平仓时间,已实现盈亏",
      "买入,0.1,1.1,1.11,2024-03-15 09:00:00.000,2024-03-15 09:10:00.000,12.5",
      "卖出,0.1,1.1,,2024-03-15 09:00:00.000,2024-03-15 09:10:00.000,-3.25",
    ]);
    expect(closedTradesCsv(snapshot([position(3, { closedAtMs: null })]))).toBeNull();
    expect(csvFileName("EURUSD", 42)).toBe("EURUSD_42.csv");
    expect(csvFileName("", 42)).toBe("已平仓交易_42.csv");
  });
});

describe("imported trade histories", () => {
  const reply = (at: number, patch: Record<string, unknown> = {}) => ({
    path: "C:\\reports\\deals.csv",
    importedAtMs: at,
    timezoneOffsetMinutes: -330,
    summary: { platform: "MT5", sourceFormat: "csv", totalRows: 12, importedRows: 10, tradeCount: 5, winCount: 3, lossCount: 1, breakEvenCount: 1, netProfit: 42.5, firstMs: T0, lastMs: T0 + MIN, symbols: [{ symbol: "EURUSD" }, {}] },
    issues: [{}],
    ...patch,
  });

  it("fills what is missing from the summary and the path", () => {
    const i = normalizeImport(reply(1), 99)!;
    expect([i.fileName, i.platform, i.sourceFormat, i.summary.quality.score, i.summary.quality.label]).toEqual(["deals.csv", "MT5", "csv", 80, "需关注"]);
    expect(i.summary.symbols.map((s) => s.symbol)).toEqual(["EURUSD", "UNKNOWN"]);
    expect(normalizeImport({}, 99)).toMatchObject({ fileName: "trade-history", platform: "MT", sourceFormat: "csv", importedAtMs: 99 });
    expect(normalizeImport(3, 99)).toBeNull();
  });

  it("keeps 20 newest first and replaces an import with the same import time", () => {
    let list = Array.from({ length: 20 }, (_, i) => normalizeImport(reply(i + 1), 0)!).reverse();
    list = addImport(list, normalizeImport(reply(21), 0)!);
    expect(list).toHaveLength(20);
    expect(list[0]!.importedAtMs).toBe(21);
    expect(list.some((i) => i.importedAtMs === 1)).toBe(false);
    list = addImport(list, normalizeImport(reply(10, { fileName: "again.csv" }), 0)!);
    expect(list.filter((i) => i.importedAtMs === 10).map((i) => i.fileName)).toEqual(["again.csv"]);
    expect(list).toHaveLength(20);
  });

  it("writes the journal entry of an import", () => {
    const e = importJournalEntry(normalizeImport(reply(5), 0)!);
    expect(e.title).toBe("MT5 交易历史导入");
    expect(e.timeMs).toBe(T0 + MIN);
    expect(e.note.split("\n")).toEqual([
      "文件: deals.csv",
      "格式: CSV",
      "时区: UTC-5:30",
      "行数: 10/12 行",
      "时间: 2024-03-15 09:00:00.000 → 2024-03-15 09:01:00.000",
      "交易: 5 笔",
      "胜/负/平: 3/1/1",
      "净盈亏: +42.50",
      "质量: 需关注 80",
      "品种: EURUSD, UNKNOWN",
      "提示: 1 条",
    ]);
    expect(e.tags).toEqual(["external-history", "mt-history", "mt5", "csv"]);
  });

  it.each([
    [0, "UTC"],
    [480, "UTC+8"],
    [-330, "UTC-5:30"],
    [345, "UTC+5:45"],
    [-240, "UTC-4"],
  ])("shows a zone of %i minutes as %s", (minutes, text) => {
    expect(zoneText(minutes)).toBe(text);
  });
});

describe("health refusals", () => {
  it.each([
    ["raw tick-slice analysis currently requires .tickbin input", true],
    ["当前数据暂不支持全量深度质检", true],
    ["TickPack: Unsupported data format", true],
    ["unsupported data format", false],
    ["disk read failed", false],
  ])("%s → pack notice %s", (text, pack) => {
    expect(isPackRefusal(text)).toBe(pack);
  });
});

describe("dialog rectangle", () => {
  it("defaults to a centred 1200 × 760 on a large window and clamps into small ones", () => {
    expect(defaultRect({ width: 1600, height: 1000 })).toEqual({ x: 200, y: 120, width: 1200, height: 760 });
    expect(clampRect({ x: -50, y: 900, width: 2000, height: 100 }, { width: 800, height: 600 })).toEqual({ x: 12, y: 540, width: 776, height: 420 });
    expect(readRect("not json", { width: 1600, height: 1000 })).toEqual(defaultRect({ width: 1600, height: 1000 }));
    expect(readRect(JSON.stringify({ x: 30, y: 40, width: 700, height: 500 }), { width: 1600, height: 1000 })).toEqual({ x: 30, y: 40, width: 700, height: 500 });
  });
});
