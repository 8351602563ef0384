// End-to-end flow of the wave display against the browser mode with the real
// backend: waves switched on from the indicator library as a person does, the
// analysis settles, and the switch is kept with the project.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openDesk } from "./drawings.e2e.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];

export const needs = {
  "waves switched on from the library analyse the project and stay on": [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure"],
};

const ROW = '[data-structure-row="elliottWave"]';

export const tests = {
  async "waves switched on from the library analyse the project and stay on"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await openDesk(browser, backend);
    await page.click("[data-open-indicators]");
    await page.click('[data-indicator-tab="structure"]');
    // The wave row is listed first and starts switched off.
    assert.equal(await page.locator("[data-structure-catalog] [data-structure-row]").first().getAttribute("data-structure-row"), "elliottWave");
    assert.equal(await page.getAttribute(ROW, "data-wave-status"), "disabled");
    await page.click('[data-structure-add="elliottWave"]');
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave?.displayEnabled === true);
    await page.waitForFunction((sel) => ["ready", "degraded", "empty", "constraintConflict", "error"].includes(document.querySelector(sel)?.dataset.waveStatus), ROW);
    const status = await page.getAttribute(ROW, "data-wave-status");
    await page.screenshot({ path: join(ARTEFACTS, "wave-switched-on.png") });
    assert.notEqual(status, "error");
    // The whole-history structure follows once the cursor has rested.
    await page.waitForFunction(() => window.__vdWave.getView().global !== null);
    const global = await page.evaluate(() => {
      const g = window.__vdWave.getView().global;
      return { chunkCount: g.chunkCount, truncated: g.truncated, fits: g.sourceEndExclusiveMs === g.visibleEndExclusiveMs };
    });
    assert.deepEqual(global, { chunkCount: 1, truncated: false, fits: true });
    // The first displayed count was a promotion, kept as a checkpoint; Ctrl+S keeps one more.
    const items = () => page.evaluate(() => window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []);
    await page.waitForFunction(() => (window.__vdDesk.getState().keptUi.wave?.checkpoints?.items ?? []).some((c) => c.trigger === "candidatePromotion"));
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.checkpoints.items.some((c) => c.trigger === "manualSave"));
    const saved = (await items()).find((c) => c.trigger === "manualSave");
    assert.match(saved.sourceId, /^manual-save:\d+:1$/);
    assert.equal((await items()).length, 2);
    // Switching off again.
    await page.click('[data-structure-add="elliottWave"]');
    await page.waitForFunction((sel) => document.querySelector(sel)?.dataset.waveStatus === "disabled", ROW);
    await context.close();
  },
};
