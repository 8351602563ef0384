import { describe, expect, it } from "vitest";
import { DownloadQueue, QUEUE_KEY, readStoredQueue, storedQueueText, type QueueItem } from "./downloadQueue";
import type { DataCenterProduct } from "../data/records";

const product = (symbol: string, extra: Partial<DataCenterProduct> = {}): DataCenterProduct => ({
  symbol,
  enabled: true,
  downloadUrl: `https://x.example/${symbol}.tickbin`,
  fileSize: 1000,
  ...extra,
});

/** A backend whose downloads end only when the test settles them. */
function fixture(inShell = true) {
  const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const store = new Map<string, string>();
  const replies: Record<string, unknown> = {};
  const queue = new DownloadQueue({
    call: (name, args) => {
      calls.push([name, args]);
      if (name === "jvr_download_data_center_product") {
        const symbol = (args!.product as { symbol: string }).symbol;
        return new Promise((resolve, reject) => pending.set(symbol, { resolve, reject })) as never;
      }
      if (name === "jvr_cancel_data_center_download") {
        pending.get(args!.symbol as string)?.reject("DATA_CENTER.DOWNLOAD_CANCELLED: 下载已取消");
        return Promise.resolve(null as never);
      }
      return Promise.resolve((replies[name] ?? null) as never);
    },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v), removeItem: (k) => void store.delete(k) },
    now: () => 1_700_000_000_000,
    inShell: () => inShell,
    random: () => 0.5,
    warn: () => {},
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const status = (symbol: string) => queue.getState().items.find((i) => i.product.symbol === symbol)?.status;
  return { queue, pending, calls, store, replies, flush, status };
}

const result = (symbol: string) => ({ projectFilePath: `/p/${symbol}.json`, tickbinPath: `/t/${symbol}.tickbin`, symbol, reused: false });

describe("the download queue", () => {
  it("downloads one product at a time in queue order and marks the finished one up to date", async () => {
    const f = fixture();
    f.queue.restore();
    f.queue.enqueue(product("EURUSD"));
    f.queue.enqueue(product("GBPUSD"));
    await f.flush();
    expect([f.status("EURUSD"), f.status("GBPUSD")]).toEqual(["downloading", "queued"]);
    expect(f.calls.filter(([n]) => n === "jvr_download_data_center_product")).toHaveLength(1);
    f.pending.get("EURUSD")!.resolve(result("EURUSD"));
    await f.flush();
    const s = f.queue.getState();
    expect(f.status("EURUSD")).toBe("done");
    expect(s.plans.EURUSD.status).toBe("upToDate");
    expect(s.progress.EURUSD).toMatchObject({ percent: 100, status: "done" });
    expect(f.status("GBPUSD")).toBe("downloading");
    // The stored queue leaves out finished items and keeps running ones as paused.
    expect(readStoredQueue(f.store.get(QUEUE_KEY)!).map((i) => [i.product.symbol, i.status])).toEqual([["GBPUSD", "paused"]]);
  });

  it("tells a pause from a stop when the backend ends the download as cancelled, and shows neither as an error", async () => {
    const f = fixture();
    f.queue.enqueue(product("EURUSD"));
    await f.flush();
    await f.queue.pause(f.queue.getState().items[0].id);
    await f.flush();
    expect(f.status("EURUSD")).toBe("paused");

    f.queue.resume(f.queue.getState().items[0].id);
    await f.flush();
    expect(f.status("EURUSD")).toBe("downloading");
    const stopping = f.queue.stop(f.queue.getState().items[0].id);
    await stopping;
    await f.flush();
    expect(f.status("EURUSD")).toBe("cancelled");
    expect(f.queue.getState().viewError).toBeNull();
    expect(f.queue.getState().cancelSet).toEqual([]);
  });

  it("keeps a real failure as an error item, and a queued item is removed by a stop", async () => {
    const f = fixture();
    f.queue.enqueue(product("EURUSD"));
    f.queue.enqueue(product("GBPUSD"));
    await f.flush();
    await f.queue.stop(f.queue.getState().items[1].id);
    expect(f.status("GBPUSD")).toBeUndefined();
    f.pending.get("EURUSD")!.reject("DATA_CENTER.PACKAGE_CHECKSUM: 数据包校验失败");
    await f.flush();
    expect(f.status("EURUSD")).toBe("error");
    expect(f.queue.getState().viewError).toContain("PACKAGE_CHECKSUM");
  });

  it("refuses products it cannot download", () => {
    const preview = fixture(false);
    preview.queue.enqueue(product("EURUSD"));
    expect(preview.queue.getState().viewError).toBe("浏览器预览模式不能安装本地数据，请在桌面软件里下载。");
    const shell = fixture();
    shell.queue.enqueue(product("EURUSD", { downloadUrl: null }));
    expect(shell.queue.getState().items).toEqual([]);
  });

  it("offers unfinished backend tasks once, for products it can download", async () => {
    const f = fixture();
    f.replies.jvr_list_data_center_download_tasks = [
      { id: 7, symbol: "EURUSD", status: "failed", updatedAtMs: 5, completedChunks: 3, totalChunks: 4, partBytes: 600 },
      { id: 8, symbol: "NOPE", status: "running" },
    ];
    const products = [product("EURUSD")];
    await f.queue.restoreBackendTasks(products);
    await f.queue.restoreBackendTasks(products);
    const items = f.queue.getState().items;
    expect(items.map((i) => [i.id, i.status, i.error])).toEqual([["backend-7", "error", "上次下载有部分内容失败，可继续重试。"]]);
    expect(f.queue.getState().progress.EURUSD).toMatchObject({ percent: 75, downloadedBytes: 600 });
    expect(f.queue.getState().panelOpen).toBe(true);
    await f.queue.remove("backend-7");
    expect(f.calls.at(-1)).toEqual(["jvr_delete_data_center_download_task", { taskId: "7", symbol: "EURUSD" }]);
  });
});

describe("the stored queue", () => {
  it.each([
    ["not JSON", "{", []],
    ["not a list", "{}", []],
    ["running becomes paused, unknown becomes queued, done and symbol-less are dropped",
      JSON.stringify([
        { id: "a", product: { symbol: "A" }, status: "downloading" },
        { id: "b", product: { symbol: "B" }, status: "weird" },
        { id: "c", product: { symbol: "C" }, status: "done" },
        { id: "d", product: {}, status: "queued" },
      ]),
      [["a", "paused"], ["b", "queued"]]],
  ])("%s", (_name, raw, expected) => {
    expect(readStoredQueue(raw).map((i) => [i.id, i.status])).toEqual(expected);
  });

  it("keeps the last 80 unfinished items", () => {
    const items: QueueItem[] = Array.from({ length: 90 }, (_, i) => ({
      id: String(i), product: product(`S${i}`), status: "queued", enqueuedAtMs: i, error: null, result: null,
    }));
    const back = readStoredQueue(storedQueueText(items));
    expect(back).toHaveLength(80);
    expect(back[0].id).toBe("10");
  });
});
