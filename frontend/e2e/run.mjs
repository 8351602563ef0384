// Runs every *.e2e.mjs test against one browser-mode backend and one Chromium.
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, startBackend } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here).filter((f) => f.endsWith(".e2e.mjs")).sort();

const backend = await startBackend();
const browser = await launchChromium();
let failed = 0;
try {
  for (const file of files) {
    const { tests, fixme = {}, after } = await import(pathToFileURL(join(here, file)).href);
    // A case that cannot run yet is listed with its reason, never skipped silently.
    for (const [name, reason] of Object.entries(fixme)) console.log(`fixme ${file} › ${name}: ${reason}`);
    for (const [name, run] of Object.entries(tests)) {
      const started = Date.now();
      try {
        await run({ browser, backend });
        console.log(`ok   ${file} › ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${file} › ${name}\n${e?.stack ?? e}`);
      }
    }
    await after?.();
  }
} finally {
  await browser.close();
  await backend.stop();
}
if (failed) {
  console.log(`${failed} end-to-end test(s) failed`);
  process.exit(1);
}
