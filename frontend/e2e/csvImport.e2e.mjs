// The CSV import dialog as a person meets it on the desk: a generated CSV is
// picked through the open dialog, the preview shows what was detected, letters
// typed into the number fields are refused, and the import opens the data.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deskPicking, openOnDesk } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

/** A tick CSV with a header row: one tick a second for an hour. */
function tickCsv() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-csv-"));
  const lines = ["DateTime,Bid,Ask,Volume"];
  const start = Date.UTC(2024, 2, 15, 8);
  for (let i = 0; i < 3600; i++) {
    const t = new Date(start + i * 1000).toISOString().replace("T", " ").replace("Z", "");
    const bid = (1.085 + Math.sin(i / 60) * 0.001).toFixed(5);
    lines.push(`${t},${bid},${(Number(bid) + 0.00012).toFixed(5)},1`);
  }
  const path = join(dir, "eurusd ticks.csv");
  writeFileSync(path, lines.join("\n") + "\n");
  return path;
}

export const needs = {
  "a generated CSV is previewed and letters in its number fields are refused": ["jvr_preview_csv"],
  "a generated CSV is imported and opened on the desk": ["jvr_preview_csv", "jvr_import_csv"],
};

/** The desk with `csv` picked through the open dialog, the import dialog shown. */
async function previewed(browser, backend, csv) {
  const { context, page } = await deskPicking(browser, backend, csv);
  await page.click("[data-open-file]");
  await page.waitForSelector('[data-dialog="csv-import"]');
  return { context, page };
}

export const tests = {
  async "a generated CSV is previewed and letters in its number fields are refused"({ browser, backend }) {
    const { context, page } = await previewed(browser, backend, tickCsv());
    assert.match(await page.textContent("[data-csv-sample]"), /DateTime/);
    await page.fill("[data-csv-offset]", "abc");
    await page.click("[data-csv-symbol]");
    await page.waitForFunction(() => document.querySelector("[data-csv-status]")?.textContent?.includes("时区分钟只能填写"));
    assert.equal(await page.inputValue("[data-csv-offset]"), "0");
    await page.fill("[data-csv-digits]", "12");
    await page.click("[data-csv-symbol]");
    await page.waitForFunction(() => document.querySelector("[data-csv-digits]")?.value === "10");
    await page.fill("[data-csv-symbol]", "eur usd!");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "csv-import-dialog.png") });
    await page.click('[data-dialog="csv-import"] >> text=取消');
    await page.waitForSelector('[data-dialog="csv-import"]', { state: "detached" });
    await context.close();
  },

  async "a generated CSV is imported and opened on the desk"({ browser, backend }) {
    const { context, page } = await previewed(browser, backend, tickCsv());
    await page.fill("[data-csv-symbol]", "eur usd!");
    await openOnDesk(page, async () => {
      await page.click("[data-csv-submit]");
      await page.waitForSelector("[data-csv-result]");
      await page.waitForSelector('[data-dialog="csv-import"]', { state: "detached" });
    });
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.replay.csvImport.inProgress")), null);
    await context.close();
  },
};
