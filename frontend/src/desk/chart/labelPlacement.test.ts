import { describe, expect, it } from "vitest";
import { intersects, LABEL_GAP, placeLabels, type Box, type LabelRequest } from "./labelPlacement";

const AREA: Box = { left: 0, top: 0, right: 400, bottom: 300 };
const box = (left: number, top: number, width = 60, height = 16): Box => ({ left, top, right: left + width, bottom: top + height });
const up = (b: Box, more: Partial<LabelRequest> = {}): LabelRequest => ({ box: b, away: "up", ...more });

/** Every placed label keeps clear of every other and of every obstacle. */
function expectClear(placed: (Box | null)[], obstacles: Box[]) {
  const shown = placed.filter((b): b is Box => b !== null);
  for (let i = 0; i < shown.length; i++) {
    for (const o of obstacles) expect(intersects(shown[i], o), `label ${i} covers an obstacle`).toBe(false);
    for (let j = i + 1; j < shown.length; j++) expect(intersects(shown[i], shown[j]), `labels ${i} and ${j}`).toBe(false);
  }
}

describe("label placement", () => {
  it("stacks labels that ask for the same place, and leaves out those that would drift too far", () => {
    // five analysis labels on one spot: three fit within the allowed shift, the rest are left out
    const asks = Array.from({ length: 5 }, () => up(box(100, 200), { maxShift: 40 }));
    const placed = placeLabels(asks, [], AREA);
    expect(placed.map((b) => b?.top ?? null)).toEqual([200, 200 - 16 - LABEL_GAP, 200 - 2 * (16 + LABEL_GAP), null, null]);
    expectClear(placed, []);
  });

  it("keeps a label over its own time: it moves up or down, never sideways within the pane", () => {
    const placed = placeLabels([up(box(100, 100)), up(box(120, 100)), { box: box(140, 100), away: "down" }], [], AREA);
    expect(placed.map((b) => b?.left)).toEqual([100, 120, 140]);
    expect(placed.map((b) => b?.top)).toEqual([100, 100 - 16 - LABEL_GAP, 116 + LABEL_GAP]);
  });

  it("slides past candles taller than the label's own bar, above or below", () => {
    // a label above a short bar whose neighbour under the label's width spikes higher
    const candles = [box(95, 150, 10, 60), box(110, 60, 10, 150), box(125, 140, 10, 70)];
    const [above] = placeLabels([up(box(80, 134, 60))], candles, AREA);
    expect(above!.bottom).toBe(60 - LABEL_GAP);
    const [below] = placeLabels([{ box: box(80, 190, 60), away: "down" }], candles, AREA);
    expect(below!.top).toBe(210 + LABEL_GAP);
    expectClear([above, below], candles);
  });

  it("leaves out a label that would have to leave the pane, and brings one at the edge inside", () => {
    const wall = [box(0, 0, 400, 290)];
    expect(placeLabels([up(box(50, 250))], wall, AREA)).toEqual([null]);
    expect(placeLabels([{ box: box(50, 280), away: "down" }], wall, AREA)).toEqual([null]);
    const [edge] = placeLabels([up(box(370, 100))], [], AREA);
    expect(edge).toEqual(box(340, 100));
  });

  it("draws the user's own labels where they are and moves the others out of their way", () => {
    const mine = box(100, 100);
    const placed = placeLabels([{ box: mine, away: "up", fixed: true }, up(box(110, 105))], [box(100, 100, 1, 1)], AREA);
    expect(placed[0]).toBe(mine);
    expect(placed[1]!.bottom).toBe(100 - LABEL_GAP);
  });

  it("finds a clear place for many crowded labels among many candles", () => {
    // a dense chart: 80 bars of random height and 40 labels asking for random spots
    let seed = 7;
    const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const candles = Array.from({ length: 80 }, (_, i) => {
      const top = 80 + rand() * 120;
      return { left: i * 5, right: i * 5 + 3, top, bottom: top + rand() * 60 };
    });
    const asks = Array.from({ length: 40 }, () => up(box(rand() * 340, 60 + rand() * 200)));
    const placed = placeLabels(asks, candles, AREA);
    expectClear(placed, candles);
    expect(placed.filter(Boolean).length).toBeGreaterThan(5);
  });
});
