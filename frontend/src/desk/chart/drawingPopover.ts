// Where the chart header's drawing popovers open: under their button, kept inside the window.
import type { DrawingTool } from "./drawings";

/** The tools with a button of their own in the header; the time line and Fibonacci sit with the actions. */
export const HEADER_TOOLS: readonly DrawingTool[] = ["select", "trend", "hline", "rect", "text", "measure"];

export type DrawingPopover = "compact" | "colors" | "actions";

export const POPOVER_WIDTHS: Record<DrawingPopover, number> = { compact: 370, colors: 160, actions: 176 };

const GAP_BELOW = 6;
const WINDOW_MARGIN = 8;

/**
 * The popover's top left corner in window pixels: 6 px under its button, its left edge on the
 * button's (the actions popover's right edge on the button's right edge), then moved so that
 * it stays at least 8 px inside a window of the given width (the left margin wins when the
 * window is narrower than the popover).
 */
export function placePopover(which: DrawingPopover, button: { left: number; right: number; bottom: number }, windowWidth: number): { left: number; top: number } {
  const width = POPOVER_WIDTHS[which];
  const wanted = which === "actions" ? button.right - width : button.left;
  const left = Math.max(WINDOW_MARGIN, Math.min(wanted, windowWidth - WINDOW_MARGIN - width));
  return { left, top: button.bottom + GAP_BELOW };
}
