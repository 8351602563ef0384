import { describe, expect, it } from "vitest";
import { cleanSymbol, dialogSize, headerContradictsFallback, importable, importLayout, mappingLine, statusLine, typedWholeNumber, type CsvPreview, type CsvProgress } from "./rules";

const preview = (over: Partial<CsvPreview>): CsvPreview => ({
  path: "/x.csv", delimiter: ",", encoding: "utf-8", encodingConfidence: 99, encodingBom: false, encodingAmbiguous: false, hasHeaders: true,
  headers: ["DateTime", "Bid", "Ask"], rows: [], detectedLayout: null, sampleRows: 0, validSampleRows: 0, badSampleRows: 0, issues: [], ...over,
});

describe("form input", () => {
  it.each([
    ["xau usd!", "XAUUSD"],
    ["  eur/usd-m ", "EUR/USD-M"],
    ["!!!", "CSV"],
  ])("symbol %j → %s", (typed, sent) => expect(cleanSymbol(typed)).toBe(sent));

  it.each([
    ["900", -720, 840, 840],
    ["-60", -720, 840, -60],
    ["abc", -720, 840, null],
    ["3.5", 0, 10, null],
    ["", 0, 10, null],
  ])("typed %j in %d..%d → %s", (text, min, max, value) => expect(typedWholeNumber(text, min, max)).toBe(value));
});

describe("layout", () => {
  it("refuses three columns without a detected layout and falls back to four", () => {
    expect(importable(preview({}))).toBe(false);
    const four = preview({ headers: ["DateTime", "Bid", "Ask", ""] });
    expect(importable(four)).toBe(true);
    expect(mappingLine(four)).toBe("固定 QDM 回退: 1.DateTime / 2.Bid / 3.Ask / 4.列4");
    expect(importLayout(four)).toMatchObject({ kind: "tick", time: 0, bid: 1, ask: 2, volume: 3, spreadPoints: null });
  });
  it.each([
    [["Gmt time", "Ask", "Bid", "AskVolume", "BidVolume"], true],
    [["Zeit", "Bid", "Ask", "Volume", "Ask"], true],
    [["Zeit", "<OPEN>", "<HIGH>", "<LOW>", "<CLOSE>"], true],
    [["Zeit", " BID ", "Ask Price", "Volume"], false],
    [["Zeit", "Preis 1", "Preis 2", "Menge"], false],
  ])("a header %j without a detected layout contradicts the fixed order: %s", (headers, contradicts) => {
    const p = preview({ headers });
    expect(headerContradictsFallback(p)).toBe(contradicts);
    // Without the fallback the backend's detection reads the header and reports it.
    expect(importLayout(p) === null).toBe(contradicts);
    expect(importable(p)).toBe(true);
    expect(mappingLine(p).startsWith("固定 QDM 回退")).toBe(!contradicts);
    // A file declared to have no header row has no names to contradict.
    expect(importLayout({ ...p, hasHeaders: false })).toMatchObject({ time: 0, bid: 1, ask: 2 });
  });
  it("names the detected OHLC columns and sends spread 0", () => {
    const p = preview({ headers: ["Date", "Time", "O", "H", "L", "C"], detectedLayout: { kind: "ohlc", date: 0, time: 1, open: 2, high: 3, low: 4, close: 5, volume: null } });
    expect(mappingLine(p)).toBe("OHLC: Date=1.Date / Time=2.Time / Open=3.O / High=4.H / Low=5.L / Close=6.C");
    expect(importLayout(p)?.spreadPoints).toBe(0);
  });
});

describe("progress", () => {
  const p = (over: Partial<CsvProgress>): CsvProgress => ({ importId: "a", rowsRead: 1, rowsWritten: 1, rowsSkipped: 0, bytesRead: 512, totalBytes: 2048, phase: "reading", done: false, ...over });
  it.each([
    [null, "等待开始"],
    [p({}), "读取CSV 25% · 512 B / 2.00 KB"],
    [p({ bytesRead: 10, totalBytes: 2048 }), "读取CSV 0.5% · 10 B / 2.00 KB"],
    [p({ phase: "finalizing" }), "正在合并本地行情文件 25% · 已合并 512 B / 2.00 KB"],
    [p({ phase: "cancelled" }), "已停止 · 512 B / 2.00 KB"],
    [p({ error: "disk full", totalBytes: 0 }), "失败 · 512 B"],
  ])("%j", (progress, line) => expect(statusLine(progress)).toBe(line));
  it.each([[0, "0 B"], [150 * 1024, "150 KB"], [15 * 1024, "15.0 KB"]])("size %d", (n, s) => expect(dialogSize(n)).toBe(s));
});
