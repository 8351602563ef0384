// End-to-end flow of the wave display against the browser mode with the real
// backend: waves switched on from the indicator library as a person does, the
// analysis settles, and the switch is kept with the project.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openDesk } from "./drawings.e2e.mjs";
import { plainBrowserDesk } from "./detached.e2e.mjs";
import { chooseSpeed, clickToClose, locateTime } from "./harness.mjs";
import { deskAtCount, regions } from "./waveOverlay.e2e.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];

const PANEL_CASE = "the analyzer panel lists candidates and grades a teaching answer that the report shows";
const WINDOW_CASE = "in a plain browser the detached wave window follows the desk, selects and switches the channel layer for it, is recalled, and closes with the desk";

const PLAYBACK = "playback with waves on keeps one analysis in flight; a trade and a bookmark keep checkpoints and the report jumps back to one";
const PIN = "a candidate pinned from the analyzer panel and the pin undone";
const DRAG_ANSWER = "with teaching on, a wave node dragged on the chart is graded as the teaching answer and locks nothing";
const GRADE_AGREES = "a teaching grade's status, rule text and scores agree, also for a count of another pattern than the exercise asks";

export const needs = {
  "waves switched on from the library analyse the project and stay on": [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure"],
  [PLAYBACK]: [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure", "jvr_play", "jvr_pause", "jvr_place_market_order"],
  [PIN]: [...OPEN, "jvr_wave_analyze", "jvr_wave_analyze_constrained"],
  [PANEL_CASE]: [...OPEN, "jvr_wave_analyze", "jvr_wave_evaluate_teaching_attempt"],
  [WINDOW_CASE]: [...OPEN, "jvr_wave_analyze"],
  [DRAG_ANSWER]: [...OPEN, "jvr_wave_analyze", "jvr_wave_evaluate_teaching_attempt"],
  [GRADE_AGREES]: [...OPEN, "jvr_wave_analyze", "jvr_wave_evaluate_teaching_attempt"],
};

// The patterns each exercise asks for.
const EXERCISE_PATTERNS = {
  impulse: ["impulse"], diagonal: ["diagonal"], abc: ["zigzag"], flat: ["flat", "expandedFlat", "runningFlat"],
  triangle: ["contractingTriangle", "barrierTriangle", "expandingTriangle"],
};

/** The teaching tab's grade as shown: status, the rule feedback line and the rule validity score. */
async function shownGrade(panel) {
  const status = await panel.locator("[data-wave-teaching-status]").textContent();
  const rules = await panel.locator("[data-wave-teaching] > div").first().textContent();
  const validity = Number((await panel.locator("[data-wave-scores] li").first().textContent()).match(/(\d+)$/)[1]);
  return { status, noRuleFails: rules.includes("当前答案没有硬规则失败项。"), validity };
}

/** Submits the answer on the chart and waits for the tab to show the grade of attempt `n`. */
async function grade(page, panel, n) {
  await page.waitForFunction(() => !document.querySelector("[data-wave-submit]")?.disabled);
  await panel.locator("[data-wave-submit]").click();
  await page.waitForFunction((n) => window.__vdDesk.getState().keptUi.wave.teaching.attempts.length === n, n);
  await page.waitForFunction(() => !["正在进行权威评估", "等待提交答案"].includes(document.querySelector("[data-wave-teaching-status]")?.textContent));
  return shownGrade(panel);
}

const ROW = '[data-structure-row="elliottWave"]';
const ANALYSES = new Set(["jvr_wave_analyze", "jvr_wave_analyze_constrained"]);

/**
 * The command log of the page's socket as the browser sees it: every invoke
 * sent and every reply, in order. Replies of the wave commands are binary
 * frames led by their id (8 bytes, little-endian); the rest are JSON.
 */
function commandLog(page) {
  const log = [];
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      try {
        const m = JSON.parse(String(payload));
        if (m.kind === "invoke") log.push({ at: Date.now(), sent: true, id: m.id, cmd: m.cmd });
      } catch {
        // not a command
      }
    });
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") {
        if (payload.length >= 8) log.push({ at: Date.now(), sent: false, id: Number(payload.readBigUInt64LE(0)) });
        return;
      }
      try {
        const m = JSON.parse(payload);
        if (typeof m.id === "number" && !m.event) log.push({ at: Date.now(), sent: false, id: m.id });
      } catch {
        // not a reply
      }
    });
  });
  /** Analyses sent so far, and the most that were ever waiting for their replies at once. */
  const analyses = () => {
    const open = new Set();
    let sent = 0;
    let most = 0;
    for (const e of log) {
      if (e.sent && ANALYSES.has(e.cmd)) {
        sent++;
        open.add(e.id);
        most = Math.max(most, open.size);
      } else if (!e.sent) open.delete(e.id);
    }
    return { sent, most };
  };
  return { analyses };
}

/** Switches waves on from the indicator library and waits for a settled analysis. */
async function wavesOn(page) {
  await page.click("[data-open-indicators]");
  await page.click('[data-indicator-tab="structure"]');
  await page.click('[data-structure-add="elliottWave"]');
  await page.waitForFunction((sel) => ["ready", "degraded", "empty", "constraintConflict", "error"].includes(document.querySelector(sel)?.dataset.waveStatus), ROW);
  assert.notEqual(await page.getAttribute(ROW, "data-wave-status"), "error");
  // The dialog counts the wave display as one thing added.
  assert.equal(await page.textContent("[data-indicator-count]"), "1");
}

/** Waits until the desk shows a settled analysis (read from the wave views' state; the library row may be closed). */
const waveReady = (page) => page.waitForFunction(() => ["ready", "degraded"].includes(window.__vdWave.getView().display.status));

/**
 * Waves switched on from the indicator library until the analysis settles, then the
 * panel opened from the collapsed strip beside the chart (it starts collapsed).
 */
async function wavePanelOpened(page) {
  await wavesOn(page);
  await page.click('[data-dialog="indicators"] button[aria-label="关闭"]');
  await page.click("[data-wave-open]");
  const panel = page.locator("[data-wave-panel]");
  await panel.locator("[data-wave-candidate]").first().waitFor();
  return panel;
}

export const tests = {
  async [GRADE_AGREES]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await openDesk(browser, backend);
    const panel = await wavePanelOpened(page);
    await panel.locator('[data-wave-tab="teaching"]').click();
    await panel.getByRole("switch").check();
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.enabled === true);
    // The count on the chart, graded as it stands: a failed rule and only that makes the rules invalid.
    const free = await grade(page, panel, 1);
    if (free.status === "规则无效") {
      assert.ok(!free.noRuleFails || free.validity < 100, JSON.stringify(free));
    } else {
      assert.ok(free.noRuleFails && free.validity === 100, JSON.stringify(free));
    }
    await page.screenshot({ path: join(ARTEFACTS, "wave-teaching-free-grade.png") });

    // An exercise asking for another pattern than the one on the chart starts from a count of that pattern when the
    // engine has one; without one, the count on the chart is graded and the status says it is not the pattern asked for.
    const { viewed, patterns } = await page.evaluate(() => {
      const d = window.__vdWave.getView().display;
      const all = d.analysis.primary.candidates;
      const id = d.selectedCandidateId ?? d.displayedCandidateId ?? d.analysis.primary.selectedCandidateId;
      return { viewed: all.find((c) => c.id === id).patternType, patterns: all.map((c) => c.patternType) };
    });
    const exercises = Object.keys(EXERCISE_PATTERNS).filter((e) => !EXERCISE_PATTERNS[e].includes(viewed));
    const offered = await panel.locator("[data-wave-teaching] select").first().locator("option").evaluateAll((os) => os.map((o) => o.value));
    const withCount = exercises.find((e) => offered.includes(e) && patterns.some((p) => EXERCISE_PATTERNS[e].includes(p)));
    const withoutCount = exercises.find((e) => offered.includes(e) && !patterns.some((p) => EXERCISE_PATTERNS[e].includes(p)));
    let n = 1;
    if (withCount) {
      await panel.locator("[data-wave-teaching] select").first().selectOption(withCount);
      await page.waitForFunction((want) => want.includes(window.__vdWaveInspector.answer()?.patternType), EXERCISE_PATTERNS[withCount]);
      const asked = await grade(page, panel, ++n);
      assert.doesNotMatch(asked.status, /^答案不是练习要求的/, JSON.stringify(asked));
      assert.equal(asked.status === "规则无效", !asked.noRuleFails || asked.validity < 100, JSON.stringify(asked));
      await page.screenshot({ path: join(ARTEFACTS, `wave-teaching-${withCount}-start.png`) });
    }
    // An exercise whose pattern the engine has no count of: the chart's count, and a status that says so.
    assert.ok(withoutCount, `an exercise without a count among ${patterns.join(",")}`);
    await panel.locator("[data-wave-teaching] select").first().selectOption(withoutCount);
    const missed = await grade(page, panel, ++n);
    if (free.noRuleFails && free.validity === 100) {
      assert.match(missed.status, /^答案不是练习要求的/, JSON.stringify(missed));
      assert.ok(missed.noRuleFails && missed.validity === 100, JSON.stringify(missed));
    } else {
      assert.equal(missed.status, "规则无效");
    }
    await page.screenshot({ path: join(ARTEFACTS, `wave-teaching-${withoutCount}-missed.png`) });
    await context.close();
  },

  async "waves switched on from the library analyse the project and stay on"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await openDesk(browser, backend);
    await page.click("[data-open-indicators]");
    await page.click('[data-indicator-tab="structure"]');
    // The wave row is listed first and starts switched off.
    assert.equal(await page.locator("[data-structure-catalog] [data-structure-row]").first().getAttribute("data-structure-row"), "elliottWave");
    assert.equal(await page.getAttribute(ROW, "data-wave-status"), "disabled");
    await page.click('[data-structure-add="elliottWave"]');
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave?.displayEnabled === true);
    await page.waitForFunction((sel) => ["ready", "degraded", "empty", "constraintConflict", "error"].includes(document.querySelector(sel)?.dataset.waveStatus), ROW);
    const status = await page.getAttribute(ROW, "data-wave-status");
    await page.screenshot({ path: join(ARTEFACTS, "wave-switched-on.png") });
    assert.notEqual(status, "error");
    // The whole-history structure follows once the cursor has rested.
    await page.waitForFunction(() => window.__vdWave.getView().global !== null);
    const global = await page.evaluate(() => {
      const g = window.__vdWave.getView().global;
      return { chunkCount: g.chunkCount, truncated: g.truncated, fits: g.sourceEndExclusiveMs === g.visibleEndExclusiveMs };
    });
    assert.deepEqual(global, { chunkCount: 1, truncated: false, fits: true });
    // The first displayed count was a promotion, kept as a checkpoint; Ctrl+S keeps one more.
    const items = () => page.evaluate(() => window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []);
    await page.waitForFunction(() => (window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []).some((c) => c.trigger === "candidatePromotion"));
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.checkpoints.items.some((c) => c.trigger === "manualSave"));
    const saved = (await items()).find((c) => c.trigger === "manualSave");
    assert.match(saved.sourceId, /^manual-save:\d+:1$/);
    assert.equal((await items()).length, 2);
    // Switching off again.
    await page.click('[data-structure-add="elliottWave"]');
    await page.waitForFunction((sel) => document.querySelector(sel)?.dataset.waveStatus === "disabled", ROW);
    await context.close();
  },

  async [PANEL_CASE]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await openDesk(browser, backend);
    const panel = await wavePanelOpened(page);
    await page.waitForSelector('[data-wave-panel][data-layout="docked"]');
    const listed = await panel.locator("[data-wave-candidate]").count();
    assert.ok(listed >= 1 && listed <= 5, `listed ${listed}`);
    assert.equal(await panel.locator("[data-wave-status]").textContent(), await page.evaluate(() => ({ ready: "分析就绪", degraded: "降级分析", empty: "暂无结构" })[window.__vdWave.getView().display.status]));
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-candidates.png") });
    // The structure view of the viewed candidate heads the list.
    await panel.locator("[data-wave-structure] [data-wave-gates]").waitFor();
    // The rules tab reads the viewed candidate's evidence with its rule texts.
    await panel.locator('[data-wave-tab="rules"]').click();
    await panel.locator("[data-wave-rules] li").first().waitFor();
    await panel.locator('[data-wave-tab="projection"]').click();
    await panel.locator('[data-wave-projection-section="targets"]').waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-projection.png") });
    // Comparing the second listed candidate with the one on the chart.
    if (listed > 1) {
      await panel.locator('[data-wave-tab="candidates"]').click();
      await panel.locator("[data-wave-candidate]").nth(1).getByRole("button", { name: "对比", exact: true }).click();
      await panel.locator('[data-wave-tab="comparison"]').click();
      await panel.locator("[data-wave-comparison-side]").nth(1).waitFor();
      await page.screenshot({ path: join(ARTEFACTS, "wave-panel-comparison.png") });
    }

    // Teaching: switched on in the tab, the answer on the chart submitted and graded by the backend.
    await panel.locator('[data-wave-tab="teaching"]').click();
    await panel.getByRole("switch").check();
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.enabled === true);
    const submit = panel.locator("[data-wave-submit]");
    await page.waitForFunction(() => !document.querySelector("[data-wave-submit]")?.disabled);
    await submit.click();
    const verdicts = ["规则有效", "有效备选已接受", "规则无效", "组合级公式未验证，结果保持未定", "规则有效，当前候选未收录", "答案尚未完成"];
    await page.waitForFunction((v) => v.includes(document.querySelector("[data-wave-teaching-status]")?.textContent), verdicts);
    assert.equal(await panel.locator("[data-wave-scores] li").count(), 7);
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.attempts.length === 1);
    const attempt = await page.evaluate(() => window.__vdDesk.getState().keptUi.wave.teaching.attempts[0]);
    assert.match(attempt.id, /^wave:attempt:\d+:\d+:\d+:\d+$/);
    assert.equal(attempt.granularity, "15m");
    // Paused, the grade names the answer on the answer line and the cursor: it is that answer's grade, with no note otherwise.
    const answerLine = (await panel.locator("[data-wave-teaching] p", { hasText: /^当前答案: / }).textContent()).replace(/^当前答案: /, "");
    assert.ok((await panel.locator("[data-wave-graded]").textContent()).startsWith(`评分对象：${answerLine} · 光标 #${attempt.cursorIndex} · `));
    assert.equal(await panel.locator("[data-wave-grade-earlier]").count(), 0);
    // The graded answer is drawn on the chart as a ghost between its anchors (the painter's
    // lines dashed 3, 5), and goes with teaching.
    const ghostLines = () => window.__vdWaveOverlay().commands.filter((c) => c.type === "line" && c.dash.join() === "3,5").length;
    await page.waitForFunction(ghostLines);
    const anchors = await page.evaluate(() => window.__vdWaveInspector.getUi().teaching.evaluation.normalizedAnchors.length);
    assert.ok((await page.evaluate(ghostLines)) <= anchors - 1, `at most one ghost line between each two of ${anchors} anchors`);
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-teaching.png") });
    await panel.getByRole("switch").uncheck();
    await page.waitForFunction(() => !window.__vdWaveOverlay().commands.some((c) => c.type === "line" && c.dash.join() === "3,5"));
    // The history tab lists the checkpoint the promotion left, and the session's events.
    await panel.locator('[data-wave-tab="history"]').click();
    await panel.locator("[data-wave-checkpoint]").first().waitFor();
    await panel.locator("[data-wave-event]").first().waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-history.png") });

    // The report's wave training section lists the stored attempt with the checkpoint it was linked to.
    await page.click("[data-open-analysis]");
    await page.click('[data-analysis-tab="reportQuality"]');
    const row = page.locator(`[data-wave-attempt="${attempt.id}"]`);
    await row.waitFor();
    await row.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(ARTEFACTS, "wave-report-training.png") });
    // The count promoted at this cursor was kept as a checkpoint, and the attempt names it; locating it moves the desk there.
    assert.ok(attempt.checkpointId, "the attempt names the checkpoint of its moment");
    await row.locator("[data-wave-attempt-locate]").click();
    await page.waitForFunction(() => !window.__vdDesk.getState().busy);
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().notice?.error ?? false), false);
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().playState.cursor), attempt.cursorIndex);
    await page.click("[data-analysis-close]");

    // The layout follows the chart area's width: floating over a narrower chart, collapsed to its strip below 640 px.
    const chartWidth = () => page.evaluate(() => document.querySelector("[data-wave-chart-area]").clientWidth);
    await page.setViewportSize({ width: 1000, height: 900 });
    await page.waitForSelector('[data-wave-panel][data-layout="overlay"]');
    assert.ok((await chartWidth()) >= 640 && (await chartWidth()) < 980, `chart area ${await chartWidth()} px`);
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-overlay.png") });
    await page.setViewportSize({ width: 640, height: 900 });
    await page.waitForSelector('[data-wave-chart-area="collapsed"] [data-wave-open]');
    assert.equal(await page.locator("[data-wave-panel]").count(), 0);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForSelector('[data-wave-panel][data-layout="docked"]');
    // Collapsed, the chart's status chip opens it again on the candidates.
    await panel.locator("[data-wave-collapse]").click();
    await page.waitForSelector("[data-wave-panel]", { state: "detached" });
    await page.click("[data-wave-chip]");
    await page.waitForSelector('[data-wave-panel][data-layout="docked"]');
    assert.equal(await panel.locator('[data-wave-tab="candidates"]').getAttribute("aria-selected"), "true");

    await context.close();
  },

  async [WINDOW_CASE]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await plainBrowserDesk(browser, backend);
    const panel = await wavePanelOpened(page);

    // Detached: the panel leaves the desk and its window shows the same project and candidates.
    const [win] = await Promise.all([context.waitForEvent("page"), panel.locator("[data-wave-detach]").click()]);
    await win.locator("[data-wave-candidate]").first().waitFor();
    await page.waitForFunction(() => !document.querySelector("[data-wave-panel]"));
    assert.match(await win.locator("[data-wave-window-project]").textContent(), / · 15M$| · [0-9]+[MHD]$/);

    // The desk moved to the end of the data and stepped back a bar: the new analysis reaches the
    // window as a delta against the analysis the window holds (snapshot version 3), and the
    // window shows the desk's latest analysis.
    await win.evaluate(() => {
      window.__snapshotVersions = [];
      new BroadcastChannel("za-veduvu-vora").onmessage = (e) => window.__snapshotVersions.push(e.data?.payload?.version);
    });
    await page.click("[data-reset-latest]");
    // At the end the cursor can step back (at the resting start it cannot, and shows the same last tick).
    await page.locator('[data-step="back"]:not([disabled])').waitFor();
    const deskGeneration = async () => Number(await page.locator("[data-wave-chip]").getAttribute("data-wave-chip-generation"));
    await page.waitForFunction(() => !["loading", undefined].includes(document.querySelector("[data-wave-chip]")?.dataset.waveChip));
    const firstGeneration = await deskGeneration();
    await win.evaluate(() => (window.__snapshotVersions = []));
    await page.click('[data-step="back"]');
    await win.waitForFunction(() => window.__snapshotVersions.includes(3));
    // The analysis the delta carried is the desk's: the same generation on both sides.
    await page.waitForFunction(() => !["loading", undefined].includes(document.querySelector("[data-wave-chip]")?.dataset.waveChip));
    const lastGeneration = await deskGeneration();
    assert.ok(lastGeneration > firstGeneration, `${firstGeneration} -> ${lastGeneration}`);
    await win.waitForFunction((g) => document.querySelector("[data-window=wave]")?.dataset.waveWindowGeneration === String(g), lastGeneration);
    await win.locator("[data-wave-candidate]").first().waitFor();
    const ids = await win.locator("[data-wave-candidate]").evaluateAll((els) => els.map((e) => e.dataset.waveCandidate));
    const pick = ids.at(-1);
    await win.locator(`[data-wave-candidate="${pick}"] button`).first().click();
    // The desk's selection answers in the next snapshot.
    await win.waitForFunction((id) => document.querySelector(`[data-wave-candidate="${id}"]`)?.getAttribute("aria-selected") === "true", pick);
    // The projection tab's channel switch acts on the desk's settings as in the docked panel; the next snapshot shows it on.
    await win.locator('[data-wave-tab="projection"]').click();
    const channels = '[data-wave-projection-section="channel"] input[type="checkbox"]';
    assert.equal(await win.locator(channels).isChecked(), false);
    await win.locator(channels).click();
    await win.waitForFunction((sel) => document.querySelector(sel)?.checked === true, channels);
    await win.screenshot({ path: join(ARTEFACTS, "wave-window-projection.png") });
    await win.locator('[data-wave-tab="rules"]').click();
    await win.waitForFunction(() => document.querySelector('[data-wave-tab="rules"]')?.getAttribute("aria-selected") === "true");
    await win.screenshot({ path: join(ARTEFACTS, "wave-window-live.png") });

    // Recall: the pop-up closes and the panel is docked in the desk again, on the window's tab and selection.
    await clickToClose(win, "[data-window-recall]");
    await page.waitForSelector('[data-wave-panel][data-layout="docked"]');
    assert.equal(await panel.locator('[data-wave-tab="rules"]').getAttribute("aria-selected"), "true");
    await panel.locator('[data-wave-tab="projection"]').click();
    assert.equal(await panel.locator(channels).isChecked(), true);
    await panel.locator('[data-wave-tab="candidates"]').click();
    // The window showed the candidates of the analysis the desk holds.
    assert.deepEqual(await panel.locator("[data-wave-candidate]").evaluateAll((els) => els.map((e) => e.dataset.waveCandidate)), ids);
    assert.equal(await panel.locator(`[data-wave-candidate="${pick}"]`).getAttribute("aria-selected"), "true");
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-recalled.png") });

    // Detached again, then the desk's tab closed: its pop-up goes with it.
    const [again] = await Promise.all([context.waitForEvent("page"), panel.locator("[data-wave-detach]").click()]);
    await again.locator("[data-wave-candidate]").first().waitFor();
    const gone = again.waitForEvent("close");
    await page.close();
    await gone;
    await context.close();
  },

  async [DRAG_ANSWER]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await deskAtCount(browser, backend);
    // Teaching switched on in the panel, which is then left on another tab.
    await page.click("[data-wave-open]");
    const panel = page.locator("[data-wave-panel]");
    await panel.locator('[data-wave-tab="teaching"]').click();
    await panel.getByRole("switch").check();
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.enabled === true);
    await panel.locator('[data-wave-tab="candidates"]').click();
    // The count's second point dragged onto the second bar before its own (clear of its snapping radius),
    // inside that bar's range, where the backend finds it a price of that bar.
    const [o, n, m] = (await regions(page)).filter((r) => r.kind === "node" && r.context === "focused").sort((x, y) => x.x - y.x);
    const { points, bar } = await page.evaluate(async () => {
      const a = window.__vdWave.getView().display.analysis;
      const pivots = new Map(a.primary.pivots.map((p) => [p.id, p]));
      const points = window.__vdWave.dragSnapshot().candidate.anchors.map((x) => pivots.get(x.pivotId));
      const bars = await window.__vdCommands.callCommand("jvr_get_bars", { projectId: a.context.projectId, granularity: a.mapping.requestedPrimary, startMs: points[0].timeMs, endMs: points[1].timeMs });
      const before = bars.filter((b) => b.timeMs < points[1].timeMs);
      return { points, bar: { ...before.at(-2), endMs: before.at(-1).timeMs } };
    });
    // The pane maps time and price linearly between the drawn points.
    const at = (timeMs, price) => ({
      x: o.x + ((timeMs - points[0].timeMs) * (n.x - o.x)) / (points[1].timeMs - points[0].timeMs),
      y: n.y + ((price - points[1].price) * (m.y - n.y)) / (points[2].price - points[1].price),
    });
    // A candle stands at its start time: its middle, not the middle of its time range, which lies
    // halfway to the next candle, where a pixel either way picks one or the other.
    const to = at(bar.timeMs, (bar.low + bar.high) / 2);
    await page.mouse.move(n.x, n.y);
    await page.waitForFunction((sel) => document.querySelector(sel).style.cursor === "grab", '[data-candle-chart="primary"] > div');
    await page.mouse.down();
    for (const f of [0.25, 0.5, 0.75, 1]) await page.mouse.move(n.x + (to.x - n.x) * f, n.y + (to.y - n.y) * f);
    await page.mouse.up();
    // The release submits the moved count: the teaching tab shows the backend's grade and the attempt is kept.
    await page.waitForFunction(() => document.querySelector('[data-wave-tab="teaching"]')?.getAttribute("aria-selected") === "true");
    const verdicts = ["规则有效", "有效备选已接受", "规则无效", "组合级公式未验证，结果保持未定", "规则有效，当前候选未收录", "答案尚未完成"];
    await page.waitForFunction((v) => v.includes(document.querySelector("[data-wave-teaching-status]")?.textContent), verdicts);
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.teaching.attempts.length === 1);
    await page.screenshot({ path: join(ARTEFACTS, "wave-teaching-drag.png") });
    // The graded answer is the moved count: its second point inside the bar it was dropped on.
    const { anchors } = await page.evaluate(() => window.__vdWaveInspector.getUi().dragAnswer);
    assert.deepEqual([anchors[0].timeMs, anchors[2].timeMs], [points[0].timeMs, points[2].timeMs]);
    assert.ok(anchors[1].timeMs >= bar.timeMs && anchors[1].timeMs < bar.endMs && anchors[1].price >= bar.low && anchors[1].price <= bar.high, JSON.stringify({ anchors, bar }));
    assert.equal(await page.evaluate(() => window.__vdWaveInspector.getUi().teaching.exercise), "free");
    // Teaching drags lock nothing.
    assert.deepEqual(await page.evaluate(() => window.__vdDesk.getState().keptUi.wave.constraints.items), []);
    await context.close();
  },

  async [PLAYBACK]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    let log;
    const { context, page } = await openDesk(browser, backend, { beforeLoad: async (p) => void (log = commandLog(p)) });
    // Playback starts from a chosen point of the file.
    await locateTime(page, "2024-03-15T06:00:00");
    await page.waitForFunction((t) => document.querySelector("[data-cursor-time]")?.textContent === t, "2024-03-15 06:00:00.000");
    await wavesOn(page);
    await waveReady(page);
    await page.keyboard.press("Escape");

    // Playback at speed 100 moves the cursor every 0.6 s: each move wants an analysis, yet one waits at most.
    await chooseSpeed(page, 100);
    const before = log.analyses().sent;
    await page.click('[data-play="play"]');
    await page.waitForFunction((sel) => !!document.querySelector(sel), '[data-play="pause"]');
    const start = await page.evaluate(() => window.__vdDesk.getState().playState.cursor);
    await page.waitForFunction((n) => window.__vdDesk.getState().playState.cursor >= n, start + 4);
    await page.screenshot({ path: join(ARTEFACTS, "wave-playback.png") });
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-play="play"]');
    await waveReady(page);
    const played = log.analyses();
    assert.ok(played.sent - before >= 2, `analyses during playback: ${played.sent - before}`);
    assert.equal(played.most, 1);

    // A market buy opens a position at the paused cursor, and a bookmark ("M") marks it: both keep a checkpoint.
    const items = () => page.evaluate(() => window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []);
    if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
    await page.click('[data-order-kind="market"]');
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []).some((c) => c.trigger === "positionOpen"));
    await page.keyboard.press("m");
    await page.waitForFunction(() => (window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []).some((c) => c.trigger === "bookmark"));
    const mark = (await items()).find((c) => c.trigger === "bookmark");
    const opened = (await items()).find((c) => c.trigger === "positionOpen");
    const paused = await page.evaluate(() => window.__vdDesk.getState().playState.cursor);
    assert.deepEqual([mark.cursorIndex, opened.cursorIndex], [paused, paused]);
    assert.match(mark.sourceId, /^bookmark:\d+$/);

    // Elsewhere in the file, the report's wave key checkpoints bring the chart back to the bookmark.
    await locateTime(page, "2024-03-16T12:00:00");
    await page.waitForFunction((c) => window.__vdDesk.getState().playState.cursor !== c, paused);
    await page.click("[data-open-analysis]");
    await page.click('[data-analysis-tab="report"]');
    const row = `[data-report-section="wave-checkpoints"] [data-wave-checkpoint="${mark.id}"]`;
    await page.waitForSelector(row);
    await page.screenshot({ path: join(ARTEFACTS, "wave-report-checkpoints.png") });
    await page.click(`${row} [data-wave-locate]`);
    await page.waitForFunction((c) => window.__vdDesk.getState().playState.cursor === c && !window.__vdDesk.getState().busy, mark.cursorIndex);
    await page.click("[data-analysis-close]");
    await waveReady(page);
    await page.screenshot({ path: join(ARTEFACTS, "wave-back-at-checkpoint.png") });
    assert.equal(log.analyses().most, 1);
    await context.close();
  },

  async [PIN]({ browser, backend }) {
    let log;
    const { context, page } = await openDesk(browser, backend, { beforeLoad: async (p) => void (log = commandLog(p)) });
    await wavesOn(page);
    await waveReady(page);
    await page.keyboard.press("Escape");
    // The panel starts collapsed: its strip beside the chart opens it.
    await page.click("[data-wave-open]");
    const first = page.locator("[data-wave-panel] [data-wave-candidate]").first();
    await first.waitFor();
    const sent = log.analyses().sent;
    await first.getByRole("button", { name: "固定候选", exact: true }).click();
    await page.waitForFunction(() => !!window.__vdDesk.getState().keptUi.wave?.constraints?.pinnedCandidate);
    // A pin changes the constraint set: one constrained analysis follows.
    await waveReady(page);
    assert.ok(log.analyses().sent > sent);
    await page.screenshot({ path: join(ARTEFACTS, "wave-pinned.png") });
    await first.click();
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => !window.__vdDesk.getState().keptUi.wave?.constraints?.pinnedCandidate);
    assert.equal(log.analyses().most, 1);
    await context.close();
  },
};
