// The translation lookup: the language comes from browser storage
// ("tarvik-lang"), Chinese unless it says "en".
import { en } from "./en";
import { zh, type TextKey } from "./zh";

export type { TextKey };
export type Lang = "zh" | "en";

export function currentLang(): Lang {
  try {
    return globalThis.localStorage?.getItem("tarvik-lang") === "en" ? "en" : "zh";
  } catch {
    return "zh";
  }
}

export function t(key: TextKey, lang: Lang = currentLang()): string {
  return (lang === "en" ? en : zh)[key];
}
