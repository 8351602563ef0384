// Runs every *.e2e.mjs test file against its own browser-mode backend, all in one Chromium.
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, missingCommands, startBackend } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// VD_E2E_ONLY narrows a local run to the files whose names match it.
const only = process.env.VD_E2E_ONLY ? new RegExp(process.env.VD_E2E_ONLY) : null;
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.mjs") && (!only || only.test(f)))
  .sort();

const browser = await launchChromium();
let failed = 0;
const fixmes = [];
try {
  for (const file of files) {
    const { tests, needs = {}, fixme = {}, after } = await import(pathToFileURL(join(here, file)).href);
    // Each file gets a backend of its own: the desk restores the newest project at start
    // and the lists show every data file, so what earlier files leave behind would race
    // with a file's own opens and counts.
    const backend = await startBackend();
    try {
      for (const [name, run] of Object.entries(tests)) {
        // A case that waits for page work not built yet says why.
        if (fixme[name]) {
          fixmes.push(`${file} › ${name}: ${fixme[name]}`);
          console.log(`fixme ${file} › ${name} (${fixme[name]})`);
          continue;
        }
        // A case whose backend commands have not landed yet is reported, never silently skipped.
        if (needs[name]) {
          const missing = await missingCommands(browser, backend, needs[name]);
          if (missing.length) {
            fixmes.push(`${file} › ${name}: waits for ${missing.join(", ")}`);
            console.log(`fixme ${file} › ${name} (backend lacks ${missing.join(", ")})`);
            continue;
          }
        }
        const started = Date.now();
        try {
          await run({ browser, backend });
          console.log(`ok   ${file} › ${name} (${Date.now() - started} ms)`);
        } catch (e) {
          failed++;
          console.log(`FAIL ${file} › ${name}\n${e?.stack ?? e}`);
        }
      }
      // A file that started its own servers stops them here.
      await after?.();
    } finally {
      await backend.stop();
    }
  }
} finally {
  await browser.close();
}
if (fixmes.length) console.log(`${fixmes.length} end-to-end case(s) marked fixme until their commands land`);
if (failed) {
  console.log(`${failed} end-to-end test(s) failed`);
  process.exit(1);
}
