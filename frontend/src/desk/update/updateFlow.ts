// The page's side of the software update: one shared state for the update
// dialog, the floating update button and the sidebar's dot. At start it asks
// whether the last installation attempt failed, then checks the stable
// channel in the background; the user downloads (with progress), and the
// installation is handed to the backend's update helper before the
// application exits. The backend checks, verifies and hands off; this is the
// state machine, its timers and the texts shown for the UPDATE error codes.
import { updateErrorRows, updateErrorTexts, updateTexts as T } from "../../i18n/update";
import { messageText } from "../../lib/errors";
import type { KeyValueStore } from "../lastTarget";

export const CACHED_UPDATE_KEY = "vomar.update.available.v1";
export const PROGRESS_EVENT = "jvr://update_download_progress";
export const START_CHECK_DELAY_MS = 2_500;
export const COMMAND_WAIT_MS = 12_000;
const FAILED_HANDOFF_STATES = [
  "parent_exit_timeout",
  "installer_launch_failed",
  "installer_failed",
  "installer_target_mismatch",
  "relaunch_failed",
  "recovery_app_started",
];

export type UpdateStatus =
  | "idle"
  | "checking"
  | "available"
  | "no-update"
  | "downloading"
  | "downloaded"
  | "installing"
  | "install-error"
  | "error";
export type InstallPhase = "idle" | "preparing" | "helper-ready" | "exiting";

/** The installer package as the backend describes it; passed back whole for the download. */
export interface UpdatePackage extends Record<string, unknown> {
  version: string;
  fileSize: number | null;
}

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  releaseNotes: string;
  package: UpdatePackage | null;
  raw: Record<string, unknown>;
}

export interface UpdateProgress {
  version: string;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
  done: boolean;
  error: string | null;
}

/** The downloaded record, kept whole for the install; `fileName` is shown. */
export type DownloadedUpdate = Record<string, unknown> & { fileName?: string };

export interface UpdateState {
  status: UpdateStatus;
  info: UpdateInfo | null;
  progress: UpdateProgress | null;
  downloaded: DownloadedUpdate | null;
  error: string | null;
  phase: InstallPhase;
  handoff: Record<string, unknown> | null;
  dialogOpen: boolean;
  cached: UpdateInfo | null;
  runningVersion: string | null;
  checkedAtMs: number | null;
}

export interface UpdateFlowDeps {
  call(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  storage: KeyValueStore;
  now(): number;
  inShell(): boolean;
  /** Runs `task` after `ms`; returns a cancel. */
  setTimer(task: () => void, ms: number): () => void;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const finiteOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

function normalizePackage(v: unknown): UpdatePackage | null {
  if (!isObj(v) || typeof v.version !== "string") return null;
  return { ...v, version: v.version, fileSize: finiteOrNull(v.fileSize) };
}

/** A check reply made safe to use; nothing usable gives null. */
export function normalizeUpdateInfo(v: unknown): UpdateInfo | null {
  if (!isObj(v)) return null;
  return {
    currentVersion: text(v.currentVersion),
    latestVersion: text(v.latestVersion),
    updateAvailable: v.updateAvailable === true,
    releaseNotes: text(v.releaseNotes),
    package: normalizePackage(v.package),
    raw: v,
  };
}

function normalizeProgress(v: unknown): UpdateProgress | null {
  if (!isObj(v)) return null;
  return {
    version: text(v.version),
    downloadedBytes: finiteOrNull(v.downloadedBytes) ?? 0,
    totalBytes: finiteOrNull(v.totalBytes),
    percent: finiteOrNull(v.percent),
    done: v.done === true,
    error: typeof v.error === "string" && v.error ? v.error : null,
  };
}

/** The stored update offer, when it still offers a package with a version. */
export function readCachedUpdate(storage: KeyValueStore): UpdateInfo | null {
  const raw = storage.getItem(CACHED_UPDATE_KEY);
  if (raw === null) return null;
  try {
    const stored: unknown = JSON.parse(raw);
    const info = isObj(stored) ? normalizeUpdateInfo(stored.result) : null;
    return info && info.updateAvailable && info.package ? info : null;
  } catch {
    return null;
  }
}

/** Whether `a` is newer than `b`: parts split at ".", "+" and "-", non-numbers 0, missing parts 0. */
export function isNewerVersion(a: string, b: string): boolean {
  const parts = (v: string) => v.split(/[.+-]/).map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

/** The text shown for a failure: the first known code in its message, else the message itself. */
export function updateErrorText(reason: unknown): string {
  const message = messageText(reason);
  for (const [codes, shown] of updateErrorTexts) {
    if (codes.some((c) => message.includes(c))) return shown;
  }
  return message || T.failed;
}

/** A kept failure text in the language of the moment (a text of neither table stays as it is). */
export function shownUpdateError(error: string): string {
  for (const rows of updateErrorRows) {
    const i = rows.findIndex(([, shown]) => shown === error);
    if (i >= 0) return updateErrorTexts[i][1];
  }
  return error;
}

/** "未知大小" for nothing; else B, KB, MB or GB (bytes whole, larger units with one decimal). */
export function formatUpdateSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return T.unknownSize;
  const units = ["B", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}

/** The update the surfaces offer: the last check's when it offers one, else the stored one. */
export function knownUpdate(s: UpdateState): UpdateInfo | null {
  return s.info?.updateAvailable ? s.info : s.cached;
}

export const updateIsKnown = (s: UpdateState) => !!knownUpdate(s)?.package;

export function shownVersion(s: UpdateState): string | null {
  const known = knownUpdate(s);
  return known?.latestVersion || known?.package?.version || null;
}

class Timeout extends Error {}

export class UpdateFlow {
  private state: UpdateState;
  private readonly listeners = new Set<() => void>();
  private started = false;
  private listening = false;

  constructor(private readonly deps: UpdateFlowDeps) {
    this.state = {
      status: "idle",
      info: null,
      progress: null,
      downloaded: null,
      error: null,
      phase: "idle",
      handoff: null,
      dialogOpen: false,
      cached: readCachedUpdate(deps.storage),
      runningVersion: null,
      checkedAtMs: null,
    };
  }

  getState = (): UpdateState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<UpdateState>) {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private dropCached() {
    this.deps.storage.removeItem(CACHED_UPDATE_KEY);
    this.set({ cached: null });
  }

  /** Keeps the running version and forgets a stored offer that is not newer than it. */
  setRunningVersion(version: string) {
    this.set({ runningVersion: version });
    const cached = this.state.cached;
    const offered = cached?.latestVersion || cached?.package?.version;
    if (offered && !isNewerVersion(offered, version)) this.dropCached();
  }

  /** Once per page, inside the desktop shell only: a failed last installation, else a silent check. */
  async start(): Promise<void> {
    if (this.started || !this.deps.inShell()) return;
    this.started = true;
    let last: unknown = null;
    try {
      last = await this.deps.call("jvr_get_update_handoff_status", { handoffId: null });
    } catch {
      // a failed status read does not keep the check from running
    }
    if (isObj(last) && typeof last.state === "string" && FAILED_HANDOFF_STATES.includes(last.state)) {
      const exitCode = typeof last.exitCode === "number" ? String(last.exitCode) : T.unknownExitCode;
      // the helper's own detail is written for the log, in its words, not for the dialog
      if (typeof last.error === "string" && last.error) console.warn(`update handoff ${last.state}: ${last.error}`);
      this.set({
        status: "install-error",
        phase: "idle",
        error: T.installUnfinished(last.state, exitCode),
        dialogOpen: true,
      });
      return;
    }
    await new Promise<void>((resolve) => this.deps.setTimer(resolve, START_CHECK_DELAY_MS));
    await this.check({ silent: true, showDialog: true });
  }

  private listen() {
    if (this.listening) return;
    this.listening = true;
    this.deps
      .listen(PROGRESS_EVENT, (payload) => {
        const progress = normalizeProgress(payload);
        if (!progress) return;
        if (progress.error) this.set({ progress, status: "error", error: progress.error });
        else this.set({ progress });
      })
      .catch(() => {
        this.listening = false;
      });
  }

  async check(options: { silent?: boolean; showDialog?: boolean } = {}): Promise<UpdateInfo | null> {
    const busy = this.state.status;
    if (busy === "checking" || busy === "downloading" || busy === "installing") return this.state.info;
    this.listen();
    this.set({ status: "checking", error: null });
    try {
      const info = normalizeUpdateInfo(await this.deps.call("jvr_check_update", { request: { channel: "stable", manifestUrl: null } }));
      const now = this.deps.now();
      if (info?.updateAvailable && info.package) {
        this.deps.storage.setItem(CACHED_UPDATE_KEY, JSON.stringify({ savedAtMs: now, result: info.raw }));
        this.set({
          info,
          checkedAtMs: now,
          downloaded: null,
          progress: null,
          status: "available",
          cached: info,
          dialogOpen: this.state.dialogOpen || options.showDialog !== false,
        });
      } else {
        this.deps.storage.removeItem(CACHED_UPDATE_KEY);
        this.set({
          info,
          checkedAtMs: now,
          downloaded: null,
          progress: null,
          status: "no-update",
          cached: null,
          dialogOpen: this.state.dialogOpen || (!!options.showDialog && !options.silent),
        });
      }
      return info;
    } catch (reason) {
      this.set({
        status: "error",
        error: updateErrorText(reason),
        dialogOpen: this.state.dialogOpen || (!options.silent && options.showDialog !== false),
      });
      return null;
    }
  }

  async download(): Promise<DownloadedUpdate | null> {
    if (!this.state.info?.package && this.state.cached?.package) this.set({ info: this.state.cached, status: "available" });
    const pkg = this.state.info?.package ?? this.state.cached?.package ?? null;
    if (!pkg) {
      this.set({ status: "error", error: T.noPackage, dialogOpen: true });
      return null;
    }
    this.listen();
    this.set({
      status: "downloading",
      error: null,
      downloaded: null,
      progress: { version: pkg.version, downloadedBytes: 0, totalBytes: pkg.fileSize, percent: 0, done: false, error: null },
      dialogOpen: true,
    });
    try {
      const downloaded = await this.deps.call("jvr_download_update", { package: pkg });
      const record = isObj(downloaded) ? (downloaded as DownloadedUpdate) : null;
      this.set({ downloaded: record, status: "downloaded" });
      return record;
    } catch (reason) {
      this.set({ status: "error", error: updateErrorText(reason) });
      return null;
    }
  }

  async downloadAndInstall(): Promise<void> {
    const s = this.state.status;
    if (s === "downloading" || s === "installing") return;
    const record = this.state.downloaded ?? (await this.download());
    if (record) await this.install();
  }

  private within<R>(promise: Promise<R>, message: string): Promise<R> {
    return new Promise<R>((resolve, reject) => {
      const cancel = this.deps.setTimer(() => reject(new Timeout(message)), COMMAND_WAIT_MS);
      promise.then(
        (v) => {
          cancel();
          resolve(v);
        },
        (e: unknown) => {
          cancel();
          reject(e);
        },
      );
    });
  }

  async install(): Promise<void> {
    const downloaded = this.state.downloaded;
    if (!downloaded) {
      this.set({ status: "error", error: T.notDownloaded, dialogOpen: true });
      return;
    }
    this.set({ status: "installing", phase: "preparing", handoff: null, error: null, dialogOpen: true });
    try {
      const handoff = await this.within(this.deps.call("jvr_install_update", { downloaded }), T.installWaitTimeout);
      const record = isObj(handoff) ? handoff : {};
      this.set({ handoff: record, phase: "helper-ready" });
      this.set({ phase: "exiting" });
      await this.within(this.deps.call("jvr_finish_update_exit", { handoffId: record.handoffId }), T.exitWaitTimeout);
      throw new Error(T.exitReturned);
    } catch (reason) {
      this.set({ status: "install-error", phase: "idle", error: updateErrorText(reason), dialogOpen: true });
    }
  }

  openDialog() {
    const s = this.state;
    if (s.status !== "install-error" && !s.info?.updateAvailable && s.cached) {
      this.set({ info: s.cached, status: "available" });
    }
    this.set({ dialogOpen: true });
  }

  closeDialog() {
    if (this.state.status === "downloading" || this.state.status === "installing") return;
    this.set({ dialogOpen: false });
  }
}
