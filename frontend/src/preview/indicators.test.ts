import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { computeIndicator, type IndicatorBar, type IndicatorRequest } from "./indicators";

// Written by the backend's indicator engine (libs/indicators, preview_indicator_fixture);
// a CTest case checks that this copy is what the engine gives now.
interface Fixture {
  bars: IndicatorBar[];
  cases: { request: IndicatorRequest & { kind: string }; lines: { name: string; values: (number | null)[] }[] }[];
}
const fixture = JSON.parse(readFileSync(new URL("./fixtures/indicators.json", import.meta.url), "utf8")) as Fixture;

function mismatch(expected: (number | null)[], actual: (number | null)[]): string | null {
  if (expected.length !== actual.length) return `length ${actual.length}, expected ${expected.length}`;
  for (let i = 0; i < expected.length; i++) {
    const e = expected[i];
    const a = actual[i];
    if (e === null || a === null) {
      if (e !== a) return `bar ${i}: ${a}, expected ${e}`;
      continue;
    }
    if (Math.abs(e - a) > 1e-9 * Math.max(1, Math.abs(e))) return `bar ${i}: ${a}, expected ${e}`;
  }
  return null;
}

describe("preview indicators against the backend's engine", () => {
  it("covers all 24 kinds", () => {
    expect(new Set(fixture.cases.map((c) => c.request.kind)).size).toBe(24);
  });

  it.each(fixture.cases.map((c, i) => [`${c.request.kind} #${i}`, c] as const))("%s", (_, c) => {
    const out = computeIndicator(fixture.bars, c.request);
    expect(out).not.toBeNull();
    expect(out!.length).toBe(fixture.bars.length);
    expect(out!.lines.map((l) => l.name)).toEqual(c.lines.map((l) => l.name));
    const faults = c.lines
      .map((line, l) => [line.name, mismatch(line.values, out!.lines[l].values)] as const)
      .filter(([, m]) => m !== null);
    expect(faults).toEqual([]);
  });
});

describe("preview indicator requests", () => {
  const bars = fixture.bars.slice(0, 40);
  const sma = (period: unknown) => computeIndicator(bars, { kind: "sma", period })!.lines[0].values;

  it("reads whole-number parameters rounded down and at least 1", () => {
    expect(sma(0)).toEqual(sma(1));
    expect(sma(-3)).toEqual(sma(1));
    expect(sma(2.9)).toEqual(sma(2));
    expect(sma(undefined)).toEqual(sma(14));
    expect(sma(Number.NaN)).toEqual(sma(14));
  });

  it("gives every value null, at full length, when the period exceeds the bars", () => {
    for (const kind of ["sma", "rsi", "atr", "bb", "kdj", "adx", "macd"]) {
      const out = computeIndicator(bars.slice(0, 5), { kind, period: 30, kPeriod: 30, fast: 20, slow: 30 })!;
      expect(out.length).toBe(5);
      for (const line of out.lines) expect(line.values, `${kind} ${line.name}`).toEqual([null, null, null, null, null]);
    }
  });

  it("answers no output for a kind it does not know, and sma without a kind", () => {
    expect(computeIndicator(bars, { kind: "vwap" })).toBeNull();
    expect(computeIndicator(bars, {})!.kind).toBe("sma");
  });
});
