import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountOrder, AccountPosition, TradingPort, TradingSnapshot } from "../deskPorts";
import type { TickItem } from "../types";
import { PracticeRules, type PracticeView } from "./practiceRules";
import { defaultPracticeSettings, exactAdvanceRisk, firstCrossedAlert, readPracticeSettings } from "./settings";
import { trailingStep } from "./trailing";

const T10 = Date.UTC(2024, 2, 15, 10, 0, 0);
const MIN = 60_000;
const MAX_HOLD_LABEL = "[replay] background action failed (最大持仓时间自动平仓):";
const WARNING = "自动交易动作（最大持仓时间自动平仓）连续失败，界面可能与后台不同步；如持续出现请暂停复盘后重试。";

const tick = (timeMs: number, bid: number, ask = bid + 0.0002, idx = 0): TickItem => ({ idx, timeMs, bid, ask });

function position(p: Partial<AccountPosition> = {}): AccountPosition {
  return { id: 1, side: "buy", volume: 1, avgEntryPrice: 1.1, openedAtMs: T10, closedAtMs: null, ...p };
}

function account(positions: AccountPosition[] = [], orders: AccountOrder[] = [], extra: Partial<TradingSnapshot> = {}): TradingSnapshot {
  return { balance: 10000, equity: 10000, positions, orders, costModel: { contractSize: 100000 }, ...extra };
}

/** A settled promise on the far side of every queued job. */
const flush = () => vi.advanceTimersByTimeAsync(0);

/** A deferred reply for a faked call. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function harness(initial: Partial<PracticeView> = {}) {
  let state: PracticeView = {
    project: { id: 7, digits: 5 },
    account: account(),
    liveTick: null,
    viewTimeframe: "1h",
    practice: defaultPracticeSettings(false),
    priceAlerts: [],
    dailyLossLocked: false,
    cursorTimeMs: null,
    playState: null,
    ...initial,
  };
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  let reply: (name: string) => Promise<unknown> = async () => 1;
  const pause = vi.fn(async (_reload: boolean) => {});
  const trading = {
    cancelOrder: vi.fn(async (_id: number) => true),
    replaceStopLoss: vi.fn(async (_positionId: number, _price: number) => true),
  };
  const scheduleSave = vi.fn();
  const notices: string[] = [];
  const tone = vi.fn();
  let advancing = false;
  const rules = new PracticeRules({
    getState: () => state,
    update: (patch) => (state = { ...state, ...patch }),
    call: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      return (await reply(name)) as T;
    },
    pause,
    trading: () => trading as unknown as TradingPort,
    save: { scheduleSave },
    setNotice: (text) => notices.push(text),
    playTone: tone,
    exactAdvanceRunning: () => advancing,
  });
  return {
    rules,
    calls,
    pause,
    trading,
    scheduleSave,
    notices,
    tone,
    state: () => state,
    set: (patch: Partial<PracticeView>) => (state = { ...state, ...patch }),
    practice: (patch: Partial<PracticeView["practice"]>) => (state = { ...state, practice: { ...state.practice, ...patch } }),
    answer: (fn: (name: string) => Promise<unknown>) => (reply = fn),
    advancing: (on: boolean) => (advancing = on),
  };
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  warn.mockRestore();
  vi.useRealTimers();
});

describe("stored practice settings", () => {
  it.each([
    ["no record: defaults, the desk's sound kept", undefined, true, { ...defaultPracticeSettings(true) }],
    ["not an object", [1, 2], true, { ...defaultPracticeSettings(true) }],
    [
      "a record without soundEnabled turns the sound off",
      { blindMode: 1, pauseOnNewBar: "yes", maxHoldMinutes: 30 },
      true,
      { ...defaultPracticeSettings(false), blindMode: true, pauseOnNewBar: true, maxHoldMinutes: 30 },
    ],
    [
      "numbers that are not non-zero numbers become 0",
      { soundEnabled: true, maxHoldMinutes: "30", dailyMaxLoss: null, trailingStopPips: 20 },
      false,
      { ...defaultPracticeSettings(true), trailingStopPips: 20 },
    ],
  ])("%s", (_name, stored, sound, expected) => {
    expect(readPracticeSettings(stored, sound)).toEqual(expected);
  });

  it("hands the backend a trailing distance in price units and the current mark", () => {
    const s = { ...defaultPracticeSettings(false), trailingStopPips: 20, maxHoldMinutes: 30, dailyMaxLoss: 100, pauseOnTradeClose: true };
    expect(exactAdvanceRisk(s, 5, 1.1005)).toEqual({
      trailingStopDistance: 20 * 1e-5,
      trailingHighWater: 1.1005,
      maxHoldMinutes: 30,
      dailyMaxLoss: 100,
      pauseOnTradeClose: true,
    });
    expect(exactAdvanceRisk({ ...s, trailingStopPips: 0 }, 5, 0).trailingStopDistance).toBe(0);
  });
});

describe("price alerts", () => {
  const a = (id: number, price: number, triggered = false) => ({ id, price, triggered });
  it.each([
    ["reached from below", [a(1, 1.1)], 1.0998, 1.1, 1],
    ["a move that starts on the price", [a(1, 1.1)], 1.1, 1.1002, null],
    ["reached from above", [a(1, 1.1)], 1.1003, 1.1, 1],
    ["not reached", [a(1, 1.1)], 1.0997, 1.0999, null],
    ["an alert that fired stays quiet", [a(1, 1.1, true)], 1.0998, 1.1001, null],
    ["two crossed: the first in the list", [a(3, 1.1001), a(2, 1.1)], 1.0998, 1.1002, 3],
  ])("%s", (_name, alerts, previous, bid, firedId) => {
    expect(firstCrossedAlert(alerts, previous, bid)?.id ?? null).toBe(firedId);
  });

  it("fires one alert a tick, pauses with a reload, and the second fires on a later crossing", async () => {
    const h = harness({ priceAlerts: [a(1, 1.1), a(2, 1.1001)] });
    h.rules.onLiveTick(tick(T10 + 1000, 1.1002), tick(T10, 1.0998));
    await flush();
    expect(h.state().priceAlerts.map((x) => x.triggered)).toEqual([true, false]);
    expect(h.pause).toHaveBeenCalledTimes(1);
    expect(h.pause).toHaveBeenLastCalledWith(true);
    expect(h.scheduleSave).toHaveBeenCalled();
    // no previous live bid (the first tick after a move): nothing fires
    h.rules.onLiveTick(tick(T10 + 2000, 1.0999), null);
    expect(h.pause).toHaveBeenCalledTimes(1);
    h.rules.onLiveTick(tick(T10 + 3000, 1.1003), tick(T10 + 2000, 1.0999));
    expect(h.state().priceAlerts.map((x) => x.triggered)).toEqual([true, true]);
    expect(h.pause).toHaveBeenCalledTimes(2);
  });
});

describe("maximum holding time", () => {
  it("closes at the first tick 30 minutes after the open, with one close in flight", async () => {
    const h = harness({ account: account([position({ id: 4 })]) });
    h.practice({ maxHoldMinutes: 30 });
    const close = deferred();
    h.answer(() => close.promise);
    h.rules.onLiveTick(tick(T10 + 30 * MIN - 1, 1.1), null);
    expect(h.calls).toEqual([]);
    h.rules.onLiveTick(tick(T10 + 30 * MIN, 1.1), null);
    h.rules.onLiveTick(tick(T10 + 30 * MIN + 500, 1.1), null);
    expect(h.calls).toEqual([{ name: "jvr_close_position", args: { projectId: 7, positionId: 4 } }]);
    close.resolve(9);
    await flush();
    // accepted: the snapshot still shows it open until the next account event, and it is not closed twice
    h.rules.onLiveTick(tick(T10 + 31 * MIN, 1.1), null);
    expect(h.calls).toHaveLength(1);
  });

  it("retries after a failed reply, warns on every failure and shows the notice once at the third", async () => {
    const h = harness({ account: account([position()]) });
    h.practice({ maxHoldMinutes: 30 });
    h.answer(async () => {
      throw "no open position to close";
    });
    for (let i = 0; i < 4; i++) {
      h.rules.onLiveTick(tick(T10 + 40 * MIN + i, 1.1), null);
      await flush();
    }
    expect(h.calls).toHaveLength(4);
    expect(warn).toHaveBeenCalledTimes(4);
    expect(warn).toHaveBeenLastCalledWith(MAX_HOLD_LABEL, "no open position to close");
    expect(h.notices).toEqual([WARNING]);
  });

  it("a success between failures starts the count again", async () => {
    const h = harness({ account: account([position({ id: 1 }), position({ id: 2 })]) });
    h.practice({ maxHoldMinutes: 30 });
    const outcomes = [false, false, true, false, false];
    h.answer(async () => {
      if (!outcomes.shift()) throw "refused";
      return 5;
    });
    for (let i = 0; i < 5; i++) {
      // after the accepted close the second position becomes the current one
      if (i === 3) h.set({ account: account([position({ id: 2 })]) });
      h.rules.onLiveTick(tick(T10 + 40 * MIN + i, 1.1), null);
      await flush();
    }
    expect(h.calls.map((c) => c.args.positionId)).toEqual([1, 1, 1, 2, 2]);
    expect(warn).toHaveBeenCalledTimes(4);
    expect(h.notices).toEqual([]);
  });

  it("is left to the backend while an exact advance runs", () => {
    const h = harness({ account: account([position()]) });
    h.practice({ maxHoldMinutes: 30 });
    h.advancing(true);
    h.rules.onLiveTick(tick(T10 + 40 * MIN, 1.1), null);
    expect(h.calls).toEqual([]);
  });
});

describe("daily loss limit", () => {
  it.each([
    // a loss of exactly the limit, whose float product lands a hair short of it
    ["buy at exactly -100 on the tick", [position({ avgEntryPrice: 1.10005 })], 1.09905, 1.1, true],
    ["sell at exactly -100 on the tick", [position({ side: "sell", avgEntryPrice: 1.09905 })], 1.0998, 1.10005, true],
    ["buy at -99.99", [position({ avgEntryPrice: 1.1 })], 1.0990001, 1.1, false],
    ["no position", [], 1.0, 1.0002, false],
  ])("%s", async (_name, positions, bid, ask, fires) => {
    const h = harness({ account: account(positions) });
    h.practice({ dailyMaxLoss: 100 });
    h.rules.onLiveTick(tick(T10, bid, ask), null);
    await flush();
    expect(h.state().dailyLossLocked).toBe(fires);
    expect(h.pause).toHaveBeenCalledTimes(fires ? 1 : 0);
  });

  it.each([
    ["equity 100 below the balance", 9900, true],
    ["equity 99.99 below the balance", 9900.01, false],
  ])("on the account: %s", (_name, equity, fires) => {
    const h = harness();
    h.practice({ dailyMaxLoss: 100 });
    h.rules.onAccountEvent(account(), account([], [], { equity }));
    expect(h.state().dailyLossLocked).toBe(fires);
  });

  it("does not fire again while locked; editing the limit clears the lock", () => {
    const h = harness({ account: account([position()]) });
    h.practice({ dailyMaxLoss: 100 });
    h.rules.onLiveTick(tick(T10, 1.098), null);
    h.rules.onLiveTick(tick(T10 + 1, 1.097), null);
    expect(h.pause).toHaveBeenCalledTimes(1);
    h.rules.changeSettings({ dailyMaxLoss: 100 });
    expect(h.state().dailyLossLocked).toBe(false);
    expect(h.scheduleSave).toHaveBeenCalledTimes(1);
    h.rules.onLiveTick(tick(T10 + 2, 1.097), null);
    expect(h.pause).toHaveBeenCalledTimes(2);
  });
});

describe("pauses on a new bar and after a close", () => {
  // [case, view timeframe, previous tick time (null: the first tick after a move), cursor, cursor time, tick time, pauses]
  it.each([
    ["a later tick in the same bar", "1h", T10 + 59 * MIN, 60, null, T10 + 59 * MIN + 1000, false],
    ["a tick that opens the next bar", "1h", T10 + 59 * MIN, 60, null, T10 + 60 * MIN, true],
    ["a tick after a gap of bars", "5m", T10 + MIN, 60, null, T10 + 31 * MIN, true],
    ["the tick view never pauses", "tick", T10 + 59 * MIN, 60, null, T10 + 120 * MIN, false],
    ["first tick after a jump to a bar start: the chart ends with the bar before", "1h", null, 600, T10 + 60 * MIN, T10 + 60 * MIN, true],
    ["first tick after a jump into a bar the chart shows", "1h", null, 600, T10 + 30 * MIN, T10 + 30 * MIN, false],
    ["first tick after a bar step that stopped at the bar start", "15m", null, 600, T10 + 15 * MIN, T10 + 16 * MIN, true],
    ["first tick at the start of the data: nothing shown yet", "1h", null, 0, T10, T10 + 60 * MIN, false],
    ["first tick without a known cursor time", "1h", null, 600, null, T10 + 60 * MIN, false],
  ] as const)("new bar: %s", (_, viewTimeframe, previous, cursor, cursorTimeMs, at, pauses) => {
    const h = harness({ viewTimeframe, cursorTimeMs, playState: { cursor } });
    h.practice({ pauseOnNewBar: true });
    h.rules.onLiveTick(tick(at, 1.1), previous === null ? null : tick(previous, 1.1));
    expect(h.pause.mock.calls).toEqual(pauses ? [[false]] : []);
  });

  it("the new-bar pause stays off unless switched on", () => {
    const h = harness({ cursorTimeMs: T10 + 60 * MIN, playState: { cursor: 600 } });
    h.rules.onLiveTick(tick(T10 + 60 * MIN, 1.1), null);
    h.rules.onLiveTick(tick(T10 + 120 * MIN, 1.1), tick(T10 + 60 * MIN, 1.1));
    expect(h.pause).not.toHaveBeenCalled();
  });

  it("on a newly closed position pauses and sounds; during an exact advance it only sounds", () => {
    const h = harness();
    h.practice({ pauseOnTradeClose: true, soundEnabled: true });
    const open = account([position()]);
    const closed = account([position({ closedAtMs: T10 + MIN, closePrice: 1.1 })]);
    h.rules.onAccountEvent(null, closed);
    h.rules.onAccountEvent(closed, closed);
    expect(h.tone).not.toHaveBeenCalled();
    h.rules.onAccountEvent(open, closed);
    expect(h.pause).toHaveBeenCalledWith(true);
    expect(h.tone).toHaveBeenCalledTimes(1);
    h.advancing(true);
    h.rules.onAccountEvent(open, closed);
    expect(h.pause).toHaveBeenCalledTimes(1);
    expect(h.tone).toHaveBeenCalledTimes(2);
  });
});

describe("trailing stop", () => {
  it.each([
    ["buy: stop below the highest bid", "buy", 0, 1.1005, 1.1007, 1.10028, 1.1005, 1.1003],
    ["buy: no move within one point", "buy", 0, 1.1005, 1.1007, 1.10029, 1.1005, null],
    ["buy: a falling bid keeps the mark", "buy", 1.1005, 1.1001, 1.1003, 1.1, 1.1005, 1.1003],
    ["buy without a stop", "buy", 0, 1.1, 1.1002, null, 1.1, 1.0998],
    ["sell: the first mark is the ask", "sell", 0, 1.0998, 1.1, null, 1.1, 1.1002],
    ["sell: stop above the lowest ask", "sell", 1.1, 1.0993, 1.0995, 1.1002, 1.0995, 1.0997],
    ["sell: no move within one point", "sell", 1.0995, 1.0993, 1.0995, 1.09971, 1.0995, null],
  ] as const)("%s", (_name, side, mark, bid, ask, currentStop, nextMark, stop) => {
    const step = trailingStep({ side, mark, bid, ask, points: 20, digits: 5, currentStop });
    expect(step.mark).toBeCloseTo(nextMark, 10);
    if (stop === null) expect(step.stop).toBeNull();
    else expect(step.stop).toBe(stop);
  });

  it("follows a rising bid from 1.10000 to 1.10050 to a stop at 1.10030, one adjustment at a time", async () => {
    const sl = (price: number): AccountOrder => ({ id: 50, side: "sell", kind: "stop", status: "pending", volume: 1, stopPrice: price, linkedPosition: 1 });
    const h = harness({ account: account([position()], [sl(1.099)]) });
    h.practice({ trailingStopPips: 20 });
    const replaced: number[] = [];
    let hold: Promise<void> | null = null;
    let release = () => {};
    h.trading.replaceStopLoss.mockImplementation(async (_id, price) => {
      replaced.push(price);
      if (hold) await hold;
      h.set({ account: account([position()], [sl(price)]) });
      return true;
    });
    const feed = async (bids: number[]) => {
      for (const bid of bids) {
        h.set({ liveTick: tick(T10, bid) });
        h.rules.evaluateTrailing();
        await flush();
      }
    };
    hold = new Promise<void>((r) => (release = r));
    await feed([1.1, 1.1001, 1.1002]);
    // ticks that arrive while an adjustment runs do not start another
    expect(replaced).toEqual([1.0998]);
    hold = null;
    release();
    await flush();
    await feed([1.1003, 1.1004, 1.1005]);
    expect(replaced).toEqual([1.0998, 1.1001, 1.1002, 1.1003]);
    expect((h.state().account as TradingSnapshot).orders?.[0].stopPrice).toBe(1.1003);
    expect(h.trading.cancelOrder).toHaveBeenCalledTimes(4);
    expect(h.rules.trailingHighWater).toBe(1.1005);
  });

  it("resets the mark without a position and does nothing while an exact advance runs", async () => {
    const h = harness({ account: account([position()]) });
    h.practice({ trailingStopPips: 20 });
    h.set({ liveTick: tick(T10, 1.1005) });
    h.advancing(true);
    h.rules.evaluateTrailing();
    expect(h.rules.trailingHighWater).toBe(0);
    h.advancing(false);
    h.rules.evaluateTrailing();
    expect(h.rules.trailingHighWater).toBe(1.1005);
    await flush();
    h.set({ account: account() });
    h.rules.evaluateTrailing();
    expect(h.rules.trailingHighWater).toBe(0);
  });
});

describe("close tone", () => {
  it("plays 880 Hz for 0.12 s on one kept audio context and ignores audio failures", async () => {
    const { playCloseTone } = await import("./tone");
    const made: { frequency: number; stopAt: number }[] = [];
    let contexts = 0;
    class FakeAudio {
      state = "running";
      currentTime = 2;
      destination = {};
      constructor() {
        contexts++;
      }
      createOscillator() {
        const osc = { type: "", frequency: { value: 0 }, connect() {}, start() {}, stop: (at: number) => made.push({ frequency: osc.frequency.value, stopAt: at }) };
        return osc;
      }
      createGain() {
        return { gain: { value: 0 }, connect() {} };
      }
    }
    playCloseTone(FakeAudio as unknown as new () => AudioContext);
    playCloseTone(FakeAudio as unknown as new () => AudioContext);
    expect(contexts).toBe(1);
    expect(made).toEqual([
      { frequency: 880, stopAt: 2.12 },
      { frequency: 880, stopAt: 2.12 },
    ]);
    class Broken {
      constructor() {
        throw new Error("no audio device");
      }
    }
    vi.resetModules();
    const fresh = await import("./tone");
    expect(() => fresh.playCloseTone(Broken as unknown as new () => AudioContext)).not.toThrow();
  });
});
