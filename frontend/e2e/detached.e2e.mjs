// End-to-end flows of the detached analysis and indicator windows in a plain
// browser against the browser mode with the real backend: the windows are
// ordinary browser windows opened from the in-page dialogs and fed over
// BroadcastChannel, as a person uses them on a second screen.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { clickToClose, openSampleAfresh } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const PANE = '[data-chart-pane="primary"]';

export const needs = {
  "the analysis window follows playback at its pace, switches tabs and is recalled to the in-page dialog": ["jvr_open_tickbin", "jvr_play", "jvr_pause"],
  "the indicator window changes the main window's structure layers and shows them after the next snapshot": ["jvr_open_tickbin", "jvr_compute_structures_batch"],
};

/** A plain browser on the printed address with the sample open on the desk (with `jump`, at the end of its data with every bar on the chart). */
export async function plainBrowserDesk(browser, backend, { jump = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(backend.address);
  await page.click('a[data-nav="/replay"]');
  await openSampleAfresh(page);
  if (jump) {
    // "恢复最新行情": the cursor at the end of the data, every bar on the chart.
    await page.click("[data-reset-latest]");
    await page.waitForFunction(() => Number(document.querySelector('[data-candle-chart="primary"]')?.dataset.barCount) > 100);
  }
  return { context, page };
}

/** Clicks `selector` in `page` and returns the window it opens. */
async function openedBy(context, page, selector) {
  const [popup] = await Promise.all([context.waitForEvent("page"), page.click(selector)]);
  await popup.waitForLoadState("domcontentloaded");
  return popup;
}

export const tests = {
  async "the analysis window follows playback at its pace, switches tabs and is recalled to the in-page dialog"({ browser, backend }) {
    const { context, page } = await plainBrowserDesk(browser, backend);
    await page.click("[data-open-analysis]");
    await page.waitForSelector("[data-analysis-dialog]");
    const popup = await openedBy(context, page, "[data-detach-analysis]");
    // The in-page dialog gives way to the window, which shows the project once the first snapshot arrives.
    await page.waitForSelector("[data-analysis-dialog]", { state: "detached" });
    await popup.waitForFunction(() => /^复盘分析 · [A-Z]+ · .+ - .+$/.test(document.querySelector("[data-window-title]")?.textContent ?? ""));
    assert.equal(await popup.textContent("[data-sync-badge]"), "主窗口已暂停");
    assert.equal(await popup.textContent("[data-window-module]"), "报告");
    // The top bar's button now focuses the window.
    assert.equal(await page.getAttribute("[data-open-analysis]", "title"), "分析已在独立窗口 · 点此聚焦");

    // While playing, snapshots arrive at least 350 ms apart (no more than about three a second).
    await popup.evaluate(() => {
      window.__snapshots = [];
      const channel = new BroadcastChannel("qx-replay-analysis");
      channel.onmessage = (m) => m.data?.event === "replay-analysis://snapshot" && window.__snapshots.push(m.data.payload);
    });
    await page.click("[data-open-jump]");
    await page.fill("[data-jump-input]", "2026-03-02 00:00:00");
    await page.click("[data-jump-play]");
    await page.waitForSelector('[data-desk-chip="playing"]');
    await popup.waitForFunction(() => window.__snapshots.filter((s) => s.playback.playing).length >= 6);
    await popup.waitForFunction(() => document.querySelector("[data-sync-badge]")?.textContent === "实时同步");
    mkdirSync(ARTEFACTS, { recursive: true });
    await popup.screenshot({ path: join(ARTEFACTS, "detached-analysis-playing.png") });
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"]');
    const playing = await popup.evaluate(() => window.__snapshots.filter((s) => s.playback.playing).map((s) => s.emittedAtMs));
    const gaps = playing.slice(1).map((t, i) => t - playing[i]);
    assert.ok(Math.min(...gaps) >= 349, `snapshots ${gaps.join(", ")} ms apart`);
    const cursors = await popup.evaluate(() => window.__snapshots.map((s) => s.playback.cursor));
    assert.ok(cursors.at(-1) > cursors[0], "the snapshots follow the cursor");
    await popup.waitForFunction(() => document.querySelector("[data-sync-badge]")?.textContent === "主窗口已暂停");

    // A tab chosen in the window; "收回" brings the in-page dialog back on it.
    await popup.click('[data-window-tab="journal"]');
    await popup.waitForSelector('[data-window-section="journal"]');
    await clickToClose(popup, "[data-window-recall]");
    await page.waitForSelector('[data-analysis-dialog] [data-analysis-body="journal"]');
    assert.equal(await page.getAttribute("[data-open-analysis]", "title"), "打开复盘分析窗口");
    // Escape in the window closes it, as Escape closes the dialog in the main window.
    const again = await openedBy(context, page, "[data-detach-analysis]");
    await again.waitForSelector('[data-window="analysis"]');
    const gone = again.waitForEvent("close");
    // the window closes on the key going down, so the key's release has no page left to reach
    await again.keyboard.press("Escape").catch((e) => assert.match(String(e), /closed/));
    await gone;
    await context.close();
  },

  async "the indicator window changes the main window's structure layers and shows them after the next snapshot"({ browser, backend }) {
    const { context, page } = await plainBrowserDesk(browser, backend, { jump: true });
    await page.click("[data-open-indicators]");
    await page.waitForSelector('[data-dialog="indicators"]');
    const popup = await openedBy(context, page, "[data-detach-indicators]");
    await page.waitForSelector('[data-dialog="indicators"]', { state: "detached" });
    await popup.waitForFunction(() => /^指标与结构 · [A-Z]+$/.test(document.querySelector("[data-window-title]")?.textContent ?? ""));
    assert.equal(await popup.textContent("[data-sync-badge]"), "实时同步");
    assert.equal(await popup.textContent("[data-indicator-count]"), "0");

    // SMC added in the window is computed and drawn by the main window; the window counts it after the next snapshot.
    await popup.click('[data-indicator-tab="structure"]');
    await popup.click('[data-structure-add="smc"]');
    await popup.waitForFunction(() => document.querySelector("[data-indicator-count]")?.textContent === "1");
    await page.waitForFunction((sel) => Number(document.querySelector(sel)?.dataset.structureObjects) > 0, PANE);
    await popup.click("[data-added-button]");
    await popup.waitForSelector('[data-structure-switch="smcFvg"][aria-checked="true"]');
    // FVG off in the window: the switch follows once the main window has applied it.
    await popup.click('[data-structure-switch="smcFvg"]');
    await popup.waitForSelector('[data-structure-switch="smcFvg"][aria-checked="false"]');
    await popup.screenshot({ path: join(ARTEFACTS, "detached-indicators.png") });

    // "关闭" closes the window; the indicators stay detached, so the list opens the window again.
    await clickToClose(popup, "[data-window-close]");
    const again = await openedBy(context, page, "[data-open-indicators]");
    await again.waitForFunction(() => document.querySelector("[data-indicator-count]")?.textContent === "1");
    assert.equal(await page.locator('[data-dialog="indicators"]').count(), 0);
    // "收回" returns the list to the in-page window.
    await clickToClose(again, "[data-window-recall]");
    await page.waitForSelector('[data-dialog="indicators"]');
    await context.close();
  },
};
