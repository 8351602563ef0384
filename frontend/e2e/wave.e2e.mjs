// End-to-end flow of the wave display against the browser mode with the real
// backend: waves switched on from the indicator library as a person does, the
// analysis settles, and the switch is kept with the project.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openDesk } from "./drawings.e2e.mjs";
import { chooseSpeed, locateTime } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];

const PLAYBACK = "playback with waves on keeps one analysis in flight; a trade and a bookmark keep checkpoints and the report jumps back to one";
const PIN = "a candidate pinned from the analyzer panel and the pin undone";

export const needs = {
  "waves switched on from the library analyse the project and stay on": [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure"],
  [PLAYBACK]: [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure", "jvr_play", "jvr_pause", "jvr_place_market_order"],
  [PIN]: [...OPEN, "jvr_wave_analyze", "jvr_wave_analyze_constrained"],
};

export const fixme = {
  [PIN]: "the wave analyzer panel is not mounted on the desk yet",
};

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

export const tests = {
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
