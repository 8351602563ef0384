// The shell's own operations the page uses: frameless windows, the open
// dialog, outside links and window-addressed events. Each is refused by the
// shell for windows outside the application's four labels.

import { shellBridge, shellConnection } from "./ipc";

function connection() {
  const c = shellConnection();
  if (!c) throw new Error("not running in the desktop shell");
  return c;
}

export interface WindowOptions {
  label: string;
  url: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  x?: number;
  y?: number;
  center?: boolean;
  resizable?: boolean;
  decorations?: boolean;
  shadow?: boolean;
  focus?: boolean;
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export const currentWindowLabel = () => shellConnection()?.label ?? null;

/** Whether the page runs in a desktop window whose shell can create and address windows. */
export const hasWindowHost = () => {
  const bridge = shellBridge();
  return !!bridge && !bridge.browserMode;
};

export const createWindow = (options: WindowOptions) => connection().shell("window.create", { ...options });
export const windowExists = (label: string) => connection().shell("window.exists", { label }) as Promise<boolean>;
export const showWindow = (label: string) => connection().shell("window.show", { label });
export const hideWindow = (label: string) => connection().shell("window.hide", { label });
export const focusWindow = (label: string) => connection().shell("window.focus", { label });
export const closeWindow = (label: string) => connection().shell("window.close", { label });
export const startDragging = () => connection().shell("window.startDragging", {});
export const outerPosition = (label?: string) =>
  connection().shell("window.outerPosition", { label }) as Promise<{ x: number; y: number }>;
export const outerSize = (label?: string) =>
  connection().shell("window.outerSize", { label }) as Promise<{ width: number; height: number }>;
export const setWindowPosition = (x: number, y: number, label?: string) =>
  connection().shell("window.setPosition", { label, x, y });
export const setWindowSize = (width: number, height: number, label?: string) =>
  connection().shell("window.setSize", { label, width, height });

export const openDialog = (options: OpenDialogOptions = {}) =>
  connection().shell("dialog.open", { ...options }) as Promise<string | string[] | null>;
export const openUrl = (url: string) => connection().shell("opener.openUrl", { url });

export const emitTo = (target: string, event: string, payload: unknown) => connection().emit(event, payload, target);
export const emitAll = (event: string, payload: unknown) => connection().emit(event, payload);

/** Moves and resizes of this window, as the shell reports them. */
export const WINDOW_MOVED = "shell://window-moved";
export const WINDOW_RESIZED = "shell://window-resized";
