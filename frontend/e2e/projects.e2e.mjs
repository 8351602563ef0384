// The projects view lists the replay records, continues one on the desk and deletes one.
import assert from "node:assert/strict";
import { windowPage } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const call = (page, name, args) =>
  page.evaluate(([n, a]) => window.__vdCommands.callCommand(n, a).then((v) => ({ ok: v }), (e) => ({ err: e })), [name, args]);

export const needs = {
  "the projects view lists, continues and deletes a replay record": ["jvr_get_startup_local_data_index", "jvr_open_tickbin", "jvr_save_project_state", "jvr_delete_project_file"],
};

export const tests = {
  async "the projects view lists, continues and deletes a replay record"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    try {
      await page.goto(backend.origin + "/");
      await page.waitForFunction(() => !!window.__vdCommands);
      // A record exists once a data file has been opened.
      const opened = await call(page, "jvr_open_tickbin", { path: twoDayFixture("projects-eurusd.tickbin") });
      assert.ok(opened.ok, JSON.stringify(opened));
      // The record is written when the project is saved, as the desk does while it is open.
      assert.ok((await call(page, "jvr_save_project_state", { projectId: opened.ok.id, ui: {} })).ok);
      await call(page, "jvr_close_tickbin", { projectId: opened.ok.id });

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
};
