// The data center against the real backend and a fake data service on
// 127.0.0.1: refresh the catalog, plan and queue downloads, stop one that
// hangs, watch the other finish and open it on the replay desk.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { windowPage } from "./harness.mjs";
import { FIXTURE_START, writeTickFile } from "./fixtures.mjs";

const ARTEFACTS = join(dirname(fileURLToPath(import.meta.url)), "../test-results");

const call = (page, name, args) =>
  page.evaluate(([n, a]) => window.__vdCommands.callCommand(n, a).then((v) => ({ ok: v }), (e) => ({ err: e })), [name, args]);

/** A data service: a catalog, one tick file served whole and one that stalls after its first bytes. */
export async function startDataService() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-dc-"));
  const body = readFileSync(writeTickFile(join(dir, "USDCHF.tickbin"), { symbol: "USDCHF", startMs: FIXTURE_START, count: 3000, stepMs: 60_000 }));
  const stalled = new Set();
  const server = createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === "/catalog.json") {
      const product = (symbol, path) => ({
        symbol,
        displayName: `${symbol} 测试`,
        group: "外汇",
        downloadUrl: `${base}${path}`,
        fileSize: body.length,
        sha256: createHash("sha256").update(body).digest("hex"),
        digits: 5,
        dataRange: "2024.03.15-2024.03.17",
      });
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ version: "v1", products: [product("USDCHF", "/files/USDCHF.tickbin"), product("USDJPY", "/files/USDJPY.tickbin")] }));
    } else if (req.url === "/files/USDCHF.tickbin") {
      res.setHeader("content-length", body.length);
      res.end(body);
    } else if (req.url === "/files/USDJPY.tickbin") {
      // Sends a little and then nothing: only a stop ends this download.
      res.setHeader("content-length", body.length);
      res.write(body.subarray(0, 1024));
      stalled.add(res);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    endpoint: `http://127.0.0.1:${server.address().port}/catalog.json`,
    async stop() {
      for (const res of stalled) res.destroy();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

export const tests = {
  async "the data center syncs, queues, stops one download, finishes another and shows it as local data"({ browser, backend }) {
    const service = await startDataService();
    const { context, page } = await windowPage(browser, backend);
    let before = null;
    try {
      await page.goto(backend.origin + "/");
      await page.waitForFunction(() => !!window.__vdCommands);
      // The service's address is the stored catalog endpoint, as a configured install has it.
      before = (await call(page, "jvr_get_data_center")).ok;
      const saved = await call(page, "jvr_save_data_center", { update: { endpoint: service.endpoint, products: [] } });
      assert.ok(saved.ok, JSON.stringify(saved));

      await page.locator('[data-nav="/data-center"]').click();
      await page.waitForSelector('[data-view="data-center"]');
      await page.locator("[data-refresh]").click();
      const jpy = page.locator('[data-product="USDJPY"]');
      const chf = page.locator('[data-product="USDCHF"]');
      // The built-in table is shown at once; the service's records replace its rows.
      await page.locator('[data-product="USDJPY"]:not([data-source="catalog"])').waitFor();
      assert.equal(await chf.locator("[data-local-chip]").textContent(), "待下载");

      // The category tabs come in the catalog's order; a tab narrows the table.
      assert.deepEqual(await page.locator("[data-category-tab]").allTextContents(), ["全部", "直盘", "金属", "能源", "指数", "交叉"]);
      await page.locator('[data-category-tab="贵金属"]').click();
      await jpy.waitFor({ state: "detached" });
      await page.locator('[data-category-tab="外汇直盘"]').click();
      await jpy.waitFor();
      mkdirSync(ARTEFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTEFACTS, "data-center.png") });

      // The stalled product first: its panel plans it, its main button queues it.
      await jpy.locator("[data-action]").click();
      const panel = page.locator('[data-dialog="data-product"]');
      await panel.locator('[data-product-panel="USDJPY"]').waitFor();
      await panel.getByRole("button", { name: "立即下载" }).click();
      const queue = page.locator("[data-download-queue]");
      await queue.locator('[data-queue-item="USDJPY"][data-status="downloading"]').waitFor();
      await panel.getByRole("button", { name: "关闭" }).first().click();

      // The second waits its turn behind it.
      await chf.locator("[data-action]").click();
      await panel.locator('[data-product-panel="USDCHF"]').waitFor();
      await panel.getByRole("button", { name: "立即下载" }).click();
      await queue.locator('[data-queue-item="USDCHF"][data-status="queued"]').waitFor();
      await panel.getByRole("button", { name: "关闭" }).first().click();

      // Stopping the stalled download is no failure; the queue moves on.
      await queue.locator('[data-queue-item="USDJPY"]').getByRole("button", { name: "停止" }).click();
      await queue.locator('[data-queue-item="USDJPY"][data-status="cancelled"]').waitFor();
      assert.equal(await page.locator("[data-view-error]").count(), 0);
      await page.waitForFunction(() => document.querySelector('[data-product="USDCHF"] [data-local-chip]')?.textContent?.startsWith("已下载"));
      assert.equal(await chf.locator("[data-action]").textContent(), "查看");
      assert.equal(await jpy.locator("[data-local-chip]").textContent(), "可继续下载");

      // The finished download is local data now: its view shows the installed copy and leads to My data.
      await chf.locator("[data-action]").click();
      const local = page.locator('[data-dialog="local-asset"]');
      await local.waitFor();
      assert.match(await local.textContent(), /USDCHF/);
      await local.getByRole("button", { name: "打开我的数据" }).click();
      await page.waitForURL(/\/my-data/);

      // The stopped item can be cleared from the queue's records.
      await page.locator('[data-nav="/data-center"]').click();
      await queue.getByRole("button", { name: "清理记录" }).click();
      await page.waitForFunction(() => !document.querySelector('[data-queue-item="USDJPY"]'));
    } finally {
      // Later files expect the catalog as it was.
      if (before) await call(page, "jvr_save_data_center", { update: { endpoint: before.endpoint ?? "", products: before.products ?? [] } });
      await context.close();
      await service.stop();
    }
  },
};
