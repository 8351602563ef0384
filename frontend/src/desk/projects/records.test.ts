import { describe, expect, it } from "vitest";
import { isOpen, sections, statusOf, summary, signedMoney, type ProjectRecord } from "./records";

const rec = (extra: Partial<ProjectRecord> = {}): ProjectRecord => ({
  projectFilePath: "/p/a.json", tickbinPath: "/data/EURUSD.tickbin", symbol: "EURUSD", tickCount: 1000, firstMs: 1, lastMs: 2,
  updatedAtMs: 1, missingTickbin: false, ...extra,
});

describe("replay records", () => {
  it.each<[string, Partial<ProjectRecord>, string]>([
    ["cursor at 99.5 % is completed", { cursor: 995 }, "completed"],
    ["a journal entry with cursor 0 is running", { journalCount: 1, cursor: 0 }, "running"],
    ["nothing done is not started", {}, "notStarted"],
    ["no ticks is not started", { tickCount: 0, cursor: 5 }, "notStarted"],
  ])("%s", (_name, extra, status) => {
    expect(statusOf(rec(extra))).toBe(status);
  });

  it("counts a record open when its path differs only in case and slashes", () => {
    expect(isOpen(rec({ tickbinPath: "C:\\Data\\EURUSD.tickbin" }), ["c:/data/eurusd.tickbin"])).toBe(true);
  });

  it("of an archived replay and the current one of the same data, only the one saved last is open", () => {
    const archived = rec({ projectFilePath: "/p/archive.json", cursor: 750, updatedAtMs: 5 });
    const current = rec({ projectFilePath: "/p/a.json", cursor: 10, updatedAtMs: 9 });
    const all = [archived, current];
    expect(all.map((r) => isOpen(r, ["/data/EURUSD.tickbin"], all))).toEqual([false, true]);
    expect(sections(all, ["/data/EURUSD.tickbin"]).map((x) => [x.key, x.records.map((r) => r.projectFilePath)])).toEqual([
      ["open", ["/p/a.json"]],
      ["running", ["/p/archive.json"]],
    ]);
  });

  it("lists an open record that has not started under both 正在练 and 未开始, open ones first", () => {
    const open = rec({ projectFilePath: "/o", tickbinPath: "/o.tickbin" });
    const running = rec({ projectFilePath: "/r", tickbinPath: "/r.tickbin", cursor: 10, updatedAtMs: 9 });
    const s = sections([running, open], ["/o.tickbin"]);
    expect(s.map((x) => [x.title, x.records.map((r) => r.projectFilePath)])).toEqual([
      ["正在练", ["/o"]],
      ["进行中", ["/r"]],
      ["未开始", ["/o"]],
    ]);
  });

  it("sums the figures and signs the money", () => {
    const s = summary([rec({ netProfit: 12.5, orderActionCount: 2 }), rec({ netProfit: -2000, missingTickbin: true })]);
    expect([s.count, s.orders, s.missing]).toEqual([2, 2, 1]);
    expect(signedMoney(s.netProfit)).toBe(`-$${(1987.5).toLocaleString(undefined, { maximumFractionDigits: 0 })}`);
    expect(signedMoney(0)).toBe("+$0");
  });
});
