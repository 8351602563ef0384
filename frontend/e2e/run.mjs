// Runs every *.e2e.mjs test file against its own browser-mode backend, all in one Chromium.
// Files run side by side, one for every two cores this process may use, at least two where
// there are two cores (a file waits on its backend and browser more than it computes) and at
// most four (VD_E2E_JOBS=n sets it): each file also drives a backend and a Chromium renderer. Each
// file's lines are printed together when it ends. Every wait in the files is on a
// condition within the harness's patience, so a loaded machine makes them slower, not red.
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, missingCommands, startBackend } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const failures = join(here, "../test-results/failures");
// The files write their data files, backends and browser profiles under the system
// temporary folder; pointing it at one folder of this run lets the run remove them all at
// its end, so repeated runs do not fill /tmp with tick files.
const runTmp = mkdtempSync(join(tmpdir(), "vomardesk-e2e-run-"));
process.env.TMPDIR = runTmp;
process.on("exit", () => rmSync(runTmp, { recursive: true, force: true }));
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));
// VD_E2E_ONLY narrows a local run to the files whose names match it.
const only = process.env.VD_E2E_ONLY ? new RegExp(process.env.VD_E2E_ONLY) : null;
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.mjs") && (!only || only.test(f)))
  .sort();
const cores = availableParallelism();
const defaultJobs = Math.min(4, Math.max(Math.min(cores, 2), Math.floor(cores / 2)));
const jobs = Math.max(1, Math.min(files.length, Number(process.env.VD_E2E_JOBS) || defaultJobs));

/**
 * The browser as one case sees it: the contexts it opens are kept, so that when the case fails
 * the pages it left open are shown (their address, their alerts and dialogs, a screenshot under
 * test-results/failures) and closed whatever happened, instead of living on beside the next case.
 */
function watchContexts(browser) {
  const opened = [];
  const watched = new Proxy(browser, {
    get(target, prop) {
      if (prop === "newContext") {
        return async (...args) => {
          const context = await target.newContext(...args);
          opened.push(context);
          return context;
        };
      }
      const value = Reflect.get(target, prop, target);
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
  const describe = async (tag) => {
    const lines = [];
    let n = 0;
    for (const context of opened) {
      for (const page of context.pages()) {
        if (page.isClosed()) continue;
        const shot = join(failures, `${tag}-${++n}.png`);
        try {
          mkdirSync(failures, { recursive: true });
          await page.screenshot({ path: shot, timeout: 10_000 });
          const alerts = await page.$$eval("[role=alert], [role=dialog], [data-view-error]", (els) => els.map((el) => el.textContent?.trim()).filter(Boolean));
          lines.push(`     page ${page.url()} (screenshot ${shot})`);
          for (const text of new Set(alerts)) lines.push(`       shows: ${text.slice(0, 300)}`);
        } catch (e) {
          lines.push(`     page ${page.url()} (not captured: ${e?.message ?? e})`);
        }
      }
    }
    return lines;
  };
  const closeAll = async () => {
    await Promise.all(opened.map((context) => context.close().catch(() => {})));
  };
  return { browser: watched, describe, closeAll };
}

/** Runs the cases of one file in order; answers its lines, the failures and the cases marked fixme. */
async function runFile(browser, file) {
  const lines = [];
  const fixmes = [];
  let failed = 0;
  const { tests, needs = {}, fixme = {}, after } = await import(pathToFileURL(join(here, file)).href);
  // Each file gets a backend of its own: the desk restores the newest project at start
  // and the lists show every data file, so what other files leave behind would race
  // with a file's own opens and counts.
  const backend = await startBackend();
  try {
    // The backend's commands are the same for every case of the file: one page asks for all
    // that its cases need, instead of a page of its own before each case.
    const needed = [...new Set(Object.entries(needs).filter(([name]) => tests[name] && !fixme[name]).flatMap(([, names]) => names))];
    const lacking = new Set(needed.length ? await missingCommands(browser, backend, needed) : []);
    for (const [name, run] of Object.entries(tests)) {
      // A case that waits for page work not built yet says why.
      if (fixme[name]) {
        fixmes.push(`${file} › ${name}: ${fixme[name]}`);
        lines.push(`fixme ${file} › ${name} (${fixme[name]})`);
        continue;
      }
      // A case whose backend commands have not landed yet is reported, never silently skipped.
      if (needs[name]) {
        const missing = needs[name].filter((command) => lacking.has(command));
        if (missing.length) {
          fixmes.push(`${file} › ${name}: waits for ${missing.join(", ")}`);
          lines.push(`fixme ${file} › ${name} (backend lacks ${missing.join(", ")})`);
          continue;
        }
      }
      const started = Date.now();
      const watched = watchContexts(browser);
      try {
        await run({ browser: watched.browser, backend });
        lines.push(`ok   ${file} › ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        lines.push(`FAIL ${file} › ${name}\n${e?.stack ?? e}`);
        lines.push(...(await watched.describe(`${file.replace(/\.e2e\.mjs$/, "")}-${failed}`)));
      } finally {
        await watched.closeAll();
      }
    }
    // A file that started its own servers stops them here.
    await after?.();
  } finally {
    await backend.stop();
  }
  return { lines, failed, fixmes };
}

const suiteStarted = Date.now();
const browser = await launchChromium();
let failed = 0;
const fixmes = [];
try {
  const queue = [...files];
  const worker = async () => {
    for (let file = queue.shift(); file !== undefined; file = queue.shift()) {
      let result;
      try {
        result = await runFile(browser, file);
      } catch (e) {
        // The file did not load or its backend did not start: all its cases count as one failure.
        result = { lines: [`FAIL ${file}\n${e?.stack ?? e}`], failed: 1, fixmes: [] };
      }
      console.log(result.lines.join("\n"));
      failed += result.failed;
      fixmes.push(...result.fixmes);
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
} finally {
  await browser.close();
}
console.log(`${files.length} end-to-end file(s), ${jobs} at a time, in ${Math.round((Date.now() - suiteStarted) / 1000)} s`);
if (fixmes.length) console.log(`${fixmes.length} end-to-end case(s) marked fixme until their commands land`);
if (failed) {
  console.log(`${failed} end-to-end test(s) failed`);
  process.exit(1);
}
