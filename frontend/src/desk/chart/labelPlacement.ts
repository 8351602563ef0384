// Where the chart's texts go so that none covers another or a candle: each label
// slides away from what it would cover (up or down, never sideways, so it stays over
// its own time) and is left out when it would have to travel too far or leave the pane.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface LabelRequest {
  /** Where the label would like to be. */
  box: Box;
  /** Which way it slides when that place is taken. */
  away: "up" | "down";
  /** How far it may slide before it is left out; unlimited when absent. */
  maxShift?: number;
  /** A label the user placed: drawn where it is, and others keep clear of it. */
  fixed?: boolean;
}

/** Space kept between a label and what it slid past. */
export const LABEL_GAP = 2;

export function intersects(a: Box, b: Box): boolean {
  return Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0;
}

const shifted = (b: Box, dy: number): Box => ({ left: b.left, right: b.right, top: b.top + dy, bottom: b.bottom + dy });

/**
 * The place of each label, in the order asked (earlier labels win a contested place), or null
 * for a label left out. `obstacles` are what no label may cover (candles); `area` the pane, which
 * a label may not leave vertically and is kept inside horizontally.
 */
export function placeLabels(requests: readonly LabelRequest[], obstacles: readonly Box[], area: Box): (Box | null)[] {
  const placed: Box[] = [];
  return requests.map((r) => {
    if (r.fixed) {
      placed.push(r.box);
      return r.box;
    }
    const width = r.box.right - r.box.left;
    const left = Math.max(area.left, Math.min(r.box.left, area.right - width));
    const start: Box = { ...r.box, left, right: left + width };
    let box = start;
    // every slide passes at least one blocker, so the walk ends within the count of blockers
    for (let steps = obstacles.length + placed.length + 1; steps > 0; steps--) {
      if (box.top < area.top || box.bottom > area.bottom) return null;
      if (r.maxShift !== undefined && Math.abs(box.top - start.top) > r.maxShift) return null;
      const blockers = [...obstacles, ...placed].filter((o) => intersects(o, box));
      if (!blockers.length) {
        placed.push(box);
        return box;
      }
      box =
        r.away === "up"
          ? shifted(box, Math.min(...blockers.map((o) => o.top)) - LABEL_GAP - box.bottom)
          : shifted(box, Math.max(...blockers.map((o) => o.bottom)) + LABEL_GAP - box.top);
    }
    return null;
  });
}
