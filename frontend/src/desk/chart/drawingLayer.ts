// The drawing layer of the main chart: turns presses, moves and right clicks
// on the chart into new objects, drags of the desk's own objects and context
// menu requests, and paints the objects and the active tool's preview.
import type { Bar } from "./bars";
import type { CandleChartAdapter } from "../../components/chart/chartAdapter";
import type { ChartMenuRequest, ChartMenuTarget } from "./chartMenu";
import {
  dragShape,
  fractionalIndex,
  grabHandle,
  hitShape,
  onePointShape,
  roundTo,
  snapToBars,
  TWO_POINT_KINDS,
  twoPointShape,
  type DragHandle,
  type DrawingTool,
  type NewShape,
  type Shape,
  type ShapePoint,
  type Snap,
  type TwoPointShape,
  type XY,
} from "./drawings";
import { paintLabels, paintOrderDrag, paintPreview, paintShape, paintSnapBadge, type PaintMapping, type PendingLabel } from "./drawingPaint";
import type { Box } from "./labelPlacement";
import { drawingTexts } from "../../i18n/drawings";
import { pendingOrderPrice, type AccountOrder, type OverlayLine, type PositionLine } from "./paneModel";
import type { OverlayHitRegion } from "../wave/overlay/model";

export interface ChartDrawingInput {
  shapes: readonly Shape[];
  editableIds: ReadonlySet<number>;
  tool: DrawingTool;
  color: string;
  onToolChange(tool: DrawingTool): void;
  onCreateShape(shape: NewShape): void;
  onUpdateShape(shape: Shape): void;
  onShapeEditEnd(start: Shape, final: Shape): void;
  onContextMenu?(req: ChartMenuRequest): void;
  /** Whether a two-point tool waits for its second point. */
  onAnchorChange?(anchored: boolean): void;
  prompt?(text: string, value: string): string | null;
  /** A pending order's line dragged to a new price (released at least half a tick away). */
  onOrderPriceChange?(order: AccountOrder, price: number): void;
  /** The texts shown while an order's line is dragged; a line beginning "无效" marks the price invalid. */
  orderDragPreview?(order: AccountOrder, price: number): string[];
  /** A click on a read-only object that carries an action (`actionId`). */
  onShapeAction?(shape: Shape): void;
}

/** What the layer reads from its chart. */
export interface LayerHost {
  adapter(): CandleChartAdapter | null;
  /** The shown bars and how many of the chart's bars lie before them. */
  drawn(): readonly Bar[];
  offset(): number;
  digits(): number;
  size(): { width: number; height: number };
  /** The chart's top left in the window. */
  origin(): { left: number; top: number };
  input(): ChartDrawingInput | undefined;
  orders(): readonly AccountOrder[];
  positions(): readonly PositionLine[];
  overlays(): readonly OverlayLine[];
  /** The wave item under a right click (it becomes the wave selection), when the chart shows waves. */
  waveMenuTarget?(xy: XY): OverlayHitRegion | null;
  redraw(): void;
  setCursor(cursor: string): void;
}

interface OrderDrag {
  order: AccountOrder;
  start: number;
  price: number;
}

interface Drag {
  start: Shape;
  handle: DragHandle;
  from: ShapePoint;
  last: Shape;
}

const ORDER_PX = 9;
const OVERLAY_PX = 8;

export class DrawingLayer {
  private anchor: ShapePoint | null = null;
  private pointer: (ShapePoint & { snap: Snap | null; xy: XY }) | null = null;
  private selected: number | null = null;
  private drag: Drag | null = null;
  private orderDrag: OrderDrag | null = null;

  constructor(private readonly host: LayerHost) {}

  // ---- mapping ----

  mapping(): PaintMapping | null {
    const adapter = this.host.adapter();
    const drawn = this.host.drawn();
    if (!adapter) return null;
    const offset = this.host.offset();
    const { width, height } = this.host.size();
    return {
      width,
      height,
      barSpacing: adapter.barSpacing(),
      x: (timeMs) => {
        const i = fractionalIndex(drawn, timeMs);
        return i === null ? null : adapter.xOfLogical(i + offset);
      },
      y: (price) => adapter.yOfPrice(price),
      barIndex: (timeMs) => {
        const i = fractionalIndex(drawn, timeMs);
        return i !== null && Number.isInteger(i) && i >= 0 && i < drawn.length ? i : null;
      },
    };
  }

  /** The bar and price under a point: the nearest bar's time and the price rounded to digits; snapped unless `free`. */
  pointAt(xy: XY, free: boolean): (ShapePoint & { snap: Snap | null; index: number; onBar: boolean }) | null {
    const adapter = this.host.adapter();
    const drawn = this.host.drawn();
    const { height } = this.host.size();
    if (!adapter || !drawn.length || xy.y < 0 || xy.y > height) return null;
    const logical = adapter.logicalAt(xy.x);
    const price = adapter.priceAt(xy.y);
    if (logical === null || price === null || !Number.isFinite(price)) return null;
    const raw = Math.round(logical - this.host.offset());
    const index = Math.max(0, Math.min(drawn.length - 1, raw));
    const onBar = raw === index;
    const digits = this.host.digits();
    const snap = free ? null : snapToBars(drawn, index, xy.y, (p) => adapter.yOfPrice(p));
    if (snap) return { timeMs: drawn[snap.index].timeMs, price: roundTo(snap.price, digits), snap, index: snap.index, onBar };
    return { timeMs: drawn[index].timeMs, price: roundTo(price, digits), snap: null, index, onBar };
  }

  private editable(s: Shape): boolean {
    return !!this.host.input()?.editableIds.has(s.id);
  }

  private setAnchor(a: ShapePoint | null): void {
    this.anchor = a;
    this.host.input()?.onAnchorChange?.(a !== null);
  }

  /** A tool change clears the anchor, the hover point and (unless back to select) the selection. */
  toolChanged(tool: DrawingTool): void {
    this.setAnchor(null);
    this.pointer = null;
    if (tool !== "select") this.selected = null;
    this.host.redraw();
  }

  /** A selected object that left the list is no longer selected. */
  shapesChanged(shapes: readonly Shape[]): void {
    if (this.selected !== null && !shapes.some((s) => s.id === this.selected)) this.selected = null;
    this.host.redraw();
  }

  // ---- events ----

  /** A left press; returns true when the layer takes it (the chart must not scroll). */
  press(xy: XY, alt: boolean): boolean {
    const input = this.host.input();
    if (!input) return false;
    if (input.tool !== "select") {
      this.create(input, xy, alt);
      return true;
    }
    const m = this.mapping();
    if (!m) return false;
    const order = input.onOrderPriceChange ? this.orderLineAt(xy) : null;
    if (order) {
      this.orderDrag = { order: order.order, start: order.price, price: order.price };
      this.host.setCursor("ns-resize");
      this.host.redraw();
      return true;
    }
    const own = input.shapes.filter((s) => this.editable(s) && !s.locked);
    const hit = hitShape(own, xy, m);
    if (!hit) {
      const action = this.actionAt(input, xy);
      if (action) {
        input.onShapeAction?.(action);
        return true;
      }
      if (this.selected !== null) {
        this.selected = null;
        this.host.redraw();
      }
      return false;
    }
    const handle = grabHandle(hit, xy, m);
    const from = this.pointAt(xy, true);
    if (!from) return false;
    this.selected = hit.id;
    this.drag = { start: hit, handle, from, last: hit };
    this.host.setCursor(handle === "body" ? "move" : "crosshair");
    this.host.redraw();
    return true;
  }

  private create(input: ChartDrawingInput, xy: XY, alt: boolean): void {
    const p = this.pointAt(xy, alt);
    if (!p) return;
    const point = { timeMs: p.timeMs, price: p.price };
    const tool = input.tool;
    if (tool === "hline" || tool === "vline") input.onCreateShape(onePointShape(tool, point, input.color, this.host.digits()));
    else if (tool === "text") {
      const answer = (input.prompt ?? ((t, v) => window.prompt(t, v)))(drawingTexts.textPrompt, drawingTexts.textDefault);
      if (answer !== null && answer.trim()) input.onCreateShape({ kind: "text", timeMs: point.timeMs, price: point.price, text: answer.trim(), color: input.color });
    } else if ((TWO_POINT_KINDS as readonly DrawingTool[]).includes(tool)) {
      if (!this.anchor) this.setAnchor(point);
      else {
        input.onCreateShape(twoPointShape(tool as TwoPointShape["kind"], this.anchor, point, input.color));
        this.setAnchor(null);
      }
    }
    this.host.redraw();
  }

  /** Pointer moves over the chart (and over the window while a drag runs). */
  move(xy: XY, alt: boolean): void {
    const input = this.host.input();
    if (!input) return;
    if (this.orderDrag) {
      const price = this.host.adapter()?.priceAt(xy.y);
      if (typeof price === "number" && Number.isFinite(price)) this.orderDrag.price = price;
      this.host.redraw();
      return;
    }
    if (this.drag) {
      const free = this.drag.handle === "body" || alt;
      const to = this.pointAt(xy, free);
      if (!to) return;
      const next = dragShape(this.drag.start, this.drag.handle, this.drag.from, to, this.host.digits());
      this.drag.last = next;
      input.onUpdateShape(next);
      return;
    }
    if (input.tool !== "select") {
      const p = this.pointAt(xy, alt);
      this.pointer = p && { timeMs: p.timeMs, price: p.price, snap: p.snap, xy };
      this.host.redraw();
      return;
    }
    const m = this.mapping();
    const own = input.shapes.filter((s) => this.editable(s) && !s.locked);
    const hit = m ? hitShape(own, xy, m) : null;
    this.host.setCursor(hit && m ? (grabHandle(hit, xy, m) === "body" ? "move" : "crosshair") : this.actionAt(input, xy) ? "pointer" : "");
  }

  /** The read-only object with an action under the pointer, when the desk listens for actions. */
  private actionAt(input: ChartDrawingInput, xy: XY): Shape | null {
    const m = this.mapping();
    if (!m || !input.onShapeAction) return null;
    const active = input.shapes.filter((s) => s.actionId);
    return active.length ? hitShape(active, xy, m) : null;
  }

  /** The press ends: one undo step for a drag that changed the object. */
  release(): void {
    const o = this.orderDrag;
    if (o) {
      this.orderDrag = null;
      this.host.setCursor("");
      this.host.redraw();
      const digits = this.host.digits();
      const price = roundTo(o.price, digits);
      if (Math.abs(price - o.start) >= Math.pow(10, -digits) / 2) this.host.input()?.onOrderPriceChange?.(o.order, price);
      return;
    }
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    this.host.setCursor("");
    if (d.last !== d.start) this.host.input()?.onShapeEditEnd(d.start, d.last);
  }

  /** The pointer left the chart: a drag ends where it is, without an undo step. */
  leave(): void {
    this.drag = null;
    this.orderDrag = null;
    this.pointer = null;
    this.host.setCursor("");
    this.host.redraw();
  }

  get dragging(): boolean {
    return this.drag !== null || this.orderDrag !== null;
  }

  /** Whether an order line, a position line or a drawing lies under the point (they win over waves). */
  occupied(xy: XY): boolean {
    const adapter = this.host.adapter();
    const m = this.mapping();
    if (!adapter || !m) return false;
    if (this.orderLineAt(xy)) return true;
    for (const pos of this.host.positions()) {
      const y = adapter.yOfPrice(pos.price);
      if (y !== null && Math.abs(y - xy.y) <= ORDER_PX) return true;
    }
    return !!hitShape(this.host.input()?.shapes ?? [], xy, m);
  }

  /** The pending limit or stop order whose line is within 9 px of the pointer. */
  private orderLineAt(xy: XY): { order: AccountOrder; price: number } | null {
    const adapter = this.host.adapter();
    if (!adapter) return null;
    for (const o of this.host.orders()) {
      if (o.status !== "pending" || (o.kind !== "limit" && o.kind !== "stop")) continue;
      const price = pendingOrderPrice(o);
      const y = price === null ? null : adapter.yOfPrice(price);
      if (price !== null && y !== null && Math.abs(y - xy.y) <= ORDER_PX) return { order: o, price };
    }
    return null;
  }

  /** A right click: cancels the anchor or the tool, else asks for the menu. */
  contextMenu(xy: XY): void {
    const input = this.host.input();
    if (!input) return;
    if (input.tool !== "select") {
      if (this.anchor) this.setAnchor(null);
      else input.onToolChange("select");
      this.host.redraw();
      return;
    }
    const p = this.pointAt(xy, true);
    if (!p || !input.onContextMenu) return;
    const { width, height } = this.host.size();
    input.onContextMenu({ x: xy.x, y: xy.y, price: p.price, target: this.targetAt(xy, p.index, p.onBar), chartWidth: width, chartHeight: height, origin: this.host.origin() });
  }

  private targetAt(xy: XY, index: number, onBar: boolean): ChartMenuTarget {
    const adapter = this.host.adapter()!;
    const near = (price: number | null | undefined, reach: number) => {
      if (typeof price !== "number") return false;
      const y = adapter.yOfPrice(price);
      return y !== null && Math.abs(y - xy.y) <= reach;
    };
    const order = this.orderLineAt(xy);
    if (order) return { type: "order", order: order.order, price: order.price };
    for (const pos of this.host.positions()) if (near(pos.price, ORDER_PX)) return { type: "position", position: pos };
    const m = this.mapping();
    const shape = m ? hitShape(this.host.input()!.shapes, xy, m) : null;
    if (shape) return { type: "object", shape, editable: this.editable(shape) };
    const wave = this.host.waveMenuTarget?.(xy);
    if (wave) return { type: "wave", hit: wave };
    for (const o of this.host.overlays()) {
      if (!o.sourceId) continue;
      const v = o.values[index];
      if (onBar && typeof v === "number" && near(v, OVERLAY_PX)) return { type: "indicator", entryId: Number(o.sourceId), name: o.name, value: v };
    }
    const bar = onBar ? this.host.drawn()[index] : undefined;
    return bar ? { type: "bar", bar } : { type: "blank" };
  }

  /** Escape: cancel the anchor, else the tool, else the selection, else close the menu. Returns whether it did something. */
  escape(): boolean {
    const input = this.host.input();
    if (!input) return false;
    if (this.anchor) this.setAnchor(null);
    else if (input.tool !== "select") input.onToolChange("select");
    else if (this.selected !== null) this.selected = null;
    else return false;
    this.host.redraw();
    return true;
  }

  // ---- painting ----

  /** True when `paint` would draw nothing (the pane then leaves a blank canvas untouched). */
  get blank(): boolean {
    const input = this.host.input();
    if (!input || !this.host.drawn().length) return true;
    return !this.orderDrag && !input.shapes.length && !(input.tool !== "select" && this.pointer);
  }

  /** Paints the objects; their labels keep clear of each other and of `taken` (the trade labels). */
  paint(ctx: CanvasRenderingContext2D, taken: readonly Box[] = [], background?: string): void {
    const input = this.host.input();
    const m = this.mapping();
    if (!input || !m || !this.host.drawn().length) return;
    const digits = this.host.digits();
    if (this.orderDrag) {
      const { order, price } = this.orderDrag;
      const lines = input.orderDragPreview?.(order, price) ?? [];
      paintOrderDrag(ctx, m, `#${order.id} ${price.toFixed(digits)}`, lines, price);
    }
    const labels: PendingLabel[] = [];
    for (const s of input.shapes) paintShape(ctx, s, m, digits, s.id === this.selected, labels);
    paintLabels(ctx, labels, taken, { left: 0, top: 0, right: m.width, bottom: m.height }, background);
    if (input.tool !== "select" && this.pointer) {
      paintPreview(ctx, { tool: input.tool, pointer: this.pointer, anchor: this.anchor, color: input.color, digits }, m);
      if (this.pointer.snap) paintSnapBadge(ctx, this.pointer.xy, this.pointer.snap.level, input.color);
    }
  }
}
