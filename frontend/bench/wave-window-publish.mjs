// Page benchmark of the wave window's publisher (not part of the test run):
//   node bench/wave-window-publish.mjs
// Playback at speed 100 with the wave window open: the desk asks for a
// "visual" publication on every animation frame (16 ms) while a new analysis
// arrives every `ANALYSIS_EVERY_MS`. The clock is simulated, so the counts do
// not depend on the machine's load; the copy time per publication is measured
// for real. Reference in the same run: the publisher sending the whole display
// state every time (alwaysFull), against the default that sends an unchanged
// analysis as a reference. Bytes are the snapshot's JSON length, which is
// what crosses the shell layer. The cost is measured at three analysis sizes
// to show how it grows.
import { createServer } from "vite";
import { envelope } from "./waveEnvelope.mjs";

const SIM_SECONDS = 20;
const FRAME_MS = 16;
const ANALYSIS_EVERY_MS = Number(process.env.ANALYSIS_EVERY_MS ?? 1000);

async function main() {
  const server = await createServer({ logLevel: "error", server: { middlewareMode: true } });
  const { WaveWindowPublisher, projectClosedSnapshot } = await server.ssrLoadModule("/src/views/replay/wave/waveWindow.ts");
  console.log(`simulated ${SIM_SECONDS} s of playback, a visual request every ${FRAME_MS} ms, a new analysis every ${ANALYSIS_EVERY_MS} ms`);
  for (const candidates of [10, 40, 120]) {
    for (const alwaysFull of [true, false]) {
      let now = 0;
      let timers = [];
      let generation = 1;
      let analysis = envelope(generation, candidates);
      let publications = 0;
      let bytes = 0;
      let copyMs = 0;
      const publisher = new WaveWindowPublisher({
        now: () => now,
        setTimer: (fn, ms) => {
          const t = { at: now + ms, fn };
          timers.push(t);
          return t;
        },
        clearTimer: (t) => (timers = timers.filter((x) => x !== t)),
        isOpen: () => true,
        build: (_kind, at) => ({ ...projectClosedSnapshot(at, [], "candidates"), display: { status: "ready", revision: now, analysis } }),
        send: (s) => {
          publications++;
          bytes += JSON.stringify(s).length;
        },
        alwaysFull,
      });
      for (now = 0; now < SIM_SECONDS * 1000; now += FRAME_MS) {
        for (const t of timers.filter((x) => x.at <= now)) {
          timers = timers.filter((x) => x !== t);
          const start = performance.now();
          t.fn();
          copyMs += performance.now() - start;
        }
        if (Math.floor(now / ANALYSIS_EVERY_MS) + 1 !== generation) analysis = envelope(++generation, candidates);
        const start = performance.now();
        publisher.request("visual");
        copyMs += performance.now() - start;
      }
      const size = JSON.stringify(analysis).length;
      console.log(
        `${String(candidates).padStart(3)} candidates/frame (analysis ${(size / 1024).toFixed(0)} KiB) ${alwaysFull ? "full copy  " : "reference  "}: ` +
          `${(publications / SIM_SECONDS).toFixed(1)} publications/s, ${(bytes / SIM_SECONDS / 1048576).toFixed(3)} MB/s, ` +
          `${(copyMs / publications).toFixed(3)} ms per publication (copy and send)`,
      );
    }
  }
  await server.close();
}
await main();
