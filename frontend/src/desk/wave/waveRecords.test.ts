import { describe, expect, it } from "vitest";
import { candidateContext, readCheckpoints, readTeaching } from "./waveRecords";
import { checkpointSourceId, PENDING_LIMIT, positionCheckpointEvents, WaveCheckpointRequests, type CheckpointDesk } from "./checkpointRequests";
import { positionEvents } from "../terminal/account";
import type { AccountPosition, TradingSnapshot } from "../deskPorts";

const cp = (id: string, timeMs: number, over: Record<string, unknown> = {}) => ({
  id,
  trigger: "bookmark",
  sourceId: "bookmark:1",
  timeMs,
  cursorIndex: 5,
  granularity: "1h",
  resultFingerprint: "fp",
  candidateId: "c",
  lineageId: "l",
  alignment: "mixed",
  coverage: "partial",
  ...over,
});

describe("reading stored wave checkpoints", () => {
  it.each([
    ["an unknown trigger", { trigger: "manual" }],
    ["a numeric source id", { sourceId: 7 }],
    ["a negative cursor", { cursorIndex: -1 }],
    ["a fractional time", { timeMs: 1.5 }],
    ["the tick timeframe", { granularity: "tick" }],
    ["no result fingerprint", { resultFingerprint: "" }],
    ["an unknown alignment", { alignment: "good" }],
    ["an id over 128 bytes", { id: "检".repeat(43) }],
  ])("drops a checkpoint with %s", (_name, over) => {
    expect(readCheckpoints({ checkpoints: { items: [cp("a", 1, over)] } }).items).toEqual([]);
  });

  it("keeps the last of equal ids, orders by time, cursor and id bytes, and keeps the newest 64", () => {
    const items = [cp("b", 10), cp("a", 10), cp("a", 5, { candidateId: "later" }), ...Array.from({ length: 70 }, (_, i) => cp(`n${i}`, 100 + i))];
    const kept = readCheckpoints({ checkpoints: { items } }).items;
    expect(kept).toHaveLength(64);
    expect(kept[0].id).toBe("n6");
    const small = readCheckpoints({ checkpoints: { items: items.slice(0, 3) } }).items;
    expect(small.map((c) => [c.id, c.timeMs, c.candidateId])).toEqual([
      ["a", 5, "later"],
      ["b", 10, "c"],
    ]);
  });

  it("normalises labels, scores, target and invalidation", () => {
    const [c] = readCheckpoints({
      checkpoints: {
        items: [cp("a", 1, { parentWaveLabel: ` ${"浪".repeat(40)} `, currentWaveLabel: "   ", fitScore: 130, stabilityScore: "x", target: { label: "t", low: 3, high: 1 }, invalidation: { label: "i", price: 2, direction: "sideways" }, pinned: "yes", sourceId: null })],
      },
    }).items;
    expect(c.parentWaveLabel).toBe("浪".repeat(32));
    expect([c.currentWaveLabel, c.fitScore, c.stabilityScore, c.target, c.invalidation, c.pinned, c.sourceId]).toEqual([null, 100, 0, { label: "t", low: 1, high: 3 }, null, false, null]);
  });

  const simple = { ruleSet: "classic-v1", kind: "simple", patternType: "zigzag", direction: "down", projectionScope: "candidate", anchors: [{ label: "origin", pivotId: "p" }], components: [] };
  const combo = {
    ruleSet: "classic-v4",
    kind: "combination",
    patternType: "wxy",
    direction: "up",
    projectionScope: "delegatedFinalChild",
    anchors: ["origin", "w", "x", "y"].map((label, i) => ({ label, pivotId: `p${i}` })),
    components: ["w", "x", "y"].map((role, i) => ({ sourceCandidateId: `c${i}`, role, patternType: "zigzag", direction: "up" })),
  };
  it.each([
    ["a simple candidate", simple, true],
    ["a pattern the rule set does not know", { ...simple, patternType: "diagonal" }, false],
    ["a simple candidate with components", { ...simple, components: combo.components }, false],
    ["a combination", combo, true],
    ["a combination under classic-v3", { ...combo, ruleSet: "classic-v3" }, false],
    ["a combination missing its y anchor", { ...combo, anchors: combo.anchors.slice(0, 3) }, false],
    ["duplicate pivots", { ...simple, anchors: [{ label: "origin", pivotId: "p" }, { label: "a", pivotId: "p" }] }, false],
    ["a V5 variant outside classic-v5", { ...simple, patternType: "impulse", v5Variant: { variant: "truncatedFifth", parentPivotIds: ["a", "b", "c", "d", "e", "f"], childPivotIds: [], hardRuleIds: ["TRN-H-001"], classificationScope: "topLevelImpulseGeometryOnly", unresolvedContext: [] } }, false],
  ])("candidate context: %s is valid: %s", (_name, ctx, valid) => {
    expect(candidateContext(ctx) !== null).toBe(valid);
  });
});

describe("reading stored teaching attempts", () => {
  const a = (id: string, completedAtMs: number, over: Record<string, unknown> = {}) => ({
    id,
    exercise: "flat",
    hintLevel: "rules",
    startedAtMs: 100,
    completedAtMs,
    cursorIndex: 1,
    granularity: "5m",
    result: "valid",
    ...over,
  });

  it("normalises scores, lists and times and drops invalid attempts", () => {
    const t = readTeaching({
      teaching: {
        enabled: "true",
        hintLevel: "loud",
        attempts: [
          a(" x ", 50, { scores: { ruleValidity: 99.6, structure: -3, fibonacci: "9" }, feedbackRuleIds: ["r1", " r1 ", "r2", 3], matchedCandidateIds: ["1", "2", "3", "4", "5", "6"], checkpointId: "  ", acceptedAlternative: 1 }),
          a("y", 200, { exercise: "wave" }),
        ],
      },
    });
    expect([t.enabled, t.hintLevel, t.attempts.length]).toEqual([false, "rules", 1]);
    expect(t.attempts[0]).toMatchObject({
      id: "x",
      completedAtMs: 100,
      scores: { ruleValidity: 100, structure: 0, fibonacci: 0, timing: 0, degree: 0, risk: 0, alternatives: 0 },
      feedbackRuleIds: ["r1", "r2"],
      matchedCandidateIds: ["1", "2", "3", "4", "5"],
      checkpointId: null,
      acceptedAlternative: false,
    });
  });
});

describe("wave checkpoint requests", () => {
  const desk = (over: Partial<CheckpointDesk> = {}): CheckpointDesk => ({
    project: { id: 3 },
    loading: false,
    viewTimeframe: "1h",
    replayOpen: true,
    playing: false,
    analysisCursor: 40,
    wave: { displayEnabled: true },
    ...over,
  });

  it.each([
    ["bookmark", [2], "bookmark:2"],
    ["manualSave", [1700000000000, 3], "manual-save:1700000000000:3"],
    ["positionOpen", [0], null],
    ["positionOpen", [1.5], null],
    ["bookmark", [], null],
  ] as const)("%s %j gives source id %j", (trigger, parts, id) => {
    expect(checkpointSourceId(trigger, parts)).toBe(id);
  });

  it.each([
    ["waves not shown", { wave: { displayEnabled: false } }],
    ["no stored wave settings", { wave: undefined }],
    ["the tick chart", { viewTimeframe: "tick" as const }],
    ["no project", { project: null }],
    ["a project still loading", { loading: true }],
    ["no replay", { replayOpen: false }],
    ["no analysis cursor", { analysisCursor: null }],
  ])("asks nothing with %s", (_name, over) => {
    const r = new WaveCheckpointRequests(() => desk(over), () => 0);
    r.bookmarkAdded({ id: 1 });
    r.sessionEnded(4);
    expect(r.pending()).toEqual([]);
  });

  it("records a bookmark's checkpoint request at the analysis cursor, replaces the same key, drops old ones and keeps 32", () => {
    let now = 1000;
    const r = new WaveCheckpointRequests(() => desk(), () => now);
    r.bookmarkAdded({ id: 1 });
    expect(r.pending()).toEqual([{ trigger: "bookmark", sourceId: "bookmark:1", projectId: 3, cursorIndex: 40, primaryGranularity: "1h", requestedAtMs: 1000, following: false }]);
    // Two bookmarks at one cursor are two requests; the same one again replaces its request.
    r.bookmarkAdded({ id: 2 });
    now = 2000;
    r.bookmarkAdded({ id: 1 });
    expect(r.pending().map((q) => [q.sourceId, q.requestedAtMs])).toEqual([
      ["bookmark:2", 1000],
      ["bookmark:1", 2000],
    ]);
    now = 31_500;
    r.bookmarkAdded({ id: 3 });
    expect(r.pending().map((q) => q.sourceId)).toEqual(["bookmark:1", "bookmark:3"]);
    for (let i = 10; i < 50; i++) r.bookmarkAdded({ id: i });
    expect(r.pending()).toHaveLength(PENDING_LIMIT);
    expect(r.pending().at(-1)?.sourceId).toBe("bookmark:49");
    r.projectReset();
    expect(r.pending()).toEqual([]);
  });

  const position = (id: number, openedAtMs: number | null, closedAtMs: number | null = null) => ({ id, side: "buy", volume: 1, avgEntryPrice: 1, openedAtMs, closedAtMs }) as AccountPosition;

  it("turns position events into requests at the snapshot's cursor: by time, opens before closes, then id", () => {
    const before = { positions: [position(1, 10), position(4, 10)] } as TradingSnapshot;
    const after = { positions: [position(1, 10, 50), position(4, 10), position(2, 50.4, 60), position(3, null)] } as TradingSnapshot;
    const events = positionEvents(before, after);
    expect(positionCheckpointEvents(events, 70)).toEqual([
      { trigger: "positionOpen", positionId: 2, atMs: 50 },
      { trigger: "positionClose", positionId: 1, atMs: 50 },
      { trigger: "positionClose", positionId: 2, atMs: 60 },
      { trigger: "positionOpen", positionId: 3, atMs: 70 },
    ]);
    const r = new WaveCheckpointRequests(() => desk(), () => 0);
    r.positionsChanged(events, 77, 70);
    expect(r.pending().map((q) => [q.trigger, q.sourceId, q.cursorIndex])).toEqual([
      ["positionOpen", "position:2", 77],
      ["positionClose", "position:1", 77],
      ["positionClose", "position:2", 77],
      ["positionOpen", "position:3", 77],
    ]);
    // The same close reported again (a second snapshot of the same account) asks once.
    r.positionsChanged(positionEvents(before, after).filter((e) => e.kind === "closed" && e.position.id === 1), 77, 70);
    expect(r.pending().filter((q) => q.sourceId === "position:1" && q.trigger === "positionClose")).toHaveLength(1);
    // A read of the account (no cursor of its own) stands at the analysis cursor.
    r.positionsChanged(positionEvents({ positions: [] } as TradingSnapshot, { positions: [position(9, 5)] } as TradingSnapshot), undefined, 70);
    expect(r.pending().at(-1)).toMatchObject({ sourceId: "position:9", cursorIndex: 40 });
  });

  it("asks for a session-end checkpoint named by the session", () => {
    const r = new WaveCheckpointRequests(() => desk(), () => 0);
    const seen: string[] = [];
    r.onRequest((q) => seen.push(q.sourceId ?? "none"));
    r.sessionEnded(12);
    r.sessionEnded(0);
    expect(r.pending().map((q) => [q.trigger, q.sourceId, q.cursorIndex])).toEqual([["sessionEnd", "session:12", 40]]);
    expect(seen).toEqual(["session:12"]);
  });
});
