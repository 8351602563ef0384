import { describe, expect, it } from "vitest";
import { barsBehind, waveStatusChip, type ChipInput } from "./statusChip";
import { at, candidate, display, globalStructure, pivot } from "./fixtures.testkit";

const pivots = [pivot("p0", 0, 100), pivot("p1", 10, 110), pivot("p2", 20, 104), pivot("p3", 30, 120, { state: "developing" })];

function withSynthesis(d: ReturnType<typeof display>) {
  d.analysis!.synthesis = { coverage: "primaryOnly", alignment: "aligned" };
  return d;
}

describe("wave status chip", () => {
  const developing = () => {
    const d = withSynthesis(display([candidate("c1", ["p0", "p1", "p2", "p3"], { isCurrent: false })], pivots));
    d.analysis!.primary!.developingStates = [
      { id: "old", isCurrent: false, pattern: "zigzag", direction: "down", currentWave: "B" },
      { id: "dev", isCurrent: true, pattern: "impulse", direction: "up", currentWave: "3" },
    ];
    d.analysis!.primary!.currentDevelopingStateId = "dev";
    return d;
  };
  const truncated = globalStructure(3, { truncated: true, scannedBarCount: 18000, chunkCount: 4 });
  truncated.nodes.push({ id: "sub", hypothesisId: "h1", parentId: "w2", role: "wave", degreeDepth: 1, displayLabel: "(1)", startTimeMs: at(4), endTimeMs: at(5), startPrice: 100, endPrice: 105, direction: "up" });

  const refused = "invalid args `request` for command `jvr_wave_global_structure`: invalid type: floating point";
  const table: { name: string; input: ChipInput; text: string; aria?: string[]; badge?: string; compact?: string; title?: string }[] = [
    {
      name: "a developing prefix replaces a non-current candidate",
      input: { display: developing(), structureMode: "local", globalStructure: null },
      text: "推动浪 ↑ 进行浪3 可行前缀 仅主周期 同向",
      aria: ["进行浪 3", "可行前缀：已验证范围内硬规则未触发，不是完整确认"],
    },
    {
      name: "a selection of a vanished candidate waits for a structure instead of the developing prefix",
      input: { display: { ...developing(), selectedCandidateId: "c9" }, structureMode: "local", globalStructure: null },
      text: "等待结构 · 浪? 证据待定 周期待定 待定",
    },
    {
      name: "a non-current candidate without a developing state",
      input: { display: withSynthesis(display([candidate("c1", ["p0", "p1", "p2", "p3"], { isCurrent: false, patternType: "zigzag", direction: "down", anchors: undefined })], pivots)), structureMode: "local", globalStructure: null },
      text: "锯齿 ↓ 历史端点C? 历史·拐点确认 仅主周期 同向",
      aria: ["历史端点 C?", "该候选不是当前结构"],
    },
    {
      name: "a hybrid view adds the global context",
      input: { display: withSynthesis(display([candidate("c1", ["p0", "p1", "p2", "p3"], { confirmation: { fullyConfirmed: true } })], pivots)), structureMode: "hybrid", globalStructure: globalStructure(3, { scannedBarCount: 1200, chunkCount: 2 }) },
      text: "推动浪 ↑ 浪3 完整艾略特结构 仅主周期 同向",
      aria: ["全局上下文 推动浪，当前浪 3", "当前浪 3"],
      badge: "全局 推动浪 3",
      compact: "全局 1,200根 · 2块 · D0-D0",
    },
    {
      name: "a truncated global structure in global mode",
      input: { display: display([], []), structureMode: "global", globalStructure: truncated },
      text: "推动浪 ↑ 浪3 结构未决/截断 周期待定 待定",
      aria: ["全局覆盖：1M 2024-01-02 至 ", "扫描 18,000 根 K 线，4 个分块，当前绘制 D0-D1", "结果已标记为截断"],
      compact: "全局 18,000根 · 4块 · D0-D1 · 截断",
    },
    {
      name: "a refused global scan is said in the hybrid badge, the label and the title",
      input: { display: withSynthesis(display([candidate("c1", ["p0", "p1", "p2", "p3"])], pivots)), structureMode: "hybrid", globalStructure: null, globalFailure: refused },
      text: "推动浪 ↑ 浪3 拐点已确认 仅主周期 同向",
      aria: [`全局结构扫描失败：${refused}`],
      badge: "全局 扫描失败",
      title: `全局结构扫描失败：${refused}`,
    },
    {
      name: "a refused global scan in global mode keeps the local count and says why",
      input: { display: withSynthesis(display([candidate("c1", ["p0", "p1", "p2", "p3"])], pivots)), structureMode: "global", globalStructure: null, globalFailure: refused },
      text: "推动浪 ↑ 浪3 拐点已确认 仅主周期 同向",
      aria: [`全局结构扫描失败：${refused}`],
      badge: "全局 扫描失败",
    },
    {
      name: "a structure that came after a refusal is shown, not the refusal",
      input: { display: display([], []), structureMode: "global", globalStructure: truncated, globalFailure: refused },
      text: "推动浪 ↑ 浪3 结构未决/截断 周期待定 待定",
      compact: "全局 18,000根 · 4块 · D0-D1 · 截断",
    },
  ];

  it.each(table)("$name", ({ input, text, aria, badge, compact, title }) => {
    const chip = waveStatusChip(input);
    expect(chip.text).toBe(text);
    expect(`${chip.lead} ${chip.rest}`).toBe(text);
    if (title) expect(chip.title.split("\n")).toContain(title);
    if (!input.globalFailure || input.globalStructure) expect(chip.ariaLabel).not.toContain("扫描失败");
    expect(chip.ariaLabel.endsWith("。打开波浪分析器")).toBe(true);
    for (const part of aria ?? []) expect(chip.ariaLabel).toContain(part);
    expect(chip.badge?.text ?? null).toBe(badge ?? null);
    expect(chip.compact).toBe(compact ?? null);
  });

  it("reads the global wave as open while the root or its latest child develops", () => {
    const g = globalStructure(2);
    g.nodes.find((n) => n.id === "w1")!.state = "developing";
    const chip = waveStatusChip({ display: display([], []), structureMode: "global", globalStructure: g });
    expect(chip.text).toBe("推动浪 ↑ 浪2? 发展中证据 周期待定 待定");
    expect(chip.title).toContain("打开波浪分析器");
  });

  it("says how many bars the analysis on screen trails the cursor, and nothing when it does not", () => {
    const d = withSynthesis(display([candidate("c1", ["p0", "p1", "p2", "p3"])], pivots));
    const behind = waveStatusChip({ display: d, structureMode: "local", globalStructure: null, behindBars: 3 });
    expect(behind.behind).toBe("落后 3 根");
    expect(behind.ariaLabel).toContain("显示的分析落后当前光标 3 根 K 线");
    expect(behind.text).toBe(waveStatusChip({ display: d, structureMode: "local", globalStructure: null }).text);
    expect(waveStatusChip({ display: d, structureMode: "local", globalStructure: null, behindBars: 0 }).behind).toBeNull();
    // Without a summary on screen there is nothing to be behind.
    expect(waveStatusChip({ display: display([], []), structureMode: "local", globalStructure: null, behindBars: 3 }).behind).toBeNull();
  });

  it.each([
    ["the same bar", "2024-03-15T10:05:00Z", "2024-03-15T10:59:59Z", "1h", 0],
    ["three bars on", "2024-03-15T10:05:00Z", "2024-03-15T13:00:00Z", "1h", 3],
    ["a cursor before the analysis", "2024-03-15T13:00:00Z", "2024-03-15T10:00:00Z", "1h", 0],
    ["four-hour bars", "2024-03-15T03:59:00Z", "2024-03-15T08:00:00Z", "4h", 2],
    ["months", "2024-01-31T23:00:00Z", "2024-03-01T00:00:00Z", "1mn", 2],
    ["the tick view", "2024-03-15T10:05:00Z", "2024-03-15T13:00:00Z", "tick", 0],
  ])("counts bars behind: %s", (_, analysis, cursor, tf, n) => {
    expect(barsBehind(Date.parse(analysis), Date.parse(cursor), tf)).toBe(n);
  });
  it("counts nothing without both times", () => {
    expect(barsBehind(undefined, 1000, "1h")).toBe(0);
    expect(barsBehind(1000, null, "1h")).toBe(0);
  });
});
