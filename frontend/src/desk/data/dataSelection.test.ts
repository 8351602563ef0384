import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayDeskStore } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend.testkit";
import { FREE_MANIFEST_URL, offeredProducts, progressBarWidth, progressText, cardRange, mainButtonText, type DownloadProgress } from "./catalogue";
import { DataSelection, FULLER_CHECK_DELAY_MS, LOCAL_REFRESH_DELAY_MS } from "./dataSelection";
import { fullerPackage } from "./fullerPackage";
import { LocalDataList } from "./localDataList";
import { readProduct } from "./records";
import { ageText, readSnapshot, SNAPSHOT_KEY } from "./snapshot";

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const T0 = Date.UTC(2025, 5, 2);
const TICKS = makeTicks(T0, 3 * 24 * 60, MIN);

const realImmediate = globalThis.setImmediate;
async function settle() {
  await new Promise((r) => realImmediate(r));
  await vi.advanceTimersByTimeAsync(0);
  await new Promise((r) => realImmediate(r));
}

function localRow(path: string, over: Record<string, unknown> = {}) {
  return {
    projectFilePath: `${path}.json`,
    tickbinPath: path,
    symbol: "EURUSD",
    tickCount: TICKS.length,
    firstMs: T0,
    lastMs: TICKS[TICKS.length - 1].timeMs,
    updatedAtMs: 1,
    missingTickbin: false,
    dataFormat: "tickbin",
    ...over,
  };
}

const freeUrl = (symbol: string) => `https://host/vodar-replay/free-data/recent/${symbol}_M1_1y.tickbin`;

function setup(options: { inShell?: boolean } = {}) {
  const backend = new FakeReplayBackend();
  backend.files.set("/d/eur.tickbin", { symbol: "EURUSD", ticks: TICKS });
  backend.files.set("/d/eur_free.tickbin", { symbol: "EURUSD", ticks: TICKS });
  const deps = backend.deps({ inShell: () => options.inShell ?? true });
  const desk = new ReplayDeskStore(deps);
  const list = new LocalDataList();
  const data = new DataSelection(deps, desk, list);
  return { backend, desk, data, list };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("free practice catalogue", () => {
  it("stays empty and quiet while the backend lacks the data-center and list commands", async () => {
    const { backend, data } = setup();
    const detach = data.attach();
    await vi.advanceTimersByTimeAsync(LOCAL_REFRESH_DELAY_MS);
    await settle();
    const s = data.getState();
    expect([s.catalogue, s.localFiles, s.catalogueLoading]).toEqual([[], [], false]);
    expect(data.choices()).toEqual([]);
    expect(backend.named("jvr_list_local_data_files_quick")).toHaveLength(1);
    expect(mainButtonText({ progress: null, product: data.selected(), loading: false })).toBe("刷新数据清单");
    detach();
  });

  it("syncs with the default manifest and keeps only enabled free one-year M1 products, sorted", async () => {
    const { backend, data } = setup();
    const stored = [{ symbol: "OLD", enabled: true, source: "free-m1", downloadUrl: freeUrl("OLD") }];
    backend.overrides.set("jvr_get_data_center", () => ({ endpoint: "  ", products: stored }));
    backend.overrides.set("jvr_sync_data_center", () => ({
      products: [
        { symbol: "XAUUSD", enabled: true, source: "server", downloadUrl: freeUrl("XAUUSD") },
        { symbol: "GBPUSD", enabled: true, source: "free-practice" },
        { symbol: "USDJPY", enabled: false, source: "free-m1", downloadUrl: freeUrl("USDJPY") },
        { symbol: "NZDUSD", enabled: true, source: "server", downloadUrl: "https://host/vodar-replay/free-data/recent/NZDUSD_M15.tickbin" },
        { symbol: "AUDUSD", enabled: true, source: "server", downloadUrl: "https://host/full/AUDUSD_M1.tickpack" },
        { symbol: "USDCAD", enabled: true, source: "server", packageName: "usdcad-m1", downloadUrl: "https://host/vodar-replay/free-data/recent/x" },
        { enabled: true, source: "free-m1" },
      ],
    }));
    await data.loadCatalogue();
    expect(backend.named("jvr_sync_data_center")[0].args).toEqual({ endpoint: FREE_MANIFEST_URL });
    expect(FREE_MANIFEST_URL).toMatch(/^https:\/\/[^/]+\/vodar-replay\/free-data\/recent\/manifest\.json$/);
    expect(data.getState().catalogue.map((p) => p.symbol)).toEqual(["GBPUSD", "USDCAD", "XAUUSD"]);
    // EURUSD is not among them: the first is selected
    expect(data.getState().selectedSymbol).toBe("GBPUSD");
    // GBPUSD has no address, so the shell offers only the other two
    expect(data.offered().map((p) => p.symbol)).toEqual(["USDCAD", "XAUUSD"]);
    expect(data.selected()?.symbol).toBe("USDCAD");
  });

  it("falls back to the stored products when the sync fails, and uses the stored endpoint", async () => {
    const { backend, data } = setup();
    backend.overrides.set("jvr_get_data_center", () => ({
      endpoint: " https://mirror/manifest.json ",
      products: [{ symbol: "EURUSD", enabled: true, source: "free-m1", downloadUrl: freeUrl("EURUSD") }],
    }));
    backend.overrides.set("jvr_sync_data_center", () => {
      throw "network down";
    });
    await data.loadCatalogue();
    expect(backend.named("jvr_sync_data_center")[0].args).toEqual({ endpoint: "https://mirror/manifest.json" });
    expect(data.getState().catalogue.map((p) => p.symbol)).toEqual(["EURUSD"]);
  });

  it("offers EURUSD without an address only in a plain browser, and first", () => {
    const products = ["XAUUSD", "AUDUSD", "EURUSD"].map((s) => readProduct({ symbol: s, enabled: true, downloadUrl: s === "EURUSD" ? null : freeUrl(s) })!);
    expect(offeredProducts(products, false).map((p) => p.symbol)).toEqual(["EURUSD", "AUDUSD", "XAUUSD"]);
    expect(offeredProducts(products, true).map((p) => p.symbol)).toEqual(["AUDUSD", "XAUUSD"]);
  });

  it("words the card's range, progress and bar", () => {
    const p = (over: Record<string, unknown>) => readProduct({ symbol: "EURUSD", enabled: true, ...over })!;
    expect(cardRange(p({ firstMs: new Date(2025, 5, 1).getTime(), lastMs: new Date(2026, 4, 31).getTime() }))).toBe("2025.06-2026.05");
    expect(cardRange(p({ dataRange: "近 1 年" }))).toBe("近一年");
    expect(cardRange(p({ dataRange: "2025 全年" }))).toBe("2025 全年");
    const progress = (over: Partial<DownloadProgress>): DownloadProgress => ({ symbol: "EURUSD", downloadedBytes: 0, totalBytes: null, percent: null, status: "", ...over });
    expect([progressText(progress({ status: "extracting", percent: 50 })), progressBarWidth(progress({ status: "extracting", percent: 50 }))]).toEqual(["解压中", 50]);
    expect([progressText(progress({ percent: 1.2 })), progressBarWidth(progress({ percent: 1.2 }))]).toEqual(["1%", 3]);
    expect([progressText(progress({ downloadedBytes: 2048 })), progressBarWidth(progress({ downloadedBytes: 2048 }))]).toEqual(["2.00 KB", 12]);
    expect([progressText(progress({})), progressBarWidth(progress({}))]).toEqual(["准备中", 3]);
    expect(mainButtonText({ progress: progress({ percent: 40 }), product: null, loading: true })).toBe("正在准备 40%");
    expect(mainButtonText({ progress: null, product: p({}), loading: true })).toBe("加载 EURUSD 一年 M1 数据");
    expect(mainButtonText({ progress: null, product: null, loading: true })).toBe("正在同步数据清单");
  });
});

describe("route intent", () => {
  it("a free-practice intent opens the product list and loads an empty catalogue; with a project open also the menu", async () => {
    const { backend, desk, data } = setup();
    desk.onFreePracticeIntent = () => data.openFreePractice();
    desk.routeChanged("?intent=free-m1");
    await settle();
    expect(backend.routes.at(-1)).toBe("/replay");
    expect([data.getState().productListOpen, data.getState().menuOpen]).toEqual([true, false]);
    expect(backend.named("jvr_get_data_center")).toHaveLength(1);

    await desk.openPath("/d/eur.tickbin");
    desk.routeChanged("");
    desk.routeChanged("?intent=new");
    expect(data.getState().menuOpen).toBe(true);
    desk.routeChanged("?intent=import-csv");
    expect(backend.named("jvr_get_data_center")).toHaveLength(2); // the CSV intent asks for no catalogue
  });
});

describe("free download", () => {
  function withCatalogue(inShell = true) {
    const ctx = setup({ inShell });
    ctx.backend.overrides.set("jvr_get_data_center", () => ({
      endpoint: "",
      products: [{ symbol: "EURUSD", enabled: true, source: "free-m1", downloadUrl: freeUrl("EURUSD"), fileSize: 4096, extra: { kept: 1 } }],
    }));
    ctx.backend.projectFiles.push({ projectFilePath: "/p/eur_free.json", tickbinPath: "/d/eur_free.tickbin" });
    return ctx;
  }

  it("marks the symbol, follows its progress events, opens the installed project at 1m and clears the mark", async () => {
    const { backend, desk, data } = withCatalogue();
    const detach = data.attach();
    await settle();
    const release = backend.gate("jvr_download_data_center_product");
    backend.overrides.set("jvr_download_data_center_product", () => ({ projectFilePath: "/p/eur_free.json", tickbinPath: "/d/eur_free.tickbin" }));
    const done = data.download();
    expect(data.getState().downloads.EURUSD).toEqual({ symbol: "EURUSD", downloadedBytes: 0, totalBytes: 4096, percent: 0, status: "starting" });
    // the backend gets the product as it sent it
    expect(backend.named("jvr_download_data_center_product")[0].args.product).toMatchObject({ extra: { kept: 1 }, fileSize: 4096 });

    backend.emit("jvr://data_center_download_progress", { symbol: "EURUSD", percent: 37.6, downloadedBytes: 1500, totalBytes: 4096, status: "downloading" });
    backend.emit("jvr://data_center_download_progress", { symbol: "GBPUSD", percent: 90 });
    expect(data.getState().downloads.EURUSD.percent).toBe(37.6);
    expect(data.getState().downloads.GBPUSD).toBeUndefined();
    const entry = data.choices().find((c) => c.id === "free-m1:EURUSD")!;
    expect([entry.statusLabel, entry.detail]).toEqual(["下载中", "下载中 38%"]);
    backend.emit("jvr://data_center_download_progress", { symbol: "EURUSD", percent: 100, status: "extracting" });
    expect(progressText(data.getState().downloads.EURUSD)).toBe("解压中");

    const refreshesBefore = backend.named("jvr_list_local_data_files_quick").length;
    release();
    await done;
    await settle();
    expect(desk.getState().project?.path).toBe("/d/eur_free.tickbin");
    expect(desk.getState().baseTimeframe).toBe("1m");
    expect(data.getState().downloads).toEqual({});
    expect(backend.named("jvr_list_local_data_files_quick").length).toBe(refreshesBefore + 1);
    detach();
  });

  it("says so when the download reports no project, and when the download fails", async () => {
    const { backend, desk, data } = withCatalogue();
    await data.loadCatalogue();
    backend.overrides.set("jvr_download_data_center_product", () => ({ projectFilePath: "" }));
    await data.download();
    expect(desk.getState().notice?.text).toBe("免费 M1 数据准备完成，但复盘项目没有打开，请重试一次。");

    backend.overrides.set("jvr_download_data_center_product", () => {
      throw "DATA.DOWNLOAD: sha256 mismatch";
    });
    await data.download();
    expect(desk.getState().notice).toEqual({ text: "免费 M1 数据准备失败: DATA.DOWNLOAD: sha256 mismatch", error: true });
    expect(data.getState().downloads).toEqual({});
  });

  it("keeps the open error rather than adding its own when the installed project does not open", async () => {
    const { backend, desk, data } = withCatalogue();
    await data.loadCatalogue();
    backend.overrides.set("jvr_download_data_center_product", () => ({ projectFilePath: "/p/unknown.json" }));
    await data.download();
    expect(desk.getState().notice?.text).toBe("打开失败: PROJECT.NOT_FOUND: 项目文件不存在");
  });

  it("in the shell, a product without an address asks to retry and reloads the catalogue", async () => {
    const { backend, desk, data } = withCatalogue();
    const product = readProduct({ symbol: "EURUSD", enabled: true, source: "free-m1" })!;
    const loads = backend.named("jvr_get_data_center").length;
    await data.download(product);
    expect(desk.getState().notice?.text).toBe("还没有获取到可用的免费 M1 数据清单，请稍后重试。");
    expect(backend.named("jvr_download_data_center_product")).toHaveLength(0);
    expect(backend.named("jvr_get_data_center").length).toBe(loads + 1);
  });
});

describe("local data list", () => {
  it("refreshes after mount and on the change event; a failed refresh keeps the list", async () => {
    const { backend, data } = setup();
    let reply: unknown = [localRow("/d/eur.tickbin"), { broken: true }];
    backend.overrides.set("jvr_list_local_data_files_quick", () => {
      if (reply instanceof Error) throw reply;
      return reply;
    });
    const detach = data.attach();
    await settle();
    expect(data.getState().localFiles).toEqual([]);
    await vi.advanceTimersByTimeAsync(LOCAL_REFRESH_DELAY_MS);
    await settle();
    expect(data.getState().localFiles.map((r) => r.tickbinPath)).toEqual(["/d/eur.tickbin"]);

    reply = new Error("catalog busy");
    backend.emit("jvr://local_data_changed", null);
    await settle();
    expect(data.getState().localFiles).toHaveLength(1);

    reply = [localRow("/d/eur.tickbin"), localRow("/d/gbp.tickbin", { symbol: "GBPUSD" })];
    backend.emit("jvr://local_data_changed", null);
    await settle();
    expect(data.getState().localFiles).toHaveLength(2);
    detach();
  });

  it("opening the menu reads the list and the imports' sources afresh; a failed task list keeps the names shown", async () => {
    const { backend, data } = setup();
    let rows: unknown[] = [];
    let tasks: unknown = [];
    backend.overrides.set("jvr_list_local_data_files_quick", () => rows);
    backend.overrides.set("jvr_list_csv_import_tasks", () => {
      if (tasks instanceof Error) throw tasks;
      return tasks;
    });
    const detach = data.attach();
    await settle();
    // an import finished since the last read: no event says so
    rows = [localRow("/d/imports/EURUSD-1.tickbin"), localRow("/d/imports/EURUSD-2.tickbin")];
    tasks = [
      { id: "a", outputPath: "/d/imports/EURUSD-1.tickbin", sourceFileName: "EURUSD march.csv" },
      { id: "b", outputPath: "/D/imports/eurusd-2.tickbin", sourcePath: "/home/me/EURUSD april.csv" },
      "not a task",
    ];
    data.setMenuOpen(true);
    await settle();
    const sources = () => Object.fromEntries(data.choices().map((c) => [c.row?.tickbinPath, c.source]));
    expect(sources()).toEqual({ "/d/imports/EURUSD-1.tickbin": "EURUSD march.csv", "/d/imports/EURUSD-2.tickbin": "EURUSD april.csv" });

    // staying open reads nothing more; the next opening does, and a failure there changes nothing
    const reads = backend.named("jvr_list_local_data_files_quick").length;
    data.setMenuOpen(true);
    await settle();
    expect(backend.named("jvr_list_local_data_files_quick")).toHaveLength(reads);
    data.setMenuOpen(false);
    tasks = new Error("catalog busy");
    data.setMenuOpen(true);
    await settle();
    expect(backend.named("jvr_list_local_data_files_quick")).toHaveLength(reads + 1);
    expect(sources()["/d/imports/EURUSD-1.tickbin"]).toBe("EURUSD march.csv");
    detach();
  });
});

describe("choosing data", () => {
  async function withOpenProject() {
    const ctx = setup();
    ctx.backend.overrides.set("jvr_list_local_data_files_quick", () => [
      localRow("/d/eur.tickbin"),
      localRow("/d/eur_free.tickbin", { sourceKind: "free-m1", firstMs: T0 - 30 * DAY }),
    ]);
    const detach = ctx.data.attach();
    await ctx.desk.openPath("/d/eur.tickbin", { timeframe: "1h" });
    await ctx.data.refreshLocal();
    await settle();
    return { ...ctx, detach };
  }

  it("asks before switching with a pending order; refusing keeps the project as it is", async () => {
    const { backend, desk, data, detach } = await withOpenProject();
    backend.overrides.set("jvr_get_account", () => ({ balance: 1e4, equity: 1e4, orders: [{ id: 1, side: "buy", kind: "limit", status: "pending", volume: 0.1 }], positions: [] }));
    await desk.openPath("/d/eur.tickbin", { timeframe: "1h" });
    await settle();
    const before = desk.getState().project;
    backend.confirmAnswer = false;
    const free = data.choices().find((c) => c.kind === "local-free-m1")!;
    expect(await data.choose(free)).toBe(false);
    expect(backend.confirms).toEqual(["当前还有未结束的交易记录。切换数据会开始新的复盘，现有记录会保留在当前项目里。继续切换吗？"]);
    expect(desk.getState().project).toBe(before);
    expect(backend.named("jvr_close_tickbin")).toHaveLength(1); // only the reopen above

    backend.confirmAnswer = true;
    expect(await data.choose(free)).toBe(true);
    expect(backend.named("jvr_open_tickbin_fresh").at(-1)!.args).toEqual({ path: "/d/eur_free.tickbin" });
    expect(desk.getState().project?.path).toBe("/d/eur_free.tickbin");
    expect(desk.getState().baseTimeframe).toBe("1m");
    expect(JSON.parse(backend.storage.getItem("vomar.replay.lastOpenTarget")!).projectFilePath).toBe("/d/eur_free.tickbin.json");
    detach();
  });

  it("ignores the current choice and any choice while busy; a full choice keeps the base timeframe", async () => {
    const { backend, desk, data, detach } = await withOpenProject();
    const current = data.current()!;
    expect(current.row?.tickbinPath).toBe("/d/eur.tickbin");
    const opens = backend.calls.length;
    expect(await data.choose(current)).toBe(false);
    expect(backend.calls.length).toBe(opens);
    expect(backend.confirms).toEqual([]);

    backend.files.set("/d/eur.tickpack", { symbol: "EURUSD", ticks: TICKS });
    const full = { ...current, id: "local:/d/eur.tickpack", kind: "local-full" as const, row: { ...current.row!, tickbinPath: "/d/eur.tickpack" } };
    const release = backend.gate("jvr_close_tickbin");
    const first = data.choose(full);
    await settle();
    expect(desk.getState().busy).toBe(true);
    expect(await data.choose({ ...full, id: "local:other" })).toBe(false);
    release();
    await first;
    expect(desk.getState().project?.path).toBe("/d/eur.tickpack");
    expect(desk.getState().baseTimeframe).toBe("1h");
    detach();
  });
});

describe("fuller installed package", () => {
  const project = { id: 1, path: "/d/eur.tickpack", symbol: "EURUSD", digits: 5, tickCount: 1_000_000, firstMs: T0, lastMs: T0 + 365 * DAY };
  const pack = (path: string, over: Record<string, unknown> = {}) =>
    localRow(path, { dataFormat: "tickpack", installStatus: "complete", tickCount: 1_000_000, firstMs: T0, lastMs: T0 + 365 * DAY, ...over }) as never;

  it.each<[string, Record<string, unknown>, boolean]>([
    ["starts three days earlier", { firstMs: T0 - 3 * DAY }, true],
    ["12 hours earlier, same end, 5 % more ticks", { firstMs: T0 - 12 * HOUR, tickCount: 1_050_000 }, false],
    ["ends two days later", { lastMs: T0 + 367 * DAY }, true],
    ["6 % more ticks", { tickCount: 1_060_000 }, true],
    ["other symbol", { symbol: "GBPUSD", firstMs: T0 - 3 * DAY }, false],
    ["same path", { tickbinPath: "/D/EUR.TICKPACK", firstMs: T0 - 3 * DAY }, false],
    ["not complete", { installStatus: "partial", firstMs: T0 - 3 * DAY }, false],
    ["a tick file", { dataFormat: "tickbin", firstMs: T0 - 3 * DAY }, false],
    ["missing", { missingTickbin: true, firstMs: T0 - 3 * DAY }, false],
  ])("%s", (_name, over, offered) => {
    expect(fullerPackage([pack("/d/full.tickpack", over)], project) !== null).toBe(offered);
  });

  it("prefers the longer span, then the later end, the earlier start and more ticks", () => {
    const a = pack("/a.tickpack", { firstMs: T0 - 10 * DAY });
    const b = pack("/b.tickpack", { firstMs: T0 - 30 * DAY });
    expect(fullerPackage([a, b], project)).toBe(b);
    const c = pack("/c.tickpack", { firstMs: T0 - 12 * DAY, lastMs: T0 + 363 * DAY });
    expect(fullerPackage([a, c], project)).toBe(a); // same span within a day, later end
    const d = pack("/d.tickpack", { firstMs: T0 - 10 * DAY, tickCount: 2_000_000 });
    expect(fullerPackage([a, d], project)).toBe(d);
  });

  it("offers the package 900 ms after a tick package opens and switches to it in the base timeframe", async () => {
    const { backend, desk, data } = setup();
    backend.files.set("/d/eur_part.tickpack", { symbol: "EURUSD", ticks: TICKS });
    backend.files.set("/d/eur_full.tickpack", { symbol: "EURUSD", ticks: TICKS });
    backend.overrides.set("jvr_list_local_data_files_quick", () => [pack("/d/eur_full.tickpack", { firstMs: T0 - 40 * DAY })]);
    const detach = data.attach();
    await vi.advanceTimersByTimeAsync(LOCAL_REFRESH_DELAY_MS);
    await desk.openPath("/d/eur_part.tickpack", { timeframe: "1h" });
    await settle();
    const listed = backend.named("jvr_list_local_data_files_quick").length;
    await vi.advanceTimersByTimeAsync(FULLER_CHECK_DELAY_MS - 50);
    expect(data.fullerRow()).toBeNull();
    await vi.advanceTimersByTimeAsync(50);
    await settle();
    expect(backend.named("jvr_list_local_data_files_quick").length).toBe(listed + 1);
    expect(data.fullerRow()?.tickbinPath).toBe("/d/eur_full.tickpack");

    await data.switchToFuller();
    expect(backend.named("jvr_open_tickbin_fresh").at(-1)!.args).toEqual({ path: "/d/eur_full.tickpack" });
    expect(desk.getState().baseTimeframe).toBe("1h");
    expect(data.fullerRow()).toBeNull();
    detach();
  });

  it("does not look for one when a tick file opens", async () => {
    const { backend, desk, data } = setup();
    const detach = data.attach();
    await desk.openPath("/d/eur.tickbin");
    await vi.advanceTimersByTimeAsync(LOCAL_REFRESH_DELAY_MS + 10);
    const before = backend.named("jvr_list_local_data_files_quick").length;
    await vi.advanceTimersByTimeAsync(2 * FULLER_CHECK_DELAY_MS);
    expect(backend.named("jvr_list_local_data_files_quick").length).toBe(before);
    detach();
  });
});

describe("startup snapshot", () => {
  const bar = (i: number) => ({ timeMs: T0 + i * HOUR, open: 1, high: 2, low: 0.5, close: 1.5, tickCount: 3 });

  it("writes at most once per interval while bars are shown, the latest bars winning", async () => {
    const { backend, desk, data } = setup();
    const detach = data.attach();
    await desk.openPath("/d/eur.tickbin", { timeframe: "1h" });
    await settle();
    const id = desk.getState().project!.id;
    data.noteBars(id, [bar(0)]);
    const first = readSnapshot(backend.storage)!;
    expect(first).toMatchObject({ symbol: "EURUSD", digits: 5, granularity: "1h", balance: 10000, equity: 10000, cursorTimeMs: T0 });
    data.noteBars(id, [bar(0), bar(1)]);
    data.noteBars(id, [bar(0), bar(1), bar(2)]);
    expect(readSnapshot(backend.storage)!.bars).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2500);
    expect(readSnapshot(backend.storage)!.bars).toHaveLength(3);
    // bars of a project no longer open are not written
    backend.now += 10_000;
    await vi.advanceTimersByTimeAsync(2500);
    data.noteBars(id + 7, [bar(5)]);
    expect(readSnapshot(backend.storage)!.bars).toHaveLength(3);
    detach();
  });

  it.each<[string, unknown, unknown]>([
    ["not JSON", "{", null],
    ["no symbol", { bars: [bar(0)] }, null],
    ["no usable bar", { symbol: "X", bars: [{ timeMs: 1, open: "1", high: 2, low: 0, close: 1 }] }, null],
    [
      "defaults and dropped bars",
      { symbol: "X", granularity: "2h", digits: "3", balance: "10", equity: 5, bars: [bar(0), { ...bar(1), high: null }, bar(2)] },
      { symbol: "X", digits: 5, granularity: "1m", balance: null, equity: 5, cursorTimeMs: null, barCount: 2 },
    ],
  ])("reads %s", (_name, stored, expected) => {
    const { backend } = setup();
    backend.storage.setItem(SNAPSHOT_KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
    const s = readSnapshot(backend.storage);
    if (expected === null) expect(s).toBeNull();
    else {
      const { barCount, ...rest } = expected as { barCount: number };
      expect(s).toMatchObject(rest);
      expect(s!.bars).toHaveLength(barCount);
    }
  });

  it("keeps only the last 160 bars", () => {
    const { backend } = setup();
    backend.storage.setItem(SNAPSHOT_KEY, JSON.stringify({ symbol: "X", bars: Array.from({ length: 200 }, (_, i) => bar(i)) }));
    const bars = readSnapshot(backend.storage)!.bars;
    expect([bars.length, bars[0].timeMs]).toEqual([160, bar(40).timeMs]);
  });

  it.each([
    [59_999, "刚刚"],
    [60_000, "1 分钟前"],
    [59 * MIN + 59_999, "59 分钟前"],
    [HOUR, "1 小时前"],
    [23 * HOUR + 59 * MIN, "23 小时前"],
    [DAY, "1 天前"],
    [10 * DAY + 5 * HOUR, "10 天前"],
    [-5000, "刚刚"],
  ])("age %d ms → %s", (age, text) => {
    expect(ageText(T0, T0 + age)).toBe(text);
  });
});
