// A small backend analysis for tests: one current up zigzag over two pivots
// (origin at 10, A at 12) with fit and stability scores, at a project and cursor.
import type { WaveAnalysisEnvelope } from "./waveDisplay";

export interface ZigzagAnalysisOptions {
  projectId: number;
  cursorIndex: number;
  generation: number;
  cursorTimeMs?: number;
  /** The candidate's projection (target zones, invalidation levels). */
  projection?: Record<string, unknown>;
}

export function zigzagAnalysis(o: ZigzagAnalysisOptions): WaveAnalysisEnvelope {
  return {
    schemaVersion: 1,
    context: { projectId: o.projectId, cursorIndex: o.cursorIndex, generation: o.generation, dataRevision: "r", cursorTimeMs: o.cursorTimeMs ?? 5000, resultFingerprint: "fp" },
    mapping: { requestedPrimary: "1h" },
    ruleset: { ruleSet: "classic-v1" },
    synthesis: { alignment: "aligned", coverage: "primaryOnly" },
    decision: { decision: "clear", candidateId: null },
    primary: {
      pivots: [
        { id: "p0", timeMs: 1, price: 10 },
        { id: "p1", timeMs: 2, price: 12 },
      ],
      candidates: [
        {
          id: "c",
          lineageId: "L",
          patternType: "zigzag",
          direction: "up",
          isCurrent: true,
          scores: { fit: 71.6, stability: 140 },
          anchors: [
            { label: "origin", pivotId: "p0" },
            { label: "a", pivotId: "p1" },
          ],
          ...(o.projection ? { projection: o.projection } : {}),
        },
      ],
      selectedCandidateId: "c",
      currentCandidateId: "c",
    },
    warnings: [],
  } as unknown as WaveAnalysisEnvelope;
}
