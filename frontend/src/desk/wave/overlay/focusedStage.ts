// The focused stage of the overlay build: the count on screen (its segments, nodes and
// labels), its recursive child waves, its projection (target zone, hard invalidation,
// channel), a compared count's part, the higher and lower frames' counts, and the ghosts of
// a drag or a teaching answer.

import {
  overlayFrame, pivotIdsOf,
  type ChannelLineInput, type ManualPreview, type OverlayAnalysis, type OverlayCandidate, type OverlayFrame, type OverlayPivot,
  type ProjectionInput, type RecursiveStructureInput, type TeachingAnswerInput, type WaveConstraint, type WaveDisplaySettings,
} from "./inputs";
import { displayLabel, patternLabels } from "./labels";
import { byId, cmp, fin, MAX_LIST, type ItemState, type OverlayItems, type SegmentRole } from "./modelItems";

const MAX_TREE_NODES = 256;
/** The reply gives a channel's slope in millionths of a tick. */
export const MICROTICKS_PER_TICK = 1_000_000;

/** Price of a channel line at bar index `i`; `deltaMicroticks` is the change in millionths of a tick. */
export function channelPriceAt(line: ChannelLineInput, tickSize: number, i: number): number {
  return line.anchorPrice + ((i - line.anchorBarIndex) * line.deltaMicroticks * tickSize) / (MICROTICKS_PER_TICK * line.deltaBars);
}

const developingPivot = (p: OverlayPivot) => p.state === "developing" || p.provisional === true;

export function anchorList(c: OverlayCandidate): { label: string; pivotId: string }[] {
  if (c.anchors && c.anchors.length) return c.anchors;
  const labels = patternLabels(c.patternType);
  const ids = pivotIdsOf(c);
  if (labels.length === ids.length) return ids.map((pivotId, i) => ({ pivotId, label: labels[i] }));
  return [];
}

export interface Ctx {
  b: OverlayItems;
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

export function addSegments(ctx: Ctx, c: OverlayCandidate, ids: readonly string[], role: SegmentRole) {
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

export function addNodes(ctx: Ctx, c: OverlayCandidate, ids: readonly string[]) {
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

export function addProjection(ctx: Ctx, c: OverlayCandidate) {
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

export function addRecursive(ctx: Ctx, frame: OverlayFrame, c: OverlayCandidate) {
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

export function addManualGhost(ctx: Ctx, c: OverlayCandidate, m: ManualPreview) {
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

export function addTeachingGhost(ctx: Ctx, t: TeachingAnswerInput) {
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
