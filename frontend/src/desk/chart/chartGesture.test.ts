import { describe, expect, it } from "vitest";
import { ChartGesture, GESTURE_TAIL_MS } from "./chartGesture";

type Step = ["press"] | ["move"] | ["release", number] | ["wheel", number];

describe("the user's hand on a following chart", () => {
  // Each case: what the hand did, then at `at` whether the page may scroll and whether a range change is the user's.
  const cases: { name: string; steps: Step[]; at: number; holding: boolean; moving: boolean }[] = [
    { name: "nothing on the chart", steps: [], at: 0, holding: false, moving: false },
    // A follow scroll between the press and the first move used to animate the view back under the drag.
    { name: "pressed, not moved yet", steps: [["press"]], at: 10_000, holding: true, moving: false },
    { name: "dragging", steps: [["press"], ["move"]], at: 10_000, holding: true, moving: true },
    { name: "just after a drag", steps: [["press"], ["move"], ["release", 1000]], at: 1000 + GESTURE_TAIL_MS - 1, holding: true, moving: true },
    { name: "well after a drag", steps: [["press"], ["move"], ["release", 1000]], at: 1000 + GESTURE_TAIL_MS, holding: false, moving: false },
    { name: "a click: no tail", steps: [["press"], ["release", 1000]], at: 1001, holding: false, moving: false },
    { name: "a move without a press", steps: [["move"]], at: 0, holding: false, moving: false },
    { name: "a wheel turn", steps: [["wheel", 50]], at: 50 + GESTURE_TAIL_MS - 1, holding: true, moving: true },
    { name: "a new press forgets the last drag's move", steps: [["press"], ["move"], ["release", 0], ["press"]], at: 10_000, holding: true, moving: false },
  ];
  it.each(cases)("$name", ({ steps, at, holding, moving }) => {
    const g = new ChartGesture();
    for (const [what, now] of steps) {
      if (what === "press") g.press();
      else if (what === "move") g.move();
      else if (what === "release") g.release(now);
      else g.wheel(now);
    }
    expect({ holding: g.holding(at), moving: g.moving(at) }).toEqual({ holding, moving });
  });
});
