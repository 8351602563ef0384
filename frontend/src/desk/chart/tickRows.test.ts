import { describe, expect, it } from "vitest";
import { appendTickRows, readTickRows, tickRowsRange, TICK_VIEW_ROWS } from "./tickRows";

const tick = (idx: number) => ({ idx, timeMs: 1000 * idx, bid: 1, ask: 1.0001 });
const span = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, k) => tick(a + k));
const idxs = (rows: { idx: number }[]) => [rows[0]?.idx, rows.at(-1)?.idx, rows.length];

describe("tick view rows", () => {
  it.each([
    // cursor, tickCount, the range asked for
    [0, 10, { start: 0, count: 10 }], // before the first play: the data's last ticks
    [5, 10, { start: 0, count: 5 }], // up to tick 4: tick 5 is the next to play
    [1, 10, { start: 0, count: 1 }],
    [10, 10, { start: 0, count: 10 }], // at the end
    [9000, 10_000, { start: 5000, count: 4000 }],
    [0, 0, null],
  ])("cursor %i of %i ticks asks for %o", (cursor, count, want) => {
    expect(tickRowsRange(cursor, count)).toEqual(want);
  });

  it("appends the next tick, replaces a repeated one and starts afresh after a jump", () => {
    const rows = span(100, 104);
    expect(idxs(appendTickRows(rows, [tick(105), tick(106)]))).toEqual([100, 106, 7]);
    expect(appendTickRows(rows, [{ ...tick(104), bid: 2 }]).at(-1)).toMatchObject({ idx: 104, bid: 2 });
    expect(appendTickRows(rows, [tick(200)])).toEqual([tick(200)]);
    expect(appendTickRows(rows, [tick(50)])).toEqual([tick(50)]);
    expect(idxs(appendTickRows(rows, [tick(102)]))).toEqual([100, 102, 3]);
    expect(appendTickRows([], [tick(3)])).toEqual([tick(3)]);
    expect(idxs(appendTickRows(span(0, TICK_VIEW_ROWS - 1), [tick(TICK_VIEW_ROWS)]))).toEqual([1, TICK_VIEW_ROWS, TICK_VIEW_ROWS]);
  });

  it("reads only whole ticks, in index order", () => {
    expect(readTickRows([tick(2), { idx: 1, timeMs: 1, bid: NaN, ask: 1 }, tick(1), { idx: 3 }, null])).toEqual([tick(1), tick(2)]);
    expect(readTickRows("no")).toEqual([]);
  });
});
