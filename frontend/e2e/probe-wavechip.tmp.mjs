// scratch probe (not committed)
import { launchChromium, startBackend, windowPage, openSampleAfresh, locateTime, chooseSpeed } from "./harness.mjs";
const share = Number(process.env.SHARE ?? 0.05);
const width = Number(process.env.W ?? 1440);
const lang = process.env.LANG_UI ?? "zh";
const out = process.env.OUT ?? "/tmp/wavechip";
const backend = await startBackend();
const browser = await launchChromium();
try {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript((lang) => { if (!sessionStorage.getItem("x")) { sessionStorage.setItem("x", "1"); localStorage.clear(); localStorage.setItem("tarvik-lang", lang); } }, lang);
  const logs = [];
  page.on("console", (m) => { if (m.type() === "error" || m.text().includes("[wave]")) logs.push(m.text()); });
  const sent = [];
  page.on("websocket", (ws) => ws.on("framesent", (f) => { if (typeof f.payload === "string" && f.payload.includes("jvr_wave_global_structure")) sent.push(f.payload.slice(0, 400)); }));
  await page.setViewportSize({ width, height: 900 });
  await page.goto(backend.origin + "/");
  await page.waitForFunction(() => !!window.__vdCommands);
  await page.evaluate(async (lang) => {
    const settings = await window.__vdCommands.callCommand("jvr_get_app_settings");
    await window.__vdCommands.callCommand("jvr_save_app_settings", { settings: { ...settings, lang } });
  }, lang);
  await page.goto(backend.origin + "/replay");
  await openSampleAfresh(page);
  const { firstMs, lastMs } = await page.evaluate(() => window.__vdDesk.getState().project);
  const at = new Date(firstMs + Math.round((lastMs - firstMs) * share)).toISOString().slice(0, 19);
  await locateTime(page, at);
  await page.waitForFunction(() => window.__vdDesk.getState().playState?.cursor > 0);
  const row = '[data-structure-row="elliottWave"]';
  await page.click("[data-open-indicators]");
  await page.click('[data-indicator-tab="structure"]');
  await page.waitForSelector(row);
  if ((await page.getAttribute(row, "data-wave-status")) === "disabled") await page.click('[data-structure-add="elliottWave"]');
  console.log("step waves"); await page.waitForFunction((sel) => ["ready", "degraded", "empty"].includes(document.querySelector(sel)?.dataset.waveStatus), row).catch(async (e) => { console.log("status", await page.getAttribute(row, "data-wave-status")); throw e; });
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.__vdWave.getView().global !== null || window.__vdWave.getView().globalFailure, null, { timeout: 60000 }).catch(() => {});
  const v = await page.evaluate(() => ({ g: !!window.__vdWave.getView().global, f: window.__vdWave.getView().globalFailure ?? null, cursor: window.__vdDesk.getState().playState.cursor }));
  console.log("share", share, JSON.stringify(v), "logs", logs.slice(0, 3), "sent", sent.length, sent[0]?.match(/"cursorTimeMs":[^,]*/)?.[0]);
  await page.screenshot({ path: `${out}/global-${share}-${lang}.png` });
  if (process.env.PLAY) {
    await chooseSpeed(page, 100);
    await page.click('[data-play="play"]');
    await page.evaluate(() => {
      window.__chipSeen = [];
      const note = () => {
        const b = document.querySelector("[data-wave-chip-behind]");
        const lead = document.querySelector("[data-wave-chip-lead]");
        if (!lead) return;
        const fit = document.querySelector("[data-wave-chip]").dataset.waveChipFit;
        if (!b) { if (fit === "4") window.__fit3 = (window.__fit3 ?? 0) + 1; if (window.__fit3 > 30) window.__chipSeen.push({ fit, lead: lead.getBoundingClientRect().width, chip: document.querySelector("[data-wave-chip]").getBoundingClientRect().width }); return; }
        window.__chipSeen.push({ fit: document.querySelector("[data-wave-chip]").dataset.waveChipFit, lead: lead.getBoundingClientRect().width, leadText: lead.textContent, behind: b.textContent, bw: b.getBoundingClientRect().width, clipped: b.scrollWidth > b.clientWidth + 1, chip: document.querySelector("[data-wave-chip]").getBoundingClientRect().width });
        if (window.__chipSeen.length === 3) window.__shot = true;
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await page.waitForFunction(() => window.__chipSeen.length >= 3, null, { timeout: 120000 });
    const m = await page.evaluate(() => window.__chipSeen.slice(0, 5));
    for (let i = 0; i < 40; i++) {
      const before = await page.evaluate(() => !!document.querySelector("[data-wave-chip-behind]"));
      await page.locator("[data-chart-header]").screenshot({ path: `${out}/playing-header-${width}-${lang}.png` });
      const after = await page.evaluate(() => !!document.querySelector("[data-wave-chip-behind]"));
      if (before && after) { console.log("shot with badge"); break; }
    }
    await page.click('[data-play="pause"]');
    console.log("playing", width, lang, JSON.stringify(m));
    await page.screenshot({ path: `${out}/playing-${width}-${lang}.png` });
    await page.locator("[data-chart-header]").screenshot({ path: `${out}/paused-header-${width}-${lang}.png` });
  }
  await context.close();
} finally {
  await browser.close();
  await backend.stop?.();
}
