// The home workbench shows the latest practice record and continues it with its stored state.
import assert from "node:assert/strict";
import { windowPage } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const call = (page, name, args) =>
  page.evaluate(([n, a]) => window.__vdCommands.callCommand(n, a).then((v) => ({ ok: v }), (e) => ({ err: e })), [name, args]);

export const needs = {
  "the workbench shows recent work and continues it": ["jvr_get_startup_local_data_index", "jvr_open_tickbin", "jvr_save_project_state"],
};

export const tests = {
  async "the workbench shows recent work and continues it"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    try {
      await page.goto(backend.origin + "/");
      await page.waitForFunction(() => !!window.__vdCommands);
      const opened = await call(page, "jvr_open_tickbin", { path: twoDayFixture("home-eurusd.tickbin") });
      assert.ok(opened.ok, JSON.stringify(opened));
      // The record is written when the project is saved, as the desk does while it is open.
      assert.ok((await call(page, "jvr_save_project_state", { projectId: opened.ok.id, ui: {} })).ok);
      await call(page, "jvr_close_tickbin", { projectId: opened.ok.id });

      await page.reload();
      await page.locator("[data-home-recent] [data-home-record]").first().waitFor();
      await page.locator("[data-home-continue]").click();
      await page.waitForURL(/\/replay\?projectId=\d+/);
      await page.waitForSelector('[data-desk-chip="ready"]');
    } finally {
      await context.close();
    }
  },
};
