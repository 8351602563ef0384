// Page benchmark of a pause at the top speed (not part of the test run):
//   node bench/pause-latency.mjs            (VOMARDESK_APP=<binary> measures another build)
// The built program in browser mode, four ticks a second in the data, tick-by-tick playback
// at 100x: the backend sends some 400 tick events and 40 account events a second. A buy
// with a stop loss fills first, so the close review has opened the analysis dialog on its
// journal as it does for a trader. Then, in alternated rounds, playback runs for
// BENCH_PLAY_MS (4000) with one window beside the chart — the analysis dialog on its journal,
// the journal docked at the side, or none (BENCH_WINDOWS, which also takes "report": the dialog
// on its report) — and the pause button is clicked:
//   click       how long the click itself took (the page must answer its input)
//   stopped     from the click until the cursor on screen stops moving (the last change
//               seen before it stayed put for a second)
//   evaluation  one trivial page evaluation just before the click (how busy the page is)
// Goal: stopped below 500 ms with any window open. BENCH_ROUNDS (3) rounds of each.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FIXTURE_START, writeTickFile } from "../e2e/fixtures.mjs";
import { deskOpenedAfresh, launchChromium, startBackend, stopLossFilledAtTopSpeed } from "../e2e/harness.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const PLAY_MS = Number(process.env.BENCH_PLAY_MS ?? 4000);
const WINDOWS = (process.env.BENCH_WINDOWS ?? "journal,docked,closed").split(",");
const pick = writeTickFile(join(mkdtempSync(join(tmpdir(), "vomardesk-bench-")), "eurusd.tickbin"), {
  startMs: FIXTURE_START,
  count: 24 * 3600 * 4,
  stepMs: 250,
});

async function showWindow(page, kind) {
  const dialog = await page.$("[data-analysis-dialog]");
  const docked = await page.$("[data-journal-window]");
  const tab = { journal: "journal", report: "report" }[kind];
  if (!tab && dialog) await page.click("[data-analysis-close]");
  if (kind !== "docked" && docked) await page.click("[data-journal-close]");
  if (tab) {
    if (!(await page.$("[data-analysis-dialog]"))) await page.click("[data-open-analysis]");
    await page.click(`[data-analysis-tab="${tab}"]`);
    await page.waitForSelector(`[data-analysis-body="${tab}"]`);
  } else if (kind === "docked" && !docked) {
    await page.click("[data-open-journal]");
    await page.waitForSelector("[data-journal-window] [data-journal-panel]");
  }
}

async function round(page, kind) {
  await showWindow(page, kind);
  await page.click('[data-play="play"]');
  await page.waitForSelector('[data-play="pause"]');
  await page.waitForTimeout(PLAY_MS);
  const e0 = Date.now();
  await page.evaluate(() => 1);
  const evaluation = Date.now() - e0;
  const t0 = Date.now();
  await page.click('[data-play="pause"]', { noWaitAfter: true });
  const click = Date.now() - t0;
  let last = await page.textContent("[data-cursor-time]");
  let changed = Date.now();
  while (Date.now() - changed < 1000) {
    await new Promise((r) => setTimeout(r, 20));
    const now = await page.textContent("[data-cursor-time]");
    if (now !== last) [last, changed] = [now, Date.now()];
  }
  await page.waitForSelector('[data-play="play"]');
  return { kind, click, stopped: changed - t0, evaluation };
}

const backend = await startBackend();
const browser = await launchChromium();
try {
  const { context, page } = await deskOpenedAfresh(browser, backend, pick);
  await stopLossFilledAtTopSpeed(page);
  if (await page.$('[data-play="pause"]')) await page.click('[data-play="pause"]');
  await page.waitForSelector('[data-play="play"]');
  const results = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (const kind of WINDOWS) {
      const res = await round(page, kind);
      results.push(res);
      console.log(`round ${r + 1} ${kind.padEnd(8)} click ${String(res.click).padStart(6)} ms  stopped ${String(res.stopped).padStart(6)} ms  evaluation ${String(res.evaluation).padStart(5)} ms`);
    }
  }
  for (const kind of WINDOWS) {
    const s = results.filter((r) => r.kind === kind).map((r) => r.stopped);
    console.log(`${kind.padEnd(8)} stopped: ${s.join(" / ")} ms (worst ${Math.max(...s)}, goal < 500)`);
  }
  await context.close();
} finally {
  await browser.close();
  await backend.stop();
}
