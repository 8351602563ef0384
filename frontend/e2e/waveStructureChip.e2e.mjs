// The whole-history wave structure and the wave status chip on the built-in sample, against
// the browser mode with the real backend. Most of the sample's ticks fall inside a millisecond,
// not on one: the global scan is still accepted and drawn wherever the cursor stands, and while
// the replay plays the chip keeps naming the current wave beside its lag badge, in Chinese and
// in English. Screenshots are kept for review.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chooseSpeed, locateTime, openSampleAfresh, windowPage } from "./harness.mjs";
import { wavesOn } from "./wavePlayback.e2e.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const PRIMARY = '[data-candle-chart="primary"]';
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];

const SKELETON = "the global skeleton is drawn at 5 %, 25 % and 45 % of the sample, every scan request in whole milliseconds";
const REFUSED = "a global scan the backend refuses is said in the chip, and the next scan that succeeds replaces it";
const PLAYING = "while playing the chip names the current wave beside its lag badge at 1440 and 1280 px, in Chinese and English";

export const needs = {
  [SKELETON]: [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure"],
  [REFUSED]: [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure"],
  [PLAYING]: [...OPEN, "jvr_play", "jvr_pause", "jvr_wave_analyze", "jvr_save_app_settings"],
};

/** The language of the page, chosen and saved in the settings view as a person does; back on the desk after. */
async function chooseLanguage(page, lang) {
  await page.click('[data-nav="/settings"]');
  await page.waitForSelector("[data-settings-save]");
  await page.waitForFunction(() => document.querySelector("[data-settings-lang]") && !document.querySelector('[aria-busy="true"]'));
  if ((await page.locator("[data-settings-lang]").inputValue()) !== lang) {
    await page.locator("[data-settings-lang]").selectOption(lang);
    await page.click("[data-settings-save]");
    await page.waitForFunction(() => document.querySelector("[data-settings-status]")?.textContent && !document.querySelector('[aria-busy="true"]'));
  }
  await page.click('[data-nav="/replay"]');
  await page.waitForSelector("[data-wave-chip]");
}

/** The desk at 1440 × 900 with the sample open and its waves switched on from the indicator library; `watch` sees the page first. */
async function sampleWithWaves(browser, backend, watch = () => {}) {
  const { context, page } = await windowPage(browser, backend);
  watch(page);
  await context.addInitScript(() => {
    if (!sessionStorage.getItem("vd-e2e-cleared")) {
      sessionStorage.setItem("vd-e2e-cleared", "1");
      localStorage.clear();
    }
  });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await openSampleAfresh(page);
  await wavesOn(page);
  await page.waitForSelector("[data-wave-chip]");
  return { context, page };
}

/** Moves the cursor to `share` of the sample's time span through the time field. */
async function cursorAt(page, share) {
  const { firstMs, lastMs } = await page.evaluate(() => window.__vdDesk.getState().project);
  const at = new Date(firstMs + Math.round((lastMs - firstMs) * share)).toISOString().slice(0, 19);
  // A desk still busy with the last move does not take a new one.
  await page.waitForFunction(() => !document.querySelector("[data-busy]") && !window.__vdDesk.getState().busy);
  await locateTime(page, at);
  // The cursor lands on the first tick at or after the time, past a gap in the data if need be.
  await page.waitForFunction((t) => {
    const shown = Date.parse(`${document.querySelector("[data-cursor-time]")?.textContent.replace(" ", "T")}Z`);
    return shown >= Date.parse(`${t}Z`) && shown < Date.parse(`${t}Z`) + 86_400_000 && !window.__vdDesk.getState().busy;
  }, at).catch(async (e) => {
    throw new Error(`the cursor did not reach ${at}: ${await page.evaluate(() => JSON.stringify({ t: document.querySelector("[data-cursor-time]")?.textContent, field: document.querySelector("[data-time-field-input]")?.value ?? null, notice: window.__vdDesk.getState().notice ?? null, busy: window.__vdDesk.getState().busy }))} ${e.message}`);
  });
}

export const tests = {
  async [SKELETON]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    // Every chunk request as the page sends it, and every refusal it logs.
    const requests = [];
    const refused = [];
    const { context, page } = await sampleWithWaves(browser, backend, (page) => {
      page.on("websocket", (ws) =>
        ws.on("framesent", ({ payload }) => {
          if (typeof payload !== "string" || !payload.includes('"jvr_wave_global_structure"')) return;
          const r = JSON.parse(payload).args.request;
          requests.push({ cursorTimeMs: r.cursorTimeMs, visibleEndExclusiveMs: r.visibleEndExclusiveMs, chunkStartMs: r.chunkStartMs, chunkEndExclusiveMs: r.chunkEndExclusiveMs });
        }),
      );
      page.on("console", (m) => {
        if (m.text().includes("[wave] global structure refresh failed")) refused.push(m.text());
      });
    });
    // The chip opens the analyzer; its drawing mode is set to the global skeleton.
    await page.click("[data-wave-chip]");
    await page.locator("[data-wave-structure-mode]").selectOption("global");
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.wave.display?.structureMode === "global");
    for (const share of [0.05, 0.25, 0.45]) {
      const before = requests.length;
      await cursorAt(page, share);
      // The scan for the cursor ends drawn, or refused (which the console says at once).
      const heard = new Promise((resolve) => {
        const listen = (m) => {
          if (!m.text().includes("[wave] global structure refresh failed")) return;
          page.off("console", listen);
          resolve();
        };
        page.on("console", listen);
      });
      await Promise.race([
        heard,
        page.waitForFunction(() => {
          const v = window.__vdWave.getView();
          return v.global?.cursorIndex === window.__vdDesk.getState().playState.cursor && window.__vdWaveOverlay().regions.some((r) => r.context === "global");
        }),
      ]);
      assert.deepEqual(refused, [], `at ${share * 100} %`);
      const sent = requests.slice(before);
      assert.ok(sent.length > 0, `a scan was sent at ${share * 100} %`);
      for (const r of sent) for (const [k, v] of Object.entries(r)) assert.ok(Number.isInteger(v), `${k} ${v} at ${share * 100} %`);
      const drawn = await page.evaluate(() => ({
        tones: JSON.parse(document.querySelector('[data-candle-chart="primary"]').dataset.waveTones || "{}"),
        global: window.__vdWaveOverlay().regions.filter((r) => r.context === "global").length,
        failure: window.__vdWave.getView().globalFailure ?? null,
        aria: document.querySelector("[data-wave-chip]").getAttribute("aria-label"),
      }));
      assert.equal(drawn.failure, null);
      assert.ok(drawn.global > 0, `global items on the chart at ${share * 100} %: ${JSON.stringify(drawn.tones)}`);
      assert.ok(Object.keys(drawn.tones).some((k) => k.startsWith("line:") && drawn.tones[k] > 0));
      assert.match(drawn.aria, /全局覆盖：/);
      await page.screenshot({ path: join(ARTEFACTS, `wave-global-${share * 100}.png`) });
    }
    await context.close();
  },

  async [REFUSED]({ browser, backend }) {
    // The backend's own refusal text for an argument it cannot read, answered by a stand-in
    // until the case lets the scans reach the backend.
    const refusal = "invalid args `request` for command `jvr_wave_global_structure`: invalid type: floating point `1.5`, expected i64";
    const { context, page } = await sampleWithWaves(browser, backend, (page) =>
      page.addInitScript((refusal) => {
        const send = WebSocket.prototype.send;
        window.__refuseScans = true;
        WebSocket.prototype.send = function (data) {
          const msg = typeof data === "string" && data.includes('"jvr_wave_global_structure"') ? JSON.parse(data) : null;
          if (!msg || !window.__refuseScans) return send.call(this, data);
          setTimeout(() => this.onmessage?.({ data: JSON.stringify({ id: msg.id, err: refusal }) }), 0);
        };
      }, refusal),
    );
    const chip = page.locator("[data-wave-chip]");
    await page.waitForFunction(() => document.querySelector("[data-wave-chip-badge]")?.textContent === "全局 扫描失败");
    assert.ok((await chip.getAttribute("title")).split("\n").includes(`全局结构扫描失败：${refusal}`));
    assert.match(await chip.getAttribute("aria-label"), /全局结构扫描失败：invalid args/);
    await page.locator("[data-chart-header]").screenshot({ path: join(ARTEFACTS, "wave-chip-global-refused.png") });
    // A new cursor scans again, now answered by the backend: the structure comes and the refusal goes.
    await page.evaluate(() => (window.__refuseScans = false));
    await cursorAt(page, 0.3);
    await page.waitForFunction(() => window.__vdWave.getView().global !== null);
    await page.waitForFunction(() => !document.querySelector("[data-wave-chip]").getAttribute("aria-label").includes("扫描失败"));
    await context.close();
  },

  async [PLAYING]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await sampleWithWaves(browser, backend);
    await cursorAt(page, 0.45);
    await chooseSpeed(page, 100);
    // Each change of the chip while playing: is the lead (pattern, direction, wave) whole and
    // inside the chip, and is the lag badge whole?
    await page.evaluate(() => {
      window.__chipSeen = [];
      const note = () => {
        const chip = document.querySelector("[data-wave-chip]");
        if (!chip || !window.__vdDesk.getState().playState?.playing) return;
        const lead = chip.querySelector("[data-wave-chip-lead]") ?? chip.querySelector("[data-wave-chip-text]");
        const badge = chip.querySelector("[data-wave-chip-behind]");
        const box = chip.getBoundingClientRect();
        const l = lead.getBoundingClientRect();
        const b = badge?.getBoundingClientRect();
        window.__chipSeen.push({
          width: innerWidth,
          lead: lead.textContent,
          leadWhole: l.width > 0 && lead.scrollWidth <= lead.clientWidth + 1 && l.left >= box.left && l.right <= box.right,
          badge: badge?.textContent ?? null,
          badgeWhole: !badge || (badge.scrollWidth <= badge.clientWidth + 1 && b.right <= box.right),
          fit: Number(chip.dataset.waveChipFit ?? 0),
        });
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const seen = (width, withBadge) =>
      page.waitForFunction(([w, b]) => window.__chipSeen.filter((s) => s.width === w && (!b || s.badge)).length >= 3, [width, withBadge]);
    const shot = async (name) => {
      // A screenshot taken while the badge stands before and after it.
      for (let i = 0; i < 50; i++) {
        const has = () => page.evaluate(() => !!document.querySelector("[data-wave-chip-behind]"));
        if (!(await has())) continue;
        await page.locator("[data-chart-header]").screenshot({ path: join(ARTEFACTS, name) });
        if (await has()) return;
      }
    };
    for (const lang of ["zh", "en"]) {
      if (lang === "en") await chooseLanguage(page, "en");
      await page.click('[data-play="play"]');
      await page.waitForSelector('[data-desk-chip="playing"]');
      for (const width of [1440, 1280]) {
        await page.setViewportSize({ width, height: 900 });
        // What the chip shows once it has fitted itself to the new width.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await page.evaluate(() => (window.__chipSeen = []));
        await seen(width, true);
        await shot(`wave-chip-playing-${lang}-${width}.png`);
        const samples = await page.evaluate((w) => window.__chipSeen.filter((s) => s.width === w), width);
        assert.ok(samples.every((s) => s.leadWhole && /浪/.test(s.lead)), `${lang} ${width}: the wave is named whole: ${JSON.stringify(samples.find((s) => !s.leadWhole))}`);
        assert.ok(samples.every((s) => s.badgeWhole), `${lang} ${width}: the badge is whole: ${JSON.stringify(samples.find((s) => !s.badgeWhole))}`);
        const words = lang === "zh" ? /^落后 \d+ 根$/ : /^1 bar behind$|^\d+ bars behind$/;
        assert.ok(samples.some((s) => words.test(s.badge ?? "")), `${lang} ${width}: ${JSON.stringify(samples.slice(-3))}`);
      }
      await page.click('[data-play="pause"]');
      await page.waitForSelector('[data-desk-chip="ready"]');
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    await chooseLanguage(page, "zh");
    await context.close();
  },
};
