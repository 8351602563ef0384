// Stored wave records as large as real ones get (long ids, full scores and
// contexts), for tests and benchmarks of the 64 KiB budget.

const long = (prefix: string, i: number) => `${prefix}-${"x".repeat(90)}-${i}`;
export const realisticCheckpoint = (i: number) => ({
  id: `wave:bookmark:7:bookmark:${i + 1}:${1000 + i}:${1_700_000_000_000 + i}`,
  trigger: "bookmark",
  sourceId: `bookmark:${i + 1}`,
  timeMs: 1_700_000_000_000 + i,
  cursorIndex: 1000 + i,
  granularity: "1h",
  resultFingerprint: "f".repeat(64),
  candidateId: long("candidate", i),
  lineageId: long("lineage", i),
  parentWaveLabel: "(3)",
  currentWaveLabel: "5",
  fitScore: 70,
  stabilityScore: 60,
  target: { label: long("zone", i), low: 1, high: 2 },
  invalidation: { label: "wave.invalidation.belowWaveOne", price: 0.5, direction: "below" },
  alignment: "aligned",
  coverage: "full",
  pinned: false,
  candidateContext: {
    ruleSet: "classic-v1",
    kind: "simple",
    patternType: "impulse",
    direction: "up",
    anchors: ["origin", "one", "two", "three", "four", "five"].map((label, k) => ({ label, pivotId: long(`pivot${k}`, i) })),
    components: [],
    projectionScope: "candidate",
  },
});
export const realisticAttempt = (i: number) => ({
  id: long("attempt", i),
  exercise: "impulse",
  hintLevel: "guided",
  startedAtMs: 1_700_000_000_000 + i,
  completedAtMs: 1_700_000_100_000 + i,
  cursorIndex: 1000 + i,
  granularity: "1h",
  result: "valid",
  scores: { ruleValidity: 90, structure: 80, fibonacci: 70, timing: 60, degree: 50, risk: 40, alternatives: 30 },
  matchedCandidateIds: [0, 1, 2, 3, 4].map((k) => long(`m${k}`, i)),
  feedbackRuleIds: Array.from({ length: 16 }, (_, k) => long(`rule${k}`, i)),
  checkpointId: null,
  evaluationFingerprint: "e".repeat(200),
});
