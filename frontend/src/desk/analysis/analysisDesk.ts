// The analysis dialog's side of the desk: which tab shows, the data health
// report of the open project, the diagnostics export and the MT4/MT5
// trade-history imports. It follows the desk: a new project or a reloaded
// history asks for a fresh health report.
import { messageText } from "../../lib/errors";
import { analysisTexts as T, type AnalysisTab } from "../../i18n/analysis";
import { readCheckpoints } from "../wave/waveRecords";
import { isGranularity } from "../types";
import type { DeskDeps, DeskState, ReplayDeskStore } from "../deskStore";
import type { JournalEntry } from "../deskPorts";
import { closedTradesCsv, csvFileName, importJournalEntry, isPackRefusal, MAX_HEALTH_TICKS, addImport, normalizeImport, normalizeImports, type HealthReport } from "./analysisModel";

export interface DiagnosticsResult {
  path: string;
  recentErrorCount: number;
  recentLogCount: number;
  quarantinedFileCount: number;
}

export interface AnalysisUi {
  open: boolean;
  tab: AnalysisTab;
  health: HealthReport | null;
  healthLoading: boolean;
  healthNotice: string | null;
  diagnostics: DiagnosticsResult | null;
  zone: number;
}

export interface AnalysisDeps extends Pick<DeskDeps, "call" | "pickFile" | "inShell" | "now" | "random"> {
  addJournalEntry(entry: Omit<JournalEntry, "id">): void;
  /** Offers a generated file for download. */
  download(name: string, text: string, type: string): void;
  scheduleSave(): void;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export class AnalysisDesk {
  private ui: AnalysisUi = { open: false, tab: "report", health: null, healthLoading: false, healthNotice: null, diagnostics: null, zone: 0 };
  private readonly listeners = new Set<() => void>();
  private healthToken = 0;
  private seenProject: number | null = null;
  private seenReload = -1;

  constructor(
    private readonly desk: ReplayDeskStore,
    private readonly deps: AnalysisDeps,
  ) {}

  getUi = (): AnalysisUi => this.ui;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  private set(patch: Partial<AnalysisUi>): void {
    this.ui = { ...this.ui, ...patch };
    for (const l of this.listeners) l();
  }

  /** Follows the desk; returns the unsubscribe. */
  attach(): () => void {
    const check = () => this.deskChanged(this.desk.getState());
    check();
    return this.desk.subscribe(check);
  }

  private deskChanged(s: DeskState): void {
    const id = s.project?.id ?? null;
    if (id === this.seenProject && s.historyReload === this.seenReload) return;
    const newProject = id !== this.seenProject;
    this.seenProject = id;
    this.seenReload = s.historyReload;
    if (newProject) this.set({ health: null, healthNotice: null, diagnostics: null });
    if (id === null) {
      this.healthToken++;
      this.set({ healthLoading: false, open: false });
      return;
    }
    void this.refreshHealth(false);
  }

  /** Where showing goes first: the detached window takes it while the analysis is marked detached. */
  private detachedShow: ((tab: AnalysisTab) => boolean) | null = null;
  routeShow(route: ((tab: AnalysisTab) => boolean) | null): void {
    this.detachedShow = route;
  }

  show(tab: AnalysisTab = "report"): void {
    if (this.detachedShow?.(tab)) return;
    if (this.desk.getState().viewMode !== "workbench") this.desk.setViewMode("workbench");
    this.set({ open: true, tab });
  }
  close(): void {
    this.set({ open: false });
  }
  selectTab(tab: AnalysisTab): void {
    this.set({ tab });
  }
  setZone(minutes: number): void {
    this.set({ zone: minutes });
  }

  // ---- data health ----

  async refreshHealth(clearNotice = true): Promise<void> {
    const s = this.desk.getState();
    const project = s.project;
    if (!project) return;
    const token = ++this.healthToken;
    if (project.tickCount > MAX_HEALTH_TICKS) {
      this.set({ health: null, healthNotice: null, healthLoading: false });
      return;
    }
    if (clearNotice) this.desk.setNotice(null);
    this.set({ healthLoading: true });
    try {
      const report = await this.deps.call<HealthReport>("jvr_get_project_health", { projectId: project.id, granularity: s.baseTimeframe });
      if (token !== this.healthToken) return;
      this.set({ health: report, healthNotice: null, healthLoading: false });
    } catch (error) {
      if (token !== this.healthToken) return;
      const text = messageText(error);
      if (isPackRefusal(text)) this.set({ health: null, healthNotice: T.packNotice, healthLoading: false });
      else {
        this.set({ healthLoading: false });
        this.desk.setNotice(T.healthFailed(text));
      }
    }
  }

  // ---- tools ----

  exportClosedTrades(): void {
    const s = this.desk.getState();
    const csv = closedTradesCsv(s.account);
    if (csv === null) return;
    this.deps.download(csvFileName(s.project?.symbol, this.deps.now()), csv, "text/csv;charset=utf-8");
  }

  randomPosition(): Promise<void> {
    return this.desk.scrub(0.1 + 0.7 * this.deps.random());
  }

  addBookmark(): void {
    this.desk.addBookmark(T.bookmarkLabel);
  }

  /** Moves the chart to a stored wave checkpoint (the report's locate buttons). */
  navigateWaveCheckpoint(id: unknown): Promise<void> {
    const s = this.desk.getState();
    if (typeof id !== "string" || id.length < 1 || id.length > 128) return Promise.resolve();
    const checkpoint = readCheckpoints(s.keptUi.wave).items.find((c) => c.id === id);
    if (!checkpoint || !isGranularity(checkpoint.granularity)) return Promise.resolve();
    return this.desk.goToCheckpoint(checkpoint.cursorIndex, checkpoint.timeMs, checkpoint.granularity);
  }

  removeBookmark(id: number): void {
    const s = this.desk.getState();
    this.desk.setBookmarks(s.bookmarks.filter((b) => (b as { id?: unknown }).id !== id));
  }

  async jumpToCursor(cursor: number): Promise<void> {
    try {
      await this.desk.setCursor(cursor);
    } catch (error) {
      this.desk.setNotice(messageText(error));
    }
  }

  async exportDiagnostics(): Promise<void> {
    const project = this.desk.getState().project;
    try {
      const r = await this.deps.call<Partial<DiagnosticsResult>>("jvr_export_diagnostics", { projectId: project?.id ?? null });
      this.set({
        diagnostics: {
          path: typeof r?.path === "string" ? r.path : "",
          recentErrorCount: num(r?.recentErrorCount),
          recentLogCount: num(r?.recentLogCount),
          quarantinedFileCount: num(r?.quarantinedFileCount),
        },
      });
    } catch (error) {
      this.desk.setNotice(T.diagnosticsFailed(messageText(error)));
    }
  }

  async openDiagnosticsDir(): Promise<void> {
    try {
      await this.deps.call("jvr_open_diagnostics_dir");
    } catch (error) {
      this.desk.setNotice(T.openDiagnosticsFailed(messageText(error)));
    }
  }

  // ---- trade-history imports ----

  imports() {
    return normalizeImports(this.desk.getState().keptUi.externalTradeHistory, this.deps.now());
  }

  async importHistory(): Promise<void> {
    const s = this.desk.getState();
    if (!s.project || s.busy) return;
    const path = this.deps.inShell()
      ? await this.deps.pickFile({ title: T.importDialogTitle, filters: [{ name: T.importFilter, extensions: ["csv", "html", "htm", "txt"] }] })
      : "web-mt-history.html";
    if (!path) return;
    this.desk.setBusy(true);
    this.desk.setNotice(null);
    try {
      const reply = await this.deps.call<unknown>("jvr_import_trade_history", { path, timezoneOffsetMinutes: this.ui.zone });
      const next = normalizeImport(reply, this.deps.now());
      if (!next) throw new Error("empty reply");
      this.desk.setExternalTradeHistory(addImport(this.imports(), next));
      this.deps.addJournalEntry(importJournalEntry(next));
      this.set({ open: true, tab: "tools" });
      this.deps.scheduleSave();
    } catch (error) {
      this.desk.setNotice(T.importFailed(messageText(error)));
    } finally {
      this.desk.setBusy(false);
    }
  }

  removeImport(index: number): void {
    const list = this.imports();
    if (index < 0 || index >= list.length) return;
    this.desk.setExternalTradeHistory(list.filter((_, i) => i !== index));
    this.deps.scheduleSave();
  }
}
