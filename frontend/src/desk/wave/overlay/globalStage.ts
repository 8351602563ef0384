// The global stage of the overlay build: the whole-history structure's skeleton, its
// hypotheses' trees of degree-labelled waves, and which root every node hangs from.

import type { GlobalHypothesisInput, GlobalNodeInput, OverlayGlobalStructure } from "./inputs";
import { waveDeskTexts as TT } from "../../../i18n/waveDesk";
import { BarRanges, spanContained } from "./barRanges";
import {
  byId, cmp, fin, ORDER, ROLE_INDEX,
  type ChartBar, type ItemState, type OverlayHitRegion, type OverlayItems, type OverlayLabel, type OverlayNode, type OverlaySegment, type SegmentRole,
} from "./modelItems";

// A model is rebuilt on every selection, hover or drag preview while the bars and the global
// structure stay the same: their range table and the global items are kept per input object.
const rangesOf = new WeakMap<readonly ChartBar[], BarRanges>();
const globalItemsOf = new WeakMap<OverlayGlobalStructure, { bars: readonly ChartBar[] | null; items: OverlayItems }>();

function barRanges(bars: readonly ChartBar[]): BarRanges {
  let r = rangesOf.get(bars);
  if (!r) rangesOf.set(bars, (r = new BarRanges(bars)));
  return r;
}

/** The global structure's items over these bars (null: without the containment test). */
export function globalItems(g: OverlayGlobalStructure, bars: readonly ChartBar[] | null): OverlayItems {
  const cached = globalItemsOf.get(g);
  if (cached && cached.bars === bars) return cached.items;
  const items = addGlobal(g, bars ? barRanges(bars) : null);
  globalItemsOf.set(g, { bars, items });
  return items;
}

const PATTERN_NAMES: Record<string, string> = TT.patternNames;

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
