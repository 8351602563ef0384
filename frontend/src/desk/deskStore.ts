// The replay desk's state and every operation that moves it: opening and
// closing data, restore at start, playback (backend ticks or page-driven bar
// steps), cursor moves, jumps and the replay session. The view renders a
// snapshot of this store; everything asynchronous checks that it still answers
// the newest request (open generation, move counter, bar-playback generation)
// and drops its result otherwise.
//
// The store is one class built in layers, one concern each: deskBase.ts (state,
// ports, notices), deskPreferences.ts, deskPlayback.ts (playback and cursor
// moves), deskDialogs.ts, and here opening, closing and restore; its state's
// shape and readings are in deskState.ts.
import { messageText } from "../lib/errors";
import { t } from "../i18n";
import { deskTexts } from "../i18n/replay";
import { CSV_IMPORT_MARKER_KEY, readLastOpenTarget, recordLastOpenTarget } from "./lastTarget";
import { initialSpeed } from "./playback";
import { CLOSED_SESSION_FORM, defaultSessionForm } from "./session";
import { formatInputTime, initialTimeframe } from "./time";
import { readStoredUi } from "./persist/readUi";
import { pathKey, type AccountSnapshot, type Granularity, type OpenProject, type PlayState } from "./types";
import { type DeskState, type OpenOptions, type ProjectFileRow, freshDeskFields, isNum, parseRoute, isProjectNotFound } from "./deskState";
import { DeskDialogs } from "./deskDialogs";
export { initialDeskState, withHeldOrders, deskStatus, deskReadiness, deskProgress, formatPercent } from "./deskState";
export type { DeskDeps, Notice, JumpForm, DeskState, AccountFollower, OpenOptions, DeskStatus, DeskReadiness, ExactAdvanceRisk } from "./deskState";

export class ReplayDeskStore extends DeskDialogs {
  // ---- mounting ----

  /** Subscribes to the playback events, reads the settings and schedules the restore at start. */
  attach(): () => void {
    const subs: [string, (p: unknown) => void][] = [
      ["jvr://tick_batch", (p) => this.live(() => this.onTickBatch(p))],
      ["jvr://tick", (p) => this.onTickBatch(p && typeof p === "object" ? { ...(p as object), ticks: [p] } : p)],
      ["jvr://account_tick", (p) => this.live(() => this.onAccountTick(p))],
      ["jvr://finished", (p) => this.onFinished(p)],
    ];
    let detached = false;
    for (const [name, handler] of subs) {
      this.deps.listen(name, handler).then(
        (stop) => (detached ? stop() : this.unlisteners.push(stop)),
        () => {},
      );
    }
    this.settingsRead = this.deps.call<Record<string, unknown>>("jvr_get_app_settings").then(
      (settings) => {
        if (!settings || typeof settings !== "object") return;
        this.settingsSpeed = initialSpeed(settings.defaultPlaybackSpeed);
        const patch: Partial<DeskState> = { deskSpeed: this.settingsSpeed };
        if (typeof settings.defaultGranularity === "string") patch.defaultTimeframe = settings.defaultGranularity;
        if (typeof settings.defaultOrderVolume === "number" && Number.isFinite(settings.defaultOrderVolume)) patch.defaultVolume = settings.defaultOrderVolume;
        if (typeof settings.autosaveSeconds === "number") patch.autosaveSeconds = settings.autosaveSeconds;
        this.set(patch);
        if (!this.state.project) this.rules.setDeskSound(!!settings.soundEnabled);
      },
      () => {},
    );
    if (!this.restoreDone && this.restoreTimer === null) {
      this.restoreTimer = setTimeout(() => {
        this.restoreTimer = null;
        void this.restoreAtStart();
      }, 0);
    }
    return () => {
      detached = true;
      for (const stop of this.unlisteners.splice(0)) stop();
      if (this.restoreTimer !== null) clearTimeout(this.restoreTimer);
      this.restoreTimer = null;
    };
  }

  // ---- opening and closing ----

  /** Every open ends here; resolves true when this open left a project open. */
  async open(opener: () => Promise<OpenProject>, options: OpenOptions = {}): Promise<boolean> {
    const generation = ++this.openGeneration;
    const current = () => generation === this.openGeneration;
    this.stopBarPlayback();
    this.set({ busy: true, notice: null, csvInterrupted: false });
    if (this.route.projectId !== null) {
      this.suppressRouteOpen = true;
      this.replaceRoute("/replay");
    }
    try {
      await this.closeCurrent();
      if (!current()) return false;
      this.resetProjectState();

      const project = await opener();
      if (!current()) {
        this.deps.call("jvr_close_tickbin", { projectId: project.id }).catch(() => {});
        return false;
      }
      this.takeProject(project, initialTimeframe(options.timeframe, project.firstMs, project.lastMs));
      recordLastOpenTarget(this.deps.storage, project, this.deps.now(), options.projectFilePath);
      this.replaceRoute(`/replay?projectId=${project.id}`);
      await this.loadOpenedProject(project, current);
      return current();
    } catch (error) {
      if (current()) {
        if (!options.suppressError) this.fail(error, `${t("replay.errorOpenPrefix")}: `);
        this.resetProjectState();
      }
      return false;
    } finally {
      if (current()) {
        this.set({ busy: false });
        this.suppressRouteOpen = false;
      }
    }
  }

  protected async closeCurrent(): Promise<void> {
    const open = this.state.project;
    if (!open) return;
    await this.deps.saveUi(open).catch(() => {});
    await this.deps.call("jvr_close_tickbin", { projectId: open.id }).catch(() => {});
  }

  protected resetProjectState(): void {
    this.stopBarPlayback();
    this.moveCounter++;
    for (const f of [...this.followers]) f.projectReset();
    this.set(freshDeskFields());
    this.rules.resetForProject();
  }

  protected takeProject(project: OpenProject, timeframe: Granularity): void {
    this.set({
      project,
      startupSnapshotOffered: false,
      baseTimeframe: timeframe,
      sessionForm: defaultSessionForm(project, timeframe),
      jumpForm: { ...this.state.jumpForm, timeframe },
    });
    this.setViewTimeframe(timeframe);
  }

  /** Steps 7 to 10 of an open: saved session, play state, tick page, cursor time, account. */
  protected async loadOpenedProject(project: OpenProject, current: () => boolean): Promise<void> {
    // The whole open counts as loading: what it sets up is what the record holds.
    this.set({ uiLoading: true });
    try {
      await this.loadOpenedProjectSteps(project, current);
    } finally {
      if (current()) this.set({ uiLoading: false });
    }
  }

  protected async loadOpenedProjectSteps(project: OpenProject, current: () => boolean): Promise<void> {
    const [record, play] = await Promise.all([
      this.deps.call<Record<string, unknown>>("jvr_get_project_state", { projectId: project.id }).catch(() => null),
      this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }).catch(() => null),
    ]);
    if (!current()) return;
    const stored = readStoredUi(record, {
      project,
      baseTimeframe: this.state.baseTimeframe,
      viewTimeframe: this.state.viewTimeframe,
      defaultTimeframe: this.state.defaultTimeframe,
      soundEnabled: this.state.practice.soundEnabled,
      now: this.deps.now(),
    });
    this.set({ ...stored.fields, session: stored.session, sessionForm: stored.sessionForm, baseTimeframe: stored.baseTimeframe });
    this.setViewTimeframe(stored.viewTimeframe);

    let cursor = 0;
    if (play) {
      cursor = play.cursor;
      // Every open starts at the settings' speed, not at the one the last project was left at.
      await this.settingsRead;
      if (!current()) return;
      let speed = this.settingsSpeed;
      if (Math.abs(speed - play.speed) > 1e-9) {
        // A refused speed leaves the backend's: the open itself goes on.
        const taken = await this.deps.call("jvr_set_speed", { projectId: project.id, speed }).then(
          () => true,
          () => false,
        );
        if (!current()) return;
        if (!taken) speed = play.speed;
      }
      this.set({ playState: { ...play, speed } });
      if (cursor > 0) this.bumpHistory();
    }
    await this.loadTickPage(project, cursor);
    if (!current()) return;
    const cursorTime = await this.timeAtCursor(project, cursor).catch(() => project.firstMs);
    if (!current()) return;
    this.set({ cursorTimeMs: cursorTime, jumpInput: formatInputTime(cursorTime ?? undefined) });

    await Promise.resolve(); // the account follows on the next task
    if (!current()) return;
    const account = await this.deps.call<AccountSnapshot>("jvr_get_account", { projectId: project.id }).catch(() => null);
    if (!current()) return;
    if (account) {
      const curve = this.state.equityCurve.length
        ? this.state.equityCurve
        : [
            {
              timeMs: isNum(account.lastTickMs) ? account.lastTickMs : (cursorTime ?? project.firstMs),
              equity: Number(account.equity ?? 0),
              balance: Number(account.balance ?? 0),
            },
          ];
      this.set({ account, equityCurve: curve });
    }
    this.bumpHistory();
  }

  openPath(path: string, options: OpenOptions = {}): Promise<boolean> {
    return this.open(() => this.deps.call<OpenProject>("jvr_open_tickbin", { path }), options);
  }

  openProjectFile(projectFilePath: string, options: OpenOptions = {}): Promise<boolean> {
    return this.open(() => this.deps.call<OpenProject>("jvr_open_project_file", { projectFilePath }), {
      ...options,
      projectFilePath,
    });
  }

  openSample(): Promise<boolean> {
    return this.open(() => this.deps.call<OpenProject>("jvr_open_sample"), { timeframe: "1h" });
  }

  /**
   * A new replay from the start of the data. When the data's record already holds
   * progress the user is asked first; the backend archives that record.
   */
  async openFresh(path: string, options: OpenOptions = {}): Promise<boolean> {
    const rows = await this.deps.call<ProjectFileRow[]>("jvr_list_project_files").catch(() => []);
    const key = pathKey(path);
    const row = (Array.isArray(rows) ? rows : []).find((r) => r.tickbinPath && pathKey(r.tickbinPath) === key);
    const progress = row && ((row.cursor ?? 0) > 0 || (row.tradeCount ?? 0) > 0 || (row.journalCount ?? 0) > 0);
    if (progress && !this.deps.confirm(deskTexts.freshConfirm)) return false;
    return this.open(() => this.deps.call<OpenProject>("jvr_open_tickbin_fresh", { path }), options);
  }

  /** The header's file dialog. */
  async openFileDialog(): Promise<void> {
    if (!this.deps.inShell()) {
      this.setNotice(deskTexts.browserNoFiles, false);
      return;
    }
    let path: string | null;
    try {
      path = await this.deps.pickFile({
        title: t("replay.dialogTitle"),
        filters: [
          { name: deskTexts.filterMarketData, extensions: ["tickbin", "csv"] },
          { name: deskTexts.filterTickBin, extensions: ["tickbin"] },
          { name: deskTexts.filterCsv, extensions: ["csv"] },
        ],
      });
    } catch (error) {
      // The open desk stays as it was: a plain notice, not the desk's error state.
      this.setNotice(deskTexts.dialogFailed + messageText(error), false);
      return;
    }
    if (!path) return;
    if (pathKey(path.trim()).endsWith(".csv")) {
      if (this.onCsvPicked) this.onCsvPicked(path);
      else this.setNotice(deskTexts.csvNotYet, false);
      return;
    }
    await this.openPath(path, { timeframe: this.state.defaultTimeframe });
  }

  async close(): Promise<void> {
    const generation = ++this.openGeneration;
    const open = this.state.project;
    this.stopBarPlayback();
    this.set({ busy: true, notice: null });
    this.suppressRouteOpen = true;
    this.replaceRoute("/replay");
    setTimeout(() => {
      if (generation === this.openGeneration) this.suppressRouteOpen = false;
    }, 0);
    if (open) {
      await this.deps.saveUi(open).catch(() => {});
      try {
        await this.deps.call("jvr_close_tickbin", { projectId: open.id });
      } catch (error) {
        if (!isProjectNotFound(error)) this.fail(error);
      }
    }
    if (generation !== this.openGeneration) return;
    this.resetProjectState();
    this.set({ jumpInput: "", busy: false, sessionForm: CLOSED_SESSION_FORM });
  }

  // ---- route ----

  protected replaceRoute(url: string): void {
    this.route = parseRoute(url.includes("?") ? url.slice(url.indexOf("?")) : "");
    this.deps.replaceRoute(url);
  }

  /** The view reports every change of the desk's address query. */
  routeChanged(search: string): void {
    this.route = parseRoute(search);
    const { projectId, intent } = this.route;
    if (intent && !this.handledIntents.has(intent)) {
      this.handledIntents.add(intent);
      this.restoreDone = true;
      this.set({ restoreSettled: true });
      this.replaceRoute("/replay");
      if (intent === "import-csv") setTimeout(() => void this.openFileDialog(), 0);
      else this.onFreePracticeIntent?.();
      return;
    }
    if (!intent) this.handledIntents.clear();
    if (projectId !== null && projectId !== this.state.project?.id && !this.suppressRouteOpen) {
      void this.openById(projectId);
    }
  }

  protected async openById(projectId: number): Promise<void> {
    if (this.byIdOpens.has(projectId)) return;
    this.byIdOpens.add(projectId);
    const generation = ++this.openGeneration;
    const current = () => generation === this.openGeneration;
    this.stopBarPlayback();
    this.set({ busy: true, notice: null });
    try {
      await this.closeCurrent();
      if (!current()) return;
      this.resetProjectState();
      const project = await this.deps.call<OpenProject>("jvr_get_meta", { projectId });
      if (!current()) return;
      this.takeProject(project, initialTimeframe(this.state.defaultTimeframe, project.firstMs, project.lastMs));
      recordLastOpenTarget(this.deps.storage, project, this.deps.now());
      await this.loadOpenedProject(project, current);
    } catch (error) {
      if (!current()) return;
      this.resetProjectState();
      if (isProjectNotFound(error)) this.replaceRoute("/replay");
      else this.fail(error, `${t("replay.errorOpenPrefix")}: `);
    } finally {
      this.byIdOpens.delete(projectId);
      if (current()) this.set({ busy: false });
    }
  }

  // ---- restore at start ----

  protected restoreBlocked(): boolean {
    return this.state.busy || this.state.project !== null || this.route.projectId !== null || this.route.intent !== null;
  }

  async restoreAtStart(): Promise<void> {
    if (this.restoreDone) return;
    this.restoreDone = true;
    try {
      await this.restoreLastReplay();
    } finally {
      this.set({ restoreSettled: true });
    }
  }

  protected async restoreLastReplay(): Promise<void> {
    if (this.restoreBlocked()) return;
    const storage = this.deps.storage;
    if (storage.getItem(CSV_IMPORT_MARKER_KEY) !== null) {
      storage.removeItem(CSV_IMPORT_MARKER_KEY);
      this.set({ csvInterrupted: true, notice: { text: deskTexts.csvInterrupted, error: false, action: "viewImports" } });
      return;
    }
    this.set({ restoring: true });
    try {
      // Restoring continues the stored replay: always open with the saved project state.
      const target = readLastOpenTarget(storage);
      if (target?.tickbinPath && (await this.openPath(target.tickbinPath, { timeframe: "1m", projectFilePath: target.projectFilePath, suppressError: true }))) return;
      if (target?.projectFilePath && (await this.openProjectFile(target.projectFilePath, { timeframe: "1m", suppressError: true }))) return;
      if (this.restoreBlocked()) return;

      const rows = (await this.deps.call<ProjectFileRow[]>("jvr_list_project_files")).filter((r) => !r.missingTickbin);
      if (this.restoreBlocked()) return;
      const key = (p?: string) => (p ? pathKey(p) : null);
      const wantFile = key(target?.projectFilePath);
      const wantData = key(target?.tickbinPath);
      const row =
        rows.find((r) => wantFile && key(r.projectFilePath) === wantFile) ??
        rows.find((r) => wantData && key(r.tickbinPath) === wantData) ??
        [...rows].sort((a, b) => (b.updatedAtMs ?? 0) - (a.updatedAtMs ?? 0))[0];
      if (!row) return;
      if (row.tickbinPath && (await this.openPath(row.tickbinPath, { timeframe: "1m", projectFilePath: row.projectFilePath }))) return;
      if (this.restoreBlocked()) return;
      if (row.projectFilePath) await this.openProjectFile(row.projectFilePath, { timeframe: "1m" });
    } catch {
      // a restore that cannot run leaves the empty desk
    } finally {
      this.set({ restoring: false });
    }
  }

  /** The route left "/replay" while playing: pause, keeping bar playback's playing flag. */
  async leaveRoute(): Promise<void> {
    if (!this.state.playState?.playing) return;
    if (this.state.advanceMode === "bar") this.stopBarPlayback(true);
    try {
      await this.pause();
    } catch (error) {
      this.patchPlay({ playing: false });
      console.warn("pause on leaving the desk failed", error);
    }
  }
}
