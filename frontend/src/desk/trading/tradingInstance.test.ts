import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayDeskStore } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend.testkit";
import { createTradingOps } from "./tradingInstance";

const T0 = Date.UTC(2024, 2, 15);
const realImmediate = globalThis.setImmediate;
async function settle() {
  for (let i = 0; i < 3; i++) {
    await new Promise((r) => realImmediate(r));
    await vi.advanceTimersByTimeAsync(0);
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the desk's trading module", () => {
  it("reads the stored pairs with the project, sends the still pending ones back and drops the rest", async () => {
    const backend = new FakeReplayBackend();
    backend.files.set("/eurusd.tickbin", { symbol: "EURUSD", ticks: makeTicks(T0, 100, 60_000) });
    backend.projectStates.set("/eurusd.tickbin", {
      ui: {
        ocoPairs: [{ a: 4, b: 3 }, { a: 5, b: 6 }, { a: 7, b: 7 }, "junk"],
        pendingProtections: [{ orderId: 5, side: "buy", volume: 0.1, sl: 1.09 }, { orderId: -1 }],
      },
    });
    const pending = (id: number, kind: string) => ({ id, kind, side: "buy", status: "pending", volume: 0.1, limitPrice: 1.09, stopPrice: 1.11 });
    backend.overrides.set("jvr_get_account", () => ({
      balance: 10000,
      lastTickMs: T0,
      lastBid: 1.1,
      lastAsk: 1.1002,
      orders: [pending(3, "limit"), pending(4, "stop"), { ...pending(5, "limit"), status: "cancelled" }, pending(6, "stop")],
      positions: [],
    }));
    backend.overrides.set("jvr_sync_oco_pair", () => null);
    const desk = new ReplayDeskStore(backend.deps());
    createTradingOps(desk, { call: backend.deps().call });

    await desk.openPath("/eurusd.tickbin");
    await settle();

    expect(backend.named("jvr_sync_oco_pair").map((c) => [c.args.a, c.args.b])).toEqual([[3, 4]]);
    expect(desk.getState().ocoPairs).toEqual([{ a: 3, b: 4 }]);
    // the protection's order was cancelled
    expect(desk.getState().pendingProtections).toEqual([]);
  });
});
