// End-to-end cases of the desk's bottom trading terminal against the real backend.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chooseSpeed, deskSixHoursIn, PATIENCE_MS } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const COUNTS = "each trade tab counts the rows its list shows: none, one and several, through a partial close, a cancel and a replaced stop loss";

const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_seek_ms", "jvr_set_cursor"];

export const needs = {
  "the positions tab follows a market buy and its close": [...OPEN, "jvr_place_market_order", "jvr_close_position", "jvr_cancel_order"],
  "the account model changes the initial balance and ignores 0": [...OPEN, "jvr_set_account_settings"],
  "the terminal collapses and stays collapsed after a reload": OPEN,
  [COUNTS]: [...OPEN, "jvr_place_protected_order", "jvr_close_partial_position", "jvr_place_limit_order", "jvr_cancel_order", "jvr_replace_sl", "jvr_close_position"],
  "the orders tab follows a fill while playing and keeps the finished orders": [
    ...OPEN,
    "jvr_place_limit_order",
    "jvr_cancel_order",
    "jvr_play",
    "jvr_pause",
  ],
};

/** The desk with the two-day fixture open and the cursor six hours in, once the account has a quote. */
async function openAtQuote(browser, backend) {
  const { context, page } = await deskSixHoursIn(browser, backend, twoDayFixture());
  await page.waitForFunction(() => Number(window.__vdDesk.getState().account?.lastBid) > 0);
  return { context, page };
}

/** Sends a trading command for the open project, then lets the desk refresh as a trading operation would. */
async function trade(page, name, args) {
  return page.evaluate(
    async ({ name, args }) => {
      const projectId = window.__vdDesk.getState().project.id;
      const id = await window.__vdCommands.callCommand(name, { projectId, ...args });
      await window.__vdDesk.account.refresh();
      return id;
    },
    { name, args },
  );
}

const text = (page, selector) => page.textContent(selector).then((t) => t.trim());

const LIST_ROWS = { positions: "[data-position-row]", orders: "[data-order-row]", closedTrades: "[data-closed-row]" };

/**
 * Each trade tab opened in turn as a person reads it: the number on its tab (none shown for 0)
 * and the rows its list shows, with what `expected` says each list holds.
 */
async function tabsAgainstLists(page, expected, when) {
  for (const [tab, rows] of Object.entries(LIST_ROWS)) {
    await page.click(`[data-terminal-tab="${tab}"]`);
    await page.waitForFunction(
      ([sel, n]) => document.querySelectorAll(sel).length === n && (n > 0 || document.querySelector("[data-list-empty]")),
      [rows, expected[tab]],
    );
    const badge = await page.$(`[data-terminal-tab="${tab}"] span`);
    const counted = badge ? Number((await badge.textContent()).trim()) : 0;
    assert.equal(counted, expected[tab], `${when}: the ${tab} tab counts ${counted} while its list shows ${expected[tab]}`);
  }
}

/** Steps one tick on until `probe` holds for the desk's account (a market order fills at the next quote). */
async function stepUntil(page, probe) {
  for (;;) {
    if (await page.evaluate(probe)) return;
    await page.click('[data-step="forward"]');
  }
}

export const tests = {
  async "the positions tab follows a market buy and its close"({ browser, backend }) {
    const { context, page } = await openAtQuote(browser, backend);
    await page.waitForSelector("[data-list-empty]");
    assert.equal(await text(page, "[data-list-title]"), "当前持仓 0");

    await trade(page, "jvr_place_market_order", { side: "buy", volume: 0.1 });
    // a market order fills at the next quote at the latest
    if (!(await page.$("[data-position-row]"))) await page.click('[data-step="forward"]');
    const row = await page.waitForSelector("[data-position-row]");
    assert.equal(await text(page, "[data-list-title]"), "当前持仓 1");
    assert.match(await row.textContent(), /买入0\.10/);
    assert.equal(await text(page, '[data-terminal-tab="positions"] span'), "1");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "terminal-position.png") });

    // "平仓" queues a close for the next quote: the row shows it as close-pending and locks its buttons
    // "定位" focuses the chart on the open time without an error on the notice line
    await page.click('[data-position-row] button:has-text("定位")');
    // The chart shows the open time (in view, or on the newest bar), or the notice line says why not.
    await page.waitForFunction(() => {
      if (document.querySelector("[data-notice]")) return true;
      const at = window.__vdDesk.getState().account.positions[0]?.openedAtMs;
      const d = document.querySelector('[data-candle-chart="primary"]')?.dataset ?? {};
      const [from, to, last] = [d.visibleFrom, d.visibleTo, d.lastBar].map((v) => (v ? Number(v) : NaN));
      return from <= at && (at <= to || to >= last);
    });
    assert.equal(await page.$("[data-notice]"), null);

    const positionId = Number(await row.getAttribute("data-position-row"));
    await page.click(`[data-position-row="${positionId}"] [data-close-position]`);
    await page.waitForFunction(
      (id) => window.__vdDesk.getState().account.orders.some((o) => o.linkedPosition === id && o.kind === "market"),
      positionId,
    );
    const stillOpen = await page.$(`[data-position-row="${positionId}"]`);
    if (stillOpen) {
      assert.match(await stillOpen.textContent(), /0\.10 \/ 0\.00/);
      assert.equal(await page.isDisabled(`[data-position-row="${positionId}"] [data-close-position]`), true);
      await page.click('[data-step="forward"]');
      await page.evaluate(() => window.__vdDesk.account.refresh());
    }
    await page.waitForSelector("[data-list-empty]");
    await page.waitForSelector("[data-closed-stats]");
    await page.click('[data-terminal-tab="closedTrades"]');
    const closed = await page.waitForSelector(`[data-closed-row="${positionId}"]`);
    assert.equal(await (await closed.$("[data-closed-volume]")).textContent(), "0.10");
    assert.equal(await text(page, "[data-list-title]"), "已平仓 1");

    // a little playback with a new position open fills the equity curve; the overview counts the closed sample
    await trade(page, "jvr_place_market_order", { side: "sell", volume: 1 });
    await chooseSpeed(page, 100);
    await page.click('[data-play="play"]');
    await page.waitForFunction(() => window.__vdDesk.getState().equityCurve.length >= 3);
    await page.click('[data-play="pause"]');
    await page.click('[data-terminal-group="账户"]');
    assert.equal(await text(page, '[data-overview="已平仓"]'), "1 笔");
    await page.screenshot({ path: join(ARTEFACTS, "terminal-overview.png") });
    await page.click('[data-terminal-tab="accountEquity"]');
    await page.waitForSelector("[data-equity-curve] polyline", { state: "attached" });
    await page.screenshot({ path: join(ARTEFACTS, "terminal-equity.png") });
    await context.close();
  },

  async [COUNTS]({ browser, backend }) {
    const { context, page } = await openAtQuote(browser, backend);
    if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
    await page.waitForSelector("[data-order-panel]");
    const openIds = () => page.$$eval("[data-position-row]", (rows) => rows.map((r) => Number(r.dataset.positionRow)));
    await tabsAgainstLists(page, { positions: 0, orders: 0, closedTrades: 0 }, "nothing traded");

    // a market buy carrying a stop loss: the filled entry and its pending stop
    const { lastBid: bid } = await page.evaluate(() => window.__vdDesk.getState().account);
    await page.fill('[data-order-field="volume"]', "0.3");
    await page.click("text=止损止盈");
    await page.fill('[data-order-field="sl"]', (bid - 0.003).toFixed(5));
    await page.click('[data-order-side="buy"]');
    await page.click('[data-terminal-tab="positions"]');
    await stepUntil(page, () => document.querySelectorAll("[data-position-row]").length === 1);
    const [positionId] = await openIds();
    await tabsAgainstLists(page, { positions: 1, orders: 2, closedTrades: 0 }, "a protected buy");

    // "平半" closes half at the next quote; the broker books the closed half as a closed trade of its own
    await page.click('[data-terminal-tab="positions"]');
    await page.click('[data-position-row] button:has-text("平半")');
    await stepUntil(page, () => document.querySelector("[data-closed-stats]") !== null);
    const ordersAfterHalf = (await page.evaluate(() => window.__vdDesk.getState().account.orders)).length;
    await tabsAgainstLists(page, { positions: 1, orders: ordersAfterHalf, closedTrades: 1 }, "after a partial close");

    // a buy limit far below, cancelled from the orders list
    await page.click('[data-order-kind="limit"]');
    await page.fill('[data-order-field="price"]', (bid - 0.01).toFixed(5));
    await page.click("[data-order-confirm]");
    await page.click('[data-terminal-tab="orders"]');
    await page.waitForFunction((n) => document.querySelectorAll("[data-order-row]").length === n + 1, ordersAfterHalf);
    await page.click('[data-order-row] button:has-text("撤单")');
    await page.waitForSelector('[data-order-row]:first-child:has-text("已撤销")');
    await tabsAgainstLists(page, { positions: 1, orders: ordersAfterHalf + 1, closedTrades: 1 }, "after a cancel");

    // the stop loss moved from the modify dialog: the old stop is cancelled, a new one placed
    const stop = (await page.evaluate(() => window.__vdDesk.getState().account.orders)).find((o) => o.linkedPosition === positionId && o.kind === "stop" && o.status === "pending");
    await page.waitForSelector("[data-order-confirm]:not([disabled])");
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("F4");
    await page.selectOption('[data-dialog="modify-order"] [data-field="order"]', String(stop.id));
    await page.fill('[data-dialog="modify-order"] [data-field="price"]', (bid - 0.002).toFixed(5));
    await page.click('[data-dialog="modify-order"] [data-dialog-submit]');
    await page.fill('[data-dialog="price-change"] [data-field="reason"]', "收紧止损");
    await page.click("[data-price-change-confirm]");
    await page.waitForSelector('[data-dialog="price-change"]', { state: "detached" });
    await tabsAgainstLists(page, { positions: 1, orders: ordersAfterHalf + 2, closedTrades: 1 }, "after a replaced stop loss");

    // closing the rest cancels the stop and fills a closing order at the next quote
    await page.click('[data-terminal-tab="positions"]');
    await page.click(`[data-position-row="${positionId}"] [data-close-position]`);
    await stepUntil(page, () => document.querySelector("[data-list-empty]") !== null);
    const ordersAtEnd = (await page.evaluate(() => window.__vdDesk.getState().account.orders)).length;
    assert.ok(ordersAtEnd > ordersAfterHalf + 2);
    await tabsAgainstLists(page, { positions: 0, orders: ordersAtEnd, closedTrades: 2 }, "everything closed");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "terminal-counts-orders.png") });
    await context.close();
  },

  async "the account model changes the initial balance and ignores 0"({ browser, backend }) {
    const { context, page } = await openAtQuote(browser, backend);
    await page.click('[data-terminal-group="账户"]');
    await page.click('[data-terminal-tab="accountModel"]');
    const field = '[data-model-field="initialBalance"]';
    assert.equal(await page.inputValue(field), "10000");

    await page.fill(field, "25000");
    await page.press(field, "Enter");
    await page.waitForFunction(() => window.__vdDesk.getState().initialBalance === 25000);
    await page.waitForFunction(() => window.__vdDesk.getState().account?.balance === 25000);
    assert.equal(await page.inputValue(field), "25000");

    await page.fill(field, "0");
    await page.press(field, "Enter");
    await page.waitForFunction((f) => document.querySelector(f).value === "25000", field);
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().initialBalance), 25000);

    await page.click('[data-terminal-tab="account"]');
    assert.equal(await text(page, '[data-overview="余额"]'), "25,000.00");
    await context.close();
  },

  async "the orders tab follows a fill while playing and keeps the finished orders"({ browser, backend }) {
    const { context, page } = await openAtQuote(browser, backend);
    if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
    await page.waitForSelector("[data-order-panel]");
    await page.click('[data-terminal-tab="orders"]');
    const rows = () => page.$$eval("[data-order-row]", (all) => all.map((r) => r.textContent));
    const bid = await page.evaluate(() => window.__vdDesk.getState().account.lastBid);
    await page.click('[data-order-kind="limit"]');
    const buyLimitAt = async (price) => {
      const before = (await rows()).length;
      await page.fill('[data-order-field="price"]', price.toFixed(5));
      await page.click("[data-order-confirm]");
      await page.waitForFunction((n) => document.querySelectorAll("[data-order-row]").length === n + 1, before);
    };

    // two orders far below the quote, cancelled from the list: finished before playback starts
    for (let i = 0; i < 2; i++) {
      await buyLimitAt(bid - 0.01);
      await page.click('[data-order-row] button:has-text("撤单")');
      await page.waitForFunction((n) => [...document.querySelectorAll("[data-order-row]")].filter((r) => r.textContent.includes("已撤销")).length === n, i + 1);
    }
    // the quote falls from here: a buy limit three points under the ask fills a few ticks in
    await buyLimitAt(bid - 0.0002);
    const id = Number(await page.getAttribute("[data-order-row]", "data-order-row"));
    assert.match((await rows())[0], /挂单/);

    await chooseSpeed(page, 100);
    await page.click('[data-play="play"]');
    // the list shows the fill while the desk still plays
    const chipAtFill = await page.waitForFunction(
      (id) => {
        const row = document.querySelector(`[data-order-row="${id}"]`);
        return row?.textContent.includes("已成交") && document.querySelector("[data-desk-chip]").dataset.deskChip;
      },
      id,
      { timeout: PATIENCE_MS },
    );
    assert.equal(await chipAtFill.jsonValue(), "playing");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "terminal-orders-playing.png") });
    // later account events leave the list as it was: all three orders, the two cancelled ones kept
    const points = await page.evaluate(() => window.__vdDesk.getState().equityCurve.length);
    await page.waitForFunction((n) => window.__vdDesk.getState().equityCurve.length >= n + 2, points, { timeout: PATIENCE_MS });
    const shown = await rows();
    assert.equal(shown.length, 3);
    assert.equal(shown.filter((t) => t.includes("已撤销")).length, 2);
    assert.match(shown[0], /已成交/);
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"]');
    // and it agrees with the backend's own account
    const orders = await page.evaluate(() =>
      window.__vdCommands.callCommand("jvr_get_account", { projectId: window.__vdDesk.getState().project.id }).then((a) => a.orders),
    );
    assert.deepEqual(
      orders.map((o) => [o.id, o.status]).sort(),
      (await page.evaluate(() => window.__vdDesk.getState().account.orders.map((o) => [o.id, o.status]))).sort(),
    );
    await context.close();
  },

  async "the terminal collapses and stays collapsed after a reload"({ browser, backend }) {
    const { context, page } = await openAtQuote(browser, backend);
    const height = () => page.evaluate(() => document.querySelector("[data-terminal]").getBoundingClientRect().height);
    assert.equal(await height(), 238);
    await page.click("[data-terminal-toggle]");
    assert.equal(await text(page, "[data-terminal-toggle]"), "展开终端");
    assert.equal(await height(), 40);
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.replay.terminal.collapsed")), "1");
    await page.reload();
    await page.waitForSelector('[data-terminal-collapsed="1"]');
    await page.click("[data-terminal-toggle]");
    await page.waitForSelector('[data-terminal-collapsed="0"]');
    assert.equal(await height(), 238);
    await context.close();
  },
};
