// The practice rules as the desk store drives them: live ticks and account
// events from the playback events, the risk argument of exact advances, and
// which cursor moves reset the runtime state.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayDeskStore } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend.testkit";

const T0 = Date.UTC(2024, 2, 15, 0, 0, 0);
const MIN = 60_000;
const TICKS = makeTicks(T0, 2 * 24 * 60, MIN); // bid 1.10000 + i points

const realImmediate = globalThis.setImmediate;
async function settle() {
  await new Promise((r) => realImmediate(r));
  await vi.advanceTimersByTimeAsync(0);
  await new Promise((r) => realImmediate(r));
}

async function openedDesk(ui: Record<string, unknown> = {}, appSettings: Record<string, unknown> = {}) {
  const backend = new FakeReplayBackend();
  backend.files.set("/data/eurusd.tickbin", { symbol: "EURUSD", ticks: TICKS });
  backend.projectStates.set("/data/eurusd.tickbin", { ui });
  backend.overrides.set("jvr_get_app_settings", () => ({ defaultPlaybackSpeed: 1, defaultGranularity: "1h", ...appSettings }));
  const desk = new ReplayDeskStore(backend.deps());
  desk.attach();
  await settle();
  await desk.openPath("/data/eurusd.tickbin", { timeframe: "1h" });
  await settle();
  return { backend, desk };
}

const batch = (from: number, to: number) => ({
  projectId: 1,
  ticks: TICKS.slice(from, to).map((t) => ({ ...t, projectId: 1 })),
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("practice rules on the desk", () => {
  it("takes a project's stored risk; without one the sound follows the application settings", async () => {
    const stored = await openedDesk({ risk: { maxHoldMinutes: 15, blindMode: true } }, { soundEnabled: true });
    expect(stored.desk.getState().practice).toMatchObject({ maxHoldMinutes: 15, blindMode: true, soundEnabled: false });
    const plain = await openedDesk({}, { soundEnabled: true });
    expect(plain.desk.getState().practice).toMatchObject({ maxHoldMinutes: 0, blindMode: false, soundEnabled: true });
  });

  it("fires a crossed alert from a tick batch and pauses playback", async () => {
    const { backend, desk } = await openedDesk();
    desk.rules.addAlert(1.10005);
    backend.emit("jvr://tick_batch", batch(0, 8));
    await settle();
    expect(desk.getState().priceAlerts).toEqual([{ id: 1, price: 1.10005, triggered: true }]);
    expect(backend.named("jvr_pause")).toHaveLength(1);
  });

  it("pauses on the first tick after a jump when it opens a bar the chart does not show yet", async () => {
    for (const [minutes, pauses] of [
      [60, 1],
      [30, 0],
    ] as const) {
      const { backend, desk } = await openedDesk();
      desk.rules.changeSettings({ pauseOnNewBar: true });
      await desk.seekToTime(T0 + minutes * MIN);
      await settle();
      backend.emit("jvr://tick_batch", batch(minutes, minutes + 2));
      await settle();
      expect(backend.named("jvr_pause")).toHaveLength(pauses);
    }
  });

  it("sends the settings and the mark with an exact advance; the advance keeps the lock and fired alerts, a jump back clears them", async () => {
    const { backend, desk } = await openedDesk();
    desk.rules.changeSettings({ trailingStopPips: 20, maxHoldMinutes: 30, dailyMaxLoss: 100, pauseOnTradeClose: true });
    desk.rules.addAlert(1.10005);
    backend.emit("jvr://tick_batch", batch(0, 8));
    await settle();
    backend.overrides.set("jvr_advance_cursor_exact", (a) => ({ cursor: a.cursor, timeMs: null, trailingHighWater: 1.1234, stopReason: "dailyLoss" }));
    expect(await desk.stepBar(1)).toBe(true);
    await settle();
    expect(backend.named("jvr_advance_cursor_exact")[0].args.risk).toEqual({
      trailingStopDistance: 0.0002,
      trailingHighWater: 0,
      maxHoldMinutes: 30,
      dailyMaxLoss: 100,
      pauseOnTradeClose: true,
    });
    let s = desk.getState();
    expect(s.dailyLossLocked).toBe(true);
    expect(s.priceAlerts[0].triggered).toBe(true);

    backend.overrides.set("jvr_advance_cursor_exact", (a) => ({ cursor: a.cursor, timeMs: null, trailingHighWater: 1.2, stopReason: null }));
    await desk.stepBar(1);
    await settle();
    expect(backend.named("jvr_advance_cursor_exact")[1].args.risk).toMatchObject({ trailingHighWater: 1.1234 });
    expect(desk.getState().dailyLossLocked).toBe(true);

    await desk.setCursor(10);
    await settle();
    s = desk.getState();
    expect(s.dailyLossLocked).toBe(false);
    expect(s.priceAlerts[0].triggered).toBe(false);
    expect(desk.rules.trailingHighWater).toBe(0);
  });

  it("leaves the loss limit on the account to the backend while an exact advance runs", async () => {
    const { backend, desk } = await openedDesk();
    desk.rules.changeSettings({ dailyMaxLoss: 100 });
    const release = backend.gate("jvr_advance_cursor_exact");
    const advance = desk.stepBar(1);
    await settle();
    const losing = { projectId: 1, idx: 5, timeMs: T0 + 5 * MIN, account: { balance: 10000, equity: 9800 } };
    backend.emit("jvr://account_tick", losing);
    expect(desk.getState().dailyLossLocked).toBe(false);
    release();
    await advance;
    await settle();
    backend.emit("jvr://account_tick", losing);
    expect(desk.getState().dailyLossLocked).toBe(true);
  });
});
