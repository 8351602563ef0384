import { describe, expect, it } from "vitest";
import { DEFAULT_PANEL_PREFS, WAVE_PANEL_PREFS_KEY, mergeStoredBounds, panelLayout, readPanelPrefs, tabForKey, writePanelPrefs } from "./panelPrefs";
import { classificationScopeWord, confirmationSummary, listedCandidates, semanticStatusWord } from "./panelCandidates";
import { formatValue, ruleText, statusTone, statusWord, HARD_RULE_TEXTS, FAILED_FALLBACK, CHECKED_FALLBACK } from "./ruleTexts";

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}
const stored = (preferences: unknown, version: unknown = 1) => memoryStore({ [WAVE_PANEL_PREFS_KEY]: JSON.stringify({ version, preferences }) });

describe("wave panel preferences", () => {
  it.each([
    [600, 520],
    [100, 320],
    [400.6, 401],
    ["abc", 390],
    [Number.NaN, 390],
  ])("reads a stored dock width of %s as %s", (width, expected) => {
    expect(readPanelPrefs(stored({ dockWidth: width })).dockWidth).toBe(expected);
  });

  it.each([
    ["version 2", JSON.stringify({ version: 2, preferences: { collapsed: false } })],
    ["not JSON", "{oops"],
    ["preferences not an object", JSON.stringify({ version: 1, preferences: [1] })],
  ])("removes an entry with %s and uses the defaults", (_name, raw) => {
    const store = memoryStore({ [WAVE_PANEL_PREFS_KEY]: raw });
    expect(readPanelPrefs(store)).toEqual(DEFAULT_PANEL_PREFS);
    expect(store.data.has(WAVE_PANEL_PREFS_KEY)).toBe(false);
  });

  it("gives the defaults when storage throws, and keeps only usable window bounds", () => {
    const throwing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); }, removeItem: () => {} };
    expect(readPanelPrefs(throwing)).toEqual(DEFAULT_PANEL_PREFS);
    expect(() => writePanelPrefs(throwing, DEFAULT_PANEL_PREFS)).not.toThrow();
    expect(readPanelPrefs(stored({ windowBounds: { x: 10.4, y: "a", width: 300, height: 900.6 } })).windowBounds).toEqual({ x: 10, width: 720, height: 901 });
    expect(readPanelPrefs(stored({ windowBounds: { x: null } })).windowBounds).toBeNull();
  });

  it("round-trips what it writes and merges new window bounds into the stored ones", () => {
    const store = memoryStore();
    writePanelPrefs(store, { ...DEFAULT_PANEL_PREFS, collapsed: false, activeTab: "teaching", detached: true, windowBounds: { x: 5, y: 6, width: 800, height: 600 } });
    mergeStoredBounds(store, { x: 40, width: 1000 });
    expect(readPanelPrefs(store)).toEqual({ collapsed: false, dockWidth: 390, activeTab: "teaching", detached: true, windowBounds: { x: 40, y: 6, width: 1000, height: 600 } });
  });

  it.each([
    [600, true, false, "collapsed"],
    [700, true, false, "overlay"],
    [979, true, false, "overlay"],
    [980, true, false, "docked"],
    [1000, true, false, "docked"],
    [1000, false, false, "collapsed"],
    [300, false, true, "detached"],
  ] as const)("a chart %s px wide, open %s, detached %s is %s", (width, open, detached, layout) => {
    expect(panelLayout(width, open, detached)).toBe(layout);
  });

  it("moves between tabs with wrapping arrows and Home/End", () => {
    expect([tabForKey("candidates", "ArrowLeft"), tabForKey("history", "ArrowRight"), tabForKey("rules", "End"), tabForKey("rules", "Home"), tabForKey("rules", "a")])
      .toEqual(["history", "candidates", "history", "candidates", null]);
  });
});

describe("listed candidates", () => {
  const simple = (id: string, rank: number) => ({ id, rank, patternType: "zigzag", kind: "simple", lineageId: `L${id}` });
  const six = [simple("a", 1), simple("b", 2), simple("c", 3), simple("d", 4), simple("e", 5), { id: "f", rank: 6, patternType: "wxy", kind: "combination", lineageId: "Lf" }];

  it("shows the only combination of classic-v4 in place of the fifth-ranked simple candidate", () => {
    expect(listedCandidates(six, { ruleSet: "classic-v4" }).map((c) => c.id)).toEqual(["a", "b", "c", "d", "f"]);
    expect(listedCandidates(six, { ruleSet: "classic-v2" }).map((c) => c.id)).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("keeps the pinned, displayed and selected candidates before filling by rank, in list order", () => {
    const many = [...six, simple("g", 7), simple("h", 8), simple("i", 9)];
    const ids = listedCandidates(many, { ruleSet: "classic-v4", pinnedLineageId: "Li", displayedId: "h", selectedId: "g" }).map((c) => c.id);
    expect(ids).toEqual(["a", "b", "f", "g", "h", "i"].filter((id) => id !== "b"));
  });

  it("orders by positive rank, unranked last, then id", () => {
    const list = [{ id: "z", rank: 0, patternType: "flat" }, { id: "y", rank: null, patternType: "flat" }, { id: "x", rank: 2, patternType: "flat" }];
    expect(listedCandidates(list, { ruleSet: "classic-v1" }).map((c) => c.id)).toEqual(["x", "y", "z"]);
  });
});

describe("rule texts and values", () => {
  it("has the 26 hard-rule texts and falls back by registry id, then message key, then the generic text", () => {
    expect(Object.keys(HARD_RULE_TEXTS)).toHaveLength(26);
    expect(ruleText("IMP-H-004", "wave.classic.zigzag.waveBOrigin", "passed")).toBe(HARD_RULE_TEXTS["IMP-H-004"]);
    expect(ruleText("NEW-H-001", "wave.classic.zigzag.waveBOrigin", "passed")).toBe(HARD_RULE_TEXTS["ZZ-H-002"]);
    expect(ruleText(null, "wave.classic.diagonal.waveFourOverlap", "failed")).toBe(HARD_RULE_TEXTS["DIA-H-007"]);
    expect(ruleText("NEW-H-001", "wave.unknown", "failed")).toBe(FAILED_FALLBACK);
    expect(ruleText(undefined, undefined, "fail")).toBe(CHECKED_FALLBACK);
    expect(ruleText("BTR-CH-UNVERIFIED", null, "unavailable")).toBe("当前尚无独立验证的障碍三角形通道规则，因此不绘制权威通道。");
    expect(ruleText(null, "wave.classic.scoring.runningFlat.bExpansionUnverified", "neutral")).toBe("B/A 价格比仅作记录；当前没有独立验证的偏好曲线，因此不参与评分。");
  });

  it.each([
    ["passed", "通过", "pass"],
    ["violated", "已违反", "fail"],
    ["constrained", "受约束", "neutral"],
    ["whatever", "待核验", "neutral"],
  ])("status %s reads %s with tone %s", (status, word, tone) => {
    expect([statusWord(status), statusTone(status)]).toEqual([word, tone]);
  });

  it.each([
    [null, "无"],
    [true, "是"],
    [-0, "0"],
    [Number.POSITIVE_INFINITY, "—"],
    ["up", "向上"],
    [[], "无"],
    [[1, 2, 3, 4, 5, 6], "1、2、3、4、5"],
    [{ key: "epsilon", value: 0.5 }, "价格容差：0.5"],
    [{ b: { c: { d: 1 } } }, "b：c：—"],
    // The analysis's own shape: a list of {key, value} pairs whose values are typed.
    [[{ key: "ratio", value: { type: "number", value: 0.618 } }, { key: "required", value: { type: "boolean", value: true } }], "比例：0.618、required：是"],
    [{ key: "relation", value: { type: "text", value: "up" } }, "关系：向上"],
    [{ key: "epsilon", value: { type: "number", value: null } }, "价格容差：无"],
  ])("formats %j as %s", (value, text) => {
    expect(formatValue(value)).toBe(text);
  });

  it("cuts an object of 12 keys to its first 8 sorted keys and at most 160 characters", () => {
    const keys = "lkjihgfedcba".split("");
    const short = Object.fromEntries(keys.map((k) => [k, 1]));
    expect(formatValue(short)).toBe("a：1；b：1；c：1；d：1；e：1；f：1；g：1；h：1");
    const long = Object.fromEntries(keys.map((k) => [k, "x".repeat(30)]));
    const text = formatValue(long);
    expect(text).toHaveLength(161);
    expect(text.endsWith("…")).toBe(true);
    expect(text).not.toContain("i：");
  });
});

describe("candidate proof lines", () => {
  const gates = { childGrammar: "validated", parentPosition: "unresolved", trendContext: "validated", waveDegree: "unresolved", fullyConfirmed: false, waveCConfirmed: false };
  it.each([
    [null, "完整递归确认尚未建立"],
    [gates, "完整确认未满足：父浪位置、浪级"],
    [{ ...gates, fullyConfirmed: true }, "完整艾略特结构已确认：顶层、递归子浪与父子周期均已验证"],
    [{ ...gates, fullyConfirmed: true, waveCConfirmed: true }, "浪 C 已确认：完整 A-B-C 5-3-5、父浪位置、趋势上下文和浪级均已验证"],
  ])("confirmation %j reads %s", (confirmation, text) => {
    expect(confirmationSummary(confirmation)).toBe(text);
  });

  it("names unknown semantic states and scopes as undetermined", () => {
    expect([semanticStatusWord("partialChildGrammar"), semanticStatusWord("x"), classificationScopeWord("topLevelGeometryOnly"), classificationScopeWord(undefined)])
      .toEqual(["部分子浪语法", "证据范围待定", "仅顶层几何", "证明范围待定"]);
  });
});
