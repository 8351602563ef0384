// The wave analyzer panel's preferences in browser storage and the layout it
// takes from the chart area's width. Reading never fails: a damaged or foreign
// entry is removed so that the defaults stay in force on the next start too.
import type { KeyValueStore } from "../lastTarget";

export const WAVE_PANEL_PREFS_KEY = "vomar.wave.inspector.preferences.v1";
export const WAVE_TABS = ["candidates", "rules", "projection", "comparison", "teaching", "history"] as const;
export type WaveTab = (typeof WAVE_TABS)[number];
export type WaveInspectorLayout = "collapsed" | "overlay" | "docked" | "detached";

export const DOCK_MIN = 320;
export const DOCK_MAX = 520;
export const DOCK_DEFAULT = 390;
const COLLAPSE_BELOW = 640;
const DOCK_FROM = 980;

export interface WindowBounds {
  x?: number;
  y?: number;
  width?: number;
  height?: number;
}

export interface WavePanelPrefs {
  collapsed: boolean;
  dockWidth: number;
  activeTab: WaveTab;
  detached: boolean;
  windowBounds: WindowBounds | null;
}

export const DEFAULT_PANEL_PREFS: WavePanelPrefs = { collapsed: true, dockWidth: DOCK_DEFAULT, activeTab: "candidates", detached: false, windowBounds: null };

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

export const clampDockWidth = (w: number) => Math.min(DOCK_MAX, Math.max(DOCK_MIN, Math.round(w)));
export const isWaveTab = (v: unknown): v is WaveTab => typeof v === "string" && (WAVE_TABS as readonly string[]).includes(v);

/** Keeps each finite bound, rounded; the window never gets smaller than 720 × 520. */
export function normalizeBounds(v: unknown): WindowBounds | null {
  if (!isObj(v)) return null;
  const out: WindowBounds = {};
  for (const key of ["x", "y", "width", "height"] as const) {
    const n = v[key];
    if (typeof n !== "number" || !Number.isFinite(n)) continue;
    const r = Math.round(n);
    out[key] = key === "width" ? Math.max(720, r) : key === "height" ? Math.max(520, r) : r;
  }
  return Object.keys(out).length ? out : null;
}

export function normalizePanelPrefs(v: unknown): WavePanelPrefs {
  const p = isObj(v) ? v : {};
  const width = typeof p.dockWidth === "number" && Number.isFinite(p.dockWidth) ? clampDockWidth(p.dockWidth) : DOCK_DEFAULT;
  return {
    collapsed: typeof p.collapsed === "boolean" ? p.collapsed : true,
    dockWidth: width,
    activeTab: isWaveTab(p.activeTab) ? p.activeTab : "candidates",
    detached: p.detached === true,
    windowBounds: normalizeBounds(p.windowBounds),
  };
}

export function readPanelPrefs(store: KeyValueStore | null): WavePanelPrefs {
  if (!store) return DEFAULT_PANEL_PREFS;
  let raw: string | null;
  try {
    raw = store.getItem(WAVE_PANEL_PREFS_KEY);
  } catch {
    return DEFAULT_PANEL_PREFS;
  }
  if (raw === null) return DEFAULT_PANEL_PREFS;
  let entry: unknown;
  try {
    entry = JSON.parse(raw);
  } catch {
    entry = null;
  }
  if (!isObj(entry) || entry.version !== 1 || !isObj(entry.preferences)) {
    try {
      store.removeItem(WAVE_PANEL_PREFS_KEY);
    } catch {
      // a storage that refuses to forget still gives the defaults
    }
    return DEFAULT_PANEL_PREFS;
  }
  return normalizePanelPrefs(entry.preferences);
}

export function writePanelPrefs(store: KeyValueStore | null, prefs: WavePanelPrefs): WavePanelPrefs {
  const clean = normalizePanelPrefs(prefs);
  try {
    store?.setItem(WAVE_PANEL_PREFS_KEY, JSON.stringify({ version: 1, preferences: clean }));
  } catch {
    // storage full or denied: the panel keeps working for this run
  }
  return clean;
}

/** Merges new window bounds into the stored preferences (the detached window saves its own place). */
export function mergeStoredBounds(store: KeyValueStore | null, bounds: WindowBounds): WavePanelPrefs {
  const prefs = readPanelPrefs(store);
  return writePanelPrefs(store, { ...prefs, windowBounds: { ...(prefs.windowBounds ?? {}), ...bounds } });
}

export function panelLayout(chartWidth: number, open: boolean, detached: boolean): WaveInspectorLayout {
  if (detached) return "detached";
  if (!open || !(chartWidth >= COLLAPSE_BELOW)) return "collapsed";
  return chartWidth >= DOCK_FROM ? "docked" : "overlay";
}

/** The tab a roving key moves to, wrapping at either end; null for other keys. */
export function tabForKey(current: WaveTab, key: string): WaveTab | null {
  const i = WAVE_TABS.indexOf(current);
  const n = WAVE_TABS.length;
  if (key === "ArrowLeft") return WAVE_TABS[(i - 1 + n) % n];
  if (key === "ArrowRight") return WAVE_TABS[(i + 1) % n];
  if (key === "Home") return WAVE_TABS[0];
  if (key === "End") return WAVE_TABS[n - 1];
  return null;
}

/** A dock width after the arrow keys: Left widens, Right narrows, 16 px a press. */
export function dockWidthForKey(width: number, key: string): number | null {
  if (key === "ArrowLeft") return clampDockWidth(width + 16);
  if (key === "ArrowRight") return clampDockWidth(width - 16);
  return null;
}
