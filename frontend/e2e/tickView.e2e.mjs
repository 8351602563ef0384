// End-to-end flows of the tick view as a person drives it, against the browser mode
// with the real backend: entered from the timeframe menu, its rows up to the cursor,
// played ticks appended, the pointer's tick, the way back to the bars, and a file without ticks that
// shows the empty text. Screenshots go to test-results/.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { callForProject, deskSixHoursIn, PATIENCE_MS, restoreSettled, windowPage } from "./harness.mjs";
import { FIXTURE_START, twoDayFixture, writeTickFile } from "./fixtures.mjs";

const ARTEFACTS = join(dirname(fileURLToPath(import.meta.url)), "../test-results");
const PRIMARY = '[data-candle-chart="primary"]';
const VIEW = "[data-tick-view]";

async function shot(page, name) {
  mkdirSync(ARTEFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTEFACTS, name) });
}

const rowsOf = (page) => page.getAttribute(VIEW, "data-tick-rows").then(Number);

async function enterTickView(page) {
  await page.click('[data-chart-menu="timeframe"] > button');
  await page.click('[data-timeframe="tick"]');
}

export const tests = {
  async "the timeframe menu opens the tick view at the cursor, playing extends it and 返回K线 brings the bars back"({ browser, backend }) {
    const { context, page } = await deskSixHoursIn(browser, backend, twoDayFixture("eurusd.tickbin"));
    const label = await page.textContent("[data-timeframe-label]");
    await enterTickView(page);
    // Six hours of one tick a minute, and the jump reveals the tick at 06:00: the ticks 0 to 360.
    await page.waitForFunction(() => document.querySelector("[data-tick-view]")?.dataset.tickRows === "361", null, { timeout: PATIENCE_MS });
    assert.equal(await page.isVisible(PRIMARY), false);
    const header = await page.textContent(VIEW);
    assert.ok(header.includes("逐笔走势") && header.includes("Bid / Ask"), header);
    assert.equal(await page.textContent("[data-tick-view-back]"), "返回K线");
    assert.equal(await page.getAttribute("[data-tick-view-back]", "title"), "返回当前 K 线周期");
    // The menu still names the bar timeframe it returns to; bar stepping is not offered here.
    assert.equal(await page.textContent("[data-timeframe-label]"), label);
    await page.click('[data-chart-menu="advance"] > button');
    assert.equal(await page.isDisabled('[data-advance-mode="bar"]'), true);
    await page.keyboard.press("Escape");
    // The pointer's tick: its time, index, bid and ask in a box.
    const box = await page.locator(`${VIEW} canvas`).boundingBox();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
    await shot(page, "tick-view.png");
    // Played ticks join the rows.
    await page.click('[data-play="play"]');
    await page.waitForFunction(() => Number(document.querySelector("[data-tick-view]")?.dataset.lastTick) >= 380, null, { timeout: PATIENCE_MS });
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-play="play"]');
    // Paused, the rows end at the last played tick, the one the header's time names.
    const cursorTime = await page.textContent("[data-cursor-time]");
    await page.waitForFunction(() => Number(document.querySelector("[data-tick-view]")?.dataset.lastTick) === window.__vdDesk.getState().playState.cursor - 1);
    const last = Number(await page.getAttribute(VIEW, "data-last-tick"));
    assert.equal(await rowsOf(page), last + 1);
    assert.equal(await page.getAttribute(VIEW, "data-last-time"), cursorTime);
    await shot(page, "tick-view-played.png");
    await page.click("[data-tick-view-back]");
    await page.waitForFunction(() => Number(document.querySelector('[data-candle-chart="primary"]')?.dataset.barCount) > 0, null, { timeout: PATIENCE_MS });
    assert.equal(await page.isVisible(VIEW), false);
    assert.equal(await page.textContent("[data-timeframe-label]"), label);
    await shot(page, "tick-view-back-to-bars.png");
    await context.close();
  },

  async "定位 on a position from the tick view returns to the bars at its open time"({ browser, backend }) {
    const { context, page } = await deskSixHoursIn(browser, backend, twoDayFixture("eurusd.tickbin"));
    await enterTickView(page);
    await page.waitForFunction(() => document.querySelector("[data-tick-view]")?.dataset.tickRows === "361", null, { timeout: PATIENCE_MS });
    await callForProject(page, "jvr_place_market_order", { side: "buy", volume: 0.1 });
    await page.evaluate(() => window.__vdDesk.account.refresh());
    // a market order fills at the next quote at the latest
    if (!(await page.$("[data-position-row]"))) await page.click('[data-step="forward"]');
    await page.waitForSelector("[data-position-row]", { timeout: PATIENCE_MS });
    assert.equal(await page.isVisible(VIEW), true);
    await page.click('[data-position-row] button:has-text("定位")');
    await page.waitForFunction(() => Number(document.querySelector('[data-candle-chart="primary"]')?.dataset.barCount) > 0, null, { timeout: PATIENCE_MS });
    assert.equal(await page.isVisible(VIEW), false);
    assert.equal(await page.$("[data-notice]"), null);
    await context.close();
  },

  async "a file without ticks shows the tick view's empty text"({ browser, backend }) {
    const dir = mkdtempSync(join(tmpdir(), "vomardesk-tick-view-"));
    const file = writeTickFile(join(dir, "empty.tickbin"), { startMs: FIXTURE_START, count: 0, stepMs: 60_000 });
    const { context, page } = await windowPage(browser, backend);
    await context.addInitScript((pick) => (window.__vdTestOpenDialog = async () => pick), file);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(backend.origin + "/replay");
    await restoreSettled(page);
    await page.click("[data-open-file]");
    await page.waitForFunction(() => window.__vdDesk?.getState().project && !document.querySelector("[data-busy]"), null, { timeout: PATIENCE_MS });
    await enterTickView(page);
    await page.waitForSelector("[data-tick-view-empty]", { timeout: PATIENCE_MS });
    assert.equal(await page.textContent("[data-tick-view-empty]"), "暂无逐笔 Tick 数据");
    assert.equal(await rowsOf(page), 0);
    await shot(page, "tick-view-empty.png");
    await page.click("[data-tick-view-back]");
    await page.waitForSelector(`${PRIMARY} [data-chart-empty]`, { timeout: PATIENCE_MS });
    await context.close();
  },
};
