import { describe, expect, it } from "vitest";
import { MemoryStore } from "../fakeBackend";
import { clampTerminalHeight, normalizeTerminalTab, readTerminalHeight, TERMINAL_HEIGHT_KEY } from "./terminalPrefs";

describe("terminal layout preferences", () => {
  it.each([
    [238, 900, 238],
    [50, 900, 120],
    [800, 900, 540],
    [300.6, 900, 301],
    [Number.NaN, 900, 238],
    [500, 150, 120], // a tiny window still leaves the minimum
  ])("height %s in a %s px window is %s", (height, windowHeight, expected) => {
    expect(clampTerminalHeight(height, windowHeight)).toBe(expected);
  });

  it.each([
    [null, 238],
    ["", 238],
    ["abc", 238],
    ["400", 400],
    ["9999", 540],
  ])("stored height %o reads as %s", (stored, expected) => {
    const storage = new MemoryStore();
    if (stored !== null) storage.setItem(TERMINAL_HEIGHT_KEY, stored);
    expect(readTerminalHeight(storage, 900)).toBe(expected);
  });

  it.each([
    ["orders", "orders"],
    ["accountModel", "accountModel"],
    ["trades", "positions"],
    [undefined, "positions"],
  ])("tab %o becomes %s", (tab, expected) => {
    expect(normalizeTerminalTab(tab)).toBe(expected);
  });
});
