// The journal wired to a desk store: account events reach it before the desk
// takes the snapshot, and opening or moving resets its tracking.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayDeskStore } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend";
import { DeskJournal } from "./deskJournal";

const T0 = Date.UTC(2024, 2, 15);
const realImmediate = globalThis.setImmediate;
async function settle() {
  await new Promise((r) => realImmediate(r));
  await vi.advanceTimersByTimeAsync(0);
  await new Promise((r) => realImmediate(r));
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the journal on the desk", () => {
  it("sees each account event with the previous snapshot, and a close prompts its review", async () => {
    const backend = new FakeReplayBackend();
    backend.files.set("/d.tickbin", { symbol: "EURUSD", ticks: makeTicks(T0, 600, 60_000) });
    const desk = new ReplayDeskStore(backend.deps());
    const journal = new DeskJournal({
      entries: () => desk.getState().journal,
      setEntries: (e) => desk.setJournal(e),
      save: { saveNow: async () => {}, scheduleSave: () => {} },
      replayTime: () => desk.getState().cursorTimeMs ?? 0,
      digits: () => desk.getState().project?.digits ?? 5,
    });
    const seen: unknown[] = [];
    desk.follow({
      accountChanged: (prev, next) => seen.push([prev?.balance, next.balance]),
      cursorMoved: () => seen.push("moved"),
      projectReset: () => seen.push("reset"),
    });
    desk.follow(journal);
    desk.attach();
    await desk.openPath("/d.tickbin");
    await settle();
    const position = { id: 1, side: "buy", volume: 0.1, avgEntryPrice: 1.1, openedAtMs: T0, closedAtMs: null, floatingPnl: 5 };
    const account = (balance: number, p: object) => ({ balance, equity: balance, lastTickMs: T0, positions: [p] });
    backend.emit("jvr://account_tick", { projectId: 1, idx: 3, timeMs: T0 + 1, account: account(10000, position) });
    backend.emit("jvr://account_tick", {
      projectId: 1,
      idx: 4,
      timeMs: T0 + 2,
      account: account(10020, { ...position, closedAtMs: T0 + 2, closePrice: 1.102, realizedPnl: 20 }),
    });
    expect(seen).toEqual(["reset", [10000, 10000], [10000, 10020]]);
    expect(journal.getUi().drafts.map((d) => d.key)).toEqual([`1:${T0 + 2}`]);
    expect(journal.saveReview()).toBe(1);
    expect(desk.getState().journal[0].tags).toEqual(["auto-review", "win", "pos:1"]);

    await desk.setCursor(10);
    await settle();
    expect(seen.at(-1)).toBe("moved");
    await desk.close();
    expect(seen.at(-1)).toBe("reset");
    expect(desk.getState().journal).toEqual([]);
  });
});
