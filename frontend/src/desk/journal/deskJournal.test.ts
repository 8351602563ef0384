import { describe, expect, it } from "vitest";
import type { AccountOrder, AccountPosition, JournalEntry, TradingSnapshot } from "../deskPorts";
import { DeskJournal } from "./deskJournal";

const T0 = Date.UTC(2024, 2, 15, 10);

function setup(initial: JournalEntry[] = []) {
  let entries = initial;
  const saves = { scheduled: 0, journalShown: 0 };
  const journal = new DeskJournal({
    entries: () => entries,
    setEntries: (next) => (entries = next),
    save: { saveNow: async () => {}, scheduleSave: () => saves.scheduled++ },
    replayTime: () => T0 + 500,
    digits: () => 5,
    showJournal: () => saves.journalShown++,
  });
  return { journal, saves, entries: () => entries };
}

const order = (id: number, status: AccountOrder["status"], over: Partial<AccountOrder> = {}): AccountOrder => ({
  id,
  side: "sell",
  kind: "limit",
  status,
  volume: 0.1,
  limitPrice: 1.105,
  linkedPosition: null,
  fillAtMs: status === "filled" ? T0 + 1000 : null,
  fillPrice: status === "filled" ? 1.105 : null,
  ...over,
});

const snap = (orders: AccountOrder[], positions: AccountPosition[] = [], lastTickMs = T0 + 2000): TradingSnapshot => ({
  orders,
  positions,
  lastTickMs,
});

const titles = (entries: JournalEntry[]) => entries.map((e) => e.title);

describe("writers", () => {
  it("gives new entries the largest id + 1 and schedules a save for every change", () => {
    const { journal, saves, entries } = setup([{ id: 7, timeMs: 1, title: "a", note: "", tags: [] }, { id: 3, timeMs: 1, title: "b", note: "", tags: [] }]);
    expect(journal.addEntry({ timeMs: 2, title: "c", note: "", tags: [] })).toBe(8);
    journal.removeEntry(7);
    expect(journal.addEntry({ timeMs: 2, title: "d", note: "", tags: [] })).toBe(9);
    expect(entries().map((e) => e.id)).toEqual([3, 8, 9]);
    expect(saves.scheduled).toBe(3);
  });

  it("writes lifecycle entries with the fixed tags, no empty lines and the replay time by default", () => {
    const { journal, entries } = setup();
    journal.writeLifecycle({
      type: "reverse",
      stage: "create",
      title: "反手已提交 #4 → #5",
      lines: ["原仓位: #1", "", "平仓单: #4"],
      tags: ["order:4", "advanced-order", "order:5"],
    });
    journal.writeLifecycle({ type: "ifd", stage: "trigger", title: "x", lines: [], timeMs: 42 });
    expect(entries()[0]).toMatchObject({
      id: 1,
      timeMs: T0 + 500,
      note: "原仓位: #1\n平仓单: #4",
      emotion: "calm",
      tags: ["advanced-order", "advanced:reverse", "lifecycle:create", "order:4", "order:5"],
    });
    expect(entries()[1].timeMs).toBe(42);
  });

  it("skips an entry whose dedupe tags are present, and a second OCO creation while the pair is live", () => {
    const { journal, entries } = setup();
    const ifd = { type: "ifd" as const, stage: "trigger" as const, title: "成交后保护单已触发 #3", lines: [], tags: ["ifd:3"] };
    const dedupe = ["advanced-order", "advanced:ifd", "lifecycle:trigger", "ifd:3"];
    journal.writeLifecycle({ ...ifd, dedupeTags: dedupe });
    journal.writeLifecycle({ ...ifd, dedupeTags: dedupe });
    const oco = (stage: "create" | "unlinked", title: string) =>
      journal.writeLifecycle({ type: "oco", stage, title, lines: [], tags: ["oco:3:4"], dedupeTags: [`lifecycle:${stage}`, "oco:3:4"] });
    oco("create", "二选一挂单已创建 #3 / #4");
    oco("create", "二选一挂单已关联 #3 / #4");
    oco("unlinked", "二选一挂单已解除 #3 / #4");
    oco("create", "二选一挂单已关联 #3 / #4");
    expect(titles(entries())).toEqual(["成交后保护单已触发 #3", "二选一挂单已创建 #3 / #4", "二选一挂单已解除 #3 / #4", "二选一挂单已关联 #3 / #4"]);
  });
});

describe("the lifecycle pass", () => {
  it("records a fill once even when two consecutive snapshots both show it newly filled", () => {
    const { journal, entries } = setup();
    journal.writeLifecycle({ type: "reverse", stage: "create", title: "反手已提交 #4 → #5", lines: [], tags: ["order:4", "order:5"] });
    const before = snap([order(5, "pending", { kind: "market", linkedPosition: 2 })]);
    const after = snap([order(5, "filled", { kind: "market", linkedPosition: 2 })]);
    journal.accountChanged(before, after, { source: "refresh", timeMs: null });
    journal.accountChanged(before, after, { source: "event", timeMs: T0 + 3000 });
    journal.accountChanged(after, after, { source: "event", timeMs: T0 + 4000 });
    const fills = entries().filter((e) => e.tags.includes("lifecycle:filled"));
    expect(fills).toHaveLength(1);
    expect(fills[0]).toMatchObject({
      title: "反手 平仓单成交 #5",
      timeMs: T0 + 1000,
      note: "订单: #5 卖出 0.10 手 市价单\n状态: 已成交\n价格: 1.10500\n关联仓位: #2",
      tags: ["advanced-order", "advanced:reverse", "lifecycle:filled", "order:5", "market", "sell", "pos:2"],
    });
  });

  it("resolves an OCO pair once one leg fills and the other is cancelled, and leaves it alone after", () => {
    const { journal, entries } = setup();
    journal.writeLifecycle({ type: "oco", stage: "create", title: "二选一挂单已创建 #3 / #4", lines: [], tags: ["oco:3:4"] });
    const pending = snap([order(3, "pending"), order(4, "pending", { kind: "stop", side: "buy", stopPrice: 1.09, limitPrice: null })]);
    const done = snap([order(3, "filled"), order(4, "cancelled", { kind: "stop", side: "buy", stopPrice: 1.09, limitPrice: null })]);
    journal.accountChanged(pending, done, { source: "event", timeMs: T0 + 3000 });
    journal.accountChanged(pending, done, { source: "event", timeMs: T0 + 3000 });
    expect(titles(entries())).toEqual([
      "二选一挂单已创建 #3 / #4",
      "二选一挂单 订单成交 #3",
      "二选一挂单 订单撤销 #4",
      "二选一挂单已完成 #3 / #4",
    ]);
    expect(entries()[2]).toMatchObject({ timeMs: T0 + 2000, note: "订单: #4 买入 0.10 手 止损单\n状态: 已取消\n价格: 1.09000" });
    expect(entries()[3].note).toBe("成交腿: #3 卖出 0.10 手 @ 1.10500\n撤销腿: #4 买入 0.10 手");
  });

  it("does not record OCO legs of an unlinked pair", () => {
    const { journal, entries } = setup();
    journal.writeLifecycle({ type: "oco", stage: "create", title: "c", lines: [], tags: ["oco:3:4"] });
    journal.writeLifecycle({ type: "oco", stage: "unlinked", title: "u", lines: [], tags: ["oco:3:4"] });
    journal.accountChanged(snap([order(3, "pending"), order(4, "pending")]), snap([order(3, "filled"), order(4, "cancelled")]), {
      source: "event",
      timeMs: null,
    });
    expect(titles(entries())).toEqual(["c", "u"]);
  });

  it("completes an IFD group when its protections are all done, at the latest fill", () => {
    const { journal, entries } = setup();
    journal.writeLifecycle({ type: "ifd", stage: "create", title: "原子保护计划已创建 #2", lines: [], tags: ["ifd:2", "order:2"] });
    const parentOnly = snap([order(2, "filled", { side: "buy" })]);
    journal.accountChanged(null, parentOnly, { source: "refresh", timeMs: null });
    expect(entries()).toHaveLength(1); // no protections yet: nothing to complete
    journal.writeLifecycle({ type: "ifd", stage: "trigger", title: "成交后保护单已触发 #2", lines: [], tags: ["ifd:2", "order:6", "order:7"] });
    const sl = order(6, "pending", { kind: "stop", linkedPosition: 1, stopPrice: 1.09, limitPrice: null });
    const tp = order(7, "pending", { linkedPosition: 1 });
    const live = snap([order(2, "filled", { side: "buy" }), sl, tp]);
    const closed = snap([order(2, "filled", { side: "buy" }), { ...sl, status: "cancelled" }, { ...tp, status: "filled", fillAtMs: T0 + 9000 }]);
    journal.accountChanged(parentOnly, live, { source: "refresh", timeMs: null });
    journal.accountChanged(live, closed, { source: "event", timeMs: null });
    journal.accountChanged(live, closed, { source: "event", timeMs: null });
    expect(titles(entries()).slice(2)).toEqual(["成交后保护单 保护单撤销 #6", "成交后保护单 保护单成交 #7", "成交后保护单已完成 #2"]);
    expect(entries().at(-1)).toMatchObject({ timeMs: T0 + 9000, note: "父订单: #2\n保护单: #6 · 已取消\n保护单: #7 · 已成交" });
  });

  it("completes a ladder once every step is done", () => {
    const { journal, entries } = setup();
    journal.writeLifecycle({ type: "ladder-tp", stage: "create", title: "分批止盈已创建 #5 / #6", lines: [], tags: ["ladder:1:5-6"] });
    const steps = (a: AccountOrder["status"], b: AccountOrder["status"]) =>
      snap([order(5, a, { linkedPosition: 1, volume: 0.06 }), order(6, b, { linkedPosition: 1, volume: 0.04 })]);
    journal.accountChanged(steps("pending", "pending"), steps("filled", "pending"), { source: "event", timeMs: null });
    expect(entries().some((e) => e.tags.includes("lifecycle:resolved"))).toBe(false);
    journal.accountChanged(steps("filled", "pending"), steps("filled", "cancelled"), { source: "event", timeMs: null });
    expect(entries().at(-1)).toMatchObject({ title: "分批止盈已完成 #5 / #6", note: "成交手数: 0.06 / 总手数 0.10\n#5 · 已成交\n#6 · 已取消" });
  });
});

describe("close reviews on account events", () => {
  const open = (floatingPnl: number): AccountPosition => ({ id: 1, side: "buy", volume: 0.1, avgEntryPrice: 1.1, floatingPnl, openedAtMs: T0, closedAtMs: null, closePrice: null });
  const closed: AccountPosition = { ...open(0), floatingPnl: 0, realizedPnl: -20, closedAtMs: T0 + 60_000, closePrice: 1.098 };

  function closeOnce(journal: DeskJournal) {
    journal.accountChanged(snap([], [open(0)]), snap([], [open(30)]), { source: "event", timeMs: T0 + 1 });
    journal.accountChanged(snap([], [open(30)]), snap([], [open(-40)]), { source: "event", timeMs: T0 + 2 });
    journal.accountChanged(snap([], [open(-40)]), snap([], [closed]), { source: "event", timeMs: T0 + 3 });
  }

  it("prompts once per close with the tracked excursions and opens the journal", () => {
    const { journal, saves } = setup();
    closeOnce(journal);
    const ui = journal.getUi();
    expect(saves.journalShown).toBe(1);
    expect(ui.panelOpen).toBe(false);
    expect(ui.drafts).toHaveLength(1);
    expect(ui.drafts[0]).toMatchObject({ key: `1:${T0 + 60_000}`, maxFavorablePnl: 30, maxAdversePnl: -40, score: 3 });
    closeOnce(journal);
    expect(journal.getUi().drafts).toHaveLength(1);
    expect(saves.journalShown).toBe(1);
  });

  it("does not prompt from a refresh", () => {
    const { journal } = setup();
    journal.accountChanged(snap([], [open(0)]), snap([], [closed]), { source: "refresh", timeMs: null });
    expect(journal.getUi().drafts).toEqual([]);
  });

  it("does not prompt a dismissed review again while the desk stays open, even after a cursor move", () => {
    const { journal, entries } = setup();
    closeOnce(journal);
    journal.dismissReview();
    expect(journal.getUi().drafts).toEqual([]);
    expect(entries()).toEqual([]);
    journal.cursorMoved();
    closeOnce(journal);
    expect(journal.getUi().drafts).toEqual([]);
    expect([...journal.dismissedReviews()]).toEqual([`1:${T0 + 60_000}`]);
  });

  it("saving writes the tagged entry at the close time and the position is not prompted again", () => {
    const { journal, entries, saves } = setup();
    closeOnce(journal);
    journal.changeDraft({ mistakeTags: ["hold-loser"], lesson: "cut it", score: 1 });
    expect(journal.saveReview()).toBe(1);
    expect(journal.getUi().drafts).toEqual([]);
    expect(saves.scheduled).toBe(1);
    const [entry] = entries();
    expect(entry).toMatchObject({
      timeMs: T0 + 60_000,
      title: "平仓复盘 #1",
      emotion: "calm",
      score: 1,
      tags: ["auto-review", "loss", "pos:1", "mistake:hold-loser"],
      tradeReview: { positionId: 1, closedAtMs: T0 + 60_000, realizedPnl: -20, maxFavorablePnl: 30, maxAdversePnl: -40, lesson: "cut it" },
    });
    expect(entry.note.split("\n")).toEqual([
      "结果: 亏损 -20.00",
      "R 倍数: —",
      "最大浮盈/最大浮亏: +30.00 / -40.00",
      "开仓价/平仓价: 1.10000 / 1.09800",
      "对应计划: 未找到开仓计划",
      "执行检查: 入场偏离 / 按计划出场",
      "错误类型: 亏损扛太久",
      "",
      "复盘总结:",
      "cut it",
    ]);
    // A fresh desk (tracking cleared) still sees the saved review in the journal.
    journal.projectReset();
    closeOnce(journal);
    expect(journal.getUi().drafts).toEqual([]);
  });
});
