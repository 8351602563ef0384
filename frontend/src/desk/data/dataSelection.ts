// The desk's data selection: the local data list and the free practice
// catalogue behind the header's data menu, choosing an entry, the free
// download, the offer of a fuller installed package and the startup snapshot.
// It reaches the desk only through `DeskLink` (the desk store fits it).
import { EVENTS } from "../../lib/commands";
import { messageText } from "../../lib/errors";
import { dataMenuTexts as T } from "../../i18n/dataMenu";
import { deskTexts } from "../../i18n/replay";
import type { DeskState, OpenOptions } from "../deskStore";
import type { TradingSnapshot } from "../deskPorts";
import type { KeyValueStore } from "../lastTarget";
import { isTickPackagePath, type OpenProject } from "../types";
import { importSources } from "../../lib/localData/importSources";
import {
  FREE_MANIFEST_URL,
  freePracticeProducts,
  offeredProducts,
  readProgress,
  selectedProduct,
  selectionAfterLoad,
  type DownloadProgress,
} from "./catalogue";
import { buildChoices, currentChoice, type DataChoice } from "./choices";
import { fullerPackage } from "./fullerPackage";
import { LocalDataList } from "./localDataList";
import { isObj, originalProduct, readLocalDataFiles, readProducts, type DataCenterProduct, type LocalDataFile } from "./records";
import { readSnapshot, SNAPSHOT_INTERVAL_MS, writeSnapshot, type SnapshotBar, type StartupSnapshot } from "./snapshot";

export const LOCAL_REFRESH_DELAY_MS = 600;
export const FULLER_CHECK_DELAY_MS = 900;

export interface DataSelectionDeps {
  call<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  storage: KeyValueStore;
  now(): number;
  confirm(text: string): boolean;
  inShell(): boolean;
}

/** What the selection uses of the desk. */
export interface DeskLink {
  getState(): DeskState;
  subscribe(listener: () => void): () => void;
  open(opener: () => Promise<OpenProject>, options?: OpenOptions): Promise<boolean>;
  openProjectFile(projectFilePath: string, options?: OpenOptions): Promise<boolean>;
  setNotice(text: string | null, error?: boolean): void;
}

export interface DataSelectionState {
  localFiles: LocalDataFile[];
  /** Source file names of imported data, by data path: what tells two imports of one symbol apart. */
  importSources: ReadonlyMap<string, string>;
  /** The catalogue's free practice products. */
  catalogue: DataCenterProduct[];
  catalogueLoading: boolean;
  /** The last catalogue load could not reach the data service and found nothing stored. */
  catalogueUnreachable: boolean;
  selectedSymbol: string;
  /** Progress by symbol while this desk downloads it. */
  downloads: Record<string, DownloadProgress>;
  /** A fuller installed package for the open tick-package project. */
  fuller: { projectId: number; row: LocalDataFile } | null;
  snapshot: StartupSnapshot | null;
  menuOpen: boolean;
  productListOpen: boolean;
}

/** Open positions or pending orders in the account snapshot. */
export function hasOpenTrades(account: DeskState["account"]): boolean {
  const a = account as TradingSnapshot | null;
  const positions = Array.isArray(a?.positions) ? a.positions : [];
  const orders = Array.isArray(a?.orders) ? a.orders : [];
  return positions.some((p) => p && p.closedAtMs == null && p.volume > 0) || orders.some((o) => o && o.status === "pending");
}

export class DataSelection {
  private state: DataSelectionState = {
    localFiles: [],
    importSources: new Map(),
    catalogue: [],
    catalogueLoading: false,
    catalogueUnreachable: false,
    selectedSymbol: "EURUSD",
    downloads: {},
    fuller: null,
    snapshot: null,
    menuOpen: false,
    productListOpen: false,
  };
  private readonly listeners = new Set<() => void>();
  private catalogueGeneration = 0;
  private watchedProjectId: number | null = null;
  private fullerTimer: ReturnType<typeof setTimeout> | null = null;
  private snapshotBars: { projectId: number; bars: readonly SnapshotBar[] } | null = null;
  private snapshotTimer: ReturnType<typeof setTimeout> | null = null;
  private snapshotDirty = false;

  constructor(
    private readonly deps: DataSelectionDeps,
    private readonly desk: DeskLink,
    private readonly localList: LocalDataList = new LocalDataList(),
  ) {
    this.state.localFiles = localList.get();
  }

  getState = (): DataSelectionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<DataSelectionState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // ---- mounting ----

  attach(): () => void {
    this.set({ snapshot: readSnapshot(this.deps.storage), localFiles: this.localList.get() });
    const stops: (() => void)[] = [];
    let detached = false;
    const subs: [string, (p: unknown) => void][] = [
      [EVENTS.dataCenterDownloadProgress, (p) => this.onProgress(p)],
      [EVENTS.localDataChanged, () => void this.refreshLocal()],
    ];
    for (const [name, handler] of subs) {
      this.deps.listen(name, handler).then(
        (stop) => (detached ? stop() : stops.push(stop)),
        () => {},
      );
    }
    stops.push(this.localList.subscribe(() => this.set({ localFiles: this.localList.get() })));
    stops.push(this.desk.subscribe(() => this.onDeskChange()));
    const refreshTimer = setTimeout(() => void this.refreshLocal(), LOCAL_REFRESH_DELAY_MS);
    void this.loadCatalogue();
    this.onDeskChange();
    return () => {
      detached = true;
      clearTimeout(refreshTimer);
      this.clearTimers();
      for (const stop of stops.splice(0)) stop();
    };
  }

  private clearTimers(): void {
    if (this.fullerTimer !== null) clearTimeout(this.fullerTimer);
    if (this.snapshotTimer !== null) clearTimeout(this.snapshotTimer);
    this.fullerTimer = this.snapshotTimer = null;
  }

  async refreshLocal(): Promise<void> {
    await Promise.all([this.localList.refresh(this.deps.call), this.refreshSources()]);
  }

  private sourcesGeneration = 0;

  /** The import tasks name the source of each imported file; without them the menu shows less, never fails. */
  private async refreshSources(): Promise<void> {
    const generation = ++this.sourcesGeneration;
    try {
      const tasks = await this.deps.call<unknown>("jvr_list_csv_import_tasks");
      if (generation === this.sourcesGeneration && Array.isArray(tasks)) this.set({ importSources: importSources(tasks.filter(isObj)) });
    } catch {
      // the sources shown stay as they were
    }
  }

  // ---- catalogue ----

  async loadCatalogue(): Promise<void> {
    const generation = ++this.catalogueGeneration;
    const current = () => generation === this.catalogueGeneration;
    this.set({ catalogueLoading: true });
    try {
      const center = await this.deps.call<unknown>("jvr_get_data_center");
      const stored = isObj(center) && typeof center.endpoint === "string" ? center.endpoint.trim() : "";
      const endpoint = stored || FREE_MANIFEST_URL;
      let products = readProducts(center);
      let reached = true;
      try {
        const synced = await this.deps.call<unknown>("jvr_sync_data_center", { endpoint });
        if (isObj(synced) && Array.isArray(synced.products)) products = readProducts(synced);
      } catch {
        // the stored catalogue stands in
        reached = false;
      }
      if (!current()) return;
      const catalogue = freePracticeProducts(products);
      this.set({
        catalogue,
        selectedSymbol: selectionAfterLoad(catalogue, this.state.selectedSymbol),
        catalogueUnreachable: !reached && catalogue.length === 0,
      });
    } catch {
      if (current()) this.set({ catalogue: [] });
    } finally {
      if (current()) this.set({ catalogueLoading: false });
    }
  }

  offered(): DataCenterProduct[] {
    return offeredProducts(this.state.catalogue, this.deps.inShell());
  }

  selected(): DataCenterProduct | null {
    return selectedProduct(this.offered(), this.state.selectedSymbol);
  }

  selectSymbol(symbol: string): void {
    this.set({ selectedSymbol: symbol });
  }

  toggleProductList(open = !this.state.productListOpen): void {
    this.set({ productListOpen: open });
  }

  /** A route intent asks for free practice data. */
  openFreePractice(): void {
    this.set({ productListOpen: true, menuOpen: !!this.desk.getState().project });
    if (!this.state.catalogue.length) void this.loadCatalogue();
  }

  // ---- download ----

  private onProgress(payload: unknown): void {
    const progress = readProgress(payload);
    if (!progress || !this.state.downloads[progress.symbol]) return;
    this.set({ downloads: { ...this.state.downloads, [progress.symbol]: progress } });
  }

  private endDownload(symbol: string): void {
    const downloads = { ...this.state.downloads };
    delete downloads[symbol];
    this.set({ downloads });
  }

  /** Downloads a free product and opens it; without a product the catalogue is reloaded. */
  async download(product: DataCenterProduct | null = this.selected()): Promise<void> {
    if (!product) {
      await this.loadCatalogue();
      return;
    }
    if (this.deps.inShell() && !product.downloadUrl) {
      this.desk.setNotice(T.noManifest);
      void this.loadCatalogue();
      return;
    }
    const symbol = product.symbol;
    if (this.state.downloads[symbol]) return;
    this.set({
      downloads: {
        ...this.state.downloads,
        [symbol]: { symbol, downloadedBytes: 0, totalBytes: product.fileSize ?? null, percent: 0, status: "starting" },
      },
    });
    try {
      const reply = await this.deps.call<unknown>("jvr_download_data_center_product", { product: originalProduct(product) });
      const path = isObj(reply) && typeof reply.projectFilePath === "string" ? reply.projectFilePath.trim() : "";
      const opened = path ? await this.desk.openProjectFile(path, { timeframe: "1m" }) : false;
      if (!opened && !this.desk.getState().notice?.error) this.desk.setNotice(T.openedNothing);
    } catch (error) {
      this.desk.setNotice(T.downloadFailed + messageText(error));
    } finally {
      void this.refreshLocal();
      this.endDownload(symbol);
    }
  }

  // ---- the data menu ----

  choices(): DataChoice[] {
    const downloading: Record<string, number> = {};
    for (const [symbol, p] of Object.entries(this.state.downloads)) downloading[symbol] = p.percent ?? 0;
    const project = this.desk.getState().project;
    return buildChoices({
      rows: this.state.localFiles,
      products: this.offered(),
      downloading,
      currentSymbol: project?.symbol ?? this.selected()?.symbol ?? null,
      sources: this.state.importSources,
    });
  }

  current(choices: readonly DataChoice[] = this.choices()): DataChoice | null {
    return currentChoice(choices, this.desk.getState().project);
  }

  /** Opening the menu reads the list afresh: an import or download since the last read sends no event of its own. */
  setMenuOpen(open: boolean): void {
    const opening = open && !this.state.menuOpen;
    this.set({ menuOpen: open });
    if (opening) void this.refreshLocal();
  }

  /** Resolves true when the choice was acted on. */
  async choose(choice: DataChoice): Promise<boolean> {
    const desk = this.desk.getState();
    if (desk.busy || this.current()?.id === choice.id) return false;
    if (hasOpenTrades(desk.account) && !this.deps.confirm(deskTexts.switchConfirm)) return false;
    this.set({ selectedSymbol: choice.product?.symbol ?? choice.symbol, menuOpen: false });
    if (choice.kind === "free-m1") {
      await this.download(choice.product ?? null);
      return true;
    }
    const row = choice.row!;
    const timeframe = choice.kind === "local-free-m1" ? "1m" : desk.baseTimeframe;
    await this.desk.open(() => this.deps.call<OpenProject>("jvr_open_tickbin_fresh", { path: row.tickbinPath }), {
      timeframe,
      projectFilePath: row.projectFilePath,
    });
    return true;
  }

  // ---- fuller installed package ----

  private onDeskChange(): void {
    const project = this.desk.getState().project;
    const id = project?.id ?? null;
    if (id === this.watchedProjectId) return;
    this.watchedProjectId = id;
    if (this.fullerTimer !== null) clearTimeout(this.fullerTimer);
    this.fullerTimer = null;
    if (this.state.fuller) this.set({ fuller: null });
    if (project && isTickPackagePath(project.path)) {
      this.fullerTimer = setTimeout(() => {
        this.fullerTimer = null;
        void this.checkFuller(project);
      }, FULLER_CHECK_DELAY_MS);
    }
  }

  private async checkFuller(project: OpenProject): Promise<void> {
    let rows: LocalDataFile[];
    try {
      rows = readLocalDataFiles(await this.deps.call<unknown>("jvr_list_local_data_files_quick"));
    } catch {
      return;
    }
    if (this.desk.getState().project?.id !== project.id) return;
    const row = fullerPackage(rows, project);
    this.set({ fuller: row ? { projectId: project.id, row } : null });
  }

  /** The fuller package for the open project, if one was found. */
  fullerRow(): LocalDataFile | null {
    const f = this.state.fuller;
    return f && f.projectId === this.desk.getState().project?.id ? f.row : null;
  }

  async switchToFuller(): Promise<void> {
    const row = this.fullerRow();
    const desk = this.desk.getState();
    if (!row || desk.busy) return;
    await this.desk.open(() => this.deps.call<OpenProject>("jvr_open_tickbin_fresh", { path: row.tickbinPath }), {
      timeframe: desk.baseTimeframe,
    });
  }

  // ---- startup snapshot ----

  /** The chart reports the bars it shows; written at most once per interval, the latest bars winning. */
  noteBars(projectId: number, bars: readonly SnapshotBar[]): void {
    this.snapshotBars = { projectId, bars };
    if (!bars.length) return;
    if (this.snapshotTimer !== null) {
      this.snapshotDirty = true;
      return;
    }
    this.writeSnapshotNow();
  }

  private writeSnapshotNow(): void {
    this.snapshotDirty = false;
    const desk = this.desk.getState();
    const shown = this.snapshotBars;
    const project = desk.project;
    if (!project || !shown || shown.projectId !== project.id || !shown.bars.length) return;
    writeSnapshot(
      this.deps.storage,
      {
        symbol: project.symbol,
        digits: project.digits,
        granularity: desk.viewTimeframe,
        bars: shown.bars,
        balance: desk.account?.balance ?? null,
        equity: desk.account?.equity ?? null,
        cursorTimeMs: desk.liveTick?.timeMs ?? desk.cursorTimeMs,
      },
      this.deps.now(),
    );
    this.snapshotTimer = setTimeout(() => {
      this.snapshotTimer = null;
      if (this.snapshotDirty) this.writeSnapshotNow();
    }, SNAPSHOT_INTERVAL_MS);
  }
}
