// The journal wired to a desk store: account events reach it before the desk
// takes the snapshot, and opening or moving resets its tracking.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayDeskStore } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend.testkit";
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

  // A pending buy limit (#5) that carries its protection fills on a move; the broker attaches
  // a stop (#6) and a limit (#7), and on the next move the stop fills and the limit is cancelled.
  const parent = { id: 5, side: "buy", kind: "limit", volume: 0.1, limitPrice: 1.1, entryProtection: { sl: 1.09, tp: 1.11 } };
  const leg = (id: number, kind: string, price: object, status: string) => ({
    ...{ id, side: "sell", kind, volume: 0.1, status, linkedPosition: 1, createdAtMs: T0 + 60_000 },
    ...price,
  });
  const accounts = [
    { orders: [{ ...parent, status: "pending" }] },
    {
      orders: [
        { ...parent, status: "filled", fillAtMs: T0 + 60_000, fillPrice: 1.1 },
        leg(6, "stop", { stopPrice: 1.09 }, "pending"),
        leg(7, "limit", { limitPrice: 1.11 }, "pending"),
      ],
    },
    {
      orders: [
        { ...parent, status: "filled", fillAtMs: T0 + 60_000, fillPrice: 1.1 },
        leg(6, "stop", { stopPrice: 1.09, fillAtMs: T0 + 120_000, fillPrice: 1.09 }, "filled"),
        leg(7, "limit", { limitPrice: 1.11 }, "cancelled"),
      ],
    },
  ].map((a) => ({ balance: 10000, equity: 10000, lastTickMs: T0, ...a }));

  it.each([
    ["tick steps", (desk: ReplayDeskStore) => desk.stepTicks(1)],
    ["jumps", (desk: ReplayDeskStore) => desk.seekToTime((desk.getState().cursorTimeMs ?? T0) + 5 * 60_000)],
  ])("%s hand the account they bring to the journal: a fill there triggers and completes its protection group", async (_name, move) => {
    const backend = new FakeReplayBackend();
    backend.files.set("/d.tickbin", { symbol: "EURUSD", ticks: makeTicks(T0, 600, 60_000) });
    const desk = new ReplayDeskStore(backend.deps());
    desk.follow(
      new DeskJournal({
        entries: () => desk.getState().journal,
        setEntries: (e) => desk.setJournal(e),
        save: { saveNow: async () => {}, scheduleSave: () => {} },
        replayTime: () => desk.getState().cursorTimeMs ?? 0,
        digits: () => 5,
      }),
    );
    desk.attach();
    let shown = 0;
    backend.overrides.set("jvr_get_account", () => accounts[shown]);
    await desk.openPath("/d.tickbin");
    await desk.setCursor(10);
    await settle();
    desk.setJournal([
      { id: 1, timeMs: T0, title: "原子保护计划已创建 #5", note: "", tags: ["advanced-order", "advanced:ifd", "lifecycle:create", "ifd:5", "order:5"] },
    ]);
    const titles = () => desk.getState().journal.map((e) => e.title);

    shown = 1;
    await move(desk);
    await settle();
    expect(titles()).toContain("成交后保护单已触发 #5");
    const trigger = desk.getState().journal.find((e) => e.title === "成交后保护单已触发 #5")!;
    expect(trigger.tags).toEqual(expect.arrayContaining(["lifecycle:trigger", "ifd:5", "order:6", "order:7", "pos:1"]));
    expect(titles()).not.toContain("成交后保护单已完成 #5");

    shown = 2;
    await move(desk);
    await settle();
    const done = desk.getState().journal.find((e) => e.title === "成交后保护单已完成 #5");
    expect(done?.note.split("\n")).toEqual(["父订单: #5", "保护单: #6 · 已成交", "保护单: #7 · 已取消"]);
    expect(done?.timeMs).toBe(T0 + 120_000);
    // a move back over the same account writes nothing twice
    const count = desk.getState().journal.length;
    await desk.stepTicks(-1);
    await settle();
    expect(desk.getState().journal).toHaveLength(count);
  });
});
