import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setShellTransportForTests } from "../../lib/commands";
import { FRESH_MS, ProjectsLoading, type ProjectLists } from "./loading";

const lists = (symbol = "EURUSD"): ProjectLists => ({
  openProjects: [{ path: "/d/a.tickbin", symbol, digits: 5, tickCount: 1, firstMs: 1, lastMs: 2 }],
  projectFiles: [],
});

/** A view that remembers what loads did to it, with a clock the test moves. */
function viewWith(fetchLists: () => Promise<ProjectLists>) {
  const seen = { lists: [] as ProjectLists[], error: null as string | null, busy: [] as boolean[], syncing: false };
  const loading = new ProjectsLoading(
    {
      setLists: (l) => seen.lists.push(l),
      setError: (t) => (seen.error = t),
      setSyncing: (on) => (seen.syncing = on),
      setBusy: (on) => seen.busy.push(on),
    },
    fetchLists,
    () => Date.now(),
  );
  return { loading, seen };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(10_000_000);
  // No idle callbacks here: a task runs when its delay is over.
  vi.stubGlobal("window", {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setShellTransportForTests(null);
});

describe("projects view loading", () => {
  it.each<[string, { loadedAgoMs: number | null; onRoute: boolean; shown: boolean; leaveAfterMs?: number }, number]>([
    ["records shown at mount, never loaded: one load after 800 ms", { loadedAgoMs: null, onRoute: true, shown: true }, 1],
    ["back on the route 30 s after a load: nothing", { loadedAgoMs: 30_000, onRoute: true, shown: true }, 0],
    ["back on the route just under a minute after a load: nothing", { loadedAgoMs: FRESH_MS - 1, onRoute: true, shown: true }, 0],
    ["back on the route a minute after a load: one load", { loadedAgoMs: FRESH_MS, onRoute: true, shown: true }, 1],
    ["stale but the user left before it fired: nothing", { loadedAgoMs: 61_000, onRoute: true, shown: true, leaveAfterMs: 500 }, 0],
    ["stale on another route: nothing", { loadedAgoMs: 61_000, onRoute: false, shown: true }, 0],
    ["stale with no record shown: nothing (the empty view fills itself)", { loadedAgoMs: 61_000, onRoute: true, shown: false }, 0],
  ])("%s", async (_name, c, loads) => {
    let calls = 0;
    const { loading } = viewWith(async () => (calls++, lists()));
    if (c.loadedAgoMs !== null) {
      await loading.load(true);
      vi.setSystemTime(Date.now() + c.loadedAgoMs);
      calls = 0;
    }
    let onRoute = c.onRoute;
    loading.refreshWhenStale(c.onRoute, c.shown, () => onRoute);
    if (c.leaveAfterMs !== undefined) {
      await vi.advanceTimersByTimeAsync(c.leaveAfterMs);
      onRoute = false;
    }
    await vi.advanceTimersByTimeAsync(799 - (c.leaveAfterMs ?? 0));
    expect(calls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(loads);
  });

  it("skips a due refresh when another load made the lists fresh meanwhile", async () => {
    let calls = 0;
    const { loading } = viewWith(async () => (calls++, lists()));
    loading.refreshWhenStale(true, true, () => true);
    await loading.load(false); // the user pressed 刷新
    await vi.advanceTimersByTimeAsync(800);
    expect(calls).toBe(1);
  });

  it("fills an empty view 350 ms after mount, unless records arrived or the user left", async () => {
    for (const [wanted, loads] of [[true, 1], [false, 0]] as const) {
      let calls = 0;
      const { loading } = viewWith(async () => (calls++, lists()));
      loading.fillWhenEmpty(() => wanted);
      await vi.advanceTimersByTimeAsync(349);
      expect(calls).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toBe(loads);
    }
  });

  it("keeps the lists on a failure, shows its text and stays stale", async () => {
    let fail = true;
    const { loading, seen } = viewWith(async () => {
      if (fail) throw new Error("索引读取失败");
      return lists();
    });
    await loading.load(false);
    expect([seen.lists.length, seen.error, seen.busy, seen.syncing]).toEqual([0, "索引读取失败", [true, false], false]);
    // Not a successful load: the shown records are still due for a refresh.
    fail = false;
    loading.refreshWhenStale(true, true, () => true);
    await vi.advanceTimersByTimeAsync(800);
    expect([seen.lists.length, seen.error]).toEqual([1, null]);
  });

  it("answers from the startup local-data index and calls no listing command of its own", async () => {
    const asked: string[] = [];
    setShellTransportForTests({
      invoke: async (name) => {
        asked.push(name);
        return { ...lists("GBPUSD"), projectFiles: "not a list", localDataFiles: [] };
      },
      listen: async () => () => {},
    });
    const seen: ProjectLists[] = [];
    const loading = new ProjectsLoading({ setLists: (l) => seen.push(l), setError: () => {}, setSyncing: () => {}, setBusy: () => {} });
    await loading.load(true);
    expect(asked).toEqual(["jvr_get_startup_local_data_index"]);
    expect(seen[0].openProjects.map((p) => p.symbol)).toEqual(["GBPUSD"]);
  });
});
