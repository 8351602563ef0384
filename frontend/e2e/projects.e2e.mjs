// The projects view lists the replay records, continues one on the desk and deletes one.
import assert from "node:assert/strict";
import { windowPage } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const call = (page, name, args) =>
  page.evaluate(([n, a]) => window.__vdCommands.callCommand(n, a).then((v) => ({ ok: v }), (e) => ({ err: e })), [name, args]);

export const needs = {
  "the projects view lists, continues and deletes a replay record": ["jvr_get_startup_local_data_index", "jvr_open_tickbin", "jvr_save_project_state", "jvr_delete_project_file"],
  "records shown a minute ago are loaded again when the user comes back": ["jvr_get_startup_local_data_index", "jvr_open_tickbin", "jvr_save_project_state"],
};

/** Leaves a replay record behind, as the desk does when a data file is opened, saved and closed. */
async function leaveRecord(page, fileName) {
  const opened = await call(page, "jvr_open_tickbin", { path: twoDayFixture(fileName) });
  assert.ok(opened.ok, JSON.stringify(opened));
  assert.ok((await call(page, "jvr_save_project_state", { projectId: opened.ok.id, ui: {} })).ok);
  await call(page, "jvr_close_tickbin", { projectId: opened.ok.id });
}

export const tests = {
  async "the projects view lists, continues and deletes a replay record"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    try {
      await page.goto(backend.origin + "/");
      await page.waitForFunction(() => !!window.__vdCommands);
      await leaveRecord(page, "projects-eurusd.tickbin");

      await page.locator('[data-nav="/projects"]').click();
      const record = page.locator("[data-record]").filter({ hasText: "projects-eurusd" }).first();
      await record.waitFor();
      assert.equal(await record.locator("[data-record-main]").textContent(), "开始复盘");
      await record.locator("[data-record-main]").click();
      await page.waitForURL(/\/replay\?projectId=\d+/);
      await page.waitForSelector('[data-desk-chip="ready"]');

      await page.locator('[data-nav="/projects"]').click();
      const again = page.locator("[data-record]").filter({ hasText: "projects-eurusd" }).first();
      assert.equal(await again.locator("[data-record-status]").textContent(), "运行中");
      page.once("dialog", (d) => d.accept());
      await again.getByRole("button", { name: "更多操作" }).click();
      await again.getByRole("button", { name: "删除复盘记录" }).click();
      // An open record is refused by the backend with its own reason, shown as it comes.
      await page.waitForSelector("[data-view-error]");
    } finally {
      await context.close();
    }
  },

  async "records shown a minute ago are loaded again when the user comes back"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    try {
      // The page's clock runs as usual but can be moved on, so a minute passes without waiting for it.
      await page.clock.install();
      await page.goto(backend.origin + "/projects");
      await page.waitForFunction(() => !!window.__vdCommands);
      // The start-up loads of the page (the frame's warm-up, the view's first load) all fire now and
      // share one index call; once it has answered nothing but the view itself loads the lists again.
      await page.clock.runFor(5_000);
      await page.waitForFunction(() => localStorage.getItem("vomar.replay.project-files-cache.v1") !== null);

      await leaveRecord(page, "fresh-first.tickbin");
      await page.getByRole("button", { name: "刷新" }).click();
      await page.locator("[data-record]").filter({ hasText: "fresh-first" }).first().waitFor();

      // A record written while the user is elsewhere shows up once the view's lists are a minute old.
      await page.locator('[data-nav="/learning"]').click();
      await leaveRecord(page, "fresh-second.tickbin");
      await page.clock.fastForward(61_000);
      await page.locator('[data-nav="/projects"]').click();
      await page.locator("[data-record]").filter({ hasText: "fresh-second" }).first().waitFor();
    } finally {
      await context.close();
    }
  },
};
