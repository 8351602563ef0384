// End-to-end flows of the replay desk against the browser mode with the real backend.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deskSixHoursIn, locateTime, openOnDesk, replyId, restoreSettled, routeProjectId, until, windowPage } from "./harness.mjs";
import { FIXTURE_START, twoDayFixture, writeTicksAt } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state"];

const NOTICE_STILL = "a notice over open data leaves the chart where it is and lets the pointer through to it";
const NIGHT_JUMP = "the first jump into a night without ticks shows the morning's first tick and its bar, not the evening before";

/** The commands each case needs; a case runs once all of them exist in the backend. */
export const needs = {
  "opening a fixture through the open dialog sets the route and the chip": OPEN,
  "two opens back to back keep only the second": [...OPEN, "jvr_list_projects"],
  "a path that does not open shows the open prefix with the backend's text": ["jvr_open_tickbin"],
  "restore at start reopens the last target": OPEN,
  "a restore that ends after the user left for another view leaves them there": OPEN,
  "a typed UTC time seeks there and a session starts": [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_pause"],
  "a screenshot of the desk during playback": [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_play", "jvr_pause", "jvr_set_speed"],
  [NIGHT_JUMP]: [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_get_bars"],
  [NOTICE_STILL]: [...OPEN, "jvr_get_bars"],
};

async function deskPage(browser, backend, { pick, storage } = {}) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript(
    ({ pick, storage }) => {
      if (pick) window.__vdTestOpenDialog = async () => pick;
      if (!sessionStorage.getItem("vd-e2e-seeded")) {
        sessionStorage.setItem("vd-e2e-seeded", "1");
        localStorage.clear();
        for (const [k, v] of Object.entries(storage ?? {})) localStorage.setItem(k, v);
      }
    },
    { pick, storage },
  );
  await page.goto(backend.origin + "/replay");
  await restoreSettled(page);
  return { context, page };
}

const chip = (page) => page.getAttribute("[data-desk-chip]", "data-desk-chip");

export const tests = {
  async [NOTICE_STILL]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await deskPage(browser, backend, { pick: twoDayFixture() });
    await openOnDesk(page);
    await page.waitForSelector("[data-busy]", { state: "detached" });
    const primary = '[data-candle-chart="primary"]';
    const before = await page.locator(primary).boundingBox();
    // A time the field cannot read puts an error on the notice line.
    await locateTime(page, "not a time");
    await page.waitForSelector("[data-notice]");
    await page.keyboard.press("Escape");
    assert.deepEqual(await page.locator(primary).boundingBox(), before);
    // Where the notice lies over the chart, the pointer reaches the chart.
    const box = await page.locator("[data-notice-line]").boundingBox();
    const under = await page.evaluate(
      ([x, y, sel]) => !!document.elementFromPoint(x, y)?.closest(sel),
      [box.x + box.width / 2, box.y + box.height / 2, primary],
    );
    assert.ok(under, "the chart is under the notice");
    await page.screenshot({ path: join(ARTEFACTS, "replay-notice-floating.png") });
    await context.close();
  },

  async [NIGHT_JUMP]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    // One tick a minute until 16:00 on the first day, none in the night, again from 08:00 next morning.
    const minutes = (from, to) => Array.from({ length: to - from }, (_, i) => FIXTURE_START + (from + i) * 60_000);
    const pick = writeTicksAt(join(mkdtempSync(join(tmpdir(), "vomardesk-night-")), "night.tickbin"), [...minutes(0, 16 * 60), ...minutes(32 * 60, 36 * 60)]);
    const { context, page } = await deskPage(browser, backend, { pick });
    await openOnDesk(page);
    await page.click('[data-chart-menu="timeframe"] > button');
    await page.click('[data-timeframe="1h"]');
    await locateTime(page, "2024-03-16T00:00:00");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-16 08:00:00.000");
    // The chart ends at the bar of the tick the header shows, with its quote: no play needed.
    const morning = Date.UTC(2024, 2, 16, 8);
    await page.waitForFunction((t) => Number(document.querySelector('[data-candle-chart="primary"]')?.dataset.lastBar) === t, morning);
    await page.waitForSelector("[data-live-quote]");
    await page.screenshot({ path: join(ARTEFACTS, "replay-night-jump.png") });
    await context.close();
  },

  async "opening a fixture through the open dialog sets the route and the chip"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend, { pick: twoDayFixture() });
    await openOnDesk(page);
    assert.equal(await page.textContent("[data-desk-chip]"), "可回放");
    assert.match(await page.textContent("[data-desk-symbol]"), /EURUSD/);
    await context.close();
  },

  async "two opens back to back keep only the second"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend);
    const [a, b] = [twoDayFixture("a.tickbin"), twoDayFixture("b.tickbin")];
    const results = await page.evaluate(
      ([a, b]) => Promise.all([window.__vdDesk.openPath(a), window.__vdDesk.openPath(b)]),
      [a, b],
    );
    assert.deepEqual(results, [false, true]);
    // The backend is shared with earlier cases, whose sessions may still be open.
    const open = (await page.evaluate(() => window.__vdCommands.callCommand("jvr_list_projects"))).filter(
      (p) => p.path === a || p.path === b,
    );
    assert.deepEqual(open.map((p) => p.path), [b]);
    assert.equal(routeProjectId(page), String(open[0].id));
    await context.close();
  },

  async "a path that does not open shows the open prefix with the backend's text"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend, { pick: "/nonexistent/missing.tickbin" });
    await page.click("[data-open-file]");
    const notice = await page.waitForSelector("[data-notice]");
    assert.match(await notice.textContent(), /^打开失败: tickbin: /);
    assert.equal(await chip(page), "empty");
    await context.close();
  },

  async "restore at start reopens the last target"({ browser, backend }) {
    const path = twoDayFixture();
    const { context, page } = await deskPage(browser, backend, {
      storage: { "vomar.replay.lastOpenTarget": JSON.stringify({ tickbinPath: path }) },
    });
    await page.waitForURL(/projectId=\d+/);
    await page.waitForSelector('[data-desk-chip="ready"]');
    await context.close();
  },

  async "a restore that ends after the user left for another view leaves them there"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    await context.addInitScript((path) => {
      localStorage.clear();
      localStorage.setItem("vomar.replay.lastOpenTarget", JSON.stringify({ tickbinPath: path }));
    }, twoDayFixture("late.tickbin"));
    // The desk's open request is held back until the user is on the settings view; once its
    // answer is in, the next request the page sends comes after the desk went on with it.
    let release = null;
    let answered = false;
    let sentSince = 0;
    await page.routeWebSocket(/\/ipc/, (ws) => {
      const server = ws.connectToServer();
      let openId = null;
      ws.onMessage((message) => {
        if (openId === null && typeof message === "string" && message.includes('"cmd":"jvr_open_tickbin"')) {
          openId = JSON.parse(message).id;
          release = () => server.send(message);
          return;
        }
        if (answered) sentSince++;
        server.send(message);
      });
      server.onMessage((message) => {
        ws.send(message);
        if (openId !== null && typeof message === "string" && replyId(message) === openId) answered = true;
      });
    });
    await page.goto(backend.origin + "/replay");
    await until("the desk's restore to ask for its file", () => release !== null);
    await page.click('a[data-nav="/settings"]');
    await page.waitForSelector('[data-route="/settings"].contents [data-view]');
    release();
    await until("the desk to go on after its file opened", () => sentSince > 0);
    assert.equal(new URL(page.url()).pathname, "/settings");
    assert.ok(await page.isVisible('[data-route="/settings"].contents [data-view]'));
    // Back on the desk, the restored file is there.
    await page.click('a[data-nav="/replay"]');
    await page.waitForSelector('[data-route="/replay"].contents [data-desk-chip="ready"]');
    await context.close();
  },

  async "an interrupted CSV import blocks the restore and shows the notice"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend, {
      storage: {
        "vomar.replay.lastOpenTarget": JSON.stringify({ tickbinPath: "/somewhere/eurusd.tickbin" }),
        "vomar.replay.csvImport.inProgress": JSON.stringify({ path: "/x.csv", symbol: "EURUSD", startedAtMs: 1 }),
      },
    });
    const notice = await page.waitForSelector("[data-notice]");
    assert.match(await notice.textContent(), /^上次 CSV 导入可能被中断/);
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.replay.csvImport.inProgress")), null);
    assert.equal(await chip(page), "empty");
    assert.equal(routeProjectId(page), null);
    await page.click("text=查看导入任务");
    await page.waitForURL(/\/my-data$/);
    await context.close();
  },

  async "the desk in a tab without the token is not offered: the tab says where to open the page from"({ browser, backend }) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(backend.origin + "/replay");
    assert.match(await (await page.waitForSelector("[data-token-missing]")).textContent(), /#token=/);
    assert.equal(await page.$("[data-open-file]"), null);
    await context.close();
  },

  async "a typed UTC time seeks there and a session starts"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend, { pick: twoDayFixture() });
    await openOnDesk(page);
    await page.click("[data-open-jump]");
    await page.fill("[data-jump-input]", "2024-03-15 10:30");
    await page.click("[data-jump-pause]");
    await page.click('[data-terminal-group="回放"]');
    await page.click('[data-terminal-tab="session"]');
    await page.waitForSelector("[data-session-card]");
    assert.equal(await page.textContent("[data-cursor-time]"), "2024-03-15 10:30:00.000");
    // The tick at 10:30 (the 631st) is revealed: the desk stands on it.
    const state = await page.evaluate(() => window.__vdDesk.getState().playState);
    assert.equal(state.cursor, 631);
    // one further out than the data's last second is refused
    await page.click("[data-open-jump]");
    await page.fill("[data-jump-input]", "2024-03-17 00:00:05");
    await page.click("[data-jump-pause]");
    assert.match(await (await page.waitForSelector("[data-notice]")).textContent(), /^目标时间 2024-03-17 00:00:05.000 晚于当前行情文件范围/);
    // the refusal is a notice over the loaded data: the chip still says the data is ready
    assert.equal(await page.getAttribute("[data-desk-chip]", "data-desk-chip"), "ready");
    assert.equal(await page.textContent("[data-desk-chip]"), "可回放");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "replay-refused-jump-notice.png") });
    await context.close();
  },

  async "the layout keeps the panel width inside the window and the chart-first modes float the transport"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend, {
      pick: twoDayFixture(),
      storage: { "vomar.replay.tradePanel.width": "900", "vomar.replay.floatingTransport.position": '{"x":5000,"y":20}' },
    });
    await page.setViewportSize({ width: 1000, height: 760 });
    await openOnDesk(page);
    // folded by default; opened it takes the stored width clamped to half the window
    await page.click("[data-expand-trade-panel]");
    const width = await page.$eval('[data-trade-panel="open"]', (el) => el.getBoundingClientRect().width);
    assert.equal(width, 500);
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.replay.tradePanel.collapsed")), "0");
    await page.evaluate(() => window.__vdDesk.setViewMode("focus"));
    await page.waitForSelector('[data-control-strip="focus"]');
    assert.equal(await page.$("[data-terminal]"), null);
    const box = await page.$eval("[data-floating-transport]", (el) => {
      const r = el.getBoundingClientRect();
      return { right: r.right, top: r.top };
    });
    assert.ok(box.right <= 990 && box.top === 20, JSON.stringify(box));
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "replay-desk-focus.png") });
    await page.evaluate(() => window.__vdDesk.setViewMode("chartOnly"));
    await page.click("[data-exit-chart-only]");
    await page.waitForSelector("[data-terminal]");
    await context.close();
  },

  async "a screenshot of the desk during playback"(ctx) {
    await playAndShoot(ctx, "replay-desk-playing.png");
  },
};

/**
 * In the page: how often the primary chart has drawn ticks (into its last bar or as a new
 * set of bars) once that is at least `atLeast`, else 0, so that a wait can wait on it.
 */
function chartDraws(atLeast) {
  const d = document.querySelector('[data-candle-chart="primary"]')?.dataset ?? {};
  const n = Number(d.lastBarUpdates ?? 0) + Number(d.fullSets ?? 0);
  return n >= atLeast ? n : 0;
}

async function playAndShoot({ browser, backend }, file) {
  const { context, page } = await deskSixHoursIn(browser, backend, twoDayFixture());
  await page.click('[data-speed-button]');
  await page.click('[data-speed="100"]');
  const before = await page.evaluate(chartDraws, 0);
  await page.click('[data-play="play"]');
  await page.waitForSelector('[data-desk-chip="playing"]');
  await page.waitForSelector("[data-live-quote]");
  mkdirSync(ARTEFACTS, { recursive: true });
  // The shot shows the chart moving: it has drawn played ticks a few times.
  await page.waitForFunction(chartDraws, before + 3);
  await page.screenshot({ path: join(ARTEFACTS, file) });
  await page.click('[data-play="pause"]');
  await page.waitForSelector('[data-desk-chip="ready"]');
  await context.close();
}
