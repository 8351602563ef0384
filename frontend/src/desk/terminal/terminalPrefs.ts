// The terminal's tab ids; anything else falls back to the positions list.
import type { TerminalTab } from "../deskPorts";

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
