import { describe, expect, it } from "vitest";
import { normalizeTerminalTab } from "./terminalPrefs";

describe("terminal tab", () => {
  it.each([
    ["orders", "orders"],
    ["accountModel", "accountModel"],
    ["trades", "positions"],
    [undefined, "positions"],
  ])("tab %o becomes %s", (tab, expected) => {
    expect(normalizeTerminalTab(tab)).toBe(expected);
  });
});
