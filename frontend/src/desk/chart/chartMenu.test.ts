import { describe, expect, it, vi } from "vitest";
import { chartMenu, menuPosition, smartOrderKind, type ChartMenuActions, type ChartMenuTarget, type MenuEntry } from "./chartMenu";
import type { Shape } from "./drawings";
import type { AccountOrder } from "./paneModel";

function actions(over: Partial<ChartMenuActions> = {}): ChartMenuActions {
  return {
    digits: 5,
    lastClose: 1.1,
    timeframe: "15m",
    offeredTimeframes: ["1m", "15m", "1h"],
    showVolume: true,
    showGrid: false,
    showTradeMarkers: true,
    isEditable: (s) => s.id < 100,
    prompt: () => null,
    ...over,
  };
}

const find = (entries: MenuEntry[], path: string[]): MenuEntry => {
  let list = entries;
  let found: MenuEntry | undefined;
  for (const label of path) {
    found = list.find((e) => e.label === label);
    if (!found) throw new Error(`no entry ${label}`);
    list = found.children ?? [];
  }
  return found!;
};

describe("the blank and bar menus", () => {
  it("lists the blank menu's entries in order, with the current state marked", () => {
    const m = chartMenu({ price: 1.123456, target: { type: "blank" } }, actions());
    expect(m.header).toBe("价格 1.12346");
    expect(m.entries.map((e) => e.label)).toEqual([
      "在此挂买单", "在此挂卖单", "在此加水平线", "在此设价格提醒", "添加指标", "视图", "显示交易量", "周期", "显示网格", "指标列表", "对象管理", "图表设置",
    ]);
    expect(find(m.entries, ["显示交易量"]).checked).toBe(true);
    expect(find(m.entries, ["显示网格"]).checked).toBe(false);
    expect(find(m.entries, ["周期"]).children!.map((e) => [e.label, !!e.checked])).toEqual([
      ["M1", false],
      ["M15", true],
      ["H1", false],
    ]);
    // Entries without a callback are disabled.
    expect(find(m.entries, ["在此加水平线"]).disabled).toBe(true);
    // Four structure presets, 34 indicator presets and the list.
    expect(find(m.entries, ["添加指标"]).children).toHaveLength(39);
  });

  it.each([
    ["buy above the last close: a stop", "buy", 1.2, "stop"],
    ["buy below: a limit", "buy", 1.0, "limit"],
    ["sell above: a limit", "sell", 1.2, "limit"],
    ["sell below: a stop", "sell", 1.0, "stop"],
  ] as const)("the smart order: %s", (_, side, price, kind) => {
    expect(smartOrderKind(side, price, 1.1)).toBe(kind);
    const order = vi.fn();
    const m = chartMenu({ price, target: { type: "blank" } }, actions({ onChartOrderRequest: order }));
    find(m.entries, [side === "buy" ? "在此挂买单" : "在此挂卖单", side === "buy" ? "智能买单" : "智能卖单"]).run!();
    expect(order).toHaveBeenCalledWith(side, kind, price);
  });

  it("places limits without bars", () => {
    expect(smartOrderKind("buy", 2, null)).toBe("limit");
    expect(smartOrderKind("sell", 0, null)).toBe("limit");
  });

  it("hands the bar and price to the bar entries", () => {
    const bar = { timeMs: Date.UTC(2024, 2, 15, 9, 30), open: 1, high: 1, low: 1, close: 1, tickCount: 1 };
    const mark = vi.fn();
    const m = chartMenu({ price: 1.1, target: { type: "bar", bar } }, actions({ onMarkBar: mark }));
    expect(m.header).toBe("K线 2024-03-15 09:30");
    expect(m.entries.map((e) => e.label).slice(0, 3)).toEqual(["跳转到这一根", "从这一根开始回放", "标记这一根"]);
    find(m.entries, ["标记这一根"]).run!();
    expect(mark).toHaveBeenCalledWith(bar, 1.1);
  });
});

describe("the object menu", () => {
  const line: Shape = { id: 4, color: "#2563eb", kind: "hline", price: 1.1, label: "H 1.10000" };

  it("changes colour, label and lock of the desk's own objects", () => {
    const commit = vi.fn();
    const a = actions({ onCommitShapeUpdate: commit, onDuplicateShape: vi.fn(), onRemoveShape: vi.fn(), prompt: () => "  " });
    const m = chartMenu({ price: 1, target: { type: "object", shape: line, editable: true } }, a);
    expect(m.header).toBe("水平线 #4");
    expect(m.entries.map((e) => e.label)).toEqual(["颜色", "编辑标签", "复制对象", "锁定对象", "删除这个对象", "删除最后对象", "清空所有对象"]);
    find(m.entries, ["颜色", "#ef4444"]).run!();
    expect(commit).toHaveBeenLastCalledWith({ ...line, color: "#ef4444" });
    // An empty answer removes the label.
    find(m.entries, ["编辑标签"]).run!();
    expect(commit).toHaveBeenLastCalledWith({ id: 4, color: "#2563eb", kind: "hline", price: 1.1 });
    find(m.entries, ["锁定对象"]).run!();
    expect(commit).toHaveBeenLastCalledWith({ ...line, locked: true });
  });

  it("a locked object says so and can be unlocked", () => {
    const commit = vi.fn();
    const m = chartMenu({ price: 1, target: { type: "object", shape: { ...line, locked: true }, editable: true } }, actions({ onCommitShapeUpdate: commit }));
    expect(m.header).toBe("已锁定 · 水平线 #4");
    find(m.entries, ["解锁对象"]).run!();
    expect(commit).toHaveBeenLastCalledWith(line);
  });

  it("disables the entries that change one object for another layer's objects; a cancelled prompt keeps the text", () => {
    const commit = vi.fn();
    const text: Shape = { id: 200, color: "#000", kind: "text", timeMs: 0, price: 1, text: "old" };
    const other = chartMenu({ price: 1, target: { type: "object", shape: text, editable: false } }, actions({ onCommitShapeUpdate: commit, onDuplicateShape: vi.fn(), onRemoveShape: vi.fn() }));
    expect(other.entries.filter((e) => e.disabled).map((e) => e.label)).toEqual(["颜色", "编辑文字", "复制对象", "锁定对象", "删除这个对象", "删除最后对象", "清空所有对象"]);
    const own = chartMenu({ price: 1, target: { type: "object", shape: { ...text, id: 5 }, editable: true } }, actions({ onCommitShapeUpdate: commit }));
    find(own.entries, ["编辑文字"]).run!();
    expect(commit).not.toHaveBeenCalled();
  });
});

describe("the order and position menus", () => {
  const sl: AccountOrder = { id: 7, side: "sell", kind: "stop", status: "pending", volume: 0.1, stopPrice: 1.095, linkedPosition: 3 };
  const limit: AccountOrder = { id: 8, side: "buy", kind: "limit", status: "pending", volume: 0.25, limitPrice: 1.09 };
  const all = {
    onOrderPriceChange: vi.fn(),
    onExecuteOrderMarket: vi.fn(),
    onCancelOrder: vi.fn(),
  };

  it.each([
    ["a stop loss: no market fill", sl, 1.095, 1.096, "SL #7 / P#3 1.09500", [false, true, false]],
    ["a limit at its own price: no move", limit, 1.09, 1.090004, "买入 限价单 #8 0.25手 1.09000", [true, false, false]],
    ["a limit elsewhere: everything", limit, 1.09, 1.1, "买入 限价单 #8 0.25手 1.09000", [false, false, false]],
  ] as const)("%s", (_, order, at, price, header, disabled) => {
    const target: ChartMenuTarget = { type: "order", order, price: at };
    const m = chartMenu({ price, target }, actions(all));
    expect(m.header).toBe(header);
    expect(m.entries.map((e) => e.label)).toEqual(["改到右键价格", "转为市价成交", "撤销此挂单"]);
    expect(m.entries.map((e) => !!e.disabled)).toEqual(disabled);
  });

  it("hands the position and the pointer's price to its entries", () => {
    const sl2 = vi.fn();
    const pos = { id: 3, price: 1.1, side: "buy" as const, volume: 0.5, floatingPnl: -12.345, label: "" };
    const m = chartMenu({ price: 1.0951, target: { type: "position", position: pos } }, actions({ onReplacePositionSL: sl2, onCloseHalfPosition: vi.fn() }));
    expect(m.header).toBe("#3 买入 0.50手 @ 1.10000 -12.35");
    expect(find(m.entries, ["止损移到右键价"]).suffix).toBe("1.09510");
    find(m.entries, ["止损移到右键价"]).run!();
    expect(sl2).toHaveBeenCalledWith(pos, 1.0951);
    const empty = chartMenu({ price: 1, target: { type: "position", position: { ...pos, volume: 0 } } }, actions({ onCloseHalfPosition: vi.fn() }));
    expect(find(empty.entries, ["平一半"]).disabled).toBe(true);
  });
});

describe("the menu's place", () => {
  it.each([
    ["at the pointer", { type: "bar" }, 100, 100, { left: 100, top: 100 }],
    ["moved left for a blank menu's submenus", { type: "blank" }, 700, 100, { left: 1000 - 260 - 12 - 276, top: 100 }],
    ["moved up for its height", { type: "object" }, 100, 500, { left: 100, top: 600 - 330 }],
    ["never above 8 px from the edges", { type: "blank" }, 2, 2, { left: 8, top: 8 }],
  ] as const)("%s", (_, target, x, y, want) => {
    expect(menuPosition({ x, y, target: target as ChartMenuTarget, chartWidth: 1000, chartHeight: 600 })).toEqual(want);
  });
});

describe("the wave entries", () => {
  const hit = (context: "focused" | "global") =>
    ({ id: "hit:node:c1:p1", kind: "node", context, candidateId: "c1", pivotId: "p1", label: "one", geometry: { kind: "point", timeMs: 0, price: 1 } }) as const;

  it("adds the wave switch and the analyzer to the blank menu only with the wave feature", () => {
    const onWaveDisplayChange = vi.fn();
    const onOpenWavePanel = vi.fn();
    const m = chartMenu({ price: 1, target: { type: "blank" } }, actions({ waveDisplayOn: true, onWaveDisplayChange, onOpenWavePanel }));
    expect(m.entries.slice(-2).map((e) => [e.label, e.checked])).toEqual([["Wave 开关", true], ["打开波浪分析器", undefined]]);
    find(m.entries, ["Wave 开关"]).run!();
    find(m.entries, ["打开波浪分析器"]).run!();
    expect(onWaveDisplayChange).toHaveBeenCalledWith(false);
    expect(onOpenWavePanel).toHaveBeenCalledOnce();
    expect(chartMenu({ price: 1, target: { type: "blank" } }, actions()).entries.map((e) => e.label)).not.toContain("Wave 开关");
  });

  it("heads a wave item's menu with its kind, then inspect, a separator and the lock actions; global items get no locks", () => {
    const run = vi.fn();
    const onWaveInspect = vi.fn();
    const a = actions({ onWaveInspect, waveLockActions: (h) => (h.context === "global" ? [] : [{ id: "hardLockPoint", label: "硬锁该浪点", run }]) });
    const focused = chartMenu({ price: 1, target: { type: "wave", hit: hit("focused") } }, a);
    expect(focused.header).toBe("WAVE 浪点");
    expect(focused.entries.map((e) => (e.separator ? "—" : e.label))).toEqual(["在波浪检查器中查看", "—", "硬锁该浪点"]);
    focused.entries[0].run!();
    focused.entries[2].run!();
    expect(onWaveInspect).toHaveBeenCalledWith(hit("focused"));
    expect(run).toHaveBeenCalledOnce();
    const global = chartMenu({ price: 1, target: { type: "wave", hit: hit("global") } }, a);
    expect(global.entries.map((e) => e.label)).toEqual(["在波浪检查器中查看"]);
  });
});
