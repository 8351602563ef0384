// The CSV import dialog as a person meets it on the desk: a generated CSV is
// picked through the open dialog, the preview shows what was detected, letters
// typed into the number fields are refused, and the import opens the data.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { callForProject, deskPicking, openOnDesk, routeProjectId } from "./harness.mjs";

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

const VENDOR_START = Date.UTC(2024, 2, 15, 8);
const VENDOR_TICKS = 600;
const pad = (n, w = 2) => String(n).padStart(w, "0");

/** Tick i of the vendor files: the time, and bid and ask as the CSV writes them. */
function vendorTick(i) {
  const bid = (1.085 + Math.sin(i / 40) * 0.001).toFixed(5);
  return { timeMs: VENDOR_START + i * 1000 + (i % 4) * 250, bid, ask: (Number(bid) + 0.00017).toFixed(5) };
}

/**
 * A vendor's own tick export: "Gmt time" in day-first form with ask before bid and the
 * two volumes after them, or "Time (UTC)" in year-first form with bid before ask.
 */
function vendorCsv(kind, header = kind === "gmt" ? "Gmt time,Ask,Bid,AskVolume,BidVolume" : "Time (UTC),Bid,Ask") {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-csv-"));
  const lines = [header];
  for (let i = 0; i < VENDOR_TICKS; i++) {
    const { timeMs, bid, ask } = vendorTick(i);
    const d = new Date(timeMs);
    const clock = `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}`;
    if (kind === "gmt") {
      lines.push(`${pad(d.getUTCDate())}.${pad(d.getUTCMonth() + 1)}.${d.getUTCFullYear()} ${clock},${ask},${bid},1.5,2.25`);
    } else {
      lines.push(`${d.getUTCFullYear()}.${pad(d.getUTCMonth() + 1)}.${pad(d.getUTCDate())} ${clock},${bid},${ask}`);
    }
  }
  const path = join(dir, `EURUSD_${kind}_ticks.csv`);
  writeFileSync(path, lines.join("\r\n") + "\r\n");
  return path;
}

/** The tick files under the backend's data folder. */
function tickFiles(dir) {
  return readdirSync(dir, { recursive: true }).filter((f) => /\.(tickbin|tickpack)$/.test(String(f)));
}

export const needs = {
  "a generated CSV is previewed and letters in its number fields are refused": ["jvr_preview_csv"],
  "a generated CSV is imported and opened on the desk": ["jvr_preview_csv", "jvr_import_csv"],
  "a vendor's tick exports import with bid and ask in their places": ["jvr_preview_csv", "jvr_import_csv"],
  "a five-column file whose header names prices under an unknown time imports nothing": ["jvr_preview_csv", "jvr_import_csv"],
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

  async "a vendor's tick exports import with bid and ask in their places"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    for (const [kind, label, mapping] of [
      ["gmt", "Dukascopy Tick (date/time, ask, bid)", "Tick: Time=1.Gmt time / Bid=3.Bid / Ask=2.Ask"],
      ["utc", "MT4/MT5 Tick (date/time, bid, ask)", "Tick: Time=1.Time (UTC) / Bid=2.Bid / Ask=3.Ask"],
    ]) {
      const { context, page } = await previewed(browser, backend, vendorCsv(kind));
      assert.equal(await page.textContent("[data-csv-mapping]"), mapping);
      await page.waitForSelector(`text=已识别为 ${label}`);
      await page.screenshot({ path: join(ARTEFACTS, `csv-import-vendor-${kind}.png`) });
      await openOnDesk(page, async () => {
        await page.click("[data-csv-submit]");
        await page.waitForSelector("[data-csv-result]");
      });
      // Every tick as the CSV has it: its time, and the bid and ask of their own columns.
      const ticks = await callForProject(page, "jvr_get_ticks", { start: 0, count: VENDOR_TICKS + 10 });
      assert.equal(ticks.length, VENDOR_TICKS, kind);
      ticks.forEach((t, i) => {
        const want = vendorTick(i);
        assert.equal(t.timeMs, want.timeMs, `${kind} tick ${i} time`);
        assert.equal(t.bid.toFixed(5), want.bid, `${kind} tick ${i} bid`);
        assert.equal(t.ask.toFixed(5), want.ask, `${kind} tick ${i} ask`);
      });
      await page.screenshot({ path: join(ARTEFACTS, `csv-import-vendor-${kind}-desk.png`) });
      await context.close();
    }
  },

  async "a five-column file whose header names prices under an unknown time imports nothing"({ browser, backend }) {
    const header = "Zeit,Ask,Bid,AskVolume,BidVolume";
    const before = tickFiles(backend.dataDir).length;
    const { context, page } = await previewed(browser, backend, vendorCsv("gmt", header));
    const project = routeProjectId(page);
    // No fixed column order is read against the header's own names.
    assert.doesNotMatch(await page.textContent("[data-csv-mapping]"), /固定 QDM 回退/);
    await page.click("[data-csv-submit]");
    await page.waitForFunction((h) => document.querySelector("[data-csv-status]")?.textContent?.endsWith(`could not auto-detect column layout from header ${h}`), header);
    await page.waitForFunction(() => !document.querySelector('[data-dialog="csv-import"] [data-csv-submit]')?.disabled);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "csv-import-unknown-header.png") });
    assert.equal(routeProjectId(page), project);
    assert.equal(tickFiles(backend.dataDir).length, before);
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.replay.csvImport.inProgress")), null);
    await context.close();
  },
};
