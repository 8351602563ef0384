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
const GRADE_NAMED = "a teaching grade kept while playing names the answer and the cursor it graded, and says so once the answer shown moves on";
const OPEN_WHILE_PLAYING = "a buy from the order panel while playing keeps its opening checkpoint, listed in the history tab beside the close";

export const needs = {
  [FOLLOWING]: ["jvr_open_tickbin", "jvr_play", "jvr_pause", "jvr_wave_analyze"],
  [PANEL]: ["jvr_open_tickbin", "jvr_play", "jvr_pause", "jvr_wave_analyze", "jvr_wave_evaluate_teaching_attempt"],
  [GRADE_NAMED]: ["jvr_open_tickbin", "jvr_play", "jvr_pause", "jvr_wave_analyze", "jvr_wave_evaluate_teaching_attempt"],
  [OPEN_WHILE_PLAYING]: ["jvr_open_tickbin", "jvr_play", "jvr_pause", "jvr_wave_analyze", "jvr_place_market_order", "jvr_close_position"],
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

/** The sample at 45 % on H1 at 100x, waves on, the analyzer panel opened from the chip and teaching switched on in its tab. */
async function teachingDesk(browser, backend) {
  const { context, page } = await sampleAt(browser, backend, 0.45, "1h");
  await chooseSpeed(page, 100);
  await wavesOn(page);
  await page.click("[data-wave-chip]");
  const panel = page.locator("[data-wave-panel]");
  await panel.locator('[data-wave-tab="teaching"]').click();
  await panel.getByRole("switch").check();
  await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.enabled === true);
  return { context, page, panel };
}

/** Plays until the analysis on screen trails the cursor. */
async function playBehind(page) {
  await page.click('[data-play="play"]');
  await page.waitForSelector('[data-desk-chip="playing"]');
  await page.waitForFunction(() => window.__vdWave.getView().display.analysis?.context.cursorIndex < window.__vdDesk.getState().playState.cursor);
}

/** The analysis on screen and the desk's cursor, as the page holds them. */
const shown = (page) =>
  page.evaluate(() => {
    const a = window.__vdWave.getView().display.analysis;
    const play = window.__vdDesk.getState().playState;
    return { cursor: play.cursor, playing: play.playing, analysisCursor: a?.context.cursorIndex ?? null, generation: a?.context.generation ?? null };
  });

/** The wave checkpoints the project keeps, as trigger and cursor. */
const checkpoints = (page) => page.evaluate(() => (window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []).map((c) => ({ trigger: c.trigger, sourceId: c.sourceId, cursorIndex: c.cursorIndex })));

export const tests = {
  async [GRADE_NAMED]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page, panel } = await teachingDesk(browser, backend);
    await playBehind(page);

    // The answer on screen, submitted while playing and graded.
    await page.waitForFunction(() => !document.querySelector("[data-wave-submit]")?.disabled);
    await panel.locator("[data-wave-submit]").click();
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.attempts.length === 1);
    const { attempt, graded } = await page.evaluate(() => ({ attempt: window.__vdDesk.getState().keptUi.wave.teaching.attempts[0], graded: window.__vdWaveInspector.getUi().teaching.graded }));
    // The grade names the answer it graded as the answer line named it, and the cursor it was graded at.
    assert.equal(graded.cursorIndex, attempt.cursorIndex);
    const named = `评分对象：${graded.label} · 光标 #${attempt.cursorIndex} · `;
    await panel.locator("[data-wave-graded]").waitFor();
    assert.ok((await panel.locator("[data-wave-graded]").textContent()).startsWith(named), await panel.locator("[data-wave-graded]").textContent());

    // Playback brings the next analysis, and the answer line follows it: the grade stays with its name and cursor, and
    // says it is not the grade of the answer shown now.
    await page.waitForFunction((g) => window.__vdWaveInspector.getUi().teaching.context?.analysisGeneration > g, graded.submittedAt.analysisGeneration);
    await panel.locator("[data-wave-grade-earlier]").waitFor();
    assert.ok((await panel.locator("[data-wave-graded]").textContent()).startsWith(named));
    assert.ok(!["等待提交答案", "正在进行权威评估"].includes(await panel.locator("[data-wave-teaching-status]").textContent()), "the verdict stays");
    assert.ok(await page.evaluate(() => window.__vdDesk.getState().playState.playing), "still playing");
    await page.screenshot({ path: join(ARTEFACTS, "wave-playback-grade-named.png") });
    await page.click('[data-play="pause"]');
    await context.close();
  },

  async [OPEN_WHILE_PLAYING]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    // At 45 % of the sample on M15 the count on screen is a historical one (which keeps no checkpoint) for a
    // while after the start, then a current one: the open is kept with the first current count after it.
    const { context, page } = await sampleAt(browser, backend, 0.45, "15m");
    await chooseSpeed(page, 100);
    await wavesOn(page);
    await page.waitForFunction(() => ["ready", "degraded"].includes(window.__vdWave.getView().display.status));
    await page.click('[data-play="play"]');
    await page.waitForSelector('[data-desk-chip="playing"]');
    // Bought from the order panel while the replay plays on.
    if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
    await page.click('[data-order-kind="market"]');
    const bought = await page.evaluate(() => window.__vdDesk.getState().playState.cursor);
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs == null));
    const positionId = await page.evaluate(() => window.__vdDesk.getState().account.positions.find((p) => p.closedAtMs == null).id);
    // The analyses on screen trail the cursor: the first count shown at or after the fill is the open's checkpoint.
    const kept = (trigger) =>
      page.waitForFunction(([t, id]) => (window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []).some((c) => c.trigger === t && c.sourceId === `position:${id}`), [trigger, positionId]);
    await kept("positionOpen");
    const opened = (await checkpoints(page)).find((c) => c.trigger === "positionOpen");
    assert.ok(opened.cursorIndex >= bought && opened.cursorIndex <= (await page.evaluate(() => window.__vdDesk.getState().playState.cursor)), JSON.stringify({ opened, bought }));
    // Closed from its row, still playing; then paused.
    await page.click(`[data-position-row="${positionId}"] [data-close-position]`);
    await kept("positionClose");
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"]');
    // The history tab lists both under their trigger words.
    await page.click("[data-wave-chip]");
    const panel = page.locator("[data-wave-panel]");
    await panel.locator('[data-wave-tab="history"]').click();
    await panel.locator("[data-wave-checkpoint]").first().waitFor();
    const rows = await panel.locator("[data-wave-checkpoint]").allTextContents();
    assert.ok(rows.some((t) => t.startsWith("开仓 · ")) && rows.some((t) => t.startsWith("平仓 · ")), rows.join(" | "));
    await page.screenshot({ path: join(ARTEFACTS, "wave-playback-open-checkpoint.png") });
    await context.close();
  },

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
    const { context, page, panel } = await teachingDesk(browser, backend);
    await panel.locator('[data-wave-tab="candidates"]').click();
    await panel.locator("[data-wave-candidate]").nth(1).waitFor();
    await playBehind(page);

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
