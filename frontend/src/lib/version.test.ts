import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { PREVIEW_VERSION } from "../preview/backend";

// The application's version header is the one place the version is written;
// the page's package (and with it the browser preview) must say the same.
const header = readFileSync(fileURLToPath(new URL("../../../libs/common/include/common/app_version.hpp", import.meta.url)), "utf8");
const pkg = JSON.parse(readFileSync(fileURLToPath(new URL("../../package.json", import.meta.url)), "utf8")) as { version: string };
const lock = JSON.parse(readFileSync(fileURLToPath(new URL("../../package-lock.json", import.meta.url)), "utf8")) as { version: string };

describe("the version", () => {
  it("is the application's version everywhere the page writes it", () => {
    const backend = /#define VD_APP_VERSION_TEXT "([^"]+)"/.exec(header)?.[1];
    expect(backend).toMatch(/^\d+\.\d+\.\d+$/);
    expect(pkg.version).toBe(backend);
    expect(lock.version).toBe(backend);
    expect(PREVIEW_VERSION).toBe(backend);
  });
});
