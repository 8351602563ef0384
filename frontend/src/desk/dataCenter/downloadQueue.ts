// The page's queue of product downloads: products are queued and downloaded one
// at a time, paused, stopped, resumed and removed; the queue survives a restart
// through browser storage, and unfinished backend tasks are offered again. It
// also keeps what the data center shows per symbol: plans, plan errors, progress
// and results, since the runner changes them as downloads end.
import { dataCenterTexts as T } from "../../i18n/dataCenter";
import { messageText } from "../../lib/errors";
import type { KeyValueStore } from "../lastTarget";
import { formatSize } from "../data/choices";
import { finite, isObj, type DataCenterProduct } from "../data/records";
import { formatKind, productRequest, type DownloadResult, type ProductPlan } from "./products";
import { dataDeskTexts as TT } from "../../i18n/dataDesk";

export const QUEUE_KEY = "vomar.data-download.queue.v1";
export const CANCELLED_CODE = "DATA_CENTER.DOWNLOAD_CANCELLED";
const STORED_LIMIT = 80;

export type ItemStatus = "queued" | "downloading" | "pausing" | "paused" | "cancelling" | "cancelled" | "done" | "error";
const STATUSES: ItemStatus[] = ["queued", "downloading", "pausing", "paused", "cancelling", "cancelled", "done", "error"];
const RANK: Record<ItemStatus, number> = {
  downloading: 0, pausing: 1, cancelling: 2, queued: 3, error: 4, paused: 5, done: 6, cancelled: 7,
};

export interface QueueItem {
  id: string;
  product: DataCenterProduct;
  status: ItemStatus;
  enqueuedAtMs: number;
  error: string | null;
  result: DownloadResult | null;
}

/** The progress event's payload, kept per symbol as received. */
export interface Progress {
  symbol: string;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
  status: string;
  dataFormat?: string | null;
  totalChunks?: number | null;
  processedChunks?: number | null;
  downloadedChunks?: number | null;
  reusedChunks?: number | null;
  networkDownloadedBytes?: number | null;
  networkTotalBytes?: number | null;
  networkSpeedBytesPerSec?: number | null;
  activeNetworkJobs?: number | null;
  installProcessedChunks?: number | null;
  installTotalChunks?: number | null;
  installingChunkId?: string | null;
  failedChunks?: number | null;
}

export interface QueueState {
  items: QueueItem[];
  progress: Record<string, Progress>;
  results: Record<string, DownloadResult>;
  plans: Record<string, ProductPlan>;
  planErrors: Record<string, string>;
  planning: string | null;
  cancelSet: string[];
  activeId: string | null;
  panelOpen: boolean;
  viewError: string | null;
}

export interface QueueDeps {
  call<R>(name: string, args?: Record<string, unknown>): Promise<R>;
  storage: KeyValueStore;
  now(): number;
  inShell(): boolean;
  random(): number;
  warn(message: string): void;
}

const num = (v: unknown): number | null => (finite(v) ? v : null);
const clamp = (v: number) => Math.min(100, Math.max(0, v));

export function readProgressPayload(payload: unknown): Progress | null {
  if (!isObj(payload) || typeof payload.symbol !== "string" || !payload.symbol) return null;
  const p = payload;
  return {
    ...(p as object),
    symbol: p.symbol as string,
    downloadedBytes: num(p.downloadedBytes) ?? 0,
    totalBytes: num(p.totalBytes),
    percent: num(p.percent),
    status: typeof p.status === "string" ? p.status : "",
  } as Progress;
}

/** Stored items read back: unfinished downloads become paused, unknown states queued. */
export function readStoredQueue(raw: string | null): QueueItem[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: QueueItem[] = [];
  for (const v of parsed) {
    if (!isObj(v) || !isObj(v.product) || typeof v.product.symbol !== "string" || !v.product.symbol) continue;
    let status = (STATUSES as string[]).includes(v.status as string) ? (v.status as ItemStatus) : "queued";
    if (status === "done") continue;
    if (status === "downloading" || status === "cancelling" || status === "pausing") status = "paused";
    out.push({
      id: typeof v.id === "string" ? v.id : `${v.product.symbol}-${Date.now()}`,
      product: v.product as unknown as DataCenterProduct,
      status,
      enqueuedAtMs: num(v.enqueuedAtMs) ?? 0,
      error: typeof v.error === "string" ? v.error : null,
      result: isObj(v.result) ? (v.result as unknown as DownloadResult) : null,
    });
  }
  return out;
}

export function storedQueueText(items: readonly QueueItem[]): string {
  const kept = items.filter((i) => i.status !== "done").slice(-STORED_LIMIT);
  const running = ["downloading", "cancelling", "pausing"];
  return JSON.stringify(kept.map((i) => ({ ...i, status: running.includes(i.status) ? "paused" : i.status })));
}

/** The best-ranked unfinished item of a symbol. */
export function itemOf(items: readonly QueueItem[], symbol: string): QueueItem | null {
  let best: QueueItem | null = null;
  for (const i of items) {
    if (i.product.symbol !== symbol || i.status === "done") continue;
    if (!best || RANK[i.status] < RANK[best.status]) best = i;
  }
  return best;
}

// ---- display ----

const pct = (v: number) => (v >= 10 ? v.toFixed(0) : v.toFixed(1));

export function displayPercent(product: DataCenterProduct, p: Progress | null, result: DownloadResult | null): number {
  if (result) return 100;
  if (!p) return 0;
  if (formatKind(product) === "tickpack") {
    const done = p.networkDownloadedBytes ?? p.downloadedBytes;
    const total = p.networkTotalBytes ?? p.totalBytes;
    if (total && total > 0) return clamp((done / total) * 100);
    const chunks = p.installProcessedChunks ?? p.processedChunks;
    if (finite(p.totalChunks) && p.totalChunks > 0 && finite(chunks)) return clamp((chunks / p.totalChunks) * 100);
  }
  return clamp(p.percent ?? 0);
}

export function progressText(product: DataCenterProduct, p: Progress | null, result: DownloadResult | null): string {
  const kind = formatKind(product);
  if (result) {
    if (kind === "tickpack") return !result.downloadedChunks && (result.reusedChunks ?? 0) > 0 ? T.upToDate : T.downloadDone;
    const total = p?.totalBytes ?? product.fileSize;
    return total ? `100% · ${formatSize(total)} / ${formatSize(total)}` : "100%";
  }
  if (!p) return "0%";
  const downloaded = p.networkDownloadedBytes ?? p.downloadedBytes;
  const total = p.networkTotalBytes ?? p.totalBytes;
  const percent = p.percent ?? (total ? (downloaded / total) * 100 : 0);
  if (kind === "tickpack" && finite(p.totalChunks)) {
    const speed = (p.networkSpeedBytesPerSec ?? 0) > 0 ? ` · ${formatSize(p.networkSpeedBytesPerSec!)}/s` : "";
    const installTotal = p.installTotalChunks ?? p.totalChunks;
    const installed = Math.min(p.installProcessedChunks ?? p.processedChunks ?? 0, installTotal);
    const install = installTotal > 0 ? TT.installCheckProgress(installed, installTotal) : "";
    const failed = (p.failedChunks ?? 0) > 0 ? TT.failedChunksSuffix(p.failedChunks) : "";
    if (total) return TT.downloadProgress(pct(clamp(percent)), formatSize(downloaded), formatSize(total), speed, install, failed);
    return TT.downloadProgressUnsized(downloaded > 0 ? formatSize(downloaded) + speed : T.waitingStart, install, failed);
  }
  if (total) return `${pct(clamp(percent))}% · ${formatSize(downloaded)} / ${formatSize(total)}`;
  return downloaded > 0 ? formatSize(downloaded) : "0%";
}

// ---- the queue ----

export class DownloadQueue {
  private state: QueueState = {
    items: [],
    progress: {},
    results: {},
    plans: {},
    planErrors: {},
    planning: null,
    cancelSet: [],
    activeId: null,
    panelOpen: false,
    viewError: null,
  };
  private readonly listeners = new Set<() => void>();
  private running = false;
  private restored = false;
  private restoringTasks = false;
  private readonly restoredTaskIds = new Set<string>();

  constructor(private readonly deps: QueueDeps) {}

  getState = (): QueueState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<QueueState>): void {
    const itemsChanged = patch.items && patch.items !== this.state.items;
    this.state = { ...this.state, ...patch };
    if (itemsChanged && this.restored) {
      try {
        this.deps.storage.setItem(QUEUE_KEY, storedQueueText(this.state.items));
      } catch {
        // storage failures are ignored
      }
    }
    for (const l of [...this.listeners]) l();
  }

  private patchItem(id: string, patch: Partial<QueueItem>): void {
    this.set({ items: this.state.items.map((i) => (i.id === id ? { ...i, ...patch } : i)) });
  }

  private item(id: string): QueueItem | undefined {
    return this.state.items.find((i) => i.id === id);
  }

  private withoutCancel(symbol: string): string[] {
    return this.state.cancelSet.filter((s) => s !== symbol);
  }

  private setProgress(symbol: string, p: Progress | null): void {
    const progress = { ...this.state.progress };
    if (p) progress[symbol] = p;
    else delete progress[symbol];
    this.set({ progress });
  }

  setViewError(text: string | null): void {
    this.set({ viewError: text });
  }

  openPanel(open: boolean): void {
    this.set({ panelOpen: open });
  }

  /** A progress event from the backend. */
  onProgress(payload: unknown): void {
    const p = readProgressPayload(payload);
    if (p) this.setProgress(p.symbol, p);
  }

  /** The status shown for an item: a stop requested turns a running one into "cancelling". */
  shownStatus(item: QueueItem): ItemStatus {
    if (this.state.cancelSet.includes(item.product.symbol) && (item.status === "downloading" || item.status === "pausing")) return "cancelling";
    return item.status;
  }

  shownProgress(symbol: string): Progress | null {
    const p = this.state.progress[symbol] ?? null;
    if (p && this.state.cancelSet.includes(symbol) && p.status !== "done") return { ...p, status: "cancelled" };
    return p;
  }

  private resetProgress(product: DataCenterProduct): void {
    const symbol = product.symbol;
    const prev = this.state.progress[symbol];
    const downloaded = prev?.networkDownloadedBytes ?? prev?.downloadedBytes ?? 0;
    const total = prev?.networkTotalBytes ?? prev?.totalBytes ?? product.fileSize ?? null;
    const percent = total ? (downloaded / total) * 100 : (prev?.percent ?? 0);
    const results = { ...this.state.results };
    delete results[symbol];
    const planErrors = { ...this.state.planErrors };
    delete planErrors[symbol];
    this.set({
      viewError: null,
      results,
      planErrors,
      cancelSet: this.withoutCancel(symbol),
      progress: {
        ...this.state.progress,
        [symbol]: {
          symbol,
          downloadedBytes: downloaded,
          totalBytes: total,
          percent: clamp(percent),
          status: "starting",
          dataFormat: formatKind(product),
          totalChunks: prev?.totalChunks ?? null,
          processedChunks: prev?.processedChunks ?? null,
          downloadedChunks: prev?.downloadedChunks ?? null,
          reusedChunks: prev?.reusedChunks ?? null,
          installProcessedChunks: prev?.installProcessedChunks ?? null,
          installTotalChunks: prev?.installTotalChunks ?? null,
        },
      },
    });
  }

  // ---- planning ----

  async plan(product: DataCenterProduct): Promise<void> {
    if (!this.deps.inShell() || !product.downloadUrl) return;
    const symbol = product.symbol;
    const planErrors = { ...this.state.planErrors };
    delete planErrors[symbol];
    this.set({ planning: symbol, planErrors });
    try {
      const plan = await this.deps.call<ProductPlan>("jvr_plan_data_center_product", { product: productRequest(product, this.deps.now()) });
      this.set({ plans: { ...this.state.plans, [symbol]: plan } });
      if (plan.status === "upToDate") {
        this.set({
          items: this.state.items.filter(
            (i) => i.product.symbol !== symbol || !["error", "cancelled", "paused"].includes(i.status) || i.result !== null,
          ),
        });
      } else if (!this.state.items.some((i) => i.product.symbol === symbol && i.status !== "done")) {
        const results = { ...this.state.results };
        delete results[symbol];
        this.set({ results });
        this.setProgress(symbol, null);
      }
    } catch (error) {
      this.set({ planErrors: { ...this.state.planErrors, [symbol]: messageText(error) } });
    } finally {
      if (this.state.planning === symbol) this.set({ planning: null });
    }
  }

  // ---- operations ----

  enqueue(product: DataCenterProduct): void {
    if (!this.deps.inShell()) return this.setViewError(T.previewRefused);
    if (!product.downloadUrl) return this.setViewError(T.noAddress);
    this.set({ panelOpen: true });
    this.resetProgress(product);
    const existing = this.state.items.find((i) => i.product.symbol === product.symbol && i.status !== "done");
    if (existing) {
      if (!["queued", "downloading", "pausing", "cancelling"].includes(existing.status)) {
        this.patchItem(existing.id, { status: "queued", product, error: null, result: null });
      }
    } else {
      const id = `${product.symbol}-${this.deps.now()}-${Math.floor(this.deps.random() * 0xffffff).toString(16)}`;
      this.set({ items: [...this.state.items, { id, product, status: "queued", enqueuedAtMs: this.deps.now(), error: null, result: null }] });
    }
    void this.run();
  }

  async pause(id: string): Promise<void> {
    const item = this.item(id);
    if (!item) return;
    if (item.status === "queued") return this.patchItem(id, { status: "paused" });
    if (item.status !== "downloading") return;
    const symbol = item.product.symbol;
    this.patchItem(id, { status: "pausing" });
    const p = this.state.progress[symbol];
    if (p) this.setProgress(symbol, { ...p, status: "paused" });
    try {
      await this.deps.call("jvr_cancel_data_center_download", { symbol });
    } catch (error) {
      this.patchItem(id, { status: "downloading", error: messageText(error) });
      const now = this.state.progress[symbol];
      if (now) this.setProgress(symbol, { ...now, status: "downloading" });
    }
  }

  async stop(id: string): Promise<void> {
    const item = this.item(id);
    if (!item) return;
    if (item.status === "queued") return this.set({ items: this.state.items.filter((i) => i.id !== id) });
    if (item.status !== "downloading" && item.status !== "pausing") return;
    const symbol = item.product.symbol;
    this.set({ cancelSet: [...this.withoutCancel(symbol), symbol] });
    this.patchItem(id, { status: "cancelling" });
    try {
      await this.deps.call("jvr_cancel_data_center_download", { symbol });
    } catch (error) {
      this.set({ cancelSet: this.withoutCancel(symbol) });
      this.patchItem(id, { status: "downloading", error: messageText(error) });
    }
  }

  resume(id: string): void {
    const item = this.item(id);
    if (!item || !["paused", "cancelled", "error"].includes(item.status)) return;
    this.resetProgress(item.product);
    this.patchItem(id, { status: "queued" });
    void this.run();
  }

  async remove(id: string): Promise<void> {
    const item = this.item(id);
    if (!item) return;
    const symbol = item.product.symbol;
    const running = item.status === "downloading" || item.status === "cancelling";
    this.set({ cancelSet: this.withoutCancel(symbol), items: running ? this.state.items : this.state.items.filter((i) => i.id !== id) });
    this.setProgress(symbol, null);
    if (!this.deps.inShell() || running) return;
    const taskId = id.startsWith("backend-") ? id.slice("backend-".length) : null;
    if (taskId) this.restoredTaskIds.delete(taskId);
    try {
      await this.deps.call("jvr_delete_data_center_download_task", { taskId, symbol });
    } catch (error) {
      this.deps.warn(`delete download task: ${messageText(error)}`);
    }
  }

  clearFinished(): void {
    const gone = this.state.items.filter((i) => i.status === "done" || i.status === "cancelled").map((i) => i.product.symbol);
    this.set({
      items: this.state.items.filter((i) => i.status !== "done" && i.status !== "cancelled"),
      cancelSet: this.state.cancelSet.filter((s) => !gone.includes(s)),
    });
  }

  /** Brings back the stored queue once; from then on every change is written back. */
  restore(): void {
    if (this.restored) return;
    const stored = readStoredQueue(this.deps.storage.getItem(QUEUE_KEY));
    const ids = new Set(this.state.items.map((i) => i.id));
    const added = stored.filter((i) => !ids.has(i.id));
    this.restored = true;
    this.set({ items: [...this.state.items, ...added], panelOpen: this.state.panelOpen || added.some((i) => i.status !== "done") });
    void this.run();
  }

  /** Offers again the downloads the backend still lists as unfinished. */
  async restoreBackendTasks(products: readonly DataCenterProduct[]): Promise<void> {
    if (this.restoringTasks || !this.deps.inShell()) return;
    this.restoringTasks = true;
    try {
      const tasks = await this.deps.call<unknown>("jvr_list_data_center_download_tasks");
      let added = false;
      for (const task of Array.isArray(tasks) ? tasks : []) {
        if (!isObj(task) || typeof task.symbol !== "string") continue;
        const id = String(task.id);
        const product = products.find((p) => p.symbol === task.symbol && p.downloadUrl);
        if (!product || this.restoredTaskIds.has(id)) continue;
        this.restoredTaskIds.add(id);
        if (itemOf(this.state.items, product.symbol)) continue;
        const status: ItemStatus = task.status === "failed" ? "error" : task.status === "completed" ? "done" : "paused";
        const lastError = typeof task.lastError === "string" && task.lastError ? task.lastError : null;
        const error = lastError ?? (status === "error" ? T.backendPartialFailure : null);
        this.set({
          items: [...this.state.items, { id: `backend-${id}`, product, status, enqueuedAtMs: num(task.updatedAtMs) ?? this.deps.now(), error, result: null }],
        });
        const totalChunks = num(task.totalChunks);
        const completed = num(task.completedChunks) ?? 0;
        const part = num(task.partBytes) ?? 0;
        this.setProgress(product.symbol, {
          symbol: product.symbol,
          downloadedBytes: part,
          networkDownloadedBytes: part,
          totalBytes: product.fileSize ?? null,
          percent: totalChunks ? Math.min(100, (completed / totalChunks) * 100) : null,
          status,
          dataFormat: typeof task.dataFormat === "string" ? task.dataFormat : formatKind(product),
          totalChunks,
          processedChunks: completed,
          installProcessedChunks: completed,
          failedChunks: num(task.failedChunks),
        });
        added = true;
      }
      if (added) this.set({ panelOpen: true });
    } catch (error) {
      this.deps.warn(`list download tasks: ${messageText(error)}`);
    } finally {
      this.restoringTasks = false;
    }
  }

  // ---- the runner ----

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (;;) {
        const next = this.state.items.find((i) => i.status === "queued");
        if (!next) break;
        await this.download(next);
      }
    } finally {
      this.running = false;
    }
  }

  private async download(item: QueueItem): Promise<void> {
    const { product } = item;
    const symbol = product.symbol;
    this.set({ activeId: item.id });
    this.resetProgress(product);
    this.patchItem(item.id, { status: "downloading" });
    try {
      const result = await this.deps.call<DownloadResult>("jvr_download_data_center_product", { product: productRequest(product, this.deps.now()) });
      const kind = formatKind(product);
      const totalChunks = result.totalChunks ?? null;
      const prev = this.state.progress[symbol];
      const planErrors = { ...this.state.planErrors };
      delete planErrors[symbol];
      this.set({
        cancelSet: this.withoutCancel(symbol),
        results: { ...this.state.results, [symbol]: result },
        planErrors,
        plans: {
          ...this.state.plans,
          [symbol]: {
            symbol,
            dataFormat: result.dataFormat ?? kind,
            status: "upToDate",
            localPath: result.tickbinPath,
            totalBytes: product.fileSize ?? null,
            downloadBytes: 0,
            totalChunks,
            downloadChunks: kind === "tickpack" ? 0 : null,
            reusedChunks: kind === "tickpack" ? totalChunks : null,
            partialBytes: null,
            downloadChunkIds: [],
          },
        },
      });
      this.setProgress(symbol, {
        ...(prev ?? { symbol, downloadedBytes: 0, totalBytes: null, percent: 0, status: "" }),
        symbol,
        percent: 100,
        status: "done",
        totalBytes: product.fileSize ?? prev?.totalBytes ?? null,
        downloadedBytes: kind === "tickpack" ? (prev?.downloadedBytes ?? 0) : (product.fileSize ?? prev?.downloadedBytes ?? 0),
        totalChunks,
        downloadedChunks: result.downloadedChunks ?? null,
        reusedChunks: result.reusedChunks ?? null,
      });
      this.patchItem(item.id, { status: "done", result, error: null });
    } catch (error) {
      const message = messageText(error);
      const now = this.item(item.id);
      if (message.includes(CANCELLED_CODE)) {
        const status: ItemStatus = now?.status === "pausing" ? "paused" : "cancelled";
        this.patchItem(item.id, { status });
        const p = this.state.progress[symbol];
        if (p) this.setProgress(symbol, { ...p, status });
      } else {
        this.set({ viewError: message });
        this.patchItem(item.id, { status: "error", error: message });
      }
      this.set({ cancelSet: this.withoutCancel(symbol) });
    } finally {
      this.set({ activeId: null });
    }
  }
}
