// End-to-end cases of the desk's data selection: the empty desk's cards and the
// header's data menu, while the backend has no local-data or catalogue commands.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { windowPage } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state"];

export const needs = {
  "the header's data button names the open data and its menu closes on Escape": OPEN,
};

async function deskPage(browser, backend, storage = {}) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript((storage) => {
    if (!sessionStorage.getItem("vd-e2e-seeded")) {
      sessionStorage.setItem("vd-e2e-seeded", "1");
      localStorage.clear();
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    }
  }, storage);
  await page.goto(backend.origin + "/replay");
  await page.waitForSelector('[data-view="Replay"]');
  return { context, page };
}

function snapshotRecord() {
  const start = Date.UTC(2025, 2, 3);
  const bars = Array.from({ length: 100 }, (_, i) => {
    const open = 1.08 + Math.sin(i / 7) * 0.004;
    const close = open + Math.cos(i / 3) * 0.0015;
    return { timeMs: start + i * 3_600_000, open, high: Math.max(open, close) + 0.0008, low: Math.min(open, close) - 0.0008, close, tickCount: 40 };
  });
  return { symbol: "EURUSD", digits: 5, granularity: "1h", bars, balance: 10250.5, equity: 10180.25, cursorTimeMs: bars[99].timeMs, updatedAtMs: Date.now() - 3 * 3_600_000 };
}

export const tests = {
  async "the empty desk shows the free card without a catalogue and keeps the sample"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend);
    await page.waitForSelector("[data-free-card]");
    await page.waitForFunction(() => document.querySelector("[data-free-download]")?.textContent === "刷新数据清单");
    assert.ok(await page.$("[data-open-sample]"));
    assert.equal(await page.$("[data-notice]"), null);
    mkdirSync(ARTEFACTS, { recursive: true });
    await (await page.$("[data-free-card]")).screenshot({ path: join(ARTEFACTS, "desk-free-card.png") });
    await page.click("[data-data-menu-button]");
    assert.match(await page.textContent("[data-data-menu-empty]"), /^暂时没有发现其它本地数据/);
    await page.mouse.click(600, 500);
    await page.waitForSelector("[data-data-menu]", { state: "detached" });
    await context.close();
  },

  async "a stored startup snapshot shows its card with the last 72 bars"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend, { "vomar.replay.startupSnapshot.v1": JSON.stringify(snapshotRecord()) });
    const card = await page.waitForSelector("[data-snapshot-card]");
    assert.equal(await page.$$eval("[data-snapshot-chart] rect", (r) => r.length), 72);
    assert.equal(await page.textContent("[data-snapshot-age]"), "3 小时前");
    assert.match(await card.textContent(), /EURUSD · 1H/);
    mkdirSync(ARTEFACTS, { recursive: true });
    await card.screenshot({ path: join(ARTEFACTS, "desk-startup-snapshot.png") });
    await context.close();
  },

  async "the header's data button names the open data and its menu closes on Escape"({ browser, backend }) {
    const { context, page } = await deskPage(browser, backend);
    const path = twoDayFixture("menu.tickbin");
    await page.evaluate((p) => window.__vdDesk.openPath(p), path);
    await page.waitForSelector('[data-desk-chip="ready"]');
    assert.equal((await page.textContent("[data-data-menu-button]")).trim(), "EURUSD当前数据");
    await page.click("[data-data-menu-button]");
    await page.waitForSelector("[data-data-menu]");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-data-menu]", { state: "detached" });
    await context.close();
  },
};
