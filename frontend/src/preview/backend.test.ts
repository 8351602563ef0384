import { readFileSync } from "node:fs";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  OCO_SAME_ORDER,
  WAVE_UNAVAILABLE,
  previewSubscribe,
  resetPreviewForTests,
  timerInterval,
  type PreviewEnvironment,
} from "./backend";
import { previewAnswer } from "./previewCommands";
import { parseSampleCsv, synthesiseTicks, barsFromTicks } from "./sampleTicks";
import { builtWasm } from "./testWasm.testkit";

const brokerWasm = builtWasm("broker_core_bg");
const replayWasm = builtWasm("replay_wasm_bg");
const sampleText = readFileSync(new URL("../../public/samples/oanda_eurusd_240.csv", import.meta.url), "utf8");

function memoryStorage() {
  const items = new Map<string, string>();
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
}

function environment(options: { sample?: boolean; replay?: boolean } = {}): PreviewEnvironment {
  return {
    fetch: (async () =>
      options.sample === false ? new Response("missing", { status: 404 }) : new Response(sampleText)) as typeof fetch,
    storage: memoryStorage(),
    now: () => 1_780_000_000_000,
    brokerWasm,
    replayWasm: options.replay ? replayWasm : null,
    search: () => "",
    sleep: async () => {},
  };
}

const call = <T = any>(name: string, args: Record<string, unknown> = {}) => previewAnswer(name, args) as Promise<T>;

afterEach(() => {
  vi.useRealTimers();
  resetPreviewForTests(null);
});

describe("preview sample", () => {
  it("reads the 300 sample bars of the shipped file and skips invalid rows", () => {
    const bars = parseSampleCsv(sampleText);
    expect(bars).toHaveLength(300);
    expect(bars[0].timeMs).toBe(Date.UTC(2026, 1, 24, 18));
    expect(bars[299].timeMs).toBe(Date.UTC(2026, 4, 5, 13));
    const rows = "time,open,high,low,close\n1772000000,1,1.2,0.9,1.1\r\nbad,1,1,1,1\n1771900000000,1,0.9,1.2,1\n1771800000000,1.3,1.2,1.1,1.15\n";
    expect(parseSampleCsv(rows).map((b) => b.timeMs)).toEqual([1_772_000_000_000]);
  });

  it("plays timer ticks faster with speed, never below 30 ms", () => {
    expect([timerInterval(100), timerInterval(1), timerInterval(0.1)]).toEqual([30, 220, 880]);
  });
});

// Every broker step passes the whole account through the module as JSON, so
// the tick-by-tick cases take seconds on a busy machine.
const SLOW = { timeout: 120_000 };

describe.skipIf(!brokerWasm)("preview backend", SLOW, () => {
  beforeAll(() => {
    expect(brokerWasm, "broker_core_bg.wasm was not built").not.toBeNull();
  });

  it("starts without a sample file on 80 made-up bars and their synthetic ticks", async () => {
    resetPreviewForTests(environment({ sample: false }));
    const meta = await call("jvr_open_tickbin", { path: "anything" });
    expect(meta).toMatchObject({ id: 1, symbol: "EURUSD", digits: 5, tickCount: 19200 });
    expect(await call("jvr_get_play_state")).toMatchObject({ cursor: 16896, playing: false, speed: 1 });
    expect(await call("app_version")).toBe("0.2.159");
  });

  it("answers ticks, seeks and bars of the sample", async () => {
    resetPreviewForTests(environment());
    const meta = await call("jvr_get_meta");
    expect(meta.tickCount).toBe(300 * 240);
    const ticks = await call("jvr_get_ticks", { start: 240, count: 3 });
    expect(ticks.map((t: { idx: number }) => t.idx)).toEqual([240, 241, 242]);
    expect(await call("jvr_seek_ms", { timeMs: ticks[1].timeMs })).toBe(241);
    expect(await call("jvr_seek_ms", { timeMs: meta.lastMs + 1 })).toBe(meta.tickCount);
    // The sample's 4-hour bars start at 18:00 (17:00 after the clock change),
    // so each of them spans two UTC 4-hour buckets.
    const bars4h = await call("jvr_get_bars", { granularity: "4h" });
    expect(bars4h[0]).toMatchObject({ timeMs: meta.firstMs - 2 * 3_600_000, tickCount: 120 });
    expect(bars4h.reduce((n: number, b: { tickCount: number }) => n + b.tickCount, 0)).toBe(meta.tickCount);
  });

  it("rejects unknown commands, wave analysis and an OCO pair of one order", async () => {
    resetPreviewForTests(environment());
    await expect(call("jvr_compute_candle_patterns")).rejects.toBe("jvr_compute_candle_patterns is unavailable in browser preview");
    // every wave command under the desktop backend's name gets the preview's own refusal
    for (const name of [
      "jvr_wave_analyze",
      "jvr_wave_analyze_constrained",
      "jvr_wave_validate_manual_count",
      "jvr_wave_evaluate_teaching_attempt",
      "jvr_wave_global_structure",
    ]) {
      await expect(call(name, { request: {} }), name).rejects.toBe(WAVE_UNAVAILABLE);
    }
    await expect(call("jvr_set_oco_pair", { a: 3, b: 3 })).rejects.toBe(OCO_SAME_ORDER);
  });

  it("trades with protections and closes at the quote at the cursor", async () => {
    resetPreviewForTests(environment());
    const id = await call<number>("jvr_place_protected_order", { side: "buy", volume: 0.2, kind: "market", price: null, sl: 1.0, tp: 1.5 });
    expect(id).toBe(1);
    let account = await call("jvr_get_account");
    expect(account.orders.map((o: { kind: string; status: string }) => `${o.kind}:${o.status}`)).toEqual([
      "market:filled",
      "stop:pending",
      "limit:pending",
    ]);
    const limit = await call<number>("jvr_place_limit_order", { side: "sell", volume: 0.1, limitPrice: 9 });
    await call("jvr_modify_order", { orderId: limit, price: 8 });
    await call("jvr_replace_sl", { positionId: 1, price: 1.01 });
    await call("jvr_close_partial_position", { positionId: 1, volume: 0.05 });
    account = await call("jvr_get_account");
    expect(account.positions[0].volume).toBeCloseTo(0.15, 9);
    await call("jvr_close_position", { positionId: 1 });
    account = await call("jvr_get_account");
    expect(account.positions.every((p: { closedAtMs: number | null }) => p.closedAtMs !== null)).toBe(true);
    await expect(call("jvr_cancel_order", { orderId: 1 })).rejects.toBe("order 1 is not pending (status = Filled)");
  });

  it("advances exactly through every tick and pauses where a position closed", async () => {
    resetPreviewForTests(environment());
    const start = (await call("jvr_get_play_state")).cursor;
    const ticks = await call("jvr_get_ticks", { start, count: 1 });
    // A take-profit just above the entry closes the position a few ticks on.
    await call("jvr_place_protected_order", { side: "buy", volume: 0.1, kind: "market", price: null, tp: ticks[0].ask + 0.00001 });
    const reply = await call("jvr_advance_cursor_exact", { cursor: start + 600, risk: { pauseOnTradeClose: true } });
    expect(reply.stopReason).toBe("tradeClose");
    expect(reply.cursor).toBeLessThan(start + 600);
    const all = await call("jvr_advance_cursor_exact", { cursor: start + 600, risk: {} });
    expect(all).toMatchObject({ cursor: start + 600, stopReason: null });
    expect(await call("jvr_get_play_state")).toMatchObject({ cursor: start + 600 });
  });

  it("applies the practice rules on the way: holding time, loss bound and trailing stop", async () => {
    const open = async () => {
      resetPreviewForTests(environment());
      const start = (await call("jvr_get_play_state")).cursor;
      await call("jvr_place_market_order", { side: "buy", volume: 1 });
      return start;
    };
    let start = await open();
    let reply = await call("jvr_advance_cursor_exact", { cursor: start + 600, risk: { maxHoldMinutes: 60, pauseOnTradeClose: true } });
    expect(reply.stopReason).toBe("tradeClose");
    let account = await call("jvr_get_account");
    const held = account.positions[0].closedAtMs - account.positions[0].openedAtMs;
    expect(held).toBeGreaterThanOrEqual(3_600_000);
    expect(held).toBeLessThan(3_600_000 + 5 * 60_000);

    start = await open();
    reply = await call("jvr_advance_cursor_exact", { cursor: start + 600, risk: { dailyMaxLoss: 0.01 } });
    expect(reply).toMatchObject({ cursor: start + 1, stopReason: "dailyLoss" });

    start = await open();
    reply = await call("jvr_advance_cursor_exact", { cursor: start + 120, risk: { trailingStopDistance: 0.003 } });
    expect(reply.stopReason).toBeNull();
    account = await call("jvr_get_account");
    const stops = account.orders.filter((o: { kind: string; linkedPosition: number | null }) => o.kind === "stop" && o.linkedPosition === 1);
    expect(stops.length).toBeGreaterThan(0);
    if (account.positions[0].closedAtMs === null) {
      // the stop-loss follows the highest bid, the distance below it
      expect(reply.trailingHighWater).toBeGreaterThan(0);
      const live = stops.filter((o: { status: string }) => o.status === "pending");
      expect(live).toHaveLength(1);
      expect(live[0].stopPrice).toBeCloseTo(reply.trailingHighWater - 0.003, 9);
    } else {
      expect(stops.some((o: { status: string }) => o.status === "filled")).toBe(true);
    }
  });

  it("plays tick by tick and finishes at the end", async () => {
    vi.useFakeTimers();
    resetPreviewForTests(environment({ sample: false }));
    const meta = await call("jvr_get_meta");
    const seen: unknown[] = [];
    await previewSubscribe("jvr://tick", (e) => seen.push(e.payload));
    const finished: unknown[] = [];
    await previewSubscribe("jvr://finished", (e) => finished.push(e.payload));
    await call("jvr_set_cursor", { cursor: meta.tickCount - 2 });
    await call("jvr_play");
    await vi.advanceTimersByTimeAsync(220 * 3);
    expect(seen).toHaveLength(2);
    expect(finished).toEqual([1]);
    await call("jvr_set_cursor", { cursor: 10 ** 9 });
    expect(await call("jvr_get_play_state")).toMatchObject({ cursor: meta.tickCount, playing: false });
    await call("jvr_play");
    await vi.advanceTimersByTimeAsync(220);
    expect(finished).toEqual([1, 1]);
  });

  it("computes indicators over the requested bars", async () => {
    resetPreviewForTests(environment());
    const reply = await call("jvr_compute_indicators", {
      granularity: "4h",
      requests: [{ id: "a", request: { kind: "sma", period: 5 } }, { id: "b", request: { kind: "nope" } }, [7, { kind: "obv" }]],
    });
    expect(reply[0].id).toBe("a");
    expect(reply[0].output.length).toBe((await call("jvr_get_bars", { granularity: "4h" })).length);
    expect(reply[0].output.lines[0].values.slice(0, 5)).toEqual([null, null, null, null, expect.any(Number)]);
    expect(reply[1]).toEqual({ id: "b" });
    expect(reply[2].id).toBe(7);
    expect(reply[2].output.lines[0].name).toBe("obv");
  });

  it("keeps settings and the data-center state in browser storage, normalised", async () => {
    resetPreviewForTests(environment());
    const saved = await call("jvr_save_app_settings", { settings: { lang: "fr", defaultOrderVolume: 500, autosaveSeconds: 1.7 } });
    expect(saved).toMatchObject({ lang: "zh", defaultOrderVolume: 100, autosaveSeconds: 2 });
    expect(await call("jvr_get_app_settings")).toEqual(saved);
    const synced = await call("jvr_sync_data_center", { endpoint: " https://example.invalid/m.json " });
    expect(synced.endpoint).toBe("https://example.invalid/m.json");
    expect(synced.products.map((p: { symbol: string }) => p.symbol)).toContain("XAUUSD");
    expect(await call("jvr_get_data_center")).toEqual(synced);
  });
});

describe.skipIf(!brokerWasm || !replayWasm)("preview replay store (WebAssembly)", SLOW, () => {
  it("makes the same ticks and bars as the page's own copy", async () => {
    resetPreviewForTests(environment({ replay: true }));
    const meta = await call("jvr_get_meta");
    const own = synthesiseTicks(parseSampleCsv(sampleText));
    expect(meta.tickCount).toBe(own.length);
    const fromStore = await call("jvr_get_ticks", { start: 0, count: own.length });
    for (let i = 0; i < own.length; i += 97) {
      expect(fromStore[i].idx).toBe(own[i].idx);
      expect(fromStore[i].timeMs).toBe(own[i].timeMs);
      expect(fromStore[i].bid).toBeCloseTo(own[i].bid, 12);
      expect(fromStore[i].ask).toBeCloseTo(own[i].ask, 12);
    }
    for (const g of ["1h", "1d", "1w", "1mn"]) {
      const bars = await call("jvr_get_bars", { granularity: g, startMs: own[500].timeMs, endMs: own[60000].timeMs });
      const mine = barsFromTicks(own, g, own[500].timeMs, own[60000].timeMs);
      expect(bars.map((b: { timeMs: number; tickCount: number }) => [b.timeMs, b.tickCount])).toEqual(mine.map((b) => [b.timeMs, b.tickCount]));
    }
    expect(await call("jvr_seek_ms", { timeMs: own[1234].timeMs })).toBeLessThanOrEqual(1234);
  });
});
