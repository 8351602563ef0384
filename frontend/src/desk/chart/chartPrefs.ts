// Chart preferences kept in browser storage (volume, grid, colour convention,
// bid/ask lines, the twelve colours, the split ratio) and the arithmetic of the
// chart area's heights. Every stored value is read leniently: anything
// unreadable keeps its default.
import { chartDeskTexts as T } from "../../i18n/chartDesk";

export const COLOR_KEYS = [
  "background",
  "text",
  "grid",
  "bull",
  "bear",
  "bullFill",
  "bearFill",
  "crosshair",
  "askLine",
  "bidLine",
  "buyLine",
  "sellLine",
] as const;
export type ColorKey = (typeof COLOR_KEYS)[number];
export type ChartColors = Record<ColorKey, string>;

function colorSet(values: string[]): ChartColors {
  return Object.fromEntries(COLOR_KEYS.map((k, i) => [k, values[i]])) as ChartColors;
}

export interface ColorPreset {
  id: string;
  label: string;
  colors: ChartColors;
}

export const COLOR_PRESETS: readonly ColorPreset[] = [
  {
    id: "modern-light",
    label: T.modernLightColors,
    colors: colorSet(["#ffffff", "#5b616e", "#f1f3f5", "#22c55e", "#ef4444", "#22c55e", "#ef4444", "#64748b", "#16a34a", "#ef4444", "#2563eb", "#f97316"]),
  },
  {
    id: "blue-gray",
    label: T.blueGreyClassicColors,
    colors: colorSet(["#ffffff", "#111827", "#d1d5db", "#16a34a", "#dc2626", "#22c55e", "#ef4444", "#4682b4", "#16a34a", "#dc2626", "#2563eb", "#f59e0b"]),
  },
  {
    id: "dark",
    label: T.darkColors,
    colors: colorSet(["#131722", "#b2b5be", "#2a2e39", "#26a69a", "#ef5350", "#26a69a", "#ef5350", "#758696", "#26a69a", "#ef5350", "#2962ff", "#ff9800"]),
  },
  {
    id: "green-black",
    label: T.inkGreenBlackColors,
    colors: colorSet(["#06150b", "#7fe0a0", "#123a23", "#00e676", "#ff5252", "#00c853", "#ff1744", "#4caf50", "#00e676", "#ff5252", "#40c4ff", "#ffab40"]),
  },
];

export const DEFAULT_COLORS: ChartColors = COLOR_PRESETS[0].colors;

/**
 * The colours a pane draws with: the user's own choice as it is; the untouched default
 * follows the page's theme, so a dark page never shows a white chart.
 */
export function themedChartColors(colors: ChartColors, dark: boolean): ChartColors {
  return dark && presetOf(colors) === COLOR_PRESETS[0].id ? COLOR_PRESETS[2].colors : colors;
}
export const CUSTOM_PRESET = "custom";

const HEX = /^#[0-9a-fA-F]{6}$/;

/** Every key becomes "#" and six lower-case hex digits, or that key's default. */
export function normaliseColors(value: unknown): ChartColors {
  const src = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const out = { ...DEFAULT_COLORS };
  for (const k of COLOR_KEYS) {
    const v = src[k];
    if (typeof v === "string" && HEX.test(v.trim())) out[k] = v.trim().toLowerCase();
  }
  return out;
}

/** The preset the colours equal on every key, or "custom". */
export function presetOf(colors: ChartColors): string {
  const match = COLOR_PRESETS.find((p) => COLOR_KEYS.every((k) => p.colors[k].toLowerCase() === colors[k].toLowerCase()));
  return match ? match.id : CUSTOM_PRESET;
}

export interface ChartPrefs {
  volume: boolean;
  grid: boolean;
  candleRedUp: boolean;
  bidAskLines: boolean;
  colors: ChartColors;
}

export const PREF_KEYS = {
  volume: "vomar.replay.chart.volume",
  grid: "vomar.replay.chart.grid",
  candleRedUp: "vomar.replay.chart.candleRedUp",
  bidAskLines: "vomar.replay.chart.bidAskLines",
  colors: "vomar.replay.chart.colors",
  splitRatio: "vomar.replay.chart.secondarySplitRatio",
} as const;

const FLAG_DEFAULTS = { volume: true, grid: true, candleRedUp: false, bidAskLines: true } as const;
type FlagKey = keyof typeof FLAG_DEFAULTS;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // A failed write keeps the value for this page only.
  }
}

function readFlag(key: FlagKey): boolean {
  const v = readItem(PREF_KEYS[key]);
  return v === "1" ? true : v === "0" ? false : FLAG_DEFAULTS[key];
}

export function readChartPrefs(): ChartPrefs {
  let colors = DEFAULT_COLORS;
  const raw = readItem(PREF_KEYS.colors);
  if (raw) {
    try {
      colors = normaliseColors(JSON.parse(raw));
    } catch {
      colors = DEFAULT_COLORS;
    }
  }
  return {
    volume: readFlag("volume"),
    grid: readFlag("grid"),
    candleRedUp: readFlag("candleRedUp"),
    bidAskLines: readFlag("bidAskLines"),
    colors,
  };
}

export function writeChartPrefs(p: ChartPrefs): void {
  for (const k of Object.keys(FLAG_DEFAULTS) as FlagKey[]) writeItem(PREF_KEYS[k], p[k] ? "1" : "0");
  writeItem(PREF_KEYS.colors, JSON.stringify(normaliseColors(p.colors)));
}

// ---- split of the chart body ----

export const DEFAULT_SPLIT_RATIO = 0.35;
export const DIVIDER_PX = 8;
export const PANE_HEADER_PX = 28;

export function readSplitRatio(): number {
  const v = Number(readItem(PREF_KEYS.splitRatio));
  return v > 0 && v < 1 ? v : DEFAULT_SPLIT_RATIO;
}

export function writeSplitRatio(ratio: number): void {
  writeItem(PREF_KEYS.splitRatio, ratio.toFixed(4));
}

/** The ratio range that keeps the secondary chart at 148 px (or 30 %) and the main at 168 px (or 45 %). */
export function ratioBounds(bodyHeight: number): { min: number; max: number } {
  const t = Math.max(1, Math.floor(bodyHeight) - DIVIDER_PX);
  return { min: Math.min(148, 0.3 * t) / t, max: 1 - Math.min(168, 0.45 * t) / t };
}

export function clampRatio(ratio: number, bodyHeight: number): number {
  const { min, max } = ratioBounds(bodyHeight);
  return Math.min(max, Math.max(min, ratio));
}

export type SplitMode = "both" | "primary" | "secondary";

export interface SplitHeights {
  secondary: number;
  primary: number;
  divider: boolean;
}

export function splitHeights(bodyHeight: number, ratio: number, mode: SplitMode, hasSecondary: boolean): SplitHeights {
  if (!hasSecondary) return { secondary: 0, primary: bodyHeight, divider: false };
  if (mode === "secondary") return { secondary: bodyHeight, primary: 0, divider: false };
  if (mode === "primary") return { secondary: 0, primary: bodyHeight, divider: false };
  const secondary = Math.round((bodyHeight - DIVIDER_PX) * clampRatio(ratio, bodyHeight));
  return { secondary, primary: bodyHeight - DIVIDER_PX - secondary, divider: true };
}

/** Height of one indicator sub-chart for a primary chart height j. */
export function subChartHeight(j: number): number {
  return j < 300 ? 76 : j < 380 ? 86 : j < 500 ? 96 : 116;
}

/** Height of the main chart above `subCharts` sub-charts (at most two share the height; more scroll). */
export function mainChartHeight(j: number, subCharts: number): number {
  const minimum = j < 260 ? 128 : j < 340 ? 170 : j < 500 ? 200 : 240;
  return Math.max(minimum, j - Math.min(2, subCharts) * subChartHeight(j));
}

/** The layout presets of the split menu and which one the ratio highlights. */
export const LAYOUT_PRESETS = [
  { id: "primaryFirst", ratio: 0.35 },
  { id: "even", ratio: 0.5 },
  { id: "secondaryFirst", ratio: 0.65 },
] as const;

export function activeLayoutPreset(ratio: number): (typeof LAYOUT_PRESETS)[number]["id"] {
  return ratio < 0.43 ? "primaryFirst" : ratio <= 0.57 ? "even" : "secondaryFirst";
}
