// The translation lookup. The language is one page-wide value, read from
// browser storage ("tarvik-lang") at start, Chinese unless it says "en";
// components that show translated texts subscribe through useLang so they
// change the moment the language does.
import { useSyncExternalStore } from "react";
import { en } from "./en";
import { zh, type TextKey } from "./zh";

export type { TextKey };
export type Lang = "zh" | "en";

const LANG_KEY = "tarvik-lang";

function storedLang(): Lang {
  try {
    return globalThis.localStorage?.getItem(LANG_KEY) === "en" ? "en" : "zh";
  } catch {
    return "zh";
  }
}

let lang: Lang = storedLang();
const listeners = new Set<() => void>();

export function currentLang(): Lang {
  return lang;
}

export function setLang(value: Lang): void {
  try {
    globalThis.localStorage?.setItem(LANG_KEY, value);
  } catch {
    // An unwritable store keeps the language for this run only.
  }
  if (value === lang) return;
  lang = value;
  listeners.forEach((l) => l());
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLang(): Lang {
  return useSyncExternalStore(subscribe, currentLang);
}

export function t(key: TextKey, language: Lang = currentLang()): string {
  return (language === "en" ? en : zh)[key] ?? key;
}

/** A translated text with its "{name}" slots filled. */
export function tf(key: TextKey, values: Record<string, string | number>, language: Lang = currentLang()): string {
  return t(key, language).replace(/\{(\w+)\}/g, (slot, name: string) => (name in values ? String(values[name]) : slot));
}
