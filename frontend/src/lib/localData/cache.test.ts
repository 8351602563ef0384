import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setShellTransportForTests } from "../commands";
import {
  catalogIsFresh, CATALOG_SYNCED_KEY, LOCAL_DATA_CACHE_KEY, loadStartupIndex, localDataFiles, OPEN_PROJECTS_CACHE_KEY, PROJECT_FILES_CACHE_KEY,
  projectFiles, refreshProjectFiles, reloadSharedListsFromStorage,
} from "./cache";

const entry = (i: number) => ({
  projectFilePath: `p${i}`, tickbinPath: `/d/${i}.tickbin`, symbol: "EURUSD", tickCount: 1, firstMs: 1, lastMs: 2, cursor: 0, initialBalance: 0,
  tradeCount: 0, journalCount: 0, bookmarkCount: 0, alertCount: 0, orderActionCount: 0, closeActionCount: 0, equityPointCount: 0,
  updatedAtMs: i, missingTickbin: false, dataOnly: true,
});

const store = new Map<string, string>();
beforeEach(() => {
  store.clear();
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
    removeItem: (k: string) => void store.delete(k),
  });
});
afterEach(() => {
  setShellTransportForTests(null);
  vi.unstubAllGlobals();
});

describe("shared local lists", () => {
  it.each([
    ["300 valid entries are read back as the first 240", JSON.stringify(Array.from({ length: 300 }, (_, i) => entry(i))), 240],
    ["entries failing the check are dropped", JSON.stringify([entry(1), { ...entry(2), dataOnly: "no" }, { ...entry(3), cursor: undefined }]), 1],
    ["a value that is not an array gives none", JSON.stringify({ a: 1 }), 0],
    ["unreadable text gives none", "{not json", 0],
  ])("%s", (_, raw, count) => {
    store.set(LOCAL_DATA_CACHE_KEY, raw);
    reloadSharedListsFromStorage();
    expect(localDataFiles.get()).toHaveLength(count);
  });

  it("shares one startup-index call among callers and stores what it answered", async () => {
    let calls = 0;
    let answer: (v: unknown) => void = () => {};
    setShellTransportForTests({
      invoke: () => {
        calls++;
        return new Promise((r) => (answer = r));
      },
      listen: async () => () => {},
    });
    const a = loadStartupIndex();
    const b = loadStartupIndex();
    answer({ localDataFiles: [entry(1), { bad: true }], openProjects: [{ path: "x", symbol: "E", digits: 5, tickCount: 1, firstMs: 1, lastMs: 2 }], projectFiles: "no" });
    const [ra, rb] = await Promise.all([a, b]);
    expect(calls).toBe(1);
    expect(ra).toBe(rb);
    expect(ra.localDataFiles).toHaveLength(1);
    expect(JSON.parse(store.get(OPEN_PROJECTS_CACHE_KEY)!)).toHaveLength(1);
    void loadStartupIndex();
    expect(calls).toBe(2);
  });
});

describe("project files after a save", () => {
  it("replace the kept list, and a save during a read brings one more read with the newer records", async () => {
    const answers: ((v: unknown) => void)[] = [];
    setShellTransportForTests({
      invoke: (name) => {
        expect(name).toBe("jvr_list_project_files");
        return new Promise((r) => answers.push(r));
      },
      listen: async () => () => {},
    });
    projectFiles.set([entry(1)]);
    const first = refreshProjectFiles();
    // two more saves while the first read is out: one read after it, not two
    void refreshProjectFiles();
    void refreshProjectFiles();
    answers[0]([{ ...entry(1), cursor: 540 }]);
    await first;
    expect(projectFiles.get().map((f) => f.cursor)).toEqual([540]);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]([{ ...entry(2), cursor: 0 }, { ...entry(1), cursor: 750 }, { bad: true }]);
    await vi.waitFor(() => expect(projectFiles.get().map((f) => f.cursor)).toEqual([0, 750]));
    expect(JSON.parse(store.get(PROJECT_FILES_CACHE_KEY)!).map((f: { cursor: number }) => f.cursor)).toEqual([0, 750]);
    expect(answers).toHaveLength(2);
  });

  it("keep the list when the read fails, and ask nothing outside the shell", async () => {
    setShellTransportForTests({ invoke: () => Promise.reject(new Error("gone")), listen: async () => () => {} });
    projectFiles.set([entry(3)]);
    await refreshProjectFiles();
    expect(projectFiles.get()).toHaveLength(1);
    setShellTransportForTests(null);
    await refreshProjectFiles();
    expect(projectFiles.get()[0].projectFilePath).toBe("p3");
  });
});

describe("catalog freshness", () => {
  it.each([
    ["a sync ten seconds ago is fresh", String(1_000_000 - 10_000), true],
    ["a sync eleven minutes ago is stale", String(1_000_000 - 660_000), false],
    ["a sync time that is not a number is stale", "yesterday", false],
  ])("%s", (_, stored, fresh) => {
    store.set(CATALOG_SYNCED_KEY, stored);
    expect(catalogIsFresh(1_000_000)).toBe(fresh);
  });
});
