// Whether the page is drawn dark: the root element's "dark" class, whoever set it
// (the start script or the theme module). Kept apart from the theme module so that
// reading it does not start that module's effect.
import { useSyncExternalStore } from "react";

const rootIsDark = () => typeof document !== "undefined" && document.documentElement.classList.contains("dark");

function watchRootClass(listener: () => void): () => void {
  if (typeof MutationObserver === "undefined" || typeof document === "undefined") return () => {};
  const observer = new MutationObserver(listener);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

/** Whether the page is drawn dark right now (the root's class, whoever set it). */
export function useDarkPage(): boolean {
  return useSyncExternalStore(watchRootClass, rootIsDark, () => false);
}
