import { describe, expect, it } from "vitest";
import { addSystem, defaultStructureLayers, removeSystem, setChanVariant, setPlainLayer, setSubLayer, setSystemVisible, type StructureLayers } from "../chart/structureLayers";
import { DetachedHost, type HostDesk } from "./detachedHost";
import { analysisSections } from "./analysisSections";
import { ageText, analysisSnapshot, boundsToStore, createOptions, Publisher, readStoredBounds, syncBadge, WINDOW_SPECS, type Clock, type DetachedKind } from "./detachedModel";
import { applyStructureControl, structureControls } from "./indicatorControl";
import type { HostTransport } from "./transport";
import type { DeskState } from "../deskStore";

/** A clock whose timers run when time is moved on. */
function fakeClock() {
  let t = 0;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let next = 1;
  const clock: Clock = {
    now: () => t,
    setTimer: (fn, ms) => {
      const id = next++;
      timers.push({ at: t + ms, fn, id });
      return id;
    },
    clearTimer: (id) => (timers = timers.filter((x) => x.id !== id)),
  };
  const advance = (ms: number) => {
    const end = t + ms;
    for (;;) {
      const due = timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      t = due.at;
      timers = timers.filter((x) => x !== due);
      due.fn();
    }
    t = end;
  };
  return { clock, advance, pending: () => timers.length };
}

describe("publishing pace", () => {
  it.each([
    ["analysis", 350, 360],
    ["indicators", 250, 260],
  ] as const)("%s: at once after the interval, else postponed after the last publish", (kind, interval, postpone) => {
    const { clock, advance } = fakeClock();
    const times: number[] = [];
    const p = new Publisher(WINDOW_SPECS[kind], clock, () => times.push(clock.now()));
    p.request();
    advance(100);
    p.request();
    advance(50);
    p.request(); // replaces the postponed one
    advance(1000);
    expect(times).toEqual([0, postpone]);
    advance(interval);
    p.request();
    expect(times).toEqual([0, postpone, 1150 + interval]);
  });

  it("publishes about three analysis snapshots a second under a steady stream of changes", () => {
    const { clock, advance } = fakeClock();
    let n = 0;
    const p = new Publisher(WINDOW_SPECS.analysis, clock, () => n++);
    for (let i = 0; i < 100; i++) {
      p.request();
      advance(10);
    }
    expect(n).toBeGreaterThanOrEqual(2);
    expect(n).toBeLessThanOrEqual(3);
  });
});

describe("stored bounds", () => {
  const spec = WINDOW_SPECS.analysis;
  it.each([
    ["kept", { x: 10.4, y: 20.6, width: 900.2, height: 600.7 }, { x: 10, y: 21, width: 900, height: 601 }],
    ["raised to the smallest size", { x: 0, y: 0, width: 600, height: 300 }, { x: 0, y: 0, width: 720, height: 480 }],
  ])("are stored %s", (_n, b, want) => expect(JSON.parse(boundsToStore(spec, b))).toEqual(want));

  it.each([
    ["usable bounds", '{"x":5,"y":6,"width":900,"height":600}', { x: 5, y: 6, width: 900, height: 600 }],
    ["a width of 600", '{"x":5,"y":6,"width":600,"height":600}', null],
    ["no height", '{"x":5,"y":6,"width":900}', null],
    ["text that is not JSON", "{", null],
    ["nothing", null, null],
  ])("read %s", (_n, text, want) => expect(readStoredBounds(spec, text)).toEqual(want));
});

const desk = (patch: Partial<DeskState> = {}): DeskState =>
  ({
    project: { id: 3, path: "/d/f.tickbin", symbol: "EURUSD", digits: 5, tickCount: 200, firstMs: 1000, lastMs: 9000 },
    playState: { projectId: 3, cursor: 50, tickCount: 200, speed: 4, playing: true },
    liveTick: null,
    cursorTimeMs: 5000,
    account: null,
    journal: [],
    tickPage: null,
    keptUi: { shapes: [] },
    priceAlerts: [],
    ocoPairs: [],
    ...patch,
  }) as unknown as DeskState;
const pos = (id: number, realizedPnl: number | null, closed = true) => ({ id, realizedPnl, closedAtMs: closed ? 1 : null, floatingPnl: closed ? 0 : 7 });
const snap = (patch: Partial<DeskState> = {}) => analysisSnapshot({ state: desk(patch), activeTab: "report", imports: [], structureSignals: 2, disciplineIssues: 1, now: 5 });

describe("window creation in the shell", () => {
  it.each([
    ["stored bounds", { x: 40, y: 50, width: 900, height: 600 }, { x: 40, y: 50, width: 900, height: 600 }],
    ["none: the default size centred", null, { width: 1180, height: 780, center: true }],
  ])("uses %s", (_n, stored, place) =>
    expect(createOptions(WINDOW_SPECS.indicators, stored)).toEqual({
      label: "indicators",
      url: "/indicator-window",
      title: "指标与结构",
      ...place,
      minWidth: 820,
      minHeight: 560,
      resizable: true,
      decorations: false,
      shadow: true,
      focus: true,
    }),
  );
});

describe("the analysis snapshot", () => {
  it.each([
    ["wins and losses", [pos(1, 30), pos(2, -10), pos(3, 10)], { totalTrades: 3, wins: 2, losses: 1, winRate: 2 / 3, grossProfit: 40, grossLoss: 10, profitFactor: 4, avgWin: 20, avgLoss: 10, expectancy: 10, netProfit: 30 }],
    ["only profits", [pos(1, 5)], { profitFactor: null, avgLoss: null, winRate: 1 }],
    ["only a flat trade", [pos(1, 0)], { profitFactor: 0, wins: 0, losses: 0, avgWin: null }],
    ["no trades", [], { winRate: null, expectancy: null, planCoverage: null, reviewCoverage: null }],
  ])("report figures with %s", (_n, positions, want) => expect(snap({ account: { positions, orders: [] } } as never).report).toMatchObject(want));

  it("reads playback, counts and the journal preview", () => {
    const journal = Array.from({ length: 7 }, (_, i) => ({ id: i, timeMs: i, title: `t${i}`, note: "", tags: [], ...(i < 3 ? { tradePlan: {} } : {}) }));
    const s = snap({ journal, account: { positions: [pos(1, 1), pos(2, 0, false)], orders: [{ status: "pending" }, { status: "filled" }] } } as never);
    expect(s.playback).toEqual({ status: "live", cursor: 50, tickCount: 200, progress: 0.25, speed: 4, playing: true, timeMs: 5000 });
    expect(s.report.planCoverage).toBe(1);
    expect(s.account).toMatchObject({ openPositions: 1, pendingOrders: 1, closedTrades: 1, orders: 2, floatingPnl: 7, commissionPaid: 0, balance: null });
    expect(s.counts).toMatchObject({ reportStructure: 2, tools: 2, audit: 1, journal: 7, reportQuality: 3 });
    expect(s.journalPreview.map((e) => e.id)).toEqual([6, 5, 4, 3, 2]);
    expect(analysisSnapshot({ state: desk({ project: null, playState: null }), activeTab: "journal", imports: [], structureSignals: 0, disciplineIssues: 0, now: 0 }).playback).toMatchObject({ status: "empty", progress: 0, speed: 1 });
  });

  it("formats the window's sections: ∞ without losses, losses negated, signals per trade", () => {
    const s = snap({ account: { positions: [pos(1, 12.5), pos(2, 7.5)], orders: [] } } as never);
    const cells = (tab: Parameters<typeof analysisSections>[1]) => Object.fromEntries(analysisSections(s, tab).flatMap((x) => x.cells.map((c) => [c.label, c.value])));
    expect(analysisSections(s, "reportPerformance").map((x) => x.name)).toEqual(["account", "reportPerformance", "orders", "completeness"]);
    expect(cells("report")).toMatchObject({ 盈利因子: "∞", 胜率: "100.0%", 净利润: "20.00" });
    expect(cells("reportPerformance")).toMatchObject({ 总亏损: "0.00", 平均亏损: "—", 单笔期望: "10.00" });
    expect(cells("reportStructure")).toMatchObject({ 结构信号: "2", "信号/交易": "1.00", 纪律问题: "1" });
    expect(cells("ticks")).toMatchObject({ 回放游标: "50 / 200", 已回放: "25.0%" });
  });

  it.each([
    ["no project", null, null, "未连接项目"],
    ["a stale snapshot", true, 5001, "等待同步"],
    ["playing", true, 100, "实时同步"],
    ["paused", false, 100, "主窗口已暂停"],
  ])("badge with %s", (_n, playing, age, want) => {
    const s = playing === null ? snap({ project: null }) : snap({ playState: { projectId: 3, cursor: 0, tickCount: 1, speed: 1, playing } });
    expect(syncBadge(s, age)).toBe(want);
  });

  it.each([
    [null, "等待快照"],
    [1499, "刚刚"],
    [1500, "1 秒前"],
    [59_999, "59 秒前"],
    [125_000, "2 分钟前"],
  ])("age %s reads %s", (age, want) => expect(ageText(age)).toBe(want));
});

describe("the main window's host", () => {
  function setup(opts: { createFails?: boolean; publishFails?: boolean } = {}) {
    const { clock, advance } = fakeClock();
    const published: [DetachedKind | "wave", unknown][] = [];
    const handlers = new Map<string, (m: unknown) => void>();
    const transport: HostTransport = {
      open: async () => {
        if (opts.createFails) throw new Error("no window");
      },
      publish: async (spec, payload) => {
        if (opts.publishFails) throw new Error("gone");
        published.push([spec.kind, payload]);
      },
      listen: (spec, h) => {
        handlers.set(spec.kind, h);
        return () => handlers.delete(spec.kind);
      },
    };
    const calls: string[] = [];
    let n = 0;
    const side: HostDesk = {
      snapshot: (kind) => `${kind}#${++n}`,
      storedBounds: () => null,
      openInPage: (kind) => calls.push(`in-page ${kind}`),
      prepareDetach: (kind) => calls.push(`prepare ${kind}`),
      control: (_k, m) => m.type === "add",
      recalled: (kind, m) => calls.push(`recalled ${kind} ${String(m.tab)}`),
    };
    const host = new DetachedHost(transport, clock, side);
    host.attach();
    const send = (kind: DetachedKind, m: Record<string, unknown>) => handlers.get(kind)!(m);
    return { host, published, calls, send, advance };
  }

  it("opens, publishes at once, then at its pace, and stops once closed", async () => {
    const t = setup();
    expect(await t.host.open("indicators")).toBe(true);
    expect(t.calls).toEqual(["prepare indicators"]);
    expect([t.host.isOpen("indicators"), t.host.isDetached("indicators")]).toEqual([true, true]);
    expect(t.published).toEqual([["indicators", "indicators#1"]]);
    t.host.changed("indicators");
    t.host.changed("indicators");
    t.advance(259);
    expect(t.published.length).toBe(1);
    t.advance(1);
    expect(t.published.length).toBe(2);
    t.send("indicators", { type: "add", request: { kind: "ma" } });
    expect(t.published.length).toBe(3); // a change from the window publishes at once
    t.send("indicators", { type: "closed" });
    t.host.changed("indicators");
    t.advance(1000);
    expect(t.published.length).toBe(3);
    t.send("indicators", { type: "ready" });
    expect(t.published.length).toBe(4);
  });

  it("falls back to the in-page dialog when the window cannot be created", async () => {
    const t = setup({ createFails: true });
    expect(await t.host.open("analysis")).toBe(false);
    expect(t.calls).toEqual(["prepare analysis", "in-page analysis"]);
    expect([t.host.isOpen("analysis"), t.host.isDetached("analysis")]).toEqual([false, false]);
  });

  it("a failed emit marks the window closed", async () => {
    const t = setup({ publishFails: true });
    await t.host.open("analysis");
    await Promise.resolve();
    expect(t.host.isOpen("analysis")).toBe(false);
    expect(t.host.isDetached("analysis")).toBe(true);
  });

  it("a recall clears both marks and reopens the in-page dialog on the given tab", async () => {
    const t = setup();
    await t.host.open("analysis");
    t.send("analysis", { type: "recall", tab: "journal" });
    expect(t.calls.slice(1)).toEqual(["recalled analysis journal", "in-page analysis"]);
    expect([t.host.isOpen("analysis"), t.host.isDetached("analysis")]).toEqual([false, false]);
  });
});

describe("structure changes of the indicator window", () => {
  const base = defaultStructureLayers();
  const smc = addSystem(base, "smc");
  const chan = addSystem(smc, "chanlun");
  it.each<[string, StructureLayers, StructureLayers, unknown[]]>([
    ["supply/demand on", base, setPlainLayer(base, "supplyDemand", true), [{ type: "toggle-structure", id: "supplyDemand", enabled: true }]],
    ["SMC added", base, smc, [{ type: "add-structure-system", id: "smc" }]],
    ["FVG off", smc, setSubLayer(smc, "smcFvg", false), [{ type: "toggle-structure", id: "smcFvg", enabled: false }]],
    ["SMC hidden", smc, setSystemVisible(smc, "smc", false), [{ type: "toggle-structure-system", id: "smc", visible: false }]],
    ["Chan removed", chan, removeSystem(chan, "chanlun"), [{ type: "remove-structure-system", id: "chanlun" }]],
    ["Chan v2", chan, setChanVariant(chan, "v2"), [{ type: "set-structure-system-variant", id: "chanlun", variant: "v2" }]],
    ["multi-timeframe on", chan, setSubLayer(chan, "chanlunMtf", true), [{ type: "toggle-structure", id: "chanlunMtf", enabled: true }]],
  ])("%s becomes one message that the main window applies to the same state", (_n, prev, next, want) => {
    const msgs = structureControls(prev, next);
    expect(msgs).toEqual(want);
    const applied = msgs.reduce<StructureLayers>((l, m) => applyStructureControl(l, m as Record<string, unknown>)!, prev);
    expect(applied).toEqual(next);
  });

  it("switching FVG on adds the SMC system; other values are ignored", () => {
    expect(applyStructureControl(base, { type: "toggle-structure", id: "smcFvg", enabled: true })).toMatchObject({ smcSystemAdded: true, smcFvg: true });
    expect(applyStructureControl(chan, { type: "set-structure-system-variant", id: "chanlun", variant: "v3" })).toBeNull();
    expect(applyStructureControl(chan, { type: "toggle-structure", id: "elliottWave", enabled: true })).toBeNull();
    expect(applyStructureControl(chan, { type: "add-structure-system", id: "waves" })).toBeNull();
  });
});
