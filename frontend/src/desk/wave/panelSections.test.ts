import { describe, expect, it } from "vitest";
import { bestRecursiveStructure, developingStates, divergence, listedV5Variants, nearestInvalidation, nearestTarget, priceText, recursiveVerdict, shortId } from "./panelSections";
import type { WaveCandidate, WaveFrame } from "./waveDisplay";

const withProjection = (projection: Record<string, unknown>): WaveCandidate => ({ id: "c", projection });

describe("what an entry names as nearest", () => {
  const zone = (zoneId: string, status: string, lowerPrice: number, upperPrice: number) => ({ zoneId, status, lowerPrice, upperPrice });
  it.each([
    ["applied wins over a closer constrained zone", [zone("far", "applied", 2.0, 2.1), zone("near", "constrained", 1.0, 1.01)], "far"],
    ["the closer of two applied zones", [zone("b", "applied", 1.5, 1.6), zone("a", "applied", 1.02, 1.03)], "a"],
    ["equal distance goes by id", [zone("z2", "applied", 1.1, 1.2), zone("z1", "applied", 0.8, 0.9)], "z1"],
    ["other statuses are never named", [zone("x", "unavailable", 1.0, 1.0)], null],
  ])("%s", (_name, zones, want) => {
    expect(nearestTarget(withProjection({ targetZones: zones }), 1.0)?.zoneId ?? null).toBe(want);
  });

  it("takes the invalidation level closest to the end price", () => {
    const c = withProjection({ hardInvalidationLevels: [{ invalidationId: "a", boundaryPrice: 0.5 }, { invalidationId: "b", boundaryPrice: 1.2 }] });
    expect(nearestInvalidation(c, 1.0)?.invalidationId).toBe("b");
  });
});

describe("classic-v5 variants in the list", () => {
  const v = (id: string, variant: string, extra: Record<string, unknown> = {}) => ({ id, variant, valid: true, direction: "up", lineageId: `l-${id}`, childPivotIds: [], ...extra });
  const frame = (v5Candidates: unknown[]) => ({ v5Candidates }) as WaveFrame;

  it("orders children first, then by variant, settled before provisional, then id, and drops invalid ones", () => {
    const listed = listedV5Variants(
      frame([
        v("e", "extension5"),
        v("d", "truncatedFifth", { provisional: true }),
        v("c", "truncatedFifth"),
        v("b", "extension3", { childPivotIds: ["p1"] }),
        v("x", "extension1", { valid: false }),
      ]),
      null,
    );
    expect(listed.map((x) => x.id)).toEqual(["b", "c", "d", "e"]);
  });

  it("keeps the first of each variant and the pinned lineage among the five", () => {
    const many = [...Array.from({ length: 6 }, (_, i) => v(`t${i}`, "truncatedFifth")), v("x5", "extension5"), v("x1", "extension1")];
    const ids = listedV5Variants(frame(many), "l-t5").map((x) => x.id);
    expect(ids).toHaveLength(5);
    expect(ids).toEqual(expect.arrayContaining(["t0", "t5", "x1", "x5"]));
  });
});

it("lists developing states current first, then by id", () => {
  const frame = { developingStates: [{ id: "b", isCurrent: false }, { id: "c", isCurrent: true }, { id: "a", isCurrent: false }] } as WaveFrame;
  expect(developingStates(frame).map((s) => s.id)).toEqual(["c", "a", "b"]);
});

it("finds where two counts part", () => {
  expect(divergence({ id: "a", pivotIds: ["p1", "p2", "p3"] }, { id: "b", pivotIds: ["p1", "p2", "q3", "q4"] })).toEqual({ prefix: 2, shared: ["p1", "p2"], onlyA: ["p3"], onlyB: ["q3", "q4"] });
});

it("proves a candidate by its deepest untruncated recursive structure", () => {
  const frame = {
    recursiveStructures: [
      { id: "t1", candidateId: "c", validatedDepth: 2, state: "truncated" },
      { id: "t2", candidateId: "c", validatedDepth: 2, state: "recursivelyValidated", requestedDepth: 2, unresolvedReasons: [], allTerminalConfirmed: true },
      { id: "t3", candidateId: "other", validatedDepth: 3 },
    ],
  } as WaveFrame;
  const best = bestRecursiveStructure(frame, "c")!;
  expect(best.id).toBe("t2");
  expect(recursiveVerdict(best)).toBe("complete");
  expect(recursiveVerdict({ state: "partiallyValidated", validatedDepth: 0 })).toBe("expanded");
});

it.each([
  [1.23456789, "1.23457"],
  [1.1, "1.1"],
  [2, "2"],
  [Number.NaN, "—"],
])("prints the price %s as %s", (v, want) => expect(priceText(v)).toBe(want));

it("shortens long ids around an ellipsis", () => {
  expect(shortId("candidate:0123456789abcdef")).toBe("candidat…abcdef");
  expect(shortId("short-id")).toBe("short-id");
});
