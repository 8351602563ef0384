// Page benchmark of frame times with the wave analyzer (not part of the test run):
//   node bench/wave-window-frames.mjs      (needs the release app built)
// The sample opened in a plain browser against the browser mode, waves on,
// the replay playing at speed 100 for `SECONDS`; the gaps between animation
// frames are recorded in the desk and, once detached, in the wave window.
// Reference in the same run: the same playback with waves switched off, and
// with waves on but the panel collapsed (the analysis alone).
// Chromium runs headless with its frame rate uncapped, so a gap is as long as
// the frame's work (goal: p95 at most 16.7 ms). The publications the window
// received per second and their bytes (the snapshot's JSON length, what
// crosses the channel or the shell layer) are reported beside them.
import { launchChromium, startBackend } from "../e2e/harness.mjs";
import { plainBrowserDesk } from "../e2e/detached.e2e.mjs";

const SECONDS = Number(process.env.SECONDS ?? 10);
const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const fmt = (gaps) => `p50 ${pct(gaps, 50).toFixed(1)} ms, p95 ${pct(gaps, 95).toFixed(1)} ms, ${gaps.length} frames`;

const startFrames = (page) =>
  page.evaluate(() => {
    window.__gaps = [];
    let last = performance.now();
    const tick = (t) => {
      window.__gaps.push(t - last);
      last = t;
      if (window.__gaps !== null) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
const takeFrames = (page) => page.evaluate(() => window.__gaps.splice(0).slice(5));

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
const browser = await launchChromium();
try {
  {
    const { context, page } = await plainBrowserDesk(browser, backend);
    await startFrames(page);
    await playFor(page);
    console.log(`reference, waves off       desk:   ${fmt(await takeFrames(page))}`);
    await context.close();
  }
  const { context, page } = await plainBrowserDesk(browser, backend);
  await wavesOn(page);
  await startFrames(page);
  await playFor(page);
  console.log(`waves on, panel collapsed  desk:   ${fmt(await takeFrames(page))}`);
  await page.click("[data-wave-open]");
  await page.locator("[data-wave-panel] [data-wave-candidate]").first().waitFor();
  await startFrames(page);
  await playFor(page);
  console.log(`waves on, panel docked     desk:   ${fmt(await takeFrames(page))}`);

  const [win] = await Promise.all([context.waitForEvent("page"), page.click("[data-wave-detach]")]);
  await win.locator("[data-wave-candidate]").first().waitFor();
  await win.evaluate(() => {
    window.__pubs = [];
    new BroadcastChannel("za-veduvu-vora").onmessage = (m) => {
      if (m.data?.event === "replay-wave://snapshot-v1") window.__pubs.push({ at: performance.now(), bytes: JSON.stringify(m.data.payload).length, version: m.data.payload.version });
    };
  });
  await Promise.all([startFrames(page), startFrames(win)]);
  await playFor(page);
  const pubs = await win.evaluate(() => window.__pubs);
  console.log(`waves on, window detached  desk:   ${fmt(await takeFrames(page))}`);
  console.log(`waves on, window detached  window: ${fmt(await takeFrames(win))}`);
  const span = pubs.length > 1 ? (pubs.at(-1).at - pubs[0].at) / 1000 : 1;
  const bytes = pubs.reduce((n, p) => n + p.bytes, 0);
  console.log(
    `publications: ${(pubs.length / span).toFixed(1)}/s, ${(bytes / span / 1048576).toFixed(3)} MB/s, ${pubs.filter((p) => p.version === 2).length} of ${pubs.length} as a reference to the held analysis`,
  );
  await context.close();
} finally {
  await browser.close();
  await backend.stop();
}
