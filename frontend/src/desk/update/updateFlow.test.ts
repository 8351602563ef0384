import { describe, expect, it, vi } from "vitest";
import { setLang } from "../../i18n";
import {
  CACHED_UPDATE_KEY,
  COMMAND_WAIT_MS,
  PROGRESS_EVENT,
  START_CHECK_DELAY_MS,
  UpdateFlow,
  formatUpdateSize,
  isNewerVersion,
  shownUpdateError,
  updateErrorText,
  updateIsKnown,
} from "./updateFlow";

const PACKAGE = { version: "0.3.0", downloadUrl: "https://x.example/s.exe", fileName: "s.exe", fileSize: 2048, sha256: "a".repeat(64), signature: "c2ln" };
const AVAILABLE = { currentVersion: "0.2.159", latestVersion: "0.3.0", updateAvailable: true, channel: "stable", releaseNotes: "notes", publishedAt: null, mandatory: false, package: PACKAGE };
const LATEST = { ...AVAILABLE, latestVersion: "0.2.159", updateAvailable: false, package: null };

type Reply = unknown | ((args: Record<string, unknown> | undefined) => Promise<unknown>);

/** A flow whose backend answers from `replies`, with timers the test fires by hand. */
function fixture(replies: Record<string, Reply>, { inShell = true, stored }: { inShell?: boolean; stored?: string } = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const store = new Map<string, string>(stored ? [[CACHED_UPDATE_KEY, stored]] : []);
  const timers: { ms: number; task: () => void; live: boolean }[] = [];
  let progress: ((p: unknown) => void) | null = null;
  const flow = new UpdateFlow({
    call: (name, args) => {
      calls.push([name, args]);
      const r = replies[name];
      if (typeof r === "function") return (r as (a: unknown) => Promise<unknown>)(args);
      if (r instanceof Error) return Promise.reject(r.message);
      return Promise.resolve(r ?? null);
    },
    listen: (event, handler) => {
      if (event === PROGRESS_EVENT) progress = handler;
      return Promise.resolve(() => {});
    },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v), removeItem: (k) => void store.delete(k) },
    now: () => 1_700_000_000_000,
    inShell: () => inShell,
    setTimer: (task, ms) => {
      const t = { ms, task, live: true };
      timers.push(t);
      return () => void (t.live = false);
    },
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  /** Fires the live timers set for `ms`. */
  const fire = (ms: number) => timers.filter((t) => t.live && t.ms === ms).forEach((t) => ((t.live = false), t.task()));
  const names = () => calls.map(([n]) => n);
  return { flow, calls, names, store, flush, fire, emit: (p: unknown) => progress?.(p) };
}

describe("the start sequence", () => {
  it("shows a failed last installation and does not check", async () => {
    const f = fixture({ jvr_get_update_handoff_status: { state: "installer_failed", exitCode: 2, error: null } });
    await f.flow.start();
    const s = f.flow.getState();
    expect(s.status).toBe("install-error");
    expect(s.error).toBe("更新安装未完成（installer_failed，退出码 2）。");
    expect(s.dialogOpen).toBe(true);
    expect(f.names()).toEqual(["jvr_get_update_handoff_status"]);
    expect(f.calls[0][1]).toEqual({ handoffId: null });

    // the helper's English detail goes to the log; the dialog keeps to the page's own sentence
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const g = fixture({ jvr_get_update_handoff_status: { state: "recovery_app_started", exitCode: 1, error: "installer failed; recovery application started as pid 9" } });
    await g.flow.start();
    expect(g.flow.getState().error).toBe("更新安装未完成（recovery_app_started，退出码 1）。");
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("recovery application started as pid 9"));
    warn.mockRestore();
    const h = fixture({ jvr_get_update_handoff_status: { state: "relaunch_failed" } });
    await h.flow.start();
    expect(h.flow.getState().error).toBe("更新安装未完成（relaunch_failed，退出码 未知）。");
  });

  it.each([
    ["finds nothing", LATEST, "no-update", false],
    ["finds an update", AVAILABLE, "available", true],
    ["fails", new Error("UPDATE.CHECK_NETWORK: timeout while contacting x"), "error", false],
  ])("runs a silent check after the delay that %s", async (_name, reply, status, opened) => {
    const f = fixture({ jvr_get_update_handoff_status: { state: "installer_succeeded" }, jvr_check_update: reply });
    const started = f.flow.start();
    await f.flush();
    expect(f.names()).toEqual(["jvr_get_update_handoff_status"]);
    f.fire(START_CHECK_DELAY_MS);
    await started;
    expect(f.calls[1]).toEqual(["jvr_check_update", { request: { channel: "stable", manifestUrl: null } }]);
    const s = f.flow.getState();
    expect(s.status).toBe(status);
    expect(s.dialogOpen).toBe(opened);
    if (status === "error") expect(s.error).toBe("无法连接更新服务器。");
    expect(f.store.has(CACHED_UPDATE_KEY)).toBe(status === "available");
  });

  it("runs once, and never outside the desktop shell", async () => {
    const f = fixture({ jvr_get_update_handoff_status: new Error("no") });
    const first = f.flow.start();
    await f.flow.start();
    await f.flush();
    f.fire(START_CHECK_DELAY_MS);
    await first;
    expect(f.names()).toEqual(["jvr_get_update_handoff_status", "jvr_check_update"]);

    const outside = fixture({}, { inShell: false });
    await outside.flow.start();
    expect(outside.names()).toEqual([]);
    await outside.flow.check({ showDialog: true });
    expect(outside.names()).toEqual(["jvr_check_update"]);
  });
});

describe("the cached update", () => {
  const stored = JSON.stringify({ savedAtMs: 1, result: AVAILABLE });

  it("is offered until the running version has reached it", () => {
    const f = fixture({}, { stored });
    expect(updateIsKnown(f.flow.getState())).toBe(true);
    f.flow.setRunningVersion("0.2.159");
    expect(updateIsKnown(f.flow.getState())).toBe(true);
    f.flow.setRunningVersion("0.3.0");
    expect(updateIsKnown(f.flow.getState())).toBe(false);
    expect(f.store.has(CACHED_UPDATE_KEY)).toBe(false);
  });

  it("ignores unreadable or offer-less records and becomes the offer when the dialog opens", () => {
    for (const bad of ["{", JSON.stringify({ result: LATEST }), JSON.stringify({ result: { ...AVAILABLE, package: { fileSize: 1 } } })]) {
      expect(updateIsKnown(fixture({}, { stored: bad }).flow.getState())).toBe(false);
    }
    const f = fixture({}, { stored });
    f.flow.openDialog();
    expect(f.flow.getState().status).toBe("available");
    expect(f.flow.getState().info?.latestVersion).toBe("0.3.0");
  });

  it("is dropped by a check that finds no update", async () => {
    const f = fixture({ jvr_check_update: LATEST }, { stored });
    await f.flow.check({ showDialog: true });
    expect(f.store.has(CACHED_UPDATE_KEY)).toBe(false);
    expect(f.flow.getState().dialogOpen).toBe(true);
  });
});

describe("download and install", () => {
  it("downloads with progress, hands off and asks the application to exit", async () => {
    const downloaded = { version: "0.3.0", path: "/u/s.exe", fileName: "s.exe", fileSize: 2048, sha256: "a".repeat(64), downloadedAtMs: 5, signature: "c2ln" };
    let finish!: (v: unknown) => void;
    const f = fixture({
      jvr_check_update: AVAILABLE,
      jvr_download_update: downloaded,
      jvr_install_update: { handoffId: "1-2-0.3.0", version: "0.3.0", helperPid: 7, state: "ready" },
      jvr_finish_update_exit: () => new Promise((r) => (finish = r)),
    });
    await f.flow.check();
    const run = f.flow.downloadAndInstall();
    expect(f.flow.getState().progress).toEqual({ version: "0.3.0", downloadedBytes: 0, totalBytes: 2048, percent: 0, done: false, error: null });
    f.emit({ version: "0.3.0", downloadedBytes: 1024, totalBytes: 2048, percent: 50, done: false, error: null });
    expect(f.flow.getState().progress?.percent).toBe(50);
    await f.flush();
    await f.flush();
    expect(f.calls.find(([n]) => n === "jvr_download_update")?.[1]).toEqual({ package: PACKAGE });
    expect(f.calls.find(([n]) => n === "jvr_install_update")?.[1]).toEqual({ downloaded });
    expect(f.flow.getState()).toMatchObject({ status: "installing", phase: "exiting" });
    expect(f.calls.at(-1)).toEqual(["jvr_finish_update_exit", { handoffId: "1-2-0.3.0" }]);
    f.flow.closeDialog();
    expect(f.flow.getState().dialogOpen).toBe(true);
    // The application should have ended during that call.
    finish(null);
    await run;
    expect(f.flow.getState()).toMatchObject({ status: "install-error", phase: "idle", error: "旧版本未能正常退出，安装尚未开始。你可以直接重试，不需要重新下载。" });
    expect(f.flow.getState().downloaded).toEqual(downloaded);
  });

  it("gives up on a helper that does not answer in 12 s and keeps the download for a retry", async () => {
    const downloaded = { version: "0.3.0", path: "/u/s.exe" };
    const f = fixture({ jvr_check_update: AVAILABLE, jvr_download_update: downloaded, jvr_install_update: () => new Promise(() => {}) });
    await f.flow.check();
    await f.flow.download();
    const install = f.flow.install();
    expect(f.flow.getState().phase).toBe("preparing");
    f.fire(COMMAND_WAIT_MS);
    await install;
    expect(f.flow.getState()).toMatchObject({ status: "install-error", error: "更新接管程序没有响应，旧版本不会退出。", downloaded });
  });

  it("refuses work without a package or a download, and a progress error ends the download", async () => {
    const f = fixture({ jvr_download_update: () => new Promise(() => {}) });
    await f.flow.download();
    expect(f.flow.getState()).toMatchObject({ status: "error", error: "没有可下载的更新包。", dialogOpen: true });
    await f.flow.install();
    expect(f.flow.getState().error).toBe("更新包尚未下载完成。");

    const g = fixture({ jvr_check_update: AVAILABLE, jvr_download_update: () => new Promise(() => {}) });
    await g.flow.check();
    void g.flow.download();
    await g.flow.check();
    expect(g.names().filter((n) => n === "jvr_check_update")).toHaveLength(1);
    g.emit({ version: "0.3.0", downloadedBytes: 0, totalBytes: 2048, percent: null, done: true, error: "UPDATE.CHECKSUM_MISMATCH: expected a, got b" });
    expect(g.flow.getState()).toMatchObject({ status: "error", error: "UPDATE.CHECKSUM_MISMATCH: expected a, got b" });
  });
});

describe("texts and versions", () => {
  it.each([
    ["UPDATE.CHECK_NETWORK: timeout while contacting x", "无法连接更新服务器。"],
    ["UPDATE.CHECK_PARSE: missing field `version`", "更新信息暂时不可用，请稍后再试。"],
    ["UPDATE.SHA256_INVALID: sha256 must be 64 hex characters", "更新包信息不完整，已停止下载。"],
    ["UPDATE.CHECKSUM_MISMATCH: expected a, got b", "更新包完整性检查失败，已停止安装。"],
    ["UPDATE.URL_FORBIDDEN: update URLs must use HTTPS", "更新地址不安全，已停止下载。"],
    ["UPDATE.HELPER_EXITED: helper exited before acknowledgement (Some(1))", "更新接管程序提前退出，安装尚未开始。"],
    ["UPDATE.HANDOFF_NOT_READY: helper state is parent_exit_timeout", "更新交接确认失败，安装尚未开始。"],
    ["UPDATE.EXIT_TIMEOUT: x", "旧版本未能正常退出，安装尚未开始。你可以直接重试，不需要重新下载。"],
    ["wrapped UPDATE.CHECK_PARSE and UPDATE.CHECK_NETWORK", "无法连接更新服务器。"],
    ["UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key", "UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key"],
    ["", "更新失败。"],
  ])("%s is shown as %s", (message, shown) => expect(updateErrorText(message)).toBe(shown));

  it("shows a failure kept from before a language switch in the new language", () => {
    const kept = updateErrorText("UPDATE.CHECK_NETWORK: timeout");
    setLang("en");
    try {
      expect(shownUpdateError(kept)).toBe("Cannot reach the update server.");
      expect(shownUpdateError("UPDATE.SIGNATURE_INVALID: x")).toBe("UPDATE.SIGNATURE_INVALID: x");
    } finally {
      setLang("zh");
    }
    expect(shownUpdateError("Cannot reach the update server.")).toBe(kept);
  });

  it.each([
    [null, "未知大小"], [0, "未知大小"], [-5, "未知大小"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"], [3 * 1024 ** 3, "3.0 GB"], [2048 * 1024 ** 3, "2048.0 GB"],
  ])("size %s reads %s", (bytes, text) => expect(formatUpdateSize(bytes)).toBe(text));

  it("orders versions part by part", () => {
    expect(isNewerVersion("0.2.10", "0.2.9")).toBe(true);
    expect(isNewerVersion("0.2.9", "0.2.10")).toBe(false);
    expect(isNewerVersion("1.2", "1.2.0")).toBe(false);
    expect(isNewerVersion("1.2.0", "1.2")).toBe(false);
    expect(isNewerVersion("0.3.0-beta", "0.3.0")).toBe(false);
    expect(isNewerVersion("0.3.0-2", "0.3.0")).toBe(true);
  });
});
