// Starts the browser mode of the real backend and a headless Chromium for the
// end-to-end tests.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));

export function serveBinary() {
  const candidates = [
    process.env.VOMARDESK_SERVE,
    resolve(here, "../../build/release/app/src/shell/vomardesk-serve"),
  ].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`vomardesk-serve not found (build the release preset first): ${candidates.join(", ")}`);
  return found;
}

export async function startBackend() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-e2e-"));
  const tokenFile = join(dir, "token");
  const child = spawn(serveBinary(), ["--token-file", tokenFile], { stdio: ["ignore", "pipe", "inherit"] });
  const origin = await new Promise((resolveOrigin, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("browser mode did not print its address")), 10000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolveOrigin(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`browser mode exited with ${code}`)));
  });
  const token = readFileSync(tokenFile, "utf8");
  return {
    origin,
    token,
    endpoint: origin.replace("http://", "ws://") + "/ipc",
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => child.once("exit", r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
}

/** A page that is the desktop window `label`: the bridge object is injected before any script runs. */
export async function windowPage(browser, backend, label = "main") {
  const context = await browser.newContext();
  await context.addInitScript((bridge) => {
    window.__VOMAR_IPC__ = bridge;
  }, { token: backend.token, label, endpoint: backend.endpoint, exposeForTests: true });
  const page = await context.newPage();
  return { context, page };
}

/** The commands among `names` that the backend does not know (answered "Command <name> not found"). */
export async function missingCommands(browser, backend, names) {
  const { context, page } = await windowPage(browser, backend);
  await page.goto(backend.origin + "/");
  await page.waitForFunction(() => !!window.__vdCommands);
  const missing = await page.evaluate(async (names) => {
    const out = [];
    for (const name of names) {
      try {
        await window.__vdCommands.callCommand(name, {});
      } catch (e) {
        if (e === `Command ${name} not found`) out.push(name);
      }
    }
    return out;
  }, names);
  await context.close();
  return missing;
}
