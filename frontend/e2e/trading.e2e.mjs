// End-to-end flows of the order panel against the browser mode with the real backend.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { windowPage } from "./harness.mjs";
import { FIXTURE_START, twoDayFixture } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const TRADING = [
  "jvr_open_tickbin",
  "jvr_get_account",
  "jvr_seek_ms",
  "jvr_set_cursor",
  "jvr_place_market_order",
  "jvr_place_limit_order",
  "jvr_place_stop_order",
  "jvr_set_oco_pair",
  "jvr_cancel_order",
  "jvr_close_position",
];

export const needs = {
  "a market buy from the panel, an OCO pair whose pairing fails, and a close": TRADING,
  "a limit order moved with a reason, and a ladder take-profit for a position": [
    ...TRADING,
    "jvr_modify_order",
    "jvr_place_linked_limit_order",
  ],
};

/** The desk on a fixture, positioned six hours in so a quote exists. */
async function tradingDesk(browser, backend) {
  const { context, page } = await windowPage(browser, backend);
  const pick = twoDayFixture();
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
    localStorage.clear();
  }, pick);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await page.click("[data-open-file]");
  await page.waitForSelector('[data-desk-chip="ready"]');
  await page.evaluate((t) => window.__vdDesk.seekToTime(t), FIXTURE_START + 6 * 3600_000);
  if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
  await page.waitForSelector("[data-order-panel]");
  return { context, page };
}

const account = (page) =>
  page.evaluate(() => {
    const id = window.__vdDesk.getState().project.id;
    return window.__vdCommands.callCommand("jvr_get_account", { projectId: id });
  });

const openPositions = (a) => a.positions.filter((p) => p.closedAtMs === null);

export const tests = {
  async "a market buy from the panel, an OCO pair whose pairing fails, and a close"({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);

    // buy at the ask with the default volume; the desk's snapshot follows
    await page.fill('[data-order-field="volume"]', "0.2");
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() =>
      (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs === null && p.side === "buy"),
    );
    const [position] = openPositions(await account(page));
    assert.equal(position.volume, 0.2);

    // a stop loss on the wrong side of the quote is named before anything is sent
    await page.click("text=止损止盈");
    const quote = await account(page);
    await page.fill('[data-order-field="sl"]', (quote.lastBid + 0.0001).toFixed(5));
    assert.equal(await (await page.waitForSelector("[data-order-message]")).textContent(), "买入单的止损必须低于当前卖出价");
    await page.fill('[data-order-field="sl"]', "");
    await page.waitForSelector("[data-order-message]", { state: "detached" });

    // an OCO pair whose pairing the backend refuses cancels both legs
    await page.evaluate(() => {
      window.__vdTestTradingCall = (name) => (name === "jvr_set_oco_pair" ? Promise.reject(new Error("pairing refused")) : undefined);
    });
    const bid = (await account(page)).lastBid;
    await page.click("text=高级挂单");
    await page.click('[data-open-dialog="oco"]');
    await page.fill('[data-leg="one"] [data-field="price"]', (bid - 0.002).toFixed(5));
    await page.selectOption('[data-leg="one"] select >> nth=1', "limit");
    await page.selectOption('[data-leg="one"] select >> nth=0', "buy");
    await page.fill('[data-leg="two"] [data-field="price"]', (bid - 0.003).toFixed(5));
    await page.selectOption('[data-leg="two"] select >> nth=0', "sell");
    await page.selectOption('[data-leg="two"] select >> nth=1', "stop");
    await page.click('[data-dialog="oco-orders"] [data-dialog-submit]');
    const message = await page.waitForSelector('[data-dialog="oco-orders"] [data-dialog-message]');
    assert.equal(await message.textContent(), "二选一挂单提交失败：pairing refused");
    const legs = (await account(page)).orders.filter((o) => o.kind !== "market");
    assert.equal(legs.length, 2);
    assert.deepEqual(legs.map((o) => o.status), ["cancelled", "cancelled"]);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "trading-oco-failure.png") });
    await page.click('[data-dialog="oco-orders"] >> text=取消');
    await page.evaluate(() => delete window.__vdTestTradingCall);

    // close: the closing order fills on the next tick
    assert.equal(await page.evaluate(() => window.__vdTrading.closePosition()), true);
    await page.evaluate(() => window.__vdDesk.stepTicks(1));
    await page.waitForFunction(() =>
      (window.__vdDesk.getState().account?.positions ?? []).every((p) => p.closedAtMs !== null),
    );
    assert.equal(openPositions(await account(page)).length, 0);
    await page.screenshot({ path: join(ARTEFACTS, "trading-panel.png") });
    await context.close();
  },

  async "a limit order moved with a reason, and a ladder take-profit for a position"({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);
    const { lastBid: bid } = await account(page);

    // a buy limit below the market from the panel
    await page.click('[data-order-kind="limit"]');
    await page.fill('[data-order-field="price"]', (bid - 0.002).toFixed(5));
    await page.click("[data-order-confirm]");
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.orders ?? []).some((o) => o.status === "pending"));

    // F4 (outside any field, once the panel's submission has finished) opens the modify dialog,
    // which hands the new price to the reason dialog
    await page.waitForSelector("[data-order-confirm]:not([disabled])");
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("F4");
    const moved = (bid - 0.003).toFixed(5);
    await page.fill('[data-dialog="modify-order"] [data-field="price"]', moved);
    await page.click('[data-dialog="modify-order"] [data-dialog-submit]');
    await page.waitForSelector('[data-dialog="price-change"]');
    assert.equal(await page.isDisabled("[data-price-change-confirm]"), true);
    await page.fill('[data-dialog="price-change"] [data-field="reason"]', "移到结构位");
    await page.click("[data-price-change-confirm]");
    await page.waitForSelector('[data-dialog="price-change"]', { state: "detached" });
    const limit = (await account(page)).orders.find((o) => o.kind === "limit" && o.status === "pending");
    assert.equal(limit.limitPrice.toFixed(5), moved);

    // a position, then three take-profit steps from the ladder dialog
    await page.click('[data-order-kind="market"]');
    await page.fill('[data-order-field="volume"]', "0.1");
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs === null));
    await page.evaluate(() => window.__vdTrading.openDialog("ladder"));
    await page.fill('[data-dialog="ladder-tp"] [data-field="start"]', (bid + 0.001).toFixed(5));
    await page.fill('[data-dialog="ladder-tp"] [data-field="end"]', (bid + 0.003).toFixed(5));
    await page.click('[data-dialog="ladder-tp"] [data-dialog-submit]');
    await page.waitForSelector('[data-dialog="ladder-tp"]', { state: "detached" });
    const [position] = openPositions(await account(page));
    const steps = (await account(page)).orders.filter((o) => o.linkedPosition === position.id && o.status === "pending");
    assert.deepEqual(steps.map((o) => o.volume), [0.04, 0.03, 0.03]);

    // the other dialogs open and close; the batch and delete dialogs from the panel's keys
    await page.waitForSelector('[data-order-side="buy"]:not([disabled])');
    await page.evaluate(() => document.activeElement?.blur());
    for (const [name, frame] of [["Control+o", "batch-orders"], ["ifd", "protection-after-fill"], ["reverse", "reverse"], ["F6", "delete-order"]]) {
      if (name.startsWith("F") || name.startsWith("Control")) await page.keyboard.press(name);
      else await page.evaluate((n) => window.__vdTrading.openDialog(n), name);
      await page.click(`[data-dialog="${frame}"] >> text=取消`);
      await page.waitForSelector(`[data-dialog="${frame}"]`, { state: "detached" });
    }
    await context.close();
  },
};
