// End-to-end flows of the order panel against the browser mode with the real backend.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { locateTime, openOnDesk, windowPage } from "./harness.mjs";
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

const PROTECTED_PENDING = "a limit order placed with a stop loss and take profit shows them in the orders table";
const JUMP_FILL = "after a jump between two ticks a market buy fills at the price and time the header shows";

export const needs = {
  [JUMP_FILL]: TRADING,
  [PROTECTED_PENDING]: ["jvr_open_tickbin", "jvr_get_account", "jvr_seek_ms", "jvr_set_cursor", "jvr_place_protected_order"],
  "a market buy from the panel, an OCO pair whose pairing fails, and a close": TRADING,
  "a limit order moved with a reason, and a ladder take-profit for a position": [
    ...TRADING,
    "jvr_modify_order",
    "jvr_place_linked_limit_order",
  ],
  "Escape closes each panel dialog and the price-change confirmation, wherever the focus is": TRADING,
  "in blind mode a panel dialog opens usable above the desk and closes with Escape": TRADING,
  "a protection-after-fill entry: its fill names the attached orders and closing the position completes the group": [
    ...TRADING,
    "jvr_place_protected_order",
    "jvr_advance_cursor_exact",
  ],
  "a protection-after-fill group stepped through tick by tick with the keyboard: its trigger and completion reach the journal": [
    ...TRADING,
    "jvr_place_protected_order",
  ],
  "a stop loss kept from the last order on the wrong side: Sell shows its refusal on screen": [...TRADING, "jvr_place_protected_order"],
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
  await openOnDesk(page);
  await locateTime(page, new Date(FIXTURE_START + 6 * 3600_000).toISOString().slice(0, 19));
  await page.waitForFunction((t) => document.querySelector("[data-cursor-time]")?.textContent === t, "2024-03-15 06:00:00.000");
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

/** A buy limit 20 points below the bid from the panel. */
async function placeBuyLimitBelow(page, bid) {
  await page.click('[data-order-kind="limit"]');
  await page.fill('[data-order-field="price"]', (bid - 0.002).toFixed(5));
  await page.click("[data-order-confirm]");
  await page.waitForFunction(() => (window.__vdDesk.getState().account?.orders ?? []).some((o) => o.status === "pending"));
}

const journalOf = (page) => page.evaluate(() => window.__vdDesk.getState().journal);

/** A buy limit carrying its stop loss and take profit, from the "成交后保护单" dialog; resolves with the pending order. */
async function placeProtectedBuyLimit(page, { entry, sl, tp }) {
  await openAdvanced(page);
  await page.click('[data-open-dialog="ifd"]');
  const dialog = '[data-dialog="protection-after-fill"]';
  await page.selectOption(`${dialog} select >> nth=0`, "buy");
  await page.selectOption(`${dialog} select >> nth=1`, "limit");
  await page.fill(`${dialog} [data-field="price"]`, entry.toFixed(5));
  await page.fill(`${dialog} [data-field="volume"]`, "0.1");
  await page.fill(`${dialog} [data-field="sl"]`, sl.toFixed(5));
  await page.fill(`${dialog} [data-field="tp"]`, tp.toFixed(5));
  await page.click(`${dialog} [data-dialog-submit]`);
  await page.waitForSelector(dialog, { state: "detached" });
  const parent = (await account(page)).orders.find((o) => o.status === "pending" && o.entryProtection);
  assert.ok(parent);
  return parent;
}

/** Opens the panel's advanced section unless it is open. */
async function openAdvanced(page) {
  if (!(await page.$("[data-open-ladder]"))) await page.click("text=高级挂单");
  await page.waitForSelector("[data-open-ladder]");
}

export const tests = {
  async [JUMP_FILL]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await tradingDesk(browser, backend);
    // One tick a minute: 08:00:30 lies between two ticks; the jump stands on the first at or after it.
    await locateTime(page, "2024-03-15T08:00:30");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 08:01:00.000");
    const quote = await page.waitForSelector("[data-live-quote]");
    await page.waitForFunction(() => window.__vdDesk.getState().account?.lastTickMs === Date.UTC(2024, 2, 15, 8, 1));
    const [shownBid, shownAsk] = (await quote.textContent()).split("/").map((v) => v.trim());
    await page.screenshot({ path: join(ARTEFACTS, "trading-jump-quote.png") });
    await page.fill('[data-order-field="volume"]', "0.1");
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs === null));
    const a = await account(page);
    const [position] = openPositions(a);
    const fill = a.orders.find((o) => o.kind === "market" && o.status === "filled");
    assert.equal(fill.fillPrice.toFixed(5), shownAsk);
    assert.equal(position.avgEntryPrice.toFixed(5), shownAsk);
    assert.equal(a.lastBid.toFixed(5), shownBid);
    assert.equal(fill.fillAtMs, Date.UTC(2024, 2, 15, 8, 1));
    await context.close();
  },

  async [PROTECTED_PENDING]({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);
    const { lastBid: bid } = await account(page);
    // a buy limit below the bid stays pending with the protection it carries
    const entry = bid - 0.002;
    const parent = await placeProtectedBuyLimit(page, { entry, sl: entry - 0.002, tp: entry + 0.003 });
    await page.click('[data-terminal-tab="orders"]');
    const cells = await page.locator(`[data-order-row="${parent.id}"] td`).allTextContents();
    assert.deepEqual([cells[4], cells[5], cells[6]], [entry.toFixed(5), (entry - 0.002).toFixed(5), (entry + 0.003).toFixed(5)]);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "trading-protected-limit-orders.png") });
    await context.close();
  },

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
    await page.click('[data-step="forward"]');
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

    await placeBuyLimitBelow(page, bid);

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

    // a position, then three take-profit steps from the panel's ladder dialog
    await page.click('[data-order-kind="market"]');
    await page.fill('[data-order-field="volume"]', "0.1");
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs === null));
    await openAdvanced(page);
    await page.click("[data-open-ladder]");
    await page.fill('[data-dialog="ladder-tp"] [data-field="start"]', (bid + 0.001).toFixed(5));
    await page.fill('[data-dialog="ladder-tp"] [data-field="end"]', (bid + 0.003).toFixed(5));
    await page.click('[data-dialog="ladder-tp"] [data-dialog-submit]');
    await page.waitForSelector('[data-dialog="ladder-tp"]', { state: "detached" });
    const [position] = openPositions(await account(page));
    const linkedSteps = async () => (await account(page)).orders.filter((o) => o.linkedPosition === position.id && o.status === "pending");
    const steps = await linkedSteps();
    assert.deepEqual(steps.map((o) => o.volume), [0.04, 0.03, 0.03]);

    // F4 moves the middle step: it keeps its id and volume, the other steps stay
    await page.waitForSelector('[data-order-side="buy"]:not([disabled])');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("F4");
    await page.selectOption('[data-dialog="modify-order"] [data-field="order"]', String(steps[1].id));
    const stepPrice = (bid + 0.0025).toFixed(5);
    await page.fill('[data-dialog="modify-order"] [data-field="price"]', stepPrice);
    await page.click('[data-dialog="modify-order"] [data-dialog-submit]');
    await page.fill('[data-dialog="price-change"] [data-field="reason"]', "第二档放远一点");
    await page.click("[data-price-change-confirm]");
    await page.waitForSelector('[data-dialog="price-change"]', { state: "detached" });
    const after = await linkedSteps();
    assert.deepEqual(
      after.map((o) => [o.id, o.volume, o.limitPrice.toFixed(5)]),
      steps.map((o, i) => [o.id, o.volume, i === 1 ? stepPrice : o.limitPrice.toFixed(5)]),
    );
    const journal = await journalOf(page);
    const adjusted = journal.find((e) => e.title === `分批止盈已调整 #${steps[1].id} → #${steps[1].id}`);
    assert.ok(adjusted, journal.map((e) => e.title).join(" | "));
    assert.ok(adjusted.tags.includes(`ladder:${position.id}:${steps.map((o) => o.id).join("-")}`));
    assert.ok(!journal.some((e) => e.title.startsWith("分批止盈已完成")));
    await context.close();
  },

  async "Escape closes each panel dialog and the price-change confirmation, wherever the focus is"({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);
    const { lastBid: bid } = await account(page);
    await placeBuyLimitBelow(page, bid);
    await page.waitForSelector("[data-order-confirm]:not([disabled])");
    await page.click('[data-order-kind="market"]');
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs === null));
    await page.waitForSelector('[data-order-side="buy"]:not([disabled])');
    await openAdvanced(page);

    const escapeCloses = async (frame) => {
      await page.waitForSelector(`[data-dialog="${frame}"]`);
      await page.keyboard.press("Escape");
      await page.waitForSelector(`[data-dialog="${frame}"]`, { state: "detached" });
    };
    // the panel's keys, pressed on the page
    for (const [key, frame] of [["Control+o", "batch-orders"], ["F4", "modify-order"], ["F6", "delete-order"]]) {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press(key);
      await escapeCloses(frame);
    }
    // the panel's entries: the focus stays on the button that opened the dialog
    for (const [entry, frame] of [
      ['[data-open-dialog="oco"]', "oco-orders"],
      ['[data-open-dialog="ifd"]', "protection-after-fill"],
      ['[data-open-dialog="batch"]', "batch-orders"],
      ["[data-open-reverse]", "reverse"],
      ["[data-open-ladder]", "ladder-tp"],
    ]) {
      await page.click(entry);
      await escapeCloses(frame);
    }
    // the protection-after-fill dialog names its entry fields as an entry
    await page.click('[data-open-dialog="ifd"]');
    const labels = await page.locator('[data-dialog="protection-after-fill"] label > span').allTextContents();
    assert.deepEqual(labels.slice(0, 4), ["方向", "入场类型", "入场价", "手数"]);
    await escapeCloses("protection-after-fill");

    // after submitting the modify dialog the confirmation has no focus either
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("F4");
    await page.fill('[data-dialog="modify-order"] [data-field="price"]', (bid - 0.0031).toFixed(5));
    await page.click('[data-dialog="modify-order"] [data-dialog-submit]');
    await page.waitForSelector('[data-dialog="price-change"]');
    await page.evaluate(() => document.activeElement?.blur());
    await escapeCloses("price-change");
    // Escape went to the dialog only: the desk did not act on it as well
    assert.equal(await page.evaluate(() => window.__vdDesk.getState().viewMode), "workbench");
    await context.close();
  },

  async "in blind mode a panel dialog opens usable above the desk and closes with Escape"({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);
    await page.click("[data-practice-menu] > button");
    await page.click('[data-practice-entry="blind"]');
    await page.waitForSelector('[data-blind="on"]');
    await page.keyboard.press("Escape"); // the practice menu
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Control+o");
    const dialog = await page.waitForSelector('[data-dialog="batch-orders"]');
    const box = await dialog.boundingBox();
    assert.ok(box.width > 500, `dialog width ${box.width}`);
    assert.equal(await dialog.evaluate((el) => el.closest("[data-blind]")), null);
    // the dialog's own fields and buttons take the pointer
    await page.fill('[data-dialog="batch-orders"] [data-field="count"]', "4");
    assert.equal(await page.inputValue('[data-dialog="batch-orders"] [data-field="count"]'), "4");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "trading-blind-dialog.png") });
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-dialog="batch-orders"]', { state: "detached" });
    await page.keyboard.press("Control+o");
    await page.click('[data-dialog="batch-orders"] >> text=取消');
    await page.waitForSelector('[data-dialog="batch-orders"]', { state: "detached" });
    await context.close();
  },

  async "a protection-after-fill entry: its fill names the attached orders and closing the position completes the group"({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);
    const { lastAsk: ask } = await account(page);
    // a buy limit above the ask fills on the next tick
    const entry = ask + 0.0005;
    const parent = await placeProtectedBuyLimit(page, { entry, sl: entry - 0.003, tp: entry + 0.003 });

    // one bar forward: the entry fills and the broker attaches its stop loss and take profit
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("F12");
    await page.waitForFunction(
      (id) => window.__vdDesk.getState().journal.some((e) => e.title === `成交后保护单已触发 #${id}`),
      parent.id,
    );
    const attached = (await account(page)).orders.filter((o) => o.linkedPosition !== null && o.kind !== "market" && o.id > parent.id);
    assert.deepEqual(attached.map((o) => o.kind).sort(), ["limit", "stop"]);
    const trigger = (await journalOf(page)).find((e) => e.title.startsWith("成交后保护单已触发"));
    for (const o of attached) assert.ok(trigger.tags.includes(`order:${o.id}`), trigger.tags.join(","));

    // closing the position retires both protective orders: the group is complete
    await page.waitForSelector('[data-order-side="buy"]:not([disabled])');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("c");
    await page.waitForFunction(
      (id) => window.__vdDesk.getState().journal.some((e) => e.title === `成交后保护单已完成 #${id}`),
      parent.id,
    );
    const done = (await journalOf(page)).find((e) => e.title.startsWith("成交后保护单已完成"));
    assert.equal(done.note.split("\n")[0], `父订单: #${parent.id}`);
    await context.close();
  },

  async "a protection-after-fill group stepped through tick by tick with the keyboard: its trigger and completion reach the journal"({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);
    const { lastAsk: ask } = await account(page);
    // The fixture's prices fall here by about half a point a tick: the buy limit above the ask
    // fills on the next tick, and its stop loss three points under the ask is hit a few ticks on.
    const parent = await placeProtectedBuyLimit(page, { entry: ask + 0.0005, sl: ask - 0.0003, tp: ask + 0.0035 });
    const shown = () => page.evaluate(() => window.__vdDesk.getState().account);
    const stepTick = async (key) => {
      const before = (await shown()).lastTickMs;
      await page.keyboard.press(key);
      await page.waitForFunction((t) => window.__vdDesk.getState().account?.lastTickMs > t, before);
    };
    await page.evaluate(() => document.activeElement?.blur());
    await stepTick(".");
    assert.equal((await shown()).orders.find((o) => o.id === parent.id).status, "filled");
    const legs = (await shown()).orders.filter((o) => o.linkedPosition !== null && o.kind !== "market" && o.id > parent.id);
    assert.deepEqual(legs.map((o) => o.kind).sort(), ["limit", "stop"]);
    const pending = (orders) => legs.some((l) => orders.find((o) => o.id === l.id).status === "pending");
    for (let i = 0; i < 20 && pending((await shown()).orders); i++) await stepTick("ArrowRight");
    const final = (await shown()).orders;
    assert.deepEqual(legs.map((l) => final.find((o) => o.id === l.id).status).sort(), ["cancelled", "filled"]);

    // the journal panel lists the trigger, naming both protective orders, and the completed group
    await page.click("[data-open-journal]");
    const card = (title) => `[data-journal-entry]:has-text("${title}")`;
    const trigger = card(`成交后保护单已触发 #${parent.id}`);
    await page.waitForSelector(trigger);
    for (const l of legs) await page.waitForSelector(`${trigger} [data-tag="order:${l.id}"]`);
    await page.waitForSelector(card(`成交后保护单已完成 #${parent.id}`));
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "trading-ifd-tick-steps.png") });
    await context.close();
  },

  async "a stop loss kept from the last order on the wrong side: Sell shows its refusal on screen"({ browser, backend }) {
    const { context, page } = await tradingDesk(browser, backend);
    const { lastBid: bid } = await account(page);
    await page.click("text=止损止盈");
    const sl = (bid - 0.002).toFixed(5);
    await page.fill('[data-order-field="sl"]', sl);
    await page.click('[data-order-side="buy"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs === null));
    await page.waitForSelector('[data-order-side="sell"]:not([disabled])');
    // the panel keeps its fields after an order
    assert.equal(await page.inputValue('[data-order-field="sl"]'), sl);
    await page.click('[data-order-side="sell"]');
    const message = await page.waitForSelector("[data-order-message]");
    assert.equal(await message.textContent(), "卖出单的止损必须高于当前买入价");
    const box = await message.boundingBox();
    const aside = await (await page.$("[data-trade-panel]")).boundingBox();
    assert.ok(box.y >= aside.y && box.y + box.height <= Math.min(aside.y + aside.height, 900), `message at ${box.y}, panel ${aside.y}..${aside.y + aside.height}`);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "trading-refusal.png") });
    // nothing was sent for the refused sell
    assert.equal(openPositions(await account(page)).length, 1);
    // the fields live with the desk: folding the panel away and back keeps them
    await page.click("[data-collapse-trade-panel]");
    await page.click("[data-expand-trade-panel]");
    assert.equal(await page.inputValue('[data-order-field="sl"]'), sl);
    await context.close();
    await context.close();
  },
};
