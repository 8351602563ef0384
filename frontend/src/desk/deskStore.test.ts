import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deskProgress, deskReadiness, deskStatus, ReplayDeskStore } from "./deskStore";
import { FakeReplayBackend, makeTicks } from "./fakeBackend.testkit";
import { CSV_IMPORT_MARKER_KEY, LAST_TARGET_KEY } from "./lastTarget";
import { buildUiObject } from "./persist/uiObject";

const T0 = Date.UTC(2024, 2, 15, 0, 0, 0);
const MIN = 60_000;
// Two days of one tick a minute: long enough for hourly bars.
const TWO_DAYS = makeTicks(T0, 2 * 24 * 60, MIN);

// A real macrotask boundary drains every queued promise job, however deep the chain.
const realImmediate = globalThis.setImmediate;
async function settle() {
  await new Promise((r) => realImmediate(r));
  await vi.advanceTimersByTimeAsync(0);
  await new Promise((r) => realImmediate(r));
}

function setup(files: Record<string, typeof TWO_DAYS> = { "/data/eurusd.tickbin": TWO_DAYS }) {
  const backend = new FakeReplayBackend();
  for (const [path, ticks] of Object.entries(files)) backend.files.set(path, { symbol: "EURUSD", ticks });
  const desk = new ReplayDeskStore(backend.deps());
  return { backend, desk };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("opening data", () => {
  it("opens the file the open dialog returns, sets the route and the chip, and records the last target", async () => {
    const { backend, desk } = setup();
    backend.picked = "/data/eurusd.tickbin";
    await desk.openFileDialog();
    const s = desk.getState();
    expect(s.project?.id).toBe(1);
    expect(backend.routes.at(-1)).toBe("/replay?projectId=1");
    expect(deskStatus(s)).toBe("ready");
    expect(s.busy).toBe(false);
    // the settings' default timeframe "4h" fits two days of data (12 bars)
    expect(s.baseTimeframe).toBe("4h");
    expect(s.jumpInput).toBe("2024-03-15 00:00:00");
    expect(JSON.parse(backend.storage.getItem(LAST_TARGET_KEY)!)).toMatchObject({ tickbinPath: "/data/eurusd.tickbin", symbol: "EURUSD" });
  });

  it("keeps only the later of two opens started back to back and closes the earlier result", async () => {
    const { backend, desk } = setup({ "/a.tickbin": TWO_DAYS, "/b.tickbin": TWO_DAYS });
    const release = backend.gate("jvr_open_tickbin");
    const first = desk.openPath("/a.tickbin");
    await settle();
    release();
    const second = desk.openPath("/b.tickbin");
    expect(await second).toBe(true);
    expect(await first).toBe(false);
    await settle();
    expect(desk.getState().project?.path).toBe("/b.tickbin");
    const closed = backend.named("jvr_close_tickbin").map((c) => c.args.projectId);
    const firstId = (backend.named("jvr_open_tickbin")[0].reply as { id: number }).id;
    expect(closed).toEqual([firstId]);
    expect([...backend.sessions.keys()]).toEqual([2]);
    expect(desk.getState().busy).toBe(false);
  });

  it("shows the backend's text after the open prefix when a path does not open", async () => {
    const { desk } = setup();
    expect(await desk.openPath("/missing.tickbin")).toBe(false);
    const s = desk.getState();
    expect(s.project).toBeNull();
    expect(s.notice).toEqual({ text: "打开失败: tickbin: No such file or directory (os error 2)", error: true });
  });

  it("closes the open project before opening another", async () => {
    const { backend, desk } = setup({ "/a.tickbin": TWO_DAYS, "/b.tickbin": TWO_DAYS });
    await desk.openPath("/a.tickbin");
    await desk.openPath("/b.tickbin");
    expect(backend.named("jvr_close_tickbin").map((c) => c.args.projectId)).toEqual([1]);
    expect(desk.getState().project?.id).toBe(2);
  });

  it("asks before a fresh replay over a record with progress, and stops on refusal", async () => {
    const { backend, desk } = setup();
    backend.projectFiles = [{ tickbinPath: "/DATA/eurusd.tickbin", projectFilePath: "/p/e.json", cursor: 0, tradeCount: 3 }];
    backend.confirmAnswer = false;
    expect(await desk.openFresh("/data/eurusd.tickbin")).toBe(false);
    expect(backend.confirms[0]).toContain("归档");
    expect(backend.named("jvr_open_tickbin_fresh")).toHaveLength(0);
    backend.confirmAnswer = true;
    expect(await desk.openFresh("/data/eurusd.tickbin")).toBe(true);
    backend.projectFiles = [{ tickbinPath: "/data/eurusd.tickbin", cursor: 0, tradeCount: 0, journalCount: 0 }];
    await desk.openFresh("/data/eurusd.tickbin");
    expect(backend.confirms).toHaveLength(2);
  });

  it("opens a backend session named by the route and drops an id that is not open", async () => {
    const { backend, desk } = setup();
    await desk.openPath("/data/eurusd.tickbin");
    backend.files.set("/other.tickbin", { symbol: "XAUUSD", ticks: TWO_DAYS });
    const other = await backend.call("jvr_open_tickbin", { path: "/other.tickbin" });
    desk.routeChanged(`?projectId=${(other as { id: number }).id}`);
    await settle();
    expect(desk.getState().project?.symbol).toBe("XAUUSD");
    // the id already open, and ids that are no positive number, do nothing
    const calls = backend.calls.length;
    for (const q of ["?projectId=2", "?projectId=0", "?projectId=-3", "?projectId=abc"]) desk.routeChanged(q);
    await settle();
    expect(backend.calls.length).toBe(calls);
    desk.routeChanged("?projectId=99");
    await settle();
    expect(desk.getState().project).toBeNull();
    expect(desk.getState().notice).toBeNull();
    expect(backend.routes.at(-1)).toBe("/replay");
  });
});

describe("restore at start", () => {
  it("continues the stored target with its saved project state, never fresh", async () => {
    const { backend, desk } = setup();
    backend.storage.setItem(LAST_TARGET_KEY, JSON.stringify({ tickbinPath: "/data/eurusd.tickbin", projectFilePath: "/p/e.json" }));
    const detach = desk.attach();
    await settle();
    await settle();
    expect(desk.getState().project?.path).toBe("/data/eurusd.tickbin");
    expect(backend.named("jvr_open_tickbin")).toHaveLength(1);
    expect(backend.named("jvr_open_tickbin_fresh")).toHaveLength(0);
    expect(desk.getState().baseTimeframe).toBe("1m");
    expect(desk.getState().restoring).toBe(false);
    detach();
  });

  it("falls back to the project file, then to the newest project row", async () => {
    const { backend, desk } = setup({ "/new.tickbin": TWO_DAYS, "/old.tickbin": TWO_DAYS });
    backend.storage.setItem(LAST_TARGET_KEY, JSON.stringify({ tickbinPath: "/gone.tickbin", projectFilePath: "/p/gone.json" }));
    backend.projectFiles = [
      { tickbinPath: "/old.tickbin", projectFilePath: "/p/old.json", updatedAtMs: 1 },
      { tickbinPath: "/missing.tickbin", projectFilePath: "/p/m.json", updatedAtMs: 9, missingTickbin: true },
      { tickbinPath: "/new.tickbin", projectFilePath: "/p/new.json", updatedAtMs: 5 },
    ];
    await desk.restoreAtStart();
    expect(backend.named("jvr_open_project_file").map((c) => c.args.projectFilePath)).toEqual(["/p/gone.json"]);
    expect(desk.getState().project?.path).toBe("/new.tickbin");
    expect(desk.getState().notice).toBeNull();
  });

  it("opens nothing and shows the notice when the interrupted-import marker is set", async () => {
    const { backend, desk } = setup();
    backend.storage.setItem(LAST_TARGET_KEY, JSON.stringify({ tickbinPath: "/data/eurusd.tickbin" }));
    backend.storage.setItem(CSV_IMPORT_MARKER_KEY, JSON.stringify({ path: "/x.csv" }));
    await desk.restoreAtStart();
    expect(backend.named("jvr_open_tickbin")).toHaveLength(0);
    expect(backend.storage.getItem(CSV_IMPORT_MARKER_KEY)).toBeNull();
    expect(desk.getState().notice).toMatchObject({ action: "viewImports", error: false });
    expect(desk.getState().notice?.text).toContain("上次 CSV 导入可能被中断");
    expect(desk.getState().csvInterrupted).toBe(true);
  });

  // The page shows when no restore can open data any more; until then an open of the
  // user's own may still be overtaken by the restore's.
  it.each([
    ["after reopening the stored target", (b: FakeReplayBackend) => b.storage.setItem(LAST_TARGET_KEY, JSON.stringify({ tickbinPath: "/data/eurusd.tickbin" })), "/data/eurusd.tickbin"],
    ["after opening the newest project row", (b: FakeReplayBackend) => (b.projectFiles = [{ tickbinPath: "/data/eurusd.tickbin", updatedAtMs: 1 }]), "/data/eurusd.tickbin"],
    ["with nothing to restore", () => {}, undefined],
    ["when the interrupted-import marker blocks it", (b: FakeReplayBackend) => b.storage.setItem(CSV_IMPORT_MARKER_KEY, "{}"), undefined],
  ])("settles %s, only once its open has finished", async (_, arrange, path) => {
    const { backend, desk } = setup();
    arrange(backend);
    const release = backend.gate("jvr_list_project_files");
    const releaseOpen = backend.gate("jvr_open_tickbin");
    const detach = desk.attach();
    await settle();
    if (path) expect(desk.getState().restoreSettled).toBe(false);
    release();
    releaseOpen();
    await settle();
    await settle();
    expect(desk.getState().restoreSettled).toBe(true);
    expect(desk.getState().project?.path).toBe(path);
    detach();
  });

  it("settles without running when a route intent came first", async () => {
    const { backend, desk } = setup();
    backend.projectFiles = [{ tickbinPath: "/data/eurusd.tickbin", updatedAtMs: 1 }];
    expect(desk.getState().restoreSettled).toBe(false);
    desk.routeChanged("?intent=new");
    expect(desk.getState().restoreSettled).toBe(true);
    await desk.restoreAtStart();
    expect(desk.getState().project).toBeNull();
  });

  it("does not run when the route names a project", async () => {
    const { backend, desk } = setup();
    backend.storage.setItem(LAST_TARGET_KEY, JSON.stringify({ tickbinPath: "/data/eurusd.tickbin" }));
    desk.routeChanged("?intent=new");
    await desk.restoreAtStart();
    expect(backend.named("jvr_open_tickbin")).toHaveLength(0);
  });
});

async function openedDesk(timeframe = "1h") {
  const ctx = setup();
  await ctx.desk.openPath("/data/eurusd.tickbin", { timeframe });
  await settle();
  return ctx;
}

describe("bar playback", () => {
  it.each([
    [100, 120],
    [2, 450],
    [0.5, 1400],
  ])("steps one bar every %s× -> %i ms", async (speed, delay) => {
    const { backend, desk } = await openedDesk();
    expect(desk.getState().advanceMode).toBe("bar");
    await desk.setSpeed(speed);
    await desk.setCursor(1);
    await desk.playPause();
    await settle();
    const steps = () => backend.named("jvr_advance_cursor_exact").length;
    expect(steps()).toBe(1);
    expect(desk.getState().playState?.playing).toBe(true);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(steps()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(steps()).toBe(2);
    await vi.advanceTimersByTimeAsync(delay);
    expect(steps()).toBe(3);
    // each step lands on the next hourly bar start, marked as the next bar of a playback
    const cursors = backend.named("jvr_advance_cursor_exact").map((c) => c.args.cursor);
    expect(cursors).toEqual([60, 120, 180]);
    expect(backend.named("jvr_advance_cursor_exact").map((c) => c.args.playing)).toEqual([true, true, true]);
    await desk.playPause();
    await vi.advanceTimersByTimeAsync(5000);
    expect(steps()).toBe(3);
    expect(desk.getState().playState?.playing).toBe(false);
  });

  it.each(["jvr_advance_cursor_exact", "jvr_seek_ms", "jvr_get_play_state"])(
    "a pause wins over a step whose %s reply comes back after it",
    async (held) => {
      const { backend, desk } = await openedDesk();
      await desk.setSpeed(100);
      await desk.setCursor(1);
      await desk.playPause();
      await settle();
      // the next step's reply is held back until the pause has completed
      const release = backend.gate(held);
      await vi.advanceTimersByTimeAsync(120);
      const steps = backend.named("jvr_advance_cursor_exact").length;
      const paused = desk.playPause();
      // a pause that itself waits on the held command finishes once it is released
      if (held === "jvr_get_play_state") {
        release();
        await paused;
      } else {
        await paused;
        expect(desk.getState().playState?.playing).toBe(false);
        release();
      }
      await settle();
      await vi.advanceTimersByTimeAsync(5000);
      expect(desk.getState().playState?.playing).toBe(false);
      expect(backend.named("jvr_advance_cursor_exact").length).toBeLessThanOrEqual(steps + 1);
    },
  );

  it("ends at the last tick of the data", async () => {
    const { backend, desk } = await openedDesk();
    await desk.setSpeed(100);
    await desk.setCursor(TWO_DAYS.length - 30);
    await desk.playPause();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.named("jvr_advance_cursor_exact").map((c) => c.args.cursor)).toEqual([TWO_DAYS.length]);
    expect(desk.getState().playState?.playing).toBe(false);
  });

  it("stops when the exact advance reports a stop reason", async () => {
    const { backend, desk } = await openedDesk();
    backend.overrides.set("jvr_advance_cursor_exact", (a) => ({ cursor: a.cursor, timeMs: null, trailingHighWater: 1.2, stopReason: "tradeClose" }));
    await desk.setSpeed(100);
    await desk.setCursor(1);
    await desk.playPause();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.named("jvr_advance_cursor_exact")).toHaveLength(1);
    expect(desk.getState().playState?.playing).toBe(false);
  });

  it("every move hands the account to the followers as a refresh; a plain move then resets them", async () => {
    const { backend, desk } = await openedDesk();
    const seen: string[] = [];
    desk.follow({
      accountChanged: (_prev, _next, change) => void seen.push(change.source),
      cursorMoved: () => void seen.push("moved"),
      projectReset: () => void seen.push("reset"),
    });
    await desk.setSpeed(100);
    await desk.setCursor(1);
    await settle();
    expect(seen).toEqual(["refresh", "moved"]);
    seen.length = 0;
    await desk.stepBar(1);
    await settle();
    expect(seen).toContain("refresh");
    expect(seen).not.toContain("moved");
    // A step of the user's own is no playback.
    expect(backend.named("jvr_advance_cursor_exact").at(-1)?.args.playing).toBe(false);
  });

  it("changes speed by list entries and does nothing at either end", async () => {
    const { backend, desk } = await openedDesk();
    const cases: [number, 1 | -1, number | null][] = [
      [100, 1, null],
      [0.5, -1, null],
      [3, 1, 5],
      [3, -1, 1],
      [1.5, 1, 2],
      [50, -1, 10],
    ];
    for (const [from, dir, to] of cases) {
      await desk.setSpeed(from);
      const before = backend.named("jvr_set_speed").length;
      await desk.stepSpeed(dir);
      const sent = backend.named("jvr_set_speed").slice(before).map((c) => c.args.speed);
      expect(sent, `${from} ${dir}`).toEqual(to === null ? [] : [to]);
    }
  });
});

describe("stepping", () => {
  it("steps back to the bar's start from inside it, and to the previous bar from its first tick", async () => {
    const { backend, desk } = await openedDesk();
    await desk.setCursor(150); // 02:30, inside the 02:00 bar
    expect(await desk.stepBar(-1)).toBe(true);
    await settle();
    expect(backend.named("jvr_set_cursor").at(-1)?.args.cursor).toBe(120);
    expect(await desk.stepBar(-1)).toBe(true);
    await settle();
    expect(backend.named("jvr_set_cursor").at(-1)?.args.cursor).toBe(60);
  });

  it("sends only the newest of quick cursor moves", async () => {
    const { backend, desk } = await openedDesk();
    const release = backend.gate("jvr_set_cursor");
    const first = desk.setCursor(5);
    await settle(); // the first move is at the backend now
    const moves = [desk.setCursor(6), desk.setCursor(7), desk.setCursor(8)];
    expect(desk.getState().playState?.cursor).toBe(8);
    release();
    await Promise.all([first, ...moves]);
    expect(backend.named("jvr_set_cursor").map((c) => c.args.cursor)).toEqual([5, 8]);
    expect(desk.getState().playState?.cursor).toBe(8);
  });
});

describe("opening an import's result", () => {
  it("is done for the import dialog once the desk shows the data, while the account is still on its way", async () => {
    const { backend, desk } = setup();
    const meta = await backend.call("jvr_open_tickbin", { path: "/data/eurusd.tickbin" });
    const release = backend.gate("jvr_get_account");
    let opened: boolean | null = null;
    void desk.csvDeskPort().openMeta(meta, "1h").then((v) => (opened = v));
    await settle();
    expect(desk.getState().project?.id).toBe((meta as { id: number }).id);
    expect(opened).toBe(true);
    expect(desk.getState().account).toBeNull();
    release();
    await settle();
    expect(desk.getState().account).not.toBeNull();
  });
});

describe("jumps", () => {
  it("seeks a typed UTC time to that instant and starts a session there", async () => {
    const { backend, desk } = await openedDesk();
    desk.openJumpDialog();
    desk.setJumpForm({ text: "2024-03-15 10:30" });
    await desk.submitJumpDialog(false);
    expect(backend.named("jvr_seek_ms").at(-1)?.args.timeMs).toBe(Date.UTC(2024, 2, 15, 10, 30));
    await settle();
    const s = desk.getState();
    // The tick at 10:30 is revealed: it is the one shown and the one an order fills at.
    expect(s.playState?.cursor).toBe(631);
    expect(s.cursorTimeMs).toBe(Date.UTC(2024, 2, 15, 10, 30));
    expect(s.jumpDialogOpen).toBe(false);
    expect(s.session).toMatchObject({ startMs: Date.UTC(2024, 2, 15, 10, 30), endMs: TWO_DAYS.at(-1)!.timeMs, hideFuture: true });
    expect(deskReadiness(s).canPlay).toBe(true);
  });

  it("resets to latest just past the end and refuses a time further out", async () => {
    const { backend, desk } = await openedDesk();
    const last = TWO_DAYS.at(-1)!.timeMs;
    await desk.jumpToTime(last + 500);
    let s = desk.getState();
    expect(s.notice).toBeNull();
    expect(backend.named("jvr_set_cursor").at(-1)?.args.cursor).toBe(TWO_DAYS.length);
    expect(s.session).toBeNull();
    expect(s.positioned).toBe(false);

    await desk.jumpToTime(last + 2000);
    s = desk.getState();
    expect(s.notice?.text).toBe(
      "目标时间 2024-03-16 23:59:02.000 晚于当前行情文件范围（2024-03-15 00:00:00.000 → 2024-03-16 23:59:00.000）。请换用覆盖该时间段的数据文件后再跳转。",
    );
    // The refusal is on the notice line; the data it refused to move stays ready.
    expect(deskStatus(s)).toBe("ready");
  });

  it("refuses an unreadable typed time with the format message", async () => {
    const { desk } = await openedDesk();
    await desk.submitSeekBox("15/03/2024");
    expect(desk.getState().notice?.text).toBe("时间格式无效，请使用 ISO 8601 (UTC)");
  });

  it("stops a batch that crosses the session end at the end and ignores later account events", async () => {
    const { backend, desk } = await openedDesk("1m");
    desk.attach();
    desk.openSessionDialog();
    desk.setSessionForm({ startText: "2024-03-15 01:00", endText: "2024-03-15 01:05", timeframe: "1m" });
    await desk.startSession();
    const end = Date.UTC(2024, 2, 15, 1, 5);
    expect(desk.getState().session?.endMs).toBe(end);
    const ended: [number, number | undefined][] = [];
    desk.follow({ accountChanged() {}, cursorMoved() {}, projectReset() {}, sessionEnded: (id) => ended.push([id, desk.getState().playState?.cursor]) });
    await desk.playPause();
    expect(backend.named("jvr_play")).toHaveLength(1);
    const ticks = TWO_DAYS.slice(63, 67).map((t) => ({ ...t, projectId: 1 }));
    backend.emit("jvr://tick_batch", { projectId: 1, ticks });
    expect(desk.getState().liveTick?.idx).toBe(65); // 01:05 is the end itself
    await settle();
    const s = desk.getState();
    expect(s.cursorTimeMs).toBe(end);
    expect(s.playState?.playing).toBe(false);
    expect(backend.named("jvr_pause").length).toBeGreaterThan(0);
    // The tick at the end itself stays revealed: the desk stands on it.
    expect(backend.named("jvr_set_cursor").at(-1)?.args.cursor).toBe(66);
    expect(deskStatus(s)).toBe("ended");
    // The followers hear of the end once the desk stands there (a wave checkpoint is taken at it).
    expect(ended).toEqual([[s.session!.id, s.playState?.cursor]]);
    backend.emit("jvr://account_tick", { projectId: 1, idx: 66, timeMs: end + MIN, account: { balance: 1, equity: 1 } });
    expect(desk.getState().account?.balance).toBe(10000);
    // payloads of another project are ignored
    backend.emit("jvr://finished", 7);
    backend.emit("jvr://tick_batch", { projectId: 7, ticks });
    expect(desk.getState().liveTick).toBeNull();
  });
});

describe("what the chart and the views are told", () => {
  it("counts jumps of the cursor for the chart, never its steps or the stop at a session's end", async () => {
    const { desk } = await openedDesk();
    const jumps = () => desk.getState().cursorJumps;
    const cases: [string, () => Promise<unknown>, number][] = [
      ["a quick jump", () => desk.jumpToTime(Date.UTC(2024, 2, 15, 6)), 1],
      ["the seek box", () => desk.submitSeekBox("2024-03-15 08:00"), 1],
      ["a tick step", () => desk.stepTicks(1), 0],
      ["a bar step forward", () => desk.stepBar(1), 0],
      ["a bar step back", () => desk.stepBar(-1), 0],
      ["the scrub slider", () => desk.scrub(0.5), 1],
      ["back to the latest data", () => desk.jumpToTime(TWO_DAYS.at(-1)!.timeMs), 1],
    ];
    for (const [what, move, counted] of cases) {
      const before = jumps();
      await move();
      await settle();
      expect([what, jumps() - before]).toEqual([what, counted]);
    }
  });

  it("tells the views of played ticks and account events once a frame, and of anything else at once", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => delete frames[id - 1]);
    try {
      const { backend, desk } = await openedDesk("1m");
      desk.attach();
      let told = 0;
      let store = 0;
      desk.subscribeViews(() => told++);
      desk.subscribe(() => store++);
      for (let i = 0; i < 3; i++) {
        backend.emit("jvr://tick_batch", { projectId: 1, ticks: [{ ...TWO_DAYS[10 + i], projectId: 1 }] });
        backend.emit("jvr://account_tick", { projectId: 1, idx: 10 + i, timeMs: TWO_DAYS[10 + i].timeMs, account: { balance: 1, equity: 1 } });
      }
      // The desk itself is up to date at once, and so are the store's other listeners.
      expect(desk.getState().liveTick?.idx).toBe(12);
      expect(store).toBeGreaterThanOrEqual(6);
      expect(told).toBe(0);
      frames.splice(0).forEach((f) => f?.(0));
      expect(told).toBe(1);
      // A change of another kind is drawn at once, with the ticks before it.
      backend.emit("jvr://tick_batch", { projectId: 1, ticks: [{ ...TWO_DAYS[13], projectId: 1 }] });
      desk.setNotice("x");
      expect(told).toBe(2);
      frames.splice(0).forEach((f) => f?.(0));
      expect(told).toBe(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("session dialog", () => {
  async function tryForm(form: Record<string, unknown>) {
    const ctx = await openedDesk();
    ctx.desk.openSessionDialog();
    ctx.desk.setSessionForm(form);
    await ctx.desk.startSession();
    return ctx.desk.getState();
  }

  it.each([
    [{ startText: "2024-03-15 09:00", endText: "2024-03-15 09:00" }, "结束时间必须晚于开始时间。"],
    [{ startText: "2024-03-15 10:00", endText: "2024-03-15 09:00" }, "结束时间必须晚于开始时间。"],
    [{ startText: "yesterday", endText: "2024-03-15 09:00" }, "复盘时间格式不正确，请使用 2024-03-15 09:00 这样的格式。"],
    [{ startText: "2024-03-14 23:59:58", endText: "2024-03-15 09:00" }, "会话开始时间 2024-03-14 23:59:58.000 早于当前行情文件范围"],
    [{ startText: "2024-03-15 09:00", endText: "2024-03-18 09:00" }, "会话结束时间 2024-03-18 09:00:00.000 晚于"],
  ])("refuses %o", async (form, message) => {
    const s = await tryForm(form);
    expect(s.session).toBeNull();
    expect(s.notice?.text.startsWith(message)).toBe(true);
  });

  it.each([
    ["800", 500],
    ["abc", 0],
    ["12.6", 13],
    ["-4", 0],
  ])("stores warm-up %s as %i", async (warmup, stored) => {
    const s = await tryForm({ startText: "2024-03-15 09:00", endText: "2024-03-15 18:00", warmupBars: warmup });
    expect(s.session?.warmupBars).toBe(stored);
  });

  it("accepts a start in the data's first second and clamps it", async () => {
    const ctx = await openedDesk();
    ctx.desk.openSessionDialog();
    ctx.desk.setSessionForm({ startText: "2024-03-15 00:00:00", endText: "2024-03-15 02:00" });
    await ctx.desk.startSession();
    expect(ctx.desk.getState().session?.startMs).toBe(T0);
    expect(ctx.backend.named("jvr_pause").length).toBeGreaterThan(0);
  });

  it("loads a saved session without the hide-future flag with real replay on, and drops one before the data", async () => {
    const { backend, desk } = setup();
    backend.projectStates.set("/data/eurusd.tickbin", {
      ui: { session: { granularity: "15m", startMs: T0 + 60 * MIN, endMs: T0 + 120 * MIN, warmupBars: 900 } },
    });
    await desk.openPath("/data/eurusd.tickbin");
    await settle();
    expect(desk.getState().session).toMatchObject({ hideFuture: true, randomStart: false, warmupBars: 500, symbol: "EURUSD" });
    backend.projectStates.set("/data/eurusd.tickbin", { ui: { session: { granularity: "15m", startMs: 0, endMs: T0 - 1000 } } });
    await desk.openPath("/data/eurusd.tickbin");
    await settle();
    expect(desk.getState().session).toBeNull();
  });

  it("toggling real replay keeps the interval and renews the id", async () => {
    const ctx = await openedDesk();
    ctx.desk.openSessionDialog();
    ctx.desk.setSessionForm({ startText: "2024-03-15 09:00", endText: "2024-03-15 18:00" });
    await ctx.desk.startSession();
    const before = ctx.desk.getState().session!;
    ctx.backend.now += 1000;
    await ctx.desk.toggleRealReplay();
    const after = ctx.desk.getState().session!;
    expect(after).toEqual({ ...before, id: before.id + 1000, hideFuture: false });
    expect(deskProgress(ctx.desk.getState())).toBe(0);
  });
});

describe("failures that must leave the desk as it was", () => {
  const refuseCursor = (backend: FakeReplayBackend) =>
    backend.overrides.set("jvr_set_cursor", () => {
      throw "cursor refused";
    });

  it.each([
    [
      "the session dialog's start",
      async (desk: ReplayDeskStore) => {
        desk.openSessionDialog();
        desk.setSessionForm({ startText: "2024-03-15 09:00", endText: "2024-03-15 18:00" });
        await desk.startSession();
      },
    ],
    [
      "the jump dialog's submit",
      async (desk: ReplayDeskStore) => {
        desk.openJumpDialog();
        desk.setJumpForm({ text: "2024-03-15 09:00" });
        await desk.submitJumpDialog(true);
      },
    ],
  ])("a refused cursor move during %s sets no session and shows the error", async (_name, start) => {
    const { backend, desk } = await openedDesk();
    refuseCursor(backend);
    await start(desk);
    await settle();
    const s = desk.getState();
    expect(s.session).toBeNull();
    expect(s.notice).toEqual({ text: "cursor refused", error: true });
    // page and backend agree on the cursor again, and nothing plays
    expect(s.playState?.cursor).toBe(0);
    expect(s.playState?.playing).toBe(false);
    expect(deskReadiness(s).canPlay).toBe(false);
    expect(s.jumpInput).toBe("2024-03-15 00:00:00");
    expect(backend.named("jvr_play")).toHaveLength(0);
  });

  it("every open starts at the settings' speed, and a refused speed does not fail the open", async () => {
    const { backend, desk } = setup({ "/a.tickbin": TWO_DAYS, "/b.tickbin": TWO_DAYS, "/c.tickbin": TWO_DAYS });
    backend.overrides.set("jvr_get_app_settings", () => ({ defaultPlaybackSpeed: 2 }));
    desk.attach();
    expect(await desk.openPath("/a.tickbin")).toBe(true);
    expect(desk.getState().playState?.speed).toBe(2);
    await desk.setSpeed(50);
    expect(await desk.openPath("/b.tickbin")).toBe(true);
    expect(desk.getState().playState?.speed).toBe(2);
    backend.overrides.set("jvr_set_speed", () => {
      throw "speed refused";
    });
    expect(await desk.openPath("/c.tickbin")).toBe(true);
    await settle();
    const s = desk.getState();
    expect(s.project?.path).toBe("/c.tickbin");
    expect(s.playState?.speed).toBe(1); // the backend's, which it kept
    expect(s.notice).toBeNull();
  });

  it("a failing or cancelled file dialog leaves an open desk ready, with a plain notice", async () => {
    const backend = new FakeReplayBackend();
    backend.files.set("/data/eurusd.tickbin", { symbol: "EURUSD", ticks: TWO_DAYS });
    let answer: () => Promise<string | null> = async () => null;
    const desk = new ReplayDeskStore(backend.deps({ pickFile: () => answer() }));
    await desk.openPath("/data/eurusd.tickbin", { timeframe: "1h" });
    await settle();
    await desk.openFileDialog();
    expect(deskStatus(desk.getState())).toBe("ready");
    answer = async () => {
      throw "shell operation dialog.open is not available without a window";
    };
    await desk.openFileDialog();
    const s = desk.getState();
    expect(s.project?.path).toBe("/data/eurusd.tickbin");
    expect(deskStatus(s)).toBe("ready");
    expect(s.notice).toEqual({ text: "无法打开文件对话框，当前行情保持不变：shell operation dialog.open is not available without a window", error: false });
  });
});

describe("equity curve", () => {
  it("each exact advance of bar playback adds the account it refreshed as a point", async () => {
    const { backend, desk } = await openedDesk();
    let equity = 10000;
    backend.overrides.set("jvr_get_account", () => ({ balance: 10000, equity: (equity += 5), lastTickMs: null, lastBid: null, lastAsk: null }));
    await desk.setCursor(2);
    await settle();
    // a plain move starts the curve again at the account it brought, at the last tick revealed
    expect(desk.getState().equityCurve).toEqual([{ timeMs: T0 + MIN, equity: 10005, balance: 10000 }]);
    await desk.stepBar(1);
    await desk.stepBar(1);
    await settle();
    const curve = desk.getState().equityCurve;
    expect(curve.map((p) => p.equity)).toEqual([10005, 10010, 10015]);
    expect(curve.map((p) => p.timeMs)).toEqual([T0 + MIN, T0 + 59 * MIN, T0 + 119 * MIN]);
  });
});

describe("wave settings of the open project", () => {
  it("writes no wave until the first edit, then the normalised record; a refused edit leaves it", async () => {
    const { desk } = await openedDesk();
    const written = () => buildUiObject({ ...desk.getState() });
    expect("wave" in written()).toBe(false);
    expect(desk.editWave({ type: "setDisplayEnabled", enabled: true })).toBe(true);
    expect(written().wave).toMatchObject({ settingsVersion: 3, displayEnabled: true, ruleset: "classic-v1" });
    const before = written().wave;
    expect(desk.editWave({ type: "upsertConstraint", item: { id: "x", strength: "soft", target: { kind: "pattern", patternType: "zigzag" } } })).toBe(false);
    expect(desk.getState().notice?.text).toBe("Wave constraint is invalid");
    expect(written().wave).toBe(before);
  });
});

describe("tick view", () => {
  it("is entered only where it is offered and left for the base timeframe", async () => {
    const { desk } = await openedDesk("1h");
    expect(desk.getState().tickTraceEnabled).toBe(true);
    desk.setTickView(true);
    expect([desk.getState().viewTimeframe, desk.getState().baseTimeframe, desk.getState().advanceMode]).toEqual(["tick", "1h", "tick"]);
    desk.setTickView(false);
    expect([desk.getState().viewTimeframe, desk.getState().advanceMode]).toEqual(["1h", "bar"]);
    desk.setTickView(true);
    desk.chooseTimeframe("1h"); // the menu's base timeframe also leaves it
    expect(desk.getState().viewTimeframe).toBe("1h");
  });

  it("stays on the bars for a file whose record does not offer it", async () => {
    const { backend, desk } = setup();
    backend.projectStates.set("/data/eurusd.tickbin", { ui: { tickTraceEnabled: false } });
    await desk.openPath("/data/eurusd.tickbin", { timeframe: "1h" });
    await settle();
    desk.setTickView(true);
    expect(desk.getState().viewTimeframe).toBe("1h");
  });
});
