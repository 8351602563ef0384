// My data as a person meets it: from the sidebar, the local data assets are
// listed with their summary; a note is written and saved; a missing-data link
// narrows the list; an asset starts a fresh replay on the desk.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deskPicking, openOnDesk } from "./harness.mjs";
import { FIXTURE_START, writeTickFile } from "./fixtures.mjs";
import { staticOrigin } from "./preview.e2e.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

async function screenshot(page, name) {
  mkdirSync(ARTEFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTEFACTS, name), fullPage: true });
}

export const needs = {
  "an asset opened in the real backend starts a fresh replay on the desk": ["jvr_list_local_data_files_quick", "jvr_list_local_data_files", "jvr_open_tickbin_fresh"],
};

export const tests = {
  async "the preview's local data is listed, noted and filtered from the sidebar"({ browser }) {
    const origin = await staticOrigin();
    const context = await browser.newContext();
    const page = await context.newPage();
    const failures = [];
    page.on("pageerror", (e) => failures.push(String(e)));
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(origin + "/");
    await page.click('[data-nav="/my-data"]');
    await page.waitForSelector("[data-asset-row]");
    assert.match(await page.textContent('[data-view="my-data"] h1'), /我的数据/);
    assert.match(await page.textContent("[data-my-data-summary]"), /品种/);

    // a note on the first asset
    await page.click("[data-asset-row] [data-asset-note]");
    await page.fill("[data-note-text]", "  黄金主源导入  ");
    assert.equal(await page.textContent("[data-note-save]"), "保存备注");
    await page.click("[data-note-save]");
    await page.waitForFunction(() => document.querySelector("[data-my-data-notice]")?.textContent === "备注已保存。");
    await page.waitForFunction(() => [...document.querySelectorAll("[data-asset-note]")].some((b) => b.textContent.includes("黄金主源导入")));
    await screenshot(page, "my-data.png");

    // the details of an asset: its state and its quality report from the cache
    await page.click("[data-asset-row] [data-asset-details]");
    await page.waitForSelector('[data-dialog="local-data-details"] [data-details-counters]');
    assert.match(await page.textContent('[data-dialog="local-data-details"]'), /数据缺口/);
    await screenshot(page, "my-data-details.png");
    await page.click('[data-dialog="local-data-details"] >> text=关闭');
    await page.waitForSelector('[data-dialog="local-data-details"]', { state: "detached" });

    // the import tasks: a failed one's details are read, it is cleaned up, then deleted
    await page.goto(origin + "/my-data?csvTaskStates=all");
    await page.waitForSelector('[data-task-status="failed"] [data-task-details]:not([disabled])');
    await page.click('[data-task-status="failed"] [data-task-details]');
    const box = '[data-task-status="failed"] [data-task-detail-box]';
    await page.waitForSelector(box);
    assert.equal(await page.textContent('[data-task-status="failed"] [data-task-details]'), "收起");
    assert.match(await page.textContent(`${box} [data-task-note="下一步"]`), /导入失败，但源文件和参数仍可用/);
    assert.match(await page.textContent(`${box} [data-task-note="清理边界"]`), /清理只删除未完成输出和临时目录/);
    assert.match(await page.textContent(box), /价格精度3 位 · scale 1000/);
    await page.locator('[data-task-status="failed"]').screenshot({ path: join(ARTEFACTS, "my-data-task-details.png") });
    // one task's details at a time
    await page.click('[data-task-status="cancelled"] [data-task-details]');
    await page.waitForSelector('[data-task-status="cancelled"] [data-task-detail-box]');
    assert.equal(await page.locator("[data-task-detail-box]").count(), 1);
    await page.click('[data-task-status="cancelled"] [data-task-details]');
    await page.waitForSelector("[data-task-detail-box]", { state: "detached" });
    page.on("dialog", (d) => d.accept());
    await page.click('[data-task-status="failed"] [data-task-action="cleanup"]');
    await page.waitForFunction(() => document.querySelector("[data-my-data-notice]")?.textContent?.includes("已清理"));
    await page.waitForSelector('[data-task-status="interrupted"] [data-task-action="delete"]:not([disabled])');
    await page.click('[data-task-status="interrupted"] [data-task-action="delete"]');
    await page.waitForFunction(() => document.querySelector("[data-my-data-notice]")?.textContent?.startsWith("已删除导入任务"));

    // a missing-data link: the banner names the symbol, no asset of the preview is missing
    await page.goto(origin + "/my-data?filter=missing&symbol=eurusd");
    await page.waitForSelector("[data-my-data-filter]");
    assert.match(await page.textContent("[data-my-data-filter]"), /正在查找 EURUSD 的缺失记录/);
    await page.waitForSelector("[data-my-data-no-match]");
    await page.click("text=显示全部");
    await page.waitForSelector("[data-my-data-summary]");
    await page.waitForSelector("[data-asset-row]");
    assert.deepEqual(failures, []);
    await context.close();
  },

  async "an asset opened in the real backend starts a fresh replay on the desk"({ browser, backend }) {
    // The full list shows data inside the local data folders only.
    const folder = join(backend.dataDir, "com.qelvani.vomar.replay", "data");
    mkdirSync(folder, { recursive: true });
    const file = writeTickFile(join(folder, "mydata.tickbin"), {
      startMs: FIXTURE_START,
      count: 2 * 24 * 60,
      stepMs: 60_000,
    });
    const { context, page } = await deskPicking(browser, backend, file);
    await openOnDesk(page);
    await openOnDesk(page, async () => {
      await page.click('[data-nav="/my-data"]');
      // A file that no catalog row names is found by the deep pass: the start-up list
      // brings it only when it answers before the view's own quick load, so scan as a
      // person would when a new file is missing from the list.
      await page.click("[data-my-data-scan]:not([disabled])");
      const row = `[data-asset-row="${file}"]`;
      await page.waitForSelector(row);
      page.once("dialog", (d) => d.accept());
      await page.click(`${row} [data-asset-open]`);
    });
    assert.equal(new URL(page.url()).pathname, "/replay");
    await context.close();
  },
};
