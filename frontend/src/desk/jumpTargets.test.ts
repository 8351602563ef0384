import { describe, expect, it } from "vitest";
import { bookmarkTimes, neighbourTime, tradeTimes } from "./jumpTargets";
import type { TradingSnapshot } from "./deskPorts";

describe("jump targets", () => {
  const account: TradingSnapshot = {
    orders: [
      { id: 1, side: "buy", kind: "market", status: "filled", volume: 0.1, createdAtMs: 1000, fillAtMs: 1500 },
      { id: 2, side: "sell", kind: "limit", status: "pending", volume: 0.1, createdAtMs: 4000, fillAtMs: null },
    ],
    positions: [{ id: 1, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: 1500, closedAtMs: 3000 }],
  };

  it("collects order and position times", () => {
    expect(tradeTimes(account).sort((a, b) => a - b)).toEqual([1000, 1500, 1500, 3000, 4000]);
    expect(tradeTimes(null)).toEqual([]);
  });

  it.each([
    // current, direction, expected: times within one millisecond of the current time are not neighbours
    [3000, -1, 1500],
    [3000, 1, 4000],
    [3001, -1, 1500],
    [3002, -1, 3000],
    [999, -1, null],
    [4000, 1, null],
    [null, 1, null],
  ] as const)("from %s in direction %s gives %s", (current, direction, expected) => {
    expect(neighbourTime(tradeTimes(account), current, direction)).toBe(expected);
  });

  it("reads bookmark times and skips malformed entries", () => {
    expect(bookmarkTimes([{ timeMs: 5 }, null, { timeMs: "x" }, 7, { id: 1 }])).toEqual([5]);
  });
});
