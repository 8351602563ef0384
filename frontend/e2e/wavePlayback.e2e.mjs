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
import { chooseSpeed, locateTime, openSampleAfresh, windowPage } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const PRIMARY = '[data-candle-chart="primary"]';

const FOLLOWING = "while playing at 100x the overlay follows the analyses, the chip says how far behind; paused it shows the cursor's";
const PANEL = "while playing a comparison lasts as long as both counts do, and a teaching answer is graded at its cursor";

export const needs = {
  [FOLLOWING]: ["jvr_open_tickbin", "jvr_play", "jvr_pause", "jvr_wave_analyze"],
  [PANEL]: ["jvr_open_tickbin", "jvr_play", "jvr_pause", "jvr_wave_analyze", "jvr_wave_evaluate_teaching_attempt"],
};

/** Switches waves on from the indicator library (a project reopened from an earlier case may have them on). */
export async function wavesOn(page) {
  const row = '[data-structure-row="elliottWave"]';
  await page.click("[data-open-indicators]");
  await page.click('[data-indicator-tab="structure"]');
  await page.waitForSelector(row);
  if ((await page.getAttribute(row, "data-wave-status")) === "disabled") await page.click('[data-structure-add="elliottWave"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.dataset.waveStatus !== "disabled", row);
  await page.keyboard.press("Escape");
}


/** The desk with the sample open, its cursor at `share` of the sample's time span, on `tf`. */
async function sampleAt(browser, backend, share, tf) {
  const { context, page } = await windowPage(browser, backend);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await openSampleAfresh(page);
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
  async [FOLLOWING]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await sampleAt(browser, backend, 0.45, "1h");
    await chooseSpeed(page, 100);
    await page.click('[data-play="play"]');
    await page.waitForSelector('[data-desk-chip="playing"]');
    // Waves on while playing, from the indicator library.
    await wavesOn(page);

    // The first analysis reaches the chart while the replay plays on: the chip names its
    // generation and the overlay paints it.
    await page.waitForFunction((sel) => {
      const chip = document.querySelector("[data-wave-chip]");
      const pane = document.querySelector(sel);
      return chip?.dataset.waveChipGeneration && pane?.dataset.waveRevision?.includes(window.__vdWave.getView().display.analysis?.context.resultFingerprint);
    }, PRIMARY);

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
    await page.waitForFunction(() => window.__wavePainted.size >= 5);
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
    await context.close();
  },

  async [PANEL]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await sampleAt(browser, backend, 0.45, "1h");
    await chooseSpeed(page, 100);
    await wavesOn(page);
    // The chip opens the analyzer panel; teaching is switched on in its tab.
    await page.click("[data-wave-chip]");
    const panel = page.locator("[data-wave-panel]");
    await panel.locator("[data-wave-candidate]").nth(1).waitFor();
    await panel.locator('[data-wave-tab="teaching"]').click();
    await panel.getByRole("switch").check();
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.enabled === true);
    await panel.locator('[data-wave-tab="candidates"]').click();

    await page.click('[data-play="play"]');
    await page.waitForSelector('[data-desk-chip="playing"]');
    await page.waitForFunction(() => window.__vdWave.getView().display.analysis?.context.cursorIndex < window.__vdDesk.getState().playState.cursor);

    // Compare the second listed count with the one on the chart while replies keep coming.
    await panel.locator("[data-wave-candidate]").nth(1).getByRole("button", { name: "对比", exact: true }).click();
    await page.waitForFunction(() => window.__vdWave.getView().display.comparisonCandidateId !== null);
    const lineages = await page.evaluate(() => {
      const d = window.__vdWave.getView().display;
      const lineage = (id) => d.analysis.primary.candidates.find((c) => c.id === id)?.lineageId;
      return { compared: lineage(d.comparisonCandidateId), displayed: lineage(d.displayedCandidateId), generation: d.analysis.context.generation };
    });
    await panel.locator('[data-wave-tab="comparison"]').click();
    // Two replies later the comparison is still on while both lineages are among the
    // candidates, and ended with its reason in the panel once one is gone.
    await page.waitForFunction((g) => window.__vdWave.getView().display.analysis.context.generation > g + 1, lineages.generation);
    const after = await page.evaluate((l) => {
      const d = window.__vdWave.getView().display;
      const list = d.analysis.primary.candidates;
      const compared = list.find((c) => c.id === d.comparisonCandidateId);
      return {
        both: list.some((c) => c.lineageId === l.compared) && list.some((c) => c.lineageId === l.displayed),
        comparedLineage: compared?.lineageId ?? null,
        ended: d.comparisonEnded,
        nothingDisplayed: d.displayedCandidateId === null,
      };
    }, lineages);
    if (after.comparedLineage) {
      assert.equal(after.comparedLineage, lineages.compared, "the comparison follows the compared count's lineage");
      assert.ok(after.both, "kept only while both lineages remain");
      assert.ok(await panel.locator("[data-wave-comparison]").count(), "the comparison stays on screen");
    } else {
      assert.ok(after.ended, "a comparison that ends says why");
      // With both lineages there it ends only when the compared count is now the displayed one or nothing is displayed.
      assert.ok(!after.both || after.ended === "comparedPromoted" || after.nothingDisplayed, `ended (${after.ended}) though both lineages remain`);
      await panel.locator(`[data-wave-comparison-ended="${after.ended}"]`).waitFor();
    }
    await page.screenshot({ path: join(ARTEFACTS, "wave-playback-comparison.png") });

    // The teaching answer on screen, submitted while playing, comes back graded at its cursor.
    await panel.locator('[data-wave-tab="teaching"]').click();
    await page.waitForFunction(() => !document.querySelector("[data-wave-submit]")?.disabled);
    await panel.locator("[data-wave-submit]").click();
    const verdicts = ["规则有效", "有效备选已接受", "规则无效", "组合级公式未验证，结果保持未定", "规则有效，当前候选未收录", "答案尚未完成"];
    await page.waitForFunction((v) => v.includes(document.querySelector("[data-wave-teaching-status]")?.textContent), verdicts);
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.attempts.length === 1);
    const graded = await page.evaluate(() => ({ attempt: window.__vdDesk.getState().keptUi.wave.teaching.attempts[0], play: window.__vdDesk.getState().playState }));
    assert.ok(graded.play.playing, "graded while the replay plays on");
    assert.ok(graded.attempt.cursorIndex <= graded.play.cursor, `graded at ${graded.attempt.cursorIndex}, cursor ${graded.play.cursor}`);
    assert.equal(graded.attempt.granularity, "1h");
    await page.screenshot({ path: join(ARTEFACTS, "wave-playback-teaching.png") });
    await page.click('[data-play="pause"]');
    await context.close();
  },
};
