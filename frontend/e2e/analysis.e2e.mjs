// End-to-end flows of the desk's analysis dialog against the browser mode with the real backend.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buyWhilePlaying, callForProject, windowPage } from "./harness.mjs";
import { FIXTURE_START, writeTickFile } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_project_health"];
const TRADE = [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_play", "jvr_pause", "jvr_set_speed", "jvr_place_market_order", "jvr_close_position"];

export const needs = {
  "a closed trade without plan or review shows in the discipline check, the timeline and the export": TRADE,
  "the tools tab shows the data health of the open file and exports diagnostics": [...OPEN, "jvr_export_diagnostics"],
  "the dialog moves by its header, keeps its place and closes": OPEN,
};

function secondsFixture() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-analysis-"));
  return writeTickFile(join(dir, "eurusd.tickbin"), { startMs: FIXTURE_START, count: 20_000, stepMs: 1000 });
}

async function openDesk(browser, backend) {
  const { context, page } = await windowPage(browser, backend);
  const fixture = secondsFixture();
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
    if (!sessionStorage.getItem("vd-e2e-started")) {
      localStorage.clear();
      sessionStorage.setItem("vd-e2e-started", "1");
    }
  }, fixture);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await page.click("[data-open-file]");
  await page.waitForSelector('[data-desk-chip="ready"]');
  return { context, page };
}

async function openAnalysis(page, tab) {
  await page.click("[data-open-analysis]");
  await page.waitForSelector("[data-analysis-dialog]");
  if (tab) await page.click(`[data-analysis-tab="${tab}"]`);
  await page.waitForSelector(`[data-analysis-body="${tab ?? "report"}"]`);
}

const call = callForProject;

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

export const tests = {
  async "a closed trade without plan or review shows in the discipline check, the timeline and the export"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    // A trade placed without a plan.
    const positionId = await buyWhilePlaying(page, FIXTURE_START);
    await call(page, "jvr_close_position", { positionId });
    // The close review offers itself; the trader puts it off.
    await page.waitForSelector('[data-dialog="close-review"]', { timeout: 15_000 });
    await page.evaluate(() => window.__vdDesk.playPause());
    await page.click("[data-review-later]");
    await page.waitForSelector('[data-dialog="close-review"]', { state: "detached" });

    await openAnalysis(page, "audit");
    assert.equal(await page.textContent("[data-analysis-title]"), "纪律诊断");
    await page.waitForSelector("[data-discipline] [data-issue]");
    assert.deepEqual(await texts(page, "[data-discipline] [data-issue-title]"), ["交易缺少开仓计划", "平仓后缺少复盘"]);
    assert.deepEqual(await page.$$eval("[data-discipline] [data-issue]", (els) => els.map((e) => e.dataset.issue)), ["high", "medium"]);
    assert.match(await page.textContent('[data-analysis-tab="audit"]'), /纪律诊断\s*2$/);
    const actions = await texts(page, "[data-timeline] [data-event] td:nth-child(2) .font-medium");
    assert.ok(actions.includes(`平仓 #${positionId}`) && actions.includes(`开仓 #${positionId}`), actions.join(" | "));
    assert.ok(actions.indexOf(`平仓 #${positionId}`) < actions.indexOf(`开仓 #${positionId}`), actions.join(" | "));
    // Newest first: the desk's time format sorts as text.
    const times = await texts(page, "[data-timeline] [data-event] td:first-child");
    assert.deepEqual(times, [...times].sort().reverse());
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "analysis-audit.png") });

    await page.click('[data-analysis-tab="tools"]');
    await page.waitForSelector("[data-export-trades]:not([disabled])");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-export-trades]")]);
    assert.match(download.suggestedFilename(), /^EURUSD_\d+\.csv$/);
    const lines = readFileSync(await download.path(), "utf8").split("\n");
    const closed = await page.evaluate(() => window.__vdDesk.getState().account.positions.filter((p) => p.closedAtMs != null).length);
    assert.equal(lines[0], "方向,手数,开仓价,平仓价,开仓时间,平仓时间,已实现盈亏");
    assert.equal(lines.length, closed + 1);
    assert.match(lines[1], /^买入,0\.1,\d+\.\d+,\d+\.\d+,2024-03-15 00:\d\d:\d\d\.\d{3},2024-03-15 00:\d\d:\d\d\.\d{3},-?\d+(\.\d+)?$/);

    // The report computes from the same trade: key figures, then the quality ranking.
    await page.click('[data-analysis-tab="report"]');
    await page.waitForSelector('[data-report-panel="overview"]');
    assert.equal(await page.textContent('[data-cell="总交易数"] dd'), String(closed));
    assert.equal(await page.textContent('[data-cell="计划执行"] dd'), "0/0");
    await page.click('[data-analysis-tab="reportQuality"]');
    await page.waitForSelector('[data-report-panel="quality"]');
    const ranked = await texts(page, "[data-ranked-issue] .font-medium");
    assert.deepEqual(ranked, ["交易缺少开仓计划", "平仓后缺少复盘"]);
    await page.screenshot({ path: join(ARTEFACTS, "analysis-report-quality.png") });
    await page.click('[data-analysis-tab="reportExport"]');
    const [html] = await Promise.all([page.waitForEvent("download"), page.click('[data-report-export="导出 HTML 报告"]')]);
    assert.equal(html.suggestedFilename(), "EURUSD-report.html");
    const page2 = await context.newPage();
    await page2.setContent(readFileSync(await html.path(), "utf8"));
    assert.equal(await page2.title(), "EURUSD — Vomardesk报告");
    assert.equal(await page2.textContent("h1"), "EURUSD");
    assert.ok((await page2.content()).includes(`订单记录（`), "orders section");
    await page2.screenshot({ path: join(ARTEFACTS, "analysis-report-html.png"), fullPage: true });
    const [orders] = await Promise.all([page.waitForEvent("download"), page.click('[data-report-export="导出订单 CSV"]')]);
    const orderLines = readFileSync(await orders.path(), "utf8").split("\n");
    assert.ok(orderLines[0].startsWith("\uFEFF订单ID,类型,方向,状态"));
    assert.ok(orderLines.length >= 3, orderLines.join(" | "));
    await context.close();
  },

  async "the tools tab shows the data health of the open file and exports diagnostics"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    await openAnalysis(page, "tools");
    await page.waitForFunction(() => /\d/.test(document.querySelector("[data-health-score]")?.textContent ?? ""));
    assert.match(await page.textContent("[data-health-bars]"), /^\d+$/);
    assert.ok((await page.$$("[data-health-note]")).length >= 1);
    // Refresh asks again; the button says so while it waits.
    await page.click("[data-health-refresh]");
    await page.waitForSelector("[data-health-refresh]:not([disabled])");
    await page.click("[data-export-diagnostics]");
    await page.waitForSelector("[data-diagnostics]");
    assert.match(await page.textContent("[data-diagnostics]"), /诊断包：.+错误 \d+ \/ 日志 \d+/);
    // A bookmark added from the tools shows with its cursor.
    await page.click("[data-add-bookmark]");
    await page.waitForSelector("[data-bookmark]");
    assert.match(await page.textContent("[data-bookmark]"), /^#\d+标记 1×$/);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "analysis-tools.png") });
    await context.close();
  },

  async "the dialog moves by its header, keeps its place and closes"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    await openAnalysis(page);
    assert.equal(await page.textContent("[data-analysis-title]"), "报告");
    const before = await page.$eval("[data-analysis-dialog]", (el) => el.getBoundingClientRect().toJSON());
    await page.mouse.move(before.x + 200, before.y + 20);
    await page.mouse.down();
    await page.mouse.move(before.x + 150, before.y + 60, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => localStorage.getItem("tarvik-analysis-dialog-rect-v1") !== null);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tarvik-analysis-dialog-rect-v1")));
    assert.equal(Math.round(stored.x), Math.round(before.x - 50));
    assert.equal(Math.round(stored.y), Math.round(before.y + 40));
    await page.click("[data-analysis-close]");
    await page.waitForSelector("[data-analysis-dialog]", { state: "detached" });
    // Opened again, it comes back where it was left.
    await openAnalysis(page);
    const after = await page.$eval("[data-analysis-dialog]", (el) => el.getBoundingClientRect().toJSON());
    assert.equal(Math.round(after.x), Math.round(stored.x));
    await context.close();
  },
};
