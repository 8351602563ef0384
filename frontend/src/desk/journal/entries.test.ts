import { describe, expect, it } from "vitest";
import type { JournalEntry } from "../deskPorts";
import {
  EMOTIONS,
  EMPTY_FORM,
  MAX_ENTRIES,
  MAX_NOTE,
  MAX_TAGS,
  MAX_TITLE,
  dayStrip,
  entryFromForm,
  journalStats,
  normalizeJournal,
  searchEntries,
  splitTags,
  tagLabel,
} from "./entries";

const RANGE = { firstMs: Date.UTC(2024, 0, 1), lastMs: Date.UTC(2024, 11, 31) };
const entry = (over: Partial<JournalEntry>): JournalEntry => ({ id: 1, timeMs: RANGE.firstMs, title: "", note: "", tags: [], ...over });

describe("the entry form", () => {
  it.each([
    ["a, b;c  d", ["a", "b", "c", "d"]],
    [" ,; \n ", []],
    ["一，二；三", ["一", "二", "三"]],
    ["t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11", ["t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"]],
  ])("splits %j into tags", (text, tags) => {
    expect(splitTags(text)).toEqual(tags);
  });

  it("adds nothing with only tags, and keeps the chosen members otherwise", () => {
    expect(entryFromForm({ ...EMPTY_FORM, tags: "a b", title: "  ", note: "\n" }, 5)).toBeNull();
    const made = entryFromForm({ title: "t".repeat(300), note: "n", tags: "x", emotion: "fear", score: 4 }, 5, "data:image/jpeg;base64,AA");
    expect(made).toEqual({ timeMs: 5, title: "t".repeat(200), note: "n", tags: ["x"], emotion: "fear", score: 4, screenshot: "data:image/jpeg;base64,AA" });
    expect(entryFromForm({ ...EMPTY_FORM, note: "only a note" }, 5)).toEqual({ timeMs: 5, title: "", note: "only a note", tags: [] });
  });
});

describe("reading a stored journal", () => {
  it("drops an oversized screenshot but keeps the entry", () => {
    const big = "data:image/png;base64," + "A".repeat(2_000_001 - 22);
    expect(big.length).toBe(2_000_001);
    const [e] = normalizeJournal([{ id: 1, timeMs: RANGE.firstMs, title: "x", screenshot: big }], RANGE);
    expect(e.title).toBe("x");
    expect(e.screenshot).toBeUndefined();
    const ok = big.slice(0, 2_000_000);
    expect(normalizeJournal([{ id: 1, screenshot: ok }], RANGE)[0].screenshot).toBe(ok);
    expect(normalizeJournal([{ id: 1, screenshot: "data:image/gif;base64,AA" }], RANGE)[0].screenshot).toBeUndefined();
  });

  it.each([
    [[5, 5], [5, 6]],
    [[5, 5, 6], [5, 6, 7]],
    [[null, 3, null], [1, 3, 4]],
    [[2.6, -4, "7"], [3, 1, 4]],
  ])("ids %j load as %j", (stored, ids) => {
    expect(normalizeJournal(stored.map((id) => ({ id })), RANGE).map((e) => e.id)).toEqual(ids);
  });

  it("clamps times, caps texts and tags, and validates the small members", () => {
    const [a, b] = normalizeJournal(
      [
        {
          id: 1,
          timeMs: "soon",
          title: 7,
          note: "n".repeat(9000),
          tags: [" a ", "", 3, ...Array.from({ length: 40 }, (_, i) => `t${i}`)],
          emotion: "angry",
          score: 4.6,
          fromPlan: "yes",
          tradePlan: { side: "short" },
          tradeReview: { positionId: 0 },
        },
        {
          id: 2,
          timeMs: RANGE.lastMs + 1e9,
          emotion: "calm",
          score: 0.2,
          fromPlan: true,
          tradePlan: { side: "sell", kind: "weird", volume: -1, stopLoss: "1.1", setup: "s".repeat(2000) },
          tradeReview: { positionId: 9, mistakeTags: ["chasing", "bogus", "chasing"], emotionIssue: 1, score: 9 },
        },
      ],
      RANGE,
    );
    expect(a).toEqual({ id: 1, timeMs: RANGE.firstMs, title: "", note: "n".repeat(MAX_NOTE), score: 5, tags: ["a", ...Array.from({ length: 31 }, (_, i) => `t${i}`)] });
    expect(b.timeMs).toBe(RANGE.lastMs);
    expect(b.emotion).toBe("calm");
    expect(b.score).toBeUndefined();
    expect(b.fromPlan).toBe(true);
    expect(b.tradePlan).toMatchObject({ side: "sell", kind: "market", volume: 0, stopLoss: null, createdAtMs: RANGE.lastMs });
    expect(b.tradePlan!.setup).toHaveLength(1000);
    expect(b.tradeReview).toMatchObject({ positionId: 9, mistakeTags: ["chasing"], emotionIssue: false, score: 5 });
  });

  it("gives a long run of equal ids consecutive free ids", () => {
    const loaded = normalizeJournal(Array.from({ length: 60_000 }, (_, i) => ({ id: i % 2 ? 1 : 3 })), RANGE);
    expect(loaded.at(-1)!.id).toBe(60_000);
    expect(new Set(loaded.map((e) => e.id)).size).toBe(MAX_ENTRIES);
  });

  it("keeps the newest 2000 entries", () => {
    const stored = Array.from({ length: MAX_ENTRIES + 5 }, (_, i) => ({ id: i + 1 }));
    const loaded = normalizeJournal(stored, RANGE);
    expect(loaded).toHaveLength(MAX_ENTRIES);
    expect(loaded[0].id).toBe(6);
  });

  it("fills the stored AI review's defaults", () => {
    const [e] = normalizeJournal([{ id: 1, aiReplay: { createdAtMs: 5, dataQuality: { score: 75 }, keyMoments: [{ severity: "odd" }] } }], RANGE);
    expect(e.aiReplay).toMatchObject({
      provider: "ai",
      model: "unknown",
      dataQuality: { score: 75, label: "需关注", notes: ["未发现明显异常。"] },
      keyMoments: [{ timeMs: null, title: "关键时间点", severity: "medium" }],
    });
    expect(normalizeJournal([{ id: 1, aiReplay: { createdAtMs: 0 } }], RANGE)[0].aiReplay).toBeUndefined();
  });

  // Random JSON of every shape, biased towards entry-like objects.
  function randomJson(rand: () => number, depth: number): unknown {
    const pick = <T>(xs: T[]) => xs[Math.floor(rand() * xs.length)];
    const r = rand();
    if (depth <= 0 || r < 0.3)
      return pick<unknown>([null, true, false, 0, -1, 1.5, 1e308, -0, NaN, "", "x", "data:image/png;base64,AA", "calm", 2 ** 60, RANGE.firstMs]);
    if (r < 0.5) return Array.from({ length: Math.floor(rand() * 5) }, () => randomJson(rand, depth - 1));
    const keys = ["id", "timeMs", "title", "note", "tags", "emotion", "screenshot", "score", "fromPlan", "tradePlan", "tradeReview", "aiReplay", "side", "positionId", "createdAtMs", "mistakeTags", "sections", "__proto__"];
    const obj: Record<string, unknown> = {};
    for (let i = Math.floor(rand() * 8); i > 0; i--) obj[pick(keys)] = randomJson(rand, depth - 1);
    return obj;
  }

  it("never throws on random JSON and every limit holds", () => {
    let seed = 12345;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let run = 0; run < 500; run++) {
      const raw = rand() < 0.8 ? Array.from({ length: Math.floor(rand() * 12) }, () => randomJson(rand, 3)) : randomJson(rand, 4);
      const loaded = normalizeJournal(raw, RANGE);
      const ids = loaded.map((e) => e.id);
      expect(new Set(ids).size).toBe(ids.length);
      for (const e of loaded) {
        expect(Number.isSafeInteger(e.id) && e.id >= 1).toBe(true);
        expect(e.timeMs >= RANGE.firstMs && e.timeMs <= RANGE.lastMs).toBe(true);
        expect(e.title.length <= MAX_TITLE && e.note.length <= MAX_NOTE).toBe(true);
        expect(e.tags.length).toBeLessThanOrEqual(MAX_TAGS);
        expect(e.tags.every((t) => typeof t === "string" && t !== "" && t === t.trim())).toBe(true);
        if (e.emotion !== undefined) expect(EMOTIONS).toContain(e.emotion);
        if (e.score !== undefined) expect([1, 2, 3, 4, 5]).toContain(e.score);
        if (e.tradePlan) expect(["buy", "sell"]).toContain(e.tradePlan.side);
        if (e.tradeReview) expect(e.tradeReview.positionId).toBeGreaterThan(0);
        expect(() => JSON.stringify(e)).not.toThrow();
      }
    }
  });
});

describe("search, day strip, figures and tag labels", () => {
  const day = (d: number, h = 0) => Date.UTC(2024, 2, d, h);
  const entries = [
    entry({ id: 1, timeMs: day(1), title: "Breakout", emotion: "calm", score: 4 }),
    entry({ id: 2, timeMs: day(3, 5), note: "faded the move", tags: ["trade-plan"], emotion: "fear", fromPlan: true }),
    entry({ id: 3, timeMs: day(3, 9), title: "交易计划", emotion: "calm", score: 5 }),
  ];

  it("matches date, title, note, tag and emotion case-insensitively, newest first", () => {
    expect(searchEntries(entries, "2024-03-03").map((e) => e.id)).toEqual([3, 2]);
    expect(searchEntries(entries, "BREAK").map((e) => e.id)).toEqual([1]);
    expect(searchEntries(entries, "faded").map((e) => e.id)).toEqual([2]);
    expect(searchEntries(entries, "TRADE-PLAN").map((e) => e.id)).toEqual([2]);
    expect(searchEntries(entries, "calm").map((e) => e.id)).toEqual([3, 1]);
    expect(searchEntries(entries, "").map((e) => e.id)).toEqual([3, 2, 1]);
  });

  it("shows the 30 days ending with the newest entry's day", () => {
    const cells = dayStrip(entries);
    expect(cells).toHaveLength(30);
    expect(cells.at(-1)).toEqual({ date: "2024-03-03", day: 3, count: 2 });
    expect(cells.at(-3)).toEqual({ date: "2024-03-01", day: 1, count: 1 });
    expect(cells[0].date).toBe("2024-02-03");
    expect(dayStrip([])).toEqual([]);
  });

  it("counts emotions and plans and averages the scores", () => {
    expect(journalStats(entries)).toEqual({
      emotions: [
        { emotion: "fear", count: 1 },
        { emotion: "calm", count: 2 },
      ],
      overview: { count: 3, averageScore: "4.5", plans: 2 },
    });
    expect(journalStats(entries.slice(0, 2))).toEqual({ emotions: null, overview: null });
  });

  it.each([
    ["oco:3:7", "二选一挂单 3 / 7"],
    ["order:12", "订单 #12"],
    ["pos:4", "仓位 #4"],
    ["ifd:9", "成交后保护单 #9"],
    ["ladder:4:10-11", "分批止盈组"],
    ["lifecycle:resolved", "完成"],
    ["advanced:ladder-tp", "分批止盈"],
    ["mistake:cut-winner", "盈利拿不住"],
    ["ai-run:2", "AI #2"],
    ["win", "盈利"],
    ["my-own", "my-own"],
  ])("shows tag %s as %s", (tag, label) => {
    expect(tagLabel(tag)).toBe(label);
  });
});
