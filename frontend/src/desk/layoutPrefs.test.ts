import { describe, expect, it } from "vitest";
import {
  clampFloating,
  FLOATING_TRANSPORT_KEY,
  nextViewMode,
  readFloatingPosition,
  readCollapsedFlags,
  readLayoutSizes,
  TERMINAL_COLLAPSED_KEY,
  TERMINAL_HEIGHT_KEY,
  TRADE_PANEL_COLLAPSED_KEY,
  TRADE_PANEL_WIDTH_KEY,
} from "./layoutPrefs";

function memory(items: Record<string, string> = {}) {
  const m = new Map(Object.entries(items));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

describe("layout preferences", () => {
  const view = { width: 1000, height: 800 };

  it("defaults: the panel collapsed at 320 px, the terminal open at 238 px", () => {
    expect(readCollapsedFlags(memory())).toEqual({ tradePanelCollapsed: true, terminalCollapsed: false });
    expect(readLayoutSizes(memory(), view)).toEqual({ tradePanelWidth: 320, terminalHeight: 238 });
  });

  it.each([
    // stored width, window width, shown width
    ["900", 1000, 500],
    ["100", 1000, 280],
    ["333.6", 1600, 334],
    ["700", 1600, 560],
    ["junk", 1600, 320],
  ])("a panel width stored as %s on a %s px window shows as %s", (stored, width, shown) => {
    expect(readLayoutSizes(memory({ [TRADE_PANEL_WIDTH_KEY]: stored }), { width, height: 800 }).tradePanelWidth).toBe(shown);
  });

  it.each([
    ["50", 800, 120],
    ["600", 800, 480],
    ["300", 800, 300],
  ])("a terminal height stored as %s on a %s px high window shows as %s", (stored, height, shown) => {
    expect(readLayoutSizes(memory({ [TERMINAL_HEIGHT_KEY]: stored }), { width: 1200, height }).terminalHeight).toBe(shown);
  });

  it("reads the collapse flags", () => {
    const prefs = readCollapsedFlags(memory({ [TRADE_PANEL_COLLAPSED_KEY]: "0", [TERMINAL_COLLAPSED_KEY]: "1" }));
    expect(prefs.tradePanelCollapsed).toBe(false);
    expect(prefs.terminalCollapsed).toBe(true);
  });

  it("places the floating control by default and keeps it 10 px inside the window", () => {
    expect(readFloatingPosition(memory(), view)).toEqual({ x: 670, y: 88 });
    expect(readFloatingPosition(memory({ [FLOATING_TRANSPORT_KEY]: '{"x":5000,"y":-3}' }), view)).toEqual({ x: 706, y: 10 });
    expect(readFloatingPosition(memory({ [FLOATING_TRANSPORT_KEY]: "{bad" }), view)).toEqual({ x: 670, y: 88 });
    expect(clampFloating({ x: 900, y: 900 }, view, { width: 100, height: 40 })).toEqual({ x: 890, y: 750 });
  });

  it("cycles the view modes", () => {
    expect([nextViewMode("workbench"), nextViewMode("focus"), nextViewMode("chartOnly")]).toEqual(["focus", "chartOnly", "workbench"]);
  });
});
