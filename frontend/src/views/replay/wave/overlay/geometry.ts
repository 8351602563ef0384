// Rectangles, distances and a uniform grid for the overlay's screen geometry. The grid keeps
// label placement and hit testing from comparing every item with every other.

export interface Rect { x: number; y: number; width: number; height: number }

export const overlaps = (a: Rect, b: Rect) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

export const containsPoint = (r: Rect, x: number, y: number) => x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;

export const pad = (r: Rect, p: number): Rect => ({ x: r.x - p, y: r.y - p, width: r.width + 2 * p, height: r.height + 2 * p });

export const lineBox = (x1: number, y1: number, x2: number, y2: number): Rect => ({
  x: Math.min(x1, x2), y: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1),
});

export function pointSegmentDistance(px: number, py: number, x1: number, y1: number, x2: number, y2: number): number {
  const dx = x2 - x1, dy = y2 - y1;
  const len = dx * dx + dy * dy;
  const t = len ? Math.max(0, Math.min(1, ((px - x1) * dx + (py - y1) * dy) / len)) : 0;
  return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

/** Whether the segment passes through the rectangle (Liang–Barsky clipping). */
export function segmentMeetsRect(x1: number, y1: number, x2: number, y2: number, r: Rect): boolean {
  let t0 = 0, t1 = 1;
  const dx = x2 - x1, dy = y2 - y1;
  const edges: [number, number][] = [[-dx, x1 - r.x], [dx, r.x + r.width - x1], [-dy, y1 - r.y], [dy, r.y + r.height - y1]];
  for (const [p, q] of edges) {
    if (p === 0) {
      if (q < 0) return false;
      continue;
    }
    const t = q / p;
    if (p < 0) t0 = Math.max(t0, t);
    else t1 = Math.min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

/** Items filed under every cell their box covers; a query returns each candidate once. */
export class Grid<T> {
  private readonly cells = new Map<number, T[]>();
  private stamp = 0;
  private readonly marks = new Map<T, number>();

  constructor(private readonly size = 48) {}

  private key(cx: number, cy: number) { return cx * 131071 + cy; }

  add(box: Rect, item: T) {
    const s = this.size;
    const x0 = Math.floor(box.x / s), x1 = Math.floor((box.x + box.width) / s);
    const y0 = Math.floor(box.y / s), y1 = Math.floor((box.y + box.height) / s);
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const k = this.key(cx, cy);
        const list = this.cells.get(k);
        if (list) list.push(item); else this.cells.set(k, [item]);
      }
    }
  }

  /** A line is filed only under the cells it crosses (padded), not its whole bounding box. */
  addLine(x1: number, y1: number, x2: number, y2: number, padding: number, item: T) {
    const steps = Math.max(1, Math.ceil(Math.hypot(x2 - x1, y2 - y1) / (this.size / 2)));
    for (let i = 0; i < steps; i++) {
      const ax = x1 + ((x2 - x1) * i) / steps, ay = y1 + ((y2 - y1) * i) / steps;
      const bx = x1 + ((x2 - x1) * (i + 1)) / steps, by = y1 + ((y2 - y1) * (i + 1)) / steps;
      this.add(pad(lineBox(ax, ay, bx, by), padding), item);
    }
  }

  query(box: Rect, visit: (item: T) => boolean | void): boolean {
    const s = this.size;
    const stamp = ++this.stamp;
    const x0 = Math.floor(box.x / s), x1 = Math.floor((box.x + box.width) / s);
    const y0 = Math.floor(box.y / s), y1 = Math.floor((box.y + box.height) / s);
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        for (const item of this.cells.get(this.key(cx, cy)) ?? []) {
          if (this.marks.get(item) === stamp) continue;
          this.marks.set(item, stamp);
          if (visit(item) === true) return true;
        }
      }
    }
    return false;
  }
}
