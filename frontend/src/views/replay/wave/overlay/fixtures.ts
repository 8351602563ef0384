// Small analyses and global structures for the overlay's tests and benchmark.

import { initialWaveDisplayState, type WaveDisplayState } from "../waveDisplay";
import type { OverlayAnalysis, OverlayCandidate, OverlayFrame, OverlayGlobalStructure, OverlayPivot } from "./inputs";
import type { ChartBar, WaveOverlayInputs } from "./model";

export const MINUTE = 60_000;
export const T0 = Date.UTC(2024, 0, 2);
export const at = (i: number) => T0 + i * MINUTE;

/** Bars 0..n-1 one minute apart whose range stays within 90..130. */
export function flatBars(n: number): ChartBar[] {
  return Array.from({ length: n }, (_, i) => ({ timeMs: at(i), high: 110.5, low: 109.5 }));
}

export function pivot(id: string, bar: number, price: number, extra: Partial<OverlayPivot> = {}): OverlayPivot {
  return { id, timeMs: at(bar), price, ...extra };
}

const IMPULSE = ["origin", "one", "two", "three", "four", "five"];

export function candidate(id: string, pivotIds: string[], extra: Partial<OverlayCandidate> = {}): OverlayCandidate {
  return {
    id, pivotIds,
    anchors: pivotIds.map((pivotId, i) => ({ pivotId, label: IMPULSE[i] ?? "five" })),
    patternType: "impulse", direction: "up",
    isCurrent: true,
    ...extra,
  };
}

/** A display state as the request cycle leaves it, with its analysis and frame typed as the overlay reads them. */
export type FixtureDisplay = WaveDisplayState & { analysis: OverlayAnalysis & { primary: OverlayFrame } };

export function display(candidates: OverlayCandidate[], pivots: OverlayPivot[], extra: Partial<WaveDisplayState> = {}): FixtureDisplay {
  const analysis: FixtureDisplay["analysis"] = {
    schemaVersion: 1,
    context: { projectId: 1, cursorIndex: 100, generation: 1, dataRevision: "d1", resultFingerprint: "fp-1" },
    mapping: { requestedPrimary: "1m" },
    ruleset: { ruleSet: "classic-v4" },
    primary: { pivots, candidates, selectedCandidateId: candidates[0]?.id ?? null },
  };
  return {
    ...initialWaveDisplayState(),
    status: "ready",
    analysis,
    selectedCandidateId: null,
    displayedCandidateId: candidates[0]?.id ?? null,
    comparisonCandidateId: null,
    ...extra,
  } as FixtureDisplay;
}

export const SETTINGS = { showChannels: true, showTimeWindows: true, showHigherContext: false, showLowerContext: false };

export function inputs(extra: Partial<WaveOverlayInputs> = {}): WaveOverlayInputs {
  const bars = extra.bars ?? flatBars(200);
  return {
    display: null, barTimes: bars.map((b) => b.timeMs), bars, constraints: [], settings: SETTINGS,
    globalStructure: null, mode: "hybrid", manualPreview: null, teachingAnswer: null, ...extra,
  };
}

/** A global structure with one active root and a chain of depth-0 waves under it. */
export function globalStructure(waves: number, extra: Partial<OverlayGlobalStructure> = {}): OverlayGlobalStructure {
  const nodes: OverlayGlobalStructure["nodes"] = [
    { id: "root", hypothesisId: "h1", role: "root", degreeDepth: 0, startTimeMs: at(0), endTimeMs: at(waves * 2), startPrice: 100, endPrice: 120, direction: "up", patternType: "impulse" },
  ];
  for (let i = 0; i < waves; i++) {
    const up = i % 2 === 0;
    nodes.push({
      id: `w${i}`, hypothesisId: "h1", parentId: "root", role: "wave", degreeDepth: 0, displayLabel: String((i % 5) + 1),
      startTimeMs: at(i * 2), endTimeMs: at(i * 2 + 2), startPrice: up ? 100 : 120, endPrice: up ? 120 : 100, direction: up ? "up" : "down",
      patternType: "impulse",
    });
  }
  return {
    projectId: 1, dataRevision: "d1", cursorIndex: 10, granularity: "1m", ruleSet: "classic-v4", sourceStartMs: at(0),
    sourceEndExclusiveMs: at(1_000_000), visibleEndExclusiveMs: at(1_000_000), scannedBarCount: 0, chunkCount: 1, truncated: false,
    pivots: [], segments: [], hypotheses: [{ id: "h1", role: "primary", rank: 1, rootNodeIds: ["root"] }], nodes, ...extra,
  };
}
