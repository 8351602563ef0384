// End-to-end tests of the update flow: the page checks a local update service
// through the real backend, downloads and verifies a signed installer, hands
// the installation to the update helper and lets the application exit; the
// helper then runs the installer and starts the updated program.
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { APP_ID, appBinary, startBackend, until, windowPage } from "./harness.mjs";

// A stand-in for the maker's installer: it takes "/UPDATE /P /D=<folder>" and
// stamps the program in that folder with the new version.
const INSTALLER = `#!/bin/sh
for a in "$@"; do case "$a" in /D=*) dir="\${a#/D=}" ;; esac; done
[ -n "$dir" ] || exit 2
perl -0777 -pi -e 's/VOMARDESK-FILE-VERSION:0\\.2\\.159\\x00/VOMARDESK-FILE-VERSION:0.3.0\\x00\\x00\\x00/' "$dir/vomardesk" || exit 3
chmod 755 "$dir/vomardesk"
`;

/** A local update service with a throw-away signing key; it serves the manifest and the installer. */
async function updateService() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const rawKey = publicKey.export({ type: "spki", format: "der" }).subarray(-32).toString("base64");
  const installer = Buffer.from(INSTALLER);
  const sha256 = createHash("sha256").update(installer).digest("hex");
  const signature = sign(null, Buffer.from(`0.3.0\n${sha256}`), privateKey).toString("base64");
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const port = server.address().port;
    if (req.url.startsWith("/manifest")) {
      res.setHeader("Content-Type", "application/json");
      res.end(
        JSON.stringify({
          version: "0.3.0",
          releaseNotes: "更快的回放与更新校验。",
          publishedAt: "2026-12-18T00:00:00Z",
          packages: {
            "windows-x86_64": { downloadUrl: `http://127.0.0.1:${port}/files/vomar-setup.exe`, fileSize: installer.length, sha256, signature },
          },
        }),
      );
    } else if (req.url === "/files/vomar-setup.exe") {
      res.setHeader("Content-Length", installer.length);
      res.end(installer);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, requests, rawKey, manifestUrl: `http://127.0.0.1:${server.address().port}/manifest` };
}

function writeSettings(backend, service) {
  const dir = join(backend.dataDir, APP_ID);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "update-service.json"), JSON.stringify({ manifestUrl: service.manifestUrl, publicKey: service.rawKey }));
}

function statusRecords(dataDir) {
  const updates = join(dataDir, APP_ID, "updates");
  try {
    return readdirSync(updates)
      .filter((n) => n.startsWith("update-handoff-") && n.endsWith(".json"))
      .map((n) => JSON.parse(readFileSync(join(updates, n), "utf8")));
  } catch {
    return [];
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

export const tests = {
  async "a failed last installation is shown at start and no check runs"({ browser, backend }) {
    const updates = join(backend.dataDir, APP_ID, "updates");
    mkdirSync(updates, { recursive: true });
    writeFileSync(
      join(updates, "update-handoff-1-2-0.3.0.json"),
      JSON.stringify({ schemaVersion: 1, handoffId: "1-2-0.3.0", version: "0.3.0", state: "installer_failed", parentPid: 1, helperPid: 2, installerPid: 3, relaunchPid: null, updatedAtMs: 4, exitCode: 2, error: null }),
    );
    const { context, page } = await windowPage(browser, backend);
    await page.goto(backend.origin + "/");
    const dialog = page.locator('[data-dialog="update"]');
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute("aria-label"), "更新安装未完成");
    assert.equal((await page.locator("[data-update-error]").textContent()).trim(), "更新安装未完成（installer_failed，退出码 2）。");
    await page.getByRole("button", { name: "关闭更新弹窗" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
  },

  async "the start check offers the update, and installing hands over to the helper that installs and restarts"({ browser }) {
    // The program runs from a folder of its own, which the installer may replace.
    const installDir = mkdtempSync(join(tmpdir(), "vomardesk-install-"));
    const program = join(installDir, "vomardesk");
    copyFileSync(appBinary(), program);
    chmodSync(program, 0o755);
    const service = await updateService();
    const backend = await startBackend({ binary: program, env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    let relaunched = null;
    try {
      writeSettings(backend, service);
      const { context, page } = await windowPage(browser, backend);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(backend.origin + "/");

      // The silent start check finds the update and opens the dialog.
      const dialog = page.locator('[data-dialog="update"]');
      await dialog.waitFor();
      assert.equal(await dialog.getAttribute("aria-label"), "发现新版本 v0.3.0");
      assert.equal(await page.locator("[data-update-current]").textContent(), "v0.2.159");
      assert.equal(await page.locator("[data-update-latest]").textContent(), "v0.3.0");
      assert.match(service.requests[0], /^\/manifest\?version=0\.2\.159&platform=windows&arch=x86_64&channel=stable$/);
      assert.equal(await page.locator('[data-update-button="known"]').textContent(), "发现新版本 v0.3.0");
      await page.locator("[data-nav-dot]").waitFor();
      await page.screenshot({ path: join(dirname(fileURLToPath(import.meta.url)), "../test-results/update-dialog.png") });

      await page.locator("[data-update-install]").click();
      // The application exits once the helper has taken over.
      const ended = await backend.exited;
      assert.deepEqual(ended, { code: 0, signal: null });
      await context.close();

      const final = await until("the helper's final state", () =>
        statusRecords(backend.dataDir).find((s) => ["installer_succeeded", "installer_failed", "installer_target_mismatch", "recovery_app_started", "relaunch_failed", "parent_exit_timeout"].includes(s.state)),
      );
      relaunched = final.relaunchPid;
      assert.equal(final.state, "installer_succeeded", JSON.stringify(final));
      assert.equal(final.exitCode, 0);
      assert.equal(final.error, null);
      assert.ok(final.installerPid > 0 && final.relaunchPid > 0);
      assert.ok(readFileSync(program).includes("VOMARDESK-FILE-VERSION:0.3.0\0"));
      const updates = readdirSync(join(backend.dataDir, APP_ID, "updates")).sort();
      assert.ok(updates.includes("vomar-setup.exe"), updates.join(","));
      assert.ok(updates.some((n) => n.startsWith("tarvik-update-helper-")), updates.join(","));
    } finally {
      if (relaunched && alive(relaunched)) {
        process.kill(relaunched, "SIGTERM");
        await until("the restarted program to end", () => !alive(relaunched));
      }
      await backend.stop();
      await new Promise((r) => service.server.close(r));
      rmSync(installDir, { recursive: true, force: true });
    }
  },
};
