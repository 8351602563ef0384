import { describe, expect, it } from "vitest";
import { browserModeBridge, LAUNCH_HEADER, LAUNCH_TOKEN_KEY, servedByApplication } from "./launchToken";

const TOKEN = "ab".repeat(32);

function tab(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return { items, getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
}

const at = (hash: string, pathname = "/replay", search = "") => ({ protocol: "http:", host: "127.0.0.1:4310", pathname, search, hash });

describe("browser-mode launch token", () => {
  it.each([
    // fragment, stored token, expected bridge token, address bar after, stored after
    [`#token=${TOKEN}`, null, TOKEN, "/replay?x=1", TOKEN],
    ["", TOKEN, TOKEN, null, TOKEN],
    ["", null, null, null, null],
    ["#token=not-a-token", null, null, "/replay?x=1", null],
    [`#token=${TOKEN.toUpperCase()}`, null, null, "/replay?x=1", null],
    ["#other=1", TOKEN, TOKEN, null, TOKEN],
    [`#token=${"cd".repeat(32)}`, TOKEN, "cd".repeat(32), "/replay?x=1", "cd".repeat(32)],
  ])("fragment %j with %j stored", (hash, stored, token, cleared, kept) => {
    const store = tab(stored ? { [LAUNCH_TOKEN_KEY]: stored } : {});
    const addresses: string[] = [];
    const bridge = browserModeBridge(at(hash, "/replay", "?x=1"), store, (url) => addresses.push(url));
    expect(bridge?.token ?? null).toBe(token);
    if (bridge) expect(bridge).toEqual({ token, label: "main", endpoint: "ws://127.0.0.1:4310/ipc", browserMode: true });
    expect(addresses).toEqual(cleared ? [cleared] : []);
    expect(store.items.get(LAUNCH_TOKEN_KEY) ?? null).toBe(kept);
  });

  it("works without tab storage for this page only", () => {
    const bridge = browserModeBridge(at(`#token=${TOKEN}`), null, () => {});
    expect(bridge?.token).toBe(TOKEN);
  });
});

describe("a tab without its token", () => {
  const answering = (headers: Record<string, string>) =>
    (async () => new Response(null, { headers })) as unknown as typeof fetch;

  it("knows the application's page by its header; a static copy or a failed ask is the preview", async () => {
    expect(await servedByApplication(answering({ [LAUNCH_HEADER]: "token" }), "http://127.0.0.1:1")).toBe(true);
    expect(await servedByApplication(answering({}), "http://127.0.0.1:1")).toBe(false);
    const failing = (async () => {
      throw new TypeError("offline");
    }) as unknown as typeof fetch;
    expect(await servedByApplication(failing, "http://127.0.0.1:1")).toBe(false);
  });
});
