import { describe, expect, it } from "vitest";
import { actionButton, categoryOf, compareProducts, displayName, formatKind, isInstalled, localChip, parseRange, startEndDates, startingProducts, withBackendProducts, type ProductFacts } from "./products";
import { BUILT_IN_PRODUCTS } from "../../lib/localData/catalog";
import { normaliseSymbol } from "../data/choices";
import type { DataCenterProduct, LocalDataFile } from "../data/records";

const DAY = 86_400_000;
const P_FIRST = Date.UTC(2015, 0, 1);
const P_LAST = Date.UTC(2025, 0, 31);
const pack: DataCenterProduct = {
  symbol: "XAUUSD", enabled: true, format: "tickpack", downloadUrl: "https://x.example/XAUUSD/manifest.json",
  firstMs: P_FIRST, lastMs: P_LAST,
};
const asset = (extra: Partial<LocalDataFile> = {}): LocalDataFile => ({
  projectFilePath: "/p.json", tickbinPath: "/t", symbol: "XAUUSD", tickCount: 10, firstMs: P_FIRST, lastMs: P_LAST,
  updatedAtMs: 1, missingTickbin: false, dataFormat: "tickpack", installStatus: "complete", ...extra,
});
const facts = (extra: Partial<ProductFacts> = {}): ProductFacts => ({ product: pack, asset: null, plan: null, queued: null, ...extra });

describe("a product's local state", () => {
  it.each<[string, Partial<ProductFacts>, string, string]>([
    ["nothing local", {}, "待下载", "立即下载"],
    ["a complete copy", { asset: asset() }, "本地有数据", "查看"],
    ["a copy ending ten days early", { asset: asset({ lastMs: P_LAST - 10 * DAY }) }, "可继续下载", "继续下载"],
    ["a free practice M1 copy never counts for the full package", { asset: asset({ sourceKind: "free-m1" }) }, "待下载", "立即下载"],
    ["a partial install", { asset: asset({ installStatus: "partial" }) }, "可继续下载", "继续下载"],
    ["queued", { queued: "queued" }, "下载中", "队列中"],
    ["stopped", { queued: "cancelled" }, "可继续下载", "继续下载"],
    ["up to date by plan", { plan: { symbol: "XAUUSD", status: "upToDate" } }, "已下载", "查看"],
    ["under update", { product: { ...pack, symbol: "audcad" } }, "待更新", "待更新"],
  ])("%s", (_name, extra, chip, label) => {
    const f = facts(extra);
    expect(localChip(f)).toBe(chip);
    expect(actionButton(f).label).toBe(label);
  });

  it("counts downloaded months from the plan's chunks and the coverage", () => {
    const product = { ...pack, coverage: { presentMonthCount: 120 } };
    const plan = { symbol: "XAUUSD", status: "incremental", totalChunks: 120, downloadChunkIds: ["a", "b"] };
    expect(localChip(facts({ product, plan }))).toBe("已下载 118 个月");
    expect(localChip(facts({ product, queued: "done" }))).toBe("已下载 120 个月");
  });

  it("disables the button while queued or running and for products under update", () => {
    expect(actionButton(facts({ queued: "downloading" })).disabled).toBe(true);
    expect(actionButton(facts({ queued: "paused" })).disabled).toBe(false);
    expect(actionButton(facts({ product: { ...pack, symbol: "NZDCAD" } })).disabled).toBe(true);
    expect(isInstalled(pack, asset(), { symbol: "XAUUSD", status: "incremental" })).toBe(false);
  });
});

describe("product texts", () => {
  it("tells the format kind", () => {
    expect(formatKind({ symbol: "A", enabled: true, downloadUrl: "https://x/A/manifest.json" })).toBe("tickpack");
    expect(formatKind({ symbol: "A", enabled: true, packageName: "A.tickpack" })).toBe("tickpack");
    expect(formatKind({ symbol: "A", enabled: true, downloadUrl: "https://x/A.tickbin" })).toBe("tickbin");
  });

  it.each<[string, unknown, [number, number] | null]>([
    ["months only", "2015.01-2025.01", [Date.UTC(2015, 0, 1), Date.UTC(2025, 0, 31, 23, 59, 59, 999)]],
    ["days", "2024/3/15 至 2024-03-17", [Date.UTC(2024, 2, 15), Date.UTC(2024, 2, 17, 23, 59, 59, 999)]],
    ["no date", "全历史", null],
  ])("parses the range of %s", (_name, text, expected) => {
    const r = parseRange(text);
    expect(r ? [r.firstMs, r.lastMs] : null).toEqual(expected);
  });

  it("splits a period into start and end dates", () => {
    for (const period of ["2015.01 - 2025.01", "2015.01-2025.01", "2015.01 至 2025.01"]) {
      expect(startEndDates({ symbol: "A", enabled: true, period })).toEqual(["2015.01", "2025.01"]);
    }
    expect(startEndDates({ symbol: "A", enabled: true, period: "2024-03-15 - 2024-03-17" })).toEqual(["2024-03-15", "2024-03-17"]);
    expect(startEndDates({ symbol: "A", enabled: true, firstMs: P_FIRST, lastMs: P_LAST })).toEqual(["2015.01.01", "2025.01.31"]);
  });
});

describe("the order of the products on screen", () => {
  it("goes by market category in the catalog's order, then by symbol", () => {
    const p = (symbol: string, extra: Partial<DataCenterProduct> = {}): DataCenterProduct => ({ symbol, enabled: true, ...extra });
    const list = [p("EURJPY"), p("USOIL"), p("NAS100"), p("XAGUSD"), p("EURUSD", { group: "外汇" }), p("AUDUSD"), p("XAUUSD", { category: "金属" }), p("GBPJPY")];
    expect([...list].sort(compareProducts).map((x) => x.symbol)).toEqual(["AUDUSD", "EURUSD", "XAGUSD", "XAUUSD", "USOIL", "NAS100", "EURJPY", "GBPJPY"]);
  });

  it.each<[Partial<DataCenterProduct>, string]>([
    [{ symbol: "EURUSD", group: "外汇" }, "外汇直盘"],
    [{ symbol: "EURGBP", group: "交叉盘" }, "外汇交叉盘"],
    [{ symbol: "US30", category: "股指" }, "主要指数"],
    [{ symbol: "xauusd.pro", group: "other" }, "贵金属"],
    [{ symbol: "UKOIL" }, "能源"],
  ])("category of %j is %s", (over, category) => expect(categoryOf({ enabled: true, symbol: "", ...over })).toBe(category));
});

describe("the catalog a fresh install shows", () => {
  it("starts from the stored catalog, else the built-in table, with no download details", () => {
    const builtIn = startingProducts([]);
    expect(builtIn.map((p) => p.symbol)).toContain("XAUUSD");
    expect(builtIn).toHaveLength(13);
    expect(builtIn.every((p) => !p.downloadUrl && p.source === "catalog")).toBe(true);
    expect(displayName(builtIn.find((p) => p.symbol === "EURUSD")!)).toBe("欧元/美元");
    expect(categoryOf(builtIn.find((p) => p.symbol === "NAS100")!)).toBe("主要指数");

    const stored = startingProducts([{ ...BUILT_IN_PRODUCTS[0], symbol: "EURGBP", name: "欧元/英镑" }]);
    expect(stored.map((p) => p.symbol)).toEqual(["EURGBP"]);
  });

  it("lays the backend's records over the catalog by symbol and adds the others", () => {
    const catalog = startingProducts([]);
    const server: DataCenterProduct = { symbol: "usdjpy", enabled: true, source: "server", downloadUrl: "http://127.0.0.1/x" };
    const manual: DataCenterProduct = { symbol: "BTCUSD", enabled: true, source: "manual" };
    const merged = withBackendProducts(catalog, [server, manual]);
    expect(merged).toHaveLength(14);
    expect(merged.filter((p) => normaliseSymbol(p.symbol) === "USDJPY")).toEqual([server]);
    expect(merged.at(-1)).toBe(manual);
    expect(withBackendProducts(catalog, [])).toEqual(catalog);
  });
});
