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
