// Whether the shortcut table is open: shared by the header button, the keys and the dialog.
import { useSyncExternalStore } from "react";

let open = false;
const listeners = new Set<() => void>();

function setOpen(value: boolean): void {
  if (open === value) return;
  open = value;
  for (const l of [...listeners]) l();
}

export const shortcutHelp = {
  open: () => setOpen(true),
  close: () => setOpen(false),
  isOpen: () => open,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

export function useShortcutHelpOpen(): boolean {
  return useSyncExternalStore(shortcutHelp.subscribe, shortcutHelp.isOpen);
}
