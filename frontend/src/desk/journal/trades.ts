// Trades seen from the journal: the trade-plan entry written when an order is
// placed with a plan, which plan a position followed, whether it left early,
// how far it ran for and against the trader, and the close review.
import { fixedTagLabels, journalTexts as T, mistakeTagLabels } from "../../i18n/journal";
import type { AccountOrder, AccountPosition, Emotion, JournalEntry, TradePlan, TradeReview, TradingSnapshot } from "../deskPorts";
import { isNum } from "./entries";
import { journalDeskTexts as TT } from "../../i18n/journalDesk";

const MINUTE = 60_000;

export const fmtPrice = (v: number | null | undefined, digits: number): string =>
  isNum(v) ? v.toFixed(Math.max(0, Math.min(10, Math.round(digits)))) : T.dash;
export const fmtVolume = (v: number): string => (isNum(v) ? v.toFixed(2) : T.dash);
export const fmtMoney = (v: number): string => v.toFixed(2);
export const fmtSigned = (v: number): string => (v >= 0 ? "+" : "") + v.toFixed(2);
export const fmtR = (v: number | null): string => (isNum(v) ? `${v.toFixed(2)}R` : T.dash);

/**
 * An order or position as every journal line names it, whoever writes the line: the side
 * and kind in the words the journal's tags show, the lots with two decimals. A part that
 * is not given (a position has no kind) is left out.
 */
export function orderWords(o: { side: string; volume?: number; kind?: string }): string {
  const word = (w: string) => fixedTagLabels[w] ?? w;
  const parts = [word(o.side)];
  if (o.volume !== undefined) parts.push(T.lots(fmtVolume(o.volume)));
  if (o.kind !== undefined) parts.push(word(o.kind));
  return parts.join(" ");
}

// ---- trade plans ----

const orDash = (s: string) => (s.trim() ? s.trim() : T.dash);

export function tradePlanEntry(orderId: number, plan: TradePlan, digits: number): Omit<JournalEntry, "id"> {
  const risk = isNum(plan.riskAmount)
    ? T.planRiskLine(fmtMoney(plan.riskAmount), isNum(plan.riskPercent) ? plan.riskPercent.toFixed(2) : T.dash)
    : T.planRiskUnset;
  const lines = [
    T.planSideVolume(fixedTagLabels[plan.side] ?? plan.side, fmtVolume(plan.volume)),
    T.planEntryPrice(fmtPrice(plan.plannedEntry, digits)),
    T.planStops(fmtPrice(plan.stopLoss, digits), fmtPrice(plan.takeProfit, digits)),
    risk,
    T.planRatioLine(fmtR(plan.rewardRiskRatio)),
    "",
    T.planSetup(orDash(plan.setup)),
    T.planReason(orDash(plan.entryReason)),
    T.planInvalidation(orDash(plan.invalidation)),
    T.planManagement(orDash(plan.management)),
  ];
  return {
    timeMs: plan.createdAtMs,
    title: T.planEntryTitle(orderId),
    note: lines.join("\n"),
    emotion: "calm",
    tags: ["trade-plan", `order:${orderId}`, plan.side],
    fromPlan: true,
    tradePlan: plan,
  };
}

/** The filled, unlinked order of the position's side filled within 1 ms of its opening; the smallest id. */
export function entryOrderOf(position: AccountPosition, orders: readonly AccountOrder[]): AccountOrder | null {
  let best: AccountOrder | null = null;
  for (const o of orders) {
    if (o.status !== "filled" || o.side !== position.side || isNum(o.linkedPosition)) continue;
    if (!isNum(o.fillAtMs) || Math.abs(o.fillAtMs - position.openedAtMs) > 1) continue;
    if (!best || o.id < best.id) best = o;
  }
  return best;
}

/** The plan entry a position followed, or null. */
export function planOfPosition(
  position: AccountPosition,
  orders: readonly AccountOrder[],
  entries: readonly JournalEntry[],
): JournalEntry | null {
  const sameSide = entries.filter((e) => e.tradePlan?.side === position.side);
  const entryOrder = entryOrderOf(position, orders);
  if (entryOrder) {
    const tag = `order:${entryOrder.id}`;
    const byOrder = sameSide.find((e) => e.tags.includes(tag));
    if (byOrder) return byOrder;
  }
  const from = position.openedAtMs - 60 * MINUTE;
  const to = position.openedAtMs + 5_000;
  let best: JournalEntry | null = null;
  for (const e of sameSide) {
    if (e.timeMs < from || e.timeMs > to) continue;
    if (!best || e.timeMs > best.timeMs || (e.timeMs === best.timeMs && e.id > best.id)) best = e;
  }
  return best;
}

/** A close farther than a small tolerance from every planned stop and target. */
export function isEarlyExit(plan: TradePlan | undefined | null, closePrice: number | null | undefined): boolean {
  if (!plan || !isNum(closePrice)) return false;
  const levels = [plan.stopLoss, plan.takeProfit].filter(isNum);
  if (!levels.length) return false;
  const tolerance = Math.max(0.00001, Math.abs(closePrice) * 0.00002);
  return levels.every((level) => Math.abs(closePrice - level) > tolerance);
}

// ---- excursions ----

export interface Excursion {
  high: number;
  low: number;
}

/** Largest and smallest floating P/L of each open position, over the snapshots seen. */
export class ExcursionTracker {
  private readonly seen = new Map<number, Excursion>();

  track(snapshot: TradingSnapshot | null | undefined): void {
    for (const p of snapshot?.positions ?? []) {
      if (isNum(p.closedAtMs) || !isNum(p.floatingPnl)) continue;
      const e = this.seen.get(p.id);
      if (e) {
        e.high = Math.max(e.high, p.floatingPnl);
        e.low = Math.min(e.low, p.floatingPnl);
      } else {
        this.seen.set(p.id, { high: p.floatingPnl, low: p.floatingPnl });
      }
    }
  }

  get(positionId: number): Excursion | null {
    return this.seen.get(positionId) ?? null;
  }

  clear(): void {
    this.seen.clear();
  }
}

// ---- close reviews ----

/** A close review being written: the review's own members plus what the dialog shows. */
export type ReviewDraft = Pick<
  TradeReview,
  | "maxFavorablePnl"
  | "maxAdversePnl"
  | "maxFavorableR"
  | "maxAdverseR"
  | "followedEntry"
  | "followedExit"
  | "earlyExit"
  | "emotionIssue"
  | "mistakeTags"
  | "lesson"
  | "score"
> & {
  key: string;
  position: AccountPosition;
  planTitle: string | null;
  plannedRisk: number | null;
  realizedR: number | null;
};

export const reviewKey = (positionId: number, closedAtMs: number | null | undefined): string =>
  `${positionId}:${isNum(closedAtMs) ? closedAtMs : ""}`;

/** Positions closed in `next` that were open (or unknown) in `prev`. */
export function newlyClosed(prev: TradingSnapshot | null, next: TradingSnapshot): AccountPosition[] {
  const before = new Map((prev?.positions ?? []).map((p) => [p.id, p]));
  return (next.positions ?? []).filter((p) => {
    if (!isNum(p.closedAtMs)) return false;
    const old = before.get(p.id);
    return !old || !isNum(old.closedAtMs);
  });
}

export function hasReview(entries: readonly JournalEntry[], position: AccountPosition): boolean {
  return entries.some((e) => e.tradeReview?.positionId === position.id && e.tradeReview.closedAtMs === position.closedAtMs);
}

export function reviewDraft(
  position: AccountPosition,
  orders: readonly AccountOrder[],
  entries: readonly JournalEntry[],
  excursion: Excursion | null,
): ReviewDraft {
  const plan = planOfPosition(position, orders, entries);
  const risk = plan?.tradePlan?.riskAmount ?? null;
  const perRisk = (v: number | null) => (isNum(v) && isNum(risk) && risk > 0 ? v / risk : null);
  const realizedR = perRisk(position.realizedPnl ?? null);
  const early = isEarlyExit(plan?.tradePlan, position.closePrice);
  const score = realizedR === null ? 3 : realizedR >= 1 ? 4 : realizedR >= 0 ? 3 : 2;
  return {
    key: reviewKey(position.id, position.closedAtMs),
    position,
    planTitle: plan ? plan.title : null,
    plannedRisk: risk,
    realizedR,
    maxFavorablePnl: excursion?.high ?? null,
    maxAdversePnl: excursion?.low ?? null,
    maxFavorableR: perRisk(excursion?.high ?? null),
    maxAdverseR: perRisk(excursion?.low ?? null),
    followedEntry: plan !== null,
    followedExit: !early,
    earlyExit: early,
    emotionIssue: false,
    mistakeTags: [],
    lesson: "",
    score,
  };
}

/** The entry a saved close review writes. */
export function reviewEntry(draft: ReviewDraft, digits: number): Omit<JournalEntry, "id"> {
  const p = draft.position;
  const pnl = isNum(p.realizedPnl) ? p.realizedPnl : 0;
  const win = pnl >= 0;
  let check = T.checkLine(draft.followedEntry ? T.entryFollowed : T.entryDeviated, draft.followedExit ? T.exitFollowed : T.exitDeviated);
  if (draft.earlyExit) check += T.checkEarly;
  if (draft.emotionIssue) check += T.checkEmotion;
  const labels = draft.mistakeTags.map((id) => mistakeTagLabels[id] ?? id);
  const tracked = isNum(draft.maxFavorablePnl) && isNum(draft.maxAdversePnl);
  const lines = [
    T.resultLine(win ? T.win : T.loss, fmtSigned(pnl)),
    T.rLine(fmtR(draft.realizedR)),
    T.excursionLine(tracked ? fmtSigned(draft.maxFavorablePnl!) : T.dash, tracked ? fmtSigned(draft.maxAdversePnl!) : T.dash),
    T.pricesLine(fmtPrice(p.avgEntryPrice, digits), fmtPrice(p.closePrice, digits)),
    T.planLine(draft.planTitle ?? T.noPlan),
    check,
    T.mistakesLine(labels.length ? labels.join(TT.listSeparator) : T.mistakesNone),
    "",
    T.lessonHeading,
    draft.lesson.trim() ? draft.lesson.trim() : T.dash,
  ];
  const emotion: Emotion = draft.emotionIssue ? "hesitation" : win ? "confident" : "calm";
  const review: TradeReview = {
    positionId: p.id,
    side: p.side,
    realizedPnl: isNum(p.realizedPnl) ? p.realizedPnl : null,
    rMultiple: draft.realizedR,
    plannedRiskAmount: draft.plannedRisk,
    maxFavorablePnl: draft.maxFavorablePnl,
    maxAdversePnl: draft.maxAdversePnl,
    maxFavorableR: draft.maxFavorableR,
    maxAdverseR: draft.maxAdverseR,
    openedAtMs: isNum(p.openedAtMs) ? p.openedAtMs : null,
    closedAtMs: isNum(p.closedAtMs) ? p.closedAtMs : null,
    followedEntry: draft.followedEntry,
    followedExit: draft.followedExit,
    earlyExit: draft.earlyExit,
    emotionIssue: draft.emotionIssue,
    mistakeTags: [...draft.mistakeTags],
    lesson: draft.lesson.slice(0, 1000),
    score: draft.score,
  };
  return {
    timeMs: isNum(p.closedAtMs) ? p.closedAtMs : p.openedAtMs,
    title: T.reviewTitle(p.id),
    note: lines.join("\n"),
    emotion,
    tags: ["auto-review", win ? "win" : "loss", `pos:${p.id}`, ...draft.mistakeTags.map((id) => `mistake:${id}`)],
    score: draft.score,
    tradeReview: review,
  };
}
