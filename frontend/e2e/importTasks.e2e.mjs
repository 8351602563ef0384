// The CSV import tasks as a person handles them with the real backend: a long
// import is stopped from the task panel or from the import dialog, its details
// read, then continued, cleaned up and deleted from My data.
import assert from "node:assert/strict";
import { closeSync, mkdirSync, mkdtempSync, openSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deskPicking } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

/**
 * A tick CSV long enough that its import is still reading when the user
 * reaches the stop button: one tick every 100 ms for about four days.
 */
function longCsv(name) {
  const path = join(mkdtempSync(join(tmpdir(), "vomardesk-tasks-")), name);
  const fd = openSync(path, "w");
  writeSync(fd, "DateTime,Bid,Ask,Volume\n");
  const start = Date.UTC(2024, 2, 11);
  const batch = [];
  for (let i = 0; i < 3_000_000; i++) {
    const t = new Date(start + i * 100).toISOString().replace("T", " ").replace("Z", "");
    const bid = 1.085 + Math.sin(i / 600) * 0.001;
    batch.push(`${t},${bid.toFixed(5)},${(bid + 0.00012).toFixed(5)},1`);
    if (batch.length === 50_000) {
      writeSync(fd, batch.join("\n") + "\n");
      batch.length = 0;
    }
  }
  if (batch.length) writeSync(fd, batch.join("\n") + "\n");
  closeSync(fd);
  return path;
}

/** The desk with a long CSV being imported under `symbol`, the dialog's stop button ready. */
async function importing(browser, backend, symbol) {
  const { context, page } = await deskPicking(browser, backend, longCsv(`${symbol.toLowerCase()} ticks.csv`));
  page.on("dialog", (d) => d.accept());
  await page.click("[data-open-file]");
  await page.waitForSelector('[data-dialog="csv-import"]');
  await page.fill("[data-csv-symbol]", symbol);
  await page.click("[data-csv-submit]");
  await page.waitForSelector("[data-csv-stop]:not([disabled])");
  return { context, page };
}

/** The task row of `symbol` in My data. */
const taskRow = (page, symbol) => page.locator("[data-csv-task]", { hasText: symbol });

async function waitForNotice(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.querySelector("[data-my-data-notice]")?.textContent ?? ""), pattern.source);
}

/** Reads the details of a stopped task, then cleans it up when offered and deletes it. */
async function cleanUpAndDelete(page, symbol) {
  const row = taskRow(page, symbol);
  await row.locator("[data-task-details]:not([disabled])").click();
  await row.locator("[data-task-detail-box]").waitFor();
  assert.match(await row.locator('[data-task-note="下一步"]').textContent(), /任务已停止/);
  assert.match(await row.locator("[data-task-detail-box]").textContent(), /时区偏移0 分钟/);
  if (await row.locator('[data-task-action="cleanup"]').count()) {
    await row.locator('[data-task-action="cleanup"]:not([disabled])').click();
    await waitForNotice(page, /已清理|清理/);
  }
  await row.locator('[data-task-action="delete"]:not([disabled])').click();
  await waitForNotice(page, /^已删除导入任务/);
  await row.waitFor({ state: "detached" });
}

/** A short tick CSV: one tick a second for an hour. */
function shortCsv(name) {
  const path = join(mkdtempSync(join(tmpdir(), "vomardesk-tasks-")), name);
  const lines = ["DateTime,Bid,Ask,Volume"];
  const start = Date.UTC(2024, 4, 6, 8);
  for (let i = 0; i < 3600; i++) {
    const bid = 1.27 + Math.sin(i / 60) * 0.001;
    lines.push(`${new Date(start + i * 1000).toISOString().replace("T", " ").replace("Z", "")},${bid.toFixed(5)},${(bid + 0.0001).toFixed(5)},1`);
  }
  const fd = openSync(path, "w");
  writeSync(fd, lines.join("\n") + "\n");
  closeSync(fd);
  return path;
}

/** Stops the running import from its dialog at once, then closes the dialog and opens My data. */
async function stopFromDialog(page) {
  await page.click("[data-csv-stop]");
  await page.waitForFunction(() => /停止/.test(document.querySelector("[data-csv-status]")?.textContent ?? ""));
  await page.waitForSelector("[data-csv-submit]:not([disabled])");
  await page.click('[data-dialog="csv-import"] >> text=取消');
  await page.waitForSelector('[data-dialog="csv-import"]', { state: "detached" });
  await page.click('[data-nav="/my-data"]');
}

export const needs = {
  "an import stopped from its dialog is read, cleaned up and deleted in the task panel": [
    "jvr_import_csv", "jvr_cancel_csv_import_task", "jvr_cleanup_csv_import_task", "jvr_delete_csv_import_task",
  ],
  "an import stopped from its dialog is continued from the task panel": ["jvr_import_csv", "jvr_cancel_csv_import_task", "jvr_resume_csv_import_task"],
  "an imported file's details dialog generates its health report": [
    "jvr_import_csv", "jvr_list_local_data_files_quick", "jvr_get_local_data_health_cache", "jvr_generate_local_data_health_cache",
  ],
};

export const tests = {
  // The dialog holds the desk while it imports, so the stop a person can reach is the dialog's own.
  async "an import stopped from its dialog is read, cleaned up and deleted in the task panel"({ browser, backend }) {
    const { context, page } = await importing(browser, backend, "STOPCLEAN");
    await stopFromDialog(page);
    const row = taskRow(page, "STOPCLEAN");
    await row.waitFor();
    assert.equal(await row.getAttribute("data-task-status"), "cancelled");
    assert.match(await row.textContent(), /已停止/);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "my-data-stopped-task.png"), fullPage: true });
    await cleanUpAndDelete(page, "STOPCLEAN");
    await context.close();
  },

  async "an import stopped from its dialog is continued from the task panel"({ browser, backend }) {
    const { context, page } = await importing(browser, backend, "STOPRESUME");
    await stopFromDialog(page);
    const row = taskRow(page, "STOPRESUME");
    await row.locator('[data-task-action="resume"]:not([disabled])').click();
    await waitForNotice(page, /^STOPRESUME 导入已完成：写入 3000000 个 Tick。$/);
    await page.waitForFunction(() => [...document.querySelectorAll('[data-csv-task][data-task-status="completed"]')].some((r) => r.textContent.includes("STOPRESUME")));
    await context.close();
  },

  async "an imported file's details dialog generates its health report"({ browser, backend }) {
    const { context, page } = await deskPicking(browser, backend, shortCsv("gbpusd hour.csv"));
    await page.click("[data-open-file]");
    await page.waitForSelector('[data-dialog="csv-import"]');
    await page.fill("[data-csv-symbol]", "HEALTHGBP");
    await page.click("[data-csv-submit]");
    await page.waitForSelector('[data-dialog="csv-import"]', { state: "detached" });
    await page.click('[data-nav="/my-data"]');
    const asset = page.locator("[data-asset-row]", { hasText: "HEALTHGBP" });
    await asset.locator("[data-asset-details]:not([disabled])").click();
    const dialog = '[data-dialog="local-data-details"]';
    await page.waitForSelector(`${dialog} [data-details-generate], ${dialog} [data-details-counters]`);
    if (await page.locator(`${dialog} [data-details-generate]`).count()) {
      assert.match(await page.textContent(`${dialog} [data-details-generate]`), /深度质检报告尚未生成/);
      await page.click(`${dialog} [data-details-check]:not([disabled])`);
    }
    await page.waitForSelector(`${dialog} [data-details-counters]`);
    assert.match(await page.textContent(`${dialog} [data-details-counters]`), /数据缺口\s*\d+ 处/);
    assert.match(await page.textContent(dialog), /HEALTHGBP 数据质量/);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "my-data-health-report.png") });
    await page.click(`${dialog} >> text=关闭`);
    await context.close();
  },
};
