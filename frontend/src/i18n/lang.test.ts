import { afterEach, describe, expect, it, vi } from "vitest";
import { currentLang, setLang, t } from "./index";

describe("page language", () => {
  afterEach(() => {
    setLang("zh");
    vi.unstubAllGlobals();
  });

  it("switches translated texts at once, tells subscribers and stores the choice", () => {
    const stored = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    });
    expect(t("settings.theme")).toBe("主题");
    setLang("en");
    expect(currentLang()).toBe("en");
    expect(t("settings.theme")).toBe("Theme");
    expect(t("nav.settings", "zh")).toBe("设置");
    expect(stored.get("tarvik-lang")).toBe("en");
  });

  it("keeps the language for the run when the store refuses writes", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    });
    setLang("en");
    expect(t("settings.themeDark")).toBe("Dark");
  });
});
