import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { DOWNLOAD_HOST, FREE_MANIFEST_URL } from "./catalogue";

// The backend checks free packages against its own copy of the host and syncs
// its own default catalogue address: a page that named another host would
// offer packages the backend then refuses.
describe("the maker's download host", () => {
  const header = readFileSync(fileURLToPath(new URL("../../../../app/src/platform/maker_hosts.hpp", import.meta.url)), "utf8");

  it("is the backend's", () => {
    const host = header.match(/#define VD_MAKER_DOWNLOAD_HOST "([^"]+)"/)?.[1];
    expect(host).toBeTruthy();
    expect(DOWNLOAD_HOST).toBe(`https://${host}`);
  });

  it("serves the free-data catalogue the backend syncs by default", () => {
    const path = header.match(/kFreeDataManifestUrl =\s*"https:\/\/" VD_MAKER_DOWNLOAD_HOST "([^"]+)"/)?.[1];
    expect(FREE_MANIFEST_URL).toBe(`${DOWNLOAD_HOST}${path}`);
  });
});
