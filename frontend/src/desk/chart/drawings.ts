// The drawing objects of the main chart as pure functions: their record, the
// stored form read back, the edit history with undo and redo, duplicating,
// snapping a pointer to a bar's prices, hit-testing and moving by drag.
import type { Bar } from "./bars";
import { giveUniqueIds } from "./storedIds";
import type { DrawingTool, ShapeKind } from "../../wire/records";

export type { DrawingTool, ShapeKind };
export const DRAWING_TOOLS: readonly DrawingTool[] = ["select", "hline", "vline", "trend", "rect", "fib", "measure", "text"];
export const TWO_POINT_KINDS: readonly ShapeKind[] = ["trend", "rect", "fib", "measure"];
export const DRAWING_COLORS = ["#64748b", "#2563eb", "#16a34a", "#ef4444", "#f97316", "#a855f7"] as const;
/** The object menu's colours. */
export const MENU_COLORS = ["#2563eb", "#16a34a", "#ef4444", "#f97316", "#a855f7"] as const;
export const HISTORY_LIMIT = 80;
export const SHAPE_LIMIT = 500;

export interface ShapePoint {
  timeMs: number;
  price: number;
}

/** Members every object may carry; layers other than the desk's own set the presentation ones. */
export interface ShapeCommon {
  id: number;
  color: string;
  locked?: boolean;
  label?: string;
  dashed?: boolean;
  lineWidth?: number;
  opacity?: number;
  showEndpoints?: boolean;
  minPixelsPerBar?: number;
  fillOpacity?: number;
  presentation?: "marker";
  pixelOffsetX?: number;
  pixelOffsetY?: number;
  fontSize?: number;
  textAlign?: "left" | "center" | "right";
  actionId?: string;
}

export type Shape = ShapeCommon &
  (
    | { kind: "hline"; price: number }
    | { kind: "vline"; timeMs: number }
    | { kind: "trend" | "rect" | "fib" | "measure"; a: ShapePoint; b: ShapePoint }
    | { kind: "text"; timeMs: number; price: number; text: string }
  );

export type TwoPointShape = Extract<Shape, { a: ShapePoint }>;
export type NewShape = Shape extends infer S ? (S extends Shape ? Omit<S, "id"> : never) : never;

export const isTwoPoint = (s: Shape): s is TwoPointShape => "a" in s && "b" in s;

// ---- numbers and texts ----

export const roundTo = (v: number, digits: number) => {
  const f = Math.pow(10, digits);
  return Math.round(v * f) / f;
};
const pad2 = (n: number) => String(n).padStart(2, "0");
/** "YYYY-MM-DD HH:mm" in UTC. */
export function minuteLabel(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}`;
}

export const nextShapeId = (shapes: readonly Shape[]) => shapes.reduce((m, s) => Math.max(m, s.id), 0) + 1;

// ---- the stored form ----

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const point = (v: unknown): ShapePoint | null => (isObj(v) && num(v.timeMs) && num(v.price) ? { timeMs: v.timeMs, price: v.price } : null);

/**
 * Reads the stored list. Objects of an unknown kind or without finite
 * coordinates are dropped; ids are made unique; every member a save writes
 * (labels, a rectangle's fill and line width, the lock) comes back.
 */
export function normalizeShapes(raw: unknown): Shape[] {
  if (!Array.isArray(raw)) return [];
  const out: { item: Shape; storedId: unknown }[] = [];
  for (const r of raw) {
    if (out.length >= SHAPE_LIMIT) break;
    if (!isObj(r)) continue;
    const color = typeof r.color === "string" && r.color ? r.color.slice(0, 32) : "#3b82f6";
    const common: ShapeCommon = { id: 0, color };
    if (r.locked === true) common.locked = true;
    const label = typeof r.label === "string" ? r.label.slice(0, 120) : undefined;
    let shape: Shape | null = null;
    switch (r.kind) {
      case "hline":
        if (num(r.price)) shape = { ...common, kind: "hline", price: r.price, ...(label !== undefined && { label }) };
        break;
      case "vline":
        if (num(r.timeMs)) shape = { ...common, kind: "vline", timeMs: r.timeMs, ...(label !== undefined && { label }) };
        break;
      case "trend":
      case "rect":
      case "fib":
      case "measure": {
        const a = point(r.a);
        const b = point(r.b);
        if (!a || !b) break;
        shape = { ...common, kind: r.kind, a, b };
        if (r.kind === "rect") {
          if (num(r.fillOpacity)) shape.fillOpacity = r.fillOpacity;
          if (num(r.lineWidth)) shape.lineWidth = r.lineWidth;
          if (label !== undefined) shape.label = label;
        }
        break;
      }
      case "text":
        if (num(r.timeMs) && num(r.price) && typeof r.text === "string") {
          shape = { ...common, kind: "text", timeMs: r.timeMs, price: r.price, text: r.text.slice(0, 200) };
        }
        break;
    }
    if (shape) out.push({ item: shape, storedId: r.id });
  }
  giveUniqueIds(out);
  return out.map((o) => o.item);
}

// ---- history ----

export interface HistoryStep {
  before: Shape[];
  after: Shape[];
}

export interface DrawingHistory {
  shapes: Shape[];
  undo: HistoryStep[];
  redo: HistoryStep[];
}

const sameList = (a: readonly Shape[], b: readonly Shape[]) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** One undo step from `before` to `after` when the list really changed; the redo stack empties. */
export function recordChange(h: DrawingHistory, after: Shape[], before: Shape[] = h.shapes): DrawingHistory {
  if (sameList(before, after)) return after === h.shapes ? h : { ...h, shapes: after };
  const undo = [...h.undo, { before, after }].slice(-HISTORY_LIMIT);
  return { shapes: after, undo, redo: [] };
}

export function undoDrawing(h: DrawingHistory): DrawingHistory {
  const step = h.undo[h.undo.length - 1];
  if (!step) return h;
  return { shapes: step.before, undo: h.undo.slice(0, -1), redo: [...h.redo, step].slice(-HISTORY_LIMIT) };
}

export function redoDrawing(h: DrawingHistory): DrawingHistory {
  const step = h.redo[h.redo.length - 1];
  if (!step) return h;
  return { shapes: step.after, redo: h.redo.slice(0, -1), undo: [...h.undo, step].slice(-HISTORY_LIMIT) };
}

export const replaceShape = (shapes: readonly Shape[], s: Shape): Shape[] => shapes.map((o) => (o.id === s.id ? s : o));

// ---- duplicate ----

/** One bar interval of the shown bars: the last positive difference of two neighbours, else a minute. */
export function barInterval(bars: readonly Bar[]): number {
  for (let i = bars.length - 1; i > 0; i--) {
    const d = bars[i].timeMs - bars[i - 1].timeMs;
    if (d > 0) return d;
  }
  return 60_000;
}

/** The price step of a copy: 20 ticks or 1.5 % of the bars' high–low range, whichever is larger. */
export function duplicatePriceStep(bars: readonly Bar[], digits: number): number {
  const tick = Math.pow(10, -digits);
  if (!bars.length) return 20 * tick;
  let hi = -Infinity;
  let lo = Infinity;
  for (const b of bars) {
    hi = Math.max(hi, b.high);
    lo = Math.min(lo, b.low);
  }
  return Math.max(20 * tick, (hi - lo) * 0.015);
}

export function duplicateShape(s: Shape, id: number, bars: readonly Bar[], digits: number): Shape {
  const dt = barInterval(bars);
  const dp = duplicatePriceStep(bars, digits);
  const copy = { ...s, id, locked: false } as Shape;
  delete copy.locked;
  const shift = (p: ShapePoint) => ({ timeMs: p.timeMs + dt, price: roundTo(p.price + dp, digits) });
  switch (copy.kind) {
    case "hline":
      return { ...copy, price: roundTo(copy.price + dp, digits) };
    case "vline":
      return { ...copy, timeMs: copy.timeMs + dt };
    case "text":
      return { ...copy, timeMs: copy.timeMs + dt, price: roundTo(copy.price + dp, digits) };
    default:
      return { ...copy, a: shift(copy.a), b: shift(copy.b) };
  }
}

// ---- creation ----

/** The object a click makes with a one-point tool ("text" needs its text). */
export function onePointShape(tool: "hline" | "vline", p: ShapePoint, color: string, digits: number): NewShape {
  return tool === "hline"
    ? { kind: "hline", price: p.price, color, label: p.price.toFixed(digits) }
    : { kind: "vline", timeMs: p.timeMs, color, label: minuteLabel(p.timeMs) };
}

export function twoPointShape(tool: TwoPointShape["kind"], a: ShapePoint, b: ShapePoint, color: string): NewShape {
  return tool === "rect" ? { kind: "rect", a, b, color, fillOpacity: 0.14, lineWidth: 1.4 } : { kind: tool, a, b, color };
}

// ---- snapping ----

export type SnapLevel = "H" | "L" | "O" | "C";
export interface Snap {
  index: number;
  price: number;
  level: SnapLevel;
}

/**
 * The bar price a pointer snaps to: among the bars within two of `index`,
 * highs and lows within 8 px and opens and closes within 5 px of the
 * pointer's y; the nearest wins, highs and lows first within half a pixel.
 */
export function snapToBars(bars: readonly Bar[], index: number, pointerY: number, yOf: (price: number) => number | null): Snap | null {
  let best: (Snap & { d: number; prio: number }) | null = null;
  for (let i = Math.max(0, index - 2); i <= Math.min(bars.length - 1, index + 2); i++) {
    const b = bars[i];
    const cands: [SnapLevel, number, number, number][] = [
      ["H", b.high, 8, 0],
      ["L", b.low, 8, 0],
      ["O", b.open, 5, 1],
      ["C", b.close, 5, 1],
    ];
    for (const [level, price, reach, prio] of cands) {
      const y = yOf(price);
      if (y === null) continue;
      const d = Math.abs(y - pointerY);
      if (d > reach) continue;
      const better = !best || d < best.d - 0.5 || (Math.abs(d - best.d) <= 0.5 && (prio < best.prio || (prio === best.prio && d < best.d)));
      if (better) best = { index: i, price, level, d, prio };
    }
  }
  return best && { index: best.index, price: best.price, level: best.level };
}

// ---- hit-testing ----

export interface XY {
  x: number;
  y: number;
}
/** Screen positions of times and prices; null when the value has no place on the chart. */
export interface ChartMapping {
  x(timeMs: number): number | null;
  y(price: number): number | null;
  width: number;
  height: number;
}

export const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1];
export const FIB_MIN_WIDTH = 280;
export const HIT_PX = 10;
export const HANDLE_PX = 9;

export function segmentDistance(p: XY, a: XY, b: XY): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len = dx * dx + dy * dy;
  const t = len === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

const at = (m: ChartMapping, p: ShapePoint): XY | null => {
  const x = m.x(p.timeMs);
  const y = m.y(p.price);
  return x === null || y === null ? null : { x, y };
};

/** The price of each Fibonacci level, measured down from the higher point. */
export function fibPrices(a: ShapePoint, b: ShapePoint): number[] {
  const hi = Math.max(a.price, b.price);
  const lo = Math.min(a.price, b.price);
  return FIB_LEVELS.map((l) => hi - (hi - lo) * l);
}

/** The pointer's distance to an object in pixels (Infinity when it cannot be placed). */
export function shapeDistance(s: Shape, p: XY, m: ChartMapping): number {
  switch (s.kind) {
    case "hline": {
      const y = m.y(s.price);
      return y === null ? Infinity : Math.abs(p.y - y);
    }
    case "vline": {
      const x = m.x(s.timeMs);
      return x === null ? Infinity : Math.abs(p.x - x);
    }
    case "text": {
      const q = at(m, s);
      return q ? Math.hypot(p.x - q.x, p.y - q.y) : Infinity;
    }
    case "trend":
    case "measure": {
      const a = at(m, s.a);
      const b = at(m, s.b);
      return a && b ? segmentDistance(p, a, b) : Infinity;
    }
    case "rect": {
      const a = at(m, s.a);
      const b = at(m, s.b);
      if (!a || !b) return Infinity;
      const [l, r, t, bo] = [Math.min(a.x, b.x), Math.max(a.x, b.x), Math.min(a.y, b.y), Math.max(a.y, b.y)];
      const inside = p.x >= l && p.x <= r && p.y >= t && p.y <= bo;
      if (inside) return Math.min(p.x - l, r - p.x, p.y - t, bo - p.y, 8);
      const edges: [XY, XY][] = [
        [{ x: l, y: t }, { x: r, y: t }],
        [{ x: r, y: t }, { x: r, y: bo }],
        [{ x: r, y: bo }, { x: l, y: bo }],
        [{ x: l, y: bo }, { x: l, y: t }],
      ];
      return Math.min(...edges.map(([u, v]) => segmentDistance(p, u, v)));
    }
    case "fib": {
      const a = at(m, s.a);
      const b = at(m, s.b);
      if (!a || !b) return Infinity;
      const left = Math.min(a.x, b.x);
      const right = Math.max(a.x, b.x);
      if (p.x < left - 8 || p.x > right + FIB_MIN_WIDTH + 8) return Infinity;
      let d = Infinity;
      for (const price of fibPrices(s.a, s.b)) {
        const y = m.y(price);
        if (y !== null) d = Math.min(d, Math.abs(p.y - y));
      }
      return d;
    }
  }
}

/** The object under the pointer: the nearest within 10 px, the later one on a tie. */
export function hitShape(shapes: readonly Shape[], p: XY, m: ChartMapping, reach = HIT_PX): Shape | null {
  let best: Shape | null = null;
  let bestD = Infinity;
  for (let i = shapes.length - 1; i >= 0; i--) {
    const d = shapeDistance(shapes[i], p, m);
    if (d <= reach && d < bestD) {
      best = shapes[i];
      bestD = d;
    }
  }
  return best;
}

// ---- dragging ----

export type DragHandle = "a" | "b" | "body";

/** What a press on an object grabs: an end point within 9 px, a text's anchor, else the body. */
export function grabHandle(s: Shape, p: XY, m: ChartMapping): DragHandle {
  if (isTwoPoint(s)) {
    for (const h of ["a", "b"] as const) {
      const q = at(m, s[h]);
      if (q && Math.hypot(p.x - q.x, p.y - q.y) <= HANDLE_PX) return h;
    }
  }
  return "body";
}

const NUMBER_START = /^[-+]?\d/;

/** A moved horizontal line's label follows the price when it was a price; a vertical line's takes the new time. */
function followLabel(s: Shape, digits: number): Shape {
  if (s.kind === "hline" && s.label !== undefined) {
    const price = s.price.toFixed(digits);
    if (s.label.startsWith("H ")) return { ...s, label: "H " + price };
    if (NUMBER_START.test(s.label)) return { ...s, label: price };
  }
  if (s.kind === "vline" && s.label) return { ...s, label: minuteLabel(s.timeMs) };
  return s;
}

/** The object moved from its start by the pointer's time and price difference, or with one handle on a point. */
export function dragShape(start: Shape, handle: DragHandle, from: ShapePoint, to: ShapePoint, digits: number): Shape {
  if (handle !== "body" && isTwoPoint(start)) return { ...start, [handle]: { timeMs: to.timeMs, price: roundTo(to.price, digits) } };
  const dt = to.timeMs - from.timeMs;
  const dp = to.price - from.price;
  const move = (q: ShapePoint) => ({ timeMs: q.timeMs + dt, price: roundTo(q.price + dp, digits) });
  switch (start.kind) {
    case "hline":
      return followLabel({ ...start, price: roundTo(start.price + dp, digits) }, digits);
    case "vline":
      return followLabel({ ...start, timeMs: start.timeMs + dt }, digits);
    case "text":
      return { ...start, ...move(start) };
    default:
      return { ...start, a: move(start.a), b: move(start.b) };
  }
}

// ---- texts ----

export const SHAPE_LETTER: Record<ShapeKind, string> = { hline: "H", vline: "V", trend: "T", rect: "R", text: "A", fib: "F", measure: "M" };

/** The measuring tool's text: signed difference, signed percentage of the first price and the bar count. */
export function measureText(a: ShapePoint, b: ShapePoint, digits: number, barsBetween: number | null): string {
  const diff = b.price - a.price;
  const sign = (v: number) => (v > 0 ? "+" : v < 0 ? "-" : "");
  const pct = a.price !== 0 ? (diff / a.price) * 100 : 0;
  let out = `${sign(diff)}${Math.abs(diff).toFixed(digits)} (${sign(pct)}${Math.abs(pct).toFixed(2)}%)`;
  if (barsBetween !== null) out += ` · ${barsBetween}K`;
  return out;
}

/** A time's position in the shown bars as a fractional index (outside them, by the bar interval). */
export function fractionalIndex(bars: readonly { timeMs: number }[], timeMs: number): number | null {
  const n = bars.length;
  if (!n) return null;
  const step = barInterval(bars as readonly Bar[]);
  if (timeMs <= bars[0].timeMs) return (timeMs - bars[0].timeMs) / step;
  if (timeMs >= bars[n - 1].timeMs) return n - 1 + (timeMs - bars[n - 1].timeMs) / step;
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].timeMs <= timeMs) lo = mid;
    else hi = mid;
  }
  const span = bars[hi].timeMs - bars[lo].timeMs;
  return lo + (span > 0 ? (timeMs - bars[lo].timeMs) / span : 0);
}
