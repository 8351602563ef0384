// Which candidates the panel lists. The list stays short (five entries) but
// never hides what the user is looking at: the pinned lineage, the displayed,
// the selected candidates and one example of the rule set's newest family get
// a place before the remaining slots go to the best-ranked others.

import { waveTexts } from "../../i18n/wave";

export const MAX_LISTED = 5;
const COMBINATIONS = new Set(["doubleZigzag", "tripleZigzag", "wxy", "wxyxz"]);
const V3_FAMILY = new Set(["runningFlat", "barrierTriangle", "expandingTriangle"]);

export interface ListedCandidate {
  id: string;
  rank?: number | null;
  patternType: string;
  kind?: string;
  lineageId?: string | null;
}

export interface ListFocus {
  ruleSet: string;
  pinnedLineageId?: string | null;
  displayedId?: string | null;
  selectedId?: string | null;
  frameSelectedId?: string | null;
}

const goodRank = (r: unknown): r is number => typeof r === "number" && Number.isSafeInteger(r) && r > 0;
const byRankThenId = (a: ListedCandidate, b: ListedCandidate) => {
  const ra = goodRank(a.rank) ? a.rank : Number.POSITIVE_INFINITY;
  const rb = goodRank(b.rank) ? b.rank : Number.POSITIVE_INFINITY;
  return ra !== rb ? (ra < rb ? -1 : 1) : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
};

export const isCombination = (c: ListedCandidate) => c.kind === "combination" || COMBINATIONS.has(c.patternType);

/** The first candidate of the family the rule set added last, if it has one. */
function newestFamilyRepresentative(ruleSet: string, sorted: ListedCandidate[]): ListedCandidate | undefined {
  if (ruleSet === "classic-v4" || ruleSet === "classic-v5") return sorted.find(isCombination);
  if (ruleSet === "classic-v3") return sorted.find((c) => V3_FAMILY.has(c.patternType));
  return undefined;
}

export function listedCandidates<T extends ListedCandidate>(candidates: readonly T[], focus: ListFocus): T[] {
  const sorted = [...candidates].sort(byRankThenId);
  if (sorted.length <= MAX_LISTED) return sorted;
  const byId = new Map(sorted.map((c) => [c.id, c]));
  const chosen = new Set<string>();
  const take = (c: ListedCandidate | undefined) => {
    if (c && chosen.size < MAX_LISTED) chosen.add(c.id);
  };
  const pinned = focus.pinnedLineageId ? sorted.find((c) => c.lineageId === focus.pinnedLineageId) : undefined;
  take(pinned);
  take(byId.get(focus.displayedId ?? "") ?? byId.get(focus.frameSelectedId ?? ""));
  take(byId.get(focus.selectedId ?? ""));
  take(byId.get(focus.frameSelectedId ?? ""));
  take(newestFamilyRepresentative(focus.ruleSet, sorted));
  for (const c of sorted) take(c);
  return sorted.filter((c) => chosen.has(c.id));
}

// ---- what an entry says about the candidate's proof ----

const GATES = ["childGrammar", "parentPosition", "trendContext", "waveDegree"] as const;

/** How far the candidate's full confirmation got, in one line. */
export function confirmationSummary(confirmation: unknown): string {
  const P = waveTexts.proof;
  if (typeof confirmation !== "object" || confirmation === null) return P.noConfirmation;
  const c = confirmation as Record<string, unknown>;
  if (c.waveCConfirmed === true) return P.waveCConfirmed;
  if (c.fullyConfirmed === true) return P.fullyConfirmed;
  return P.unmet(GATES.filter((key) => c[key] !== "validated").map((key) => P.gates[key]).join(P.gateSeparator));
}

export const semanticStatusWord = (v: unknown) => (typeof v === "string" && waveTexts.proof.semantic[v]) || waveTexts.proof.semanticOther;
export const classificationScopeWord = (v: unknown) => (typeof v === "string" && waveTexts.proof.scope[v]) || waveTexts.proof.scopeOther;
