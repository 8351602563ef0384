import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  activeLayoutPreset,
  clampRatio,
  DEFAULT_COLORS,
  mainChartHeight,
  normaliseColors,
  PREF_KEYS,
  presetOf,
  readChartPrefs,
  readSplitRatio,
  splitHeights,
  subChartHeight,
  themedChartColors,
  writeSplitRatio,
  COLOR_PRESETS,
} from "./chartPrefs";
import { paneColors } from "./paneModel";

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
}

let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = store;
});
afterEach(() => delete (globalThis as { localStorage?: unknown }).localStorage);

describe("split of the chart body", () => {
  it("a 300 px body clamps the ratio to [0.3, 0.55]", () => {
    expect(clampRatio(0.65, 300)).toBeCloseTo(1 - 131.4 / 292, 10);
    expect(clampRatio(0.1, 300)).toBeCloseTo(87.6 / 292, 10);
    expect(clampRatio(0.4, 300)).toBe(0.4);
    // Plenty of room: the fixed 148 / 168 px minimums.
    expect(clampRatio(0.01, 1008)).toBeCloseTo(148 / 1000, 10);
    expect(clampRatio(0.99, 1008)).toBeCloseTo(1 - 168 / 1000, 10);
  });

  it.each([
    ["both", 600, 0.35, true, { secondary: 207, primary: 385, divider: true }],
    ["secondary maximised", 600, 0.35, "secondary", { secondary: 600, primary: 0, divider: false }],
    ["primary maximised", 600, 0.35, "primary", { secondary: 0, primary: 600, divider: false }],
    ["no secondary timeframe", 600, 0.35, false, { secondary: 0, primary: 600, divider: false }],
  ] as const)("%s", (_n, h, ratio, mode, expected) => {
    const m = typeof mode === "string" ? mode : "both";
    expect(splitHeights(h, ratio, m, mode !== false)).toEqual(expected);
  });

  it("reads the stored ratio only inside (0, 1) and writes it with 4 decimals", () => {
    for (const [stored, read] of [["0.5", 0.5], ["1", 0.35], ["0", 0.35], ["abc", 0.35]] as const) {
      store.setItem(PREF_KEYS.splitRatio, stored);
      expect(readSplitRatio()).toBe(read);
    }
    writeSplitRatio(0.35);
    expect(store.getItem(PREF_KEYS.splitRatio)).toBe("0.3500");
  });

  it("three sub-charts under a 480 px chart: the main chart keeps 480 - 2 x 96", () => {
    expect(subChartHeight(480)).toBe(96);
    expect(mainChartHeight(480, 3)).toBe(288);
    expect(mainChartHeight(250, 2)).toBe(128); // never below its minimum
    expect(mainChartHeight(700, 0)).toBe(700);
  });

  it("layout presets highlight by ratio", () => {
    expect([0.35, 0.43, 0.5, 0.57, 0.58].map(activeLayoutPreset)).toEqual(["primaryFirst", "even", "even", "even", "secondaryFirst"]);
  });
});

describe("chart colours", () => {
  it("the untouched default follows a dark page; a chosen scheme stays as chosen", () => {
    const custom = { ...DEFAULT_COLORS, background: "#fafafa" };
    const cases: [string, typeof DEFAULT_COLORS, boolean, typeof DEFAULT_COLORS][] = [
      ["default, light page", DEFAULT_COLORS, false, DEFAULT_COLORS],
      ["default, dark page", DEFAULT_COLORS, true, COLOR_PRESETS[2].colors],
      ["blue-gray, dark page", COLOR_PRESETS[1].colors, true, COLOR_PRESETS[1].colors],
      ["own colours, dark page", custom, true, custom],
    ];
    for (const [name, colors, dark, want] of cases) expect(themedChartColors(colors, dark), name).toEqual(want);
  });

  it("normalises every key: hex kept in lower case, anything else the default", () => {
    const c = normaliseColors({ background: " #ABCDEF ", text: "red", grid: "#12345", bull: 12, bear: "#00FF00" });
    expect(c.background).toBe("#abcdef");
    expect(c.text).toBe(DEFAULT_COLORS.text);
    expect(c.grid).toBe(DEFAULT_COLORS.grid);
    expect(c.bull).toBe(DEFAULT_COLORS.bull);
    expect(c.bear).toBe("#00ff00");
    expect(normaliseColors(null)).toEqual(DEFAULT_COLORS);
  });

  it("recognises presets case-insensitively, else custom", () => {
    const dark = COLOR_PRESETS[2].colors;
    expect(presetOf({ ...dark, background: dark.background.toUpperCase() })).toBe("dark");
    expect(presetOf({ ...dark, grid: "#000000" })).toBe("custom");
  });

  it("reads stored preferences leniently", () => {
    store.setItem(PREF_KEYS.volume, "0");
    store.setItem(PREF_KEYS.grid, "yes");
    store.setItem(PREF_KEYS.candleRedUp, "1");
    store.setItem(PREF_KEYS.colors, "{not json");
    expect(readChartPrefs()).toEqual({ volume: false, grid: true, candleRedUp: true, bidAskLines: true, colors: DEFAULT_COLORS });
    store.setItem(PREF_KEYS.colors, JSON.stringify({ ...DEFAULT_COLORS, bull: "#AA0000" }));
    expect(readChartPrefs().colors.bull).toBe("#aa0000");
  });

  it("red-up swaps rising and falling colours, soft ones at 0.32", () => {
    const green = paneColors(DEFAULT_COLORS, "greenUp");
    const red = paneColors(DEFAULT_COLORS, "redUp");
    expect([red.bull, red.bullFill, red.bullSoft]).toEqual([green.bear, green.bearFill, green.bearSoft]);
    expect(green.bullSoft).toBe("rgba(34,197,94,0.32)");
  });
});
