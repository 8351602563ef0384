import { describe, expect, it } from "vitest";
import { isNavActive, normalizeRoute, PreloadRegistry, windowKindOf } from "./routes";

describe("routes", () => {
  it("normalises every path that is not a view route to home", () => {
    const cases: [string, string][] = [
      ["/replay", "/replay"],
      ["/settings", "/settings"],
      ["/replay/session", "/"],
      ["/nowhere", "/"],
      ["/", "/"],
      ["/wave-window", "/"],
    ];
    for (const [path, route] of cases) expect(normalizeRoute(path)).toBe(route);
  });

  it("marks the sidebar item by prefix and home only on /", () => {
    expect(isNavActive("/replay", "/replay/session")).toBe(true);
    expect(isNavActive("/", "/replay")).toBe(false);
    expect(isNavActive("/", "/")).toBe(true);
  });

  it("picks the window kind by the exact path", () => {
    expect(windowKindOf("/wave-window")).toBe("wave");
    expect(windowKindOf("/analysis-window")).toBe("analysis");
    expect(windowKindOf("/indicator-window")).toBe("indicators");
    expect(windowKindOf("/wave-window/")).toBe("main");
  });

  it("loads a view once and retries after a failed load", async () => {
    const registry = new PreloadRegistry();
    let calls = 0;
    registry.register("/replay", () => (++calls === 1 ? Promise.reject(new Error("chunk")) : Promise.resolve("view")));
    await expect(registry.preload("/replay")).rejects.toThrow("chunk");
    const a = registry.preload("/replay");
    const b = registry.preload("/replay");
    expect(a).toBe(b);
    await expect(a).resolves.toBe("view");
    expect(calls).toBe(2);
    await expect(registry.preload("/")).resolves.toBeUndefined();
  });
});
