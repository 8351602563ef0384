import { describe, expect, it } from "vitest";
import { readCheckpoints, readTeaching } from "../wave/waveRecords";
import { checkpointRows, ruleFamily, waveTrainingReport, waveViews } from "./waveReport";
import { htmlReport, waveTrainingCsv } from "./reportExports";

const T0 = Date.UTC(2024, 2, 15, 8, 0, 0);

const cp = (id: string, trigger: string, sourceId: string | null, timeMs: number, over: Record<string, unknown> = {}) => ({
  id,
  trigger,
  sourceId,
  timeMs,
  cursorIndex: 100,
  granularity: "1h",
  resultFingerprint: "fp",
  candidateId: `cand-${id}`,
  lineageId: "lin",
  fitScore: 71.6,
  stabilityScore: 40,
  alignment: "aligned",
  coverage: "full",
  parentWaveLabel: "3",
  currentWaveLabel: "5",
  ...over,
});
const impulse = { ruleSet: "classic-v1", kind: "simple", patternType: "impulse", direction: "up", projectionScope: "candidate", anchors: [{ label: "origin", pivotId: "p0" }, { label: "three", pivotId: "p3" }], components: [] };
const v5 = {
  ...impulse,
  ruleSet: "classic-v5",
  v5Variant: {
    variant: "extension3",
    parentPivotIds: ["a", "b", "c", "d", "e", "f"],
    childPivotIds: ["g", "h", "i", "j", "k", "l"],
    hardRuleIds: ["EXT-H-001"],
    classificationScope: "topLevelImpulseGeometryOnly",
    unresolvedContext: ["parentTrend"],
  },
};

const attempt = (id: string, completedAtMs: number, over: Record<string, unknown> = {}) => ({
  id,
  exercise: "impulse",
  hintLevel: "guided",
  startedAtMs: completedAtMs - 90_000,
  completedAtMs,
  cursorIndex: 10,
  granularity: "15m",
  result: "valid",
  scores: { ruleValidity: 80, structure: 70, fibonacci: 60, timing: 50, degree: 40, risk: 30, alternatives: 20 },
  ...over,
});

describe("wave checkpoint rows", () => {
  const record = readCheckpoints({
    checkpoints: {
      items: [
        cp("w1", "positionOpen", "position:7", T0, { candidateContext: impulse, pinned: true }),
        cp("w2", "positionOpen", "position:7", T0 + 1000),
        cp("w3", "positionClose", "position:7", T0 + 2000, { candidateContext: v5, target: { label: "z", low: 2, high: 1 }, invalidation: { label: "inv", price: 1, direction: "below" } }),
        cp("w4", "positionOpen", "position:07", T0 + 3000),
        cp("w5", "positionOpen", "position:0", T0 + 3000),
        cp("w6", "bookmark", "bookmark:2", T0 + 4000),
        cp("w7", "bookmark", "bookmark:3", T0 + 5000),
        cp("w8", "sessionEnd", "session:4", T0 + 6000),
        cp("w9", "manualSave", "manual-save:1:1", T0 + 7000),
        cp("w10", "positionOpen", "position:9", T0 + 8000),
      ],
    },
  });
  const { rows, links } = checkpointRows(record, [9, 7, 1], [{ id: 2, label: "  回踩 " }], { id: 4, symbol: "EURUSD" });

  it("keeps the latest checkpoint per trigger and source, newest first, and no row for odd source ids", () => {
    expect(rows.map((r) => r.checkpointId)).toEqual(["w10", "w8", "w7", "w6", "w3", "w2"]);
  });

  it.each([
    ["w10", "开仓", "仓位 #9", true],
    ["w8", "会话结束", "EURUSD 训练会话 #4", true],
    ["w7", "书签", "书签 #3", false],
    ["w6", "书签", "回踩", true],
    ["w3", "平仓", "仓位 #7", true],
  ])("%s: %s from %s (matched %s)", (id, trigger, source, matched) => {
    const row = rows.find((r) => r.checkpointId === id)!;
    expect([row.triggerLabel, row.sourceLabel, row.sourceMatched]).toEqual([trigger, source, matched]);
    expect(row.deepLink).toEqual({ checkpointId: id });
  });

  it("hides fit, stability and target of a V5 variant", () => {
    const row = rows.find((r) => r.checkpointId === "w3")!;
    expect([row.fitScore, row.stabilityScore, row.target, row.invalidation?.label]).toEqual([0, 0, null, "父推动浪硬失效参考"]);
    expect(rows.find((r) => r.checkpointId === "w2")!.fitScore).toBe(72);
  });

  it("links each position to its opening and closing checkpoints, ascending, leaving out positions without any", () => {
    expect(links.map((l) => [l.positionId, l.open?.checkpointId ?? null, l.close?.checkpointId ?? null])).toEqual([
      [7, "w2", "w3"],
      [9, "w10", null],
    ]);
  });

  it("names another session without its symbol and leaves it unmatched", () => {
    const other = checkpointRows(record, [], [], { id: 5, symbol: "EURUSD" }).rows.find((r) => r.checkpointId === "w8")!;
    expect([other.sourceLabel, other.sourceMatched]).toEqual(["训练会话 #4", false]);
  });
});

describe("wave training report", () => {
  it("takes the recent eight and the eight before them over completed attempts, oldest first", () => {
    // 20 completed attempts scoring 1..20 on every axis, plus one incomplete attempt that does not count.
    const attempts = Array.from({ length: 20 }, (_, i) => {
      const v = i + 1;
      return attempt(`a${v}`, T0 + v * 1000, { scores: Object.fromEntries(["ruleValidity", "structure", "fibonacci", "timing", "degree", "risk", "alternatives"].map((k) => [k, v])) });
    });
    attempts.push(attempt("x", T0 + 50_000, { result: "incomplete", scores: {} }));
    const r = waveTrainingReport(readTeaching({ teaching: { enabled: true, attempts } }), { items: [] }, [], [], null);
    // recent: 13..20 → 16.5 → 17; previous: 5..12 → 8.5 → 9; all: 10.5 → 11
    expect(r.scoreAxes[0]).toEqual({ axis: "ruleValidity", label: "规则有效性", sampleCount: 20, average: 11, recentAverage: 17, previousAverage: 9, delta: 8 });
    expect(r.scoreAxes.map((a) => a.label)).toEqual(["规则有效性", "结构完整性", "斐波那契", "时间关系", "浪级一致性", "风险边界", "替代方案"]);
    expect([r.totalAttempts, r.completedAttempts, r.completionRatePct, r.results.incomplete]).toEqual([21, 20, 95, 1]);
    const few = waveTrainingReport(readTeaching({ teaching: { attempts: attempts.slice(0, 8) } }), { items: [] }, [], [], null);
    expect([few.scoreAxes[0].recentAverage, few.scoreAxes[0].previousAverage, few.scoreAxes[0].delta]).toEqual([5, null, null]);
  });

  it.each([
    ["abc-h-123", "ABC"],
    ["TRN-H-001", "TRN"],
    ["abc-1", "OTHER"],
    ["a-h-123", "OTHER"],
    ["abc-h-12", "OTHER"],
  ])("rule %s belongs to family %s", (rule, family) => {
    expect(ruleFamily(rule)).toBe(family);
  });

  it("links attempts to checkpoints, counts trade links and missing checkpoints, and ranks weak rule families", () => {
    const teaching = readTeaching({
      teaching: {
        attempts: [
          attempt("a1", T0 + 1000, { checkpointId: "w1", feedbackRuleIds: ["abc-h-001", "abc-h-002"] }),
          attempt("a2", T0 + 2000, { checkpointId: "gone", feedbackRuleIds: ["abc-h-001", "xyz-h-001"], acceptedAlternative: true }),
          attempt("a3", T0 + 3000, { checkpointId: "w9", exercise: "abc", result: "invalid" }),
          attempt("a4", T0 + 4000, { result: "incomplete" }),
        ],
      },
    });
    const record = readCheckpoints({ checkpoints: { items: [cp("w1", "positionOpen", "position:7", T0), cp("w9", "manualSave", "manual-save:1:1", T0)] } });
    const r = waveTrainingReport(teaching, record, [7], [], null);
    expect(r.attempts.map((a) => a.attemptId)).toEqual(["a4", "a3", "a2", "a1"]);
    expect(r).toMatchObject({ linkedAttemptCount: 2, tradeLinkedAttemptCount: 1, missingCheckpointCount: 1, acceptedAlternativeAttempts: 1, completionRatePct: 75 });
    expect(r.attempts[3].checkpointContext).toMatchObject({ triggerLabel: "开仓", sourceLabel: "仓位 #7", sourceMatched: true, positionId: 7 });
    expect(r.attempts[1].checkpointContext).toMatchObject({ triggerLabel: "手动保存", sourceLabel: "手动保存 · manual-save:1:1", sourceMatched: true, positionId: null });
    expect(r.attempts[0]).toMatchObject({ durationMs: 90_000, averageScore: 50, exerciseLabel: "推动浪", hintLevelLabel: "引导", resultLabel: "未完成" });
    expect(r.ruleFamilyWeaknesses).toEqual([
      { family: "ABC", attemptCount: 2, ruleHitCount: 3, latestCompletedAtMs: T0 + 2000, rules: [{ ruleId: "ABC-H-001", count: 2 }, { ruleId: "ABC-H-002", count: 1 }] },
      { family: "XYZ", attemptCount: 1, ruleHitCount: 1, latestCompletedAtMs: T0 + 2000, rules: [{ ruleId: "XYZ-H-001", count: 1 }] },
    ]);
    expect(r.exercises.filter((e) => e.totalAttempts).map((e) => [e.label, e.completedAttempts, e.totalAttempts])).toEqual([
      ["推动浪", 2, 3],
      ["ABC 调整", 1, 1],
    ]);
  });
});

describe("wave training CSV", () => {
  const project = { symbol: "EURUSD", digits: 5, path: "/d/eurusd.tickbin" };

  it("writes its five sections with byte-exact headers, empty without attempts", () => {
    const csv = waveTrainingCsv(project, waveViews(null, []).training);
    expect(csv.split("\n")).toEqual([
      "\uFEFFWave训练汇总",
      "项目,品种,指标,值",
      "eurusd.tickbin,EURUSD,教学模式,关闭",
      "eurusd.tickbin,EURUSD,总尝试,0",
      "eurusd.tickbin,EURUSD,已完成,0",
      "eurusd.tickbin,EURUSD,完成率,",
      "eurusd.tickbin,EURUSD,接受替代候选,0",
      "eurusd.tickbin,EURUSD,关联检查点,0",
      "eurusd.tickbin,EURUSD,关联交易上下文,0",
      "eurusd.tickbin,EURUSD,缺失检查点,0",
      "eurusd.tickbin,EURUSD,有效,0",
      "eurusd.tickbin,EURUSD,无效,0",
      "eurusd.tickbin,EURUSD,待定,0",
      "eurusd.tickbin,EURUSD,未完成,0",
      "",
      "七轴评分",
      "维度,样本,平均,最近8次,前8次,趋势",
      "规则有效性,0,,,,",
      "结构完整性,0,,,,",
      "斐波那契,0,,,,",
      "时间关系,0,,,,",
      "浪级一致性,0,,,,",
      "风险边界,0,,,,",
      "替代方案,0,,,,",
      "",
      "练习完成率",
      "练习,总尝试,已完成,完成率",
      "",
      "薄弱规则家族",
      "家族,涉及尝试,命中次数,最近时间,规则",
      "",
      "尝试摘要",
      "项目,品种,尝试ID,练习,提示级别,开始时间,完成时间,耗时ms,游标,周期,结果,接受替代候选,平均分,规则有效性,结构完整性,斐波那契,时间关系,浪级一致性,风险边界,替代方案,匹配候选,反馈规则,检查点ID,检查点上下文,关联仓位,规则集,候选类型,形态,显式锚点,组件,投射边界,V5变体,V5硬规则,V5父子Pivot,V5未解析上下文,评估指纹",
    ]);
  });

  it("writes an attempt with its checkpoint context", () => {
    const wave = {
      teaching: readTeaching({ teaching: { enabled: true, attempts: [attempt("a1", T0, { checkpointId: "w3", matchedCandidateIds: ["c1", "c2"], feedbackRuleIds: ["EXT-H-001"], evaluationFingerprint: "ev" })] } }),
      checkpoints: readCheckpoints({ checkpoints: { items: [cp("w3", "positionClose", "position:7", T0, { candidateContext: v5 })] } }),
      bookmarks: [],
      session: null,
    };
    const view = waveViews(wave, [{ id: 7 }]);
    const lines = waveTrainingCsv(project, view.training).split("\n");
    expect(lines.at(-1)).toBe(
      "eurusd.tickbin,EURUSD,a1,推动浪,引导,2024-03-15 07:58:30.000,2024-03-15 08:00:00.000,90000,10,15m,有效,否,50,80,70,60,50,40,30,20,c1 | c2,EXT-H-001,w3,仓位 #7,7,Classic V5 · Beta,简单形态,推动浪,0-3,,V5 父推动浪结构证据；底层普通投射已隐藏,第 3 浪延长,EXT-H-001,父 6 / 子 6,parentTrend,ev",
    );
    expect(lines).toContain("推动浪,1,1,100%");
    expect(lines).toContain("EXT,1,1,2024-03-15 08:00:00.000,EXT-H-001 ×1");
    const html = htmlReport({ project, account: null, journal: [], imports: [], wave, nowMs: T0 });
    expect(html).toContain("<td>仓位 #7 · Classic V5 · Beta · 推动浪 · 0-3 · V5 父推动浪结构证据；底层普通投射已隐藏 · 第 3 浪延长 · EXT-H-001 · 父6/子6 Pivot · 未解析 parentTrend</td>");
    expect(html).toContain("<td>已隐藏</td><td>已隐藏</td><td>w3</td>");
    expect(htmlReport({ project, account: null, journal: [], imports: [], nowMs: T0 })).toContain("<p>暂无 Wave 教学尝试。</p>");
  });
});
