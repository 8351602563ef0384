import { describe, expect, it } from "vitest";
import { assembleReply, ReplySplitter, splitReply, type AssemblyPacing } from "./waveReplyPieces";

const atOnce: AssemblyPacing = { now: () => 0, pause: async () => {}, sliceMs: 3 };

/** An analysis-shaped reply: frames of candidates, each with evidence lists, well above one piece. */
function analysisLike(candidates: number) {
  const candidate = (k: number) => ({
    id: `candidate:${k}`,
    patternType: "impulse",
    anchors: ["origin", "1", "2", "3", "4", "5"].map((label, i) => ({ label, pivotId: `p${k + i}` })),
    hardRuleEvidence: Array.from({ length: 30 }, (_, r) => ({ registryId: `IMP-H-${r}`, status: "passed", actual: { ratio: r / 7 } })),
  });
  return {
    schemaVersion: 1,
    context: { projectId: 7, generation: 3, resultFingerprint: "f".repeat(64) },
    primary: { pivots: Array.from({ length: 400 }, (_, i) => ({ id: `p${i}`, timeMs: i * 60_000, price: 1 + i / 1e4 })), candidates: Array.from({ length: candidates }, (_, k) => candidate(k)) },
    lower: { candidates: Array.from({ length: candidates * 2 }, (_, k) => candidate(k)), currentWave: null },
    warnings: [],
  };
}

describe("wave reply pieces", () => {
  // Each value goes through the pieces and comes back equal, with its keys in the same order.
  const cases: [string, unknown, number][] = [
    ["a number at the root", 42, 64],
    ["null at the root", null, 64],
    ["a small object in one piece", { a: 1, b: [true, "x"] }, 64],
    ["an analysis cut into many pieces", analysisLike(12), 4096],
    ["a long array of small elements", Array.from({ length: 3000 }, (_, i) => i % 3 ? i : `s${i}`), 256],
    ["arrays of arrays, with empty ones among large ones", [[], Array.from({ length: 200 }, (_, i) => [i, [i]]), {}, [[[Array.from({ length: 300 }, String)]]]], 512],
    ["integer-like keys, which objects order first", { b: "x".repeat(300), 10: "y".repeat(300), a: { 2: 1, 1: "z".repeat(400) } }, 128],
    ["texts with escapes and characters outside ASCII", { t: Array.from({ length: 100 }, (_, i) => `波浪 "${i}"\n\\ \u2028 😀`) }, 200],
    ["a single text larger than a piece", { big: "w".repeat(5000), after: 1 }, 100],
  ];

  it.each(cases)("rebuilds %s", async (_name, value, pieceChars) => {
    const pieces = splitReply(value, pieceChars);
    const rebuilt = await assembleReply(pieces, atOnce);
    expect(rebuilt).toEqual(value);
    expect(JSON.stringify(rebuilt)).toBe(JSON.stringify(value));
  });

  it("keeps pieces near their size, so that no piece is a long parse", () => {
    const value = analysisLike(20);
    const pieces = splitReply(value, 8192);
    expect(pieces.length).toBeGreaterThan(20);
    // A group closes before it passes the size; a value's own JSON may differ a little from the estimate.
    for (const [, json] of pieces) expect(json.length).toBeLessThan(8192 * 1.5);
  });

  it("keeps a key named __proto__ as data and never as the prototype", async () => {
    const text = `{"a":{"__proto__":{"polluted":true},"x":"${"q".repeat(200)}"},"b":[${Array.from({ length: 50 }, () => `{"__proto__":{"p":1}}`).join(",")}]}`;
    const value = JSON.parse(text) as Record<string, Record<string, unknown>>;
    const rebuilt = (await assembleReply(splitReply(value, 64), atOnce)) as typeof value;
    expect(JSON.stringify(rebuilt)).toBe(text);
    expect(Object.getPrototypeOf(rebuilt.a)).toBe(Object.prototype);
    expect(Object.prototype.hasOwnProperty.call(rebuilt.a, "__proto__")).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("pauses whenever a slice has used its time, and only between pieces", async () => {
    const pieces = splitReply(analysisLike(12), 2048);
    let clock = 0;
    const log: string[] = [];
    const pacing: AssemblyPacing = {
      // Every reading of the clock is one millisecond later: a slice of 3 ms holds about three pieces.
      now: () => clock++,
      pause: async () => {
        log.push("pause");
      },
      sliceMs: 3,
    };
    const rebuilt = await assembleReply(pieces, pacing);
    expect(rebuilt).toEqual(analysisLike(12));
    const pauses = log.length;
    expect(pauses).toBeGreaterThan(pieces.length / 4);
    expect(pauses).toBeLessThan(pieces.length);
  });

  it("keeps what repeats the reply cut before, sharing its values, and sends what changed", async () => {
    const splitter = new ReplySplitter(4096);
    const first = analysisLike(12);
    const firstBuilt = (await assembleReply(splitter.split(first, false), atOnce)) as ReturnType<typeof analysisLike>;
    // The next cursor: a new generation, one candidate rescored, one more pivot.
    const second = structuredClone(first);
    second.context.generation = 4;
    second.primary.candidates[5].hardRuleEvidence[0].status = "failed";
    second.primary.pivots.push({ id: "p400", timeMs: 400 * 60_000, price: 1.04 });
    const pieces = splitter.split(second, true);
    const built = (await assembleReply(pieces, atOnce, firstBuilt)) as typeof second;
    expect(JSON.stringify(built)).toBe(JSON.stringify(second));
    expect(built.primary.candidates[4]).toBe(firstBuilt.primary.candidates[4]);
    expect(built.lower.candidates[20]).toBe(firstBuilt.lower.candidates[20]);
    expect(built.primary.candidates[5]).not.toBe(firstBuilt.primary.candidates[5]);
    expect(built.context).not.toBe(firstBuilt.context);
    // Most of the text is not sent again.
    const sent = (p: typeof pieces) => p.reduce((n, x) => n + (x[0] === "keep" ? 0 : x[x.length - 1].length), 0);
    expect(sent(pieces)).toBeLessThan(sent(splitReply(second, 4096)) / 4);
    // The first reply is as it was.
    expect(firstBuilt).toEqual(first);

    // Without the reply before (or after forget), everything is sent.
    expect(splitter.split(second, false).some((p) => p[0] === "keep")).toBe(false);
    splitter.split(first, false);
    splitter.forget();
    expect(splitter.split(first, true).some((p) => p[0] === "keep")).toBe(false);
  });

  it("refuses pieces that keep entries of a reply other than the one they were cut against", async () => {
    const splitter = new ReplySplitter(4096);
    splitter.split(analysisLike(12), false);
    const pieces = splitter.split(analysisLike(12), true);
    await expect(assembleReply(pieces, atOnce, { unrelated: true })).rejects.toThrow();
    await expect(assembleReply(pieces, atOnce, undefined)).rejects.toThrow();
  });
});

