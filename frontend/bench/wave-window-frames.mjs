// Page benchmark of frame times with the wave analyzer (not part of the test run):
//   node bench/wave-window-frames.mjs      (needs the release app built)
// The sample opened in a plain browser against the browser mode, waves on,
// the replay playing at speed 100 for `SECONDS`; the gaps between animation
// frames are recorded in the desk and, once detached, in the wave window, with
// the main thread's CPU time per frame from a trace (which, unlike a gap, does
// not grow while the thread waits for a core on a busy machine).
// Reference in the same run: the same playback with waves switched off, and
// with waves on but the panel collapsed (the analysis alone).
// Chromium runs headless with its frame rate uncapped, so a gap is as long as
// the frame's work (goal: p95 at most 16.7 ms). In a plain browser the window
// is a pop-up of the desk and runs on the same thread, so each window's frames
// carry the other's work. The publications the desk sent per second and their
// bytes (the snapshot's JSON length, what crosses the channel or the shell
// layer) are reported beside them: as sent (a changed analysis as a delta),
// and, for the same publications of the same run, what the full-copy
// publisher and the reference-only one (a changed analysis whole) would have
// sent, sized from the desk's own snapshot at each publication.
import { launchChromium, startBackend } from "../e2e/harness.mjs";
import { plainBrowserDesk } from "../e2e/detached.e2e.mjs";
import { mainThreadCpuPerFrame } from "./frameTrace.mjs";

const SECONDS = Number(process.env.SECONDS ?? 10);
const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const fmt = (ms) => `p50 ${pct(ms, 50).toFixed(1)} ms, p95 ${pct(ms, 95).toFixed(1)} ms`;

// Each page marks its frames: the gaps between them, and the trace's main-thread time per frame.
const startFrames = (page, mark) =>
  page.evaluate((mark) => {
    window.__gaps = [];
    // One chain of frames at a time: a later start ends the one before.
    const chain = (window.__frameChain = (window.__frameChain ?? 0) + 1);
    let last = performance.now();
    const tick = (t) => {
      if (window.__frameChain !== chain) return;
      performance.mark(mark);
      window.__gaps.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, mark);
const takeFrames = (page) =>
  page.evaluate(() => {
    window.__frameChain++;
    return window.__gaps.splice(0).slice(5);
  });

/** Plays in `desk` with every page of `pages` ([label, page]) marking its frames, and prints each one's frames. */
async function playMeasured(desk, label, pages) {
  await Promise.all(pages.map(([name, page]) => startFrames(page, `${name}-frame`)));
  const cpu = await mainThreadCpuPerFrame(desk, () => playFor(desk), pages.map(([name]) => `${name}-frame`));
  for (const [name, page] of pages) {
    const gaps = await takeFrames(page);
    console.log(`${label.padEnd(26)} ${`${name}:`.padEnd(7)} gaps ${fmt(gaps)}, ${gaps.length} frames; main-thread time per frame ${fmt(cpu[`${name}-frame`].slice(5))}`);
  }
}

async function playFor(page) {
  await page.click("[data-speed-button]");
  await page.click('[data-speed="100"]');
  await page.click("[data-open-jump]");
  await page.fill("[data-jump-input]", "2026-03-02 00:00:00");
  await page.click("[data-jump-play]");
  await page.waitForSelector('[data-desk-chip="playing"]');
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  await page.click('[data-play="pause"]');
  await page.waitForSelector('[data-desk-chip="ready"]');
}

async function wavesOn(page) {
  await page.click("[data-open-indicators]");
  await page.click('[data-indicator-tab="structure"]');
  await page.click('[data-structure-add="elliottWave"]');
  await page.waitForFunction(() => ["ready", "degraded", "empty"].includes(document.querySelector('[data-structure-row="elliottWave"]')?.dataset.waveStatus));
  await page.click('[data-dialog="indicators"] button[aria-label="关闭"]');
}

const backend = await startBackend();
const browser = await launchChromium(["--disable-frame-rate-limit", "--disable-gpu-vsync"]);
// The page's test hooks (the wave inspector's snapshot), in the plain browser's mode.
const newContext = browser.newContext.bind(browser);
browser.newContext = async (options) => {
  const context = await newContext(options);
  await context.addInitScript((bridge) => {
    window.__VOMAR_IPC__ = bridge;
  }, { token: backend.token, endpoint: backend.endpoint, label: "main", browserMode: true, exposeForTests: true });
  return context;
};
try {
  {
    const { context, page } = await plainBrowserDesk(browser, backend);
    await playMeasured(page, "reference, waves off", [["desk", page]]);
    await context.close();
  }
  const { context, page } = await plainBrowserDesk(browser, backend);
  await wavesOn(page);
  await playMeasured(page, "waves on, panel collapsed", [["desk", page]]);
  await page.click("[data-wave-open]");
  await page.locator("[data-wave-panel] [data-wave-candidate]").first().waitFor();
  await playMeasured(page, "waves on, panel docked", [["desk", page]]);

  const [win] = await Promise.all([context.waitForEvent("page"), page.click("[data-wave-detach]")]);
  await win.locator("[data-wave-candidate]").first().waitFor();
  // The desk's publications as they go into the channel, sized after the run: a listener of
  // its own in the window would copy every snapshot once more on the thread both pages share.
  await page.evaluate(() => {
    window.__pubs = [];
    const post = BroadcastChannel.prototype.postMessage;
    BroadcastChannel.prototype.postMessage = function (m) {
      // The desk's snapshot of the same moment, uncopied: what a full copy would have carried.
      if (m?.event === "replay-wave://snapshot-v1") window.__pubs.push({ at: performance.now(), payload: m.payload, whole: window.__vdWaveInspector.snapshot(m.payload.emittedAtMs) });
      return post.call(this, m);
    };
  });
  await playMeasured(page, "waves on, window detached", [["desk", page], ["window", win]]);
  const pubs = await page.evaluate(() => {
    let held = null;
    return window.__pubs.map(({ at, payload, whole }) => {
      const { generation, resultFingerprint } = whole.display.analysis?.context ?? {};
      const same = held && held.generation === generation && held.resultFingerprint === resultFingerprint;
      held = { generation, resultFingerprint };
      const full = JSON.stringify(whole).length;
      const reference = same ? JSON.stringify({ ...whole, version: 2, display: { ...whole.display, analysis: { ref: true, generation, resultFingerprint } } }).length : full;
      return { at, bytes: JSON.stringify(payload).length, full, reference, version: payload.version };
    });
  });
  const span = pubs.length > 1 ? (pubs.at(-1).at - pubs[0].at) / 1000 : 1;
  const rate = (key) => `${(pubs.reduce((n, p) => n + p[key], 0) / span / 1048576).toFixed(3)} MB/s`;
  const count = (v) => pubs.filter((p) => p.version === v).length;
  console.log(`publications: ${(pubs.length / span).toFixed(1)}/s; ${count(1)} whole, ${count(2)} references, ${count(3)} deltas of ${pubs.length}`);
  console.log(`  full copy (reference) ${rate("full")}, reference-only ${rate("reference")}, as sent (delta) ${rate("bytes")}`);
  await context.close();
} finally {
  await browser.close();
  await backend.stop();
}
