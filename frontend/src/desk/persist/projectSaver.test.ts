import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { savingTexts } from "../../i18n/saving";
import { waveTexts } from "../../i18n/wave";
import { initialDeskState, ReplayDeskStore, type DeskState } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend.testkit";
import type { OpenProject } from "../types";
import { ProjectSaver } from "./projectSaver";

const T0 = Date.UTC(2024, 2, 15);
const PROJECT: OpenProject = { id: 1, path: "/d/eurusd.tickbin", symbol: "EURUSD", digits: 5, tickCount: 100, firstMs: T0, lastMs: T0 + 99_000 };

/** A desk that holds a state and publishes every change, and a backend that records saves. */
function harness(patch: Partial<DeskState> = {}) {
  let state: DeskState = {
    ...initialDeskState(),
    project: PROJECT,
    playState: { projectId: 1, cursor: 0, tickCount: 100, speed: 1, playing: false },
    autosaveSeconds: 120,
    uiLoading: true,
    ...patch,
  };
  const listeners = new Set<() => void>();
  const notices: (string | null)[] = [];
  const desk = {
    getState: () => state,
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    setNotice: (text: string | null) => {
      notices.push(text);
      set({ notice: text === null ? null : { text, error: false } });
    },
  };
  function set(p: Partial<DeskState>) {
    state = { ...state, ...p };
    listeners.forEach((l) => l());
  }
  const saves: { at: number; ui: Record<string, unknown> }[] = [];
  let fail = false;
  const call = async (name: string, args?: Record<string, unknown>) => {
    if (name !== "jvr_save_project_state") throw new Error(name);
    if (fail) throw "disk full";
    saves.push({ at: Date.now(), ui: args!.ui as Record<string, unknown> });
    return null as never;
  };
  let written = 0;
  const saver = new ProjectSaver(desk, call, () => written++);
  const detach = saver.attach();
  // the open's load finishes: from here on the record holds this state
  if (patch.uiLoading === undefined) set({ uiLoading: false });
  return { saver, set, saves, notices, detach, state: () => state, written: () => written, failWith: (on: boolean) => (fail = on) };
}

const addAlert = (h: ReturnType<typeof harness>, price: number) =>
  h.set({ priceAlerts: [...h.state().priceAlerts, { id: h.state().priceAlerts.length + 1, price, triggered: false }] });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe("when the desk saves", () => {
  it("three edits 200 ms apart give one save, 500 ms after the last", async () => {
    const h = harness();
    addAlert(h, 1.1);
    await vi.advanceTimersByTimeAsync(200);
    addAlert(h, 1.2);
    await vi.advanceTimersByTimeAsync(200);
    addAlert(h, 1.3);
    await vi.advanceTimersByTimeAsync(499);
    expect(h.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.saves.map((s) => s.at)).toEqual([900]);
    expect((h.saves[0].ui.priceAlerts as unknown[]).length).toBe(3);
    expect(h.saves[0].ui.reminders).toEqual(h.saves[0].ui.priceAlerts);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.saves).toHaveLength(1);
  });

  it("saves periodically at the settings' period, at least every 2 s, while the replay moves", async () => {
    const h = harness({ autosaveSeconds: 1 });
    for (let ms = 0; ms < 6000; ms += 500) {
      // playback moves the cursor; that alone does not start the delayed save
      h.set({ playState: { ...h.state().playState!, cursor: ms / 500 + 1 } });
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(h.saves.map((s) => s.at)).toEqual([2000, 4000, 6000]);
    h.set({ autosaveSeconds: 3 });
    h.set({ playState: { ...h.state().playState!, cursor: 50 } });
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.saves.map((s) => s.at)).toEqual([2000, 4000, 6000, 9000]);
  });

  it("writes nothing after opening until something changes", async () => {
    const h = harness({ autosaveSeconds: 2 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.saves).toHaveLength(0);
    await h.saver.saveIfChanged(PROJECT);
    expect(h.saves).toHaveLength(0);
    h.set({ showTradeMarkers: false });
    await vi.advanceTimersByTimeAsync(500);
    expect(h.saves).toHaveLength(1);
    expect(h.saves[0].ui.showTradeMarkers).toBe(false);
    // an explicit save writes even without a change (the trade log may have moved)
    await h.saver.saveNow();
    expect(h.saves).toHaveLength(2);
  });

  it("a trade while paused is written by the delayed save even when the ui did not change", async () => {
    const h = harness({ account: { balance: 10000, orders: [], positions: [] } });
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.saves).toHaveLength(0);
    // floating figures alone change nothing the record holds
    h.set({ account: { balance: 10000, equity: 10003, orders: [], positions: [] } });
    await vi.advanceTimersByTimeAsync(600);
    expect(h.saves).toHaveLength(0);
    const order = { id: 1, side: "buy", kind: "market", status: "filled", volume: 0.1 };
    h.set({ account: { balance: 10000, orders: [order], positions: [{ id: 1, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: T0 }] } });
    await vi.advanceTimersByTimeAsync(500);
    expect(h.saves).toHaveLength(1);
  });

  it("Ctrl+S says it saved until the next change, and says why when it could not", async () => {
    const h = harness();
    await h.saver.manualSave();
    expect(h.saves).toHaveLength(1);
    expect(h.notices).toEqual(["已保存复盘进度"]);
    // the page's record lists are told of a written record only
    expect(h.written()).toBe(1);
    addAlert(h, 1.1);
    expect(h.notices).toEqual(["已保存复盘进度", null]);
    h.failWith(true);
    await h.saver.manualSave();
    expect(h.notices.at(-1)).toBe("保存失败：disk full");
    expect(h.written()).toBe(1);
  });

  it("never saves while loading or without a project", async () => {
    const h = harness({ uiLoading: true, autosaveSeconds: 2 });
    addAlert(h, 1.1);
    h.saver.scheduleSave();
    await h.saver.saveNow();
    await vi.advanceTimersByTimeAsync(10_000);
    h.set({ uiLoading: false, project: null });
    await h.saver.saveNow();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.saves).toHaveLength(0);
  });

  it("warns once after three failures in a row and hides the warning after a success", async () => {
    const h = harness({ autosaveSeconds: 2 });
    h.failWith(true);
    addAlert(h, 1.1);
    await vi.advanceTimersByTimeAsync(500); // delayed save: failure 1
    await vi.advanceTimersByTimeAsync(1500); // periodic retry: failure 2
    expect(h.notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(2000); // failure 3
    expect(h.notices).toEqual([savingTexts.autosaveFailing]);
    await vi.advanceTimersByTimeAsync(4000); // failures 4 and 5
    expect(h.notices).toEqual([savingTexts.autosaveFailing]);
    expect(h.saves).toHaveLength(0);
    h.failWith(false);
    await vi.advanceTimersByTimeAsync(2000); // the retry succeeds with the unchanged state
    expect(h.saves).toHaveLength(1);
    expect(h.notices).toEqual([savingTexts.autosaveFailing, null]);
    expect(h.state().notice).toBeNull();
  });

  it("stops its timers when the desk unmounts", async () => {
    const h = harness({ autosaveSeconds: 2 });
    addAlert(h, 1.1);
    h.detach();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.saves).toHaveLength(0);
  });
});

describe("the saver with the desk store", () => {
  const realImmediate = globalThis.setImmediate;
  const settle = async () => {
    await new Promise((r) => realImmediate(r));
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((r) => realImmediate(r));
  };

  it("loads the stored state on open, keeps it unwritten, and saves changes before closing", async () => {
    const backend = new FakeReplayBackend();
    backend.files.set("/d/eurusd.tickbin", { symbol: "EURUSD", ticks: makeTicks(T0, 2 * 24 * 60, 60_000) });
    const rectangle = { id: 1, color: "#2563eb", locked: true, kind: "rect", a: { timeMs: 1, price: 1.1 }, b: { timeMs: 2, price: 1.2 }, fillOpacity: 0.3, lineWidth: 2, label: "zone" };
    backend.projectStates.set("/d/eurusd.tickbin", {
      accountSettings: { initialBalance: 5000 },
      ui: { shapes: [rectangle], priceAlerts: [{ id: 3, price: 1.1 }], granularity: "15m", risk: { blindMode: true } },
    });
    const saved: Record<string, unknown>[] = [];
    backend.overrides.set("jvr_save_project_state", (args) => (saved.push(args.ui as Record<string, unknown>), null));
    let saver!: ProjectSaver;
    const desk = new ReplayDeskStore(backend.deps({ saveUi: (p) => saver.saveIfChanged(p) }));
    saver = new ProjectSaver(desk, backend.deps().call);
    saver.attach();
    await desk.openPath("/d/eurusd.tickbin", { timeframe: "4h" });
    await settle();
    const s = desk.getState();
    expect([s.baseTimeframe, s.viewTimeframe, s.initialBalance, s.practice.blindMode]).toEqual(["15m", "15m", 5000, true]);
    expect(s.priceAlerts).toEqual([{ id: 3, price: 1.1, triggered: false }]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(saved).toHaveLength(0);

    desk.chooseTimeframe("1h");
    await desk.close();
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ granularity: "1h", shapes: [rectangle], priceAlerts: [{ id: 3, price: 1.1, triggered: false }] });
  });
});

describe("a stored wave value the backend rejects", () => {
  it("is written once as its normalised record and the user is told", async () => {
    const raw = { settingsVersion: 3, displayEnabled: true, constraints: { items: Array.from({ length: 40 }, (_, i) => ({ id: `c${i}`, strength: "hard", target: { kind: "direction", direction: "up" } })) } };
    let state: DeskState = { ...initialDeskState(), project: PROJECT, autosaveSeconds: 120, keptUi: { ...initialDeskState().keptUi, wave: raw } };
    const notices: (string | null)[] = [];
    const desk = {
      getState: () => state,
      subscribe: () => () => {},
      setNotice: (text: string | null) => notices.push(text),
      useNormalisedWave: () => {
        if (state.keptUi.wave !== raw) return false;
        state = { ...state, keptUi: { ...state.keptUi, wave: { settingsVersion: 3, normalised: true } } };
        return true;
      },
    };
    const sent: unknown[] = [];
    const call = async (_name: string, args?: Record<string, unknown>) => {
      const wave = (args!.ui as Record<string, unknown>).wave;
      sent.push(wave);
      if (wave === raw) throw { code: "INVALID_REQUEST", message: "wave project constraints exceed supported limits" };
      return null as never;
    };
    await new ProjectSaver(desk, call).saveNow();
    expect(sent).toEqual([raw, { settingsVersion: 3, normalised: true }]);
    expect(notices).toEqual([waveTexts.normalisedAfterRejection]);
  });
});
