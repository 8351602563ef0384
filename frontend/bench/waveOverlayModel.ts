// The paint case of the wave overlay benchmarks: 2,000 segments and 1,500 labelled nodes over
// 300 one-minute bars from the fixtures' first bar, prices between 100 and 141.
import type { OverlayNode, OverlaySegment, WaveOverlayModel } from "../src/desk/wave/overlay/model";
import { at } from "../src/desk/wave/overlay/fixtures.testkit";

export function paintModel(withLabels: boolean): WaveOverlayModel {
  const segments: OverlaySegment[] = Array.from({ length: 2_000 }, (_, i) => ({
    id: `s${i}`, candidateId: "c", role: "primary", state: "confirmed",
    from: { pivotId: "", timeMs: at(i % 300), price: 100 + (i % 37) }, to: { pivotId: "", timeMs: at((i % 300) + 2), price: 101 + (i % 41) },
  }));
  const nodes: OverlayNode[] = Array.from({ length: 1_500 }, (_, i) => ({
    id: `n${i}`, candidateId: "c", pivotId: "", timeMs: at(i % 300), price: 100 + (i % 43), label: "iii", state: "confirmed", constraint: "none", degreeDepth: 0,
  }));
  return {
    revision: "", mode: "hybrid", focusedCandidateId: "c", primaryCandidateId: "c", globalHypothesisId: null, comparisonCandidateId: null,
    segments, nodes, labels: withLabels ? nodes.map((n) => ({ id: `l${n.id}`, nodeId: n.id, text: n.label, priority: "intermediate" as const, degreeDepth: 0 })) : [],
    channels: [], targetZones: [], invalidationLines: [], hitRegions: [],
  };
}
