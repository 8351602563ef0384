import { describe, expect, it } from "vitest";
import { placePopover, type DrawingPopover } from "./drawingPopover";

describe("where a drawing popover opens", () => {
  const button = (left: number, width = 28) => ({ left, right: left + width, bottom: 64 });
  it.each<[string, DrawingPopover, number, number, number]>([
    ["the colours hang from the button's left edge", "colors", 300, 1440, 300],
    ["the more actions hang from the button's right edge", "actions", 300, 1440, 328 - 176],
    ["the compact popover near the left edge keeps 8 px", "compact", 2, 1440, 8],
    ["the more actions near the left edge keep 8 px", "actions", 20, 1440, 8],
    ["the compact popover near the right edge stays 8 px inside", "compact", 800, 900, 900 - 8 - 370],
    ["the colours near the right edge stay 8 px inside", "colors", 880, 900, 900 - 8 - 160],
    ["a window narrower than the popover keeps its left margin", "compact", 100, 300, 8],
  ])("%s", (_, which, left, windowWidth, want) => {
    expect(placePopover(which, button(left), windowWidth)).toEqual({ left: want, top: 70 });
  });
});
