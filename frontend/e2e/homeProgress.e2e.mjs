// Home after the same data is opened afresh: the record set aside and the new one
// each show the progress they last saved, from Home's first paint on.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deskOpenedAfresh, locateTime, openOnDesk } from "./harness.mjs";
import { FIXTURE_START, writeTickFile } from "./fixtures.mjs";

const ARTEFACTS = join(dirname(fileURLToPath(import.meta.url)), "../test-results");

/** The backend's saved records, newest save first: [cursor, tickCount]. */
const savedRecords = (page) =>
  page.evaluate(async () =>
    (await window.__vdCommands.callCommand("jvr_list_project_files", {}))
      .sort((a, b) => b.updatedAtMs - a.updatedAtMs)
      .map((r) => [r.cursor, r.tickCount]),
  );

/** What Home shows: the hero's progress line and each recent record's line. */
const homeProgress = (page) =>
  page.evaluate(() => ({
    hero: document.querySelector("[data-home-hero]")?.textContent.match(/训练进度 (\S+?)继续/)?.[1] ?? null,
    records: [...document.querySelectorAll("[data-home-record]")].map((r) => r.textContent.match(/· (未开始|\d+%)/)?.[1] ?? r.textContent),
  }));

export const tests = {
  async "Home shows the progress each record last saved after a fresh replay sets the first aside"({ browser, backend }) {
    // My data lists files inside the local data folders only
    const folder = join(backend.dataDir, "com.qelvani.vomar.replay", "data");
    mkdirSync(folder, { recursive: true });
    const pick = writeTickFile(join(folder, "progress.tickbin"), { startMs: FIXTURE_START, count: 2 * 24 * 60, stepMs: 60_000 });
    const { context, page } = await deskOpenedAfresh(browser, backend, pick, (page) => page.on("dialog", (d) => d.accept()));

    // Home once at a quarter of the way, so the page keeps a list with that progress
    await locateTime(page, "2024-03-15T12:00:00");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 12:00:00.000");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(async () => (await window.__vdCommands.callCommand("jvr_list_project_files", {})).some((r) => r.cursor === 721));
    await page.locator('[data-nav="/"]').click();
    await page.waitForFunction(() => document.querySelector("[data-home-hero]")?.textContent.includes("训练进度 25%"));
    await page.locator("[data-home-continue]").click();
    await page.waitForSelector('[data-desk-chip="ready"]');

    // then three quarters in, saved
    await locateTime(page, "2024-03-16T12:00:00");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-16 12:00:00.000");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(async () => (await window.__vdCommands.callCommand("jvr_list_project_files", {})).some((r) => r.cursor === 2161));

    // a new replay of the same data from My data; its first save sets the old record aside
    await openOnDesk(page, async () => {
      await page.click('[data-nav="/my-data"]');
      await page.click("[data-my-data-scan]:not([disabled])");
      await page.click(`[data-asset-row="${pick}"] [data-asset-open]`);
    });
    await page.keyboard.press("Control+s");
    await page.waitForFunction(async () => (await window.__vdCommands.callCommand("jvr_list_project_files", {})).length === 2);
    assert.deepEqual(await savedRecords(page), [[0, 2880], [2161, 2880]]);
    // the page's kept list has caught up with the saves
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("vomar.replay.project-files-cache.v1") ?? "[]").length === 2);

    await page.locator('[data-nav="/"]').click();
    await page.waitForSelector("[data-home-record]");
    // the first paint, before Home's own refresh
    assert.deepEqual(await homeProgress(page), { hero: "未开始", records: ["未开始", "75%"] });
    await page.waitForFunction(() => !document.querySelector('[data-view="home"]')?.textContent.includes("正在更新记录"));
    assert.deepEqual(await homeProgress(page), { hero: "未开始", records: ["未开始", "75%"] });
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "home-after-fresh-replay.png") });
    await context.close();
  },
};
