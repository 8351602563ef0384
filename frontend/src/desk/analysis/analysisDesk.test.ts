import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayDeskStore } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend.testkit";
import type { JournalEntry } from "../deskPorts";
import { AnalysisDesk } from "./analysisDesk";
import { checkpointDesk, WaveCheckpointRequests } from "../wave/checkpointRequests";

const T0 = Date.UTC(2024, 2, 15);
const TICKS = makeTicks(T0, 600, 60_000);
const realImmediate = globalThis.setImmediate;
async function settle() {
  await new Promise((r) => realImmediate(r));
  await vi.advanceTimersByTimeAsync(0);
  await new Promise((r) => realImmediate(r));
}

function setup(tickCount?: number) {
  const backend = new FakeReplayBackend();
  backend.files.set("/eurusd.tickbin", { symbol: "EURUSD", ticks: TICKS });
  if (tickCount !== undefined) {
    const open = (backend as unknown as { openPath(p: string): { tickCount: number } }).openPath.bind(backend);
    backend.overrides.set("jvr_open_tickbin", (args) => ({ ...open(String(args.path)), tickCount }));
  }
  const desk = new ReplayDeskStore(backend.deps());
  const journal: Omit<JournalEntry, "id">[] = [];
  const downloads: { name: string; text: string; type: string }[] = [];
  const analysis = new AnalysisDesk(desk, {
    ...backend.deps(),
    addJournalEntry: (e) => journal.push(e),
    download: (name, text, type) => downloads.push({ name, text, type }),
    scheduleSave: () => {},
  });
  analysis.attach();
  return { backend, desk, analysis, journal, downloads };
}

const healthCalls = (b: FakeReplayBackend) => b.named("jvr_get_project_health");

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("data health of the open project", () => {
  it("asks for the report with the base timeframe when a project opens, and shows it", async () => {
    const { backend, desk, analysis } = setup();
    backend.overrides.set("jvr_get_project_health", () => ({ quality: { score: 64, label: "异常" }, barCount: 10, issues: [] }));
    await desk.openPath("/eurusd.tickbin");
    await settle();
    expect(healthCalls(backend).at(-1)?.args).toEqual({ projectId: 1, granularity: desk.getState().baseTimeframe });
    expect(analysis.getUi()).toMatchObject({ health: { barCount: 10 }, healthLoading: false, healthNotice: null });
  });

  it("requests nothing and shows nothing for a project of more than five million ticks", async () => {
    const { backend, desk, analysis } = setup(6_000_000);
    await desk.openPath("/eurusd.tickbin");
    await settle();
    expect(healthCalls(backend)).toHaveLength(0);
    expect(analysis.getUi()).toMatchObject({ health: null, healthNotice: null, healthLoading: false });
    expect(desk.getState().notice).toBeNull();
  });

  it("turns a tick-package refusal into the tools notice and any other failure into the notice line", async () => {
    const { backend, desk, analysis } = setup();
    backend.overrides.set("jvr_get_project_health", () => {
      throw "TickPack: unsupported data format";
    });
    await desk.openPath("/eurusd.tickbin");
    await settle();
    expect(analysis.getUi().healthNotice).toBe("TickPack 数据包暂不支持全量深度质检；可直接开始复盘，后续会接入分片级质检。");
    expect(desk.getState().notice).toBeNull();
    backend.overrides.set("jvr_get_project_health", () => {
      throw "disk read failed";
    });
    await analysis.refreshHealth();
    expect(desk.getState().notice?.text).toBe("数据健康检查失败: disk read failed");
  });

  it("drops the reply of an older request", async () => {
    const { backend, desk, analysis } = setup();
    let n = 0;
    backend.overrides.set("jvr_get_project_health", () => ({ barCount: ++n }));
    await desk.openPath("/eurusd.tickbin");
    await settle();
    const release = backend.gate("jvr_get_project_health");
    const older = analysis.refreshHealth();
    backend.gates.delete("jvr_get_project_health");
    await analysis.refreshHealth();
    const newest = analysis.getUi().health?.barCount;
    release();
    await older;
    expect(analysis.getUi().health?.barCount).toBe(newest);
  });
});

describe("tools", () => {
  it("imports a history with the chosen zone, keeps it first, writes the journal entry and opens the tools tab", async () => {
    const { backend, desk, analysis, journal } = setup();
    await desk.openPath("/eurusd.tickbin");
    await settle();
    backend.picked = "/reports/deals.csv";
    backend.overrides.set("jvr_import_trade_history", (args) => ({
      path: args.path,
      importedAtMs: 7,
      timezoneOffsetMinutes: args.timezoneOffsetMinutes,
      summary: { platform: "MT5", sourceFormat: "csv", tradeCount: 2, lastMs: T0 },
    }));
    analysis.setZone(480);
    await analysis.importHistory();
    expect(backend.named("jvr_import_trade_history").at(-1)?.args).toEqual({ path: "/reports/deals.csv", timezoneOffsetMinutes: 480 });
    expect(analysis.imports().map((i) => i.fileName)).toEqual(["deals.csv"]);
    expect(journal.map((e) => [e.title, e.timeMs])).toEqual([["MT5 交易历史导入", T0]]);
    expect(analysis.getUi()).toMatchObject({ open: true, tab: "tools" });
    expect(desk.getState().busy).toBe(false);

    backend.overrides.set("jvr_import_trade_history", () => {
      throw "bad file";
    });
    await analysis.importHistory();
    expect(desk.getState().notice?.text).toBe("交易历史导入失败: bad file");
    expect(analysis.imports()).toHaveLength(1);
    analysis.removeImport(0);
    expect(analysis.imports()).toHaveLength(0);
  });

  it("does nothing when the file dialog is cancelled", async () => {
    const { backend, desk, analysis } = setup();
    await desk.openPath("/eurusd.tickbin");
    await settle();
    backend.picked = null;
    await analysis.importHistory();
    expect(backend.named("jvr_import_trade_history")).toHaveLength(0);
  });

  it("shows the diagnostics export and puts failures on the notice line", async () => {
    const { backend, desk, analysis } = setup();
    await desk.openPath("/eurusd.tickbin");
    await settle();
    backend.overrides.set("jvr_export_diagnostics", () => ({ path: "/d/x.zip", recentErrorCount: 2, recentLogCount: 5, quarantinedFileCount: 1 }));
    await analysis.exportDiagnostics();
    expect(backend.named("jvr_export_diagnostics").at(-1)?.args).toEqual({ projectId: 1 });
    expect(analysis.getUi().diagnostics).toEqual({ path: "/d/x.zip", recentErrorCount: 2, recentLogCount: 5, quarantinedFileCount: 1 });
    backend.overrides.set("jvr_open_diagnostics_dir", () => {
      throw "no folder";
    });
    await analysis.openDiagnosticsDir();
    expect(desk.getState().notice?.text).toBe("打开诊断目录失败: no folder");
  });

  it("adds numbered bookmarks at the cursor and removes them", async () => {
    const { desk, analysis } = setup();
    await desk.openPath("/eurusd.tickbin");
    await settle();
    analysis.addBookmark();
    analysis.addBookmark();
    expect(desk.getState().bookmarks.map((b) => (b as { label: string }).label)).toEqual(["标记 1", "标记 2"]);
    analysis.removeBookmark(1);
    expect(desk.getState().bookmarks.map((b) => (b as { id: number }).id)).toEqual([2]);
  });
});

describe("locating wave checkpoints", () => {
  const stored = (id: string, cursorIndex: number, timeMs: number) => ({
    id, trigger: "bookmark", sourceId: "bookmark:1", timeMs, cursorIndex, granularity: "15m",
    resultFingerprint: "fp", candidateId: "c", lineageId: "l", alignment: "aligned", coverage: "full",
  });

  async function opened() {
    const f = setup();
    f.backend.overrides.set("jvr_get_project_state", () => ({
      ui: { wave: { checkpoints: { items: [stored("near", 120, T0 + 120 * 60_000), stored("beyond", 5000, T0 + 9_000 * 60_000)] } } },
    }));
    await f.desk.openPath("/eurusd.tickbin");
    await settle();
    return f;
  }

  it("moves to the checkpoint's timeframe and cursor, keeping the cursor within the data", async () => {
    const { desk, analysis } = await opened();
    await analysis.navigateWaveCheckpoint("near");
    await settle();
    expect([desk.getState().viewTimeframe, desk.getState().playState?.cursor, desk.getState().busy]).toEqual(["15m", 120, false]);
    await analysis.navigateWaveCheckpoint("beyond");
    await settle();
    expect(desk.getState().playState?.cursor).toBe(600);
  });

  it("ignores unknown ids and a busy desk, and names a failed move", async () => {
    const { backend, desk, analysis } = await opened();
    const before = desk.getState().playState?.cursor;
    await analysis.navigateWaveCheckpoint("gone");
    await analysis.navigateWaveCheckpoint("x".repeat(129));
    desk.setBusy(true);
    await analysis.navigateWaveCheckpoint("near");
    desk.setBusy(false);
    expect(desk.getState().playState?.cursor).toBe(before);
    backend.overrides.set("jvr_set_cursor", () => {
      throw "refused";
    });
    await analysis.navigateWaveCheckpoint("near");
    await settle();
    expect(desk.getState().notice?.text).toBe("检查点定位失败：refused");
    expect(desk.getState().busy).toBe(false);
  });

  it("asks for a bookmark checkpoint from the tools tab and the M key while waves are shown", async () => {
    const f = setup();
    f.backend.overrides.set("jvr_get_project_state", () => ({ ui: { wave: { displayEnabled: true } } }));
    const requests = new WaveCheckpointRequests(() => checkpointDesk(f.desk.getState()), () => T0);
    f.desk.follow(requests);
    await f.desk.openPath("/eurusd.tickbin");
    await settle();
    f.analysis.addBookmark();
    f.desk.addBookmark();
    // A resting replay at its start shows the count of the whole file: the checkpoint is asked there, not at tick 0.
    expect(f.desk.getState().playState?.cursor).toBe(0);
    const cursor = f.desk.getState().project?.tickCount;
    expect(requests.pending().map((r) => [r.trigger, r.sourceId, r.cursorIndex])).toEqual([
      ["bookmark", "bookmark:1", cursor],
      ["bookmark", "bookmark:2", cursor],
    ]);
    expect(f.desk.getState().bookmarks.map((b) => (b as { label: string }).label)).toEqual(["标记 1", "标记 2"]);
  });
});
