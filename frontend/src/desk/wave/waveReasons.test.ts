import { describe, expect, it } from "vitest";
import { patternName } from "../report/waveReport";
import { globalDetail } from "./overlay/statusChip";
import { globalStructure } from "./overlay/fixtures.testkit";
import { conflictText, constraintDescription, degradedReasons, waveErrorText } from "./waveReasons";
import type { WaveConstraintSet } from "./waveSettings";

// A code meant for programs standing in a text meant for people.
const CODE = /\b[a-z]+[A-Z][A-Za-z]+\b|\b[A-Z]+_[A-Z_]+\b/;

describe("wave reasons in words", () => {
  it.each([
    [[{ code: "FORMING_HIGHER_TIMEFRAME_BAR" }], "降级原因：高周期最新 K 线仍在形成，多周期结论为暂定"],
    [[{ code: "HIGHER_TIMEFRAME_UNAVAILABLE" }, { code: "VALID_MARKET_GAP" }, { code: "LOWER_TIMEFRAME_TRUNCATED" }], "降级原因：高周期数据不可用、低周期数据晚于主周期开始，覆盖不完整"],
    [[{ code: "SOMETHING_NEW" }, { code: "SOMETHING_ELSE" }], "降级原因：分析返回了其他警告"],
    [[{ code: "VALID_MARKET_GAP" }], null],
    [[], null],
  ])("a degraded analysis with warnings %j says %s", (warnings, text) => {
    expect(degradedReasons(warnings)).toBe(text);
  });

  it("names every conflict and failed command in words, also one it does not know", () => {
    for (const code of ["CONSTRAINT_PIVOT_NOT_VISIBLE", "HARD_PATTERN_CONFLICT", "HARD_DIRECTION_CONFLICT", "HARD_CONSTRAINTS_UNSATISFIED", "PINNED_CANDIDATE_MISMATCH", "NEW_CONFLICT"])
      expect(conflictText(code)).not.toMatch(CODE);
    expect(waveErrorText({ code: "ANCHOR_OUTSIDE_DATA", message: "manual anchor does not belong to the authoritative bar", handling: "userAction" })).toBe("浪点不在当前分析的 K 线上");
    expect(waveErrorText(new Error("socket closed"))).toBe("请求未能完成");
  });

  it("describes a conflicting wave point by its label and its desk time", () => {
    const set = { version: 1, revision: 1, pinnedCandidate: null, items: [{ id: "on-b", strength: "hard", target: { kind: "point", label: "b", timeMs: 1777852800000, price: 1.1 } }, { id: "p", strength: "hard", target: { kind: "pattern", patternType: "flat" } }] } as unknown as WaveConstraintSet;
    expect(constraintDescription(set, "on-b")).toBe("B · 2026-05-04 00:00:00.000");
    expect(constraintDescription(set, "p")).toBe("模式 · 平台调整");
  });

  it("reads the global scan's reasons as words", () => {
    const detail = globalDetail(globalStructure(5, { unresolvedReasons: ["unresolvedSlowSegments", "aReasonFromLater"] }));
    expect(detail).toContain("未决原因：存在未解析波段、其他未决分支");
    expect(detail).not.toMatch(CODE);
  });

  it("names a candidate without a pattern", () => {
    expect([patternName("none"), patternName(""), patternName("flat")]).toEqual(["未声明形态", "未声明形态", "平台调整"]);
  });
});
