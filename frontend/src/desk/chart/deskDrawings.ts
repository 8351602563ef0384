// The desk's drawing objects and indicator entries: the tool and colour, the
// undo and redo stacks, and every change of the two lists, which live in the
// desk's kept ui state and are saved with the project.
import type { Bar } from "./bars";
import {
  DRAWING_COLORS,
  duplicateShape,
  nextShapeId,
  recordChange,
  redoDrawing,
  replaceShape,
  roundTo,
  undoDrawing,
  type DrawingHistory,
  type DrawingTool,
  type HistoryStep,
  type NewShape,
  type Shape,
} from "./drawings";
import { INDICATOR_PRESETS, newEntry, type IndicatorEntry, type IndicatorRequest } from "./indicators";

export interface DrawingDeps {
  shapes(): readonly Shape[];
  setShapes(shapes: Shape[]): void;
  indicators(): readonly IndicatorEntry[];
  setIndicators(entries: IndicatorEntry[]): void;
  /** The autosave, 500 ms after a change. */
  scheduleSave(): void;
  digits(): number;
  /** The main chart's shown bars (a copy's offsets are measured on them). */
  bars(): readonly Bar[];
  openIndicatorList(): void;
}

export interface DrawingUi {
  tool: DrawingTool;
  color: string;
  undo: HistoryStep[];
  redo: HistoryStep[];
}

const freshUi = (): DrawingUi => ({ tool: "select", color: DRAWING_COLORS[0], undo: [], redo: [] });
const pad = (n: number, w = 2) => String(n).padStart(w, "0");

/** A bar's time as the mark label: the UTC date with milliseconds. */
export function markLabel(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}`;
}

export class DeskDrawings {
  private ui: DrawingUi = freshUi();
  private readonly listeners = new Set<() => void>();
  private indicatorCounter = 1;

  constructor(private readonly deps: DrawingDeps) {}

  getUi = (): DrawingUi => this.ui;
  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  private setUi(patch: Partial<DrawingUi>): void {
    this.ui = { ...this.ui, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** A file closed or a project loaded: the stacks go, the indicator counter continues after the loaded ids. */
  reset(): void {
    this.indicatorCounter = 1;
    this.setUi({ undo: [], redo: [], tool: "select" });
  }

  setTool(tool: DrawingTool): void {
    if (tool !== this.ui.tool) this.setUi({ tool });
  }
  setColor(color: string): void {
    this.setUi({ color });
  }

  // ---- the object list ----

  private history(): DrawingHistory {
    return { shapes: [...this.deps.shapes()], undo: this.ui.undo, redo: this.ui.redo };
  }
  private take(h: DrawingHistory): void {
    const changed = h.shapes !== this.deps.shapes();
    if (h.undo !== this.ui.undo || h.redo !== this.ui.redo) this.setUi({ undo: h.undo, redo: h.redo });
    if (changed) {
      this.deps.setShapes(h.shapes);
      this.deps.scheduleSave();
    }
  }
  private change(after: Shape[]): void {
    const h = this.history();
    const next = recordChange(h, after);
    if (next !== h) this.take(next);
  }

  create(shape: NewShape): Shape {
    const made = { ...shape, id: nextShapeId(this.deps.shapes()) } as Shape;
    this.change([...this.deps.shapes(), made]);
    return made;
  }
  /** During a drag: the list changes, no step is recorded. */
  liveUpdate(shape: Shape): void {
    this.deps.setShapes(replaceShape(this.deps.shapes(), shape));
  }
  /** The end of a drag: one step from the list with the starting object to the list with the final one. */
  endEdit(start: Shape, final: Shape): void {
    const current = this.deps.shapes();
    const before = replaceShape(current, start);
    const after = replaceShape(current, final);
    this.take(recordChange({ shapes: before, undo: this.ui.undo, redo: this.ui.redo }, after, before));
  }
  commit(shape: Shape): void {
    this.change(replaceShape(this.deps.shapes(), shape));
  }
  duplicate(shape: Shape): void {
    const shapes = this.deps.shapes();
    this.change([...shapes, duplicateShape(shape, nextShapeId(shapes), this.deps.bars(), this.deps.digits())]);
  }
  remove(id: number): void {
    this.change(this.deps.shapes().filter((s) => s.id !== id));
  }
  removeLast(): void {
    this.change(this.deps.shapes().slice(0, -1));
  }
  clear(): void {
    this.change([]);
  }
  undo(): void {
    this.take(undoDrawing(this.history()));
  }
  redo(): void {
    this.take(redoDrawing(this.history()));
  }
  addHorizontalLine(price: number): void {
    const digits = this.deps.digits();
    const p = roundTo(price, digits);
    this.create({ kind: "hline", price: p, color: "#2563eb", label: "H " + p.toFixed(digits) });
  }
  markBar(timeMs: number): void {
    this.create({ kind: "vline", timeMs, color: "#2563eb", label: markLabel(timeMs) });
  }

  // ---- indicator entries ----

  private nextIndicatorId(): number {
    const id = Math.max(this.indicatorCounter, ...this.deps.indicators().map((e) => e.id + 1));
    this.indicatorCounter = id + 1;
    return id;
  }
  private setEntries(entries: IndicatorEntry[]): void {
    this.deps.setIndicators(entries);
    this.deps.scheduleSave();
  }
  addIndicator(request: IndicatorRequest): void {
    this.setEntries([...this.deps.indicators(), newEntry(this.nextIndicatorId(), request)]);
  }
  addPreset(presetId: string): void {
    const p = INDICATOR_PRESETS.find((x) => x.id === presetId);
    if (p) this.addIndicator(p.request);
  }
  private mapEntry(id: number, fn: (e: IndicatorEntry) => IndicatorEntry): void {
    this.setEntries(this.deps.indicators().map((e) => (e.id === id ? fn(e) : e)));
  }
  updateIndicator(id: number, request: IndicatorRequest): void {
    this.mapEntry(id, (e) => ({ ...e, request: { ...request } }));
  }
  removeIndicator(id: number): void {
    this.setEntries(this.deps.indicators().filter((e) => e.id !== id));
  }
  toggleIndicator(id: number): void {
    this.mapEntry(id, (e) => ({ ...e, enabled: !e.enabled }));
  }
  cycleIndicatorColor(id: number): void {
    this.mapEntry(id, (e) => ({ ...e, colorIdx: e.colorIdx + 1 }));
  }
  openIndicatorList(): void {
    this.deps.openIndicatorList();
  }
}
