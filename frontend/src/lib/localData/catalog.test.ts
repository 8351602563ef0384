import { describe, expect, it } from "vitest";
import { BUILT_IN_PRODUCTS, mergeOntoBuiltIn, parseCatalog, processCatalog, symbolCategory } from "./catalog";

describe("symbol category", () => {
  it.each([
    ["GBPJPY", "外汇交叉盘"],
    ["USDSGD", "外汇直盘"],
    ["GER40", "主要指数"],
    ["xauusd.pro", "贵金属"],
    ["XAGEUR", "贵金属"],
    ["WTIUSD", "能源"],
    ["CHINA50", "主要指数"],
    ["EURUSD-ecn", "外汇直盘"],
    ["UKOIL", "能源"],
  ])("%s → %s", (symbol, category) => expect(symbolCategory(symbol)).toBe(category));
});

describe("public catalog", () => {
  it("collapses spellings of one symbol, preferring the one with a download address", () => {
    const withUrl = parseCatalog({ products: [{ symbol: "XAUUSD.pro", downloadUrl: "https://x/a.zip", name: "A" }, { code: "xauusd", name: "B" }] });
    expect(mergeOntoBuiltIn(withUrl).filter((p) => p.symbol === "XAUUSD").map((p) => p.name)).toEqual(["A"]);
    const tie = parseCatalog([{ symbol: "XAUUSD.pro", name: "A" }, { symbol: "xauusd", name: "B" }]);
    expect(mergeOntoBuiltIn(tie).filter((p) => p.symbol === "XAUUSD").map((p) => p.name)).toEqual(["B"]);
  });

  it("puts unknown symbols first, then all thirteen built-in rows", () => {
    const merged = mergeOntoBuiltIn(parseCatalog({ items: [{ symbol: "ABCDEF" }, { instrument: "ZZZ" }] }));
    expect(merged.map((p) => p.symbol)).toEqual(["ABCDEF", "ZZZ", ...BUILT_IN_PRODUCTS.map((p) => p.symbol)]);
    expect(merged).toHaveLength(15);
  });

  it("keeps only year packages with a year in range, a location and chunk ids", () => {
    const good = { year: 2020, downloadUrl: "u", tickChunkIds: ["t1"] };
    const [p] = parseCatalog([
      { symbol: "EURUSD", yearPackages: [good, { ...good, year: 1899 }, { year: 2021, downloadUrl: "u" }, { year: 2022, tickChunkIds: ["x"] }] },
    ]);
    expect(p.yearPackages.map((y) => y.year)).toEqual([2020]);
  });

  it("reads other key spellings and falls back to the built-in row", () => {
    const [p] = parseCatalog({ data: [{ symbol: "eurusd", cycle: "m1, h1/d1", tick_count: "12", coverage: { missing_ranges: [{ from: "2020-01", to: "2020-03" }, "  "] } }] });
    expect(p).toMatchObject({ name: "欧元/美元", category: "外汇直盘", timeframes: ["M1", "H1", "D1"], tickCount: 12, digits: 5 });
    expect(p.coverage?.missingRanges).toEqual(["2020-01 to 2020-03"]);
  });

  it("strips every download detail from what it keeps", () => {
    const [p] = processCatalog([{ symbol: "EURUSD", downloadUrl: "https://x/e.zip", sha256: "ab", fullPackage: { file: "f" } }]);
    expect(p).toMatchObject({ downloadUrl: null, sha256: null, packageName: null, fullPackage: null, yearPackages: [] });
  });

  it("answers the built-in table for a body with no products", () => {
    expect(processCatalog({ nothing: 1 }).map((p) => p.symbol)).toEqual(BUILT_IN_PRODUCTS.map((p) => p.symbol));
  });
});
