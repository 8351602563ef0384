// The desk's indicators as pure functions: the library of the 24 kinds, the
// quick presets, the entry list and its stored form, and how results become
// overlay lines on the price chart or small charts under it.
import type { OverlayLine } from "./paneModel";
import { giveUniqueIds } from "./storedIds";
import type { IndicatorLine, IndicatorOutput } from "../../wire/records";
import { indicatorsTexts as T } from "../../i18n/indicators";

export const INDICATOR_KINDS = [
  "sma", "ema", "wma", "macd", "adx", "bulls_bears", "rsi", "kdj", "stoch", "cci", "wr", "momentum",
  "roc", "mfi", "ao", "ac", "bb", "atr", "stddev", "price_channel", "envelopes", "volume", "obv", "force",
] as const;
export type IndicatorKind = (typeof INDICATOR_KINDS)[number];
export const PARAM_ORDER = ["period", "stdMult", "fast", "slow", "signal", "kPeriod", "dPeriod", "jPeriod"] as const;
export type ParamName = (typeof PARAM_ORDER)[number];

export type IndicatorRequest = { kind: IndicatorKind } & Partial<Record<ParamName, number>>;

export interface IndicatorEntry {
  id: number;
  colorIdx: number;
  request: IndicatorRequest;
  enabled: boolean;
}

export type { IndicatorLine, IndicatorOutput };

export type IndicatorCategory = "ma" | "oscillator" | "trend" | "volume" | "volatility";
export const CATEGORY_LABELS: Record<IndicatorCategory, string> = T.categoryLabels;
export const CATEGORY_ORDER: readonly IndicatorCategory[] = ["ma", "oscillator", "trend", "volume", "volatility"];

export interface LibraryItem {
  kind: IndicatorKind;
  short: string;
  title: string;
  category: IndicatorCategory;
  defaults: Partial<Record<ParamName, number>>;
  description: string;
  search: string;
}

const item = (
  kind: IndicatorKind,
  short: string,
  title: string,
  category: IndicatorCategory,
  defaults: Partial<Record<ParamName, number>>,
  description: string,
  search: string,
): LibraryItem => ({ kind, short, title, category, defaults, description, search });

export const INDICATOR_LIBRARY: readonly LibraryItem[] = [
  item("sma", "SMA", T.smaName, "ma", { period: 20 }, T.smaHint, T.smaKeywords),
  item("ema", "EMA", T.emaName, "ma", { period: 20 }, T.emaHint, T.emaKeywords),
  item("wma", "WMA", T.wmaName, "ma", { period: 20 }, T.wmaHint, T.wmaKeywords),
  item("macd", "MACD", T.macdName, "trend", { fast: 12, slow: 26, signal: 9 }, T.macdHint, T.macdKeywords),
  item("adx", "ADX", T.adxName, "trend", { period: 14 }, T.adxHint, T.adxKeywords),
  item("bulls_bears", "Bulls/Bears", T.bulls_bearsName, "trend", { period: 13 }, T.bulls_bearsHint, T.bulls_bearsKeywords),
  item("rsi", "RSI", T.rsiName, "oscillator", { period: 14 }, T.rsiHint, T.rsiKeywords),
  item("kdj", "KDJ", T.kdjName, "oscillator", { kPeriod: 9, dPeriod: 3, jPeriod: 3 }, T.kdjHint, T.kdjKeywords),
  item("stoch", "Stoch", T.stochName, "oscillator", { kPeriod: 14, dPeriod: 3 }, T.stochHint, T.stochKeywords),
  item("cci", "CCI", T.cciName, "oscillator", { period: 20 }, T.cciHint, T.cciKeywords),
  item("wr", "W%R", T.wrName, "oscillator", { period: 14 }, T.wrHint, T.wrKeywords),
  item("momentum", "Momentum", T.momentumName, "oscillator", { period: 10 }, T.momentumHint, T.momentumKeywords),
  item("roc", "ROC", T.rocName, "oscillator", { period: 12 }, T.rocHint, T.rocKeywords),
  item("mfi", "MFI", T.mfiName, "oscillator", { period: 14 }, T.mfiHint, T.mfiKeywords),
  item("ao", "AO", T.aoName, "oscillator", {}, T.aoHint, T.aoKeywords),
  item("ac", "AC", T.acName, "oscillator", {}, T.acHint, T.acKeywords),
  item("bb", "BOLL", T.bbName, "volatility", { period: 20, stdMult: 2 }, T.bbHint, T.bbKeywords),
  item("atr", "ATR", T.atrName, "volatility", { period: 14 }, T.atrHint, T.atrKeywords),
  item("stddev", "StdDev", T.stddevName, "volatility", { period: 20 }, T.stddevHint, T.stddevKeywords),
  item("price_channel", "Channel", T.price_channelName, "volatility", { period: 20 }, T.price_channelHint, T.price_channelKeywords),
  item("envelopes", "Envelopes", T.envelopesName, "volatility", { period: 20, stdMult: 0.2 }, T.envelopesHint, T.envelopesKeywords),
  item("volume", "Volume", T.volumeName, "volume", {}, T.volumeHint, T.volumeKeywords),
  item("obv", "OBV", T.obvName, "volume", {}, T.obvHint, T.obvKeywords),
  item("force", "Force", T.forceName, "volume", { period: 13 }, T.forceHint, T.forceKeywords),
];

export const libraryItem = (kind: IndicatorKind) => INDICATOR_LIBRARY.find((i) => i.kind === kind)!;
/** The parameters a kind uses, in the request's order. */
export const paramsOf = (kind: IndicatorKind): ParamName[] => PARAM_ORDER.filter((p) => p in libraryItem(kind).defaults);

export const PARAM_LABELS: Record<ParamName, string> = T.paramLabels;

export const KIND_LABELS: Record<IndicatorKind, string> = {
  sma: "SMA", ema: "EMA", wma: "WMA", bb: "BOLL", rsi: "RSI", macd: "MACD", kdj: "KDJ", atr: "ATR", cci: "CCI", wr: "W%R",
  stddev: "StdDev", volume: "Volume", obv: "OBV", momentum: "Momentum", roc: "ROC", stoch: "Stochastic", mfi: "MFI",
  price_channel: "Price Channel", envelopes: "Envelopes", ao: "AO", ac: "AC", bulls_bears: "Bulls/Bears", force: "Force", adx: "ADX",
};

export const OVERLAY_KINDS: readonly IndicatorKind[] = ["sma", "ema", "wma", "bb", "price_channel", "envelopes"];
export const isOverlayKind = (k: IndicatorKind) => OVERLAY_KINDS.includes(k);

export const INDICATOR_PALETTE = ["#3b82f6", "#f97316", "#10b981", "#ef4444", "#8b5cf6", "#eab308", "#14b8a6", "#ec4899"] as const;
export const paletteColor = (i: number) => INDICATOR_PALETTE[Math.abs(Math.trunc(i)) % INDICATOR_PALETTE.length];

export interface IndicatorPreset {
  id: string;
  label: string;
  request: IndicatorRequest;
}

const preset = (id: string, label: string, request: IndicatorRequest): IndicatorPreset => ({ id, label, request });
export const INDICATOR_PRESETS: readonly IndicatorPreset[] = [
  preset("ac", "Accelerator Oscillator", { kind: "ac" }),
  preset("adx14", "Average Directional Movement Index (ADX)", { kind: "adx", period: 14 }),
  preset("ao", "Awesome Oscillator", { kind: "ao" }),
  preset("atr14", "Average True Range", { kind: "atr", period: 14 }),
  preset("bb20", "Bollinger Bands 20,2", { kind: "bb", period: 20, stdMult: 2 }),
  preset("bb50", "Bollinger Bands 50,2", { kind: "bb", period: 50, stdMult: 2 }),
  preset("bulls_bears13", "Bulls / Bears Power", { kind: "bulls_bears", period: 13 }),
  preset("cci20", "Commodity Channel Index (CCI)", { kind: "cci", period: 20 }),
  preset("ema10", "Exponential Moving Average 10", { kind: "ema", period: 10 }),
  preset("ema20", "Exponential Moving Average 20", { kind: "ema", period: 20 }),
  preset("ema50", "Exponential Moving Average 50", { kind: "ema", period: 50 }),
  preset("ema200", "Exponential Moving Average 200", { kind: "ema", period: 200 }),
  preset("envelopes20", "Envelopes 20,0.2%", { kind: "envelopes", period: 20, stdMult: 0.2 }),
  preset("force13", "Force Index", { kind: "force", period: 13 }),
  preset("kdj", "KDJ 9,3,3", { kind: "kdj", kPeriod: 9, dPeriod: 3, jPeriod: 3 }),
  preset("macd", "MACD 12,26,9", { kind: "macd", fast: 12, slow: 26, signal: 9 }),
  preset("macd_fast", "MACD 5,35,5", { kind: "macd", fast: 5, slow: 35, signal: 5 }),
  preset("mfi14", "Money Flow Index (MFI)", { kind: "mfi", period: 14 }),
  preset("momentum10", "Momentum", { kind: "momentum", period: 10 }),
  preset("obv", "On Balance Volume (OBV)", { kind: "obv" }),
  preset("price_channel20", "Price Channel 20", { kind: "price_channel", period: 20 }),
  preset("roc12", "Rate Of Change (ROC)", { kind: "roc", period: 12 }),
  preset("rsi6", "RSI 6", { kind: "rsi", period: 6 }),
  preset("rsi14", "RSI 14", { kind: "rsi", period: 14 }),
  preset("sma10", "Simple Moving Average 10", { kind: "sma", period: 10 }),
  preset("sma20", "Simple Moving Average 20", { kind: "sma", period: 20 }),
  preset("sma50", "Simple Moving Average 50", { kind: "sma", period: 50 }),
  preset("sma100", "Simple Moving Average 100", { kind: "sma", period: 100 }),
  preset("sma200", "Simple Moving Average 200", { kind: "sma", period: 200 }),
  preset("stoch14", "Stochastic 14,3", { kind: "stoch", kPeriod: 14, dPeriod: 3 }),
  preset("stddev20", "Standard Deviation", { kind: "stddev", period: 20 }),
  preset("volume", "Volume", { kind: "volume" }),
  preset("wma20", "Weighted Moving Average 20", { kind: "wma", period: 20 }),
  preset("wr14", "Williams' Percent Range (%R)", { kind: "wr", period: 14 }),
];

export const ENTRY_LIMIT = 50;

const isKind = (v: unknown): v is IndicatorKind => typeof v === "string" && (INDICATOR_KINDS as readonly string[]).includes(v);

/** A parameter value as kept: finite and above 0, whole except the multiplier. */
export function paramValue(name: ParamName, v: unknown): number | null {
  if (typeof v !== "number" || !Number.isFinite(v) || v <= 0) return null;
  return name === "stdMult" ? v : Math.floor(v);
}

/** The request with only the fields its kind uses (the library's defaults fill missing ones). */
export function requestOf(kind: IndicatorKind, values: Partial<Record<ParamName, unknown>> = {}): IndicatorRequest {
  const req: IndicatorRequest = { kind };
  const defaults = libraryItem(kind).defaults;
  for (const p of paramsOf(kind)) req[p] = paramValue(p, values[p]) ?? defaults[p];
  return req;
}

/**
 * Reads the stored list: entries need a request of a known kind; parameters
 * that are not finite and above 0 are dropped, ids made unique, at most 50 kept.
 */
export function normalizeIndicators(raw: unknown): IndicatorEntry[] {
  if (!Array.isArray(raw)) return [];
  const out: { item: IndicatorEntry; storedId: unknown }[] = [];
  const noColor = new Set<IndicatorEntry>();
  for (const r of raw) {
    if (out.length >= ENTRY_LIMIT) break;
    if (typeof r !== "object" || r === null) continue;
    const o = r as Record<string, unknown>;
    const req = o.request as Record<string, unknown> | null;
    if (typeof req !== "object" || req === null || Array.isArray(req) || !isKind(req.kind)) continue;
    const request: IndicatorRequest = { kind: req.kind };
    for (const p of PARAM_ORDER) {
      const v = paramValue(p, req[p]);
      if (v !== null) request[p] = v;
    }
    const colorIdx = typeof o.colorIdx === "number" && Number.isFinite(o.colorIdx) ? Math.trunc(o.colorIdx) : null;
    out.push({ item: { id: 0, colorIdx: colorIdx ?? 0, request, enabled: o.enabled !== false }, storedId: o.id });
    if (colorIdx === null) noColor.add(out[out.length - 1].item);
  }
  giveUniqueIds(out);
  // The colour defaults to the id.
  for (const e of noColor) e.colorIdx = e.id;
  return out.map((o) => o.item);
}

/** The set parameters in request order joined by ",": "12,26,9". */
export function parameterText(r: IndicatorRequest): string {
  return PARAM_ORDER.filter((p) => typeof r[p] === "number").map((p) => String(r[p])).join(",");
}

export function subChartTitle(r: IndicatorRequest): string {
  const params = parameterText(r);
  return KIND_LABELS[r.kind] + (params ? `(${params})` : "");
}

/** Lined up with n shown bars from the right: a longer line keeps its last n values, a shorter one gets nulls in front. */
export function alignRight(values: readonly (number | null)[], n: number): (number | null)[] {
  if (values.length >= n) return values.slice(values.length - n);
  return [...new Array<null>(n - values.length).fill(null), ...values];
}

const clean = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The overlay lines of the enabled overlay entries that have a result. */
export function indicatorOverlays(entries: readonly IndicatorEntry[], results: ReadonlyMap<number, IndicatorOutput>, barCount: number): OverlayLine[] {
  const out: OverlayLine[] = [];
  for (const e of entries) {
    const r = results.get(e.id);
    if (!e.enabled || !r || !isOverlayKind(e.request.kind)) continue;
    for (const line of r.lines) {
      out.push({
        name: `${e.request.kind}.${line.name}`,
        values: alignRight(line.values.map(clean), barCount),
        color: paletteColor(e.colorIdx),
        dashed: e.request.kind === "bb" && line.name !== "middle",
        sourceId: String(e.id),
        sourceLabel: parameterText(e.request),
      });
    }
  }
  return out;
}

export interface SubChartLine {
  name: string;
  values: (number | null)[];
  color: string;
  width?: number;
  dashed?: boolean;
}

export interface SubChartSpec {
  entryId: number;
  title: string;
  series: SubChartLine[];
  histogram: (number | null)[] | null;
  refLines: number[];
  yFixed: { min: number; max: number } | null;
}

const RANGES: Partial<Record<IndicatorKind, [number, number] | null>> = { rsi: [0, 100], stoch: [0, 100], mfi: [0, 100], wr: [-100, 0], adx: [0, 100] };
const REF_LINES: Partial<Record<IndicatorKind, number[]>> = {
  rsi: [30, 70],
  kdj: [20, 80],
  stoch: [20, 80],
  mfi: [20, 80],
  wr: [-20, -80],
  cci: [100, -100],
  adx: [20, 25],
};

/** The small charts of the enabled non-overlay entries that have a result, in list order. */
export function subCharts(entries: readonly IndicatorEntry[], results: ReadonlyMap<number, IndicatorOutput>, barCount: number): SubChartSpec[] {
  const out: SubChartSpec[] = [];
  for (const e of entries) {
    const r = results.get(e.id);
    if (!e.enabled || !r || isOverlayKind(e.request.kind)) continue;
    let histogram: (number | null)[] | null = null;
    const series: SubChartLine[] = [];
    for (const line of r.lines) {
      const values = alignRight(line.values.map(clean), barCount);
      if (e.request.kind === "macd" && line.name === "hist") {
        histogram = values;
        continue;
      }
      const k = series.length;
      series.push({ name: line.name, values, color: paletteColor(e.colorIdx + (k === 0 ? 0 : k === 1 ? 2 : 4)) });
    }
    const range = RANGES[e.request.kind];
    out.push({
      entryId: e.id,
      title: subChartTitle(e.request),
      series,
      histogram,
      refLines: REF_LINES[e.request.kind] ?? [],
      yFixed: range ? { min: range[0], max: range[1] } : null,
    });
  }
  return out;
}

/** A new entry: the next id from the counter, its colour the id. */
export function newEntry(id: number, request: IndicatorRequest): IndicatorEntry {
  return { id, colorIdx: id, request: { ...request }, enabled: true };
}

/** The editor's values applied: every field must be finite and above 0, or nothing changes. */
export function editedRequest(kind: IndicatorKind, inputs: Partial<Record<ParamName, string>>): IndicatorRequest | null {
  const req: IndicatorRequest = { kind };
  for (const p of paramsOf(kind)) {
    const text = inputs[p];
    const v = paramValue(p, text === undefined || text.trim() === "" ? NaN : Number(text));
    if (v === null) return null;
    req[p] = v;
  }
  return req;
}

/** The library rows matching a category tab and the search text. */
export function matchLibrary(tab: IndicatorCategory | "all", search: string): LibraryItem[] {
  const q = search.trim().toLowerCase();
  return INDICATOR_LIBRARY.filter(
    (i) => (tab === "all" || i.category === tab) && (!q || [i.title, i.short, i.description, i.search].join(" ").toLowerCase().includes(q)),
  );
}

/** "周期 14 · 倍数 2", or the description when the kind has no parameters. */
export function parameterSummary(r: IndicatorRequest): string {
  const parts = paramsOf(r.kind)
    .filter((p) => typeof r[p] === "number")
    .map((p) => `${PARAM_LABELS[p]} ${r[p]}`);
  return parts.length ? parts.join(" · ") : libraryItem(r.kind).description;
}
