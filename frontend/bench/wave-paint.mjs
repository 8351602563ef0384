// Page benchmark of one wave paint against the chart's own redraw (not part of the test run):
//   node bench/wave-paint.mjs
// One chart of 300 visible bars at 1200 × 800; per round the chart library renders the same
// viewport into a canvas (its screenshot path draws every pane), then the wave layer paints
// 2,000 segments and 1,500 labels over it (goal: at most 6 ms of a 16.7 ms frame). Medians of
// 40 rounds after 10 warm-up rounds, timed inside the page; the harness is a production build.
import { launchChromium } from "../e2e/harness.mjs";
import { startChartHarness } from "../e2e/chart/server.mjs";

const harness = await startChartHarness({ production: true, page: "bench/wave-paint.html" });
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  await page.goto(harness.url);
  await page.waitForFunction(() => typeof window.__run === "function");
  await page.evaluate(() => window.__run(10));
  const r = await page.evaluate(() => window.__run(40));
  const load = (await import("node:os")).loadavg()[0].toFixed(1);
  console.log(`chart redraw of the viewport  ${r.chartRedrawMs.toFixed(2)} ms`);
  console.log(`wave paint (painter + canvas) ${r.wavePaintMs.toFixed(2)} ms (painter alone ${r.painterOnlyMs.toFixed(2)} ms)`);
  console.log(`ratio wave / chart ${(r.wavePaintMs / r.chartRedrawMs).toFixed(2)}; load average ${load}`);
} finally {
  await browser.close();
  await harness.stop();
}
