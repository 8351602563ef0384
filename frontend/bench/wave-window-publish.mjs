// Page benchmark of the wave window's publisher (not part of the test run):
//   node bench/wave-window-publish.mjs
// Playback at speed 100 with the wave window open: the desk asks for a
// "visual" publication on every animation frame (16 ms) while a new analysis
// arrives every `ANALYSIS_EVERY_MS`. The analyses come as the page gets them:
// each one changes a little from the one before (a pivot appended, a few
// candidates rescored, one moved up the ranking) and goes through the reply
// decoder's pieces, which keep the unchanged entries as the objects of the
// reply before. The clock is simulated, so the counts do not depend on the
// machine's load; the desk's time per publication (building the copy or the
// delta) is measured for real. Three publishers in the same run, on the same
// analyses: the full copy of the display state every time (the reference),
// an unchanged analysis as a reference and a changed one whole, and a changed
// one as a delta against the one sent before. Bytes are the snapshot's JSON
// length, which is what crosses the shell layer. Three analysis sizes show
// how the cost grows.
import { createServer } from "vite";
import { analysisReplyJson } from "./waveAnalysisReply.mjs";

const SIM_SECONDS = 10;
const FRAME_MS = 16;
const ANALYSIS_EVERY_MS = Number(process.env.ANALYSIS_EVERY_MS ?? 200);
const atOnce = { now: () => 0, pause: async () => {}, sliceMs: Infinity };

/** The analyses of one run, each rebuilt from the decoder's pieces against the one before. */
async function analyses(bytes, count, { ReplySplitter, assembleReply }) {
  const first = JSON.parse(analysisReplyJson(bytes, 1));
  const splitter = new ReplySplitter();
  let previous = await assembleReply(splitter.split(first, false), atOnce);
  const out = [previous];
  let value = first;
  for (let g = 2; g <= count; g++) {
    const p = value.primary;
    const candidates = p.candidates.map((c, k) => (k % 13 === g % 13 ? { ...c, scores: { ...c.scores, fit: c.scores.fit + 1 } } : c));
    // One candidate moves up the ranking: the ones it passes move down a place.
    const [moved] = candidates.splice(g % candidates.length, 1);
    candidates.unshift(moved);
    const pivots = [...p.pivots.slice(1), { ...p.pivots.at(-1), id: `pivot:n${g}`, barIndex: p.pivots.at(-1).barIndex + 1 }];
    value = JSON.parse(JSON.stringify({ ...value, context: { ...value.context, generation: g, cursorIndex: value.context.cursorIndex + 1, resultFingerprint: `${g}`.padStart(64, "f") }, primary: { ...p, pivots, candidates } }));
    previous = await assembleReply(splitter.split(value, true), atOnce, previous);
    out.push(previous);
  }
  return out;
}

async function main() {
  const server = await createServer({ logLevel: "error", server: { middlewareMode: true } });
  const { WaveWindowPublisher, projectClosedSnapshot } = await server.ssrLoadModule("/src/desk/wave/waveWindow.ts");
  const pieces = await server.ssrLoadModule("/src/lib/waveReplyPieces.ts");
  console.log(`simulated ${SIM_SECONDS} s of playback, a visual request every ${FRAME_MS} ms, a new analysis every ${ANALYSIS_EVERY_MS} ms`);
  const forms = [
    ["full copy (reference)", { alwaysFull: true }],
    ["reference-only", { noDeltas: true }],
    ["delta", {}],
  ];
  for (const size of [250_000, 700_000, 2_000_000]) {
    const list = await analyses(size, Math.ceil((SIM_SECONDS * 1000) / ANALYSIS_EVERY_MS) + 1, pieces);
    for (const [name, options] of forms) {
      let now = 0;
      let timers = [];
      const sent = [];
      const costs = [];
      const publisher = new WaveWindowPublisher({
        now: () => now,
        setTimer: (fn, ms) => {
          const t = { at: now + ms, fn };
          timers.push(t);
          return t;
        },
        clearTimer: (t) => (timers = timers.filter((x) => x !== t)),
        isOpen: () => true,
        build: (_kind, at) => ({ ...projectClosedSnapshot(at, [], "candidates"), display: { status: "ready", revision: now, analysis: list[Math.floor(now / ANALYSIS_EVERY_MS)] } }),
        // Sized after the run, outside the timed work.
        send: (s) => void sent.push(s),
        ...options,
      });
      // The desk's time for the publications that carry a new analysis (a reference costs next to nothing).
      let lastSent = null;
      const timed = (fn) => {
        const before = sent.length;
        const start = performance.now();
        fn();
        const ms = performance.now() - start;
        const analysis = list[Math.floor(now / ANALYSIS_EVERY_MS)];
        if (sent.length > before && analysis !== lastSent) costs.push(ms);
        if (sent.length > before) lastSent = analysis;
      };
      for (now = 0; now < SIM_SECONDS * 1000; now += FRAME_MS) {
        for (const t of timers.filter((x) => x.at <= now)) {
          timers = timers.filter((x) => x !== t);
          timed(t.fn);
        }
        timed(() => publisher.request("visual"));
      }
      const publications = sent.length;
      const bytes = sent.reduce((n, x) => n + JSON.stringify(x).length, 0);
      costs.sort((a, b) => a - b);
      const median = costs[Math.floor(costs.length / 2)];
      const p95 = costs[Math.floor(costs.length * 0.95)];
      console.log(
        `analysis ${(JSON.stringify(list[0]).length / 1024).toFixed(0).padStart(5)} KiB ${name.padEnd(22)}: ${(publications / SIM_SECONDS).toFixed(1)} publications/s, ` +
          `${(bytes / SIM_SECONDS / 1048576).toFixed(3)} MB/s, desk time per new analysis median ${median.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms`,
      );
    }
  }
  await server.close();
}
await main();
