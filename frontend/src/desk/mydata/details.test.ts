import { describe, expect, it } from "vitest";
import type { LocalDataFile } from "../../lib/localData/entry";
import { assetRepairNotice, completenessText, rebuildNotice, rebuildOffered, tickBarText } from "./details";

const base = {
  projectFilePath: "p", tickbinPath: "/d/x", symbol: "XAUUSD", tickCount: 1, firstMs: 1, lastMs: 2, cursor: 0, initialBalance: 0, tradeCount: 0,
  journalCount: 0, bookmarkCount: 0, alertCount: 0, orderActionCount: 0, closeActionCount: 0, equityPointCount: 0, updatedAtMs: 1,
  missingTickbin: false, dataOnly: true,
} satisfies LocalDataFile;
const columnar = (over: Partial<LocalDataFile>): LocalDataFile => ({ ...base, dataFormat: "tickpack", tickpackVersion: "v4-local", tickpackSourceType: "csv_import", ...over });
const ALL = ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"];

describe("bar caches of an imported package", () => {
  it.each([
    ["all nine available", { availableBarTimeframes: ALL }, false],
    ["one failed while others build", { availableBarTimeframes: ["M1"], failedBarTimeframes: ["h4 "], buildingBarTimeframes: ["D1"] }, true],
    ["some building, none failed", { availableBarTimeframes: ["M1"], buildingBarTimeframes: ["M5"] }, false],
    ["some missing, none building", { availableBarTimeframes: ["M1", "m1"] }, true],
  ])("%s → rebuild offered %s", (_, over, offered) => expect(rebuildOffered(columnar(over))).toBe(offered));

  it("counts ready timeframes in the tick/bar cell", () => {
    expect(tickBarText(columnar({ availableBarTimeframes: ALL, tickChunks: 4, availableTickChunks: 4 }))).toBe("tick 4/4 · bar 9/9 · 全周期就绪");
    expect(tickBarText({ ...base, dataFormat: "tickbin" })).toBe("无需拆分");
  });
});

describe("texts", () => {
  it("words completeness, repair and rebuild", () => {
    expect(completenessText(columnar({ availableChunks: 3, pendingChunks: 1 }))).toBe("3/3 项 · 断点 1");
    expect(assetRepairNotice({ symbol: "XAUUSD", dataFormat: "tickbin" })).toBe("XAUUSD 已完成本地记录检查。");
    expect(assetRepairNotice({ symbol: "XAUUSD", dataFormat: "tickpack", totalChunks: 5, completedChunks: 4, repairedFailedChunks: 1 })).toBe(
      "XAUUSD 本地数据已重扫：4/5 项 · 已恢复 1 个失败项 · 分片状态已同步。未联网，未重新下载。",
    );
    expect(rebuildNotice({ symbol: "X", builtTimeframes: [], availableBarTimeframes: ["M1"], failedBarTimeframes: ["H4", "D1"] })).toBe(
      "X K线缓存已重建：新增 无需新增，当前就绪 1/9，失败 H4/D1。未扫描 CSV，未重新导入。",
    );
  });
});
