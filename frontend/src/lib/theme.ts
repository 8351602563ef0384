// The colour theme choice: follow the system, light or dark. Starting this
// module keeps the root element's "dark" class in step with the choice and,
// while it follows the system, with the system's preference.
import { useSyncExternalStore } from "react";

export type ThemeChoice = "system" | "light" | "dark";

const THEME_KEY = "tarvik-theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export const themeChoiceOf = (v: unknown): ThemeChoice => (v === "light" || v === "dark" ? v : "system");

function storedTheme(): ThemeChoice {
  try {
    return themeChoiceOf(globalThis.localStorage?.getItem(THEME_KEY));
  } catch {
    return "system";
  }
}

let choice: ThemeChoice = storedTheme();
const listeners = new Set<() => void>();
const media = typeof window !== "undefined" ? window.matchMedia?.(DARK_QUERY) : undefined;

function apply(): void {
  const dark = choice === "dark" || (choice === "system" && !!media?.matches);
  document.documentElement.classList.toggle("dark", dark);
  try {
    globalThis.localStorage?.setItem(THEME_KEY, choice);
  } catch {
    // A failed write only loses the choice across restarts.
  }
}

if (typeof document !== "undefined") {
  apply();
  media?.addEventListener?.("change", () => {
    if (choice === "system") apply();
  });
}

export const currentTheme = (): ThemeChoice => choice;

export function setTheme(value: ThemeChoice): void {
  const next = themeChoiceOf(value);
  if (next === choice) return;
  choice = next;
  apply();
  listeners.forEach((l) => l());
}

export function useTheme(): ThemeChoice {
  return useSyncExternalStore((l) => {
    listeners.add(l);
    return () => listeners.delete(l);
  }, currentTheme);
}
