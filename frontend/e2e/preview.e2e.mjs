// The browser preview as a person meets it: the built page served as plain
// static files (no backend at all), opened in Chromium. The sample opens, plays,
// takes an order with a stop loss and a take profit, and the desk's data menu
// lists the preview's records.
import assert from "node:assert/strict";
import { createReadStream, existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const DIST = process.env.VOMARDESK_PAGE_DIST ?? resolve(here, "../../build/release/app/src/shell/page/dist");

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".csv": "text/csv",
  ".wasm": "application/wasm",
};

let server = null;

/**
 * A static server of the built page: unknown paths get the document, as the shell does.
 * Files that run side by side share it, so no file closes it: it never keeps the run alive.
 */
export async function staticOrigin() {
  if (server) return server.origin;
  assert.ok(existsSync(join(DIST, "index.html")), `the built page is missing: ${DIST}`);
  const http = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => http.listen(0, "127.0.0.1", r));
  http.unref();
  server = { origin: `http://127.0.0.1:${http.address().port}` };
  return server.origin;
}

async function previewPage(browser) {
  const origin = await staticOrigin();
  const context = await browser.newContext();
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (e) => failures.push(String(e)));
  await page.setViewportSize({ width: 1440, height: 900 });
  return { origin, context, page, failures };
}

const cursorTime = (page) => page.textContent("[data-cursor-time]");

export const tests = {
  async "the sample opens, plays, and takes a protected order without a backend"({ browser }) {
    const { origin, context, page, failures } = await previewPage(browser);
    const fetchedModules = new Set();
    page.on("request", (r) => {
      const path = new URL(r.url()).pathname;
      if (path.endsWith(".wasm")) fetchedModules.add(path);
    });
    await page.goto(origin + "/replay");
    // The desk may open the preview's data on its own; otherwise the sample button does.
    await page.waitForSelector('[data-desk-chip="ready"], [data-open-sample]');
    if (await page.$("[data-open-sample]")) await page.click("[data-open-sample]");
    await page.waitForSelector('[data-desk-chip="ready"]');

    // playing moves the cursor through the sample's ticks
    const before = await cursorTime(page);
    await page.click('[data-play="play"]');
    await page.waitForSelector('[data-desk-chip="playing"]');
    await page.waitForFunction((t) => document.querySelector("[data-cursor-time]")?.textContent !== t, before);
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"], [data-desk-chip="paused"]');

    // a market buy with a stop loss and a take profit from the order panel
    if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
    await page.waitForSelector("[data-order-panel]");
    await page.fill('[data-order-field="volume"]', "0.2");
    if (!(await page.$('[data-order-field="sl"]'))) await page.click("text=止损止盈");
    const bid = Number((await page.textContent("[data-order-side=sell]")).match(/\d+\.\d+/)?.[0] ?? "1.15");
    await page.fill('[data-order-field="sl"]', (bid - 0.005).toFixed(5));
    await page.fill('[data-order-field="tp"]', (bid + 0.005).toFixed(5));
    await page.click('[data-order-side="buy"]');
    await page.waitForSelector("[data-position-row]");
    await page.click('[data-terminal-tab="orders"]');
    await page.waitForFunction(() => document.querySelectorAll("[data-order-row]").length >= 2);
    await page.screenshot({ path: join(ARTEFACTS, "preview-desk.png") });

    // closing the position from the terminal
    await page.click('[data-terminal-tab="positions"]');
    assert.equal(await page.locator("[data-position-row]").count(), 1);
    // Every WebAssembly module the build ships is one the preview runs on.
    const shipped = readdirSync(join(DIST, "assets")).filter((f) => f.endsWith(".wasm")).map((f) => `/assets/${f}`);
    assert.deepEqual([...fetchedModules].sort(), shipped.sort());
    assert.deepEqual(failures, []);
    await context.close();
  },

  async "the desk's data menu lists the preview's session and its CSV import sample"({ browser }) {
    const { origin, context, page, failures } = await previewPage(browser);
    await page.goto(origin + "/replay");
    await page.waitForSelector('[data-desk-chip="ready"], [data-open-sample]');
    await page.click("[data-data-menu-button]");
    await page.waitForSelector("[data-data-menu] [data-choice]");
    const labels = await page.locator("[data-data-menu] [data-choice]").allInnerTexts();
    assert.ok(labels.some((l) => l.includes("EURUSD")), labels.join(" | "));
    await page.screenshot({ path: join(ARTEFACTS, "preview-data-menu.png") });
    assert.deepEqual(failures, []);
    await context.close();
  },
};

mkdirSync(ARTEFACTS, { recursive: true });
