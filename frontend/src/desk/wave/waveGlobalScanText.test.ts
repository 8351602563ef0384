import { describe, expect, it } from "vitest";
import type { Bar } from "../chart/bars";
import { carryReply, chunkRequestText, requestBars } from "./waveGlobalScanText";

// A reply as the backend writes it, with `pivots` (JSON text) and `tail` (the members after them) swapped in.
const HEAD =
  '{"schemaVersion":2,"projectId":7,"symbol":"EURUSD","dataRevision":"7:EURUSD:500:1:2","cursorIndex":100,"cursorTimeMs":3599999,' +
  '"visibleEndExclusiveMs":3600000,"granularity":"1h","ruleSet":"classic-v1","maxDegreeDepth":0,"sourceStartMs":0,' +
  '"sourceEndExclusiveMs":3600000,"scannedBarCount":6000,"chunkCount":1,"overlapBarCount":512,"truncated":false,';
const TAIL =
  ',"segments":[{"id":"global:global:slow:0:l>global:slow:7200000:h","startPrice":1000.0,"direction":"up","provisional":false}],' +
  '"hypotheses":[{"id":"h1","rootNodeIds":["n1"],"coverageRatio":0.98,"v5Variants":[{"id":"v","parentPivotIds":["a","b"],"provisional":true}]}],' +
  '"nodes":[{"id":"n1","parentId":null,"childIds":[],"startLineage":{"lineageId":"l","parentPivotTimeMs":null,"price":-1.5e-7},"pathText":"主浪 ?"}],"segmentAssignments":[]}';
const reply = (pivots: string, tail = TAIL, head = HEAD) => `${head}"pivots":${pivots}${tail}`;

const pivot = (over: Record<string, string> = {}) => {
  const m = { id: '"global:slow:7200000:h"', scale: '"slow"', timeMs: "7200000", price: "1.10234", kind: '"high"', state: '"confirmed"', confirmedAtMs: "10800000", strengthAtr: "1.6508459517129555", ...over };
  return `{${Object.entries(m).map(([k, v]) => `"${k}":${v}`).join(",")}}`;
};
const developing = pivot({ id: '"global:fast:0:l"', scale: '"fast"', timeMs: "0", kind: '"low"', state: '"developing"', confirmedAtMs: "null", strengthAtr: "0" });

const BARS: Bar[] = [
  { timeMs: 3_600_000.7, open: 1.1, high: 1.2, low: 1.05, close: 1.15, tickCount: 37.9 },
  { timeMs: -0.5, open: -0, high: 1e21, low: 5e-7, close: Number.NaN, tickCount: -4 },
  { timeMs: 7_200_000, open: 0.1 + 0.2, high: Number.POSITIVE_INFINITY, low: 1, close: 2, tickCount: Number.NaN },
];

/** The next request written the ordinary way (the reply parsed, the request stringified) and the fast way. */
function bothRequests(text: string, bars: Bar[] = BARS) {
  const fieldsOf = (r: Record<string, unknown>) => ({
    projectId: 7, symbol: "EURUSD", chunkStartMs: 0, chunkEndExclusiveMs: 3_600_000,
    priorSourceStartMs: r.sourceStartMs ?? null, priorScannedBarCount: r.scannedBarCount ?? 0, priorChunkCount: r.chunkCount ?? 0, truncated: false,
  });
  const parsed = JSON.parse(text) as Record<string, unknown>;
  const ordinary = JSON.stringify({ ...fieldsOf(parsed), priorPivots: parsed.pivots ?? [], bars: requestBars(bars) });
  const carried = carryReply(text);
  const pivotsText = carried ? carried.pivotsText : JSON.stringify(parsed.pivots ?? []);
  const fast = chunkRequestText(fieldsOf(carried ? carried.reply : parsed), pivotsText, JSON.stringify(requestBars(bars)));
  return { parsed, carried, ordinary, fast };
}

describe("a chunk request written from the reply's text", () => {
  // kept: the pivots stay text; spelling: the request differs from the ordinary one only in how a float is spelled.
  const cases: { name: string; text: string; kept: boolean; spelling?: boolean }[] = [
    { name: "pivots as the backend writes them", text: reply(`[${pivot()},${developing}]`), kept: true },
    { name: "no pivots yet", text: reply("[]"), kept: true },
    { name: "pivots last, with nothing after them", text: reply(`[${pivot()}]`, "}"), kept: true },
    { name: "raw non-ASCII text in a pivot", text: reply(`[${pivot({ id: '"全局:slow:1:h"' })}]`), kept: true },
    { name: "an integral price written 1000.0, a strength with a trailing zero", text: reply(`[${pivot({ price: "1000.0", strengthAtr: "2.50" })}]`), kept: true, spelling: true },
    { name: "a strength in more digits than the shortest", text: reply(`[${pivot({ strengthAtr: "0.10000000000000001" })}]`), kept: true, spelling: true },
    { name: "exponents in a price and a strength", text: reply(`[${pivot({ price: "1.5e-05", strengthAtr: "1E+2" })}]`), kept: true, spelling: true },
    { name: "an exponent spelled as JSON.stringify spells it", text: reply(`[${pivot({ price: "1e-7" })}]`), kept: true },
    { name: "escapes, unicode and a later list the scan does not know, after the pivots", text: reply(`[${pivot()}]`, `${TAIL.slice(0, -1)},"extra":[{"a":"\\u00e9\\n\\"","b":[true,-0]}]}`), kept: true },
    { name: "a negative zero price", text: reply(`[${pivot({ price: "-0.0" })}]`), kept: false },
    { name: "a price the backend wrote as null", text: reply(`[${pivot({ price: "null" })}]`), kept: false },
    { name: "a price beyond the doubles", text: reply(`[${pivot({ price: "1e400" })}]`), kept: false },
    { name: "a price with 16 integer digits", text: reply(`[${pivot({ price: "1234567890123456.5" })}]`), kept: false },
    { name: "a strength with 31 decimals", text: reply(`[${pivot({ strengthAtr: `0.${"1".repeat(31)}` })}]`), kept: false },
    { name: "a time written as a float", text: reply(`[${pivot({ timeMs: "7200000.0" })}]`), kept: false },
    { name: "a time past 2^53", text: reply(`[${pivot({ timeMs: "9007199254740993" })}]`), kept: false },
    { name: "a unicode escape in an id", text: reply(`[${pivot({ id: '"glob\\u0061l:slow:1:h"' })}]`), kept: false },
    { name: "an escaped line break in an id", text: reply(`[${pivot({ id: '"a\\nb"' })}]`), kept: false },
    { name: "a surrogate pair in an id", text: reply(`[${pivot({ id: '"😀"' })}]`), kept: false },
    { name: "an extra member in a pivot", text: reply(`[${pivot().slice(0, -1)},"note":"x"}]`), kept: false },
    { name: "a nested extra member", text: reply(`[${pivot().slice(0, -1)},"extra":{"a":[1,{"b":null}]}}]`), kept: false },
    { name: "a pivot's members in another order", text: reply(`[{"scale":"slow","id":"x","timeMs":1,"price":1,"kind":"low","state":"confirmed","confirmedAtMs":null,"strengthAtr":1}]`), kept: false },
    { name: "a pivot without confirmedAtMs", text: reply(`[{"id":"x","scale":"slow","timeMs":1,"price":1,"kind":"low","state":"confirmed","strengthAtr":1}]`), kept: false },
    { name: "white space between pivots", text: reply(`[${pivot()}, ${developing}]`), kept: false },
    { name: "white space after the reply", text: reply(`[${pivot()}]`, "} "), kept: false },
    { name: "white space in the reply's head", text: reply(`[${pivot()}]`, TAIL, HEAD.replace('"projectId":7', '"projectId": 7')), kept: false },
    { name: "pivots repeated later: the later ones count", text: reply(`[${pivot()}]`, `,"pivots":[${developing}]}`), kept: false },
    { name: "members read by the scan repeated later: the later values count", text: reply(`[${pivot()}]`, ',"chunkCount":9,"sourceStartMs":-5,"truncated":[]}'), kept: true },
    { name: "a list after the pivots named twice, nested deeper", text: reply(`[${pivot()}]`, ',"nodes":[],"nodes":[{"a":{"b":{"c":[1]}}}]}'), kept: true },
    { name: "white space after the pivots", text: reply(`[${pivot()}]`, ', "nodes":[]}'), kept: false },
    { name: "pivots repeated later under an escaped name", text: reply(`[${pivot()}]`, `,"\\u0070ivots":[]}`), kept: false },
    { name: "an escaped member name in the head", text: reply("[]", TAIL, HEAD.replace('"truncated":false', '"\\u0074runcated":false')), kept: false },
    { name: "a __proto__ member after the pivots", text: reply(`[${pivot()}]`, ',"__proto__":{"chunkCount":3}}'), kept: false },
    { name: "pivots that are null", text: reply("null"), kept: false },
    { name: "no pivots member", text: HEAD.slice(0, -1) + "}", kept: false },
    { name: "a truncated reply (it ends the scan)", text: reply(`[${pivot()}]`, TAIL, HEAD.replace('"truncated":false', '"truncated":true')), kept: false },
  ];

  it.each(cases)("$name", ({ text, kept, spelling }) => {
    const { parsed, carried, ordinary, fast } = bothRequests(text);
    expect(carried !== null).toBe(kept);
    if (carried) {
      // Every other member is read as JSON.parse reads it, in the same order.
      const { pivots: _pivots, ...rest } = parsed;
      expect(Object.keys(carried.reply)).toEqual(Object.keys(rest));
      expect(carried.reply).toEqual(rest);
    }
    // What the backend reads: the same values; the page's correctly rounded reading stands for the backend's.
    expect(JSON.stringify(JSON.parse(fast))).toBe(ordinary);
    if (spelling) expect(fast).not.toBe(ordinary);
    else expect(fast).toBe(ordinary);
  });

  it("falls back whole on replies that are not JSON, as parsing them fails", () => {
    const broken = [
      ',"segments":[{"a":1},]}', ",}", "}}", ',"segments":[{"a":01}]}', ',"segments":[{"a":"\u0001"}]}', ',"segments":[{"a":"\\x"}]}',
      ',"segments":[{"a":1}]', ',"segments":[{"a":1}]}]', ',"se\u0001gments":[]}',
    ];
    for (const text of [...broken.map((tail) => reply("[]", tail)), `${HEAD}"pivots":[]`, reply(`[${pivot()},]`)]) {
      expect(carryReply(text)).toBeNull();
      expect(() => JSON.parse(text)).toThrow();
    }
  });
});
