// Small analyses and global structures for the overlay's tests and benchmark.

import { initialWaveDisplayState, type WaveDisplayState } from "../waveDisplay";
import type { GlobalNodeInput, OverlayAnalysis, OverlayCandidate, OverlayFrame, OverlayGlobalStructure, OverlayPivot } from "./inputs";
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

/**
 * The model benchmark's input: 5 candidates, a recursive tree of 300 nodes, a global
 * structure of 5,000 waves and 18,000 chart bars.
 */
export function benchmarkInputs(): WaveOverlayInputs {
  const bars = Array.from({ length: 18_000 }, (_, i) => ({ timeMs: at(i), high: 100 + (i % 50) * 0.2 + 0.1, low: 100 + (i % 50) * 0.2 - 0.1 }));
  const pivots = Array.from({ length: 600 }, (_, i) => pivot(`p${i}`, i * 30, i % 2 ? 110 : 100));
  const cands = Array.from({ length: 5 }, (_, k) => candidate(`c${k}`, Array.from({ length: 6 }, (_, i) => `p${k * 6 + i}`)));
  const d = display(cands, pivots);
  d.analysis.primary.recursiveStructures = [flatTree("c0", 300)];
  const g = globalStructure(0);
  for (let i = 0; i < 5_000; i++) {
    const up = i % 2 === 0;
    g.nodes.push({
      id: `g${i}`, hypothesisId: "h1", parentId: "root", role: "wave", degreeDepth: i % 4, displayLabel: "3",
      startTimeMs: at((i * 3) % 17_990), endTimeMs: at(((i * 3) % 17_990) + 3), startPrice: up ? 99 : 111, endPrice: up ? 111 : 99, direction: up ? "up" : "down",
    });
  }
  g.nodes[0].endTimeMs = at(18_000);
  return inputs({ bars, barTimes: bars.map((b) => b.timeMs), display: d, globalStructure: g });
}

/** A root with `count` children, each spanning pivots i .. i + 1. */
function flatTree(candidateId: string, count: number) {
  const kids = Array.from({ length: count }, (_, i) => `n${i}`);
  return {
    id: "tree", candidateId, validatedDepth: 2, rootNodeId: "root",
    nodes: [{ id: "root", role: "root", children: kids }, ...kids.map((id, i) => ({ id, role: "three", startPivotId: `p${i}`, endPivotId: `p${i + 1}`, degreeOffset: 1 }))],
  };
}

/**
 * A seeded global structure with everything a careless reply may hold: repeated ids, parent
 * cycles, missing parents, several hypotheses and roots, spans outside the bars, invalid depths
 * and directions, over a small focused candidate with a recursive tree.
 */
export function tangledInputs(seed: number): WaveOverlayInputs {
  let s = seed;
  const rnd = () => (s = (s * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const pick = <T,>(a: readonly T[]) => a[Math.floor(rnd() * a.length)];
  const nb = 50 + Math.floor(rnd() * 400);
  const bars = Array.from({ length: nb }, (_, i) => { const m = 100 + rnd() * 20; return { timeMs: at(i), high: m + rnd() * 3, low: m - rnd() * 3 }; });
  const hyps = ["h1", "h2", "h3"], roots = ["r1", "r2", "r3", "r4"];
  const count = Math.floor(rnd() * 300);
  const ids = Array.from({ length: count }, (_, i) => (rnd() < 0.1 ? `x${Math.floor(rnd() * 10)}` : `n${i}`));
  const nodes: GlobalNodeInput[] = roots.map((id) => ({
    id, hypothesisId: pick(hyps), role: pick(["root", "unresolved", "wave", "root"]), degreeDepth: 0, parentId: rnd() < 0.2 ? pick(roots) : null,
    startTimeMs: at(Math.floor(rnd() * nb)), endTimeMs: at(Math.floor(rnd() * nb * 1.2)), startPrice: 100, endPrice: 120, patternType: pick(["impulse", "zigzag", null]),
  }));
  for (let i = 0; i < count; i++) {
    const from = Math.floor(rnd() * nb), len = 1 + Math.floor(rnd() * 20), up = rnd() < 0.5;
    const lo = 95 + rnd() * 10, hi = 115 + rnd() * 15;
    nodes.push({
      id: ids[i], hypothesisId: pick([...hyps, "hx"]), parentId: pick([...roots, ...ids.slice(0, i + 5), null, undefined, "missing"]),
      role: pick(["wave", "wave", "unresolved", "root"]), state: pick([undefined, "developing", "unresolved", "invalidated", "partial", "confirmed"]),
      degreeDepth: pick([0, 0, 1, 2, 3, 4, -1, 1.5, NaN]), subtreeRank: pick([undefined, 1, 2, NaN]),
      startTimeMs: at(from + (rnd() < 0.05 ? len + 2 : 0)), endTimeMs: at(from + len),
      startPrice: up ? lo : hi, endPrice: rnd() < 0.03 ? (up ? lo : hi) : up ? hi : lo,
      direction: pick([up ? "up" : "down", up ? "up" : "down", undefined, "sideways", up ? "down" : "up"]),
      displayLabel: pick(["1", "2", "3", "?", "A", undefined]), patternType: pick([undefined, null, "impulse", "zigzag", "weird"]),
      pathText: pick([undefined, "a → b"]), evidenceRuleIds: pick([undefined, [], ["e1", "e2"]]), sourceGranularity: pick([undefined, null, "5m"]),
    });
  }
  const segments = Array.from({ length: Math.floor(rnd() * 30) }, (_, i) => {
    const from = Math.floor(rnd() * nb), len = 1 + Math.floor(rnd() * 20), up = rnd() < 0.5;
    return {
      id: pick([`s${i}`, "dup"]), scale: pick(["slow", "fast", "slow"]), startTimeMs: at(from), endTimeMs: at(from + len),
      startPrice: up ? 90 : 130, endPrice: up ? 130 : 90, direction: pick([up ? "up" : "down", "x"]), provisional: rnd() < 0.3,
    };
  });
  const g = globalStructure(0, {
    nodes, segments, sourceStartMs: at(pick([0, 5])), visibleEndExclusiveMs: at(pick([nb, nb * 2, 100])),
    hypotheses: [
      { id: "h1", role: "primary", rank: 1, rootNodeIds: pick([["r1"], ["r1", "r2", "r3"], ["r2", "r4", "nope"]]) },
      { id: "h2", role: pick(["alternative", "primary"]), rank: pick([1, 2]), rootNodeIds: ["r2", "r3"] },
      { id: "h3", role: "historical", rootNodeIds: roots },
    ],
  });
  const pivots = Array.from({ length: 40 }, (_, i) => pivot(`p${i}`, Math.floor(rnd() * nb), 95 + rnd() * 30));
  const d = display([candidate("c0", ["p0", "p1", "p2", "p3", "p4", "p5"]), candidate("c1", ["p0", "p1", "p2", "p6", "p7", "p8"])], pivots);
  d.analysis.primary.recursiveStructures = [flatTree("c0", 30)];
  return inputs({ bars, globalStructure: g, display: rnd() < 0.7 ? d : null });
}
