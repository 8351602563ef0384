// The desk's layout preferences in browser storage: the order panel's width and
// collapse state, the bottom terminal's height and collapse state, and where
// the floating transport control sits. Reads never fail: an unreadable value
// falls back to the default, and every size is clamped to the window.
import type { KeyValueStore } from "./lastTarget";
import { clamp } from "./playback";

export const TRADE_PANEL_COLLAPSED_KEY = "vomar.replay.tradePanel.collapsed";
export const TRADE_PANEL_WIDTH_KEY = "vomar.replay.tradePanel.width";
export const TERMINAL_COLLAPSED_KEY = "vomar.replay.terminal.collapsed";
export const TERMINAL_HEIGHT_KEY = "vomar.replay.terminal.height";
export const FLOATING_TRANSPORT_KEY = "vomar.replay.floatingTransport.position";

export const TRADE_PANEL_DEFAULT_WIDTH = 320;
export const TRADE_PANEL_COLLAPSED_WIDTH = 52;
export const TERMINAL_DEFAULT_HEIGHT = 238;
export const TERMINAL_COLLAPSED_HEIGHT = 40;
const FLOATING_DEFAULT_SIZE = { width: 284, height: 48 };
const FLOATING_MARGIN = 10;

export interface Viewport {
  width: number;
  height: number;
}

export type ViewMode = "workbench" | "focus" | "chartOnly";
export const VIEW_MODES: readonly ViewMode[] = ["workbench", "focus", "chartOnly"];

export function nextViewMode(mode: ViewMode): ViewMode {
  return VIEW_MODES[(VIEW_MODES.indexOf(mode) + 1) % VIEW_MODES.length];
}

function readNumber(store: KeyValueStore, key: string): number | null {
  const raw = store.getItem(key);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

/** The order panel's width: 280..min(560, half the window), rounded. */
export function clampTradePanelWidth(width: number, view: Viewport): number {
  const hi = Math.min(560, view.width / 2);
  return Math.round(clamp(width, 280, Math.max(280, hi)));
}

/** The terminal's height: 120..0.6 × the window height, rounded. */
export function clampTerminalHeight(height: number, view: Viewport): number {
  return Math.round(clamp(height, 120, Math.max(120, 0.6 * view.height)));
}

export function readCollapsedFlags(store: KeyValueStore): { tradePanelCollapsed: boolean; terminalCollapsed: boolean } {
  return {
    // The panel starts collapsed until the user opens it once.
    tradePanelCollapsed: store.getItem(TRADE_PANEL_COLLAPSED_KEY) !== "0",
    terminalCollapsed: store.getItem(TERMINAL_COLLAPSED_KEY) === "1",
  };
}

export interface LayoutSizes {
  tradePanelWidth: number;
  terminalHeight: number;
}

export function readLayoutSizes(store: KeyValueStore, view: Viewport): LayoutSizes {
  return {
    tradePanelWidth: clampTradePanelWidth(readNumber(store, TRADE_PANEL_WIDTH_KEY) ?? TRADE_PANEL_DEFAULT_WIDTH, view),
    terminalHeight: clampTerminalHeight(readNumber(store, TERMINAL_HEIGHT_KEY) ?? TERMINAL_DEFAULT_HEIGHT, view),
  };
}

export function writeCollapsed(store: KeyValueStore, key: typeof TRADE_PANEL_COLLAPSED_KEY | typeof TERMINAL_COLLAPSED_KEY, collapsed: boolean): void {
  store.setItem(key, collapsed ? "1" : "0");
}

export function writeSize(store: KeyValueStore, key: typeof TRADE_PANEL_WIDTH_KEY | typeof TERMINAL_HEIGHT_KEY, px: number): void {
  store.setItem(key, String(Math.round(px)));
}

export interface Point {
  x: number;
  y: number;
}

/** Keeps the floating control (its measured size, else 284 × 48) 10 px inside the window. */
export function clampFloating(p: Point, view: Viewport, size?: { width: number; height: number } | null): Point {
  const s = size && size.width > 0 && size.height > 0 ? size : FLOATING_DEFAULT_SIZE;
  return {
    x: clamp(p.x, FLOATING_MARGIN, Math.max(FLOATING_MARGIN, view.width - s.width - FLOATING_MARGIN)),
    y: clamp(p.y, FLOATING_MARGIN, Math.max(FLOATING_MARGIN, view.height - s.height - FLOATING_MARGIN)),
  };
}

export function readFloatingPosition(store: KeyValueStore, view: Viewport, size?: { width: number; height: number } | null): Point {
  let p: Point = { x: view.width - 330, y: 88 };
  try {
    const v = JSON.parse(store.getItem(FLOATING_TRANSPORT_KEY) ?? "null") as unknown;
    if (v && typeof v === "object") {
      const { x, y } = v as { x?: unknown; y?: unknown };
      if (typeof x === "number" && Number.isFinite(x) && typeof y === "number" && Number.isFinite(y)) p = { x, y };
    }
  } catch {
    // an unreadable position falls back to the default
  }
  return clampFloating(p, view, size);
}

export function writeFloatingPosition(store: KeyValueStore, p: Point): void {
  store.setItem(FLOATING_TRANSPORT_KEY, JSON.stringify({ x: Math.round(p.x), y: Math.round(p.y) }));
}
