// End-to-end: the desk's saved state survives a reload, and the desk's keys.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openOnDesk, windowPage } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const ARTEFACTS = join(dirname(fileURLToPath(import.meta.url)), "../test-results");

const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state"];
const SAVE = ["jvr_get_project_state", "jvr_save_project_state", "jvr_seek_ms", "jvr_set_cursor", "jvr_pause"];

export const needs = {
  "a saved desk comes back as it was after closing and starting again": [...OPEN, ...SAVE],
  "Escape closes one dialog at a time and the shortcut table lists every key": OPEN,
};

/** The desk with the fixture opened through the open dialog; storage is cleared once per context. */
async function openedDesk(browser, backend, path) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
    if (!sessionStorage.getItem("vd-e2e-seeded")) {
      sessionStorage.setItem("vd-e2e-seeded", "1");
      localStorage.clear();
    }
  }, path);
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  return { context, page };
}

const deskState = (page) =>
  page.evaluate(() => {
    const s = window.__vdDesk.getState();
    return {
      projectId: s.project?.id,
      cursor: s.playState?.cursor,
      cursorTimeMs: s.cursorTimeMs,
      session: s.session && { startMs: s.session.startMs, granularity: s.session.granularity, hideFuture: s.session.hideFuture },
      baseTimeframe: s.baseTimeframe,
      viewTimeframe: s.viewTimeframe,
      bookmarks: s.bookmarks,
      priceAlerts: s.priceAlerts,
    };
  });

export const tests = {
  async "a saved desk comes back as it was after closing and starting again"({ browser, backend }) {
    const { context, page } = await openedDesk(browser, backend, twoDayFixture());
    await page.click("[data-open-jump]");
    await page.fill("[data-jump-input]", "2024-03-15 10:30");
    await page.click("[data-jump-pause]");
    await page.waitForSelector('[data-dialog="jump"]', { state: "detached" });
    // the price alerts sit in the terminal's training settings tab
    await page.click('[data-terminal-group="回放"]');
    await page.fill("[data-alert-price]", "1.0812");
    await page.click("[data-alert-add]");
    await page.evaluate(() => document.activeElement?.blur());
    // keys from the desk itself: a bookmark, then the manual save
    await page.keyboard.press("m");
    await page.keyboard.press("Control+s");
    const projectId = (await deskState(page)).projectId;
    await page.waitForFunction(
      async (id) => {
        const record = await window.__vdCommands.callCommand("jvr_get_project_state", { projectId: id });
        return record.ui.bookmarks.length === 1 && record.ui.priceAlerts.length === 1 && record.ui.session?.startMs > 0;
      },
      projectId,
      { polling: 100 },
    );
    const before = await deskState(page);
    assert.equal(before.cursor, 631);
    assert.equal(before.bookmarks.length, 1);
    assert.deepEqual(before.priceAlerts.map((a) => a.price), [1.0812]);

    // close the data (the backend session ends), then start the page again: the desk reopens the record from disk
    await page.click("[data-close-data]");
    await page.waitForSelector('[data-desk-chip="empty"]');
    await page.goto(backend.origin + "/replay");
    await page.waitForFunction((id) => window.__vdDesk?.getState().project && window.__vdDesk.getState().project.id !== id, projectId);
    await page.waitForSelector('[data-desk-chip="ready"]');
    await page.waitForFunction(() => !window.__vdDesk.getState().uiLoading && !window.__vdDesk.getState().busy);
    const after = await deskState(page);
    assert.deepEqual(
      { ...after, projectId: undefined },
      { ...before, projectId: undefined },
    );
    assert.equal(await page.textContent("[data-cursor-time]"), "2024-03-15 10:30:00.000");
    // a timeframe key on the reopened desk
    await page.keyboard.press("3");
    assert.equal((await deskState(page)).viewTimeframe, "15m");
    await context.close();
  },

  async "Escape closes one dialog at a time and the shortcut table lists every key"({ browser, backend }) {
    const { context, page } = await openedDesk(browser, backend, twoDayFixture());
    await page.keyboard.press("?");
    await page.waitForSelector('[data-dialog="shortcuts"]');
    assert.equal(await page.locator("[data-shortcut-row]").count(), 27);
    assert.deepEqual(
      await page.locator("[data-shortcut-group]").evaluateAll((els) => els.map((e) => e.getAttribute("data-shortcut-group"))),
      ["回放控制", "交易", "图表", "视图"],
    );
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "shortcut-table.png") });
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-dialog="shortcuts"]', { state: "detached" });

    // the header button, then the jump dialog over it: each Escape closes one
    await page.click("[data-open-shortcuts]");
    await page.waitForSelector('[data-dialog="shortcuts"]');
    await page.keyboard.press("Control+g");
    await page.waitForSelector("[data-jump-input]:focus");
    // typed into the jump field, a trading key places nothing
    await page.keyboard.press("b");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-dialog="jump"]', { state: "detached" });
    assert.equal(await page.locator('[data-dialog="shortcuts"]').count(), 1);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-dialog="shortcuts"]', { state: "detached" });
    const account = await page.evaluate(() => window.__vdDesk.getState().account);
    assert.equal((account?.orders ?? []).length, 0);
    await context.close();
  },
};
