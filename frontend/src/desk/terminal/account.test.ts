import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountOrder, AccountPosition, TradingSnapshot } from "../deskPorts";
import { ReplayDeskStore } from "../deskStore";
import { FakeReplayBackend, makeTicks } from "../fakeBackend.testkit";
import { positionEvents, savedInitialBalance } from "./account";

const T0 = Date.UTC(2024, 2, 15);
const PATH = "/data/eurusd.tickbin";

const pos = (id: number, extra: Partial<AccountPosition> = {}): AccountPosition => ({
  id,
  side: "buy",
  volume: 0.1,
  avgEntryPrice: 1.1,
  openedAtMs: T0 + id,
  ...extra,
});
const snap = (positions: AccountPosition[], extra: Partial<TradingSnapshot> = {}): TradingSnapshot => ({
  balance: 10000,
  equity: 10000,
  positions,
  orders: [],
  ...extra,
});

async function openDesk(projectState: unknown = { ui: {} }) {
  const backend = new FakeReplayBackend();
  backend.files.set(PATH, { symbol: "EURUSD", ticks: makeTicks(T0, 600, 60_000) });
  backend.projectStates.set(PATH, projectState);
  const saves: number[] = [];
  const desk = new ReplayDeskStore(backend.deps({ saveUi: async (p) => void saves.push(p.id) }));
  desk.attach();
  await desk.openPath(PATH);
  await vi.advanceTimersByTimeAsync(0);
  let account: TradingSnapshot = snap([]);
  backend.overrides.set("jvr_get_account", () => account);
  return { backend, desk, saves, setAccount: (a: TradingSnapshot) => (account = a) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("position events between two snapshots", () => {
  const closedAt = (id: number, ms: number) => pos(id, { closedAtMs: ms, closePrice: 1.2 });
  it.each([
    ["nothing changed", [pos(1)], [pos(1)], []],
    ["a new open position", [pos(1)], [pos(1), pos(2)], ["opened 2"]],
    ["an open position closed", [pos(1)], [closedAt(1, T0 + 50)], ["closed 1"]],
    ["opened and closed in between", [], [closedAt(3, T0 + 60)], ["opened 3", "closed 3"]],
    ["an already closed position", [closedAt(1, T0 + 50)], [closedAt(1, T0 + 50)], []],
  ] as [string, AccountPosition[], AccountPosition[], string[]][])("%s", (_name, before, after, expected) => {
    const events = positionEvents(snap(before), snap(after));
    expect(events.map((e) => `${e.kind} ${e.position.id}`)).toEqual(expected);
    for (const e of events) expect(e.timeMs).toBe(e.kind === "opened" ? e.position.openedAtMs : e.position.closedAtMs);
  });
});

describe("initial balance of a project record", () => {
  it.each([
    [{ accountSettings: { initialBalance: 25000 } }, 25000],
    [{ accountSettings: { initialBalance: 0 } }, 10000],
    [{ accountSettings: { initialBalance: "5000" } }, 10000],
    [{}, 10000],
    [null, 10000],
  ])("%o gives %s", (record, balance) => {
    expect(savedInitialBalance(record)).toBe(balance);
  });

  it("is loaded when a project opens", async () => {
    const { desk } = await openDesk({ ui: {}, accountSettings: { initialBalance: 50000 } });
    expect(desk.getState().initialBalance).toBe(50000);
  });
});

describe("refreshing the account", () => {
  it("runs the follow-up work in order and hands on positions that opened or closed", async () => {
    const { desk, setAccount } = await openDesk();
    const log: string[] = [];
    desk.follow({
      accountChanged: (prev, next, change) => log.push(`${change.source} ${prev?.positions?.length ?? "-"}→${next.positions?.length}`),
      cursorMoved: () => {},
      projectReset: () => {},
    });
    desk.account.setHooks({
      onPositionEvents: (events) => log.push(...events.map((e) => `${e.kind} ${e.position.id}`)),
      rebuildOcoPairs: () => log.push("oco"),
    });
    setAccount(snap([pos(1)]));
    await desk.account.refresh();
    setAccount(snap([pos(1, { closedAtMs: T0 + 90 }), pos(2)]));
    const taken = await desk.account.refresh();
    expect(taken?.positions?.length).toBe(2);
    expect(desk.getState().account).toBe(taken);
    expect(log).toEqual([
      // the snapshot read when the project opened lists no positions
      "refresh -→1",
      "opened 1",
      "oco",
      "refresh 1→2",
      "closed 1",
      "opened 2",
      "oco",
    ]);
  });

  it("keeps the previous snapshot when the read fails", async () => {
    const { desk, backend, setAccount } = await openDesk();
    setAccount(snap([pos(1)]));
    const before = await desk.account.refresh();
    const hook = vi.fn();
    desk.follow({ accountChanged: hook, cursorMoved: () => {}, projectReset: () => {} });
    desk.account.setHooks({ rebuildOcoPairs: hook });
    backend.overrides.set("jvr_get_account", () => {
      throw "broker gone";
    });
    expect(await desk.account.refresh()).toBeNull();
    expect(desk.getState().account).toBe(before);
    expect(desk.getState().notice).toBeNull();
    expect(hook).not.toHaveBeenCalled();
  });

  it("follows a pause", async () => {
    const { desk, setAccount } = await openDesk();
    const events = vi.fn();
    desk.account.setHooks({ onPositionEvents: events });
    setAccount(snap([pos(4)]));
    await desk.pause();
    expect((desk.getState().account as TradingSnapshot).positions).toEqual([pos(4)]);
    expect(events).toHaveBeenCalledTimes(1);
  });

  it("captures position events from account events and extends the equity curve", async () => {
    const { desk, backend } = await openDesk();
    const events = vi.fn();
    desk.account.setHooks({ onPositionEvents: events });
    const points = desk.getState().equityCurve.length;
    backend.emit("jvr://account_tick", { projectId: 1, idx: 3, timeMs: T0 + 180_000, account: snap([pos(9)], { equity: 10012 }) });
    expect(events.mock.calls[0][0]).toMatchObject([{ kind: "opened", position: { id: 9 } }]);
    // The event's snapshot stands after its tick: the checkpoint is asked at that cursor.
    expect(events.mock.calls[0][2]).toMatchObject({ source: "event", cursor: 4 });
    expect(desk.getState().equityCurve.length).toBe(points + 1);
    expect(desk.getState().equityCurve.at(-1)).toEqual({ timeMs: T0 + 180_000, equity: 10012, balance: 10000 });
  });
});

describe("account events without their order list", () => {
  const order = (id: number, status: AccountOrder["status"] = "pending"): AccountOrder => ({ id, side: "buy", kind: "limit", volume: 0.1, status });
  const event = (idx: number, account: Record<string, unknown>) => ({ projectId: 1, idx, timeMs: T0 + idx * 60_000, account });
  const withoutOrders = (extra: Record<string, unknown>) => {
    const { orders: _, ...rest } = snap([pos(9)], extra);
    return rest;
  };

  it("keep the list the last event carried while the rest moves on", async () => {
    const { desk, backend } = await openDesk();
    const first = [order(1, "cancelled"), order(2)];
    const second = [order(1, "cancelled"), order(2, "filled")];
    const reads = backend.named("jvr_get_account").length;
    const steps: [Record<string, unknown>, unknown[]][] = [
      [snap([pos(9)], { equity: 10001, orders: first }), first],
      [withoutOrders({ equity: 10002 }), first],
      [snap([pos(9)], { equity: 10003, orders: second }), second],
      [withoutOrders({ equity: 10004 }), second],
      [withoutOrders({ equity: 10005 }), second],
    ];
    steps.forEach(([account, orders], i) => {
      backend.emit("jvr://account_tick", event(i + 1, account));
      const shown = desk.getState().account as TradingSnapshot;
      expect(shown.orders).toBe(orders);
      expect(shown.equity).toBe(10001 + i);
      expect(shown.positions).toEqual([pos(9)]);
    });
    expect(backend.named("jvr_get_account")).toHaveLength(reads);
  });

  it("ask for the whole account when the page holds no list yet", async () => {
    const { desk, backend, setAccount } = await openDesk();
    // As in a window opened in the middle of playback, before any read.
    desk.getState().account = null;
    const full = snap([pos(9)], { equity: 10002, orders: [order(1)] });
    setAccount(full);
    const calls = backend.named("jvr_get_account").length;
    backend.emit("jvr://account_tick", event(2, withoutOrders({ equity: 10002 })));
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.named("jvr_get_account")).toHaveLength(calls + 1);
    expect((desk.getState().account as TradingSnapshot).orders).toEqual([order(1)]);
  });
});

describe("account settings", () => {
  const costModel = { contractSize: 1000, leverage: 50, stopOutLevel: 30 };

  it("applies a new initial balance with the current mode and cost model", async () => {
    const { desk, backend, saves, setAccount } = await openDesk();
    setAccount(snap([], { positionMode: "netting", costModel }));
    await desk.account.refresh();
    const reply = snap([], { balance: 20000, equity: 20000 });
    backend.overrides.set("jvr_set_account_settings", () => reply);
    const reload = desk.getState().historyReload;

    expect(await desk.account.setInitialBalance(20000)).toBe(true);
    const sent = backend.named("jvr_set_account_settings")[0].args;
    expect(sent).toMatchObject({
      projectId: 1,
      settings: { initialBalance: 20000, positionMode: "netting", costModel: { contractSize: 1000, leverage: 50, pointSize: 0.00001 } },
    });
    const s = desk.getState();
    expect(s.initialBalance).toBe(20000);
    expect(s.account).toBe(reply);
    expect(s.equityCurve).toEqual([]);
    expect(s.historyReload).toBe(reload + 1);
    expect(saves).toContain(1);
  });

  it.each([0, -5, Number.NaN])("ignores the initial balance %s", async (value) => {
    const { desk, backend } = await openDesk();
    expect(await desk.account.setInitialBalance(value)).toBe(false);
    expect(backend.named("jvr_set_account_settings")).toEqual([]);
    expect(desk.getState().initialBalance).toBe(10000);
  });

  it("merges changed cost-model fields into the current model", async () => {
    const { desk, backend, setAccount } = await openDesk({ ui: {}, accountSettings: { initialBalance: 30000 } });
    setAccount(snap([], { costModel }));
    await desk.account.refresh();
    backend.overrides.set("jvr_set_account_settings", () => snap([]));
    await desk.account.changeCostModel({ leverage: 200 });
    expect(backend.named("jvr_set_account_settings")[0].args.settings).toMatchObject({
      initialBalance: 30000,
      positionMode: "hedging",
      costModel: { contractSize: 1000, leverage: 200, stopOutLevel: 30, tripleSwapWeekday: 3 },
    });
  });

  it("shows a refused change and keeps the previous settings and snapshot", async () => {
    const { desk, backend } = await openDesk();
    const before = desk.getState().account;
    backend.overrides.set("jvr_set_account_settings", () => {
      throw "invalid leverage";
    });
    expect(await desk.account.changeCostModel({ leverage: 0 })).toBe(false);
    expect(desk.getState().notice).toEqual({ text: "下单失败: invalid leverage", error: true });
    expect(desk.getState().account).toBe(before);
    expect(desk.getState().initialBalance).toBe(10000);
  });
});

describe("terminal tab", () => {
  it("is set through the account port and normalised", async () => {
    const { desk } = await openDesk();
    desk.account.setTerminalTab("accountModel");
    expect(desk.getState().terminalTab).toBe("accountModel");
    desk.setTerminalTab("bogus" as never);
    expect(desk.getState().terminalTab).toBe("positions");
  });
});
