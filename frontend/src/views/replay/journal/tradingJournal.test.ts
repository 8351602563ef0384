// Trading writes group tags that the journal's lifecycle pass reads back: the
// two sides must agree on their form, so this runs them together.
import { describe, expect, it } from "vitest";
import { tradingHarness } from "../trading/fakeBroker";
import { DeskJournal } from "./deskJournal";
import type { JournalEntry, TradingSnapshot } from "../deskPorts";

describe("trading and the journal together", () => {
  it("an OCO pair created by trading is completed by the journal when one leg fills and the other is cancelled", async () => {
    const h = tradingHarness();
    let entries: JournalEntry[] = [];
    const journal = new DeskJournal({
      entries: () => entries,
      setEntries: (next) => (entries = next),
      save: { saveNow: async () => {}, scheduleSave: () => {} },
      replayTime: () => 1_000,
      digits: () => 5,
    });
    // the harness records what trading writes; hand it on to the real journal
    h.journal.writeLifecycle = (input) => journal.writeLifecycle(input);
    expect(
      await h.ops.createOco({ side: "buy", kind: "stop", volume: 0.1, price: 1.105 }, { side: "sell", kind: "stop", volume: 0.1, price: 1.095 }),
    ).toBeNull();
    const before = h.sync() as TradingSnapshot;
    h.broker.orders[0].status = "filled";
    h.broker.orders[0].fillPrice = 1.105;
    h.broker.orders[1].status = "cancelled";
    journal.accountChanged(before, h.sync() as TradingSnapshot, { source: "event", timeMs: 2_000 });
    const titles = entries.map((e) => e.title);
    expect(titles).toContain("二选一挂单已创建 #1 / #2");
    expect(titles).toContain("二选一挂单已完成 #1 / #2");
    expect(entries.find((e) => e.title.startsWith("二选一挂单已完成"))!.tags).toContain("oco:1:2");
  });
});
