// Page benchmark of the candle chart (not part of the test run):
//   node bench/chart-frames.mjs
// 1. Frame time while playing at top speed with 18,000 M1 bars loaded: every
//    animation frame delivers a batch of 256 ticks (the backend's largest
//    batch), 20 or 100 ticks per one-minute bar, with the pane following the
//    newest bar. Chromium runs with its frame rate uncapped, so a frame takes
//    as long as its work and not a 60 Hz slot (goal: playing p95 below 16 ms).
//    The reference is idle frames (the same pane, no ticks) taken just before
//    each case in the same run; the page's own work per frame (merge, render,
//    series update) is reported beside it.
// 2. Time to switch the timeframe to one already in the page's cache, from the
//    switch until the pane has committed the bars. Baseline: the same switch
//    to a timeframe that is not cached (the in-page backend answers at once).
// Timing is taken inside the page; the harness is a production build.
// CHART_BENCH_PROFILE=<file prefix> writes a CPU profile of each playing case;
// CHART_BENCH_PLAYING_ONLY=1 leaves out the timeframe switch.
import { writeFileSync } from "node:fs";
import { launchChromium } from "../e2e/harness.mjs";
import { mainThreadCpuPerFrame } from "./frameTrace.mjs";
import { startChartHarness } from "../e2e/chart/server.mjs";

const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const fmt = (v) => v.toFixed(2);

const profilePrefix = process.env.CHART_BENCH_PROFILE;
async function startProfile(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
  return {
    async stop(file) {
      const { profile } = await cdp.send("Profiler.stop");
      writeFileSync(file, JSON.stringify(profile));
      await cdp.detach();
    },
  };
}

const harness = await startChartHarness({ production: true, minify: !profilePrefix });
// Both switches are needed; Chromium then paces frames by their work alone (while something changes).
const UNCAPPED = ["--disable-frame-rate-limit", "--disable-gpu-vsync"];
const browser = await launchChromium(UNCAPPED);
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
  const page = await context.newPage();
  await page.goto(harness.url);
  await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]')?.dataset.barCount === "6000");

  // Timeframe switch from the cache (M5 shown, M1/M15 prefetched after 600 ms).
  await page.waitForTimeout(1500);
  const switchTimes = { cached: [], uncached: [] };
  for (let round = 0; round < (process.env.CHART_BENCH_PLAYING_ONLY ? 0 : 8); round++) {
    for (const [tf, kind] of [
      ["15m", "cached"],
      ["5m", "cached"],
    ]) {
      const ms = await page.evaluate(async (tf) => {
        const done = window.__chart.nextFullSet();
        window.__chart.set({ timeframe: tf });
        return done;
      }, tf);
      switchTimes[kind].push(ms);
      await page.waitForTimeout(150);
    }
    // Baseline: a reload clears the cache, so the next switch must load.
    await page.evaluate(() => window.__chart.set({ reloadKey: Date.now() }));
    await page.waitForTimeout(150);
    const ms = await page.evaluate(async () => {
      const done = window.__chart.nextFullSet();
      window.__chart.set({ timeframe: "30m" });
      return done;
    });
    switchTimes.uncached.push(ms);
    await page.evaluate(() => window.__chart.set({ timeframe: "5m" }));
    await page.waitForTimeout(1200);
  }

  // 18,000 M1 bars, then play.
  await page.evaluate(() => window.__chart.set({ timeframe: "1m" }));
  await page.waitForFunction(() => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === "6000");
  for (const n of [12000, 18000]) {
    await page.evaluate(() => window.__chart.controller().loadEarlier());
    await page.waitForFunction((n) => document.querySelector('[data-candle-chart="primary"]').dataset.barCount === String(n), n);
  }
  await page.evaluate(() => window.__chart.set({ playing: true }));
  await page.waitForTimeout(300);
  const idleFrames = async () => (await page.evaluate(() => window.__chart.play(240, 0, 0))).slice(10);
  // 20 ticks a bar is about 13 new bars a frame; 100 ticks a bar (a busy M1 market) about 2.5.
  let minute = 60 * 1440 - 1;
  for (const ticksPerBar of [20, 100]) {
    const idle = await idleFrames();
    if (pct(idle, 50) > 8) console.log(`  warning: idle frames take ${fmt(pct(idle, 50))} ms, the frame rate looks capped`);
    const profiler = profilePrefix ? await startProfile(page) : null;
    const frames = await page.evaluate(([i, k]) => window.__chart.play(600, 256, i, k), [minute * ticksPerBar, ticksPerBar]);
    if (profiler) await profiler.stop(`${profilePrefix}-${ticksPerBar}.cpuprofile`);
    minute += Math.ceil((600 * 256) / ticksPerBar) + 1;
    const work = (await page.evaluate(() => window.__chart.work)).slice(10);
    const full = (await page.evaluate(() => window.__chart.fullSetFrames)).slice(10);
    const withSet = frames.slice(10).filter((_, k) => full[k]);
    const without = frames.slice(10).filter((_, k) => !full[k]);
    const played = frames.slice(10);
    const stats = await page.evaluate(() => {
      const el = document.querySelector('[data-candle-chart="primary"]');
      return { bars: el.dataset.barCount, fullSets: el.dataset.fullSets, tailUpdates: el.dataset.lastBarUpdates };
    });
    console.log(`playing, 18,000 M1 bars, 256 ticks per frame, ${ticksPerBar} ticks per bar (${played.length} frames; pane counters ${JSON.stringify(stats)})`);
    console.log(`  idle frames just before, ms: median ${fmt(pct(idle, 50))}, p95 ${fmt(pct(idle, 95))}`);
    console.log(`  playing frame time ms: median ${fmt(pct(played, 50))}, p95 ${fmt(pct(played, 95))}, max ${fmt(Math.max(...played))}`);
    console.log(`  playing / idle: median ${fmt(pct(played, 50) / pct(idle, 50))}, p95 ${fmt(pct(played, 95) / pct(idle, 95))}`);
    if (withSet.length) console.log(`  frames with a full series set: ${withSet.length}, median ${fmt(pct(withSet, 50))}; the others median ${fmt(pct(without, 50))}, p95 ${fmt(pct(without, 95))}`);
    const cpuIdle = (await mainThreadCpuPerFrame(page, () => page.evaluate(() => window.__chart.play(120, 0, 0)), ["chart-frame"]))["chart-frame"];
    const cpuPlaying = (await mainThreadCpuPerFrame(page, () => page.evaluate(([i, k]) => window.__chart.play(300, 256, i, k), [minute * ticksPerBar, ticksPerBar]), ["chart-frame"]))["chart-frame"];
    minute += Math.ceil((300 * 256) / ticksPerBar) + 1;
    if (cpuPlaying.length) {
      console.log(`  main-thread CPU per frame ms (traced): idle median ${fmt(pct(cpuIdle, 50))}, p95 ${fmt(pct(cpuIdle, 95))}; playing median ${fmt(pct(cpuPlaying, 50))}, p95 ${fmt(pct(cpuPlaying, 95))}`);
    }
    console.log(`  batch handling ms (merge, render, series update): median ${fmt(pct(work, 50))}, p95 ${fmt(pct(work, 95))}`);
  }
  if (switchTimes.cached.length) {
    console.log(`timeframe switch ms (switch to committed bars):`);
    console.log(`  from cache: median ${fmt(pct(switchTimes.cached, 50))}, p95 ${fmt(pct(switchTimes.cached, 95))}`);
    console.log(`  baseline, not cached: median ${fmt(pct(switchTimes.uncached, 50))}, p95 ${fmt(pct(switchTimes.uncached, 95))}`);
  }
  await context.close();
} finally {
  await browser.close();
  await harness.stop();
}
