// The desk's practice rules against the real backend's playback.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chooseAdvanceMode, chooseLanguage, windowPage } from "./harness.mjs";
import { FIXTURE_START, writeTickFile } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const START_INDEX = 600;

const PLAY = ["jvr_open_tickbin", "jvr_get_account", "jvr_seek_ms", "jvr_set_cursor", "jvr_play", "jvr_pause", "jvr_set_speed"];

export const needs = {
  "a position held past the maximum holding time is closed and playback pauses after the close": [
    ...PLAY,
    "jvr_place_market_order",
    "jvr_close_position",
  ],
  "a crossed price alert pauses playback; blind mode covers the order panel; the practice menu": PLAY,
  "in English and Chinese each practice entry's description wraps left of its On/Off value": ["jvr_open_tickbin", "jvr_get_app_settings", "jvr_save_app_settings"],
};

/** Two hours of one tick a second: at 100× playback covers a minute of replay time in about 0.6 s. */
function secondsFixture() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-rules-"));
  return writeTickFile(join(dir, "eurusd.tickbin"), { startMs: FIXTURE_START, count: 7200, stepMs: 1000 });
}

/** The fixture's bid at tick i (see fixtures.mjs). */
const bidAt = (i) => 1.08 + 0.002 * Math.sin(i / 40) + i * 1e-7;

async function openAtStart(browser, backend, lang = null) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript(() => localStorage.clear());
  await page.setViewportSize({ width: 1440, height: 900 });
  if (lang) await chooseLanguage(page, backend, lang);
  await page.goto(backend.origin + "/replay");
  await page.waitForSelector('[data-view="Replay"]');
  const path = secondsFixture();
  await page.evaluate((path) => window.__vdDesk.openPath(path, { timeframe: "1m" }), path);
  await page.waitForSelector('[data-desk-chip="ready"]');
  await chooseAdvanceMode(page, "tick");
  await page.evaluate(
    async (t) => {
      const desk = window.__vdDesk;
      await desk.seekToTime(t);
      await desk.setSpeed(100);
    },
    FIXTURE_START + START_INDEX * 1000,
  );
  await page.waitForSelector('[data-desk-chip="ready"]');
  // the practice cards sit in the terminal's training settings tab
  await page.click(`[data-terminal-group="${lang === "en" ? "Replay" : "回放"}"]`);
  return { context, page };
}

/** The practice menu's entries whose words run under their on/off value (the menu open). */
const practiceMenuOverlaps = (page) =>
  page.$$eval("[data-practice-entry]", (entries) =>
    entries
      .filter((e) => {
        const label = e.querySelector("[data-practice-label]");
        const state = e.querySelector("[data-practice-state]");
        const textEnd = Math.max(...[...label.querySelectorAll("span")].map((s) => s.getBoundingClientRect().left + s.scrollWidth));
        return label.scrollWidth > label.clientWidth + 1 || state.scrollWidth > state.clientWidth + 1 || textEnd > state.getBoundingClientRect().left + 0.5;
      })
      .map((e) => e.textContent),
  );

export const tests = {
  async "a position held past the maximum holding time is closed and playback pauses after the close"({ browser, backend }) {
    const { context, page } = await openAtStart(browser, backend);
    await page.fill('[data-risk-field="maxHoldMinutes"]', "1");
    await page.click('[data-risk-toggle="pauseOnTradeClose"]');
    await page.evaluate(async () => {
      const desk = window.__vdDesk;
      const projectId = desk.getState().project.id;
      await window.__vdCommands.callCommand("jvr_place_market_order", { projectId, side: "buy", volume: 0.1 });
      await desk.playPause();
    });
    await page.waitForFunction(
      () => {
        const s = window.__vdDesk.getState();
        return !s.playState.playing && s.account?.positions?.length === 1 && s.account.positions[0].closedAtMs != null;
      },
    );
    const [position] = await page.evaluate(() => window.__vdDesk.getState().account.positions);
    const held = position.closedAtMs - position.openedAtMs;
    // the desk closes on the first tick a minute after the open and the fill lands on a later tick
    // (one-minute ticks); under load playback runs on by a few ticks before the close arrives
    assert.ok(held >= 60_000 && held <= 5 * 60_000, `held ${held} ms`);
    await context.close();
  },

  async "a crossed price alert pauses playback; blind mode covers the order panel; the practice menu"({ browser, backend }) {
    const { context, page } = await openAtStart(browser, backend);
    // the fixture's bid falls here: a price 20 ticks ahead is crossed within them
    const price = bidAt(START_INDEX + 20).toFixed(5);
    await page.fill("[data-alert-price]", price);
    await page.click("[data-alert-add]");
    assert.equal(await page.textContent("[data-alert-counts]"), "1 / 1");
    await page.click('[data-play="play"]');
    await page.waitForFunction(() => window.__vdDesk.getState().priceAlerts[0]?.triggered);
    await page.waitForFunction(() => !window.__vdDesk.getState().playState.playing);
    assert.equal(await page.textContent("[data-alert-counts]"), "0 / 1");
    assert.match(await page.textContent("[data-price-alerts] li"), /已触发/);

    if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
    await page.click('[data-risk-toggle="blindMode"]');
    const frame = await page.waitForSelector('[data-blind="on"]');
    assert.equal(await frame.evaluate((el) => getComputedStyle(el).pointerEvents), "none");
    assert.notEqual(await frame.evaluate((el) => getComputedStyle(el).filter), "none");

    // the chart's practice menu counts blind mode and switches the pause on a new bar
    assert.equal(await page.textContent("[data-practice-count]"), "1");
    await page.click("[data-practice-menu] > button");
    assert.deepEqual(await practiceMenuOverlaps(page), []);
    await page.click('[data-practice-entry="newBar"]');
    assert.equal(await page.textContent("[data-practice-count]"), "2");
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().practice.pauseOnNewBar), true);
    assert.equal(await page.isChecked('[data-risk-toggle="pauseOnNewBar"]'), true);

    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "replay-practice-blind.png") });
    const card = await page.$("[data-risk-card]");
    await card.scrollIntoViewIfNeeded();
    const panel = await card.evaluateHandle((el) => el.parentElement);
    await panel.screenshot({ path: join(ARTEFACTS, "replay-practice-cards.png") });
    await context.close();
  },

  async "in English and Chinese each practice entry's description wraps left of its On/Off value"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    for (const [lang, hint, off] of [
      ["en", "Stop after a close to look at the trade just made", "Off"],
      ["zh", "平仓后停住，方便复查刚刚的交易", "关"],
    ]) {
      const { context, page } = await openAtStart(browser, backend, lang);
      await page.click("[data-practice-menu] > button");
      const entry = page.locator('[data-practice-entry="tradeClose"]');
      assert.match(await entry.textContent(), new RegExp(`${hint}${off}$`));
      assert.deepEqual(await practiceMenuOverlaps(page), [], lang);
      // and the open menu stays inside the window
      const menu = await page.locator("[data-practice-panel]").boundingBox();
      assert.ok(menu.x >= 0 && menu.x + menu.width <= 1440, lang);
      await page.screenshot({ path: join(ARTEFACTS, `replay-practice-menu-${lang}.png`) });
      await context.close();
    }
  },
};
