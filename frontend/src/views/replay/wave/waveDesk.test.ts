import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialDeskState, type DeskState } from "../deskStore";
import { analysisCursor, WaveDesk } from "./waveDesk";
import type { WaveSettingsEdit } from "./waveSettings";
import { applyWaveEdit, normalizeWaveSettings } from "./waveSettings";

const PROJECT = { id: 3, path: "/d/x.tickbin", symbol: "EURUSD", digits: 5, tickCount: 500, firstMs: 1_000, lastMs: 900_000 };

function harness(patch: Partial<DeskState> = {}) {
  let state: DeskState = { ...initialDeskState(), project: PROJECT, playState: { projectId: 3, cursor: 200, tickCount: 500, speed: 1, playing: false }, viewTimeframe: "1h", ...patch };
  const listeners = new Set<() => void>();
  const set = (p: Partial<DeskState>) => {
    state = { ...state, ...p };
    listeners.forEach((l) => l());
  };
  const host = {
    getState: () => state,
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    editWave: (edit: WaveSettingsEdit) => {
      const r = applyWaveEdit(normalizeWaveSettings(state.keptUi.wave), edit);
      if (r.ok) set({ keptUi: { ...state.keptUi, wave: r.settings } });
      return r.ok;
    },
  };
  const analyze = vi.fn((_r: unknown) => new Promise<unknown>(() => {}));
  const wave = new WaveDesk(
    host,
    { analyze, analyzeConstrained: analyze },
    { tickTimeAt: async () => 5000, bars: async () => [], globalStructure: async () => ({}) as never, log: () => {} },
    { now: () => Date.now(), setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
  );
  return { wave, host, set, analyze, state: () => state };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the desk's wave part", () => {
  it("asks for an analysis once waves are switched on and stops when switched off", () => {
    const h = harness();
    h.wave.attach();
    expect(h.analyze).not.toHaveBeenCalled();
    h.host.editWave({ type: "setDisplayEnabled", enabled: true });
    expect(h.analyze).toHaveBeenCalledTimes(1);
    expect(h.analyze.mock.calls[0][0]).toMatchObject({ projectId: 3, primaryGranularity: "1h", ruleSet: "classic-v1", overrides: { multiTimeframeEnabled: true } });
    expect(h.wave.getView().display.status).toBe("loading");
    // Another desk change with the same inputs sends nothing.
    h.set({ notice: { text: "x", error: false } });
    expect(h.analyze).toHaveBeenCalledTimes(1);
    h.host.editWave({ type: "setDisplayEnabled", enabled: false });
    expect(h.wave.getView().display.status).toBe("disabled");
  });

  it.each([
    [{ cursor: 0, playing: false }, 500],
    [{ cursor: 0, playing: true }, 0],
    [{ cursor: 900, playing: false }, 500],
    [{ cursor: 120, playing: true }, 120],
  ])("analyses replay %o at cursor %i", (play, cursor) => {
    const s = { ...initialDeskState(), project: PROJECT, playState: { projectId: 3, tickCount: 500, speed: 1, ...play } } as DeskState;
    expect(analysisCursor(s)).toBe(cursor);
  });
});
