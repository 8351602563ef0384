// End-to-end flows of the structure layers and the candle-pattern scan against
// the browser mode with the real backend: layers switched on from the chart's
// right-click menu and the indicator library, as a person does, and drawn.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createJiti } from "jiti";
import { windowPage } from "./harness.mjs";
import { openDesk } from "./drawings.e2e.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];

export const needs = {
  "SMC and supply/demand layers from the chart menu and the library are drawn, hidden and removed": [...OPEN, "jvr_compute_structures_batch"],
  "the page's candle scan equals the backend's on 2,000 bars": ["jvr_compute_candle_patterns"],
  "the Chan system from the library: v2 drawn, inspected from its row and focused from the hypothesis line": [...OPEN, "jvr_compute_chan_v1", "jvr_compute_chan_v2"],
};

const PRIMARY = '[data-candle-chart="primary"]';
const PANE = '[data-chart-pane="primary"]';

const layers = (page) => page.evaluate(() => window.__vdDesk.getState().keptUi.structureLayers);
const objectCount = (page) => page.getAttribute(PANE, "data-structure-objects").then(Number);

/** Whether the chart's drawing canvas shows pixels close to one of `colors` (hex). */
const painted = (page, colors) =>
  page.waitForFunction(
    ([sel, colors]) => {
      const canvas = document.querySelector(`${sel} canvas.z-\\[5\\]`);
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      const rgb = colors.map((c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)));
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] < 200) continue;
        if (rgb.some(([r, g, b]) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 40)) return true;
      }
      return false;
    },
    [PRIMARY, colors],
  );

const SMC_COLORS = ["#22c55e", "#ef4444", "#38bdf8", "#f59e0b", "#10b981"];

export const tests = {
  async "SMC and supply/demand layers from the chart menu and the library are drawn, hidden and removed"({ browser, backend }) {
    const { context, page, at } = await openDesk(browser, backend);
    assert.equal(await objectCount(page), 0);
    // "添加指标" → "SMC 结构" on the blank chart's menu.
    await page.mouse.click(at(0.5, 0.05).x, at(0.5, 0.05).y, { button: "right" });
    await page.waitForSelector("[data-chart-context-menu]");
    await page.hover('[data-chart-context-menu] [data-menu-entry="添加指标"]');
    const presets = await page.locator('[data-menu-sub="添加指标"] [data-menu-entry]').allTextContents();
    assert.deepEqual(presets.slice(0, 4), ["供需区域", "SMC 结构", "谐波形态", "缠论结构"]);
    await page.click('[data-menu-sub="添加指标"] [data-menu-entry="SMC 结构"]');
    await page.waitForFunction((sel) => Number(document.querySelector(sel).dataset.structureObjects) > 0, PANE);
    const stored = await layers(page);
    assert.deepEqual([stored.smcSystemAdded, stored.smcSystemVisible, stored.smcBosChoch, stored.smcFvg, stored.smcOrderBlock], [true, true, true, true, true]);
    // The objects are painted on the chart.
    await painted(page, SMC_COLORS);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "structures-smc.png") });

    // The library: supply/demand from the "形态/结构" tab; the drawer hides and removes SMC.
    await page.click("[data-open-indicators]");
    await page.waitForSelector('[data-dialog="indicators"]');
    await page.click('[data-indicator-tab="structure"]');
    await page.click('[data-structure-add="supplyDemand"]');
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.structureLayers.supplyDemand === true);
    await page.click("[data-added-button]");
    await page.waitForSelector('[data-structure-entry="supplyDemand"]');
    await page.waitForSelector('[data-structure-entry="smc"]');
    await page.click('[data-structure-visible="smc"]');
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.structureLayers.smcSystemVisible === false);
    // Hidden: only supply/demand zones (at most 6) remain; the switches stay.
    await page.waitForFunction((sel) => Number(document.querySelector(sel).dataset.structureObjects) <= 6, PANE);
    assert.equal((await layers(page)).smcFvg, true);
    await page.click('[data-structure-remove="smc"]');
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.structureLayers.smcSystemAdded === false);
    assert.equal(await page.locator('[data-structure-entry="smc"]').count(), 0);
    // The last layer closed: nothing is drawn and nothing is asked.
    await page.click('[data-structure-close="supplyDemand"]');
    await page.waitForFunction((sel) => document.querySelector(sel).dataset.structureObjects === "0", PANE);
    await context.close();
  },

  async "the page's candle scan equals the backend's on 2,000 bars"({ browser, backend }) {
    const jiti = createJiti(import.meta.url);
    const { scanCandlePatterns } = await jiti.import("../src/desk/chart/candlePatterns.ts");
    // A seeded walk with dojis, long shadows, flat bars and gaps between bodies.
    let seed = 47;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const bars = [];
    let close = 1.1;
    for (let i = 0; i < 2000; i++) {
      const open = rnd() < 0.2 ? close : close + (rnd() - 0.5) * 0.002;
      const c = open + (rnd() - 0.5) * (rnd() < 0.3 ? 0.0002 : 0.003);
      const flat = rnd() < 0.01;
      const high = flat ? open : Math.max(open, c) + rnd() * (rnd() < 0.3 ? 0.003 : 0.0005);
      const low = flat ? open : Math.min(open, c) - rnd() * (rnd() < 0.3 ? 0.003 : 0.0005);
      bars.push({ timeMs: 1_700_000_000_000 + i * 60_000, open, high, low, close: flat ? open : c, tickCount: 1 });
      close = flat ? open : c;
    }
    const { context, page } = await windowPage(browser, backend);
    await page.goto(backend.origin + "/");
    await page.waitForFunction(() => !!window.__vdCommands);
    const fromBackend = await page.evaluate((bars) => window.__vdCommands.callCommand("jvr_compute_candle_patterns", { bars }), bars);
    await context.close();
    const own = scanCandlePatterns(bars);
    assert.ok(own.length > 200, "the fixture exercises the scan");
    assert.ok(new Set(own.map((p) => p.label)).size >= 9, "most patterns occur");
    assert.deepEqual(fromBackend, own);
  },

  async "the Chan system from the library: v2 drawn, inspected from its row and focused from the hypothesis line"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    await page.click("[data-open-indicators]");
    await page.click('[data-indicator-tab="structure"]');
    await page.click('[data-structure-add="chanlun"]');
    // The header counts the added system with the indicator entries.
    await page.waitForFunction(() => document.querySelector("[data-indicator-count]")?.textContent === "1");
    await page.click("[data-added-button]");
    await page.click('[data-chan-variant="v2"]');
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.structureLayers.chanlunVariant === "v2");
    await page.waitForFunction((sel) => Number(document.querySelector(sel).dataset.structureObjects) > 0, PANE);
    // The inspector from the system's row replaces the indicator window.
    await page.click("[data-structure-inspect]");
    await page.waitForSelector('[data-dialog="chan-inspector"]');
    assert.equal(await page.locator('[data-dialog="indicators"]').count(), 0);
    assert.match(await page.locator('[data-dialog="chan-inspector"]').textContent(), /专业缠论检查器.*专业版 V2 · 内测.*M15 · 结构证据优先 · 不输出概率/);
    for (const name of ["version", "current", "currentHypothesis", "causal", "mtf", "points", "bounds"]) await page.waitForSelector(`[data-chan-section="${name}"]`);
    const down = /向下/.test(await page.locator('[data-chan-row="线段假设"]').textContent());
    assert.match(await page.locator('[data-chan-section="mtf"]').textContent(), /启用“多级别联立”并选择更高固定周期后/);
    await page.screenshot({ path: join(ARTEFACTS, "structures-chan-inspector.png") });
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-dialog="chan-inspector"]', { state: "detached" });

    // The dashed hypothesis line starts with a dot at its far end from the marker text (below a falling
    // line's end, above a rising one's): the topmost or bottommost pixel of its colour. Each click focuses again.
    const HYPOTHESIS = ["#7c3aed", "#c026d3"];
    await painted(page, HYPOTHESIS);
    const start = await page.evaluate(
      ([sel, colors, down]) => {
        const canvas = document.querySelector(`${sel} canvas.z-\\[5\\]`);
        const { data, width, height } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
        const rgb = colors.map((c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)));
        let best = null;
        for (let y = 0; y < height; y++)
          for (let x = 0; x < width; x++) {
            const i = 4 * (y * width + x);
            if (data[i + 3] < 150) continue;
            if (!rgb.some(([r, g, b]) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 60)) continue;
            if (!best || (down ? y < best.y : y > best.y)) best = { x, y };
          }
        const box = canvas.getBoundingClientRect();
        return best && { x: box.left + (best.x * box.width) / width, y: box.top + (best.y * box.height) / height };
      },
      [PRIMARY, HYPOTHESIS, down],
    );
    assert.ok(start, "the hypothesis line is drawn");
    for (let i = 0; i < 2; i++) {
      await page.mouse.click(start.x, start.y + (down ? 2 : -2));
      await page.waitForSelector('[data-chan-section="currentHypothesis"][data-highlighted="true"]');
      if (i === 0) await page.screenshot({ path: join(ARTEFACTS, "structures-chan-hypothesis-focus.png") });
      // the highlight goes after a while
      await page.waitForSelector('[data-chan-section="currentHypothesis"][data-highlighted="true"]', { state: "detached" });
    }
    // Closing the file closes the inspector.
    await page.click("[data-close-data]");
    await page.waitForSelector('[data-dialog="chan-inspector"]', { state: "detached" });
    await context.close();
  },
};
