// Bringing data in browser mode, as a person on a machine without a display meets it:
// the printed address opened in a plain tab (no desktop bridge, no test hooks), files
// opened by typing their path, CSV imports that fail or succeed, My data with two imports
// of one symbol, the data center on a fresh data folder, the AI review, and a tab opened
// without the token.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { twoDayFixture } from "./fixtures.mjs";
import { openOnDesk, startBackend } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const stamp = (ms) => new Date(ms).toISOString().replace("T", " ").replace("Z", "").slice(0, 19);

/** A tick CSV of one tick a second for an hour from `startMs`; `badRow` (1-based data row) gets a price that is not a number. */
function tickCsv(name, { startMs = Date.UTC(2024, 2, 15, 8), badRow = 0 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-csv-"));
  const lines = ["DateTime,Bid,Ask,Volume"];
  for (let i = 0; i < 3600; i++) {
    const bid = (1.085 + Math.sin(i / 60) * 0.001).toFixed(5);
    lines.push(`${stamp(startMs + i * 1000)},${i + 1 === badRow ? "n/a" : bid},${(Number(bid) + 0.00012).toFixed(5)},1`);
  }
  const path = join(dir, name);
  writeFileSync(path, lines.join("\n") + "\n");
  return path;
}

/** A bar CSV of `rows` one-minute bars: each row becomes four ticks. */
function barCsv(name, rows) {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-csv-"));
  const lines = ["DateTime,Open,High,Low,Close,Volume"];
  const start = Date.UTC(2024, 2, 18);
  for (let i = 0; i < rows; i++) {
    const open = 1.085 + Math.sin(i / 30) * 0.002;
    const close = open + 0.0002 * Math.cos(i);
    const high = Math.max(open, close) + 0.0003;
    const low = Math.min(open, close) - 0.0003;
    lines.push([stamp(start + i * 60_000), open, high, low, close, 10].map((v) => (typeof v === "number" && v < 100 ? v.toFixed(5) : v)).join(","));
  }
  const path = join(dir, name);
  writeFileSync(path, lines.join("\n") + "\n");
  return path;
}

/** The printed address in a plain tab: browser mode exactly as a person opens it. */
async function browserTab(browser, backend, context = null) {
  const ctx = context ?? (await browser.newContext());
  // The page asks the maker's site for the public catalog; a test stays on loopback.
  await ctx.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  const page = await ctx.newPage();
  const english = [];
  page.on("console", (m) => m.text().includes("shell operation") && english.push(m.text()));
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.address);
  await page.waitForSelector("[data-app-frame]");
  return { context: ctx, page };
}

async function toDesk(page) {
  await page.click('[data-nav="/replay"]');
  await page.waitForSelector('[data-view="Replay"][data-restore-settled]');
}

/** The header's open button, answered by typing `path` into the page's own path dialog. */
async function typePath(page, path) {
  await page.click("[data-open-file]");
  const prompt = page.locator('[data-dialog="path-prompt"]');
  await prompt.waitFor();
  await prompt.locator("[data-path-input]").fill(path);
  await prompt.locator("[data-path-open]").click();
  await prompt.waitFor({ state: "detached" });
}

/** Imports `csv` through the typed path and the import dialog; waits for the result card. */
async function importCsv(page, csv) {
  await openOnDesk(page, async () => {
    await typePath(page, csv);
    await page.waitForSelector('[data-dialog="csv-import"]');
    await page.click("[data-csv-submit]");
    await page.waitForSelector("[data-csv-result]");
    await page.waitForSelector('[data-dialog="csv-import"]', { state: "detached" });
  });
}

const bodyText = (page) => page.evaluate(() => document.body.innerText);

/** The sidebar names the settings in English (as its tooltip when folded, as its label when not). */
const inEnglish = (page) =>
  page.waitForFunction(() => {
    const nav = document.querySelector('[data-nav="/settings"]');
    return nav?.getAttribute("title") === "Settings" || nav?.textContent === "Settings";
  });

export const tests = {
  async "a fresh data folder shows the built-in products in the data center before any refresh"({ browser, backend }) {
    const { context, page } = await browserTab(browser, backend);
    await page.click('[data-nav="/data-center"]');
    await page.waitForSelector('[data-view="data-center"]');
    await page.waitForSelector('[data-product="XAUUSD"][data-source="catalog"]');
    assert.equal(await page.locator("[data-product]").count(), 13);
    assert.ok(!(await bodyText(page)).includes("未找到匹配的数据"));

    // the desk's free practice card says why it offers only a refresh when the service is out of reach
    await page.click('[data-nav="/replay"]');
    await page.waitForSelector("[data-free-card]");
    assert.match(await (await page.waitForSelector("[data-free-unreachable]")).textContent(), /无法连接数据服务/);
    await context.close();
  },

  async "a typed path opens a tick file, refuses the wrong type and imports a CSV to the open desk"({ browser, backend }) {
    const { context, page } = await browserTab(browser, backend);
    await toDesk(page);

    // the wrong kind of file is refused in the dialog, before it reaches the backend
    await page.click("[data-open-file]");
    const prompt = page.locator('[data-dialog="path-prompt"]');
    assert.match(await prompt.locator("[data-path-accepts]").textContent(), /\.tickbin.*\.csv/);
    await prompt.locator("[data-path-input]").fill("/tmp/notes.txt");
    await prompt.locator("[data-path-input]").press("Enter");
    assert.match(await prompt.locator("[data-path-problem]").textContent(), /\.tickbin, \.csv/);
    await prompt.getByRole("button", { name: "取消" }).first().click();
    await prompt.waitFor({ state: "detached" });

    // a path the backend cannot open is its error, never the shell's English
    await typePath(page, "/nonexistent/folder/eurusd.tickbin");
    await page.waitForSelector("[data-notice]");
    const tickFile = twoDayFixture();
    const first = await openOnDesk(page, () => typePath(page, tickFile));
    assert.ok(first);

    const csv = barCsv("EURUSD bars M1.csv", 600);
    const second = await (async () => {
      await importCsv(page, csv);
      return new URL(page.url()).searchParams.get("projectId");
    })();
    assert.notEqual(second, first);
    // a bar file: the file's data rows (its header is no row) and the ticks written, each in its own word
    assert.equal((await page.textContent("[data-csv-result-counts]")).trim(), "源文件 600 行 · 写入 2,400 个 Tick");
    // a finished import is titled in the card's own colour, whatever its quality grade
    const colour = (sel) => page.$eval(sel, (el) => getComputedStyle(el).color);
    assert.equal(await colour("[data-csv-result] .font-semibold"), await colour("[data-csv-result-counts]"));
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "browser-mode-csv-result.png") });
    assert.ok(!(await bodyText(page)).includes("shell operation"));

    // My data counts the same ticks in the tick word, never as the file's rows
    await page.click('[data-nav="/my-data"]');
    const bars = page.locator("[data-asset-row]").filter({ hasText: "EURUSD bars M1.csv" });
    await bars.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll("[data-asset-row]")].some((r) => r.textContent.includes("2,400 个 Tick")));
    assert.ok(!(await bars.textContent()).includes("2,400 行"));
    await context.close();
  },

  async "a failed import tells its error once inside the dialog and leaves the desk as it was"({ browser, backend }) {
    const { context, page } = await browserTab(browser, backend);
    await toDesk(page);
    const opened = await openOnDesk(page, () => typePath(page, twoDayFixture()));
    const chip = await page.getAttribute("[data-desk-chip]", "data-desk-chip");
    const title = await page.textContent("[data-data-menu-button]");

    await typePath(page, tickCsv("eurusd broken.csv", { badRow: 3000 }));
    const dialog = page.locator('[data-dialog="csv-import"]');
    await dialog.waitFor();
    await page.click("[data-csv-submit]");
    const status = dialog.locator("[data-csv-status]");
    await status.waitFor();
    await page.waitForSelector("[data-csv-submit]:not([disabled])");
    const text = await status.textContent();
    assert.match(text, /^CSV 导入失败/);
    assert.equal(text.split("CSV 导入失败").length, 2, text);
    assert.ok(await status.isVisible());
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "browser-mode-csv-import-error.png") });

    await dialog.getByRole("button", { name: "取消" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(new URL(page.url()).searchParams.get("projectId"), opened);
    assert.equal(await page.getAttribute("[data-desk-chip]", "data-desk-chip"), chip);
    assert.equal(await page.textContent("[data-data-menu-button]"), title);
    assert.equal(await page.$("[data-notice]"), null);
    await context.close();
  },

  async "My data tells two imports of one symbol apart and opening one closes its dialog"({ browser, backend }) {
    const { context, page } = await browserTab(browser, backend);
    await toDesk(page);
    await importCsv(page, tickCsv("EURUSD march.csv", { startMs: Date.UTC(2024, 2, 15, 8) }));
    await page.click('[data-csv-result] button[aria-label="关闭导入结果"]');
    await importCsv(page, tickCsv("EURUSD april.csv", { startMs: Date.UTC(2024, 3, 10, 8) }));

    await page.click('[data-nav="/my-data"]');
    const view = page.locator('[data-view="my-data"]');
    await view.waitFor();
    await page.waitForFunction(() => document.querySelectorAll("[data-asset-source]").length >= 2);
    const sources = await view.locator("[data-asset-source]").allTextContents();
    assert.ok(sources.includes("来源 EURUSD april.csv") && sources.includes("来源 EURUSD march.csv"), sources.join(", "));
    const rows = await view.locator("[data-asset-row]").allTextContents();
    assert.ok(rows.some((r) => r.includes("2024.03.15")) && rows.some((r) => r.includes("2024.04.10")), rows.join("\n"));
    await view.locator("[data-asset-row]").filter({ hasText: "EURUSD april.csv" }).scrollIntoViewIfNeeded();
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "browser-mode-my-data-two-imports.png") });

    // "在此数据上新建复盘" from the details dialog: the desk opens with no dialog left over it
    const row = view.locator("[data-asset-row]").filter({ hasText: "EURUSD march.csv" });
    await row.locator("[data-asset-details]").click();
    await page.locator('[role="dialog"] [data-details-open]').click();
    await page.waitForSelector('[data-route="/replay"].contents [data-view="Replay"]');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));

    // the desk's data menu tells them apart by the same source names
    await page.click("[data-data-menu-button]");
    const imported = page.locator('[data-data-menu] [data-choice-group="imported"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-choice-group="imported"] [data-choice-source]').length >= 2);
    const menuSources = await imported.locator("[data-choice-source]").allTextContents();
    assert.ok(menuSources.includes("来源 EURUSD april.csv") && menuSources.includes("来源 EURUSD march.csv"), menuSources.join(", "));
    await page.screenshot({ path: join(ARTEFACTS, "browser-mode-data-menu-two-imports.png") });
    await context.close();
  },

  async "the AI review on the desk shows the error it gets back, at every window width"({ browser, backend }) {
    const { context, page } = await browserTab(browser, backend);
    await toDesk(page);
    assert.ok(await page.isDisabled('[data-ai-review="header"]'));
    await openOnDesk(page, () => typePath(page, twoDayFixture()));
    const review = async (shot = null) => {
      const error = await page.waitForSelector('[data-dialog="ai-review"] [data-ai-review-error]');
      assert.match(await error.textContent(), /AI\.FEATURE_DISABLED: 智能复盘内置版正在准备中/);
      if (shot) {
        mkdirSync(ARTEFACTS, { recursive: true });
        await page.screenshot({ path: join(ARTEFACTS, shot) });
      }
      await page.click('[data-dialog="ai-review"] button[aria-label="关闭 AI 复盘"]');
      await page.waitForSelector('[data-dialog="ai-review"]', { state: "detached" });
    };
    await page.click('[data-ai-review="header"]');
    await review();

    // where the header has no room for it, the analysis window offers it
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForSelector('[data-ai-review="header"]', { state: "hidden" });
    await page.click("[data-open-analysis]");
    await page.click('[data-analysis-dialog] [data-ai-review="analysis"]');
    await review("browser-mode-ai-review-1280.png");
    await context.close();
  },

  async "English and the page's preferences survive a restart of the application"({ browser }) {
    let backend = await startBackend();
    const context = await browser.newContext();
    try {
      const { page } = await browserTab(browser, backend, context);
      await page.click('[data-nav="/settings"]');
      await page.waitForFunction(() => document.querySelector("[data-settings-status]")?.textContent === "已保存");
      await page.locator("[data-settings-lang]").selectOption("en");
      await page.locator("[data-settings-save]").click();
      await page.waitForFunction(() => !document.querySelector("[data-settings-save]:not([disabled])"));
      // A preference the page alone keeps: the sidebar folded.
      const folded = await page.getAttribute("[data-sidebar]", "data-collapsed");
      await page.click("[data-sidebar-toggle]");
      await page.waitForFunction((was) => document.querySelector("[data-sidebar]")?.getAttribute("data-collapsed") !== was, folded);
      const kept = await page.getAttribute("[data-sidebar]", "data-collapsed");
      await page.close();

      const { origin, folder } = backend;
      await backend.stop({ keepFolder: true });
      backend = await startBackend({ folder });
      // The same page origin, so what the browser stored for it is there; a new token all the same.
      assert.equal(backend.origin, origin);
      const again = await browserTab(browser, backend, context);
      await inEnglish(again.page);
      assert.equal(await again.page.getAttribute("[data-sidebar]", "data-collapsed"), kept);
      mkdirSync(ARTEFACTS, { recursive: true });
      await again.page.screenshot({ path: join(ARTEFACTS, "browser-mode-restart-english.png") });

      // A browser that has stored nothing for the page (another browser, a cleared profile) starts in English too.
      const fresh = await browserTab(browser, backend);
      await inEnglish(fresh.page);
      assert.equal(await fresh.page.evaluate(() => localStorage.getItem("tarvik-lang")), "en");
      await fresh.context.close();
    } finally {
      await context.close();
      await backend.stop();
    }
  },

  async "a tab without the token shows only its message and leaves storage untouched"({ browser, backend }) {
    const { context, page } = await browserTab(browser, backend);
    await toDesk(page);
    await openOnDesk(page, () => typePath(page, twoDayFixture()));
    // The real tab has saved what it restores from. Once it is closed, a page of the origin
    // that runs no script reads the storage before and after the tokenless tab.
    await page.close();
    await context.route(`${backend.origin}/storage-probe`, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>probe</title>" }));
    const probe = await context.newPage();
    await probe.goto(`${backend.origin}/storage-probe`);
    const storage = () => probe.evaluate(() => JSON.stringify(Object.entries(localStorage).sort()));
    const before = await storage();
    assert.ok(before.includes("vomar.replay.lastOpenTarget"), before.slice(0, 200));

    const bare = await context.newPage();
    await bare.goto(backend.origin + "/replay");
    const message = await bare.waitForSelector("[data-token-missing]");
    assert.match(await message.textContent(), /终端打印的完整地址/);
    await bare.waitForLoadState("networkidle");
    assert.equal(await bare.$("[data-app-frame]"), null);
    assert.equal(await bare.$('[data-view="Replay"]'), null);
    assert.equal(await bare.evaluate(() => sessionStorage.length), 0);
    await bare.close();
    assert.equal(await storage(), before);
    await context.close();
  },
};
