import { describe, expect, it } from "vitest";
import { markersInWindow, positionLines, tradeMarkers, type ChartAccount } from "./accountMarks";

const H = 3_600_000;
const T0 = Date.UTC(2024, 0, 2, 10);

/** A buy of 0.3 lots at 1.1000 closed in two fills: 0.1 at 1.1010 (commission 0.7), 0.2 at 1.0990. */
function account(costModel: ChartAccount["costModel"]): ChartAccount {
  return {
    positionMode: "hedging",
    costModel,
    positions: [{ id: 4, side: "buy", volume: 0, avgEntryPrice: 1.1, openedAtMs: T0 + 5, closedAtMs: T0 + 2 * H, closePrice: 1.099, realizedPnl: -10.7 }],
    orders: [
      { id: 8, side: "sell", kind: "limit", status: "filled", volume: 0.1, linkedPosition: 4, fillPrice: 1.101, fillAtMs: T0 + H + 7, commission: 0.7 },
      { id: 9, side: "sell", kind: "stop", status: "filled", volume: 0.2, linkedPosition: 4, fillPrice: 1.099, fillAtMs: T0 + 2 * H },
    ],
  };
}

describe("trade markers", () => {
  it.each([
    ["the snapshot's contract size", { contractSize: 1000 }, [0.1 - 0.7, -0.2]],
    ["the default contract size without a cost model", null, [10 - 0.7, -20]],
    ["the default contract size without one in the cost model", {}, [10 - 0.7, -20]],
  ])("close fills value their P/L with %s", (_, costModel, pnls) => {
    const closes = tradeMarkers(account(costModel), "1h").filter((m) => m.type === "close");
    expect(closes.map((m) => [m.orderId, m.timeMs, m.volume])).toEqual([
      [8, T0 + H, 0.1],
      [9, T0 + 2 * H, 0.2],
    ]);
    closes.forEach((m, i) => expect(m.pnl).toBeCloseTo(pnls[i], 6));
  });
});

describe("a partial close booked as a closed position of its own", () => {
  // 0.3 bought at 1.1000; 0.1 closed at 1.0990, booked as position 5 with the backend's result
  const booked = (mode: string, avgEntryPrice: number): ChartAccount => ({
    positionMode: mode,
    positions: [
      { id: 4, side: "buy", volume: 0.2, avgEntryPrice, openedAtMs: T0, closedAtMs: null, floatingPnl: 3 },
      { id: 5, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: T0, closedAtMs: T0 + H, closePrice: 1.099, realizedPnl: -10.4 },
    ],
    orders: [{ id: 8, side: "sell", kind: "market", status: "filled", volume: 0.1, linkedPosition: 4, fillPrice: 1.099, fillAtMs: T0 + H, commission: 0.4 }],
  });
  it.each([
    ["hedging: the entry is the one the close was taken against", "hedging", 1.1],
    // netting: a later, lower addition moved the average under the close price; the close still lost
    ["netting: the average has moved since the close", "netting", 1.098],
  ])("%s: one opening of all the lots and one close carrying the booked loss", (_, mode, avg) => {
    const markers = tradeMarkers(booked(mode, avg), "1h");
    expect(markers.map((m) => [m.type, m.positionId, m.orderId ?? null, m.timeMs, Math.round(m.volume * 100) / 100])).toEqual([
      ["open", 4, null, T0, 0.3],
      ["close", 4, 8, T0 + H, 0.1],
    ]);
    expect(markers[1].pnl).toBe(-10.4);
  });
});

describe("position lines", () => {
  it("label a netting position by its average and a hedging one by its id, lots with two decimals", () => {
    const open = { id: 3, side: "sell" as const, volume: 0.5, avgEntryPrice: 1.1, openedAtMs: T0 };
    expect(positionLines({ positionMode: "netting", positions: [open] }, 5)[0].label).toBe("持仓均价 卖出 0.50 @1.10000");
    expect(positionLines({ positionMode: "hedging", positions: [open] }, 3)[0].label).toBe("开仓 #3 卖出 0.50 @1.100");
  });
});

describe("markers of the loaded bars", () => {
  it("leaves out markers before the first or after the last loaded bar, and all without bars", () => {
    const at = (timeMs: number) => ({ timeMs });
    const markers = [at(100), at(200), at(300), at(400)];
    const cases: [string, number | null, number | null, number[]][] = [
      ["trades older than the window wait until it is scrolled back", 200, 400, [200, 300, 400]],
      ["window in the middle", 150, 350, [200, 300]],
      ["no bars loaded yet", null, null, []],
    ];
    for (const [name, first, last, want] of cases) expect(markersInWindow(markers, first, last).map((m) => m.timeMs), name).toEqual(want);
  });
});
