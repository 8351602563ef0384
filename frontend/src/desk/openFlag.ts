// A page-wide "is this panel open" flag that keys, buttons and the panel share,
// and that outlives the component showing the panel (the desk remounts its
// chart when the layout changes).
import { useSyncExternalStore } from "react";

export interface OpenFlag {
  open(): void;
  close(): void;
  set(value: boolean): void;
  isOpen(): boolean;
  subscribe(listener: () => void): () => void;
}

export function openFlag(): OpenFlag {
  let open = false;
  const listeners = new Set<() => void>();
  const set = (value: boolean) => {
    if (open === value) return;
    open = value;
    for (const l of [...listeners]) l();
  };
  return {
    open: () => set(true),
    close: () => set(false),
    set,
    isOpen: () => open,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useOpenFlag(flag: OpenFlag): boolean {
  return useSyncExternalStore(flag.subscribe, flag.isOpen);
}
