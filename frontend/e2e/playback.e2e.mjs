// End-to-end flows of the replay desk's playback as a person drives it, against the
// browser mode with the real backend: the chart during bar and tick playback, the
// session end, the advance-mode menu, the time field, refused cursor moves, the
// second chart, F8 from the chart-first layouts and the first run from the sample.
// Screenshots go to test-results/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { callForProject, chooseAdvanceMode, locateTime, openOnDesk, PATIENCE_MS, windowPage } from "./harness.mjs";
import { daysFixture, twoDayFixture, weekdaysFixture } from "./fixtures.mjs";

const ARTEFACTS = join(dirname(fileURLToPath(import.meta.url)), "../test-results");
const PRIMARY = '[data-candle-chart="primary"]';
const HOUR = 3_600_000;

/**
 * Fails the next `jvr_set_cursor` the page sends with `text`, answering it on the
 * socket itself (the backend never sees it), once the page sets the flag.
 */
function refuseCursorMoves() {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (window.__refuseCursor && typeof data === "string") {
      const msg = JSON.parse(data);
      if (msg.kind === "invoke" && msg.cmd === "jvr_set_cursor") {
        const reply = new MessageEvent("message", { data: JSON.stringify({ id: msg.id, err: window.__refuseCursor }) });
        setTimeout(() => this.dispatchEvent(reply), 0);
        return;
      }
    }
    return send.call(this, data);
  };
}

async function openDesk(browser, backend, { pick = twoDayFixture(), refuse = false } = {}) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript(
    ({ pick, refuse }) => {
      window.__vdTestOpenDialog = async () => pick;
      if (!sessionStorage.getItem("vd-e2e-cleared")) {
        sessionStorage.setItem("vd-e2e-cleared", "1");
        localStorage.clear();
      }
      if (refuse) (0, eval)(`(${refuse})()`);
    },
    { pick, refuse: refuse ? refuseCursorMoves.toString() : null },
  );
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  return { context, page };
}

const num = async (page, sel, name) => Number(await page.getAttribute(sel, name));
const cursorText = (page) => page.textContent("[data-cursor-time]");
const utc = (text) => Date.parse(text.replace(" ", "T") + "Z");

async function pickTimeframe(page, tf) {
  await page.click('[data-chart-menu="timeframe"] > button');
  await page.click(`[data-timeframe="${tf}"]`);
  await page.waitForFunction((tf) => document.querySelector("[data-timeframe-label]")?.textContent === tf, tf === "1h" ? "H1" : tf === "1m" ? "M1" : tf);
}

async function setSpeed(page, speed) {
  await page.click("[data-speed-button]");
  await page.click(`[data-speed="${speed}"]`);
}

/** Jumps through the jump dialog with its timeframe, creating a session up to the data's end. */
async function jumpDialog(page, text, timeframeLabel, button = "[data-jump-pause]") {
  await page.click("[data-open-jump]");
  await page.fill("[data-jump-input]", text);
  await page.click(`[data-dialog="jump"] button:text-is("${timeframeLabel}")`);
  await page.click(button);
}

async function openSessionDialog(page) {
  await page.click('[data-terminal-group="回放"]');
  await page.click('[data-terminal-tab="session"]');
  await page.click("[data-open-session]");
  await page.waitForSelector('[data-dialog="session"]');
}


/**
 * Waits until the cursor stands at `cursor` and the chart shows its bar, the newest one, at
 * `barMs`, at the right edge (within the right offset of six bars), not somewhere to the left
 * of an empty plot.
 */
async function cursorBarInView(page, cursor, barMs) {
  await page.waitForFunction(
    ({ sel, cursor, barMs }) => {
      const d = document.querySelector(sel)?.dataset;
      if (document.querySelector("[data-cursor-time]")?.textContent !== cursor || !d || Number(d.lastBar) !== barMs) return false;
      const newest = Number(d.seriesBars) - 1;
      const to = Number(d.visibleLogicalTo);
      return Number(d.visibleFrom) <= barMs && Number(d.visibleTo) >= barMs && to >= newest && to - newest <= 8;
    },
    { sel: PRIMARY, cursor, barMs },
  );
}

/** Drags the main chart to the right, back in time, until the newest bar is out of view; answers the view's end once it stays put. */
async function scrollBack(page) {
  const box = await page.locator(PRIMARY).boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.4, { steps: 12 });
  await page.mouse.up();
  await page.waitForFunction((sel) => {
    const d = document.querySelector(sel).dataset;
    return Number(d.visibleTo) < Number(d.lastBar);
  }, PRIMARY);
  return viewAtRest(page);
}

/** The main chart's view end once it has stayed put for ten frames. */
function viewAtRest(page) {
  return page.evaluate(
    (sel) =>
      new Promise((resolve) => {
        let last = "";
        let still = 0;
        const tick = () => {
          const now = document.querySelector(sel).dataset.visibleTo;
          still = now === last ? still + 1 : 0;
          last = now;
          if (still >= 10) resolve(Number(now));
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    PRIMARY,
  );
}

export const tests = {
  async "after a jump the chart shows the cursor's bar: to M5, again after a scroll back, to a Saturday on H1; a reload at the same cursor keeps the view"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    // Three and a half weeks of the market's hours: the desk opens it on H4.
    const { context, page } = await openDesk(browser, backend, { pick: weekdaysFixture() });
    assert.equal(await page.textContent("[data-timeframe-label]"), "H4");
    // The dialog's M5 reaches the chart before its bars: the bars that come must still be framed
    // as bars of another timeframe, not in the range the H4 bars had.
    await jumpDialog(page, "2024-03-05 07:00", "M5");
    await cursorBarInView(page, "2024-03-05 07:00:00.000", Date.UTC(2024, 2, 5, 7));
    await page.screenshot({ path: join(ARTEFACTS, "jump-m5.png") });
    // Scrolled back, a jump on the same timeframe leaves the user's view for the cursor's bars.
    await scrollBack(page);
    await jumpDialog(page, "2024-03-05 10:00", "M5");
    await cursorBarInView(page, "2024-03-05 10:00:00.000", Date.UTC(2024, 2, 5, 10));
    // No ticks on a Saturday: the cursor stands on the first one after it, Sunday 22:00.
    await jumpDialog(page, "2024-03-09 12:00", "H1");
    await cursorBarInView(page, "2024-03-10 22:00:00.000", Date.UTC(2024, 2, 10, 22));
    await page.screenshot({ path: join(ARTEFACTS, "jump-h1-saturday.png") });
    // A reload at the same cursor (a new initial balance reloads the bars) keeps what the user scrolled to.
    const held = await scrollBack(page);
    const sets = await num(page, PRIMARY, "data-full-sets");
    await page.click('[data-terminal-group="账户"]');
    await page.click('[data-terminal-tab="accountModel"]');
    await page.fill('[data-model-field="initialBalance"]', "25000");
    await page.press('[data-model-field="initialBalance"]', "Enter");
    await page.waitForFunction(({ sel, sets }) => Number(document.querySelector(sel).dataset.fullSets) > sets, { sel: PRIMARY, sets });
    assert.equal(await num(page, PRIMARY, "data-visible-to"), held);
    assert.equal(await cursorText(page), "2024-03-10 22:00:00.000");
    await context.close();
  },

  async "in bar mode at H1 the chart follows the newest bar while playing, and stays where the user scrolled"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    // thirty hours in: enough H1 bars before the cursor to scroll back through, and
    // eighteen after it, which the slowest speed (one bar in 1.4 s) plays for 25 s
    await jumpDialog(page, "2024-03-16 06:00", "H1");
    await page.waitForSelector('[data-dialog="jump"]', { state: "detached" });
    assert.equal(await cursorText(page), "2024-03-16 06:00:00.000");
    assert.equal(await page.textContent("[data-timeframe-label]"), "H1");
    assert.equal(await page.textContent("[data-advance-label]"), "逐K播放");
    await setSpeed(page, 0.5);
    const lastBefore = await num(page, PRIMARY, "data-last-bar");
    await page.click('[data-play="play"]');
    await page.waitForSelector('[data-desk-chip="playing"]');
    // each new bar comes into view: the right edge of the view moves with the newest bar
    const seen = [];
    for (let k = 1; k <= 3; k++) {
      await page.waitForFunction(
        ({ sel, after }) => {
          const el = document.querySelector(sel);
          const last = Number(el.dataset.lastBar);
          return last >= after && Number(el.dataset.visibleTo) >= last;
        },
        { sel: PRIMARY, after: lastBefore + k * HOUR },
      );
      seen.push(await num(page, PRIMARY, "data-visible-to"));
      mkdirSync(ARTEFACTS, { recursive: true });
      if (k !== 2) await page.screenshot({ path: join(ARTEFACTS, `desk-bar-playback-${k === 1 ? "a" : "b"}.png`) });
    }
    assert.ok(seen[2] > seen[0], JSON.stringify(seen));

    // The user presses on the chart, holds while a bar arrives (the chart must not start
    // following it under the held button) and scrolls back: the view stays there while bars
    // keep coming.
    const box = await page.$eval(PRIMARY, (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.move(box.x, box.y);
    const pressedAt = await num(page, PRIMARY, "data-last-bar");
    await page.mouse.down();
    await page.waitForFunction(({ sel, after }) => Number(document.querySelector(sel).dataset.lastBar) > after, {
      sel: PRIMARY,
      after: pressedAt,
    });
    await page.mouse.move(box.x + 200, box.y, { steps: 8 });
    await page.mouse.up();
    // Two bars back at least: the series takes a new bar a frame after the page has it, so one
    // bar short of the newest can be a followed view seen in that frame, not the user's scroll.
    await page.waitForFunction(
      ({ sel, hour }) => {
        const el = document.querySelector(sel);
        return Number(el.dataset.visibleTo) <= Number(el.dataset.lastBar) - 2 * hour;
      },
      { sel: PRIMARY, hour: HOUR },
    );
    // The drag's last moves can still be reported after the button is up.
    const held = await viewAtRest(page);
    const lastNow = await num(page, PRIMARY, "data-last-bar");
    await page.waitForFunction(
      ({ sel, after }) => Number(document.querySelector(sel).dataset.lastBar) >= after,
      { sel: PRIMARY, after: lastNow + 2 * HOUR },
    );
    assert.equal(await num(page, PRIMARY, "data-visible-to"), held);
    // Pausing and playing again follows the newest bar again.
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"]');
    await page.click('[data-play="play"]');
    await page.waitForFunction((sel) => {
      const el = document.querySelector(sel);
      return Number(el.dataset.visibleTo) >= Number(el.dataset.lastBar);
    }, PRIMARY);
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"]');
    await context.close();
  },

  async "a pause at 100x in bar mode stops at once, twenty times in a row"({ browser, backend }) {
    // At 100x a bar takes 7 ms: on a busy machine a round plays many bars before its pause
    // lands, and two days (47 bars after the start) could end the data before round twenty.
    const { context, page } = await openDesk(browser, backend, { pick: daysFixture(30) });
    await jumpDialog(page, "2024-03-15 01:00", "H1");
    await page.waitForSelector('[data-dialog="jump"]', { state: "detached" });
    assert.equal(await page.textContent("[data-advance-label]"), "逐K播放");
    await setSpeed(page, 100);
    // Records any return of the playing chip after a pause completed.
    await page.evaluate(() => {
      window.__revived = 0;
      new MutationObserver(() => {
        if (window.__expectPaused && document.querySelector('[data-desk-chip="playing"], [data-play="pause"]')) window.__revived++;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    for (let round = 1; round <= 20; round++) {
      const before = await num(page, PRIMARY, "data-last-bar");
      await page.evaluate(() => (window.__expectPaused = false));
      await page.click('[data-play="play"]');
      await page.waitForFunction(({ sel, after }) => Number(document.querySelector(sel).dataset.lastBar) > after, {
        sel: PRIMARY,
        after: before,
      });
      await page.click('[data-play="pause"]');
      await page.waitForSelector('[data-desk-chip="ready"]');
      await page.evaluate(() => (window.__expectPaused = true));
      // The backend answers in order: once this reply is in, so is every advance sent before the pause.
      await callForProject(page, "jvr_get_play_state", {});
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.evaluate(() => window.__revived), 0, `round ${round}: the desk played on after the pause`);
      assert.equal(await page.getAttribute("[data-desk-chip]", "data-desk-chip"), "ready", `round ${round}`);
      assert.equal(await page.isVisible('[data-play="play"]'), true, `round ${round}`);
    }
    await context.close();
  },

  async "a hidden-future session in tick mode never draws a bar past its end and stops there"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    await openSessionDialog(page);
    await page.fill("[data-session-start-input]", "2024-03-15 06:00");
    await page.fill("[data-session-end-input]", "2024-03-15 06:12");
    await page.click('[data-dialog="session"] button:text-is("M1")');
    await page.click("[data-session-start]");
    await page.waitForSelector('[data-dialog="session"]', { state: "detached" });
    await pickTimeframe(page, "1m");
    await chooseAdvanceMode(page, "tick");
    assert.equal(await page.textContent("[data-advance-label]"), "逐Tick播放");
    await setSpeed(page, 100);
    // watch every drawn bar from here on
    await page.evaluate((sel) => {
      window.__lastBars = [];
      const el = document.querySelector(sel);
      new MutationObserver(() => window.__lastBars.push(Number(el.dataset.lastBar))).observe(el, { attributes: true, attributeFilter: ["data-last-bar"] });
    }, PRIMARY);
    await page.click('[data-play="play"]');
    // the first tick past the end stops playback there
    await page.waitForSelector('[data-play="play"]', { timeout: PATIENCE_MS });
    await page.waitForSelector('[data-desk-chip="ended"]');
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 06:12:00.000");
    const end = utc("2024-03-15 06:12:00");
    const drawn = await page.evaluate(() => window.__lastBars);
    assert.ok(drawn.length > 5, `bars were drawn while playing (${drawn.length})`);
    assert.ok(Math.max(...drawn) <= end, `no bar after the end: ${new Date(Math.max(...drawn)).toISOString()}`);
    assert.ok(drawn.includes(end - 60_000) || drawn.includes(end));
    await context.close();
  },

  async "the time field jumps, the seek lands there and makes the desk playable"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    // the first run explains why Play waits, next to it, and points at the jump
    assert.equal(await page.textContent("[data-play-blocked]"), "先用跳转时间选择复盘起点 →");
    assert.equal(await page.getAttribute("[data-open-jump]", "data-suggested"), "1");
    await locateTime(page, "2024-03-15T10:30:15");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 10:31:00.000");
    await page.waitForSelector("[data-play-blocked]", { state: "detached" });
    assert.equal(await page.isEnabled('[data-play="play"]'), true);
    // the field shows the desk's jump input
    await page.click('[data-chart-menu="split"] > button');
    assert.equal(await page.inputValue("[data-time-field-input]"), "2024-03-15T10:30:15");
    await page.keyboard.press("Escape");
    // the speed presets draw icons, not emoji
    await page.click('[data-terminal-group="回放"]');
    await page.click('[data-terminal-tab="settings"]');
    for (const v of ["0.5", "50", "100"]) assert.ok(await page.$(`[data-speed-preset="${v}"] svg`), `preset ${v} has its icon`);
    await context.close();
  },

  async "a refused cursor move leaves no session and shows its error"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend, { refuse: true });
    const before = await cursorText(page);
    await openSessionDialog(page);
    await page.fill("[data-session-start-input]", "2024-03-15 09:00");
    await page.fill("[data-session-end-input]", "2024-03-15 18:00");
    await page.evaluate(() => (window.__refuseCursor = "cursor refused by the test"));
    await page.click("[data-session-start]");
    assert.equal(await (await page.waitForSelector("[data-notice]")).textContent(), "cursor refused by the test");
    await page.click('[data-dialog="session"] button:text-is("取消")');
    assert.ok(await page.$("[data-session-empty]"));
    await page.waitForFunction((t) => document.querySelector("[data-cursor-time]")?.textContent === t, before);
    assert.equal(await page.isDisabled('[data-play="play"]'), true);
    // the jump dialog: the same refusal leaves the dialog open and starts nothing
    await jumpDialog(page, "2024-03-15 09:00", "H1", "[data-jump-play]");
    await page.waitForFunction(() => document.querySelector("[data-notice]")?.textContent === "cursor refused by the test");
    assert.ok(await page.$('[data-dialog="jump"]'));
    await page.keyboard.press("Escape");
    assert.ok(await page.$("[data-session-empty]"));
    assert.notEqual(await page.getAttribute("[data-desk-chip]", "data-desk-chip"), "playing");
    await context.close();
  },

  async "the second chart's timeframe comes back after reopening"({ browser, backend }) {
    const pick = twoDayFixture();
    const { context, page } = await openDesk(browser, backend, { pick });
    await page.click('[data-chart-menu="split"] > button');
    await page.selectOption("[data-secondary-select]", "1h");
    await page.waitForSelector('[data-chart-pane="secondary"]');
    await page.click("[data-close-data]");
    await page.waitForSelector('[data-desk-chip="empty"]');
    await openOnDesk(page);
    await page.waitForSelector('[data-chart-pane="secondary"]');
    assert.match(await page.textContent('[data-chart-pane="secondary"]'), /H1/);
    await context.close();
  },

  async "F8 in the focus and chart-only layouts opens the chart settings in the workbench"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    for (const presses of [1, 2]) {
      // "f" cycles workbench → focus → chart only
      for (let i = 0; i < presses; i++) await page.keyboard.press("f");
      await page.waitForSelector("[data-terminal]", { state: "detached" });
      await page.keyboard.press("F8");
      await page.waitForSelector('[role="dialog"][aria-label="图表设置"]');
      await page.waitForSelector("[data-terminal]");
      await page.keyboard.press("Escape");
      await page.waitForSelector('[role="dialog"][aria-label="图表设置"]', { state: "detached" });
    }
    await context.close();
  },

  async "closing data shows the free-practice card with the sample, never the restore card"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    // the startup snapshot is written while bars are shown
    await page.waitForFunction(() => localStorage.getItem("vomar.replay.startupSnapshot.v1") !== null);
    await page.click("[data-close-data]");
    await page.waitForSelector("[data-free-card]");
    assert.equal(await page.$("[data-snapshot-card]"), null);
    assert.ok(await page.$("[data-free-card] [data-open-sample]"));
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "desk-empty-after-close.png") });
    await context.close();
  },
};
