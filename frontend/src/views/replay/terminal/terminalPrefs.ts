// The terminal's tab and its collapsed flag (kept in browser storage).
import type { TerminalTab } from "../deskPorts";
import type { KeyValueStore } from "../lastTarget";

export const TERMINAL_TABS: readonly TerminalTab[] = [
  "positions",
  "orders",
  "closedTrades",
  "account",
  "accountEquity",
  "accountModel",
  "settings",
  "session",
];

export function normalizeTerminalTab(value: unknown): TerminalTab {
  return (TERMINAL_TABS as readonly unknown[]).includes(value) ? (value as TerminalTab) : "positions";
}

export const TERMINAL_COLLAPSED_KEY = "vomar.replay.terminal.collapsed";

/** Expanded unless storage says "1". */
export const readTerminalCollapsed = (storage: KeyValueStore): boolean => storage.getItem(TERMINAL_COLLAPSED_KEY) === "1";

export function writeTerminalCollapsed(storage: KeyValueStore, collapsed: boolean): void {
  storage.setItem(TERMINAL_COLLAPSED_KEY, collapsed ? "1" : "0");
}

export const TERMINAL_HEIGHT_KEY = "vomar.replay.terminal.height";
export const DEFAULT_TERMINAL_HEIGHT = 238;
export const COLLAPSED_TERMINAL_HEIGHT = 40;

/** 120 px up to 60 % of the window, whole pixels; the default for anything that is not a number. */
export function clampTerminalHeight(height: number, windowHeight: number): number {
  const value = Number.isFinite(height) ? height : DEFAULT_TERMINAL_HEIGHT;
  const max = Math.max(120, 0.6 * windowHeight);
  return Math.round(Math.min(max, Math.max(120, value)));
}

export function readTerminalHeight(storage: KeyValueStore, windowHeight: number): number {
  const raw = storage.getItem(TERMINAL_HEIGHT_KEY);
  return clampTerminalHeight(raw === null || raw.trim() === "" ? DEFAULT_TERMINAL_HEIGHT : Number(raw), windowHeight);
}

export function writeTerminalHeight(storage: KeyValueStore, height: number): void {
  storage.setItem(TERMINAL_HEIGHT_KEY, String(height));
}
