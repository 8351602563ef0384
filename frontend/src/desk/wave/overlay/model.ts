// The wave overlay model: a flat, id-keyed list of what the chart draws over its candles,
// in chart coordinates (time in ms, price). Pure over its inputs; the painter turns it into
// pixels. The `revision` text lets the desk skip repaints when nothing that shapes it changed.
// It runs over 800 lines because it is one build pass: the segment, label, channel and
// hypothesis stages share its private id and bar-range helpers and the revision they feed.

import {
  overlayAnalysis, overlayCandidates, overlayFrame, pivotIdsOf,
  type ChannelLineInput, type GlobalHypothesisInput, type GlobalNodeInput, type ManualPreview, type OverlayAnalysis, type OverlayCandidate,
  type OverlayDisplay, type OverlayFrame, type OverlayGlobalStructure, type OverlayPivot, type ProjectionInput,
  type RecursiveStructureInput, type TeachingAnswerInput, type WaveConstraint, type WaveDisplaySettings,
} from "./inputs";
import { displayLabel, patternLabels } from "./labels";
import { waveDeskTexts as TT } from "../../../i18n/waveDesk";

export type OverlayMode = "global" | "hybrid" | "compare" | "manualPreview";
export type SegmentRole =
  | "global" | "globalAlternative" | "globalHistorical" | "globalExtension" | "globalPrimary"
  | "primary" | "recursive" | "comparison" | "higher" | "lower" | "projected" | "ghost";
export type ItemState = "confirmed" | "developing" | "unresolved" | "invalid";

export const ROLE_ORDER: readonly SegmentRole[] = [
  "global", "globalAlternative", "globalHistorical", "globalExtension", "globalPrimary",
  "primary", "recursive", "comparison", "higher", "lower", "projected", "ghost",
];

export interface TreeFields {
  degreeDepth?: number;
  degreeOffset?: number;
  pathText?: string;
  patternType?: string;
  hypothesisRole?: string;
  parentId?: string | null;
  treeNodeId?: string;
  subtreeRank?: number;
  rootNodeId?: string;
  rootRole?: string;
  rootPatternType?: string;
}

export interface SegmentEnd { pivotId: string; timeMs: number; price: number }

export interface OverlaySegment extends TreeFields {
  id: string;
  candidateId: string;
  from: SegmentEnd;
  to: SegmentEnd;
  role: SegmentRole;
  state: ItemState;
}

export interface OverlayNode extends TreeFields {
  id: string;
  candidateId: string;
  pivotId: string;
  timeMs: number;
  price: number;
  label: string;
  state: ItemState;
  constraint: "hard" | "soft" | "none";
  degreeDepth: number;
}

export type LabelPriority = "origin" | "current" | "endpoint" | "intermediate";

export interface OverlayLabel {
  id: string;
  nodeId: string;
  text: string;
  priority: LabelPriority;
  degreeDepth: number;
  hypothesisRole?: string;
}

export interface ChannelLine { fromTimeMs: number; fromPrice: number; toTimeMs: number; toPrice: number }

export interface OverlayChannel {
  id: string;
  candidateId: string;
  reference: ChannelLine;
  target: ChannelLine;
  domainFromTimeMs: number;
  domainToTimeMs: number;
  minimumHalfWidth: number;
}

export interface OverlayTargetZone {
  id: string;
  candidateId: string;
  fromTimeMs: number;
  toTimeMs: number | null;
  lowerPrice: number;
  upperPrice: number;
  status: string;
}

export interface OverlayInvalidationLine {
  id: string;
  candidateId: string;
  price: number;
  relation: string;
  messageKey: string;
}

export type HitGeometry =
  | { kind: "point"; timeMs: number; price: number }
  | { kind: "segment"; fromTimeMs: number; fromPrice: number; toTimeMs: number; toPrice: number }
  | { kind: "priceBand"; fromTimeMs: number; toTimeMs: number | null; lowerPrice: number; upperPrice: number }
  | { kind: "horizontal"; price: number };

export type HitKind = "node" | "segment" | "targetZone" | "invalidation" | "channel";

export interface OverlayHitRegion extends TreeFields {
  id: string;
  kind: HitKind;
  context: "focused" | "global";
  candidateId: string;
  evidenceId?: string;
  pivotId?: string;
  label?: string;
  constraintId?: string;
  geometry: HitGeometry;
  description?: string;
}

export interface OverlayItems {
  segments: OverlaySegment[];
  nodes: OverlayNode[];
  labels: OverlayLabel[];
  channels: OverlayChannel[];
  targetZones: OverlayTargetZone[];
  invalidationLines: OverlayInvalidationLine[];
  hitRegions: OverlayHitRegion[];
}

export interface WaveOverlayModel extends OverlayItems {
  revision: string;
  mode: OverlayMode;
  focusedCandidateId: string | null;
  primaryCandidateId: string | null;
  globalHypothesisId: string | null;
  comparisonCandidateId: string | null;
}

export interface ChartBar { timeMs: number; high: number; low: number }

export interface WaveOverlayInputs {
  display: OverlayDisplay | null;
  barTimes: readonly number[];
  bars: readonly ChartBar[];
  constraints: readonly WaveConstraint[];
  constraintsRevision?: string;
  settings: WaveDisplaySettings;
  globalStructure: OverlayGlobalStructure | null;
  mode: OverlayMode;
  manualPreview: ManualPreview | null;
  teachingAnswer: TeachingAnswerInput | null;
}

export interface BuildOptions {
  /** Leave out the bar containment test of global spans (the benchmark's reference). */
  skipContainment?: boolean;
}

const MAX_TREE_NODES = 256;
const MAX_LIST = 64;
/** The reply gives a channel's slope in millionths of a tick. */
export const MICROTICKS_PER_TICK = 1_000_000;

const fin = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const byId = <T extends { id: string }>(a: T, b: T) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
const cmp = (a: number | string, b: number | string) => (a < b ? -1 : a > b ? 1 : 0);

/** Price of a channel line at bar index `i`; `deltaMicroticks` is the change in millionths of a tick. */
export function channelPriceAt(line: ChannelLineInput, tickSize: number, i: number): number {
  return line.anchorPrice + ((i - line.anchorBarIndex) * line.deltaMicroticks * tickSize) / (MICROTICKS_PER_TICK * line.deltaBars);
}

/**
 * Range minimum of lows and maximum of highs over the chart bars, so that testing a span
 * against the bars costs a binary search and a few lookups, not a scan. Bars are grouped in
 * blocks of 32 with a sparse table over the blocks: building it is one pass over the bars
 * (a sparse table over every bar would allocate and fill log2(n) arrays of n values).
 */
const BLOCK = 32;

export class BarRanges {
  private readonly times: Float64Array;
  private readonly lows: Float64Array;
  private readonly highs: Float64Array;
  /** Level k holds, for every block b, the extreme of blocks b .. b + 2^k - 1. */
  private readonly blockLows: Float64Array[] = [];
  private readonly blockHighs: Float64Array[] = [];
  /** The extremes the last fold found. */
  private low = Infinity;
  private high = -Infinity;

  constructor(bars: readonly ChartBar[]) {
    const n = bars.length;
    this.times = new Float64Array(n);
    this.lows = new Float64Array(n);
    this.highs = new Float64Array(n);
    const blocks = Math.ceil(n / BLOCK);
    const bl = new Float64Array(blocks).fill(Infinity), bh = new Float64Array(blocks).fill(-Infinity);
    for (let i = 0; i < n; i++) {
      const b = bars[i], k = (i / BLOCK) | 0;
      this.times[i] = b.timeMs;
      this.lows[i] = b.low;
      this.highs[i] = b.high;
      if (b.low < bl[k]) bl[k] = b.low;
      if (b.high > bh[k]) bh[k] = b.high;
    }
    this.blockLows.push(bl);
    this.blockHighs.push(bh);
    for (let k = 1; 1 << k <= blocks; k++) {
      const pl = this.blockLows[k - 1], ph = this.blockHighs[k - 1], half = 1 << (k - 1);
      const len = blocks - (1 << k) + 1;
      const l = new Float64Array(len), h = new Float64Array(len);
      for (let i = 0; i < len; i++) {
        l[i] = Math.min(pl[i], pl[i + half]);
        h[i] = Math.max(ph[i], ph[i + half]);
      }
      this.blockLows.push(l);
      this.blockHighs.push(h);
    }
  }

  get length() { return this.times.length; }
  get lastTime() { return this.times[this.times.length - 1]; }

  /** First index whose time is at least t (strict: greater than t). */
  private bound(t: number, strict: boolean): number {
    let lo = 0, hi = this.times.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.times[mid] < t || (strict && this.times[mid] === t)) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  /** Lowest low and highest high of the bars with fromMs ≤ time ≤ toMs, or null when none. */
  extent(fromMs: number, toMs: number): { low: number; high: number } | null {
    return this.fold(fromMs, toMs) ? { low: this.low, high: this.high } : null;
  }

  /**
   * Whether every bar with fromMs ≤ time ≤ toMs lies within [lo, hi] (true when none does).
   * Thousands of spans are tested per build: the extremes go through two fields rather than
   * an object per test.
   */
  within(fromMs: number, toMs: number, lo: number, hi: number): boolean {
    return !this.fold(fromMs, toMs) || (this.low >= lo && this.high <= hi);
  }

  /** Leaves the extremes of the bars in [fromMs, toMs] in `low` and `high`; false when there are none. */
  private fold(fromMs: number, toMs: number): boolean {
    const a = this.bound(fromMs, false);
    const z = this.bound(toMs, true) - 1;
    if (a > z) return false;
    const lows = this.lows, highs = this.highs;
    let low = Infinity, high = -Infinity;
    const ba = Math.ceil(a / BLOCK), bz = Math.floor((z + 1) / BLOCK) - 1;
    // the bars before the first whole block and after the last (all of them when there is no whole block)
    const headEnd = ba > bz ? z : ba * BLOCK - 1;
    for (let i = a; i <= headEnd; i++) {
      if (lows[i] < low) low = lows[i];
      if (highs[i] > high) high = highs[i];
    }
    if (ba <= bz) {
      for (let i = (bz + 1) * BLOCK; i <= z; i++) {
        if (lows[i] < low) low = lows[i];
        if (highs[i] > high) high = highs[i];
      }
      const k = 31 - Math.clz32(bz - ba + 1), j = bz - (1 << k) + 1;
      low = Math.min(low, this.blockLows[k][ba], this.blockLows[k][j]);
      high = Math.max(high, this.blockHighs[k][ba], this.blockHighs[k][j]);
    }
    this.low = low;
    this.high = high;
    return true;
  }
}

// A model is rebuilt on every selection, hover or drag preview while the bars and the global
// structure stay the same: their range table and the global items are kept per input object.
const rangesOf = new WeakMap<readonly ChartBar[], BarRanges>();
const globalItemsOf = new WeakMap<OverlayGlobalStructure, { bars: readonly ChartBar[] | null; items: OverlayItems }>();

function barRanges(bars: readonly ChartBar[]): BarRanges {
  let r = rangesOf.get(bars);
  if (!r) rangesOf.set(bars, (r = new BarRanges(bars)));
  return r;
}

const emptyItems = (): OverlayItems => ({ segments: [], nodes: [], labels: [], channels: [], targetZones: [], invalidationLines: [], hitRegions: [] });

/** The global structure's items over these bars (null: without the containment test). */
function globalItems(g: OverlayGlobalStructure, bars: readonly ChartBar[] | null): OverlayItems {
  const cached = globalItemsOf.get(g);
  if (cached && cached.bars === bars) return cached.items;
  const items = addGlobal(g, bars ? barRanges(bars) : null);
  globalItemsOf.set(g, { bars, items });
  return items;
}

/** Whether every bar of the span lies within its price range (a span beyond the bars passes). */
export function spanContained(
  ranges: BarRanges, startMs: number, endMs: number, p1: number, p2: number, toLastBar: boolean,
): boolean {
  if (!ranges.length) return true;
  const to = toLastBar ? Math.max(endMs, ranges.lastTime) : endMs;
  const lo = Math.min(p1, p2), hi = Math.max(p1, p2);
  const slack = Math.max(1e-9, 1e-10 * Math.max(Math.abs(lo), Math.abs(hi)));
  return ranges.within(startMs, to, lo - slack, hi + slack);
}

const PATTERN_NAMES: Record<string, string> = TT.patternNames;

type Builder = OverlayItems;

const developingPivot = (p: OverlayPivot) => p.state === "developing" || p.provisional === true;

function anchorList(c: OverlayCandidate): { label: string; pivotId: string }[] {
  if (c.anchors && c.anchors.length) return c.anchors;
  const labels = patternLabels(c.patternType);
  const ids = pivotIdsOf(c);
  if (labels.length === ids.length) return ids.map((pivotId, i) => ({ pivotId, label: labels[i] }));
  return [];
}

/** The global structure's primary hypothesis: role "primary", lowest rank, then id. */
export function primaryHypothesis(g: OverlayGlobalStructure) {
  return [...g.hypotheses]
    .filter((h) => h.role === "primary")
    .sort((a, b) => cmp(a.rank ?? Infinity, b.rank ?? Infinity) || byId(a, b))[0] ?? null;
}

export interface HypothesisRoots {
  rootOf: Map<string, string>;
  rootEnd: Map<string, number>;
  active: string | null;
  unresolved: string | null;
  extensions: Set<string>;
}

function walkOnce(n: GlobalNodeInput, roots: Set<string>, byNodeId: Map<string, GlobalNodeInput>): string | null {
  let cur: GlobalNodeInput | undefined = n;
  const seen = new Set<string>();
  while (cur && !roots.has(cur.id) && !seen.has(cur.id)) {
    seen.add(cur.id);
    cur = cur.parentId ? byNodeId.get(cur.parentId) : undefined;
  }
  return cur && roots.has(cur.id) ? cur.id : null;
}

/** Marks the nodes of the walk in progress, so that meeting one again ends the walk as a cycle. */
const ON_PATH = Symbol("on path");

/** The roots of one hypothesis without the per-id map, which the model reads by node position instead. */
interface FoundRoots {
  rootEnd: Map<string, number>;
  active: string | null;
  unresolved: string | null;
  extensions: Set<string>;
  /** The root of each of the hypothesis's nodes by id (repeated ids take the last entry's root). */
  rootOf: Map<string, string> | null;
}

/**
 * Finds the root of every node of one hypothesis and writes it at the node's position in
 * `rootAt` (undefined: none). A node whose parent is a root, as most are, costs two set
 * lookups; deeper chains walk up once, and the root found is kept for every node above the
 * start (a cycle finds none). A repeated id walks on its own, and every entry of the id then
 * takes the root of the id's last entry that has one, as a lookup by id gives.
 */
function findRoots(g: OverlayGlobalStructure, hypothesisId: string, rootAt: (string | undefined)[], keepMap: boolean): FoundRoots {
  const hyp = g.hypotheses.find((h) => h.id === hypothesisId);
  const roots = new Set(hyp?.rootNodeIds ?? []);
  const list = g.nodes;
  const at: number[] = [];
  const byNodeId = new Map<string, GlobalNodeInput>();
  for (let i = 0; i < list.length; i++) {
    const n = list[i];
    if (n.hypothesisId !== hypothesisId) continue;
    at.push(i);
    byNodeId.set(n.id, n);
  }
  const repeated = byNodeId.size !== at.length;
  // roots that are nodes of the hypothesis: a parent among them ends the walk at once
  const present = new Set<string>();
  for (const id of roots) if (byNodeId.has(id)) present.add(id);
  const resolved = new Map<string, string | null | typeof ON_PATH>();
  const path: string[] = [];
  const walkUp = (n: GlobalNodeInput): string | null => {
    if (roots.has(n.id)) return n.id;
    const p = n.parentId;
    if (p && present.has(p)) return p;
    const done = resolved.get(n.id);
    if (done !== undefined && done !== ON_PATH) return done;
    path.length = 0;
    let cur = p ? byNodeId.get(p) : undefined;
    let found: string | null = null;
    while (cur) {
      const id = cur.id;
      if (roots.has(id)) { found = id; break; }
      if (id === n.id) break;
      const known = resolved.get(id);
      if (known === ON_PATH) break;
      if (known !== undefined) { found = known; break; }
      resolved.set(id, ON_PATH);
      path.push(id);
      cur = cur.parentId ? byNodeId.get(cur.parentId) : undefined;
    }
    for (const id of path) resolved.set(id, found);
    return found;
  };
  let rootOf: Map<string, string> | null = null;
  if (repeated || keepMap) {
    rootOf = new Map();
    for (const i of at) {
      const n = list[i];
      const root = !repeated || byNodeId.get(n.id) === n ? walkUp(n) : walkOnce(n, roots, byNodeId);
      if (root !== null) rootOf.set(n.id, root);
    }
    for (const i of at) rootAt[i] = rootOf.get(list[i].id);
  } else {
    for (const i of at) rootAt[i] = walkUp(list[i]) ?? undefined;
  }
  const rootEnd = new Map<string, number>();
  for (const i of at) {
    const r = rootAt[i], end = list[i].endTimeMs;
    if (r !== undefined && fin(end)) rootEnd.set(r, Math.max(rootEnd.get(r) ?? -Infinity, end));
  }
  const rootNodes = [...roots].map((id) => byNodeId.get(id)).filter((n): n is GlobalNodeInput => !!n);
  const latest = (nodes: GlobalNodeInput[]) =>
    nodes.reduce<GlobalNodeInput | null>((best, n) => {
      if (!best) return n;
      const d = (rootEnd.get(n.id) ?? -Infinity) - (rootEnd.get(best.id) ?? -Infinity);
      return d > 0 || (d === 0 && n.id > best.id) ? n : best;
    }, null);
  const ofRoot = rootNodes.filter((n) => n.role === "root");
  const active = latest(ofRoot.length ? ofRoot : rootNodes);
  const activeEnd = active ? rootEnd.get(active.id) ?? -Infinity : -Infinity;
  const unresolvedRoot = latest(rootNodes.filter((n) => n.role === "unresolved"));
  const unresolved = unresolvedRoot && (rootEnd.get(unresolvedRoot.id) ?? -Infinity) >= activeEnd ? unresolvedRoot.id : null;
  const extensions = new Set(
    rootNodes
      .filter((n) => n.id !== active?.id && n.role !== "root" && (rootEnd.get(n.id) ?? -Infinity) >= activeEnd)
      .map((n) => n.id),
  );
  return { rootEnd, active: active?.id ?? null, unresolved, extensions, rootOf };
}

/** Which root each node of a hypothesis hangs from, and the active, unresolved and extension roots. */
export function hypothesisRoots(g: OverlayGlobalStructure, hypothesisId: string): HypothesisRoots {
  const { rootOf, rootEnd, active, unresolved, extensions } = findRoots(g, hypothesisId, [], true);
  return { rootOf: rootOf!, rootEnd, active, unresolved, extensions };
}

function globalDirectionAgrees(direction: string | undefined, start: number, end: number) {
  return (direction === "up") === end > start && (direction === "up" || direction === "down");
}

const allFinite = (a: number, b: number, c: number, d: number) => fin(a) && fin(b) && fin(c) && fin(d);

/**
 * The ids of the nodes that end their group: for each hypothesis, parent (or root level),
 * degree depth and subtree rank, the latest-ending node (ties by the larger id). Groups are
 * found through maps by hypothesis and parent, the last pair kept at hand (neighbours mostly
 * share it), so no key text is built per node; depth and rank of the usual small integers make
 * one number. Anything else is keyed by its JSON form in a map of its own.
 */
function groupEndpoints(nodes: readonly GlobalNodeInput[]): Set<string> {
  type Groups = Map<number | string, GlobalNodeInput>;
  const byHypothesis = new Map<string, Map<string | null, Groups>>();
  const odd: Groups = new Map();
  const all: Groups[] = [odd];
  let lastH: string | undefined, lastP: string | null | undefined, last: Groups | null = null;
  for (const n of nodes) {
    const h = n.hypothesisId, p = n.parentId ?? null, d = n.degreeDepth, r = n.subtreeRank ?? 1;
    let groups: Groups, key: number | string;
    if (typeof h === "string" && (p === null || typeof p === "string") && fin(d) && fin(r)) {
      if (last && h === lastH && p === lastP) groups = last;
      else {
        let parents = byHypothesis.get(h);
        if (!parents) byHypothesis.set(h, (parents = new Map()));
        let found = parents.get(p);
        if (!found) {
          parents.set(p, (found = new Map()));
          all.push(found);
        }
        groups = last = found;
        lastH = h;
        lastP = p;
      }
      key = Number.isInteger(d) && d >= 0 && d < 16 && Number.isInteger(r) && Math.abs(r) < 2 ** 40 ? r * 16 + d : `${d}|${r}`;
    } else {
      groups = odd;
      key = JSON.stringify([h, p, d, r]);
    }
    const cur = groups.get(key);
    if (!cur || n.endTimeMs > cur.endTimeMs || (n.endTimeMs === cur.endTimeMs && n.id > cur.id)) groups.set(key, n);
  }
  const ids = new Set<string>();
  for (const groups of all) for (const n of groups.values()) ids.add(n.id);
  return ids;
}

const GLOBAL_ROLE: Record<string, SegmentRole> = {
  alternative: "globalAlternative", active: "globalPrimary", extension: "globalExtension", historical: "globalHistorical",
};

/**
 * The global structure's items, each list without repeated ids and in the model's order.
 * A structure has thousands of nodes, each giving five items: they are built straight into
 * their lists, each of one fixed shape, and put in order by sorting positions. Every item's
 * id is the node's id behind a fixed prefix, so one sort of the positions by node id removes
 * repeated ids (the first drawn entry keeps the id) and orders the labels and hit regions;
 * segments and nodes are sorted from the structure's own order, which a reply gives by time,
 * so the sort mostly finds runs already in order.
 */
function addGlobal(g: OverlayGlobalStructure, ranges: BarRanges | null): OverlayItems {
  const contained = (s: number, e: number, p1: number, p2: number, toLast: boolean) =>
    !ranges || spanContained(ranges, s, e, p1, p2, toLast);
  const within = (s: number, e: number) => s >= g.sourceStartMs && e < g.visibleEndExclusiveMs;
  const skeletonCandidate = `global:skeleton:${g.projectId}:${g.granularity}`;
  const skeleton: OverlaySegment[] = [];
  const skeletonIds = new Set<string>();
  for (const s of g.segments) {
    if (s.scale !== "slow") continue;
    if (!allFinite(s.startTimeMs, s.endTimeMs, s.startPrice, s.endPrice)) continue;
    if (!(s.endTimeMs > s.startTimeMs) || s.startPrice === s.endPrice || !within(s.startTimeMs, s.endTimeMs)) continue;
    if (!globalDirectionAgrees(s.direction, s.startPrice, s.endPrice)) continue;
    if (!contained(s.startTimeMs, s.endTimeMs, s.startPrice, s.endPrice, s.provisional === true)) continue;
    const id = `skeleton:${s.id}`;
    if (skeletonIds.has(id)) continue;
    skeletonIds.add(id);
    skeleton.push({
      id, candidateId: skeletonCandidate,
      from: { pivotId: "", timeMs: s.startTimeMs, price: s.startPrice },
      to: { pivotId: "", timeMs: s.endTimeMs, price: s.endPrice },
      role: "global", state: s.provisional ? "developing" : "confirmed", degreeDepth: 0,
    });
  }

  const list = g.nodes;
  const hyps = new Map(g.hypotheses.map((h) => [h.id, h]));
  const rootAt: (string | undefined)[] = new Array(list.length).fill(undefined);
  const rootsByHyp = new Map<string, FoundRoots>();
  const roots = (id: string) => {
    let r = rootsByHyp.get(id);
    if (!r) rootsByHyp.set(id, (r = findRoots(g, id, rootAt, false)));
    return r;
  };
  const endpointIds = groupEndpoints(list);
  // Only roots are looked up by id (for their pattern): a map of every node costs more than the rest.
  const rootIds = new Set<string>();
  for (const h of g.hypotheses) for (const id of h.rootNodeIds ?? []) rootIds.add(id);
  const rootNodes = new Map<string, GlobalNodeInput>();
  for (const n of list) if (rootIds.has(n.id)) rootNodes.set(n.id, n);

  // the drawn nodes' items by drawing position, and what their order is decided by
  const segments: OverlaySegment[] = [], nodes: OverlayNode[] = [], labels: OverlayLabel[] = [];
  const segmentHits: OverlayHitRegion[] = [], nodeHits: OverlayHitRegion[] = [];
  const keys: string[] = [], roleRank: number[] = [];
  for (let i = 0; i < list.length; i++) {
    const n = list[i];
    if (n.role === "root") continue;
    if (!Number.isInteger(n.degreeDepth) || n.degreeDepth < 0 || n.degreeDepth > 3) continue;
    if (!allFinite(n.startTimeMs, n.endTimeMs, n.startPrice, n.endPrice)) continue;
    if (!(n.endTimeMs > n.startTimeMs) || n.startPrice === n.endPrice || !within(n.startTimeMs, n.endTimeMs)) continue;
    if (n.direction !== undefined && !globalDirectionAgrees(n.direction, n.startPrice, n.endPrice)) continue;
    const hyp = hyps.get(n.hypothesisId);
    if (!hyp) continue;
    const r = roots(hyp.id);
    const root = rootAt[i];
    if (n.role === "unresolved" && (root === undefined || root !== r.unresolved)) continue;
    const developing = n.state === "developing" || n.state === "unresolved";
    if (n.degreeDepth === 0 && !contained(n.startTimeMs, n.endTimeMs, n.startPrice, n.endPrice, developing)) continue;
    const rootRole =
      hyp.role === "alternative" ? "alternative"
        : root === r.active ? "active" : root !== undefined && r.extensions.has(root) ? "extension" : "historical";
    const rootNode = root !== undefined ? rootNodes.get(root) : undefined;
    const role = GLOBAL_ROLE[rootRole];
    keys.push(n.id);
    roleRank.push(ROLE_INDEX.get(role)!);
    addGlobalNode(n, hyp, root, rootRole, role, rootNode, endpointIds.has(n.id), segments, nodes, labels, segmentHits, nodeHits);
  }

  // Positions by node id, then by position: the first drawn entry of an id leads its run.
  const byKey = keys.map((_, k) => k).sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b));
  const kept: number[] = [];
  for (let j = 0; j < byKey.length; j++) if (j === 0 || keys[byKey[j]] !== keys[byKey[j - 1]]) kept.push(byKey[j]);
  const first = kept.length === keys.length ? null : new Uint8Array(keys.length);
  if (first) for (const k of kept) first[k] = 1;
  const inInput: number[] = [];
  for (let k = 0; k < keys.length; k++) if (!first || first[k]) inInput.push(k);
  const byKeyId = (a: number, b: number) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0);
  const segmentOrder = inInput.slice().sort((a, b) => {
    const x = segments[a], y = segments[b];
    return roleRank[a] - roleRank[b] || x.from.timeMs - y.from.timeMs || x.to.timeMs - y.to.timeMs || byKeyId(a, b);
  });
  const nodeOrder = inInput.sort((a, b) => nodes[a].timeMs - nodes[b].timeMs || byKeyId(a, b));
  const pick = <T,>(items: T[], order: number[]) => {
    const out: T[] = new Array(order.length);
    for (let j = 0; j < order.length; j++) out[j] = items[order[j]];
    return out;
  };
  const hitRegions = pick(nodeHits, kept);
  for (const k of kept) hitRegions.push(segmentHits[k]);
  return {
    segments: skeleton.sort(ORDER.segments).concat(pick(segments, segmentOrder)),
    nodes: pick(nodes, nodeOrder),
    labels: pick(labels, kept),
    channels: [],
    targetZones: [],
    invalidationLines: [],
    hitRegions,
  };
}

/**
 * The five items of one global node that passed the checks, each of its own fixed shape.
 * Written out field by field rather than spread from a shared record: spreading the tree
 * fields into thousands of items took most of the build's time.
 */
function addGlobalNode(
  n: GlobalNodeInput, hyp: GlobalHypothesisInput, root: string | undefined, rootRole: string, role: SegmentRole,
  rootNode: GlobalNodeInput | undefined, endpoint: boolean,
  segments: OverlaySegment[], nodes: OverlayNode[], labels: OverlayLabel[], segmentHits: OverlayHitRegion[], nodeHits: OverlayHitRegion[],
) {
  const state: ItemState =
    n.state === "invalidated" ? "invalid" : n.state === "developing" ? "developing"
      : n.state === "unresolved" || n.state === "partial" ? "unresolved" : "confirmed";
  const base = n.displayLabel ?? "";
  const text = state === "developing" && base !== "?" ? `${base}?` : base;
  const pattern = n.patternType ? PATTERN_NAMES[n.patternType] ?? n.patternType : "";
  const source = n.sourceGranularity ? TT.addGlobalNodeSource(n.sourceGranularity.toUpperCase()) : "";
  const description = (pattern && source ? `${pattern} · ${source}` : pattern || source) || undefined;
  const candidateId = hyp.id, depth = n.degreeDepth, pathText = n.pathText, patternType = n.patternType ?? undefined;
  const hypothesisRole = hyp.role, parentId = n.parentId ?? null, treeNodeId = n.id, subtreeRank = n.subtreeRank ?? 1;
  const rootPatternType = rootNode?.patternType ?? undefined, evidenceId = n.evidenceRuleIds?.[0], label = n.displayLabel;
  const segId = `global-wave:${n.id}`;
  const nodeId = `node:global-wave:${n.id}`;
  segments.push({
    id: segId, candidateId,
    from: { pivotId: "", timeMs: n.startTimeMs, price: n.startPrice }, to: { pivotId: "", timeMs: n.endTimeMs, price: n.endPrice },
    role, state, degreeDepth: depth, pathText, patternType, hypothesisRole,
    parentId, treeNodeId, subtreeRank, rootNodeId: root, rootRole, rootPatternType,
  });
  nodes.push({
    id: nodeId, candidateId, pivotId: "", timeMs: n.endTimeMs, price: n.endPrice, label: text, state, constraint: "none",
    degreeDepth: depth, pathText, patternType, hypothesisRole, parentId, treeNodeId, subtreeRank, rootNodeId: root, rootRole, rootPatternType,
  });
  labels.push({
    id: `label:global-wave:${n.id}`, nodeId, text, degreeDepth: depth, hypothesisRole,
    priority: state === "developing" || state === "unresolved" ? "current" : endpoint ? "endpoint" : "intermediate",
  });
  segmentHits.push({
    id: `hit:${segId}`, kind: "segment", context: "global", candidateId, evidenceId, label, description,
    degreeDepth: depth, pathText, patternType, hypothesisRole, parentId, treeNodeId, subtreeRank, rootNodeId: root, rootRole,
    rootPatternType, geometry: { kind: "segment", fromTimeMs: n.startTimeMs, fromPrice: n.startPrice, toTimeMs: n.endTimeMs, toPrice: n.endPrice },
  });
  nodeHits.push({
    id: `hit:${nodeId}`, kind: "node", context: "global", candidateId, evidenceId, label, description,
    degreeDepth: depth, pathText, patternType, hypothesisRole, parentId, treeNodeId, subtreeRank, rootNodeId: root, rootRole,
    rootPatternType, geometry: { kind: "point", timeMs: n.endTimeMs, price: n.endPrice },
  });
}

interface Ctx {
  b: Builder;
  pivots: Map<string, OverlayPivot>;
  constraints: readonly WaveConstraint[];
  barTimes: readonly number[];
  settings: WaveDisplaySettings;
}

function pointConstraint(ctx: Ctx, p: OverlayPivot, label: string) {
  const hits = ctx.constraints
    .filter((c) => c.target.kind === "point" && c.target.timeMs === p.timeMs && c.target.price === p.price
      && (c.target.label == null || c.target.label === label))
    .sort((a, b) => cmp(a.strength === "hard" ? 0 : 1, b.strength === "hard" ? 0 : 1) || byId(a, b));
  return hits[0] ?? null;
}

function addSegments(ctx: Ctx, c: OverlayCandidate, ids: readonly string[], role: SegmentRole) {
  for (let i = 0; i + 1 < ids.length; i++) {
    const a = ctx.pivots.get(ids[i]), z = ctx.pivots.get(ids[i + 1]);
    if (!a || !z) continue;
    const id = `${role}:${c.id}:${a.id}:${z.id}`;
    const state: ItemState = developingPivot(a) || developingPivot(z) ? "developing" : "confirmed";
    ctx.b.segments.push({
      id, candidateId: c.id, role, state,
      from: { pivotId: a.id, timeMs: a.timeMs, price: a.price }, to: { pivotId: z.id, timeMs: z.timeMs, price: z.price },
    });
    ctx.b.hitRegions.push({
      id: `hit:${id}`, kind: "segment", context: "focused", candidateId: c.id,
      geometry: { kind: "segment", fromTimeMs: a.timeMs, fromPrice: a.price, toTimeMs: z.timeMs, toPrice: z.price },
    });
  }
}

function addNodes(ctx: Ctx, c: OverlayCandidate, ids: readonly string[]) {
  const anchors = anchorList(c);
  const labelOf = new Map(anchors.map((a) => [a.pivotId, a.label]));
  const first = anchors[0]?.pivotId, last = anchors[anchors.length - 1]?.pivotId;
  for (const pid of ids) {
    const p = ctx.pivots.get(pid);
    const wave = labelOf.get(pid);
    if (!p || wave === undefined) continue;
    const id = `node:${c.id}:${pid}`;
    const developing = developingPivot(p);
    const k = pointConstraint(ctx, p, wave);
    const text = displayLabel(wave, 0);
    ctx.b.nodes.push({
      id, candidateId: c.id, pivotId: pid, timeMs: p.timeMs, price: p.price, label: text,
      state: developing ? "developing" : "confirmed", constraint: k?.strength ?? "none", degreeDepth: 0,
    });
    ctx.b.labels.push({
      id: `label:${c.id}:${pid}`, nodeId: id, text, degreeDepth: 0,
      priority: pid === first ? "origin" : pid === last ? (developing ? "current" : "endpoint") : "intermediate",
    });
    ctx.b.hitRegions.push({
      id: `hit:${id}`, kind: "node", context: "focused", candidateId: c.id, pivotId: pid, label: wave, constraintId: k?.id,
      geometry: { kind: "point", timeMs: p.timeMs, price: p.price },
    });
  }
}

const barTime = (ctx: Ctx, i: number) => ctx.barTimes[Math.max(0, Math.min(ctx.barTimes.length - 1, Math.floor(i)))];
const validIndex = (ctx: Ctx, i: unknown): i is number => fin(i) && Number.isInteger(i) && i >= 0 && i < ctx.barTimes.length;

function validBoundary(list: unknown): boolean {
  if (!Array.isArray(list) || !list.length || list.length > 128) return false;
  return list.every((p) => p && fin(p.firstBarIndex) && fin(p.lastBarIndex) && p.firstBarIndex <= p.lastBarIndex && fin(p.firstPrice) && fin(p.lastPrice));
}

function addProjection(ctx: Ctx, c: OverlayCandidate) {
  const pr: ProjectionInput | null | undefined = c.projection;
  if (!pr || pr.status !== "active" || c.isCurrent === false) return;
  const ids = pivotIdsOf(c);
  const end = ctx.pivots.get(ids[ids.length - 1]);
  if (!end) return;
  const zones = (pr.targetZones ?? []).slice(0, MAX_LIST).filter(
    (z) => typeof z.zoneId === "string" && z.zoneId.length >= 1 && z.zoneId.length <= 256 && fin(z.lowerPrice) && fin(z.upperPrice)
      && z.lowerPrice <= z.upperPrice && (z.status === "applied" || z.status === "constrained" || z.status === "unavailable"),
  );
  const zone = zones.find((z) => z.status === "applied");
  if (zone && ctx.barTimes.length) {
    let from = end.timeMs;
    let to: number | null = null;
    if (ctx.settings.showTimeWindows) {
      const inter = (pr.completionIntersections ?? []).slice(0, MAX_LIST).find(
        (x) => x.sourceTargetIds?.includes(zone.zoneId!) && validIndex(ctx, x.firstBarIndex) && validIndex(ctx, x.lastBarIndex)
          && x.firstBarIndex <= x.lastBarIndex && validBoundary(x.lowerBoundary) && validBoundary(x.upperBoundary),
      );
      const win = inter ?? [...(pr.timeWindows ?? [])]
        .filter((w) => validIndex(ctx, w.firstBarIndex) && validIndex(ctx, w.lastBarIndex) && w.firstBarIndex <= w.lastBarIndex)
        .sort((a, b) => a.firstBarIndex! - b.firstBarIndex! || a.lastBarIndex! - b.lastBarIndex! || cmp(a.windowId ?? "", b.windowId ?? ""))[0];
      if (win) {
        from = barTime(ctx, win.firstBarIndex!);
        to = barTime(ctx, win.lastBarIndex!);
      }
    }
    const id = `target:${c.id}:${zone.zoneId}`;
    ctx.b.targetZones.push({
      id, candidateId: c.id, fromTimeMs: from, toTimeMs: to, lowerPrice: zone.lowerPrice!, upperPrice: zone.upperPrice!, status: zone.status!,
    });
    ctx.b.hitRegions.push({
      id: `hit:${id}`, kind: "targetZone", context: "focused", candidateId: c.id,
      geometry: { kind: "priceBand", fromTimeMs: from, toTimeMs: to, lowerPrice: zone.lowerPrice!, upperPrice: zone.upperPrice! },
    });
  }
  const RELATIONS = ["below", "atOrBelow", "above", "atOrAbove"];
  const level = (pr.hardInvalidationLevels ?? []).slice(0, MAX_LIST)
    .filter((l) => typeof l.invalidationId === "string" && l.invalidationId && fin(l.boundaryPrice) && RELATIONS.includes(l.invalidRelation ?? "")
      && typeof l.messageKey === "string" && l.messageKey.startsWith("wave.") && l.messageKey.length <= 200)
    .sort((a, b) => Math.abs(a.boundaryPrice! - end.price) - Math.abs(b.boundaryPrice! - end.price) || cmp(a.invalidationId!, b.invalidationId!))[0];
  if (level) {
    const id = `invalidation:${c.id}:${level.invalidationId}`;
    ctx.b.invalidationLines.push({
      id, candidateId: c.id, price: level.boundaryPrice!, relation: level.invalidRelation!, messageKey: level.messageKey!,
    });
    ctx.b.hitRegions.push({
      id: `hit:${id}`, kind: "invalidation", context: "focused", candidateId: c.id, geometry: { kind: "horizontal", price: level.boundaryPrice! },
    });
  }
  const ch = pr.channel;
  const lineOk = (l: ChannelLineInput | undefined): l is ChannelLineInput =>
    !!l && fin(l.anchorBarIndex) && fin(l.anchorPrice) && fin(l.deltaMicroticks) && fin(l.deltaBars) && l.deltaBars !== 0;
  if (ctx.settings.showChannels && ch && typeof ch.channelId === "string" && ch.channelId && fin(ch.tickSize) && ch.tickSize > 0
    && lineOk(ch.referenceLine) && lineOk(ch.targetLine) && fin(ch.minimumHalfWidth) && ch.minimumHalfWidth >= 0
    && ch.domain && validIndex(ctx, ch.domain.firstBarIndex)) {
    let last = ctx.barTimes.length - 1;
    if (fin(ch.domain.apexBarIndex)) last = Math.min(last, Math.floor(ch.domain.apexBarIndex));
    const first = ch.domain.firstBarIndex;
    if (last >= first) {
      const tick = ch.tickSize;
      const line = (l: ChannelLineInput): { fromTimeMs: number; fromPrice: number; toTimeMs: number; toPrice: number } => ({
        fromTimeMs: ctx.barTimes[first], fromPrice: channelPriceAt(l, tick, first),
        toTimeMs: ctx.barTimes[last], toPrice: channelPriceAt(l, tick, last),
      });
      const id = `channel:${c.id}:${ch.channelId}`;
      const reference = line(ch.referenceLine), target = line(ch.targetLine);
      ctx.b.channels.push({
        id, candidateId: c.id, reference, target, domainFromTimeMs: ctx.barTimes[first], domainToTimeMs: ctx.barTimes[last],
        minimumHalfWidth: ch.minimumHalfWidth,
      });
      ctx.b.hitRegions.push({
        id: `hit:${id}`, kind: "channel", context: "focused", candidateId: c.id,
        geometry: { kind: "segment", ...reference },
      });
    }
  }
}

/** A simple impulse that a valid classic-v5 variant entry names as its parent (its projections stay hidden). */
export function isV5Parent(analysis: OverlayAnalysis, c: OverlayCandidate): boolean {
  if (analysis.ruleset?.ruleSet !== "classic-v5" || c.patternType !== "impulse") return false;
  const dir = c.direction;
  if (dir !== "up" && dir !== "down") return false;
  const ids = pivotIdsOf(c);
  return (overlayFrame(analysis.primary)?.v5Candidates ?? []).some(
    (v) => v.valid !== false && v.direction === dir && Array.isArray(v.parentPivotIds)
      && v.parentPivotIds.length === ids.length && v.parentPivotIds.every((p, i) => p === ids[i]),
  );
}

const STATE_RANK: Record<string, number> = { recursivelyValidated: 0, structurallyComplete: 1, partiallyValidated: 2 };

function addRecursive(ctx: Ctx, frame: OverlayFrame, c: OverlayCandidate) {
  const best = (frame.recursiveStructures ?? [])
    .filter((s) => s.candidateId === c.id && s.id && s.nodes?.length)
    .sort((a: RecursiveStructureInput, b: RecursiveStructureInput) =>
      (b.validatedDepth ?? 0) - (a.validatedDepth ?? 0) || (STATE_RANK[a.state ?? ""] ?? 3) - (STATE_RANK[b.state ?? ""] ?? 3)
        || Number(!!a.truncated) - Number(!!b.truncated) || cmp(a.id, b.id))[0];
  if (!best) return;
  const nodes = new Map(best.nodes.map((n) => [n.id, n]));
  // Depth first from the root, children in order, at most 256 visited. Children share their
  // parent's path (nobody changes one), so a wide node does not copy it once per child.
  const stack: { id: string; path: readonly string[] }[] = [{ id: best.rootNodeId, path: [] }];
  const seen = new Set<string>();
  while (stack.length && seen.size < MAX_TREE_NODES) {
    const { id, path } = stack.pop()!;
    const n = nodes.get(id);
    if (!n || seen.has(id)) continue;
    seen.add(id);
    const role = n.role.toLowerCase();
    const full = id === best.rootNodeId ? [] : [...path, role];
    const children = (n.children ?? []).filter((k) => nodes.has(k));
    for (let i = children.length - 1; i >= 0; i--) stack.push({ id: children[i], path: full });
    if (id === best.rootNodeId) continue;
    const a = n.startPivotId ? ctx.pivots.get(n.startPivotId) : undefined;
    const z = n.endPivotId ? ctx.pivots.get(n.endPivotId) : undefined;
    if (!a || !z || a.id === z.id || !(z.timeMs > a.timeMs) || a.price === z.price || !Number.isInteger(n.degreeOffset)) continue;
    const depth = Math.max(1, Math.min(3, full.length));
    const evidenceId = n.evidence?.[0]?.sourceCandidateId;
    const segId = `recursive:${best.id}:${n.id}`;
    const degreeOffset = n.degreeOffset, treeNodeId = n.id, rolePath = full.join(" → ");
    ctx.b.segments.push({
      id: segId, candidateId: c.id, role: "recursive", degreeDepth: depth, degreeOffset, treeNodeId, pathText: rolePath,
      state: developingPivot(a) || developingPivot(z) || n.state === "developing" ? "developing" : "confirmed",
      from: { pivotId: a.id, timeMs: a.timeMs, price: a.price }, to: { pivotId: z.id, timeMs: z.timeMs, price: z.price },
    });
    ctx.b.hitRegions.push({
      id: `hit:${segId}`, kind: "segment", context: "focused", candidateId: c.id, evidenceId, degreeDepth: depth, degreeOffset, treeNodeId,
      pathText: rolePath, geometry: { kind: "segment", fromTimeMs: a.timeMs, fromPrice: a.price, toTimeMs: z.timeMs, toPrice: z.price },
    });
    if (children.length) continue;
    const developing = n.state === "developing" || developingPivot(z);
    const nodeId = `node:recursive:${best.id}:${n.id}`;
    const text = displayLabel(role, depth);
    const pathText = full.map((r, i) => displayLabel(r, Math.max(1, Math.min(3, i + 1)))).join(" → ");
    ctx.b.nodes.push({
      id: nodeId, candidateId: c.id, pivotId: z.id, timeMs: z.timeMs, price: z.price, label: text,
      state: developing ? "developing" : "confirmed", constraint: "none", degreeDepth: depth, degreeOffset, treeNodeId, pathText,
    });
    ctx.b.labels.push({ id: `label:recursive:${best.id}:${n.id}`, nodeId, text, degreeDepth: depth, priority: developing ? "current" : "intermediate" });
    ctx.b.hitRegions.push({
      id: `hit:${nodeId}`, kind: "node", context: "focused", candidateId: c.id, evidenceId, pivotId: z.id, label: role,
      degreeDepth: depth, degreeOffset, treeNodeId, pathText, geometry: { kind: "point", timeMs: z.timeMs, price: z.price },
    });
  }
}

function ghost(ctx: Ctx, candidateId: string, id: string, a: { timeMs: number; price: number }, z: { timeMs: number; price: number }, state: ItemState) {
  ctx.b.segments.push({
    id, candidateId, role: "ghost", state,
    from: { pivotId: "", timeMs: a.timeMs, price: a.price }, to: { pivotId: "", timeMs: z.timeMs, price: z.price },
  });
}

function addManualGhost(ctx: Ctx, c: OverlayCandidate, m: ManualPreview) {
  if (m.candidateId !== c.id || !fin(m.preview?.timeMs) || !fin(m.preview?.price)) return;
  const state: ItemState = m.lightweightConflict ? "invalid" : "developing";
  const dragged = m.snappedPivotId || m.pivotId;
  const at = m.anchors.findIndex((a) => a.anchorId === dragged);
  const neighbours = [m.anchors[at - 1], m.anchors[at + 1]].filter(Boolean);
  if (at >= 0) {
    for (const [a, z] of [[m.anchors[at - 1], m.anchors[at]], [m.anchors[at], m.anchors[at + 1]]]) {
      if (a && z) ghost(ctx, c.id, `ghost:${c.id}:${a.anchorId}:${z.anchorId}`, a, z, state);
    }
  }
  const p = m.preview, o = m.original;
  ghost(ctx, c.id, `ghost:${c.id}:movement`, o, p, state);
  const times = neighbours.map((a) => a.timeMs), prices = neighbours.map((a) => a.price);
  const tSpan = times.length > 1 ? Math.max(...times) - Math.min(...times) : 0;
  const pSpan = prices.length > 1 ? Math.max(...prices) - Math.min(...prices) : 0;
  const dt = Math.abs(p.timeMs - o.timeMs), dp = Math.abs(p.price - o.price);
  const d = Math.max(1, Math.min(tSpan / 8, dt || 1));
  const h = Math.max(Number.MIN_VALUE, Math.min(pSpan / 8, dp || Number.MIN_VALUE));
  ghost(ctx, c.id, `ghost:${c.id}:crosshair:time`, { timeMs: p.timeMs - d, price: p.price }, { timeMs: p.timeMs + d, price: p.price }, state);
  ghost(ctx, c.id, `ghost:${c.id}:crosshair:price`, { timeMs: p.timeMs, price: p.price - h }, { timeMs: p.timeMs, price: p.price + h }, state);
}

function addTeachingGhost(ctx: Ctx, t: TeachingAnswerInput) {
  const okId = (s: unknown) => typeof s === "string" && s.length >= 1 && s.length <= 256;
  if (!okId(t.id) || !Array.isArray(t.anchors) || t.anchors.length < 2 || t.anchors.length > 256) return;
  for (let i = 0; i < t.anchors.length; i++) {
    const a = t.anchors[i];
    if (!okId(a.id) || !Number.isInteger(a.timeMs) || a.timeMs < 0 || !fin(a.price)) return;
    if (i > 0 && a.timeMs <= t.anchors[i - 1].timeMs) return;
  }
  const state: ItemState = t.result === "invalid" ? "invalid" : t.result === "valid" ? "confirmed" : "developing";
  for (let i = 1; i < t.anchors.length; i++) ghost(ctx, `teaching:${t.id}`, `teaching:${t.id}:${i - 1}:${i}`, t.anchors[i - 1], t.anchors[i], state);
}

function uniq<T extends { id: string }>(list: T[]): T[] {
  const seen = new Set<string>();
  return list.filter((x) => (seen.has(x.id) ? false : (seen.add(x.id), true)));
}

const KIND_ORDER: Record<HitKind, number> = { node: 0, segment: 1, targetZone: 2, invalidation: 3, channel: 4 };

function revisionOf(inp: WaveOverlayInputs, focused: string | null, hypothesis: string | null, comparison: string | null): string {
  const a = inp.display?.analysis;
  const g = inp.globalStructure;
  const m = inp.manualPreview;
  const t = inp.teachingAnswer;
  const s = inp.settings;
  return JSON.stringify({
    resultFingerprint: inp.display?.constrainedResult?.resultFingerprint ?? a?.context?.resultFingerprint ?? null,
    focusedCandidateId: focused,
    globalHypothesisId: hypothesis,
    comparisonCandidateId: comparison,
    constraintsRevision: inp.constraintsRevision ?? null,
    constraints: [...inp.constraints].sort(byId),
    display: {
      showChannels: s.showChannels, showTimeWindows: s.showTimeWindows, showHigherContext: s.showHigherContext,
      showLowerContext: s.showLowerContext,
    },
    mode: inp.mode,
    globalStructure: g
      ? { projectId: g.projectId, dataRevision: g.dataRevision, cursorIndex: g.cursorIndex, granularity: g.granularity, segmentCount: g.segments.length, truncated: !!g.truncated }
      : null,
    manualPreview: m
      ? { candidateId: m.candidateId, pivotId: m.pivotId, preview: m.preview, snappedPivotId: m.snappedPivotId ?? null, lightweightConflict: m.lightweightConflict ?? null, anchors: m.anchors }
      : null,
    teachingAnswer: t ? { id: t.id, result: t.result, anchors: t.anchors } : null,
  });
}

/** The desk's overlay mode: the global structure mode wins, then a drag preview, then a comparison. */
export function overlayMode(structureMode: string, manualPreview: unknown, comparisonCandidateId: string | null): OverlayMode {
  if (structureMode === "global") return "global";
  if (manualPreview) return "manualPreview";
  return comparisonCandidateId ? "compare" : "hybrid";
}

export function buildWaveOverlay(inp: WaveOverlayInputs, options: BuildOptions = {}): WaveOverlayModel {
  const b: Builder = emptyItems();
  const g = inp.globalStructure;
  const hypothesis = g ? primaryHypothesis(g)?.id ?? null : null;
  const global = g ? globalItems(g, options.skipContainment ? null : inp.bars) : null;

  const analysis = overlayAnalysis(inp.display);
  const frame = overlayFrame(analysis?.primary);
  const candidates = overlayCandidates(frame);
  const wanted = inp.display?.selectedCandidateId ?? inp.display?.displayedCandidateId ?? null;
  const focus = inp.mode !== "global" && analysis && wanted ? candidates.find((c) => c.id === wanted) ?? null : null;
  let comparison: string | null = null;

  if (focus && analysis && frame) {
    const pivots = new Map<string, OverlayPivot>();
    for (const p of frame.pivots ?? []) if (p.id && fin(p.timeMs) && fin(p.price)) pivots.set(p.id, p);
    const ctx: Ctx = { b, pivots, constraints: inp.constraints, barTimes: inp.barTimes, settings: inp.settings };
    const anchorIds = anchorList(focus).map((a) => a.pivotId);
    const otherId = inp.display?.comparisonCandidateId;
    const other = inp.mode === "compare" && otherId && otherId !== focus.id ? candidates.find((c) => c.id === otherId) : undefined;
    if (!other) {
      addSegments(ctx, focus, anchorIds, "primary");
      addNodes(ctx, focus, pivotIdsOf(focus));
      addRecursive(ctx, frame, focus);
    } else {
      comparison = other.id;
      const p = pivotIdsOf(focus), q = pivotIdsOf(other);
      let r = 0;
      while (r < p.length && r < q.length && p[r] === q[r]) r++;
      const from = Math.max(0, r - 1);
      addSegments(ctx, focus, p.slice(0, r), "primary");
      addSegments(ctx, focus, p.slice(from), "primary");
      addSegments(ctx, other, q.slice(from), "comparison");
      addNodes(ctx, focus, p);
      addNodes(ctx, other, q.slice(r));
      if (!isV5Parent(analysis, other)) addProjection(ctx, other);
    }
    if (!isV5Parent(analysis, focus)) addProjection(ctx, focus);
    const context = (f: OverlayFrame | undefined, role: "higher" | "lower") => {
      const sel = overlayCandidates(f).find((c) => c.id === f?.selectedCandidateId);
      if (!f || !sel || sel.isCurrent === false) return;
      const fctx: Ctx = { ...ctx, pivots: new Map((f.pivots ?? []).filter((x) => x.id && fin(x.timeMs) && fin(x.price)).map((x) => [x.id, x])) };
      addSegments(fctx, sel, anchorList(sel).length ? anchorList(sel).map((a) => a.pivotId) : pivotIdsOf(sel), role);
    };
    if (inp.settings.showHigherContext) context(overlayFrame(analysis.higher), "higher");
    if (inp.settings.showLowerContext) context(overlayFrame(analysis.lower), "lower");
    if (inp.manualPreview) addManualGhost(ctx, focus, inp.manualPreview);
    if (inp.teachingAnswer) addTeachingGhost(ctx, inp.teachingAnswer);
  }

  const focused = focus?.id ?? null;
  return {
    revision: revisionOf(inp, focused, hypothesis, comparison),
    mode: inp.mode,
    focusedCandidateId: focused,
    primaryCandidateId: focused,
    globalHypothesisId: hypothesis,
    comparisonCandidateId: comparison,
    ...mergeItems(global, finishItems(b)),
  };
}

const ROLE_INDEX = new Map(ROLE_ORDER.map((r, i) => [r, i]));
const ORDER: { [K in keyof OverlayItems]: (x: OverlayItems[K][number], y: OverlayItems[K][number]) => number } = {
  segments: (x, y) => ROLE_INDEX.get(x.role)! - ROLE_INDEX.get(y.role)! || x.from.timeMs - y.from.timeMs || x.to.timeMs - y.to.timeMs || byId(x, y),
  nodes: (x, y) => x.timeMs - y.timeMs || byId(x, y),
  labels: byId,
  channels: byId,
  targetZones: byId,
  invalidationLines: byId,
  hitRegions: (x, y) => KIND_ORDER[x.kind] - KIND_ORDER[y.kind] || byId(x, y),
};
const ITEM_KEYS = Object.keys(ORDER) as (keyof OverlayItems)[];

/** Each list without repeated ids, in the model's order. */
function finishItems(b: OverlayItems): OverlayItems {
  const out = emptyItems();
  for (const k of ITEM_KEYS) (out[k] as unknown[]) = uniq(b[k] as { id: string }[]).sort(ORDER[k] as (x: unknown, y: unknown) => number);
  return out;
}

/**
 * Two finished item sets as one; their ids never meet (global items carry their own prefixes).
 * The focused part is small beside thousands of global items: each of its items finds its place
 * by a binary search, and the global runs between them are copied whole. Equal items keep the
 * global one first, as a plain merge would.
 */
function mergeItems(a: OverlayItems | null, b: OverlayItems): OverlayItems {
  if (!a) return b;
  const out = emptyItems();
  for (const k of ITEM_KEYS) {
    const x = a[k] as unknown[], y = b[k] as unknown[], cmp = ORDER[k] as (p: unknown, q: unknown) => number;
    if (!y.length) { (out[k] as unknown[]) = x.slice(); continue; }
    const list: unknown[] = new Array(x.length + y.length);
    let from = 0, at = 0;
    for (const item of y) {
      let lo = from, hi = x.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (cmp(x[mid], item) <= 0) lo = mid + 1; else hi = mid;
      }
      for (let i = from; i < lo; i++) list[at++] = x[i];
      list[at++] = item;
      from = lo;
    }
    for (let i = from; i < x.length; i++) list[at++] = x[i];
    (out[k] as unknown[]) = list;
  }
  return out;
}
