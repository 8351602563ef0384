import { describe, expect, it } from "vitest";
import type { LocalDataFile } from "../../lib/localData/entry";
import { assetState, dedupeAndSort, deleteNotice, errorText, formatBytes, formatCount, formatLabel, freshestEntry, issueText, noteKey, repairNotice, tickCountText, T } from "./model";

const base: LocalDataFile = {
  projectFilePath: "p", tickbinPath: "/d/EURUSD.tickbin", symbol: "EURUSD", tickCount: 10, firstMs: 1_000, lastMs: 2_000, cursor: 0,
  initialBalance: 0, tradeCount: 0, journalCount: 0, bookmarkCount: 0, alertCount: 0, orderActionCount: 0, closeActionCount: 0,
  equityPointCount: 0, updatedAtMs: 1, missingTickbin: false, dataOnly: true, digits: 5, tickbinFileSize: 100,
};
const e = (over: Partial<LocalDataFile>): LocalDataFile => ({ ...base, ...over });

describe("deduplication", () => {
  it("collapses one path in other letter case and slashes into the newer entry", () => {
    const out = dedupeAndSort([e({ tickbinPath: "C:\\Data\\EURUSD.tickbin", updatedAtMs: 5, tickCount: 1 }), e({ tickbinPath: "c:/data/eurusd.tickbin", updatedAtMs: 9, tickCount: 2 })]);
    expect(out.map((x) => x.tickCount)).toEqual([2]);
  });
  it("collapses equal signatures at different paths, never a missing file", () => {
    const out = dedupeAndSort([
      e({ tickbinPath: "/a", updatedAtMs: 1 }),
      e({ tickbinPath: "/b", updatedAtMs: 3 }),
      e({ tickbinPath: "/c", updatedAtMs: 2, missingTickbin: true }),
      e({ tickbinPath: "/d", updatedAtMs: 0, missingTickbin: true }),
    ]);
    expect(out.map((x) => x.tickbinPath)).toEqual(["/b", "/c", "/d"]);
    expect(out[0].category).toBe("外汇直盘");
  });
});

describe("asset state and labels", () => {
  it.each([
    [{ missingTickbin: true, warehouseStatus: "complete" }, "missing"],
    [{ warehouseStatus: " partial " }, "partial"],
    [{ warehouseIssues: ["x"] }, "failed"],
    [{ failedChunks: 2, installStatus: "complete" }, "failed"],
    [{ dataFormat: "tickpack", pendingChunks: 1 }, "partial"],
    [{ installStatus: "complete" }, "complete"],
    [{}, "unknown"],
  ] as Array<[Partial<LocalDataFile>, string]>)("%j → %s", (over, state) => expect(assetState(e(over))).toBe(state));

  it.each([
    [{ sourceKind: "Free-M1 " }, "免费练习数据 · M1"],
    [{ dataFormat: "tickbin", packageName: "EURUSD_M1_2025-06-01_2026-05-31.zip" }, "免费练习数据 · M1"],
    [{ dataFormat: "tickpack", tickpackVersion: "V4-local", tickpackSourceType: "csv_import" }, "CSV 导入 · 高精度实验格式"],
    [{ dataFormat: "tickpack", tickpackVersion: "v4-local" }, "高精度实验格式"],
    [{ dataFormat: "tickpack" }, "高精度数据包"],
    [{ dataFormat: "tickbin", sourceKind: "user-import" }, "CSV 导入 · 本地行情文件"],
    [{ dataFormat: "tickbin" }, "本地行情文件"],
    [{}, "行情数据"],
  ] as Array<[Partial<LocalDataFile>, string]>)("format of %j", (over, label) => expect(formatLabel(e(over))).toBe(label));

  it("keys notes by the path, else by the signature or symbol", () => {
    expect(noteKey(e({ tickbinPath: " C:\\X.tickbin " }))).toBe("path:c:/x.tickbin");
    expect(noteKey(e({ tickbinPath: " ", missingTickbin: true }))).toBe("signature:EURUSD");
  });
});

describe("texts", () => {
  it.each([
    [new Error("HTTP 502"), "本地数据服务暂时不可用，请稍后重试。"],
    ["JSON parse error", "本地数据返回内容异常，请稍后重试。"],
    ["TickBin missing: a.TICKBIN", "本地行情文件 missing: a.本地行情文件"],
    ["open tickpack failed", "open 高精度数据包 failed"],
    [{ code: 1 }, '{"code":1}'],
  ])("error %j", (error, shown) => expect(errorText(error)).toBe(shown));

  it.each([
    ["manifest.json missing", "数据包清单缺失或损坏：缺少 manifest.json，无法在不联网的情况下重建，请从备份恢复或重新安装当前品种"],
    ["  ", "发现一个本地状态问题"],
    ["Something else", "Something else"],
  ])("issue %j", (raw, shown) => expect(issueText(raw)).toBe(shown));

  it.each([
    [0, "0 B"], [-1, "-"], [512, "512 B"], [1536, "1.5 KB"], [10 * 1024, "10 KB"], [NaN, "-"],
  ])("bytes %d", (n, shown) => expect(formatBytes(n)).toBe(shown));

  it("words repository repair and deletion results", () => {
    expect(repairNotice({ scannedTickpacks: 3 })).toBe("已检查 3 个数据包，没有发现需要修复的问题。未联网，未重新下载。");
    expect(repairNotice({ scannedTickpacks: 3, repairedAssets: 2 })).toBe("本地仓库修复完成：已检查 3 个数据包  ·  已重建 2 条本地记录。未联网，未重新下载。");
    expect(deleteNotice({ deletedTickbin: true, deletedProjectFiles: 1, deletedCatalogAssets: 2, deletedChunkStates: 1 })).toBe(
      "已删除本地行情文件，移除 1 个关联记录，并清理 2 条本地记录、1 条下载状态。",
    );
    expect(deleteNotice({ deletedProjectFiles: 1, preservedExternalFiles: 1 })).toBe("已移除 1 个记录；外部行情原文件已保留。");
  });
});

describe("figures a listing has not counted yet", () => {
  it("reads a zero tick count as not known, and a dialog shows the list's newer entry", () => {
    expect(tickCountText({ tickCount: 7200 })).toBe("7,200 个 Tick");
    expect(tickCountText({ tickCount: 0 })).toBe("尚未统计");
    const quick = { ...base, tickbinPath: "C:\\d\\EURUSD.tickbin", tickCount: 0 };
    const scanned = { ...base, tickbinPath: "c:/d/eurusd.tickbin", tickCount: 7200 };
    expect(freshestEntry(quick, [base, scanned])).toBe(scanned);
    expect(freshestEntry(quick, [base])).toBe(quick);
  });
});
