// End-to-end flows of the desk's journal against the browser mode with the real backend.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buyWhilePlaying, callForProject, chooseLanguage, locateTime, openOnDesk, stopLossFilledAtTopSpeed, windowPage } from "./harness.mjs";
import { FIXTURE_START, writeTickFile } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state"];
const TRADE = [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_play", "jvr_pause", "jvr_set_speed", "jvr_place_market_order", "jvr_close_position"];

const PAUSE_WITH_JOURNAL = "at 100x with the analysis on its journal after a stop loss filled, a click on pause stops the cursor";
const ONE_WORDING = "in Chinese and English an OCO pair's legs and the later cancel name an order in one wording, the page's";

export const needs = {
  "closing a position opens the close review and saving it writes the tagged entry": TRADE,
  [PAUSE_WITH_JOURNAL]: [...TRADE, "jvr_place_protected_order"],
  "an entry typed in the panel keeps its tags and shows in the list": OPEN,
  [ONE_WORDING]: [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_place_limit_order", "jvr_place_stop_order", "jvr_set_oco_pair", "jvr_cancel_order", "jvr_get_app_settings", "jvr_save_app_settings"],
};

/** A tick a second: at the top speed playback moves fast enough to trade in a test. */
function secondsFixture() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-journal-"));
  return writeTickFile(join(dir, "eurusd.tickbin"), { startMs: FIXTURE_START, count: 20_000, stepMs: 1000 });
}

/** Four ticks a second for six hours: at the top speed playback sends hundreds of events a second. */
function denseFixture() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-journal-"));
  return writeTickFile(join(dir, "eurusd.tickbin"), { startMs: FIXTURE_START, count: 6 * 3600 * 4, stepMs: 250 });
}

async function openDesk(browser, backend, viewport = { width: 1440, height: 900 }, lang = null, pick = secondsFixture()) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
    localStorage.clear();
  }, pick);
  await page.setViewportSize(viewport);
  if (lang) await chooseLanguage(page, backend, lang);
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  return { context, page };
}

const call = callForProject;

export const tests = {
  async "closing a position opens the close review and saving it writes the tagged entry"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    const positionId = await buyWhilePlaying(page, FIXTURE_START);
    await call(page, "jvr_close_position", { positionId });

    const dialog = await page.waitForSelector('[data-dialog="close-review"]');
    // The review covers the transport, so the replay pauses for it.
    await page.waitForFunction(() => window.__vdDesk.getState().playState?.playing === false);
    await page.waitForSelector('[data-play="play"]');
    assert.equal(await page.textContent('[data-dialog="close-review"] .text-base'), `平仓复盘 #${positionId}`);
    assert.equal(await page.textContent('[data-review-figure="plan"] .font-mono'), "未匹配");
    // The analysis side opens on the journal with the review.
    await page.waitForSelector("[data-journal-panel]");
    await page.click('[data-mistake="chasing"]');
    await page.fill("[data-review-lesson]", "等回踩再进");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "journal-close-review.png") });
    await page.click("[data-review-save]");
    await dialog.waitForElementState("hidden").catch(() => {});
    assert.equal(await page.$('[data-dialog="close-review"]'), null);

    const entry = await page.evaluate(() => window.__vdDesk.getState().journal.at(-1));
    assert.equal(entry.title, `平仓复盘 #${positionId}`);
    assert.deepEqual(entry.tags.slice(2), [`pos:${positionId}`, "mistake:chasing"]);
    assert.ok(entry.tags[0] === "auto-review" && ["win", "loss"].includes(entry.tags[1]));
    const lines = entry.note.split("\n");
    assert.match(lines[0], /^结果: (盈利 \+|亏损 -)\d+\.\d\d$/);
    assert.equal(lines[4], "对应计划: 未找到开仓计划");
    assert.equal(lines[6], "错误类型: 追涨杀跌");
    assert.deepEqual(lines.slice(-3), ["", "复盘总结:", "等回踩再进"]);
    assert.equal(entry.tradeReview.positionId, positionId);
    assert.equal(entry.timeMs, entry.tradeReview.closedAtMs);
    // The list shows it with its tag chips.
    await page.waitForSelector(`[data-journal-entry="${entry.id}"] [data-tag="auto-review"]`);
    assert.equal(await page.textContent(`[data-journal-entry="${entry.id}"] [data-tag="mistake:chasing"]`), "追涨杀跌");
    await page.screenshot({ path: join(ARTEFACTS, "journal-after-review.png") });
    await context.close();
  },

  async "an entry typed in the panel keeps its tags and shows in the list"({ browser, backend }) {
    // A small window keeps the chart's picture under the size a journal keeps.
    const { context, page } = await openDesk(browser, backend, { width: 1024, height: 700 });
    await page.click("[data-open-journal]");
    await page.waitForSelector("[data-journal-empty]");
    assert.equal(await page.textContent("[data-journal-empty]"), "暂无日记");
    // Only tags: nothing is added.
    await page.fill("[data-journal-tags]", "a, b;c  d");
    await page.click("[data-journal-add]");
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().journal.length), 0);
    // The picture is taken when adding: wait for the candles.
    await page.waitForFunction(() => Number(document.querySelector('[data-candle-chart="primary"]')?.getAttribute("data-bar-count")) > 0);
    await page.click("[data-journal-template]");
    await page.selectOption("[data-journal-emotion]", "calm");
    await page.selectOption("[data-journal-score]", "4");
    await page.click("[data-journal-add]");
    const [entry] = await page.evaluate(() => window.__vdDesk.getState().journal);
    assert.equal(entry.id, 1);
    // The main chart's picture rides along, small.
    assert.match(entry.screenshot, /^data:image\/jpeg;base64,/);
    assert.ok(entry.screenshot.length <= 50_000);
    await page.waitForSelector('[data-journal-entry="1"] [data-journal-screenshot]');
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "journal-panel-entry.png") });
    assert.equal(entry.title, "交易计划");
    assert.deepEqual(entry.tags, ["a", "b", "c", "d"]);
    assert.equal(entry.emotion, "calm");
    assert.equal(entry.score, 4);
    assert.equal(entry.note.split("\n")[0], "形态结构：");
    assert.equal(await page.textContent('[data-journal-entry="1"] [data-journal-stars]'), "★★★★☆");
    assert.equal(await page.inputValue("[data-journal-tags]"), "");
    await page.fill("[data-journal-search]", "zzz");
    assert.equal(await page.textContent("[data-journal-empty]"), "无匹配");
    await page.click("[data-journal-days] button:not([disabled])");
    assert.match(await page.inputValue("[data-journal-search]"), /^\d{4}-\d\d-\d\d$/);
    await page.waitForSelector('[data-journal-entry="1"]');
    await page.click('[data-journal-entry="1"] [data-journal-remove]');
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().journal.length), 0);
    await context.close();
  },

  async [PAUSE_WITH_JOURNAL]({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend, undefined, null, denseFixture());
    // The stop fills: the close review opens over the analysis dialog on its journal; the trader puts it off.
    await stopLossFilledAtTopSpeed(page);
    // Playback goes on with the journal in view, then the trader pauses it.
    if (await page.$('[data-play="play"]')) await page.click('[data-play="play"]');
    const from = await page.evaluate(() => window.__vdDesk.getState().playState.cursor);
    await page.waitForFunction((from) => window.__vdDesk.getState().playState.cursor > from + 2000, from);
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-play="play"]');
    // The pause took effect: the cursor shown is the backend's, and it stays there.
    const projectId = await page.evaluate(() => window.__vdDesk.getState().project.id);
    const backendCursor = async () => (await page.evaluate((projectId) => window.__vdCommands.callCommand("jvr_get_play_state", { projectId }), projectId)).cursor;
    await page.waitForFunction((c) => window.__vdDesk.getState().playState.cursor === c, await backendCursor());
    const stopped = await page.evaluate(() => window.__vdDesk.getState().playState.cursor);
    const shown = await page.textContent("[data-cursor-time]");
    // Thirty frames on, nothing has moved.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          let frames = 0;
          const frame = () => (++frames >= 30 ? resolve() : requestAnimationFrame(frame));
          requestAnimationFrame(frame);
        }),
    );
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().playState.cursor), stopped);
    assert.equal(await backendCursor(), stopped);
    assert.equal(await page.textContent("[data-cursor-time]"), shown);
    assert.ok(await page.$('[data-analysis-body="journal"] [data-journal-panel]'));
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "journal-pause-at-100x.png") });
    await context.close();
  },

  async [ONE_WORDING]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    for (const [lang, advanced, legOne, legTwo, cancelledLine] of [
      ["en", "Advanced orders", "Leg one: #1 Buy 0.10 lots Limit @ ", "Leg two: #2 Sell 0.10 lots Stop @ ", "Order: #2 Sell 0.10 lots Stop"],
      ["zh", "高级挂单", "第一腿: #1 买入 0.10 手 限价单 @ ", "第二腿: #2 卖出 0.10 手 止损单 @ ", "订单: #2 卖出 0.10 手 止损单"],
    ]) {
      const { context, page } = await openDesk(browser, backend, { width: 1440, height: 900 }, lang);
      await locateTime(page, new Date(FIXTURE_START + 600_000).toISOString().slice(0, 19));
      await page.waitForFunction(() => window.__vdDesk.getState().account?.lastBid > 0);
      if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
      const bid = await page.evaluate(() => window.__vdDesk.getState().account.lastBid);
      // The OCO dialog's presets: leg one a buy limit, leg two a sell stop, both 0.10 lots.
      await page.click(`text=${advanced}`);
      await page.click('[data-open-dialog="oco"]');
      await page.fill('[data-leg="one"] [data-field="price"]', (bid - 0.002).toFixed(5));
      await page.fill('[data-leg="two"] [data-field="price"]', (bid - 0.003).toFixed(5));
      await page.click('[data-dialog="oco-orders"] [data-dialog-submit]');
      await page.waitForSelector('[data-dialog="oco-orders"]', { state: "detached" });
      // Leg two cancelled from the orders list.
      await page.click('[data-terminal-tab="orders"]');
      await page.click('[data-order-row="2"] button');
      await page.waitForFunction(() => window.__vdDesk.getState().journal.length >= 2);
      const notes = await page.evaluate(() => window.__vdDesk.getState().journal.map((e) => e.note.split("\n")));
      assert.ok(notes[0][0].startsWith(legOne) && notes[0][1].startsWith(legTwo), `${lang}: ${notes[0]}`);
      assert.equal(notes[1][0], cancelledLine, lang);
      // The journal shows them as written.
      await page.click("[data-open-journal]");
      await page.waitForSelector(`[data-journal-entry]:has-text("${cancelledLine}")`);
      await page.screenshot({ path: join(ARTEFACTS, `journal-order-wording-${lang}.png`) });
      await context.close();
    }
  },
};
