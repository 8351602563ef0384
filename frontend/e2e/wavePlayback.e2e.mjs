// Wave analysis that follows the replay, against the browser mode with the real backend: the
// built-in sample at 45 % of its length on H1, played at 100x with waves switched on from the
// indicator library as a person does. Analyses finish after the cursor has moved on; they are
// still drawn, the status chip says how many bars the one on screen trails the cursor, and
// once paused the analysis shown is the cursor's own. Every wait is a condition: a busy
// machine makes the case slower, never red.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chooseSpeed, locateTime, openOnDesk, windowPage } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const PRIMARY = '[data-candle-chart="primary"]';

export const needs = {
  "while playing at 100x the overlay follows the analyses, the chip says how far behind; paused it shows the cursor's": [
    "jvr_open_tickbin",
    "jvr_play",
    "jvr_pause",
    "jvr_wave_analyze",
  ],
};

/** The desk with the sample open, its cursor at `share` of the sample's time span, on `tf`. */
async function sampleAt(browser, backend, share, tf) {
  const { context, page } = await windowPage(browser, backend);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page, () => page.click("[data-open-sample]"));
  const { firstMs, lastMs } = await page.evaluate(() => window.__vdDesk.getState().project);
  const at = new Date(firstMs + Math.round((lastMs - firstMs) * share)).toISOString().slice(0, 19);
  await locateTime(page, at);
  await page.waitForFunction((t) => document.querySelector("[data-cursor-time]")?.textContent.startsWith(t.replace("T", " ").slice(0, 13)), at);
  await page.click('[data-chart-menu="timeframe"] > button');
  await page.click(`[data-timeframe="${tf}"]`);
  await page.waitForFunction((label) => document.querySelector("[data-timeframe-label]")?.textContent === label, tf.toUpperCase().replace(/^(\d+)([A-Z]+)$/, "$2$1"));
  return { context, page };
}

/** The analysis on screen and the desk's cursor, as the page holds them. */
const shown = (page) =>
  page.evaluate(() => {
    const a = window.__vdWave.getView().display.analysis;
    const play = window.__vdDesk.getState().playState;
    return { cursor: play.cursor, playing: play.playing, analysisCursor: a?.context.cursorIndex ?? null, generation: a?.context.generation ?? null };
  });

export const tests = {
  async "while playing at 100x the overlay follows the analyses, the chip says how far behind; paused it shows the cursor's"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await sampleAt(browser, backend, 0.45, "1h");
    await chooseSpeed(page, 100);
    await page.click('[data-play="play"]');
    await page.waitForSelector('[data-desk-chip="playing"]');
    // Waves on while playing, from the indicator library.
    await page.click("[data-open-indicators]");
    await page.click('[data-indicator-tab="structure"]');
    await page.click('[data-structure-add="elliottWave"]');
    await page.keyboard.press("Escape");
    const switchedOn = Date.now();

    // The first analysis reaches the chart while the replay plays on: the chip names its
    // generation and the overlay paints it.
    await page.waitForFunction((sel) => {
      const chip = document.querySelector("[data-wave-chip]");
      const pane = document.querySelector(sel);
      return chip?.dataset.waveChipGeneration && pane?.dataset.waveRevision?.includes(window.__vdWave.getView().display.analysis?.context.resultFingerprint);
    }, PRIMARY);
    const firstDrawnMs = Date.now() - switchedOn;

    // Later analyses replace it while playing: five different ones painted, each answering
    // for a cursor the replay has already shown.
    await page.evaluate((sel) => {
      window.__wavePainted = new Set();
      window.__waveBehind = new Set();
      const pane = document.querySelector(sel);
      const note = () => {
        const d = window.__vdWave.getView().display;
        if (!window.__vdDesk.getState().playState.playing || !d.analysis) return;
        window.__wavePainted.add(pane.dataset.waveRevision);
        const behind = document.querySelector("[data-wave-chip-behind]")?.textContent;
        if (behind) window.__waveBehind.add(behind);
      };
      new MutationObserver(note).observe(pane, { attributes: true, attributeFilter: ["data-wave-revision"] });
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    }, PRIMARY);
    const started = Date.now();
    await page.waitForFunction(() => window.__wavePainted.size >= 5);
    const fiveMs = Date.now() - started;
    const during = await shown(page);
    assert.ok(during.playing, "the replay still plays");
    assert.ok(during.analysisCursor <= during.cursor, `analysis at ${during.analysisCursor}, cursor ${during.cursor}`);
    // The chip says how many bars the analysis on screen trails the cursor.
    await page.waitForFunction(() => window.__waveBehind.size > 0);
    const behind = await page.evaluate(() => [...window.__waveBehind]);
    assert.ok(behind.every((t) => /^落后 \d+ 根$/.test(t)), behind.join(", "));
    assert.match(await page.getAttribute("[data-wave-chip]", "aria-label"), /显示的分析落后当前光标 \d+ 根 K 线|波浪 (更新中|就绪|降级)/);
    await page.screenshot({ path: join(ARTEFACTS, "wave-playback-following.png") });

    // Paused: the analysis shown is the cursor's own, and nothing trails.
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"]');
    await page.waitForFunction(() => {
      const a = window.__vdWave.getView().display.analysis;
      const s = window.__vdDesk.getState();
      return !s.playState.playing && a && a.context.cursorIndex === s.playState.cursor && !document.querySelector("[data-wave-chip-behind]");
    });
    const paused = await shown(page);
    assert.equal(paused.analysisCursor, paused.cursor);
    assert.ok(paused.generation > during.generation);
    await page.screenshot({ path: join(ARTEFACTS, "wave-playback-paused.png") });
    console.log(`     first analysis drawn ${firstDrawnMs} ms after waves on; five painted in ${fiveMs} ms; chip ${behind.slice(0, 4).join(" / ")}`);
    await context.close();
  },
};
