import { describe, expect, it } from "vitest";
import { CSV_IMPORT_MARKER_KEY } from "../lastTarget";
import { CsvImportController, importFailureText, type CsvDeskPort } from "./controller";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

const PREVIEW = {
  path: "/in/xau.csv", delimiter: ",", encoding: "utf-8", encodingConfidence: 99, encodingBom: false, encodingAmbiguous: false, hasHeaders: true,
  headers: ["DateTime", "Bid", "Ask", "Volume"], rows: [], detectedLayout: null, suggestedSymbol: "xau usd!", suggestedDigits: 0,
  sampleRows: 1, validSampleRows: 1, badSampleRows: 0, issues: [],
};

function setup() {
  const store = new Map<string, string>();
  const imports: Array<ReturnType<typeof deferred<unknown>>> = [];
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  let notice = "";
  const notices: Array<[string | null, boolean | undefined]> = [];
  const port: CsvDeskPort = {
    call: async <T,>(name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      if (name === "jvr_preview_csv") return PREVIEW as T;
      if (name === "jvr_cancel_csv_import_task") return { lastError: null } as T;
      const d = deferred<unknown>();
      imports.push(d);
      return d.promise as Promise<T>;
    },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v), removeItem: (k) => void store.delete(k) },
    now: () => 1_000,
    setBusy: () => {},
    setNotice: (t, error) => {
      notice = t ?? "";
      notices.push([t, error]);
    },
    noticeText: () => notice,
    clearInterrupted: () => {},
    defaultTimeframe: () => "4h",
    openMeta: async () => true,
  };
  return { c: new CsvImportController(port), store, imports, calls, notice: () => notice, notices };
}

describe("CSV import controller", () => {
  it("sends the cleaned symbol and the fallback layout, and clears the marker once opened", async () => {
    const { c, store, imports, calls } = setup();
    await c.openPath("/in/xau.csv");
    expect(c.getState()).toMatchObject({ symbol: "XAUUSD", digits: 5 });
    const run = c.submit();
    expect(store.has(CSV_IMPORT_MARKER_KEY)).toBe(true);
    imports[0].resolve({ meta: {}, summary: { rowsWritten: 3 } });
    await run;
    expect(calls.find(([n]) => n === "jvr_import_csv")?.[1]).toMatchObject({ symbol: "XAUUSD", importId: "csv-1000", layout: { kind: "tick", volume: 3 } });
    expect(store.has(CSV_IMPORT_MARKER_KEY)).toBe(false);
    expect(c.getState()).toMatchObject({ preview: null, importing: false, summary: { rowsWritten: 3 } });
  });

  it("ignores progress of another import and the late failure of a stopped one", async () => {
    const { c, imports, notice } = setup();
    await c.openPath("/in/xau.csv");
    const run = c.submit();
    c.progressEvent({ importId: "other", rowsRead: 9, rowsWritten: 9, rowsSkipped: 0, bytesRead: 9, totalBytes: 9, phase: "reading", done: true });
    expect(c.getState().progress).toBeNull();
    await c.stop();
    expect(c.getState()).toMatchObject({ importing: false, cancelling: false });
    imports[0].reject("导入失败: disk");
    await run;
    expect(notice()).toBe("");
    expect(c.getState().status).toBe("已请求停止，导入任务已转入后台收尾；可到“我的数据”继续或删除。");
  });

  it("refuses letters in the number fields and keeps the last good value", async () => {
    const { c } = setup();
    await c.openPath("/in/xau.csv");
    c.typeOffset("900");
    c.typeOffset("abc");
    c.typeDigits("x");
    expect(c.getState()).toMatchObject({ offsetMinutes: 840, digits: 5 });
    expect(c.getState().status).toBe("价格位数只能填写 0 到 10 的整数。");
  });

  it("reports a failed import once, inside the dialog, and leaves the desk's notice alone", async () => {
    const { c, imports, notices } = setup();
    await c.openPath("/in/xau.csv");
    const run = c.submit();
    // the progress event carries the backend's text first, the reply the same text again
    c.progressEvent({ importId: "csv-1000", rowsRead: 1, rowsWritten: 0, rowsSkipped: 0, bytesRead: 9, totalBytes: 9, phase: "reading", done: true, error: "CSV 导入失败: row 2: bad price" });
    imports[0].reject("CSV 导入失败: row 2: bad price");
    await run;
    expect(c.getState()).toMatchObject({ status: "CSV 导入失败: row 2: bad price", importing: false });
    expect(c.getState().preview).not.toBeNull();
    expect(notices.filter(([text]) => text !== null)).toEqual([]);
  });

  it.each([
    ["CSV 导入失败: row 2: x", "CSV 导入失败: row 2: x"],
    ["CSV 导入失败：磁盘已满", "CSV 导入失败：磁盘已满"],
    ["disk full", "CSV 导入失败: disk full"],
  ])("failure text %j reads %j", (message, shown) => {
    expect(importFailureText(message)).toBe(shown);
  });

  it("tells a file that cannot be previewed with a plain notice, not the desk's error state", async () => {
    const { c, notices } = setup();
    const port = (c as unknown as { desk: CsvDeskPort }).desk;
    port.call = async () => {
      throw "文件不存在";
    };
    await c.openPath("/gone.csv");
    expect(notices.at(-1)).toEqual(["CSV 预览失败: 文件不存在", false]);
  });
});
