import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { computeIndicator, type IndicatorBar, type IndicatorRequest } from "./indicators";

// Written by the backend's indicator engine (libs/tick-bin, preview_indicator_fixture);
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
