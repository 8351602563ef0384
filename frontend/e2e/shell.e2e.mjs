// End-to-end tests of the shell against the browser mode with the real backend.
import assert from "node:assert/strict";
import { request } from "node:http";
import { randomBytes } from "node:crypto";
import { windowPage } from "./harness.mjs";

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
    await page.waitForTimeout(500);
    const reports = sent.filter((m) => m.kind === "invoke" && m.cmd === "jvr_record_diagnostic_error");
    assert.equal(reports.length, 1);
    assert.equal(reports[0].args.report.context, "shell.command.jvr_no_such_command");
    assert.equal(reports[0].args.report.message, "Command jvr_no_such_command not found");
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
