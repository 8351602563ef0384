import { describe, expect, it } from "vitest";
import { dataRange, homeRecords, metrics, progressLabel, readRecent, relativeAge, sourceBadge, type HomeRecord } from "./homeRecords";

const file = (extra: Record<string, unknown> = {}) => ({
  projectFilePath: "/p.json", tickbinPath: "/d/EURUSD.tickbin", symbol: "EURUSD", tickCount: 100, firstMs: 0, lastMs: 86_400_000, updatedAtMs: 1, ...extra,
});

describe("home records", () => {
  it("takes project files newest first, else the open projects", () => {
    const recs = homeRecords([file({ symbol: "A", updatedAtMs: 1 }), file({ symbol: "B", updatedAtMs: 5 })], []);
    expect(recs.map((r) => r.symbol)).toEqual(["B", "A"]);
    expect(homeRecords([], [{ id: 3, path: "/x", symbol: "X" }])[0]).toMatchObject({ id: 3, path: "/x" });
  });

  it("reads only whole entries from the stored recent list", () => {
    expect(readRecent("nope")).toEqual([]);
    expect(readRecent(JSON.stringify([file(), { symbol: "broken" }]))).toHaveLength(1);
  });

  it.each<[string, number, string]>([
    ["just now", 30_000, "刚刚更新"],
    ["minutes", 5 * 60_000, "5 分钟前"],
    ["hours", 3 * 3_600_000, "3 小时前"],
    ["days", 2 * 86_400_000, "2 天前"],
    ["a future time counts as now", -5_000, "刚刚更新"],
  ])("ages: %s", (_name, age, text) => {
    const now = 1_700_000_000_000;
    expect(relativeAge(now - age, now)).toBe(text);
  });

  it("writes progress, ranges, badges and the summary", () => {
    const r = { ...file({ cursor: 42.4, netProfit: -1234.5, journalCount: 2, tradeCount: 3 }), path: "/d/free-m1/EURUSD.tickbin" } as unknown as HomeRecord;
    expect(progressLabel(r)).toBe("42%");
    expect(progressLabel({ ...r, cursor: 0 })).toBe("未开始");
    expect(dataRange(r)).toBe("1970.01.01 至 1970.01.02");
    expect(dataRange({ ...r, lastMs: NaN })).toBe("数据区间待读取");
    expect(sourceBadge(r)).toBe("免费 M1");
    expect(sourceBadge({ ...r, path: "/d/x.csv" })).toBe("本地 CSV");
    expect(metrics([r], r).map(([label, value]) => `${label}=${value}`)).toEqual([
      "可用复盘=1 个", "已记录交易=3", "复盘日志=2", `累计净盈亏=-$${(1234.5).toLocaleString(undefined, { minimumFractionDigits: 2 })}`,
    ]);
  });
});
