import { describe, expect, it } from "vitest";
import { readPanelPrefs, writePanelPrefs, DEFAULT_PANEL_PREFS } from "./panelPrefs";
import { CREATE_FAILED, POPUP_BLOCKED, WaveWindowHost, type WaveWindowDesk } from "./waveWindowHost";

function memoryStore() {
  const data = new Map<string, string>();
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

/** A desk that records every call as [name, ...args]. */
function recordingDesk() {
  const calls: unknown[][] = [];
  const desk = new Proxy({} as WaveWindowDesk, { get: (_t, name) => (...args: unknown[]) => void calls.push([name, ...args]) });
  return { desk, calls };
}

function setup({ opens = true, browser = true } = {}) {
  const store = memoryStore();
  const { desk, calls } = recordingDesk();
  let hidden = 0;
  let closed = 0;
  const transport = {
    open: async () => {
      if (!opens) throw new Error("blocked");
    },
    publish: async () => {},
    listen: () => () => {},
    close: () => void closed++,
  };
  const host = new WaveWindowHost(transport, store, desk, () => void hidden++, browser);
  return { host, store, calls, hidden: () => hidden, closed: () => closed };
}

describe("wave window host", () => {
  it("opens detached and publishes ready; a recall docks the panel again and hides the window without waiting for closed", async () => {
    const { host, store, calls, hidden } = setup();
    await host.open();
    expect(host.phase).toBe("open");
    expect(readPanelPrefs(store)).toMatchObject({ collapsed: false, detached: true });
    expect(calls).toContainEqual(["publish", "ready"]);
    host.handle({ version: 1, type: "recall" });
    expect(host.phase).toBe("closed");
    expect(readPanelPrefs(store)).toMatchObject({ collapsed: false, detached: false });
    expect(hidden()).toBe(1);
    expect(calls.map((c) => c[0])).toContain("focusMain");
  });

  it.each([
    [true, POPUP_BLOCKED],
    [false, CREATE_FAILED],
  ])("leaves the panel in the main window when the window cannot open (browser %s)", async (browser, message) => {
    const { host, store, calls } = setup({ opens: false, browser });
    await host.open();
    expect(host.phase).toBe("closed");
    expect(readPanelPrefs(store).detached).toBe(false);
    expect(calls).toContainEqual(["notify", message]);
  });

  it.each([
    [true, 1, "closed"],
    [false, 0, "open"],
  ])("when the desk unmounts, closes the window only when it is a browser pop-up (browser %s)", async (browser, closes, phase) => {
    const { host, store, closed } = setup({ browser });
    await host.open();
    host.deskUnmounted();
    expect(closed()).toBe(closes);
    expect(host.phase).toBe(phase);
    // Still detached: the desk opens it again when it mounts.
    expect(readPanelPrefs(store).detached).toBe(true);
  });

  it("turns valid controls into desk actions and drops the rest", () => {
    const { host, calls } = setup();
    host.handle({ version: 1, type: "selectCandidate", candidateId: "c2" });
    host.handle({ version: 1, type: "selectCandidate", candidateId: "c3", extra: true });
    host.handle({ version: 1, type: "teachingDraft", field: "relativeDegreeAnswer", value: 17 });
    host.handle({ version: 1, type: "teachingDraft", field: "relativeDegreeAnswer", value: -3 });
    host.handle({ version: 1, type: "tab", tab: "history" });
    expect(calls).toEqual([
      ["select", "c2"],
      ["setTeachingDraft", "relativeDegreeAnswer", -3],
      ["setTab", "history"],
      ["publish", "tab"],
    ]);
  });

  it("collapses on closed and reopens by itself only when everything is in place", () => {
    const { host, store } = setup();
    writePanelPrefs(store, { ...DEFAULT_PANEL_PREFS, detached: true });
    expect(host.shouldReopen(true, true, true)).toBe(true);
    expect(host.shouldReopen(true, true, false)).toBe(false);
    expect(host.shouldReopen(false, true, true)).toBe(false);
    host.handle({ version: 1, type: "closed" });
    expect(readPanelPrefs(store)).toMatchObject({ collapsed: true, detached: false });
    expect(host.shouldReopen(true, true, true)).toBe(false);
  });
});
