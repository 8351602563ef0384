import { describe, expect, it } from "vitest";
import { Grid, segmentMeetsRect, type Rect } from "./geometry";

describe("the label grid", () => {
  // Label placement asks the grid only for the lines filed near a box and then tests them
  // exactly: a line left out of a cell it reaches would let a label cover it.
  it("finds every line whose padded shape a box meets, for lines of every direction", () => {
    let seed = 11;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const coord = () => Math.round(rnd() * 1400 - 100) + (rnd() < 0.5 ? 0 : rnd());
    type Line = { x1: number; y1: number; x2: number; y2: number; padding: number };
    const lines: Line[] = Array.from({ length: 300 }, (_, i) => {
      const x1 = coord(), y1 = coord();
      // horizontal, vertical, a point, exactly on cell edges, and any direction
      const kind = i % 5;
      const x2 = kind === 1 || kind === 2 ? x1 : kind === 3 ? 96 : coord();
      const y2 = kind === 0 || kind === 2 ? y1 : kind === 3 ? 48 : coord();
      return { x1, y1, x2, y2, padding: 2 + rnd() * 3 };
    });
    const grid = new Grid<Line>();
    for (const l of lines) grid.addLine(l.x1, l.y1, l.x2, l.y2, l.padding, l);
    const meets = (l: Line, r: Rect) => segmentMeetsRect(l.x1, l.y1, l.x2, l.y2, r, l.padding);
    for (let k = 0; k < 3_000; k++) {
      const box = { x: coord(), y: coord(), width: rnd() * 60, height: rnd() * 30 };
      for (const l of lines) {
        if (!meets(l, box)) continue;
        expect(grid.some(box, (x) => x === l && meets(x, box)), `box ${JSON.stringify(box)} line ${JSON.stringify(l)}`).toBe(true);
      }
    }
  });

  it("meets a box widened by the padding, edges included", () => {
    const table: [string, [number, number, number, number], Rect, number, boolean][] = [
      ["a flat line on the widened top edge", [0, 0, 10, 0], { x: 2, y: 3, width: 4, height: 4 }, 3, true],
      ["a flat line just above it", [0, 0, 10, 0], { x: 2, y: 3.5, width: 4, height: 4 }, 3, false],
      ["an upright line on the widened left edge", [5, -20, 5, 20], { x: 7, y: 0, width: 4, height: 4 }, 2, true],
      ["an upright line just left of it", [5, -20, 5, 20], { x: 7.5, y: 0, width: 4, height: 4 }, 2, false],
      ["a diagonal passing below the corner", [0, 0, 40, 40], { x: 30, y: 0, width: 5, height: 5 }, 4, false],
      ["a diagonal through the widened box", [0, 0, 40, 40], { x: 30, y: 20, width: 5, height: 5 }, 4, true],
      ["a point on the widened corner", [1, 1, 1, 1], { x: 3, y: 3, width: 1, height: 1 }, 2, true],
    ];
    for (const [name, [x1, y1, x2, y2], r, p, want] of table) expect(segmentMeetsRect(x1, y1, x2, y2, r, p), name).toBe(want);
  });
});
