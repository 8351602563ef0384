import { describe, expect, it } from "vitest";
import { assembleReply, deltaPieces, readPieces, rebuildReply, ReplySplitter, splitReply, type AssemblyPacing, type ReplyPiece } from "./waveReplyPieces";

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

  it("keeps elements that moved in their array by their ids, and elements whose id now names another text not", async () => {
    const splitter = new ReplySplitter(4096);
    const first = analysisLike(12);
    const firstBuilt = (await assembleReply(splitter.split(first, false), atOnce)) as ReturnType<typeof analysisLike>;
    const second = structuredClone(first);
    // A candidate moves up the ranking; the one it passes moves down; one keeps its id with another text.
    const [moved] = second.primary.candidates.splice(7, 1);
    second.primary.candidates.unshift(moved);
    second.primary.candidates[3].patternType = "zigzag";
    const built = (await assembleReply(splitter.split(second, true), atOnce, firstBuilt)) as typeof second;
    expect(JSON.stringify(built)).toBe(JSON.stringify(second));
    expect(built.primary.candidates[0]).toBe(firstBuilt.primary.candidates[7]);
    expect(built.primary.candidates[1]).toBe(firstBuilt.primary.candidates[0]);
    expect(built.primary.candidates[3]).not.toBe(firstBuilt.primary.candidates[2]);
  });

  it("refuses pieces that keep entries of a reply other than the one they were cut against", async () => {
    const splitter = new ReplySplitter(4096);
    splitter.split(analysisLike(12), false);
    const pieces = splitter.split(analysisLike(12), true);
    await expect(assembleReply(pieces, atOnce, { unrelated: true })).rejects.toThrow();
    await expect(assembleReply(pieces, atOnce, undefined)).rejects.toThrow();
  });
});


/** A value as another page receives it: its own copy, sharing nothing with the sender. */
const carried = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
const addedChars = (pieces: ReplyPiece[]) => pieces.reduce((n, p) => n + (p[0] === "keep" ? 0 : p[p.length - 1].length), 0);

describe("wave analysis deltas", () => {
  type Analysis = ReturnType<typeof analysisLike>;
  // Each case: the analysis before (what the receiver holds) and the one after, built from it as the
  // reply decoder builds one (unchanged entries are the same objects), and at most how many characters
  // of the after's JSON the delta may carry in its texts.
  const before = analysisLike(12);
  const json = (v: unknown) => JSON.stringify(v).length;
  const cands = before.primary.candidates;
  const cases: [string, Analysis | unknown, unknown, (after: unknown) => number][] = [
    ["the same value", before, before, () => 100],
    ["a new context, all else shared", before, { ...before, context: { ...before.context, generation: 4 } }, () => 400],
    ["candidates moved as their ranks changed", before, { ...before, primary: { ...before.primary, candidates: [cands[3], cands[0], ...cands.slice(4), cands[1]] } }, () => 600],
    [
      "candidates rebuilt (new objects) with one score changed, and moved",
      before,
      { ...before, primary: { ...before.primary, candidates: carried([cands[1], { ...cands[0], patternType: "zigzag" }, ...cands.slice(2)]) } },
      () => 1000,
    ],
    ["a pivot appended and the first dropped", before, { ...before, primary: { ...before.primary, pivots: [...before.primary.pivots.slice(1), { id: "p400", timeMs: 1, price: 2 }] } }, (a) => json(a)],
    ["keys added, removed and put in another order", before, { warnings: ["w"], primary: before.primary, extra: { n: 1 }, schemaVersion: 2, context: before.context }, () => 400],
    ["an entry that changed its kind", before, { ...before, primary: [before.primary], lower: "gone", warnings: {} }, (a) => json(a)],
    ["a base that is no object", 7, before, (a) => json(a) + 10],
    ["lists without ids moved, found by identity", cands.map((c) => c.anchors), [cands[2].anchors, cands[1].anchors, cands[0].anchors], () => 100],
    ["a key named __proto__, as JSON.parse gives it", before, { ...before, ...JSON.parse(`{"__proto__":{"polluted":true},"tail":"${"t".repeat(100)}"}`) }, () => 400],
    ["a key left undefined, which JSON leaves out", before, { ...before, higher: undefined, lower: before.lower }, () => 100],
    ["texts with escapes and characters outside ASCII", before, { ...before, warnings: Array.from({ length: 20 }, (_, i) => `波浪 "${i}"\n\\ \u2028 😀`) }, (a) => json(a)],
  ];

  it.each(cases)("carries %s and rebuilds it equal, key order included", (_name, base, after, most) => {
    const pieces = deltaPieces(after, base);
    // The receiver holds its own copy of the base and reads the pieces as another page sent them.
    const read = readPieces(carried(pieces));
    expect(read).not.toBeNull();
    const rebuilt = rebuildReply(read!, carried(base));
    expect(JSON.stringify(rebuilt)).toBe(JSON.stringify(after));
    expect(addedChars(pieces)).toBeLessThanOrEqual(most(after));
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("takes the texts it made once again from the cache the next delta is given", () => {
    const texts = new WeakMap<object, string>();
    const next = { ...before, primary: { ...before.primary, candidates: carried(cands) } };
    deltaPieces(next, before, texts);
    // The candidates compared by text are now known by their objects.
    expect(texts.get(next.primary.candidates[0].anchors)).toBe(JSON.stringify(cands[0].anchors));
  });

  it.each([
    ["no list", { root: "{}" }],
    ["no steps", []],
    ["a first step that is not the root", [["add", [], "{}"]]],
    ["a second root", [["root", "{}"], ["root", "[]"]]],
    ["a root with an extra element", [["root", "{}", "[]"]]],
    ["a text that is no string", [["root", "{}"], ["add", [], { a: 1 }]]],
    ["a negative index", [["root", "[]"], ["keep", [], [-1]]]],
    ["a fractional index", [["root", "[]"], ["keep", [], [0.5]]]],
    ["a place that is an object", [["root", "{}"], ["add", { 0: "a" }, "{}"]]],
    ["an extra element in a step", [["root", "{}"], ["add", [], "{}", "x"]]],
    ["an unknown step", [["root", "{}"], ["drop", [], ["a"]]]],
    ["a place deeper than allowed", [["root", "{}"], ["add", Array.from({ length: 65 }, () => "a"), "{}"]]],
  ])("reads no steps from %s", (_name, v) => {
    expect(readPieces(v)).toBeNull();
  });

  it.each([
    ["a keep of an entry the base lacks", [["root", "{}"], ["keep", [], ["missing"]]]],
    ["a keep from a place the base lacks", [["root", "{}"], ["keep", [], ["a"], ["nowhere"]]]],
    ["a list added into an object", [["root", "{}"], ["add", [], "[1]"]]],
    ["a key added twice", [["root", "{}"], ["add", [], '{"a":1}'], ["add", [], '{"a":2}']]],
    ["an index naming an object's key", [["root", "{}"], ["keep", [], [0]]]],
    ["a place through the prototype", [["root", "{}"], ["add", ["__proto__"], '{"polluted":true}']]],
    ["a keep of the prototype's entries", [["root", "{}"], ["keep", [], ["toString"]]]],
    ["a place through a text", [["root", '{"a":"text"}'], ["add", ["a"], "{}"]]],
  ])("refuses to rebuild from %s", (_name, v) => {
    const pieces = readPieces(v);
    expect(pieces).not.toBeNull();
    expect(() => rebuildReply(pieces!, { a: [1], "0": 1 })).toThrow();
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
