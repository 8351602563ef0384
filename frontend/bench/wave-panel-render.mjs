// Page benchmark of the wave analyzer panel (not part of the test run):
//   node bench/wave-panel-render.mjs
// The detached window renders the whole panel for every snapshot it accepts,
// and the docked panel for every analysis; at speed 100 that is up to ten
// renders a second. This measures the React work of one render of each tab
// at three analysis sizes (server-side rendering of the same component, so
// the figure leaves out layout and paint), against the reference of the
// same panel with nothing analysed, taken in the same run. The goal is the
// p95 well inside a 16.7 ms frame.
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { createServer } from "vite";
import { envelope } from "./waveEnvelope.mjs";

const RUNS = Number(process.env.RUNS ?? 60);
const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

async function main() {
  const server = await createServer({ logLevel: "error", server: { middlewareMode: true } });
  const { WaveAnalyzerPanel } = await server.ssrLoadModule("/src/views/replay/wave/WaveAnalyzerPanel.tsx");
  const { initialWaveDisplayState, emptyWaveHistory } = await server.ssrLoadModule("/src/desk/wave/waveDisplay.ts");
  const props = (display, activeTab) => ({
    id: "wave-inspector", layout: "detached", display, ruleSet: "classic-v4", activeTab, onTab: () => {}, history: emptyWaveHistory(), checkpoints: null, teaching: null,
    candidateActions: { hover() {}, select() {}, compare() {}, pin() {}, unpin() {} },
  });
  const time = (p) => {
    const samples = [];
    for (let i = 0; i < RUNS; i++) {
      const start = performance.now();
      renderToString(createElement(WaveAnalyzerPanel, p));
      samples.push(performance.now() - start);
    }
    return samples.slice(Math.floor(RUNS / 5)); // the first fifth warms the JIT
  };
  const idle = time(props(initialWaveDisplayState(), "candidates"));
  console.log(`reference (nothing analysed): p50 ${pct(idle, 50).toFixed(3)} ms, p95 ${pct(idle, 95).toFixed(3)} ms`);
  for (const candidates of [10, 40, 120]) {
    const analysis = envelope(1, candidates);
    const display = { ...initialWaveDisplayState(), status: "ready", analysis, displayedCandidateId: "f0-c0", comparisonCandidateId: "f0-c1" };
    for (const tab of ["candidates", "rules", "projection", "comparison"]) {
      const s = time(props(display, tab));
      console.log(`${String(candidates).padStart(3)} candidates/frame ${tab.padEnd(10)}: p50 ${pct(s, 50).toFixed(3)} ms, p95 ${pct(s, 95).toFixed(3)} ms`);
    }
  }
  await server.close();
}
await main();
