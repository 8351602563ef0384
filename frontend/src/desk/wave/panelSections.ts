// What the panel's structure, projection and comparison views read from the
// analysis: the nearest target, time window and invalidation of a candidate,
// where two counts part, the developing states and classic-v5 variants in
// their shown order, and the recursive structure a candidate is best proven
// by. Everything here is a pure reading of the reply; unknown shapes read as
// absent, never as a failure.
import type { WaveCandidate, WaveDisplayState, WaveFrame } from "./waveDisplay";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const byId = (a: Obj, b: Obj, key = "id") => (str(a[key]) < str(b[key]) ? -1 : str(a[key]) > str(b[key]) ? 1 : 0);

/** The candidate the panel views: the selected one, else the displayed, else the frame's selected. */
export function viewedCandidate(display: WaveDisplayState): WaveCandidate | null {
  const all = display.analysis?.primary?.candidates ?? [];
  const want = display.selectedCandidateId ?? display.displayedCandidateId ?? display.analysis?.primary?.selectedCandidateId ?? null;
  return all.find((c) => c.id === want) ?? null;
}

/** A price with five decimals, trailing zeros cut. */
export function priceText(v: unknown): string {
  const n = num(v);
  if (n === null) return "—";
  return n.toFixed(5).replace(/\.?0+$/, "") || "0";
}

const projectionOf = (c: WaveCandidate | null | undefined): Obj => (c && isObj(c.projection) ? c.projection : {});

/** The price the candidate ends at: its last pivot's. */
export function endPrice(c: WaveCandidate, frame: WaveFrame | null | undefined): number | null {
  const last = c.pivotIds?.at(-1) ?? c.anchors?.at(-1)?.pivotId;
  return num(frame?.pivots?.find((p) => p.id === last)?.price);
}

const zoneDistance = (z: Obj, price: number) => {
  const lo = num(z.lowerPrice);
  const hi = num(z.upperPrice);
  if (lo === null || hi === null) return Number.POSITIVE_INFINITY;
  return price < lo ? lo - price : price > hi ? price - hi : 0;
};

/** The target zone the list names: applied before constrained, then the closest to the end price, then by id. */
export function nearestTarget(c: WaveCandidate, price: number | null): Obj | null {
  const zones = list(projectionOf(c).targetZones).filter((z) => z.status === "applied" || z.status === "constrained");
  const p = price ?? 0;
  zones.sort((a, b) => (a.status === b.status ? 0 : a.status === "applied" ? -1 : 1) || zoneDistance(a, p) - zoneDistance(b, p) || byId(a, b, "zoneId"));
  return zones[0] ?? null;
}

/** The earliest time window. */
export function nearestTimeWindow(c: WaveCandidate): Obj | null {
  const w = list(projectionOf(c).timeWindows).filter((x) => num(x.firstBarIndex) !== null);
  w.sort((a, b) => (a.firstBarIndex as number) - (b.firstBarIndex as number) || byId(a, b, "windowId"));
  return w[0] ?? null;
}

/** The hard invalidation level closest to the end price. */
export function nearestInvalidation(c: WaveCandidate, price: number | null): Obj | null {
  const levels = list(projectionOf(c).hardInvalidationLevels).filter((x) => num(x.boundaryPrice) !== null);
  const p = price ?? 0;
  levels.sort((a, b) => Math.abs((a.boundaryPrice as number) - p) - Math.abs((b.boundaryPrice as number) - p) || byId(a, b, "invalidationId"));
  return levels[0] ?? null;
}

/** How many leading pivots two counts share, and the pivots on either side after that. */
export function divergence(a: WaveCandidate, b: WaveCandidate): { prefix: number; shared: string[]; onlyA: string[]; onlyB: string[] } {
  const pa = a.pivotIds ?? a.anchors?.map((x) => x.pivotId) ?? [];
  const pb = b.pivotIds ?? b.anchors?.map((x) => x.pivotId) ?? [];
  let prefix = 0;
  while (prefix < pa.length && prefix < pb.length && pa[prefix] === pb[prefix]) prefix++;
  return { prefix, shared: pa.slice(0, prefix), onlyA: pa.slice(prefix), onlyB: pb.slice(prefix) };
}

/** Developing states of a frame: the current ones first, then by id. */
export function developingStates(frame: WaveFrame | null | undefined): Obj[] {
  return list(frame?.developingStates).sort((a, b) => (a.isCurrent === b.isCurrent ? 0 : a.isCurrent === true ? -1 : 1) || byId(a, b));
}

export const V5_VARIANTS = ["truncatedFifth", "extension1", "extension3", "extension5"] as const;
const MAX_VARIANTS = 5;

/**
 * The classic-v5 variants the panel lists: valid ones only, those with child
 * pivots first, then by variant, settled before provisional, then by id; the
 * first of each variant and the pinned lineage's always have a place.
 */
export function listedV5Variants(frame: WaveFrame | null | undefined, pinnedLineageId: string | null | undefined): Obj[] {
  const valid = list(frame?.v5Candidates).filter((v) => v.valid === true && (v.direction === "up" || v.direction === "down"));
  const order = (v: Obj) => {
    const i = (V5_VARIANTS as readonly unknown[]).indexOf(v.variant);
    return i < 0 ? V5_VARIANTS.length : i;
  };
  const children = (v: Obj) => (Array.isArray(v.childPivotIds) && v.childPivotIds.length > 0 ? 0 : 1);
  valid.sort((a, b) => children(a) - children(b) || order(a) - order(b) || Number(a.provisional === true) - Number(b.provisional === true) || byId(a, b));
  const chosen = new Set<Obj>();
  const pinned = pinnedLineageId ? valid.find((v) => v.lineageId === pinnedLineageId) : undefined;
  if (pinned) chosen.add(pinned);
  for (const variant of V5_VARIANTS) {
    const first = valid.find((v) => v.variant === variant);
    if (first && chosen.size < MAX_VARIANTS) chosen.add(first);
  }
  for (const v of valid) if (chosen.size < MAX_VARIANTS) chosen.add(v);
  return valid.filter((v) => chosen.has(v));
}

/** The recursive structure that proves the candidate best: deepest, not truncated, then by lineage and id. */
export function bestRecursiveStructure(frame: WaveFrame | null | undefined, candidateId: string): Obj | null {
  const mine = list(frame?.recursiveStructures).filter((r) => r.candidateId === candidateId);
  mine.sort(
    (a, b) =>
      (num(b.validatedDepth) ?? 0) - (num(a.validatedDepth) ?? 0) ||
      Number(a.state === "truncated") - Number(b.state === "truncated") ||
      byId(a, b, "grammarLineageFingerprint") ||
      byId(a, b),
  );
  return mine[0] ?? null;
}

export type RecursiveVerdict = "complete" | "truncated" | "partial" | "expanded";

/** How far a recursive structure got. */
export function recursiveVerdict(r: Obj): RecursiveVerdict {
  const validated = num(r.validatedDepth) ?? 0;
  const requested = num(r.requestedDepth) ?? 0;
  const unresolved = Array.isArray(r.unresolvedReasons) ? r.unresolvedReasons.length : 0;
  if (r.state === "recursivelyValidated" && validated >= requested && unresolved === 0 && r.allTerminalConfirmed === true) return "complete";
  if (r.state === "truncated") return "truncated";
  return validated > 0 ? "partial" : "expanded";
}

/** The current-wave hypothesis of a candidate: by source id or lineage, among the current ones first. */
export function hypothesisOf(frame: WaveFrame | null | undefined, c: WaveCandidate): { hypothesis: Obj; retired: boolean } | null {
  const cw = isObj(frame?.currentWave) ? (frame!.currentWave as Obj) : {};
  const match = (h: Obj) => h.sourceId === c.id || (!!c.lineageId && h.lineageId === c.lineageId);
  const current = list(cw.hypotheses).find(match);
  if (current) return { hypothesis: current, retired: false };
  const retired = list(cw.retiredHypotheses).find(match);
  return retired ? { hypothesis: retired, retired: true } : null;
}

/** Evidence of a candidate split into what confirms, what guides and what failed or is open; each without repeats, at most 8. */
export function evidenceLayers(c: WaveCandidate): { confirming: string[]; guiding: string[]; open: string[] } {
  const good = new Set(["pass", "passed", "validated", "applied", "satisfied"]);
  const name = (e: Obj) => str(e.registryId) || str(e.messageKey) || str(e.id);
  const uniq = (xs: string[]) => [...new Set(xs.filter(Boolean))].slice(0, 8);
  const hard = list(c.hardRuleEvidence);
  const scores = isObj(c.scores) ? list((c.scores as Obj).evidence) : [];
  return {
    confirming: uniq(hard.filter((e) => good.has(str(e.status))).map(name)),
    guiding: uniq(scores.filter((e) => good.has(str(e.status))).map(name)),
    open: uniq(hard.filter((e) => !good.has(str(e.status))).map((e) => `${name(e)} · ${str(e.status)}`)),
  };
}

/** A long id kept readable: the first 8 and last 6 characters around "…". */
export const shortId = (id: string) => ([...id].length > 18 ? `${[...id].slice(0, 8).join("")}…${[...id].slice(-6).join("")}` : id);
