// Page benchmark of the wave overlay (not part of the test run):
//   npx vitest bench --run --dir bench waveOverlay
// 1. Building the model: 5 candidates, a recursive tree of 256 nodes, a global structure of
//    5,000 nodes and 18,000 chart bars (goal: at most 8 ms), against the same build with the
//    bar containment test switched off; beside it the rebuild that a selection change or a
//    drag step causes, which reuses the bars' range table and the global items.
// 2. One paint of 2,000 segments and 1,500 labels over 300 visible bars (goal: at most 6 ms),
//    against the same paint without labels, which shows what label placement costs; beside
//    them a paint of the model built in 1. over 300 of its bars, with its 10,000 hit regions.
// 3. A pointer move over 5,000 hit regions (goal: at most 0.2 ms), against a scan of all regions.
import { bench, describe } from "vitest";
import { buildWaveOverlay } from "../src/desk/wave/overlay/model";
import { paintModel } from "./waveOverlayModel";
import { paintWaveOverlay, type PainterInput } from "../src/desk/wave/overlay/painter";
import { HitIndex, hitTestScan } from "../src/desk/wave/overlay/hitTest";
import { at, benchmarkInputs } from "../src/desk/wave/overlay/fixtures.testkit";

function paintInput(withLabels: boolean): PainterInput {
  return {
    model: paintModel(withLabels), timeToX: (t) => ((t - at(0)) / 60_000) * 4, priceToY: (p) => 800 - (p - 100) * 18, viewport: { x: 0, y: 0, width: 1200, height: 800 },
    visibleTimeRange: { from: at(0), to: at(300) }, visibleLogicalRange: { from: 0, to: 300 }, reserved: [], hoveredHitId: null, selectedHitId: null,
  };
}

function regions() {
  const hitRegions = Array.from({ length: 5_000 }, (_, i) => ({
    id: `hit:${i}`, kind: i % 2 ? ("segment" as const) : ("node" as const), context: "focused" as const, candidateId: "c",
    geometry: i % 2
      ? { kind: "segment" as const, fromTimeMs: at(i % 300), fromPrice: 100 + (i % 37), toTimeMs: at((i % 300) + 1), toPrice: 101 + (i % 37) }
      : { kind: "point" as const, timeMs: at(i % 300), price: 100 + (i % 43) },
  }));
  const p = paintInput(false);
  return paintWaveOverlay({ ...p, model: { ...p.model, segments: [], nodes: [], hitRegions } }).regions;
}

// A from-scratch build takes tens of milliseconds on a loaded machine: the default half second
// gives ten samples, most of them before the engine has optimised the build.
const MODEL_RUN = { time: 3_000, warmupIterations: 10 };

describe("wave overlay model", () => {
  const inp = benchmarkInputs();
  // Fresh bars and a fresh structure each time: nothing is reused from the previous build.
  const cold = () => ({ ...inp, bars: inp.bars.slice(), globalStructure: inp.globalStructure && { ...inp.globalStructure } });
  bench("build with containment", () => void buildWaveOverlay(cold()), MODEL_RUN);
  bench("build without containment (reference)", () => void buildWaveOverlay(cold(), { skipContainment: true }), MODEL_RUN);
  // What a hover, a selection or each step of a drag costs: the same bars and structure, another focus.
  let k = 0;
  bench("rebuild after a selection change", () => {
    k = (k + 1) % 5;
    void buildWaveOverlay({ ...inp, display: inp.display && { ...inp.display, selectedCandidateId: `c${k}` } });
  });
});

describe("wave overlay paint", () => {
  const withLabels = paintInput(true), without = paintInput(false);
  const built: PainterInput = {
    ...paintInput(false), model: buildWaveOverlay(benchmarkInputs()), timeToX: (t) => ((t - at(6_000)) / 60_000) * 4,
    priceToY: (p) => 800 - (p - 98) * 50, visibleTimeRange: { from: at(6_000), to: at(6_300) }, visibleLogicalRange: { from: 6_000, to: 6_300 },
  };
  bench("paint 2,000 segments and 1,500 labels", () => void paintWaveOverlay(withLabels));
  bench("paint without labels (reference)", () => void paintWaveOverlay(without));
  bench("paint the built model over 300 of its 18,000 bars", () => void paintWaveOverlay(built));
});

describe("wave hit test", () => {
  const list = regions();
  const index = new HitIndex(list);
  let k = 0;
  const next = () => ((k = (k + 37) % 1200), [k, (k * 7) % 800] as const);
  bench("grid lookup per pointer move", () => void index.hit(...next()));
  bench("scan of all regions (reference)", () => void hitTestScan(list, ...next()));
});
