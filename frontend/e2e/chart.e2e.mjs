// End-to-end tests of the candle chart area in Chromium, on a harness page
// that mounts it the way the desk does over an in-page backend with generated
// bars. Screenshots go to test-results/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startChartHarness } from "./chart/server.mjs";
import { twoDayFixture } from "./fixtures.mjs";
import { openOnDesk, PATIENCE_MS, windowPage } from "./harness.mjs";

const results = join(dirname(fileURLToPath(import.meta.url)), "../test-results");
let harness = null;

async function open(browser, { width = 1280, height = 760, storage = {} } = {}) {
  // A production build: the dev server's on-demand transforms and dependency
  // reloads make the first load slow and racy on a busy machine.
  harness ??= await startChartHarness({ production: true });
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(harness.url);
  await page.waitForSelector('[data-candle-chart="primary"][data-full-sets]');
  return { context, page, errors };
}

const attr = (page, sel, name) => page.getAttribute(sel, name);

/**
 * Green or red: the colour of the rightmost column of the main chart's volume histogram (its
 * bottom strip), read from the pane's pixels; a column counts where it is coloured over a few
 * pixels of height, which the thin quote lines are not.
 */
/** The legend close's colour, green or red as a person tells them apart. */
function toneOf() {
  const [r, g] = getComputedStyle(document.querySelector("[data-ohlc-close]")).color.match(/\d+/g).map(Number);
  return g > r ? "green" : "red";
}
function newestVolumeTone() {
  // the pane's own canvas: the wide ones are the pane and the drawing layer over it, which holds no volume
  for (const canvas of document.querySelectorAll('[data-candle-chart="primary"] canvas')) {
    const { width, height } = canvas;
    if (width < 300 || height < 100) continue;
    const top = Math.floor(height * 0.9);
    const data = canvas.getContext("2d").getImageData(0, top, width, height - top).data;
    const rows = height - top;
    for (let x = width - 1; x >= 0; x--) {
      let run = 0;
      for (let y = 0; y < rows; y++) {
        const i = (y * width + x) * 4;
        const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
        run = a > 100 && Math.max(r, g, b) - Math.min(r, g, b) > 30 ? run + 1 : 0;
        if (run >= 4) return g > r ? "green" : "red";
      }
    }
  }
  return "none";
}
/** Two animation frames: the chart draws what it was handed in the next one. */
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const PRIMARY = '[data-candle-chart="primary"]';
const count = async (page) => Number(await attr(page, PRIMARY, "data-bar-count"));
const callsOf = (page, tf) => page.evaluate((tf) => window.__chart.calls.filter((c) => c.granularity === tf).length, tf);

async function pickTimeframe(page, tf) {
  await page.click('[data-chart-menu="timeframe"] > button');
  await page.click(`[data-timeframe="${tf}"]`);
}

/** The cases over the real backend run once these commands exist there. */
export const needs = {
  "the desk draws the opened file's candles from the real backend": [
    "jvr_open_tickbin",
    "jvr_close_tickbin",
    "jvr_get_ticks",
    "jvr_get_account",
    "jvr_get_play_state",
    "jvr_get_bars",
  ],
};

export const tests = {
  async "switching M5, M15, M5 shows M5 at once from the cache, then one refresh"({ browser }) {
    const { context, page, errors } = await open(browser);
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === "6000");
    // The prefetch of M1 and M15 follows the first load.
    await page.waitForFunction(() => ["1m", "15m"].every((tf) => window.__chart.calls.some((c) => c.granularity === tf)));
    await page.evaluate(() => window.__chart.setDelay(400));
    const m5Calls = await callsOf(page, "5m");
    await pickTimeframe(page, "15m");
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === "5000");
    await page.waitForFunction(() => window.__chart.pendingBars() === 0);
    await pickTimeframe(page, "5m");
    // Shown at once, before the refresh answers.
    assert.equal(await count(page), 6000);
    assert.equal(await page.textContent("[data-timeframe-label]"), "M5");
    await page.waitForFunction((n) => window.__chart.calls.filter((c) => c.granularity === "5m").length >= n, m5Calls + 1);
    assert.equal((await callsOf(page, "5m")) - m5Calls, 1);
    assert.equal(await count(page), 6000);
    assert.deepEqual(errors, []);
    await context.close();
  },

  async "loading earlier twice on M1 reaches the cap of 18,000 bars"({ browser }) {
    const { context, page } = await open(browser);
    await pickTimeframe(page, "1m");
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === "6000");
    for (const expected of [12000, 18000]) {
      await page.click('[data-quick="earlier"]');
      await page.waitForFunction((n) => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === String(n), expected);
    }
    assert.equal(await count(page), 18000);
    await context.close();
  },

  async "a tick in the same bar or one new bar takes the single-bar path"({ browser }) {
    const { context, page } = await open(browser);
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === "6000");
    // Bars still on their way would set the series in full once more.
    await page.waitForFunction(() => window.__chart.pendingBars() === 0);
    const full = await attr(page, PRIMARY, "data-full-sets");
    const updates = Number(await attr(page, PRIMARY, "data-last-bar-updates"));
    const lastMs = await page.evaluate(() => window.__chart.T0 + (60 * 1440 - 1) * window.__chart.MIN);
    await page.evaluate((t) => window.__chart.ticks([{ idx: 1, timeMs: t + 10_000, bid: 1.2, ask: 1.2002 }]), lastMs);
    await page.waitForFunction((n) => Number(document.querySelector('[data-candle-chart="primary"]').dataset.lastBarUpdates) === n, updates + 1);
    await page.evaluate((t) => window.__chart.ticks([{ idx: 2, timeMs: t + 5 * 60_000, bid: 1.21, ask: 1.2102 }]), lastMs);
    await page.waitForFunction((n) => Number(document.querySelector('[data-candle-chart="primary"]').dataset.lastBarUpdates) === n, updates + 2);
    assert.equal(await count(page), 6001);
    assert.equal(await attr(page, PRIMARY, "data-full-sets"), full);
    await context.close();
  },

  async "while playing, indicators are computed again only when a new bar starts"({ browser }) {
    const { context, page } = await open(browser);
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === "6000");
    await page.evaluate(() => window.__chart.set({ indicators: [{ id: 1, colorIdx: 1, request: { kind: "rsi", period: 14 }, enabled: true }] }));
    await page.waitForSelector('[data-indicator-subchart="RSI(14)"]');
    const batches = () => page.evaluate(() => window.__chart.indicatorCalls.length);
    const first = await batches();
    assert.equal(first, 1);
    // Twelve minutes of ticks, 20 a minute, into M5 bars: the bars of 5 and 10 minutes start twice (or three times with the first).
    const lastMs = await page.evaluate(() => window.__chart.T0 + (60 * 1440 - 1) * window.__chart.MIN);
    const startIndex = await page.evaluate((t) => (t + window.__chart.MIN - window.__chart.T0) / window.__chart.MIN * 20, lastMs);
    await page.evaluate(() => window.__chart.set({ playing: true }));
    await page.evaluate((i) => window.__chart.play(12 * 4, 5, i), startIndex);
    // The play has delivered every tick; the batches are all asked once one reaches the newest bar's start.
    await page.waitForFunction(
      ([n, t]) => window.__chart.indicatorCalls.length >= n && window.__chart.indicatorCalls.at(-1).endMs > t,
      [first + 2, lastMs + 10 * 60_000],
    );
    const during = (await batches()) - first;
    assert.ok(during >= 2 && during <= 3, `${during} batches for 240 ticks over three bars`);
    // The last batch reaches the newest tick played.
    const last = await page.evaluate(() => window.__chart.indicatorCalls.at(-1));
    assert.ok(last.endMs > lastMs + 10 * 60_000, "the batch reaches the played ticks");
    await context.close();
  },

  async "while playing, structures are asked again per new bar or at most every 250 ms, and once on pause"({ browser }) {
    const { context, page } = await open(browser);
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === "6000");
    await page.evaluate(() => window.__chart.set({ structureLayers: window.__chart.supplyDemandOnly() }));
    await page.waitForFunction(() => window.__chart.structureCalls.length === 1);
    const lastMs = await page.evaluate(() => window.__chart.T0 + (60 * 1440 - 1) * window.__chart.MIN);
    const startIndex = await page.evaluate((t) => ((t + window.__chart.MIN - window.__chart.T0) / window.__chart.MIN) * 20, lastMs);
    await page.evaluate(() => window.__chart.set({ playing: true }));
    const started = Date.now();
    const frames = 96;
    await page.evaluate(([f, i]) => window.__chart.play(f, 5, i), [frames, startIndex]);
    const elapsed = Date.now() - started;
    // Pausing asks once more, for the newest bars.
    const during = await page.evaluate(() => window.__chart.structureCalls.length);
    await page.evaluate(() => window.__chart.set({ playing: false }));
    await page.waitForFunction((n) => window.__chart.structureCalls.length > n, during);
    const calls = await page.evaluate(() => window.__chart.structureCalls);
    // 480 ticks into M5 bars: at most a new-bucket request per bar (three) and one per 250 ms in between.
    const allowed = 1 + 3 + Math.ceil(elapsed / 250) + 1;
    assert.ok(calls.length <= allowed, `${calls.length} requests for ${frames} tick batches in ${elapsed} ms`);
    assert.ok(calls.length < frames / 2, `${calls.length} requests for ${frames} tick batches`);
    const bars = await page.evaluate(() => Number(document.querySelector('[data-candle-chart="primary"]').dataset.barCount));
    assert.equal(calls.at(-1).count, bars, "the request after pausing carries the newest bars");
    await context.close();
  },

  async "bid and ask lines appear only for a valid quote"({ browser }) {
    const { context, page } = await open(browser);
    const lines = () => attr(page, PRIMARY, "data-price-lines");
    await page.evaluate(() => window.__chart.set({ quote: { bid: 1.1, ask: 1.1002 } }));
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.priceLines === "Ask|Bid");
    await page.evaluate(() => window.__chart.set({ quote: { bid: 1.1002, ask: 1.1 } }));
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.priceLines === "");
    assert.equal(await lines(), "");
    // Switched off in the settings: no lines even for a valid quote.
    await page.evaluate(() => window.__chart.set({ quote: { bid: 1.1, ask: 1.1002 } }));
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.priceLines === "Ask|Bid");
    await page.click("[data-open-chart-settings]");
    await page.click('[role="tab"]:has-text("设置")');
    await page.click('[role="switch"][aria-label="买卖价线"]');
    await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.priceLines === "");
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.replay.chart.bidAskLines")), "0");
    await context.close();
  },

  async "the legend's close and the volume take their candle's colour, also with red up and green down"({ browser }) {
    const { context, page } = await open(browser);
    await page.waitForSelector("[data-ohlc-close]");
    // the legend shows the last bar: whether it rose is read from its own open and close
    const rose = await page.$eval("[data-ohlc-legend]", (el) => {
      const [o, , , c] = [...el.children].map((s) => Number(s.textContent.slice(2)));
      return c > o;
    });
    const legend = await page.$eval("[data-ohlc-legend]", (el) => el.textContent);
    const tone = () => page.evaluate(toneOf);
    assert.equal(await tone(), rose ? "green" : "red");
    assert.equal(await page.evaluate(newestVolumeTone), rose ? "green" : "red");
    await page.click("[data-open-chart-settings]");
    await page.click('[role="tab"]:has-text("设置")');
    await page.click('[role="switch"][aria-label="红涨绿跌"]');
    await page.waitForFunction(() => localStorage.getItem("vomar.replay.chart.candleRedUp") === "1");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-chart-settings]", { state: "detached" });
    // The pointer was left where the dialog's switch was, over the chart now: off
    // it, the legend goes back to the last bar, and the repaint may take a frame.
    await page.mouse.move(0, 0);
    await page.waitForFunction((last) => document.querySelector("[data-ohlc-legend]").textContent === last, legend);
    const expected = rose ? "red" : "green";
    await page.waitForFunction(`(${toneOf})() === "${expected}"`).catch(() => {});
    assert.equal(await tone(), expected);
    // the newest bar's volume column takes the new colours as well
    await page.waitForFunction(`(${newestVolumeTone})() === "${expected}"`).catch(() => {});
    assert.equal(await page.evaluate(newestVolumeTone), expected);
    await context.close();
  },

  async "the split ratio clamps, the divider's double click resets it, colours are normalised"({ browser }) {
    const stored = { ...JSON.parse('{"background":"#ABCDEF","text":"red"}') };
    // A chart body of 300 px: header 36 px above it.
    const { context, page } = await open(browser, {
      height: 336,
      storage: { "vomar.replay.chart.secondarySplitRatio": "0.65", "vomar.replay.chart.colors": JSON.stringify(stored) },
    });
    await page.evaluate(() => window.__chart.set({ secondary: "1h" }));
    await page.waitForSelector("[data-chart-splitter]");
    const bodyHeight = await page.evaluate(() => document.querySelector("[data-chart-body]").clientHeight);
    assert.equal(bodyHeight, 300);
    assert.equal(await attr(page, "[data-chart-splitter]", "aria-valuenow"), "55");
    const secondaryHeight = await page.evaluate(() => document.querySelector('[data-chart-pane="secondary"]').clientHeight);
    assert.equal(secondaryHeight, Math.round(292 * (1 - 131.4 / 292)));
    await page.dblclick("[data-chart-splitter]");
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.replay.chart.secondarySplitRatio")), "0.3500");
    assert.equal(await attr(page, "[data-chart-splitter]", "aria-valuenow"), "35");
    // Colours as read: upper-case hex in lower case, a colour name replaced by the default.
    await page.click("[data-open-chart-settings]");
    assert.equal(await page.inputValue('[data-color-key="background"]'), "#abcdef");
    assert.equal(await page.inputValue('[data-color-key="text"]'), "#5b616e");
    assert.equal(await page.inputValue("[data-color-preset]"), "custom");
    await page.selectOption("[data-color-preset]", "dark");
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem("vomar.replay.chart.colors")));
    assert.equal(saved.background, "#131722");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-chart-settings]", { state: "detached" });
    await context.close();
  },

  async "screenshots of the chart area with one and with two charts"({ browser }) {
    const { context, page } = await open(browser);
    mkdirSync(results, { recursive: true });
    await page.evaluate(() => {
      const { T0, MIN, closeAt } = window.__chart;
      const m = 60 * 1440 - 300;
      window.__chart.set({
        quote: { bid: closeAt(m + 299), ask: closeAt(m + 299) + 0.0002 },
        account: {
          positionMode: "netting",
          positions: [
            { id: 1, side: "buy", volume: 0, avgEntryPrice: closeAt(m - 3000), openedAtMs: T0 + (m - 3000) * MIN, closedAtMs: T0 + (m - 1500) * MIN, closePrice: closeAt(m - 1500), realizedPnl: -12 },
            { id: 2, side: "sell", volume: 0.5, avgEntryPrice: closeAt(m), openedAtMs: T0 + m * MIN, floatingPnl: 3 },
          ],
          orders: [{ id: 9, side: "buy", kind: "limit", status: "pending", volume: 0.5, limitPrice: closeAt(m) - 0.002 }],
        },
      });
    });
    await page.waitForFunction(() => /持仓均价 卖出 0\.50/.test(document.querySelector('[data-candle-chart="primary"]').dataset.priceLines));
    await painted(page);
    await page.screenshot({ path: join(results, "chart-one.png") });
    await page.evaluate(() => window.__chart.set({ secondary: "1h" }));
    await page.waitForFunction(() => Number(document.querySelector('[data-candle-chart="secondary"]')?.dataset.barCount) > 0);
    await painted(page);
    await page.screenshot({ path: join(results, "chart-two.png") });
    assert.match(await attr(page, PRIMARY, "data-price-lines"), /持仓均价 卖出 0\.50/);
    await context.close();
  },
};

tests["the desk draws the opened file's candles from the real backend"] = async ({ browser, backend }) => {
  const { context, page } = await windowPage(browser, backend);
  const file = twoDayFixture("chart.tickbin");
  await context.addInitScript((pick) => (window.__vdTestOpenDialog = async () => pick), file);
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  // Two days of one-minute ticks fit one window in every timeframe.
  await page.waitForFunction(() => Number(document.querySelector('[data-candle-chart="primary"]')?.dataset.barCount) > 0, null, { timeout: PATIENCE_MS });
  const minutes = { M1: 1, M5: 5, M15: 15, M30: 30, H1: 60, H4: 240, D1: 1440 }[await page.textContent("[data-timeframe-label]")];
  assert.equal(await count(page), (2 * 24 * 60) / minutes);
  mkdirSync(results, { recursive: true });
  await page.screenshot({ path: join(results, "chart-desk-real-backend.png") });
  await context.close();
};

export async function after() {
  await harness?.stop();
  harness = null;
}
