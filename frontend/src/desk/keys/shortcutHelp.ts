// Whether the shortcut table is open: shared by the header button, the keys and the dialog.
import { openFlag, useOpenFlag } from "../openFlag";

export const shortcutHelp = openFlag();

export function useShortcutHelpOpen(): boolean {
  return useOpenFlag(shortcutHelp);
}
