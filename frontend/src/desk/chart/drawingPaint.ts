// Painting the drawing objects, the selected object's handles and the active
// tool's preview on the chart's canvas.
import {
  FIB_LEVELS,
  FIB_MIN_WIDTH,
  fibPrices,

  measureText,
  minuteLabel,
  type ChartMapping,
  type DrawingTool,
  type Shape,
  type ShapePoint,
  type XY,
} from "./drawings";
import { drawingTexts } from "../../i18n/drawings";
import { placeLabels, type Box } from "./labelPlacement";

export interface PaintMapping extends ChartMapping {
  /** Pixels between two bars (objects with minPixelsPerBar hide below it). */
  barSpacing: number;
  /** The shown bar index of a time, null when it is not a shown bar's time. */
  barIndex(timeMs: number): number | null;
}

export interface ToolPreview {
  tool: DrawingTool;
  pointer: ShapePoint | null;
  anchor: ShapePoint | null;
  color: string;
  digits: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const FONT = "11px sans-serif";

const LABEL_HEIGHT = 16;

/** The box of a label whose bottom edge is at `y`, starting at `x` or centred on it. */
export function labelBox(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, align: "left" | "center" = "left"): Box {
  ctx.save();
  ctx.font = FONT;
  const w = ctx.measureText(text).width + 8;
  ctx.restore();
  const left = align === "center" ? x - w / 2 : x;
  return { left, top: y - LABEL_HEIGHT, right: left + w, bottom: y };
}

/** A text in a framed, nearly opaque box on the pane's background. */
export function paintLabel(ctx: CanvasRenderingContext2D, text: string, box: Box, color: string, background = "#ffffff"): void {
  const w = box.right - box.left;
  const h = box.bottom - box.top;
  ctx.save();
  ctx.font = FONT;
  ctx.globalAlpha = 0.88;
  ctx.fillStyle = background;
  ctx.fillRect(box.left, box.top, w, h);
  ctx.globalAlpha = 1;
  ctx.strokeStyle = color;
  ctx.lineWidth = 1;
  ctx.setLineDash([]);
  ctx.strokeRect(box.left + 0.5, box.top + 0.5, w - 1, h - 1);
  ctx.fillStyle = color;
  ctx.textBaseline = "middle";
  ctx.fillText(text, box.left + 4, box.top + h / 2);
  ctx.restore();
}

function boxedLabel(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, color: string, align: "left" | "center" = "left"): void {
  paintLabel(ctx, text, labelBox(ctx, text, x, y, align), color);
}

/** A label held back until every object is painted, so that all labels can be placed together. */
export interface PendingLabel {
  text: string;
  box: Box;
  color: string;
  /** The user's own object: its label stays where the user put the object. */
  fixed: boolean;
}

/** How far an analysis label may move from its object before it is left out rather than drift off. */
const STRUCTURE_LABEL_SHIFT = 3 * LABEL_HEIGHT;

/**
 * Paints the held-back labels so that none covers another or a box in `taken`: the user's stay
 * put, the analysis labels (newest first) slide up past what they would cover or are left out.
 * Answers the boxes painted.
 */
export function paintLabels(ctx: CanvasRenderingContext2D, labels: readonly PendingLabel[], taken: readonly Box[], area: Box, background?: string): Box[] {
  const order = [...labels.filter((l) => l.fixed), ...labels.filter((l) => !l.fixed).reverse()];
  const places = placeLabels(
    order.map((l) => ({ box: l.box, away: "up" as const, fixed: l.fixed, maxShift: STRUCTURE_LABEL_SHIFT })),
    taken,
    area,
  );
  const out: Box[] = [];
  order.forEach((l, i) => {
    const box = places[i];
    if (!box) return;
    paintLabel(ctx, l.text, box, l.color, background);
    out.push(box);
  });
  return out;
}

function line(ctx: CanvasRenderingContext2D, a: XY, b: XY, dash: number[]): void {
  ctx.setLineDash(dash);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
}

function dot(ctx: CanvasRenderingContext2D, p: XY, r: number): void {
  ctx.beginPath();
  ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
  ctx.fill();
}

const pt = (m: ChartMapping, p: ShapePoint): XY | null => {
  const x = m.x(p.timeMs);
  const y = m.y(p.price);
  return x === null || y === null ? null : { x, y };
};

function barsBetween(m: PaintMapping, a: ShapePoint, b: ShapePoint): number | null {
  const i = m.barIndex(a.timeMs);
  const j = m.barIndex(b.timeMs);
  return i === null || j === null ? null : Math.abs(j - i);
}

function paintFib(ctx: CanvasRenderingContext2D, m: ChartMapping, a: ShapePoint, b: ShapePoint, digits: number, color: string, levels = FIB_LEVELS): void {
  const pa = pt(m, a);
  const pb = pt(m, b);
  if (!pa || !pb) return;
  const left = Math.min(pa.x, pb.x);
  const width = Math.max(Math.abs(pb.x - pa.x), FIB_MIN_WIDTH);
  const prices = fibPrices(a, b);
  FIB_LEVELS.forEach((level, k) => {
    if (!levels.includes(level)) return;
    const y = m.y(prices[k]);
    if (y === null) return;
    line(ctx, { x: left, y }, { x: left + width, y }, [4, 3]);
    ctx.save();
    ctx.font = FONT;
    ctx.fillStyle = color;
    ctx.fillText(`${(level * 100).toFixed(1)}% ${prices[k].toFixed(digits)}`, left + 4, y - 3);
    ctx.restore();
  });
}

/**
 * Paints one object; `selected` adds the wider line and the handles. With `labels` the object's
 * label is held back there instead of painted (see paintLabels).
 */
export function paintShape(ctx: CanvasRenderingContext2D, s: Shape, m: PaintMapping, digits: number, selected: boolean, labels?: PendingLabel[]): void {
  if (typeof s.minPixelsPerBar === "number" && m.barSpacing < s.minPixelsPerBar) return;
  const label = (ctx: CanvasRenderingContext2D, text: string, x: number, y: number, color: string, align: "left" | "center" = "left") => {
    if (labels) labels.push({ text, box: labelBox(ctx, text, x, y, align), color, fixed: !s.locked });
    else paintLabel(ctx, text, labelBox(ctx, text, x, y, align), color);
  };
  ctx.save();
  ctx.strokeStyle = s.color;
  ctx.fillStyle = s.color;
  ctx.lineWidth = selected ? 2 : (s.lineWidth ?? 1.4);
  ctx.globalAlpha = selected ? 0.95 : clamp(s.opacity ?? 1, 0.08, 1);
  const handles: XY[] = [];
  switch (s.kind) {
    case "hline": {
      const y = m.y(s.price);
      if (y === null) break;
      line(ctx, { x: 0, y }, { x: m.width, y }, [6, 4]);
      const text = [s.label, selected ? drawingTexts.selected : ""].filter(Boolean).join(" ");
      if (text) label(ctx, text, 6, y - 2, s.color);
      break;
    }
    case "vline": {
      const x = m.x(s.timeMs);
      if (x === null) break;
      line(ctx, { x, y: 0 }, { x, y: m.height }, [4, 4]);
      if (s.label) label(ctx, s.label, x + 4, 20, s.color);
      break;
    }
    case "trend":
    case "measure": {
      const a = pt(m, s.a);
      const b = pt(m, s.b);
      if (!a || !b) break;
      line(ctx, a, b, s.kind === "measure" || s.dashed ? [6, 4] : []);
      if (s.showEndpoints !== false) {
        dot(ctx, a, 3);
        dot(ctx, b, 3);
      }
      const text = s.kind === "measure" ? measureText(s.a, s.b, digits, barsBetween(m, s.a, s.b)) : s.label;
      if (text) label(ctx, text, (a.x + b.x) / 2, (a.y + b.y) / 2 - 4, s.color, "center");
      handles.push(a, b);
      break;
    }
    case "rect": {
      const a = pt(m, s.a);
      const b = pt(m, s.b);
      if (!a || !b) break;
      const [x, y, w, h] = [Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y)];
      ctx.save();
      ctx.globalAlpha = clamp(s.fillOpacity ?? 0.12, 0.02, 0.35);
      ctx.fillRect(x, y, w, h);
      ctx.restore();
      ctx.setLineDash(s.dashed ? [6, 4] : []);
      ctx.strokeRect(x, y, w, h);
      if (s.label) label(ctx, s.label, x + 2, y - 2, s.color);
      handles.push(a, b);
      break;
    }
    case "fib":
      paintFib(ctx, m, s.a, s.b, digits, s.color);
      for (const p of [pt(m, s.a), pt(m, s.b)]) if (p) handles.push(p);
      break;
    case "text": {
      const p = pt(m, s);
      if (!p) break;
      if (s.presentation === "marker") {
        const size = clamp(s.fontSize ?? 9, 7, 14);
        ctx.font = `bold ${size}px sans-serif`;
        ctx.textAlign = s.textAlign ?? "center";
        ctx.textBaseline = "middle";
        const x = p.x + (s.pixelOffsetX ?? 0);
        const y = p.y + (s.pixelOffsetY ?? 0);
        ctx.lineWidth = 3;
        ctx.strokeStyle = "#ffffff";
        ctx.strokeText(s.text, x, y);
        ctx.fillText(s.text, x, y);
      } else label(ctx, s.text, p.x, p.y, s.color);
      handles.push(p);
      break;
    }
  }
  if (selected) {
    ctx.globalAlpha = 1;
    ctx.setLineDash([]);
    ctx.lineWidth = 1;
    for (const h of handles) {
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(h.x - 4, h.y - 4, 8, 8);
      ctx.strokeStyle = s.color;
      ctx.strokeRect(h.x - 4, h.y - 4, 8, 8);
    }
  }
  ctx.restore();
}

/** The next object of the active tool, drawn at the pointer. */
export function paintPreview(ctx: CanvasRenderingContext2D, p: ToolPreview, m: PaintMapping): void {
  const { tool, pointer, anchor, color, digits } = p;
  if (tool === "select" || !pointer) return;
  const at = pt(m, pointer);
  if (!at) return;
  const t = drawingTexts.preview;
  ctx.save();
  ctx.strokeStyle = color;
  ctx.fillStyle = color;
  ctx.lineWidth = 1.4;
  ctx.globalAlpha = 0.9;
  if (tool === "hline") {
    line(ctx, { x: 0, y: at.y }, { x: m.width, y: at.y }, [6, 4]);
    boxedLabel(ctx, pointer.price.toFixed(digits), 6, at.y - 2, color);
  } else if (tool === "vline") {
    line(ctx, { x: at.x, y: 0 }, { x: at.x, y: m.height }, [6, 4]);
    boxedLabel(ctx, minuteLabel(pointer.timeMs), at.x + 4, 20, color);
  } else if (tool === "text") {
    dot(ctx, at, 3);
    boxedLabel(ctx, t.text, at.x + 8, at.y - 4, color);
  } else if (!anchor) {
    dot(ctx, at, 3);
    boxedLabel(ctx, tool === "measure" ? t.measureStart : t.start, at.x + 8, at.y - 4, color);
  } else {
    const a = pt(m, anchor);
    if (a) {
      if (tool === "trend") {
        line(ctx, a, at, [6, 4]);
        boxedLabel(ctx, t.end, at.x + 8, at.y - 4, color);
      } else if (tool === "measure") {
        line(ctx, a, at, [6, 4]);
        boxedLabel(ctx, `${measureText(anchor, pointer, digits, barsBetween(m, anchor, pointer))}  ${t.measureEnd}`, at.x + 8, at.y - 4, color);
      } else if (tool === "rect") {
        ctx.save();
        ctx.globalAlpha = 0.16;
        ctx.fillRect(Math.min(a.x, at.x), Math.min(a.y, at.y), Math.abs(at.x - a.x), Math.abs(at.y - a.y));
        ctx.restore();
        ctx.setLineDash([6, 4]);
        ctx.strokeRect(Math.min(a.x, at.x), Math.min(a.y, at.y), Math.abs(at.x - a.x), Math.abs(at.y - a.y));
        boxedLabel(ctx, t.rectEnd, at.x + 8, at.y - 4, color);
      } else if (tool === "fib") {
        paintFib(ctx, m, anchor, pointer, digits, color, [0, 0.382, 0.5, 0.618, 1]);
      }
    }
  }
  ctx.restore();
}

/** The snap badge next to the pointer: "吸附 H". */
export function paintSnapBadge(ctx: CanvasRenderingContext2D, at: XY, level: string, color: string): void {
  boxedLabel(ctx, drawingTexts.snap + level, at.x + 10, at.y + 20, color);
}


/** A dragged order's line and, at the bottom left, its id, price and the desk's preview; red when the price is invalid. */
export function paintOrderDrag(ctx: CanvasRenderingContext2D, m: ChartMapping, title: string, lines: readonly string[], price: number): void {
  const invalid = lines.some((l) => l.startsWith("无效"));
  const color = invalid ? "#ef4444" : "#2563eb";
  const y = m.y(price);
  ctx.save();
  ctx.strokeStyle = color;
  ctx.lineWidth = 2;
  if (y !== null) line(ctx, { x: 0, y }, { x: m.width, y }, [6, 4]);
  const rows = [title, ...lines];
  ctx.font = FONT;
  const w = Math.max(...rows.map((r) => ctx.measureText(r).width)) + 12;
  const h = rows.length * 15 + 8;
  const top = m.height - h - 36;
  ctx.globalAlpha = 0.92;
  ctx.fillStyle = invalid ? "#fef2f2" : "#ffffff";
  ctx.fillRect(8, top, w, h);
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  ctx.lineWidth = 1;
  ctx.strokeRect(8.5, top + 0.5, w - 1, h - 1);
  ctx.fillStyle = color;
  ctx.textBaseline = "top";
  rows.forEach((r, i) => ctx.fillText(r, 14, top + 5 + i * 15));
  ctx.restore();
}
