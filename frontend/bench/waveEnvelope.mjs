// A wave analysis envelope of a chosen size for the page benchmarks: three
// frames of 200 pivots each and `candidates` impulse candidates per frame with
// their evidence and projection, shaped as the backend writes them.
export function envelope(generation, candidates) {
  const candidate = (f, i) => ({
    id: `f${f}-c${i}`, lineageId: `lin-${i}`, patternType: "impulse", direction: "up", rank: i + 1, isCurrent: i < 3,
    scores: { fit: 70, stability: 60, ranking: 80, evidence: Array.from({ length: 8 }, (_, k) => ({ registryId: `IMP-G-00${k}`, status: "passed", actual: { ratio: 0.618 + k } })) },
    pivotIds: Array.from({ length: 6 }, (_, k) => `p${f}-${i}-${k}`),
    anchors: ["origin", "one", "two", "three", "four", "five"].map((label, k) => ({ label, pivotId: `p${f}-${i}-${k}` })),
    hardRuleEvidence: Array.from({ length: 5 }, (_, k) => ({ registryId: `IMP-H-00${k + 1}`, status: "passed", actual: { value: k }, expected: { value: k }, pivotIds: ["a", "b"] })),
    projection: { evidence: [], zones: Array.from({ length: 4 }, (_, k) => ({ id: `z${k}`, status: "applied", low: 1.1, high: 1.2 })) },
  });
  const frame = (f) => ({ granularity: "5m", pivots: Array.from({ length: 200 }, (_, k) => ({ id: `pv${f}-${k}`, timeMs: k * 300000, price: 1.1 + k / 1e4 })), candidates: Array.from({ length: candidates }, (_, i) => candidate(f, i)) });
  return {
    schemaVersion: 1, context: { projectId: 1, cursorIndex: generation * 100, generation, dataRevision: "r", resultFingerprint: `fp${generation}` },
    mapping: { requestedPrimary: "5m" }, ruleset: { ruleSet: "classic-v4" }, primary: frame(0), higher: frame(1), lower: frame(2),
  };
}
