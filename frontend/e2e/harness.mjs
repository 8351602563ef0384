// Starts the browser mode of the real backend and a headless Chromium for the
// end-to-end tests.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));

export function appBinary() {
  const candidates = [process.env.VOMARDESK_APP, resolve(here, "../../build/release/app/vomardesk")].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`vomardesk not found (build the release preset first): ${candidates.join(", ")}`);
  return found;
}

/** The application's folder name under XDG_DATA_HOME. */
export const APP_ID = "com.qelvani.vomar.replay";

let standIn = null;

/**
 * A loopback stand-in for the update and data services: it answers every request 404, so a
 * start-up update check or catalog sync ends at once without leaving the machine. One per run.
 */
async function serviceStandIn() {
  standIn ??= (async () => {
    const server = createServer((req, res) => {
      req.resume();
      res.writeHead(404, { "content-type": "text/plain" }).end("no service in tests");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    server.unref();
    return `http://127.0.0.1:${server.address().port}`;
  })();
  return standIn;
}

/**
 * Points the update and data services of a fresh data folder at the loopback stand-in. A test
 * that needs a working service writes its own settings over these.
 */
async function pointServicesAtStandIn(dataDir) {
  const origin = await serviceStandIn();
  const app = join(dataDir, APP_ID);
  mkdirSync(app, { recursive: true, mode: 0o700 });
  writeFileSync(join(app, "update-service.json"), JSON.stringify({ manifestUrl: `${origin}/update/manifest` }));
  writeFileSync(
    join(app, "data-center.json"),
    JSON.stringify({ version: 1, endpoint: `${origin}/free-data/manifest.json`, products: [], updatedAtMs: 1, lastSyncAtMs: null, lastSyncError: null }),
  );
}

/**
 * The application in browser mode, with its data and runtime folders in a fresh temporary folder,
 * or in `folder`, the folder of an earlier backend stopped with `keepFolder` (a restart).
 * `binary` runs another copy of the program; `env` adds to (or, with undefined, removes from) its environment.
 */
export async function startBackend({ binary = appBinary(), env: extraEnv = {}, folder = null } = {}) {
  const dir = folder ?? mkdtempSync(join(tmpdir(), "vomardesk-e2e-"));
  const tokenFile = join(dir, "token");
  if (!folder) {
    for (const sub of ["data", "runtime"]) mkdirSync(join(dir, sub), { mode: 0o700 });
    await pointServicesAtStandIn(join(dir, "data"));
  }
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_RUNTIME_DIR: join(dir, "runtime"),
    VOMARDESK_LOG: process.env.VOMARDESK_LOG ?? "warn",
    ...extraEnv,
  };
  const child = spawn(binary, ["--browser-mode", "--token-file", tokenFile], {
    stdio: ["ignore", "pipe", "inherit"],
    env,
  });
  // The printed address: the origin, with the launch token in the fragment.
  const [origin, address] = await new Promise((resolveOrigin, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("browser mode did not print its address")), PATIENCE_MS);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+)\/\S*\n/);
      if (m) {
        clearTimeout(timer);
        resolveOrigin([m[1], m[0].trim()]);
      }
    });
    child.on("exit", (code) => reject(new Error(`browser mode exited with ${code}`)));
  });
  const token = readFileSync(tokenFile, "utf8");
  const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  return {
    origin,
    address,
    token,
    dataDir: join(dir, "data"),
    endpoint: origin.replace("http://", "ws://") + "/ipc",
    folder: dir,
    /** Settles with {code, signal} when the process ends (also when it ends by itself). */
    exited,
    /** Ends the process; its folders go with it unless `keepFolder` (for a restart on them). */
    async stop({ keepFolder = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      if (!keepFolder) rmSync(dir, { recursive: true, force: true });
    },
  };
}

// How long one page action or wait may take. The tests share the machine with
// builds and other suites; a slow machine must make them slower, not red.
export const PATIENCE_MS = 90_000;

/** Polls `probe` (a check on this side, not in the page) until it answers a truthy value, within the patience. */
export async function until(what, probe) {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** `extraArgs` go to Chromium after the usual ones (the page benchmark uncaps the frame rate). */
const MAKER_HOSTS = ["www.vomardesk.com", "download.vomardesk.com"];

/**
 * Chromium's features the suite turns off. Each context opens a hidden browser window, and
 * the window preloads its address bar's suggestion popups, a page in a renderer of its own
 * (about a second of processor time per context). Chromium takes only the last
 * `--disable-features`, so the list repeats the features the test tool turns off itself.
 */
const DISABLED_FEATURES = [
  "WebUIOmniboxPopup", "WebUIOmniboxAimPopup",
  // The test tool's own (playwright-core's launch switches).
  "AvoidUnnecessaryBeforeUnloadCheckSync", "DestroyProfileOnBrowserClose", "HttpsUpgrades", "HttpsFirstBalancedModeAutoEnable",
  "LensOverlay", "MediaRouter", "PaintHolding", "SuppressFullscreenFromUnfocusedView", "ThirdPartyStoragePartitioning",
  "AvoidCorsURLLoaderRestartOnRedirect", "TcpPortRandomizationWin", "OptimizationHints", "NetworkTimeServiceQuerying",
  "AimEnabled", "PreconnectToSearch", "msForceBrowserSignIn", "msEdgeUpdateLaunchServicesPreferredVersion",
];

/**
 * Fails the launch when the test tool turns off a feature the list above lacks (a newer
 * playwright-core): the list would silently turn it back on. The browser's version page shows
 * its command line; its own --disable-features comes before ours.
 */
async function checkDisabledFeatures(browser) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto("chrome://version");
    const commandLine = await page.locator("#command_line").innerText();
    const named = [...commandLine.matchAll(/--disable-features=(\S+)/g)].flatMap((m) => m[1].split(","));
    const lacking = [...new Set(named)].filter((f) => !DISABLED_FEATURES.includes(f));
    if (lacking.length) throw new Error(`harness.mjs: add ${lacking.join(", ")} to DISABLED_FEATURES (the test tool turns them off)`);
  } catch (e) {
    await browser.close();
    throw e;
  } finally {
    await context.close().catch(() => {});
  }
}

export async function launchChromium(extraArgs = []) {
  // The page may name public hosts (the maker's catalogue, images): in tests no such name
  // resolves, so nothing leaves the machine. Under the offline check (offline.mjs) the
  // requests go to its recording proxy instead, which refuses and reports them; Chromium
  // never sends loopback addresses through a proxy.
  const network = process.env.VD_E2E_PROXY
    ? [
        `--proxy-server=${process.env.VD_E2E_PROXY}`,
        // The maker's own hosts are answered by the stand-in routes below; a window the page
        // opens onto them (a course link) starts before those routes apply, so their names
        // never resolve instead of being sent to the proxy.
        `--proxy-bypass-list=${MAKER_HOSTS.join(";")}`,
        `--host-resolver-rules=${MAKER_HOSTS.map((h) => `MAP ${h} ~NOTFOUND`).join(", ")}`,
      ]
    : ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost"];
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-networking", "--disable-component-update",
      // Chromium's own services stay off as far as flags reach.
      "--no-pings", "--disable-sync", "--disable-domain-reliability", "--disable-client-side-phishing-detection",
      `--disable-features=${DISABLED_FEATURES.join(",")}`,
      ...network, ...extraArgs,
    ],
  });
  await checkDisabledFeatures(browser);
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    // The page names the maker's site and download host itself (its public catalogue,
    // images, links): in tests a stand-in answers them 404. A test that needs them answers
    // them itself (its route, registered later, comes first).
    await context.route(/^https?:\/\/(www|download)\.vomardesk\.com\//, (route) => route.fulfill({ status: 404, body: "no maker site in tests" }));
    context.setDefaultTimeout(PATIENCE_MS);
    context.setDefaultNavigationTimeout(PATIENCE_MS);
    return context;
  };
  return browser;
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

/** The project the address names (null without one). */
export const routeProjectId = (page) => new URL(page.url()).searchParams.get("projectId");

/** Waits until the desk's restore at start has run or been skipped: it opens nothing after that. */
export const restoreSettled = (page) => page.waitForSelector('[data-view="Replay"][data-restore-settled]');

/**
 * Opens data on the desk as a person does (`act`: the open dialog unless told) and waits
 * until the desk shows it. A later case of a file meets the restore at start of what an
 * earlier case saved, which would race this open, so the restore settles first; then the
 * address must name another project than before and the desk show it, ready and no longer
 * busy (the chip turns ready before the open has read the cursor time and the account).
 * Answers the new project id.
 */
export async function openOnDesk(page, act = () => page.click("[data-open-file]")) {
  await restoreSettled(page);
  const before = routeProjectId(page);
  await act();
  await page.waitForFunction((before) => {
    const id = new URLSearchParams(location.search).get("projectId");
    if (id === null || id === before || !document.querySelector('[data-desk-chip="ready"]') || document.querySelector("[data-busy]")) return false;
    // An open the address leads (another view navigating here) reaches the desk a moment later.
    const desk = window.__vdDesk;
    return !desk || String(desk.getState().project?.id) === id;
  }, before);
  return routeProjectId(page);
}

/**
 * Opens the built-in sample afresh on the desk: the desk reopens what an earlier case of the
 * file left open, so that is closed first. Answers the new project id.
 */
export async function openSampleAfresh(page) {
  await restoreSettled(page);
  if (await page.locator('[data-desk-chip="ready"]').count()) {
    await page.click("[data-close-data]");
    await page.waitForSelector('[data-desk-chip="empty"]');
  }
  return openOnDesk(page, () => page.click("[data-open-sample]"));
}

/**
 * The desk at 1440×900 in a page that starts with empty storage, `pick` opened through
 * the open dialog. `prepare` runs on the page before anything loads.
 */
export async function deskOpenedAfresh(browser, backend, pick, prepare) {
  const { context, page } = await windowPage(browser, backend);
  if (prepare) await prepare(page);
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
    // once per tab: a reload keeps what the page stored
    if (!sessionStorage.getItem("vd-e2e-cleared")) {
      sessionStorage.setItem("vd-e2e-cleared", "1");
      localStorage.clear();
    }
  }, pick);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  return { context, page };
}

/**
 * The desk at 1440×900 with `pick` opened through the open dialog, advancing tick by tick
 * (the backend's playback thread drives the desk), the cursor six hours into the data.
 * `prepare` runs on the page before anything loads.
 */
export async function deskSixHoursIn(browser, backend, pick, prepare) {
  const { context, page } = await deskOpenedAfresh(browser, backend, pick, prepare);
  await chooseAdvanceMode(page, "tick");
  await locateTime(page, "2024-03-15T06:00:00");
  await page.waitForFunction((t) => document.querySelector("[data-cursor-time]")?.textContent === t, "2024-03-15 06:00:00.000");
  return { context, page };
}

/**
 * Makes the page start in `lang` ("zh" or "en") from here on, as the settings view does: it keeps the
 * language in the application settings, which the backend holds for the cases that follow.
 */
export async function chooseLanguage(page, backend, lang) {
  await page.goto(backend.origin + "/");
  await page.waitForFunction(() => !!window.__vdCommands);
  await page.evaluate(async (lang) => {
    const settings = await window.__vdCommands.callCommand("jvr_get_app_settings");
    await window.__vdCommands.callCommand("jvr_save_app_settings", { settings: { ...settings, lang } });
  }, lang);
}

/** The chart header's advance-mode menu ("bar" or "tick"). */
export async function chooseAdvanceMode(page, mode) {
  await page.click('[data-chart-menu="advance"] > button');
  await page.click(`[data-advance-mode="${mode}"]`);
  await page.waitForSelector(`[data-advance-mode="${mode}"]`, { state: "detached" });
}

/** The header's speed menu. */
export async function chooseSpeed(page, speed) {
  await page.click("[data-speed-button]");
  await page.click(`[data-speed="${speed}"]`);
  await page.waitForFunction((s) => document.querySelector("[data-speed-button]")?.textContent === `${s}x`, speed);
}

/** The split menu's time field: types a UTC time ("YYYY-MM-DDTHH:mm:ss") and jumps. */
/**
 * Clicks a window's control that closes that window, and waits until it has closed. The
 * window may be gone before the click's own bookkeeping ends: a click that fails only because
 * its page closed has done its work.
 */
export async function clickToClose(win, selector) {
  const closed = win.waitForEvent("close");
  await win.click(selector, { noWaitAfter: true }).catch((error) => {
    if (!win.isClosed()) throw error;
  });
  await closed;
}

export async function locateTime(page, text) {
  await page.click('[data-chart-menu="split"] > button');
  await page.fill("[data-time-field-input]", text);
  await page.click("[data-time-field-go]");
}

/** The desk at 1440×900 whose open dialog answers `pick`, its restore at start settled; nothing opened yet. */
export async function deskPicking(browser, backend, pick) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
  }, pick);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await restoreSettled(page);
  return { context, page };
}

/** Calls a command for the desk's open project, as the desk would. */
export const callForProject = (page, name, args) =>
  page.evaluate(([name, args]) => window.__vdCommands.callCommand(name, { projectId: window.__vdDesk.getState().project.id, ...args }), [name, args]);

/**
 * Ten minutes into a one-tick-a-second file at top speed: a market buy placed and
 * filled by playback. Answers the open position's id.
 */
export async function buyWhilePlaying(page, startMs) {
  await chooseAdvanceMode(page, "tick");
  await locateTime(page, new Date(startMs + 600_000).toISOString().slice(0, 19));
  const at = new Date(startMs + 600_000).toISOString().replace("T", " ").replace("Z", "");
  await page.waitForFunction((t) => document.querySelector("[data-cursor-time]")?.textContent === t, at);
  await chooseSpeed(page, 100);
  await callForProject(page, "jvr_place_market_order", { side: "buy", volume: 0.1 });
  await page.click('[data-play="play"]');
  await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs == null));
  return page.evaluate(() => window.__vdDesk.getState().account.positions.find((p) => p.closedAtMs == null).id);
}

/**
 * At 01:00 of FIXTURE_START's day, tick by tick at 100x: a buy of 0.1 from the order panel with
 * its stop loss three points under the bid, then playback until the stop fills and the close
 * review opens (over the analysis dialog on its journal), and "later" on the review. Answers
 * with the desk as the review left it (the review pauses the replay it covers).
 */
export async function stopLossFilledAtTopSpeed(page) {
  await chooseAdvanceMode(page, "tick");
  await locateTime(page, "2024-03-15T01:00:00");
  await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 01:00:00.000");
  await chooseSpeed(page, 100);
  if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
  const bid = Number((await page.textContent("[data-live-quote]")).split("/")[0]);
  await page.fill('[data-order-field="volume"]', "0.1");
  await page.click("text=止损止盈");
  await page.fill('[data-order-field="sl"]', (bid - 0.0003).toFixed(5));
  await page.click('[data-order-side="buy"]');
  await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs === null));
  await page.click('[data-play="play"]');
  await page.waitForSelector('[data-dialog="close-review"]');
  await page.waitForSelector('[data-analysis-body="journal"] [data-journal-panel]');
  await page.click("[data-review-later]");
  await page.waitForSelector('[data-dialog="close-review"]', { state: "detached" });
}

/** The id a text message of the backend answers, if it is an answer (for a test that watches the command socket). */
export function replyId(text) {
  try {
    return JSON.parse(text).id;
  } catch {
    return undefined;
  }
}
