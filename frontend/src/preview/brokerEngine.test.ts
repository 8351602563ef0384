import { readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import {
  BROKER_NOT_READY,
  NEED_QUOTE_FOR_CLOSE,
  NEED_QUOTE_FOR_MARKET,
  PENDING_PRICE_INVALID,
  brokerEngineReady,
  createBroker,
  loadBrokerEngine,
  placeOrder,
  stepBroker,
  closePosition,
  type BrokerState,
} from "./brokerEngine";
import { builtWasm } from "./testWasm.testkit";

// Written by the native broker (libs/broker-core, broker_preview_scenario): each
// step of a scripted session as the page's action and the snapshot the native
// broker shows after doing it directly. A CTest case checks the copy is current.
interface Scenario {
  settings: { initialBalance: number; positionMode: "hedging" | "netting"; costModel: Record<string, number> };
  steps: { action: Record<string, unknown>; account: unknown }[];
}
const scenario = JSON.parse(readFileSync(new URL("./fixtures/broker-scenario.json", import.meta.url), "utf8")) as Scenario;
const bytes = builtWasm("broker_core_bg");

describe("page broker engine before loading", () => {
  it("refuses calls until the module is loaded", () => {
    if (brokerEngineReady()) return;
    expect(() => createBroker({ initialBalance: 1 })).toThrow(BROKER_NOT_READY);
  });
});

describe.skipIf(!bytes)("page broker engine (WebAssembly)", { timeout: 120_000 }, () => {
  beforeAll(async () => {
    expect(bytes, "broker_core_bg.wasm was not built").not.toBeNull();
    await Promise.all([loadBrokerEngine(bytes!), loadBrokerEngine(bytes!)]);
  });

  it("gives the native broker's snapshot after every step of the scripted session", () => {
    let state: BrokerState = createBroker(scenario.settings);
    scenario.steps.forEach((step, i) => {
      state = stepBroker(state, step.action).state;
      expect(state.account, `step ${i}: ${JSON.stringify(step.action)}`).toEqual(step.account);
    });
    expect(state.account.positions.length).toBeGreaterThan(3);
  });

  it("throws the wrapper's and the engine's texts and keeps nothing of a failed call", () => {
    const state = createBroker({ initialBalance: 10000 });
    expect(() => placeOrder(state, { side: "buy", volume: 0.1, kind: "market" })).toThrow(NEED_QUOTE_FOR_MARKET);
    expect(() => placeOrder(state, { side: "buy", volume: 0.1, kind: "limit", price: null })).toThrow(PENDING_PRICE_INVALID);
    expect(() => closePosition(state, null)).toThrow(NEED_QUOTE_FOR_CLOSE);
    const quote = { timeMs: 1_771_956_000_000, bid: 1.1, ask: 1.1002 };
    let thrown: unknown = null;
    try {
      placeOrder(state, { side: "buy", volume: 0.004, kind: "market", quote });
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBe("invalid volume 0 (must be a positive finite number)");
    expect(() => closePosition(state, quote)).toThrow("当前没有持仓。");
  });

  it("keeps nanosecond times exact across calls", () => {
    let state = createBroker({ initialBalance: 10000 });
    const quote = { timeMs: 1_771_956_000_000.125, bid: 1.1, ask: 1.1002 };
    state = placeOrder(state, { side: "sell", volume: 0.3, kind: "market", quote, protection: { sl: 1.2, tp: 1.0 } }).state;
    for (let i = 0; i < 3; i++) state = stepBroker(state, { type: "mark" }).state;
    expect(state.engine).toContain('"lastTickNs":1771956000000125000');
    expect(state.account.orders.map((o) => [o.kind, o.status])).toEqual([
      ["market", "filled"],
      ["stop", "pending"],
      ["limit", "pending"],
    ]);
  });
});
