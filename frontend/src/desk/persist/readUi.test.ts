import { describe, expect, it } from "vitest";
import type { OpenProject } from "../types";
import { LIMITS, readStoredUi, type ReadContext } from "./readUi";
import { buildUiObject } from "./uiObject";

const T0 = Date.UTC(2024, 2, 15);
const DAY = 86_400_000;

function context(path = "/data/eurusd.tickbin", overrides: Partial<ReadContext> = {}): ReadContext {
  const project: OpenProject = { id: 3, path, symbol: "EURUSD", digits: 5, tickCount: 1000, firstMs: T0, lastMs: T0 + 2 * DAY };
  return { project, baseTimeframe: "1h", viewTimeframe: "1h", defaultTimeframe: "4h", soundEnabled: true, now: T0 + 9 * DAY, ...overrides };
}

const read = (ui: unknown, record: Record<string, unknown> = {}, ctx = context()) => readStoredUi({ ...record, ui }, ctx);

const PNG = "data:image/png;base64,";

describe("reading a stored project record", () => {
  it.each([
    ["alerts fall back to reminders", { priceAlerts: [], reminders: [{ price: 1.1 }] }, (r: ReturnType<typeof read>) =>
      expect(r.fields.priceAlerts).toEqual([{ id: 1, price: 1.1, triggered: false }])],
    ["alerts need a finite price; triggered only when true", { priceAlerts: [{ id: 4, price: "1.2" }, { id: 4, price: 1.3, triggered: 1 }, { price: 1.4, triggered: true }], reminders: [{ price: 9 }] },
      (r: ReturnType<typeof read>) => expect(r.fields.priceAlerts).toEqual([{ id: 4, price: 1.3, triggered: false }, { id: 5, price: 1.4, triggered: true }])],
    ["OCO pairs keep the first use of an id", { ocoPairs: [{ a: 1, b: 2 }, { a: 2, b: 3 }, { a: 2, b: 1 }, { a: 4, b: 4 }, { a: 5.4, b: 6 }, { a: -1, b: 7 }] },
      (r: ReturnType<typeof read>) => expect(r.fields.ocoPairs).toEqual([{ a: 1, b: 2 }, { a: 5, b: 6 }])],
    ["ids beyond the exact integers are renumbered", { priceAlerts: [{ id: 1e308, price: 1 }, { id: 1e308, price: 2 }, { id: 2 ** 53, price: 3 }, { id: 2 ** 53, price: 4 }] },
      (r: ReturnType<typeof read>) => expect(r.fields.priceAlerts.map((a) => a.id)).toEqual([1, 2, 3, 4])],
    ["journal ids stay unique", { journal: [{ id: 5, title: "a" }, { id: 5, title: "b" }, { title: "c" }, "x"] },
      (r: ReturnType<typeof read>) => expect(r.fields.journal.map((e) => e.id)).toEqual([5, 6, 7])],
    ["an oversized screenshot is dropped, its entry kept", { journal: [{ id: 1, note: "n", screenshot: PNG + "A".repeat(2_000_000) }, { id: 2, screenshot: PNG + "AAAA" }] },
      (r: ReturnType<typeof read>) => {
        expect(r.fields.journal).toHaveLength(2);
        expect(r.fields.journal[0]).not.toHaveProperty("screenshot");
        expect(r.fields.journal[0].note).toBe("n");
        expect(r.fields.journal[1].screenshot).toBe(PNG + "AAAA");
      }],
    ["pending protections need an order, a side, a volume and a price", {
      pendingProtections: [
        { orderId: 7, side: "buy", volume: 0.1, sl: 1.09, knownPositionIds: [2.2, -1, "3"] },
        { orderId: 7, side: "buy", volume: 0.1, tp: 1.2 },
        { orderId: 8, side: "long", volume: 0.1, tp: 1.2 },
        { orderId: 9, side: "sell", volume: 0.1 },
        { orderId: 10, side: "sell", volume: 0.2, tp: 1.05, sl: null },
      ],
    }, (r: ReturnType<typeof read>) => expect(r.fields.pendingProtections).toEqual([
      { orderId: 7, side: "buy", volume: 0.1, sl: 1.09, knownPositionIds: [2] },
      { orderId: 10, side: "sell", volume: 0.2, tp: 1.05 },
    ])],
    ["the equity curve is sorted, the latest 2000 points", { equityCurve: [...Array.from({ length: 2100 }, (_, i) => ({ timeMs: 3000 - i, equity: i, balance: i })), { timeMs: 1, equity: NaN }] },
      (r: ReturnType<typeof read>) => {
        expect(r.fields.equityCurve).toHaveLength(2000);
        expect(r.fields.equityCurve[0].timeMs).toBe(1001);
        expect(r.fields.equityCurve.at(-1)!.timeMs).toBe(3000);
      }],
    ["bookmarks are clamped, labelled and capped", { bookmarks: [{ id: 2, cursor: 5000, label: "" }, { cursor: -3, label: "x".repeat(200), timeMs: 7 }, ...Array.from({ length: 600 }, () => ({}))] },
      (r: ReturnType<typeof read>) => {
        const b = r.fields.bookmarks as Record<string, unknown>[];
        expect(b).toHaveLength(500);
        expect(b[0]).toEqual({ id: 2, cursor: 999, label: "标记 2", timeMs: T0 });
        expect(b[1]).toMatchObject({ id: 3, cursor: 0, timeMs: 7 });
        expect((b[1].label as string).length).toBe(120);
      }],
    ["imported histories are capped at 20", { externalTradeHistory: [...Array.from({ length: 25 }, (_, i) => ({ fileName: `h${i}` })), 3] },
      (r: ReturnType<typeof read>) => expect(r.fields.keptUi.externalTradeHistory).toHaveLength(20)],
    ["trade markers are on unless stored false", { showTradeMarkers: 0 }, (r: ReturnType<typeof read>) => expect(r.fields.showTradeMarkers).toBe(true)],
    ["practice settings come from risk", { risk: { pauseOnNewBar: 1, maxHoldMinutes: 30, dailyMaxLoss: "200", trailingStopPips: -5 } },
      (r: ReturnType<typeof read>) => expect(r.fields.practice).toEqual({
        pauseOnTradeClose: false, pauseOnNewBar: true, blindMode: false, soundEnabled: false, maxHoldMinutes: 30, dailyMaxLoss: 0, trailingStopPips: -5,
      })],
    ["without risk the sound setting stays", { risk: [] }, (r: ReturnType<typeof read>) => expect(r.fields.practice.soundEnabled).toBe(true)],
  ])("%s", (_name, ui, check) => check(read(ui)));

  it.each([
    ["EURUSD_M1_2024.tickbin", undefined, false],
    ["eurusd-m1.tickbin", undefined, false],
    ["EURUSD_M15_2024.tickbin", undefined, true],
    ["XM1.tickbin", undefined, true],
    ["EURUSD_M1_2024.tickbin", true, true],
    ["eurusd.tickbin", false, false],
  ])("the tick view for %s with stored %s: %s", (name, stored, offered) => {
    const r = read(stored === undefined ? {} : { tickTraceEnabled: stored }, {}, context(`/data/${name}`));
    expect(r.fields.tickTraceEnabled).toBe(offered);
  });

  it("reads the record's own data path for the M1 rule, and a failed read falls back to the opened path", () => {
    expect(read({}, { tickbinPath: "C:\\data\\GBPUSD_M1.tickbin" }).fields.tickTraceEnabled).toBe(false);
    expect(readStoredUi(null, context("/d/EURUSD_M1_2024.tickbin")).fields.tickTraceEnabled).toBe(false);
    expect(readStoredUi(null, context()).fields.tickTraceEnabled).toBe(true);
  });

  it("takes the initial balance from the account settings, 10000 when missing or 0", () => {
    expect(read({}, { accountSettings: { initialBalance: 2500 } }).fields.initialBalance).toBe(2500);
    expect(read({}, { accountSettings: { initialBalance: 0 } }).fields.initialBalance).toBe(10000);
    expect(read({}).fields.initialBalance).toBe(10000);
  });

  it("a stored session sets the base timeframe and the form; without one the stored timeframe does", () => {
    const withSession = read({ session: { startMs: T0 + DAY, endMs: T0 + 3 * DAY, granularity: "15m" }, granularity: "1d" });
    expect(withSession.session).toMatchObject({ startMs: T0 + DAY, endMs: T0 + 2 * DAY, granularity: "15m", hideFuture: true });
    expect(withSession.baseTimeframe).toBe("15m");
    expect(withSession.viewTimeframe).toBe("15m");
    expect(withSession.sessionForm.timeframe).toBe("15m");
    const plain = read({ granularity: "1d", session: null, secondaryGranularity: "1w" });
    expect([plain.session, plain.baseTimeframe, plain.sessionForm.timeframe]).toEqual([null, "1d", "1d"]);
    expect(plain.fields.keptUi.secondaryGranularity).toBe("1w");
    const invalid = read({ granularity: "2h" });
    expect([invalid.baseTimeframe, invalid.sessionForm.timeframe]).toEqual(["1h", "1h"]);
  });

  it("keeps the members it does not edit exactly as stored and writes them back", () => {
    // Every member a save writes comes back: a rectangle's label, fill and line width, and the lock.
    const rectangle = { id: 4, color: "#ef4444", locked: true, kind: "rect", a: { timeMs: T0, price: 1.1 }, b: { timeMs: T0 + 60_000, price: 1.2 }, fillOpacity: 0.25, lineWidth: 3, label: "zone" };
    const ui = {
      shapes: [rectangle],
      indicators: [{ id: 1, colorIdx: 3, request: { kind: "ema", period: 20 }, enabled: false }],
      structureLayers: { smc: true, future: { x: 1 } },
      wave: { display: { enabled: true } },
      journal: [{ id: 1, timeMs: T0, title: "t", note: "n", tags: ["a"], emotion: "calm", screenshot: PNG + "AAAA", score: 4 }],
    };
    const written = buildUiObject({ ...read(ui).fields, session: null, baseTimeframe: "1h" });
    expect(written.shapes).toEqual([rectangle]);
    expect(written.indicators).toEqual(ui.indicators);
    expect(written.structureLayers).toEqual(ui.structureLayers);
    expect(written.wave).toEqual(ui.wave);
    expect((written.journal as unknown[])[0]).toEqual(ui.journal[0]);
    expect(Object.keys(written)).toEqual([
      "shapes", "journal", "bookmarks", "priceAlerts", "reminders", "ocoPairs", "pendingProtections", "risk", "indicators",
      "externalTradeHistory", "equityCurve", "session", "granularity", "secondaryGranularity", "tickTraceEnabled",
      "showTradeMarkers", "structureLayers", "wave",
    ]);
    expect("wave" in buildUiObject({ ...read({}).fields, session: null, baseTimeframe: "1h" })).toBe(false);
  });
});

// ---- any JSON at all ----

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s ^ (s >>> 15), 0x2c1b3c6d) + 0x9e3779b9) >>> 0;
    return s / 4294967296;
  };
}

const KEYS = [
  "ui", "journal", "bookmarks", "priceAlerts", "reminders", "ocoPairs", "pendingProtections", "risk", "equityCurve", "session",
  "granularity", "secondaryGranularity", "tickTraceEnabled", "showTradeMarkers", "id", "price", "a", "b", "orderId", "side",
  "volume", "sl", "tp", "timeMs", "equity", "startMs", "endMs", "screenshot", "cursor", "label", "accountSettings", "initialBalance",
  "tickbinPath", "knownPositionIds", "tags", "__proto__", "constructor",
];

function randomJson(next: () => number, depth: number): unknown {
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(next() * xs.length)];
  const r = next();
  if (depth <= 0 || r < 0.3) {
    return pick([null, true, false, 0, -1, 1.1, 1e308, -0, 5.5, 2 ** 53, "", "buy", "sell", "1m", "m1", "x".repeat(50), Math.floor(next() * 1e6)]);
  }
  if (r < 0.6) return Array.from({ length: Math.floor(next() * 6) }, () => randomJson(next, depth - 1));
  const obj: Record<string, unknown> = {};
  for (let i = Math.floor(next() * 8); i > 0; i--) obj[pick(KEYS)] = randomJson(next, depth - 1);
  return obj;
}

describe("reading random JSON", () => {
  it("never throws and always gives a writable ui object within the limits", () => {
    const next = rng(20240315);
    for (let i = 0; i < 800; i++) {
      const value = randomJson(next, 5);
      const record = next() < 0.7 ? { ui: value, tickbinPath: randomJson(next, 0), accountSettings: randomJson(next, 1) } : value;
      const r = readStoredUi(JSON.parse(JSON.stringify(record) ?? "null"), context());
      const ui = buildUiObject({ ...r.fields, session: r.session, baseTimeframe: r.baseTimeframe });
      const unique = (ids: number[]) => new Set(ids).size === ids.length;
      const problems = [
        /NaN|Infinity/.test(JSON.stringify(ui)) && "non-finite number",
        !unique(r.fields.priceAlerts.map((a) => a.id)) && "alert ids",
        !unique(r.fields.journal.map((e) => e.id)) && "journal ids",
        !r.fields.ocoPairs.every((p) => p.a > 0 && p.b > 0 && p.a !== p.b) && "oco pair",
        typeof r.fields.tickTraceEnabled !== "boolean" && "tick view flag",
        r.fields.initialBalance === 0 && "initial balance",
      ].filter(Boolean);
      if (problems.length) expect({ record, problems }).toBeNull();
    }
  });
});
