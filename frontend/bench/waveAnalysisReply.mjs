// Analysis replies of a chosen size for the page benchmarks (the backend sends them gzip-compressed).
/** The JSON text of an analysis reply whose primary frame is like the backend's: pivots, 40 candidates with anchors, evidence and projections, grown to `bytes`. */
export function analysisReplyJson(bytes, generation, projectId = 7) {
  const pivotCount = Math.max(64, Math.round(bytes / 420));
  const pivots = Array.from({ length: pivotCount }, (_, i) => ({ id: `pivot:${i}`, timeMs: 1_700_000_000_000 + i * 60_000, price: 1.1 + (i % 97) * 0.0003, kind: i % 2 ? "high" : "low", barIndex: i }));
  const labels = ["origin", "one", "two", "three", "four", "five"];
  const candidates = Array.from({ length: 40 }, (_, k) => ({
    id: `candidate:${k}`,
    lineageId: `lineage:${k}`,
    patternType: "impulse",
    direction: k % 2 ? "up" : "down",
    isCurrent: true,
    rank: k + 1,
    scores: { fit: 80 - k, stability: 70, ranking: 90 - k },
    anchors: labels.map((label, i) => ({ label, pivotId: `pivot:${(k * 7 + i * 3) % pivotCount}` })),
    pivotIds: labels.map((_, i) => `pivot:${(k * 7 + i * 3) % pivotCount}`),
    hardRuleEvidence: Array.from({ length: 12 }, (_, r) => ({ registryId: `IMP-H-${String(r).padStart(3, "0")}`, status: "passed", actual: { ratio: 1.2 + r / 10 }, expected: true })),
    projection: {
      targetZones: Array.from({ length: 8 }, (_, z) => ({ id: `zone:${k}:${z}`, low: 1.1 + z * 0.001, high: 1.1005 + z * 0.001, status: "applied" })),
      hardInvalidationLevels: [{ id: `inv:${k}`, price: 1.09, relation: "below", messageKey: "wave.invalidation.belowOrigin" }],
    },
  }));
  const reply = {
    schemaVersion: 1,
    context: { projectId, cursorIndex: 5000, generation, dataRevision: "r", cursorTimeMs: 1_700_000_000_000, resultFingerprint: "f".repeat(64) },
    mapping: { requestedPrimary: "1h" },
    ruleset: { ruleSet: "classic-v1" },
    synthesis: { alignment: "aligned", coverage: "primaryOnly" },
    decision: { decision: "clear", candidateId: null },
    primary: { pivots, candidates, selectedCandidateId: "candidate:0", currentCandidateId: "candidate:0", confirmedThroughMs: 1_700_000_000_000 },
    warnings: [],
  };
  return JSON.stringify(reply);
}
