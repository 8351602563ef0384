// What the report shows of the wave practice: the checkpoints that bookmarks,
// trades and practice sessions left, with their links to positions, and the
// statistics of the saved teaching attempts.
import {
  byteCompare,
  EXERCISES,
  SCORE_AXES,
  type CandidateContext,
  type ScoreAxis,
  type Trigger,
  type WaveCheckpoint,
  type WaveCheckpointRecord,
  type WaveTeachingRecord,
} from "../wave/waveRecords";
import { waveTexts } from "../../i18n/wave";
import { SOURCE_PREFIX } from "../wave/checkpointRequests";
import { waveReportModelTexts as T } from "../../i18n/waveReportModel";

export const exerciseLabels: Record<string, string> = T.exerciseLabels;
export const hintLevelLabels: Record<string, string> = T.hintLevelLabels;
export const resultLabels: Record<string, string> = T.resultLabels;
export const axisLabels: Record<ScoreAxis, string> = T.axisLabels;
export const ruleSetLabels: Record<string, string> = {
  "classic-v1": "Classic V1", "classic-v2": "Classic V2 · Beta", "classic-v3": "Classic V3 · Beta",
  "classic-v4": "Classic V4 · Beta", "classic-v5": "Classic V5 · Beta",
};
export const variantLabels: Record<string, string> = T.variantLabels;
const patternLabels: Record<string, string> = T.patternLabels;
const anchorLabels: Record<string, string> = { origin: "0", one: "1", two: "2", three: "3", four: "4", five: "5" };
export const triggerNames: Record<Trigger, string> = T.triggerNames;
/** Triggers whose checkpoints the report lists (saves and promotions are the wave panel's business). */
const ROW_TRIGGERS: readonly Trigger[] = ["bookmark", "positionOpen", "positionClose", "sessionEnd"];

export const patternName = (type: string) => patternLabels[type] ?? (type && type !== "none" ? type : waveTexts.patternNone);
export const anchorLabel = (label: string) => anchorLabels[label] ?? label.toUpperCase();
export const anchorsText = (c: CandidateContext, sep: string) => c.anchors.map((a) => anchorLabel(a.label)).join(sep);
export const componentsText = (c: CandidateContext, sep: string) => c.components.map((x) => `${x.role.toUpperCase()}·${patternName(x.patternType)}`).join(sep);

/** The projection note of a candidate context. */
export function projectionNote(c: CandidateContext): string {
  if (c.v5Variant) return T.v5EvidenceNote;
  return c.projectionScope === "delegatedFinalChild" ? T.finalSubwaveNote : T.candidateProjection;
}

/** Rule set, pattern, anchors, projection and the V5 evidence, for the HTML report. */
export function contextText(c: CandidateContext | null): string {
  if (!c) return "";
  const v = c.v5Variant;
  const v5 = v
    ? T.v5Context(variantLabels[v.variant] ?? v.variant, v.hardRuleIds.join("/"), v.parentPivotIds.length, v.childPivotIds.length, v.unresolvedContext.length ? v.unresolvedContext.join("/") : T.none)
    : "";
  return [ruleSetLabels[c.ruleSet] ?? c.ruleSet, patternName(c.patternType), anchorsText(c, "-"), projectionNote(c), v5].filter(Boolean).join(" · ");
}

// ---- checkpoint rows ----

export interface WaveBookmark {
  id?: unknown;
  label?: unknown;
}
export interface WaveSession {
  id: number;
  symbol: string;
}

export interface CheckpointRow extends Omit<WaveCheckpoint, "id" | "lineageId" | "resultFingerprint"> {
  checkpointId: string;
  triggerLabel: string;
  sourceEntityId: number;
  sourceLabel: string;
  sourceMatched: boolean;
  deepLink: { checkpointId: string };
}

export interface PositionLink {
  positionId: number;
  open: CheckpointRow | null;
  close: CheckpointRow | null;
}

/** The entity number of a source id "<prefix>:<n>" (n a positive safe integer without leading zeros). */
function sourceNumber(sourceId: string | null, prefix: string): number | null {
  const m = sourceId ? /^([a-z-]+):([1-9]\d*)$/.exec(sourceId) : null;
  if (!m || m[1] !== prefix) return null;
  const n = Number(m[2]);
  return Number.isSafeInteger(n) ? n : null;
}

const newer = (a: WaveCheckpoint, b: WaveCheckpoint) => a.timeMs - b.timeMs || a.cursorIndex - b.cursorIndex || byteCompare(a.id, b.id);

export function checkpointRows(
  record: WaveCheckpointRecord,
  positionIds: readonly number[],
  bookmarks: readonly WaveBookmark[],
  session: WaveSession | null,
): { rows: CheckpointRow[]; links: PositionLink[] } {
  const latest = new Map<string, WaveCheckpoint>();
  for (const c of record.items) {
    if (!ROW_TRIGGERS.includes(c.trigger) || sourceNumber(c.sourceId, SOURCE_PREFIX[c.trigger]) === null) continue;
    const key = `${c.trigger}|${c.sourceId}`;
    const held = latest.get(key);
    if (!held || newer(c, held) > 0) latest.set(key, c);
  }
  const positions = new Set(positionIds);
  const rows = [...latest.values()].sort((a, b) => newer(b, a)).map((c): CheckpointRow => {
    const n = sourceNumber(c.sourceId, SOURCE_PREFIX[c.trigger]) as number;
    let sourceLabel: string;
    let sourceMatched: boolean;
    if (c.trigger === "bookmark") {
      const mark = bookmarks.find((b) => b.id === n);
      const label = typeof mark?.label === "string" ? mark.label.trim() : "";
      sourceLabel = label || T.bookmarkRow(n);
      sourceMatched = !!mark;
    } else if (c.trigger === "sessionEnd") {
      sourceMatched = session?.id === n;
      sourceLabel = sourceMatched && session?.symbol ? T.symbolSessionRow(session.symbol, n) : T.sessionRow(n);
    } else {
      sourceLabel = T.positionRow(n);
      sourceMatched = positions.has(n);
    }
    const { id, lineageId: _lineage, resultFingerprint: _fingerprint, ...rest } = c;
    return { ...rest, checkpointId: id, triggerLabel: triggerNames[c.trigger], sourceEntityId: n, sourceLabel, sourceMatched, deepLink: { checkpointId: id } };
  });
  const links: PositionLink[] = [];
  for (const positionId of [...positions].sort((a, b) => a - b)) {
    const find = (t: Trigger) => rows.find((r) => r.trigger === t && r.sourceEntityId === positionId && r.sourceMatched) ?? null;
    const link = { positionId, open: find("positionOpen"), close: find("positionClose") };
    if (link.open || link.close) links.push(link);
  }
  return { rows, links };
}

// ---- the training report ----

export interface AttemptContext {
  checkpointId: string;
  trigger: Trigger;
  triggerLabel: string;
  sourceLabel: string;
  sourceMatched: boolean;
  positionId: number | null;
  timeMs: number;
  cursorIndex: number;
  granularity: string;
  candidateContext: CandidateContext | null;
  deepLink: { checkpointId: string };
}

export interface AttemptRow {
  attemptId: string;
  exercise: string;
  exerciseLabel: string;
  hintLevel: string;
  hintLevelLabel: string;
  startedAtMs: number;
  completedAtMs: number;
  durationMs: number;
  cursorIndex: number;
  granularity: string;
  result: string;
  resultLabel: string;
  acceptedAlternative: boolean;
  scores: Record<ScoreAxis, number>;
  averageScore: number;
  matchedCandidateIds: string[];
  feedbackRuleIds: string[];
  checkpointId: string | null;
  checkpointContext: AttemptContext | null;
  evaluationFingerprint: string | null;
}

export interface ScoreTrend {
  axis: ScoreAxis;
  label: string;
  sampleCount: number;
  average: number | null;
  recentAverage: number | null;
  previousAverage: number | null;
  delta: number | null;
}
export interface ExerciseStat {
  exercise: string;
  label: string;
  totalAttempts: number;
  completedAttempts: number;
  completionRatePct: number | null;
}
export interface RuleFamily {
  family: string;
  attemptCount: number;
  ruleHitCount: number;
  latestCompletedAtMs: number | null;
  rules: { ruleId: string; count: number }[];
}

export interface WaveTrainingReport {
  enabled: boolean;
  hintLevel: string;
  totalAttempts: number;
  completedAttempts: number;
  completionRatePct: number | null;
  acceptedAlternativeAttempts: number;
  linkedAttemptCount: number;
  tradeLinkedAttemptCount: number;
  missingCheckpointCount: number;
  results: { valid: number; invalid: number; inconclusive: number; incomplete: number };
  exercises: ExerciseStat[];
  scoreAxes: ScoreTrend[];
  ruleFamilyWeaknesses: RuleFamily[];
  attempts: AttemptRow[];
}

const pct = (n: number, d: number) => (d > 0 ? Math.round((n * 100) / d) : null);
const roundMean = (xs: number[]) => (xs.length ? Math.round(xs.reduce((a, b) => a + b, 0) / xs.length) : null);

/** The family of a feedback rule: the part before "-H-nnn", else "OTHER". */
export function ruleFamily(ruleId: string): string {
  const m = /^([A-Z0-9]{2,16})-H-\d{3}$/.exec(ruleId.toUpperCase());
  return m ? m[1] : "OTHER";
}

function ruleFamilies(attempts: WaveTeachingRecord["attempts"]): RuleFamily[] {
  const families = new Map<string, { attempts: Set<string>; hits: number; latest: number | null; rules: Map<string, number> }>();
  for (const a of attempts) {
    for (const raw of a.feedbackRuleIds) {
      const ruleId = raw.toUpperCase();
      const name = ruleFamily(ruleId);
      const f = families.get(name) ?? { attempts: new Set<string>(), hits: 0, latest: null, rules: new Map<string, number>() };
      f.attempts.add(a.id);
      f.hits++;
      f.latest = f.latest === null ? a.completedAtMs : Math.max(f.latest, a.completedAtMs);
      f.rules.set(ruleId, (f.rules.get(ruleId) ?? 0) + 1);
      families.set(name, f);
    }
  }
  return [...families.entries()]
    .map(([family, f]) => ({
      family,
      attemptCount: f.attempts.size,
      ruleHitCount: f.hits,
      latestCompletedAtMs: f.latest,
      rules: [...f.rules.entries()].map(([ruleId, count]) => ({ ruleId, count })).sort((a, b) => b.count - a.count || byteCompare(a.ruleId, b.ruleId)),
    }))
    .sort((a, b) => b.attemptCount - a.attemptCount || b.ruleHitCount - a.ruleHitCount || (b.latestCompletedAtMs ?? -1) - (a.latestCompletedAtMs ?? -1) || byteCompare(a.family, b.family));
}

function scoreTrends(completed: WaveTeachingRecord["attempts"]): ScoreTrend[] {
  return SCORE_AXES.map((axis) => {
    const xs = completed.map((a) => a.scores[axis]);
    const recent = roundMean(xs.slice(-8));
    const previous = xs.length > 8 ? roundMean(xs.slice(-16, -8)) : null;
    return {
      axis,
      label: axisLabels[axis],
      sampleCount: xs.length,
      average: roundMean(xs),
      recentAverage: recent,
      previousAverage: previous,
      delta: recent !== null && previous !== null ? recent - previous : null,
    };
  });
}

export function waveTrainingReport(
  teaching: WaveTeachingRecord,
  record: WaveCheckpointRecord,
  positionIds: readonly number[],
  bookmarks: readonly WaveBookmark[],
  session: WaveSession | null,
): WaveTrainingReport {
  const attempts = teaching.attempts;
  const completed = attempts.filter((a) => a.result !== "incomplete");
  const { rows } = checkpointRows(record, positionIds, bookmarks, session);
  const byId = new Map(record.items.map((c) => [c.id, c]));
  const rowById = new Map(rows.map((r) => [r.checkpointId, r]));
  const results = { valid: 0, invalid: 0, inconclusive: 0, incomplete: 0 };
  for (const a of attempts) results[a.result as keyof typeof results]++;
  const contextOf = (checkpointId: string | null): AttemptContext | null => {
    const c = checkpointId ? byId.get(checkpointId) : undefined;
    if (!c) return null;
    const row = rowById.get(c.id);
    const name = triggerNames[c.trigger];
    return {
      checkpointId: c.id,
      trigger: c.trigger,
      triggerLabel: row?.triggerLabel ?? name,
      sourceLabel: row?.sourceLabel ?? (c.sourceId ? `${name} · ${c.sourceId}` : name),
      sourceMatched: row ? row.sourceMatched : c.trigger === "manualSave" || c.trigger === "candidatePromotion",
      positionId: row && (c.trigger === "positionOpen" || c.trigger === "positionClose") ? row.sourceEntityId : null,
      timeMs: c.timeMs,
      cursorIndex: c.cursorIndex,
      granularity: c.granularity,
      candidateContext: c.candidateContext,
      deepLink: { checkpointId: c.id },
    };
  };
  const attemptRows = [...attempts]
    .sort((a, b) => b.completedAtMs - a.completedAtMs || b.cursorIndex - a.cursorIndex || byteCompare(b.id, a.id))
    .map(
      (a): AttemptRow => ({
        attemptId: a.id,
        exercise: a.exercise,
        exerciseLabel: exerciseLabels[a.exercise] ?? a.exercise,
        hintLevel: a.hintLevel,
        hintLevelLabel: hintLevelLabels[a.hintLevel] ?? a.hintLevel,
        startedAtMs: a.startedAtMs,
        completedAtMs: a.completedAtMs,
        durationMs: Math.max(0, a.completedAtMs - a.startedAtMs),
        cursorIndex: a.cursorIndex,
        granularity: a.granularity,
        result: a.result,
        resultLabel: resultLabels[a.result] ?? a.result,
        acceptedAlternative: a.acceptedAlternative,
        scores: a.scores,
        averageScore: roundMean(SCORE_AXES.map((x) => a.scores[x])) ?? 0,
        matchedCandidateIds: a.matchedCandidateIds,
        feedbackRuleIds: a.feedbackRuleIds,
        checkpointId: a.checkpointId,
        checkpointContext: contextOf(a.checkpointId),
        evaluationFingerprint: a.evaluationFingerprint,
      }),
    );
  return {
    enabled: teaching.enabled,
    hintLevel: teaching.hintLevel,
    totalAttempts: attempts.length,
    completedAttempts: completed.length,
    completionRatePct: pct(completed.length, attempts.length),
    acceptedAlternativeAttempts: attempts.filter((a) => a.acceptedAlternative).length,
    linkedAttemptCount: attemptRows.filter((r) => r.checkpointContext).length,
    tradeLinkedAttemptCount: attemptRows.filter((r) => r.checkpointContext?.positionId != null && r.checkpointContext.sourceMatched).length,
    missingCheckpointCount: attemptRows.filter((r) => r.checkpointId !== null && !r.checkpointContext).length,
    results,
    exercises: EXERCISES.map((exercise) => {
      const all = attempts.filter((a) => a.exercise === exercise);
      const done = all.filter((a) => a.result !== "incomplete").length;
      return { exercise, label: exerciseLabels[exercise], totalAttempts: all.length, completedAttempts: done, completionRatePct: pct(done, all.length) };
    }),
    scoreAxes: scoreTrends(completed),
    ruleFamilyWeaknesses: ruleFamilies(attempts),
    attempts: attemptRows,
  };
}

// ---- everything the report derives from the wave records ----

export interface WaveInputs {
  teaching: WaveTeachingRecord;
  checkpoints: WaveCheckpointRecord;
  bookmarks: readonly WaveBookmark[];
  session: WaveSession | null;
}

export const NO_WAVE: WaveInputs = { teaching: { enabled: false, hintLevel: "rules", attempts: [] }, checkpoints: { items: [] }, bookmarks: [], session: null };

export function waveViews(wave: WaveInputs | null | undefined, positions: readonly { id: number }[] | undefined) {
  const w = wave ?? NO_WAVE;
  const ids = (positions ?? []).map((p) => p.id);
  const { rows, links } = checkpointRows(w.checkpoints, ids, w.bookmarks, w.session);
  return { rows, links, training: waveTrainingReport(w.teaching, w.checkpoints, ids, w.bookmarks, w.session) };
}
