// The rules of the CSV import dialog that do not depend on the desk: the
// import layout, the numbers typed into the form, and the progress texts.
import { csvImportTexts as T } from "../../i18n/csvImport";

export interface CsvLayout {
  kind: "tick" | "ohlc";
  label?: string | null;
  date?: number | null;
  time?: number | null;
  bid?: number | null;
  ask?: number | null;
  open?: number | null;
  high?: number | null;
  low?: number | null;
  close?: number | null;
  volume?: number | null;
}

export interface CsvPreview {
  path: string;
  delimiter: string;
  encoding: string;
  encodingConfidence: number;
  encodingBom: boolean;
  encodingAmbiguous: boolean;
  hasHeaders: boolean;
  headers: string[];
  rows: string[][];
  detectedLayout: CsvLayout | null;
  suggestedSymbol?: string | null;
  suggestedDigits?: number | null;
  sampleRows: number;
  validSampleRows: number;
  badSampleRows: number;
  issues: Array<{ line: number; message: string }>;
}

export interface CsvProgress {
  importId: string;
  rowsRead: number;
  rowsWritten: number;
  rowsSkipped: number;
  bytesRead: number;
  totalBytes: number;
  phase: string;
  done: boolean;
  error?: string | null;
}

export const ENCODINGS: ReadonlyArray<[string, string]> = Object.entries(T.encodings);

export const encodingLabel = (value: string) => ENCODINGS.find(([v]) => v === value)?.[1] ?? T.encodingAuto;

/** Upper-case letters, digits and "_./-" only; the fallback when nothing is left. */
export function cleanSymbol(text: string, fallback = "CSV"): string {
  const cleaned = text.trim().toUpperCase().replace(/[^A-Z0-9_./-]/g, "");
  return cleaned || fallback || "CSV";
}

export function suggestedDigits(value: unknown): number {
  const n = typeof value === "number" && Number.isFinite(value) ? Math.min(10, Math.max(0, Math.round(value))) : 0;
  return n === 0 ? 5 : n;
}

/**
 * A whole number typed into a form field, clamped to its range; null for text
 * that is not a whole number, which the dialog refuses with a message rather
 * than silently taking the lower bound.
 */
export function typedWholeNumber(text: string, min: number, max: number): number | null {
  const t = text.trim();
  if (!/^[-+]?\d+$/.test(t)) return null;
  return Math.min(max, Math.max(min, Number(t)));
}

export interface ImportLayout {
  kind: "tick" | "ohlc";
  date: number | null;
  time: number | null;
  bid: number | null;
  ask: number | null;
  open: number | null;
  high: number | null;
  low: number | null;
  close: number | null;
  volume: number | null;
  spreadPoints: number | null;
}

// Header words of the price columns, in the backend's normalised form
// (trimmed, byte-order marks and the brackets ()<>[] cut from the ends, spaces
// "-" "." "/" "_" and no-break spaces removed, lower case).
const BID_NAMES = ["bid", "买价", "bidprice", "买入价"];
const ASK_NAMES = ["ask", "卖价", "askprice", "卖出价"];
const BAR_PRICE_NAMES = [
  "openprice", "开盘价", "开盘", "open", "highprice", "最高价", "最高", "high",
  "low", "最低", "lowprice", "最低价", "last", "close", "收盘", "收盘价", "closeprice",
];

const normalizedName = (cell: string) =>
  cell.trim().replace(/^\uFEFF+/, "").replace(/^[()<>[\]]+|[()<>[\]]+$/g, "").replace(/[ \-./_\u00A0]/g, "").toLowerCase();

/**
 * Whether the header names a price column somewhere the fixed fallback
 * (time, bid, ask, volume) would not read it: an ask or a bar price in the
 * bid's place, say, when the detection could not place the time column.
 * Reading such a file by column order takes the wrong prices, so it gets no
 * fallback and the import reports the header it could not read.
 */
export function headerContradictsFallback(p: CsvPreview): boolean {
  if (!p.hasHeaders) return false;
  return p.headers.some((h, i) => {
    const n = normalizedName(h);
    if (BID_NAMES.includes(n)) return i !== 1;
    if (ASK_NAMES.includes(n)) return i !== 2;
    return BAR_PRICE_NAMES.includes(n);
  });
}

/** The layout sent with the import; null leaves it to the backend's detection, which then names the header it cannot read. */
export function importLayout(preview: CsvPreview): ImportLayout | null {
  const d = preview.detectedLayout;
  if (!d) {
    if (headerContradictsFallback(preview)) return null;
    return {
      kind: "tick", date: null, time: 0, bid: 1, ask: 2, open: null, high: null, low: null, close: null,
      volume: preview.headers.length >= 4 ? 3 : null, spreadPoints: null,
    };
  }
  const col = (v: number | null | undefined) => (typeof v === "number" ? v : null);
  return {
    kind: d.kind, date: col(d.date), time: col(d.time), bid: col(d.bid), ask: col(d.ask), open: col(d.open), high: col(d.high),
    low: col(d.low), close: col(d.close), volume: col(d.volume), spreadPoints: d.kind === "ohlc" ? 0 : null,
  };
}

/** A preview that can be imported: a detected layout, or the four-column fallback. */
export const importable = (p: CsvPreview) => p.detectedLayout !== null || p.headers.length >= 4;

function columnText(preview: CsvPreview, index: number): string {
  const last = Math.max(0, preview.headers.length - 1);
  const i = Math.min(last, Math.max(0, Math.round(index)));
  const header = (preview.headers[i] ?? "").trim();
  return `${i + 1}.${header || T.column(i + 1)}`;
}

export function mappingLine(preview: CsvPreview): string {
  const d = preview.detectedLayout;
  if (!d && headerContradictsFallback(preview)) return T.noFallback;
  if (!d) return T.fallbackMapping([0, 1, 2, 3].map((i) => columnText(preview, i)).join(" / "));
  const names: Array<[string, keyof CsvLayout]> =
    d.kind === "tick"
      ? [["Date", "date"], ["Time", "time"], ["Bid", "bid"], ["Ask", "ask"], ["Volume", "volume"]]
      : [["Date", "date"], ["Time", "time"], ["Open", "open"], ["High", "high"], ["Low", "low"], ["Close", "close"], ["Volume", "volume"]];
  const parts = names.filter(([, k]) => typeof d[k] === "number").map(([n, k]) => `${n}=${columnText(preview, d[k] as number)}`);
  return `${d.kind === "tick" ? "Tick" : "OHLC"}: ${parts.join(" / ")}`;
}

export function dialogSize(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  const digits = i === 0 || v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return `${v.toFixed(digits)} ${units[i]}`;
}

export function progressPercent(p: CsvProgress | null): number {
  if (!p) return 0;
  if (p.done && !p.error) return 100;
  if (p.totalBytes > 0) return Math.min(100, Math.max(0, (p.bytesRead / p.totalBytes) * 100));
  return p.rowsRead > 0 ? 5 : 0;
}

const stopped = (p: CsvProgress) => p.phase === "cancelled" || (p.error ?? "").includes(T.stoppedMarker);

export function statusLine(p: CsvProgress | null): string {
  if (!p) return T.waiting;
  let bytes = p.totalBytes > 0 ? `${dialogSize(p.bytesRead)} / ${dialogSize(p.totalBytes)}` : dialogSize(p.bytesRead);
  if (p.phase === "finalizing") bytes = T.merged(bytes);
  if (stopped(p)) return T.stoppedLine(bytes);
  if (p.error) return T.failedLine(bytes);
  const pct = progressPercent(p);
  return `${T.phases[p.phase] ?? T.reading} ${pct >= 10 ? pct.toFixed(0) : pct.toFixed(1)}% · ${bytes}`;
}

export function phaseNote(p: CsvProgress | null): string {
  if (!p) return T.noteBefore;
  if (stopped(p)) return T.noteStopped;
  if (p.error) return T.noteFailed;
  switch (p.phase) {
    case "buildingCache":
      return T.noteBuildingCache;
    case "opening":
      return T.noteOpening;
    case "finalizing":
      return T.noteFinalizing;
    default:
      return T.noteReading;
  }
}
