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

/**
 * Whether the segment passes through the rectangle widened by `padding` on every side
 * (Liang–Barsky clipping). Label placement asks this thousands of times per paint, so the
 * edges are taken in turn rather than listed in arrays.
 */
export function segmentMeetsRect(x1: number, y1: number, x2: number, y2: number, r: Rect, padding = 0): boolean {
  const left = r.x - padding, top = r.y - padding;
  const right = left + (r.width + 2 * padding), bottom = top + (r.height + 2 * padding);
  const dx = x2 - x1, dy = y2 - y1;
  let t0 = 0, t1 = 1;
  for (let edge = 0; edge < 4; edge++) {
    const p = edge === 0 ? -dx : edge === 1 ? dx : edge === 2 ? -dy : dy;
    const q = edge === 0 ? x1 - left : edge === 1 ? right - x1 : edge === 2 ? y1 - top : bottom - y1;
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

  /**
   * A line is filed only under the cells that its padded shape reaches, not its whole bounding
   * box: for each row of cells, the part of the line within the row (widened by the padding)
   * gives the columns. Each cell is visited once, however long or steep the line.
   */
  addLine(x1: number, y1: number, x2: number, y2: number, padding: number, item: T) {
    const s = this.size;
    const dx = x2 - x1, dy = y2 - y1;
    const row0 = Math.floor((Math.min(y1, y2) - padding) / s), row1 = Math.floor((Math.max(y1, y2) + padding) / s);
    for (let row = row0; row <= row1; row++) {
      let t0 = 0, t1 = 1;
      if (dy !== 0) {
        const ta = (row * s - padding - y1) / dy, tb = ((row + 1) * s + padding - y1) / dy;
        t0 = Math.max(0, Math.min(ta, tb));
        t1 = Math.min(1, Math.max(ta, tb));
        if (t0 > t1) continue;
      }
      const xa = x1 + dx * t0, xb = x1 + dx * t1;
      const col0 = Math.floor((Math.min(xa, xb) - padding) / s), col1 = Math.floor((Math.max(xa, xb) + padding) / s);
      for (let col = col0; col <= col1; col++) {
        const k = this.key(col, row);
        const list = this.cells.get(k);
        if (list) list.push(item); else this.cells.set(k, [item]);
      }
    }
  }

  /**
   * Whether any item filed near the box satisfies the test. An item filed under several cells
   * may be tested more than once, which a pure test does not notice: this spares the marks.
   */
  some(box: Rect, test: (item: T) => boolean): boolean {
    const s = this.size;
    const x0 = Math.floor(box.x / s), x1 = Math.floor((box.x + box.width) / s);
    const y0 = Math.floor(box.y / s), y1 = Math.floor((box.y + box.height) / s);
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const list = this.cells.get(this.key(cx, cy));
        if (list) for (let i = 0; i < list.length; i++) if (test(list[i])) return true;
      }
    }
    return false;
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
