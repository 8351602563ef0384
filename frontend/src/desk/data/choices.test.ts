import { describe, expect, it } from "vitest";
import {
  buildChoices,
  currentChoice,
  dataButtonLabel,
  displayNameOf,
  formatSize,
  groupChoices,
  localDetail,
  localKind,
  menuPlacement,
  normaliseSymbol,
  rowState,
  freeDetail,
} from "./choices";
import { readProduct, type DataCenterProduct, type LocalDataFile } from "./records";
import type { OpenProject } from "../types";

const DAY = 86_400_000;
const T0 = Date.UTC(2025, 5, 1);

function row(over: Partial<LocalDataFile> = {}): LocalDataFile {
  return {
    projectFilePath: "/p/x.json",
    tickbinPath: "/d/eurusd.tickbin",
    symbol: "EURUSD",
    tickCount: 1000,
    firstMs: T0,
    lastMs: T0 + 30 * DAY,
    updatedAtMs: 1,
    missingTickbin: false,
    dataFormat: "tickbin",
    ...over,
  };
}

function product(symbol: string, over: Record<string, unknown> = {}): DataCenterProduct {
  return readProduct({ symbol, enabled: true, source: "free-m1", downloadUrl: `https://h/vodar-replay/free-data/recent/${symbol}_M1.tickbin`, ...over })!;
}

describe("normalised symbol and display name", () => {
  it.each([
    ["  eurusd.pro ", "EURUSD"],
    ["XAUUSD_m", "XAUUSD"],
    ["gbp-usd", "GBP"],
    ["USDJPY/x", "USDJPY"],
    ["usa_100.cash", "NAS100"],
    ["US100", "NAS100"],
    ["NAS100m", "NAS100"],
    ["usa_500", "SPX500"],
    ["SPX500.i", "SPX500"],
    ["USA_30", "US30"],
    ["DJ30", "US30"],
    ["brent.spot", "UKOIL"],
    ["US_BRENT", "UKOIL"],
    ["UKOIL", "UKOIL"],
    ["_abc", "_ABC"],
    ["", ""],
  ])("%j → %j", (input, expected) => {
    expect(normaliseSymbol(input)).toBe(expected);
  });

  it.each([
    ["eurusd", "whatever", "EURUSD"],
    ["", "my ticks", "MY TICKS"],
    ["", "a name longer than 18 chars", "行情数据"],
    ["", "EURUSD GMT+2", "行情数据"],
    ["  ", null, "行情数据"],
  ])("symbol %j, row name %j → %j", (symbol, name, expected) => {
    expect(displayNameOf(symbol, name)).toBe(expected);
  });
});

describe("kind and state of a local row", () => {
  it.each<[string, Partial<LocalDataFile>, string | null, string]>([
    ["free source kind", { sourceKind: " Free-M1 ", dataFormat: "tickpack", installStatus: "partial" }, "local-free-m1", "partial"],
    ["builtin one year", { sourceKind: "builtin-m1-1y" }, "local-free-m1", "unknown"],
    ["free file by name", { packageName: "EURUSD_M1_2025-06-01_2026-05-31.tickbin" }, "local-free-m1", "unknown"],
    ["name without the range is mine", { tickbinPath: "/d/EURUSD_M1_2020.tickbin" }, "local-import", "unknown"],
    ["complete package", { dataFormat: "tickpack", installStatus: "complete" }, "local-full", "complete"],
    ["warehouse word wins", { dataFormat: "tickpack", installStatus: "complete", warehouseStatus: " Partial " }, null, "partial"],
    ["pending chunks", { dataFormat: "tickpack", installStatus: "complete", pendingChunks: 3 }, null, "partial"],
    ["failed chunks", { dataFormat: "tickpack", installStatus: "complete", failedChunks: 1 }, null, "failed"],
    ["warehouse issues", { dataFormat: "tickpack", warehouseIssues: ["chunk 3 missing"] }, null, "failed"],
    ["incomplete user import", { dataFormat: "tickpack", sourceKind: "user-import", installStatus: "partial" }, "local-import", "partial"],
    ["csv-built package", { dataFormat: "tickpack", tickpackSourceType: "csv_import", installStatus: "complete" }, "local-import", "complete"],
    ["missing file", { missingTickbin: true, installStatus: "complete" }, "local-import", "missing"],
  ])("%s", (_name, over, kind, state) => {
    const r = row(over);
    expect(localKind(r)).toBe(kind);
    expect(rowState(r)).toBe(state);
  });
});

describe("detail line and sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10 * 1024, "10.0 KB"],
    [99.94 * 1024, "99.9 KB"],
    [100 * 1024, "100 KB"],
    [1023.4 * 1024, "1023 KB"],
    [5.25 * 1024 ** 2, "5.25 MB"],
    [2.4 * 1024 ** 3, "2.40 GB"],
    [3 * 1024 ** 5, "3072 TB"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each<[string, Partial<LocalDataFile>, string]>([
    ["stored range, grouped tick count, size", { dataRange: "2003.05 至 2026.05", tickCount: 453493941, tickbinFileSize: 1536 }, "2003.05 至 2026.05 · 453,493,941 个 Tick · 1.50 KB"],
    ["times when no range text", { tickCount: 0 }, "2025-06-01 00:00:00.000 → 2025-07-01 00:00:00.000"],
    ["unchecked range", { firstMs: 0, lastMs: 0, tickCount: 12 }, "时间范围待检查 · 12 个 Tick"],
  ])("%s", (_name, over, text) => {
    expect(localDetail(row(over))).toBe(text);
  });

  it("words a free product by its download state, range and size", () => {
    const p = product("EURUSD", { dataRange: "近 1 年", fileSize: 2 * 1024 ** 2 });
    expect(freeDetail(p, null)).toBe("近 1 年 · 2.00 MB · 点击下载并打开");
    expect(freeDetail(p, 42.4)).toBe("下载中 42%");
    expect(freeDetail(p, 180)).toBe("下载中 100%");
    expect(freeDetail(product("GBPUSD"), null)).toBe("免费练习数据 · 点击下载并打开");
  });
});

describe("choices, order and groups", () => {
  const rows = [
    row({ tickbinPath: "/d/xau.tickpack", symbol: "XAUUSD", dataFormat: "tickpack", installStatus: "complete", dataRange: "b" }),
    row({ tickbinPath: "/d/mine.tickbin", symbol: "eurusd_x", dataRange: "乙" }),
    row({ tickbinPath: "/d/mine2.tickbin", symbol: "EURUSD", dataRange: "甲" }),
    row({ tickbinPath: "/d/eur.tickpack", symbol: "EURUSD", dataFormat: "tickpack", installStatus: "complete" }),
    row({ tickbinPath: "/D/EUR.TICKPACK", symbol: "EURUSD", dataFormat: "tickpack", installStatus: "complete", updatedAtMs: 0 }),
    row({ tickbinPath: "/d/gone.tickbin", missingTickbin: true }),
    row({ tickbinPath: "", symbol: "GBPUSD" }),
    row({ tickbinPath: "/d/half.tickpack", dataFormat: "tickpack", installStatus: "partial" }),
    row({ tickbinPath: "/d/gbp_free.tickbin", symbol: "GBPUSD", sourceKind: "free-m1" }),
  ];
  const products = [product("EURUSD"), product("GBPUSD"), product("AUDUSD")];

  it("puts the current symbol first, then symbol, rank and detail; a local free file hides its product", () => {
    const choices = buildChoices({ rows, products, downloading: { AUDUSD: 10 }, currentSymbol: "xauusd.pro" });
    expect(choices.map((c) => [c.id, c.kind])).toEqual([
      ["local:/d/xau.tickpack", "local-full"],
      ["free-m1:AUDUSD", "free-m1"],
      ["local:/d/eur.tickpack", "local-full"],
      ["local:/d/mine2.tickbin", "local-import"],
      ["local:/d/mine.tickbin", "local-import"],
      ["free-m1:EURUSD", "free-m1"],
      ["local:/d/gbp_free.tickbin", "local-free-m1"],
    ]);
    const audusd = choices[1];
    expect([audusd.statusLabel, audusd.variantLabel, audusd.detail]).toEqual(["下载中", "近1年", "下载中 10%"]);
    expect(choices[2].row?.updatedAtMs).toBe(1);
    expect(choices.find((c) => c.kind === "local-import")!.statusLabel).toBeNull();
  });

  it("names the source file of an imported choice only, matched by data path", () => {
    const twoImports = [
      row({ tickbinPath: "/d/imports/EURUSD-1.tickbin", dataRange: "甲" }),
      row({ tickbinPath: "/d/imports/EURUSD-2.tickbin", dataRange: "甲" }),
      row({ tickbinPath: "/d/eur.tickpack", dataFormat: "tickpack", installStatus: "complete" }),
    ];
    const sources = new Map([
      ["/d/imports/eurusd-1.tickbin", "EURUSD_2024.csv"],
      ["/d/imports/eurusd-2.tickbin", "EURUSD_2023.csv"],
      ["/d/eur.tickpack", "stray.csv"],
    ]);
    const choices = buildChoices({ rows: twoImports, products: [], downloading: {}, currentSymbol: null, sources });
    expect(choices.map((c) => [c.id, c.source])).toEqual([
      ["local:/d/eur.tickpack", null],
      ["local:/d/imports/eurusd-2.tickbin", "EURUSD_2023.csv"],
      ["local:/d/imports/eurusd-1.tickbin", "EURUSD_2024.csv"],
    ]);
    expect(buildChoices({ rows: twoImports, products: [], downloading: {}, currentSymbol: null }).every((c) => c.source === null)).toBe(true);
  });

  it("groups in a fixed order with counts and hides empty groups", () => {
    const groups = groupChoices(buildChoices({ rows, products, downloading: {}, currentSymbol: null }));
    expect(groups.map((g) => [g.group, g.title, g.countText])).toEqual([
      ["full-history", "高级数据包（全历史）", "2 个"],
      ["free-m1", "免费练习数据（近一年 M1）", "3 个"],
      ["imported", "我的导入数据", "2 个"],
    ]);
    expect(groupChoices(buildChoices({ rows: [], products: [product("EURUSD")], downloading: {}, currentSymbol: null })).map((g) => g.group)).toEqual(["free-m1"]);
  });
});

describe("current choice", () => {
  const project: OpenProject = { id: 1, path: "C:\\Data\\EUR.tickbin", symbol: "EURUSD", digits: 5, tickCount: 100_000, firstMs: T0, lastMs: T0 + 30 * DAY };
  const choose = (over: Partial<LocalDataFile>) =>
    currentChoice(buildChoices({ rows: [row({ tickbinPath: "/other.tickbin", ...over })], products: [], downloading: {}, currentSymbol: null }), project);

  it.each<[string, Partial<LocalDataFile>, boolean]>([
    ["same path in another spelling", { tickbinPath: "c:/data/eur.TICKBIN", tickCount: 5 }, true],
    ["same data within 0.1 % of the ticks and a day", { symbol: "eurusd.pro", tickCount: 100_100, firstMs: T0 + DAY, lastMs: T0 + 29 * DAY }, true],
    ["ticks off by more than 0.1 %", { tickCount: 100_101 }, false],
    ["start more than a day apart", { tickCount: 100_000, firstMs: T0 - DAY - 1 }, false],
    ["other symbol", { symbol: "GBPUSD", tickCount: 100_000 }, false],
  ])("%s", (_name, over, matches) => {
    expect(choose({ tickCount: 100_000, ...over }) !== null).toBe(matches);
  });

  it("lets a tiny project match within two ticks", () => {
    const small = { ...project, tickCount: 10 };
    const choices = buildChoices({ rows: [row({ tickbinPath: "/o.tickbin", tickCount: 12, lastMs: T0 + 30 * DAY })], products: [], downloading: {}, currentSymbol: null });
    expect(currentChoice(choices, small)).not.toBeNull();
    expect(currentChoice(choices, { ...small, tickCount: 9 })).toBeNull();
  });

  it("labels the header button by the current choice, else the symbol", () => {
    const choices = buildChoices({ rows: [row({ tickbinPath: "c:/data/eur.tickbin" })], products: [], downloading: {}, currentSymbol: null });
    expect(dataButtonLabel(currentChoice(choices, project), project)).toEqual({ name: "EURUSD", variant: "我的数据" });
    expect(dataButtonLabel(null, project)).toEqual({ name: "EURUSD", variant: "当前数据" });
    expect(dataButtonLabel(null, null)).toBeNull();
  });
});

describe("menu placement", () => {
  it.each([
    ["wide window", { left: 100, bottom: 50 }, { width: 1400, height: 900 }, { left: 100, top: 56, width: 390, maxHeight: 420 }],
    ["button near the right edge", { left: 1300, bottom: 50 }, { width: 1400, height: 900 }, { left: 1002, top: 56, width: 390, maxHeight: 420 }],
    ["narrow window", { left: 0, bottom: 50 }, { width: 300, height: 900 }, { left: 8, top: 56, width: 284, maxHeight: 420 }],
    ["short window", { left: 10, bottom: 300 }, { width: 1000, height: 400 }, { left: 10, top: 240, width: 390, maxHeight: 180 }],
  ])("%s", (_name, button, win, expected) => {
    expect(menuPlacement(button, win)).toEqual(expected);
  });
});
