// End-to-end tests of the application's own commands, answered by the real
// dispatcher behind the browser mode.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { windowPage } from "./harness.mjs";

const call = (page, name, args) =>
  page.evaluate(([n, a]) => window.__vdCommands.callCommand(n, a).then((v) => ({ ok: v }), (e) => ({ err: e })), [name, args]);

export const tests = {
  async "the settings commands answer through the page and keep what is saved"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    await page.goto(backend.origin + "/");
    await page.waitForSelector("[data-app-frame]");

    const first = await call(page, "jvr_get_app_settings");
    assert.ok(first.ok, JSON.stringify(first));
    assert.equal(first.ok.lang, "zh");
    assert.equal(first.ok.defaultGranularity, "4h");

    const saved = await call(page, "jvr_save_app_settings", { settings: { ...first.ok, lang: "en", defaultOrderVolume: 0.25 } });
    assert.ok(saved.ok, JSON.stringify(saved));
    assert.equal(saved.ok.lang, "en");

    const again = await call(page, "jvr_get_app_settings");
    assert.equal(again.ok.lang, "en");
    assert.equal(again.ok.defaultOrderVolume, 0.25);
    const file = join(backend.dataDir, "com.qelvani.vomar.replay", "app-settings.json");
    assert.ok(existsSync(file));
    assert.equal(JSON.parse(readFileSync(file, "utf8")).lang, "en");

    // A malformed argument is refused with the dispatcher's reason.
    const bad = await call(page, "jvr_save_app_settings", { settings: 7 });
    assert.equal(typeof bad.err, "string");
    assert.match(bad.err, /settings/);
    await context.close();
  },
};
