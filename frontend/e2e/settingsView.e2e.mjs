// The settings view as a person uses it: open it from the sidebar, change
// defaults, save, reload and find them kept; language switches at once.
import assert from "node:assert/strict";
import { windowPage } from "./harness.mjs";

const status = (page) => page.locator("[data-settings-status]");

export const tests = {
  async "the settings view saves changed defaults that survive a reload"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    try {
      await page.goto(backend.origin + "/");
      await page.locator('[data-nav="/settings"]').click();
      await page.waitForSelector('[data-view="settings"]');
      await page.waitForFunction(() => document.querySelector("[data-settings-status]")?.textContent === "已保存");

      await page.locator('[data-settings-speed="5"]').click();
      await page.locator('[data-settings-theme="dark"]').click();
      assert.equal(await status(page).textContent(), "有未保存修改");
      assert.ok(await page.evaluate(() => document.documentElement.classList.contains("dark")));
      // Clearing the autosave field falls back to its default.
      await page.getByLabel("复盘自动保存").fill("");
      assert.equal(await page.getByLabel("复盘自动保存").inputValue(), "5");
      await page.getByLabel("默认手数").fill("0.3");

      await page.locator("[data-settings-save]").click();
      await page.waitForFunction(() => document.querySelector("[data-settings-status]")?.textContent === "已保存");

      await page.reload();
      await page.waitForSelector('[data-view="settings"]');
      // A fresh page without the view's browser cache reads the backend's record.
      await page.evaluate(() => localStorage.removeItem("vomar.settings.cache.v1"));
      await page.reload();
      await page.waitForFunction(() => document.querySelector("[data-settings-status]")?.textContent === "已保存");
      assert.equal(await page.locator('[data-settings-speed="5"]').getAttribute("aria-pressed"), "true");
      assert.equal(await page.locator('[data-settings-theme="dark"]').getAttribute("aria-pressed"), "true");
      assert.equal(await page.getByLabel("默认回放速度").inputValue(), "5");
      assert.equal(await page.getByLabel("默认手数").inputValue(), "0.3");
      assert.ok(await page.evaluate(() => document.documentElement.classList.contains("dark")));

      // English switches the sidebar before saving; the defaults reset brings Chinese back.
      await page.locator("[data-settings-lang]").selectOption("en");
      await page.locator('[data-nav="/settings"][title="Settings"]').waitFor();
      await page.locator('[data-view="settings"] h1').filter({ hasText: "Settings" }).waitFor();
      await page.locator("[data-settings-reset]").click();
      await page.locator('[data-nav="/settings"][title="设置"]').waitFor();
      assert.equal(await page.locator('[data-settings-speed="1"]').getAttribute("aria-pressed"), "true");
      assert.equal(await status(page).textContent(), "有未保存修改");

      // The data section opens on demand and shows the repository folders.
      await page.locator("[data-settings-advanced]").click();
      await page.locator("[data-settings-folders]").click();
      await page.getByLabel("数据包根目录").fill("/tmp/market/");
      await page.locator('[data-settings-card="保存后新的数据位置"]').filter({ hasText: "/tmp/market/VomarReplayData" }).waitFor();
      if (process.env.VD_E2E_SHOT) await page.screenshot({ path: process.env.VD_E2E_SHOT, fullPage: true });
    } finally {
      await context.close();
    }
  },
};
