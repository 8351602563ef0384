// End-to-end tests of the shell against the browser mode with the real backend.
import assert from "node:assert/strict";
import { request } from "node:http";
import { randomBytes } from "node:crypto";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { until, windowPage } from "./harness.mjs";

const ARTEFACTS = join(dirname(fileURLToPath(import.meta.url)), "../test-results");

function rawRequest(backend, path, headers) {
  const { hostname, port } = new URL(backend.origin);
  return new Promise((resolve, reject) => {
    const req = request({ host: hostname, port, path, headers });
    req.on("upgrade", (_res, socket) => {
      socket.destroy();
      resolve(101);
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", reject);
    req.end();
  });
}

function upgradeStatus(backend, { origin, protocols, host }) {
  return rawRequest(backend, "/ipc?label=main", {
    Host: host ?? new URL(backend.origin).host,
    Origin: origin,
    Connection: "Upgrade",
    Upgrade: "websocket",
    "Sec-WebSocket-Version": "13",
    "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
    "Sec-WebSocket-Protocol": protocols.join(", "),
  });
}

const getStatus = (backend, path, host) => rawRequest(backend, path, { Host: host, Connection: "close" });

const ROUTES = ["/replay", "/projects", "/data-center", "/my-data", "/settings", "/learning", "/"];

/** Tries a WebSocket from inside the page; resolves "open" or "refused". */
function tryConnect(page, endpoint, protocols) {
  return page.evaluate(
    ({ endpoint, protocols }) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`${endpoint}?label=main`, protocols);
        ws.onopen = () => {
          ws.close();
          resolve("open");
        };
        ws.onerror = () => resolve("refused");
      }),
    { endpoint, protocols },
  );
}

export const tests = {
  async "the frame renders and the sidebar reaches every route, keeping visited views"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    await page.goto(backend.origin + "/");
    await page.waitForSelector("[data-app-frame] [data-sidebar]");
    assert.equal(await page.title(), "Vomardesk");
    for (const route of ROUTES) {
      await page.click(`a[data-nav="${route}"]`);
      await page.waitForSelector(`[data-route="${route}"].contents [data-view]`);
      assert.equal(new URL(page.url()).pathname, route);
      assert.equal(await page.getAttribute(`a[data-nav="${route}"]`, "aria-current"), "page");
    }
    // The replay desk was created once and is still the same element.
    const replay = '[data-route="/replay"]';
    await page.evaluate((sel) => (document.querySelector(sel).firstElementChild.dataset.marker = "kept"), replay);
    await page.click('a[data-nav="/settings"]');
    assert.equal(await page.getAttribute(replay, "aria-hidden"), "true");
    assert.equal(await page.getAttribute(replay, "class"), "hidden");
    await page.click('a[data-nav="/replay"]');
    await page.waitForSelector(`${replay}.contents`);
    assert.equal(await page.getAttribute(`${replay} [data-view]`, "data-marker"), "kept");
    assert.equal(await page.locator("[data-route]").count(), ROUTES.length);

    // A sub-path shows home while the sidebar marks its parent.
    await page.goto(backend.origin + "/replay/deeper");
    await page.waitForSelector('[data-route="/"].contents');
    assert.equal(await page.getAttribute('a[data-nav="/replay"]', "aria-current"), "page");
    await context.close();
  },

  async "the sidebar starts collapsed and remembers a click"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    await page.goto(backend.origin + "/");
    await page.waitForSelector('[data-sidebar][data-collapsed="1"]');
    await page.click("[data-sidebar-toggle]");
    await page.waitForSelector('[data-sidebar][data-collapsed="0"]');
    assert.equal(await page.evaluate(() => localStorage.getItem("vomar.sidebar.collapsed")), "0");
    await context.close();
  },

  async "a detached-window path shows no sidebar"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend, "wave-inspector");
    await page.goto(backend.origin + "/wave-window");
    await page.waitForSelector('[data-window="wave"]');
    assert.equal(await page.locator("[data-sidebar]").count(), 0);
    await context.close();
  },

  async "app_version answers and a failing command rejects with one report"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    const sent = [];
    page.on("websocket", (ws) => ws.on("framesent", (f) => typeof f.payload === "string" && sent.push(JSON.parse(f.payload))));
    await page.goto(backend.origin + "/");
    await page.waitForSelector("[data-app-frame]");
    assert.equal(await page.evaluate(() => window.__vdCommands.callCommand("app_version")), "0.2.159");

    const reason = await page.evaluate(() =>
      window.__vdCommands.callCommand("jvr_no_such_command", { a: 1 }).then(
        () => "resolved",
        (r) => r,
      ),
    );
    assert.equal(reason, "Command jvr_no_such_command not found");
    const isReport = (m) => m.kind === "invoke" && m.cmd === "jvr_record_diagnostic_error";
    await until("the error report", () => sent.some(isReport));
    // One more round trip, so a second report sent with the first would be seen by now.
    await page.evaluate(() => window.__vdCommands.callCommand("app_version"));
    const reports = sent.filter(isReport);
    assert.equal(reports.length, 1);
    assert.equal(reports[0].args.report.context, "shell.command.jvr_no_such_command");
    assert.equal(reports[0].args.report.message, "Command jvr_no_such_command not found");
    await context.close();
  },

  async "a fresh browser opening the printed address keeps the token for its tab and can open the sample and play"({ browser, backend }) {
    // A plain browser: no injected bridge, nothing but the address the application printed.
    assert.match(backend.address, /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/);
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(backend.address);
    await page.waitForSelector("[data-app-frame]");
    assert.equal(new URL(page.url()).hash, "", "the token leaves the address bar");
    assert.equal(await page.$("[data-token-missing]"), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("vomar.launchToken")), backend.token);
    await page.click('a[data-nav="/replay"]');
    await page.click("[data-open-sample]");
    await page.waitForSelector('[data-desk-chip="ready"]');
    // the desk says why Play waits and offers the jump
    await page.waitForSelector("[data-play-blocked]");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "desk-first-run-sample.png") });
    await page.click('[data-open-jump][data-suggested="1"]');
    await page.click("[data-jump-play]");
    await page.waitForSelector('[data-desk-chip="playing"]');
    await page.click('[data-play="pause"]');
    await page.waitForSelector('[data-desk-chip="ready"]');
    // a reload in the same tab still connects
    await page.reload();
    await page.waitForSelector("[data-app-frame]");
    assert.equal(await page.$("[data-token-missing]"), null);
    await context.close();

    // Without the token (typed address, another browser) the page says where to open it from.
    const bare = await browser.newContext();
    const plain = await bare.newPage();
    await plain.goto(backend.origin + "/");
    assert.match(await (await plain.waitForSelector("[data-token-missing]")).textContent(), /终端打印的完整地址/);
    // a token that is not this launch's connects to nothing
    await plain.goto(backend.origin + "/#token=" + "0".repeat(64));
    await plain.waitForSelector("[data-app-frame]");
    const refused = await plain.evaluate(() =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/ipc?label=main`, ["vomar-ipc", `vomar-token.${sessionStorage.getItem("vomar.launchToken")}`]);
        ws.onopen = () => resolve("open");
        ws.onerror = () => resolve("refused");
      }),
    );
    assert.equal(refused, "refused");
    await bare.close();
  },

  async "a view whose code fails to load shows the error in its pane, keeps the sidebar and loads on the next visit"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    const chunk = /\/assets\/Settings-[^/]*\.js$/;
    await page.route(chunk, (route) => route.abort());
    await page.goto(backend.origin + "/");
    await page.waitForSelector("[data-app-frame] [data-sidebar]");
    await page.click('a[data-nav="/settings"]');
    const error = await page.waitForSelector('[data-route="/settings"] [data-view-error]');
    assert.match(await error.textContent(), /此页面的代码加载失败/);
    assert.ok(await page.$("[data-sidebar]"));
    await page.click('a[data-nav="/replay"]');
    await page.waitForSelector('[data-route="/replay"].contents [data-view]');
    await page.unroute(chunk);
    await page.click('a[data-nav="/settings"]');
    await page.waitForSelector('[data-route="/settings"].contents [data-view]');
    assert.equal(await page.$('[data-route="/settings"] [data-view-error]'), null);
    await context.close();
  },

  async "connections without the token or from a foreign origin are refused"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    await page.goto(backend.origin + "/");
    const token = (t) => ["vomar-ipc", `vomar-token.${t}`];
    assert.equal(await tryConnect(page, backend.endpoint, token(backend.token)), "open");
    assert.equal(await tryConnect(page, backend.endpoint, ["vomar-ipc"]), "refused");
    assert.equal(await tryConnect(page, backend.endpoint, token("0".repeat(64))), "refused");

    await context.close();

    // What the server itself decides, for requests no browser would let a page make.
    const port = new URL(backend.origin).port;
    const own = backend.origin;
    const cases = [
      [{ origin: own, protocols: token(backend.token) }, 101],
      [{ origin: "http://foreign.test", protocols: token(backend.token) }, 403],
      [{ origin: "null", protocols: token(backend.token) }, 403],
      [{ origin: own, protocols: token(backend.token), host: `rebound.test:${port}` }, 403],
      [{ origin: own, protocols: ["vomar-ipc"] }, 403],
    ];
    for (const [options, status] of cases) {
      assert.equal(await upgradeStatus(backend, options), status, JSON.stringify(options));
    }
    assert.equal(await getStatus(backend, "/", `rebound.test:${port}`), 403);
    assert.equal(await getStatus(backend, "/", `127.0.0.1:${port}`), 200);
  },
};
