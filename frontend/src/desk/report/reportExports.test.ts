import { describe, expect, it } from "vitest";
import type { JournalEntry, TradingSnapshot } from "../deskPorts";
import { costModelText, dataFileName, escapeHtml, exportBaseName, htmlReport, lifecycleCsv, ordersCsv, tagName } from "./reportExports";

const T0 = Date.UTC(2024, 2, 15, 8);

describe("export names", () => {
  it.each([
    ["EUR/USD.x", "EUR_USD_x"],
    ["", "project"],
    ["///", "_"],
    ["A".repeat(50), "A".repeat(40)],
  ])("symbol %j gives base %j", (symbol, base) => {
    expect(exportBaseName(symbol)).toBe(base);
  });

  it("takes the data file name after the last separator", () => {
    expect(dataFileName("C:\\data\\eurusd.tickbin")).toBe("eurusd.tickbin");
    expect(dataFileName("/a/b.tickbin")).toBe("b.tickbin");
    expect(dataFileName("plain")).toBe("plain");
    expect(dataFileName(undefined)).toBe("");
  });
});

describe("CSV exports", () => {
  const account = {
    balance: 1,
    equity: 1,
    orders: [
      { id: 1, kind: "limit", side: "sell", status: "pending", volume: 0.7000000000000001, limitPrice: 1.2, createdAtMs: T0, commission: 0, ocoPeer: 2 },
      { id: 2, kind: "market", side: "buy", status: "filled", volume: 0.1, createdAtMs: T0, fillAtMs: T0 + 1000, fillPrice: 1.1, commission: -0.7, linkedPosition: 4 },
    ],
  } as unknown as TradingSnapshot;

  it("writes the order list with its header, once-only byte-order mark and empty cells for missing values", () => {
    const lines = ordersCsv(account, 5).split("\n");
    expect(lines).toEqual([
      "\uFEFF订单ID,类型,方向,状态,手数,限价,止损触发价,提交时间,成交时间,成交价,手续费,关联仓位,二选一挂单对手",
      // prices with the symbol's digits, lots to the lot step, no float tails
      "1,限价单,卖出,等待成交,0.70,1.20000,,2024-03-15 08:00:00.000,,,0.00,,2",
      "2,市价单,买入,已成交,0.10,,,2024-03-15 08:00:00.000,2024-03-15 08:00:01.000,1.10000,-0.70,4,",
    ]);
    expect(ordersCsv(null)).toBe("\uFEFF订单ID,类型,方向,状态,手数,限价,止损触发价,提交时间,成交时间,成交价,手续费,关联仓位,二选一挂单对手");
  });

  it("neutralises a formula in a journal title and quotes a comma", () => {
    const journal: JournalEntry[] = [
      { id: 1, timeMs: T0, title: "=HYPERLINK(\"x\")", note: "n", tags: ["advanced-order", "advanced:oco", "lifecycle:create"] },
      { id: 2, timeMs: T0 + 1, title: "a, b", note: "", tags: ["advanced:reverse"] },
    ];
    const lines = lifecycleCsv(null, journal).split("\n");
    expect(lines[0]).toBe("\uFEFF事件ID,时间,时间戳MS,类型,阶段,关联,当前状态,标题,摘要");
    expect(lines[1]).toBe(`2,2024-03-15 08:00:00.001,${T0 + 1},反手,记录,,,"a, b",`);
    expect(lines[2]).toBe(`1,2024-03-15 08:00:00.000,${T0},二选一挂单,创建,,,"'=HYPERLINK(""x"")",n`);
  });
});

describe("HTML report", () => {
  it("escapes in the right order", () => {
    expect(escapeHtml(`<a href="x">&amp;</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
  });

  it("lists the journal without an account, dashes for account figures, breaks note lines and escapes every text", () => {
    const journal: JournalEntry[] = [{ id: 1, timeMs: T0, title: "<script>alert(1)</script>", note: "one\ntwo", tags: ["mistake:chasing", "order:7"] }];
    const html = htmlReport({ project: { symbol: "EUR<US>", digits: 5, path: "/d/e.tickbin" }, account: null, journal, imports: [], nowMs: T0 });
    expect(html).toContain("<title>EUR&lt;US&gt; — Vomardesk报告</title>");
    expect(html).not.toContain("<script>");
    expect(html).toContain("&lt;script&gt;alert(1)&lt;/script&gt;");
    expect(html).toContain("one<br>two");
    expect(html).toContain("追涨杀跌, 订单 #7");
    for (const label of ["余额", "净值", "已付手续费", "隔夜利息", "成本模型"]) expect(html).toMatch(new RegExp(`<th>${label}</th><td>—</td>`));
    expect(html).toContain("复盘日记（1）");
    expect(html).toContain("暂无外部交易历史。");
  });

  it("names tags and writes the cost model", () => {
    expect(["oco:3:9", "ifd:4", "ladder:x", "lifecycle:unlinked", "ai-run:2", "pos:5", "custom"].map(tagName)).toEqual([
      "二选一挂单 3 / 9",
      "成交后保护单 #4",
      "分批止盈组",
      "解绑",
      "AI #2",
      "仓位 #5",
      "custom",
    ]);
    const account = { costModel: { contractSize: 100000, leverage: 100, commissionPerLotSide: 3.5, slippagePoints: 1, swapLongPerLot: -6, swapShortPerLot: 1.2, tripleSwapWeekday: 3, pointSize: 0.00001, stopOutLevel: 50 } } as unknown as TradingSnapshot;
    expect(costModelText(account)).toBe("合约 100,000 · 杠杆 1:100 · 单边手续费 3.50/手 · 滑点 1 点 · 多单隔夜 -6.00/手 · 空单隔夜 1.20/手 · 三倍隔夜周3 · 点值 0.00001 · 止损线 50%");
  });
});
