// Which wave item is under the pointer. Regions are filed in a grid once per paint so a
// pointer move looks only at the few regions near it.

import { containsPoint, Grid, pointSegmentDistance } from "./geometry";
import type { ScreenHitRegion } from "./painter";

const MAX_DISTANCE = 8;
const KIND_RANK = { node: 0, segment: 1, targetZone: 2, invalidation: 2, channel: 3 } as const;

interface Scored { r: ScreenHitRegion; distance: number; raw: number }

function score(r: ScreenHitRegion, x: number, y: number): Scored | null {
  if (!containsPoint(r.bounds, x, y)) return null;
  const s = r.shape;
  let raw = 0, reach = 0;
  if (s.kind === "point") {
    raw = Math.hypot(x - s.x, y - s.y);
    reach = s.radius;
  } else if (s.kind === "segment") {
    raw = pointSegmentDistance(x, y, s.x1, s.y1, s.x2, s.y2);
    reach = s.tolerance;
  }
  const distance = Math.max(0, raw - reach);
  return distance <= MAX_DISTANCE ? { r, distance, raw } : null;
}

function better(a: Scored, b: Scored): boolean {
  const ra = a.r.region, rb = b.r.region;
  return (
    KIND_RANK[ra.kind] - KIND_RANK[rb.kind] || a.distance - b.distance || a.raw - b.raw
    || (rb.degreeDepth ?? 0) - (ra.degreeDepth ?? 0)
    || Number(ra.hypothesisRole === "alternative") - Number(rb.hypothesisRole === "alternative")
    || (ra.subtreeRank ?? 1) - (rb.subtreeRank ?? 1)
    || (ra.id < rb.id ? -1 : ra.id > rb.id ? 1 : 0)
  ) < 0;
}

function pick(candidates: Iterable<ScreenHitRegion>, x: number, y: number): ScreenHitRegion | null {
  let best: Scored | null = null;
  for (const r of candidates) {
    const s = score(r, x, y);
    if (s && (!best || better(s, best))) best = s;
  }
  return best?.r ?? null;
}

/** The regions of one paint filed for pointer lookups. */
export class HitIndex {
  private readonly grid = new Grid<ScreenHitRegion>(32);
  readonly regions: readonly ScreenHitRegion[];

  constructor(regions: readonly ScreenHitRegion[]) {
    this.regions = regions;
    for (const r of regions) this.grid.add(r.bounds, r);
  }

  /** The winning region under (x, y), or null. The chart asks only when no order, position or drawing was hit. */
  hit(x: number, y: number): ScreenHitRegion | null {
    const near: ScreenHitRegion[] = [];
    this.grid.query({ x, y, width: 0, height: 0 }, (r) => void near.push(r));
    return pick(near, x, y);
  }
}

/** The same answer by looking at every region (the reference the index is measured against). */
export const hitTestScan = (regions: readonly ScreenHitRegion[], x: number, y: number) => pick(regions, x, y);
