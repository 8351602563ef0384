// The global scan's chunk replies and requests as JSON text. A long scan hands
// thousands of pivots from reply to request, and only the last reply is shown,
// so when a reply that continues the scan has its pivots in the plain form the
// backend writes, they stay the reply's own text and are spliced into the next
// request instead of being parsed into objects and written again; the rest of
// the reply is parsed as usual. A reply in any other form, or one that ends
// the scan, is read whole the ordinary way. (Checking the members after the
// pivots with a regular grammar instead of parsing them is quicker in V8 but
// hundreds of times slower in WebKit's engine, which runs the desktop window.)
//
// What a spliced request may differ in from writing the parsed reply again:
// only the spelling of a pivot's `price` and `strengthAtr` (the backend writes
// 1000 as "1000.0", and its shortest digits are not checked against the
// page's). Those are plain decimals in the range of normal doubles, which the
// page and the backend both read correctly rounded, so both read the same
// value from either spelling. Everything else is checked to be spelled as
// JSON.stringify spells it: no white space, strings without escapes, control
// characters or surrogates, integers of at most 15 digits (exact as doubles),
// the backend's eight pivot keys in its order and nothing else.
import type { Bar } from "../chart/bars";

/** The global structure of a history as the backend answers it. */
export interface GlobalStructureReply {
  projectId: number;
  cursorIndex: number;
  granularity: string;
  ruleSet: string;
  dataRevision: string;
  sourceStartMs: number;
  sourceEndExclusiveMs: number;
  visibleEndExclusiveMs: number;
  scannedBarCount: number;
  chunkCount: number;
  truncated: boolean;
  pivots: unknown[];
  [key: string]: unknown;
}

const STRING = String.raw`"[^"\\\u0000-\u001f\ud800-\udfff]*"`;
const INTEGER = String.raw`(?:0|-?[1-9]\d{0,14})`;
// A decimal within about 1e-129 .. 1e114, never negative zero (which JSON.stringify writes as 0).
const DECIMAL = String.raw`(?!-0(?:\.0+)?(?:[eE][+-]?\d+)?[,}])-?(?:0|[1-9]\d{0,14})(?:\.\d{1,30})?(?:[eE][+-]?\d{1,2})?`;
const PIVOT = new RegExp(
  String.raw`\{"id":${STRING},"scale":${STRING},"timeMs":${INTEGER},"price":${DECIMAL},"kind":${STRING},"state":${STRING},"confirmedAtMs":(?:${INTEGER}|null),"strengthAtr":${DECIMAL}\}`,
  "y",
);
// Members before the pivots: keys and scalar values only, strings without quotes or escapes inside.
const FLAT_HEAD = /^\{(?:"[^"\\]*":(?:"[^"\\]*"|[-+.\deE]+|true|false|null),)*$/;
const PIVOTS_KEY = '"pivots":';

/** The end of a pivot array in the plain form that starts at `start`, or -1. */
function plainPivotsEnd(text: string, start: number): number {
  if (text.charCodeAt(start) !== 0x5b) return -1;
  let i = start + 1;
  if (text.charCodeAt(i) === 0x5d) return i + 1;
  for (;;) {
    PIVOT.lastIndex = i;
    if (!PIVOT.test(text)) return -1;
    i = PIVOT.lastIndex;
    const c = text.charCodeAt(i);
    if (c === 0x5d) return i + 1;
    if (c !== 0x2c) return -1;
    i++;
  }
}

const parseObject = (text: string): Record<string, unknown> | null => {
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
};

/** A chunk reply that continues the scan: every member but the pivots parsed, the pivots as their JSON text. */
export interface CarriedReply {
  reply: GlobalStructureReply;
  pivotsText: string;
}

/**
 * Reads a reply that the scan hands on, keeping its pivots as text; null when the reply is not in the plain
 * form, cannot be read, or says it is truncated (then it ends the scan and is read whole).
 */
export function carryReply(text: string): CarriedReply | null {
  const key = text.indexOf(PIVOTS_KEY);
  if (key < 1) return null;
  const head = text.slice(0, key);
  if (!FLAT_HEAD.test(head)) return null;
  const start = key + PIVOTS_KEY.length;
  const end = plainPivotsEnd(text, start);
  if (end < 0) return null;
  const before = parseObject(head.length === 1 ? "{}" : head.slice(0, -1) + "}");
  if (!before || before.truncated === true) return null;
  const next = text.charCodeAt(end);
  const rest = next === 0x2c && text.charCodeAt(end + 1) === 0x22 ? "{" + text.slice(end + 1) : next === 0x7d && end + 1 === text.length ? "{}" : "";
  const after = parseObject(rest);
  // A later member of the same name would be the one that counts; "__proto__" would not be copied as a member.
  if (!after || Object.hasOwn(after, "pivots") || Object.hasOwn(after, "__proto__")) return null;
  return { reply: Object.assign(before, after) as GlobalStructureReply, pivotsText: text.slice(start, end) };
}

// ---- the request ----

const barOf = (b: Bar) => ({ timeMs: Math.trunc(b.timeMs), open: b.open, high: b.high, low: b.low, close: b.close, tickCount: Math.max(0, Math.trunc(b.tickCount)) });

/** A chunk's bars as the request carries them: times truncated to integers, tick counts to non-negative integers. */
export const requestBars = (bars: readonly Bar[]) => bars.map(barOf);

const LAST_TWO = '"priorPivots":[],"bars":[]}';

/**
 * The request text of `fields` (every member but the last two) followed by `priorPivots` and `bars`, each
 * given as JSON text: JSON.stringify of the whole request when those texts are JSON.stringify's own.
 */
export function chunkRequestText(fields: Record<string, unknown>, priorPivotsText: string, barsText: string): string {
  const head = JSON.stringify({ ...fields, priorPivots: [], bars: [] });
  if (!head.endsWith(LAST_TWO)) throw new Error("a chunk request ends with its prior pivots and bars");
  return `${head.slice(0, -LAST_TWO.length)}"priorPivots":${priorPivotsText},"bars":${barsText}}`;
}
