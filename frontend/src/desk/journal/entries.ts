// The journal entry record: its limits, reading a stored journal, new entries
// from the panel's form, search, statistics and how tags are shown.
import {
  advancedTypeLabels,
  emotionLabels,
  fixedTagLabels,
  journalTexts,
  mistakeTagLabels,
  stageLabels,
} from "../../i18n/journal";
import type { Emotion, JournalEntry, OrderKind, Side, TradePlan, TradeReview } from "../deskPorts";
import { journalDeskTexts as T } from "../../i18n/journalDesk";

export const MAX_ENTRIES = 2000;
export const MAX_TITLE = 200;
export const MAX_NOTE = 8000;
export const MAX_TAGS = 32;
export const MAX_FORM_TAGS = 10;
export const MAX_SCREENSHOT = 2_000_000;
const MAX_PLAN_TEXT = 1000;

export const EMOTIONS: readonly Emotion[] = ["greed", "fear", "hesitation", "calm", "confident"];
export const MISTAKE_TAGS: readonly string[] = Object.keys(mistakeTagLabels);
const SCREENSHOT_PREFIX = /^data:image\/(png|jpe?g|webp);base64,/i;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
export const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const str = (v: unknown, max: number): string => (typeof v === "string" ? v.slice(0, max) : "");
const numOrNull = (v: unknown): number | null => (isNum(v) ? v : null);
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function isEmotion(v: unknown): v is Emotion {
  return typeof v === "string" && (EMOTIONS as readonly string[]).includes(v);
}

function normTags(v: unknown): string[] {
  const out: string[] = [];
  for (const t of arr(v)) {
    if (typeof t !== "string") continue;
    const s = t.trim();
    if (s) out.push(s);
    if (out.length >= MAX_TAGS) break;
  }
  return out;
}

function normScore(v: unknown): number | undefined {
  if (!isNum(v)) return undefined;
  const s = Math.round(v);
  return s >= 1 && s <= 5 ? s : undefined;
}

export function validScreenshot(v: unknown): v is string {
  return typeof v === "string" && v.length <= MAX_SCREENSHOT && SCREENSHOT_PREFIX.test(v);
}

const isSide = (v: unknown): v is Side => v === "buy" || v === "sell";
const isKind = (v: unknown): v is OrderKind => v === "market" || v === "limit" || v === "stop";

export function normTradePlan(v: unknown, fallbackTime: number): TradePlan | undefined {
  if (!isObj(v) || !isSide(v.side)) return undefined;
  return {
    side: v.side,
    kind: isKind(v.kind) ? v.kind : "market",
    volume: isNum(v.volume) ? Math.max(0, v.volume) : 0,
    plannedEntry: numOrNull(v.plannedEntry),
    stopLoss: numOrNull(v.stopLoss),
    takeProfit: numOrNull(v.takeProfit),
    stopPips: numOrNull(v.stopPips),
    targetPips: numOrNull(v.targetPips),
    riskAmount: numOrNull(v.riskAmount),
    riskPercent: numOrNull(v.riskPercent),
    rewardAmount: numOrNull(v.rewardAmount),
    rewardRiskRatio: numOrNull(v.rewardRiskRatio),
    setup: str(v.setup, MAX_PLAN_TEXT),
    entryReason: str(v.entryReason, MAX_PLAN_TEXT),
    invalidation: str(v.invalidation, MAX_PLAN_TEXT),
    management: str(v.management, MAX_PLAN_TEXT),
    createdAtMs: isNum(v.createdAtMs) ? v.createdAtMs : fallbackTime,
  };
}

function normTradeReview(v: unknown): TradeReview | undefined {
  if (!isObj(v) || !isNum(v.positionId) || v.positionId <= 0) return undefined;
  const mistakes: string[] = [];
  for (const tag of arr(v.mistakeTags)) {
    if (typeof tag === "string" && MISTAKE_TAGS.includes(tag) && !mistakes.includes(tag)) mistakes.push(tag);
  }
  const score = isNum(v.score) ? Math.min(5, Math.max(1, Math.round(v.score))) : 3;
  return {
    positionId: v.positionId,
    side: isSide(v.side) ? v.side : "buy",
    realizedPnl: numOrNull(v.realizedPnl),
    rMultiple: numOrNull(v.rMultiple),
    plannedRiskAmount: numOrNull(v.plannedRiskAmount),
    maxFavorablePnl: numOrNull(v.maxFavorablePnl),
    maxAdversePnl: numOrNull(v.maxAdversePnl),
    maxFavorableR: numOrNull(v.maxFavorableR),
    maxAdverseR: numOrNull(v.maxAdverseR),
    openedAtMs: numOrNull(v.openedAtMs),
    closedAtMs: numOrNull(v.closedAtMs),
    followedEntry: v.followedEntry === true,
    followedExit: v.followedExit === true,
    earlyExit: v.earlyExit === true,
    emotionIssue: v.emotionIssue === true,
    mistakeTags: mistakes,
    lesson: str(v.lesson, 1000),
    score,
  };
}

// ---- the stored AI review ----

function textOr(v: unknown, max: number, fallback: string): string {
  const s = str(v, max);
  return s.trim() ? s : fallback;
}

function strList(v: unknown, count: number, max: number): string[] {
  return arr(v)
    .filter((s): s is string => typeof s === "string")
    .slice(0, count)
    .map((s) => s.slice(0, max));
}

export function qualityLabel(score: number): string {
  return score >= 90 ? T.qualityHealthy : score >= 70 ? T.qualityNeedsAttention : T.qualityAbnormal;
}

function normAiReplay(v: unknown): Record<string, unknown> | undefined {
  if (!isObj(v) || !isNum(v.createdAtMs) || v.createdAtMs <= 0) return undefined;
  const dq = isObj(v.dataQuality) ? v.dataQuality : {};
  const score = isNum(dq.score) ? Math.min(100, Math.max(0, dq.score)) : 80;
  const notes = strList(dq.notes, 6, 1000);
  return {
    provider: textOr(v.provider, 40, "ai"),
    model: textOr(v.model, 80, "unknown"),
    createdAtMs: v.createdAtMs,
    dataQuality: {
      score,
      label: textOr(dq.label, 40, qualityLabel(score)),
      notes: notes.length ? notes : [T.noQualityIssues],
    },
    analysisKind: textOr(v.analysisKind, 40, "full"),
    answer: str(v.answer, 1500),
    sections: arr(v.sections)
      .filter(isObj)
      .slice(0, 8)
      .map((s) => ({ title: textOr(s.title, 80, T.aiReview), summary: str(s.summary, 1200), bullets: strList(s.bullets, 8, 700) })),
    keyMoments: arr(v.keyMoments)
      .filter(isObj)
      .slice(0, 16)
      .map((m) => ({
        timeMs: numOrNull(m.timeMs),
        title: textOr(m.title, 100, T.keyMoments),
        detail: str(m.detail, 600),
        source: textOr(m.source, 40, "analysis"),
        severity: m.severity === "high" || m.severity === "low" ? m.severity : "medium",
      })),
    actionItems: arr(v.actionItems)
      .filter(isObj)
      .slice(0, 12)
      .map((a) => ({ title: textOr(a.title, 100, T.trainingActions), detail: str(a.detail, 700), priority: str(a.priority, 40) })),
    contextSummary: str(v.contextSummary, 500),
    warnings: strList(v.warnings, 8, 220),
  };
}

// ---- reading a stored journal ----

export interface TimeRange {
  firstMs: number;
  lastMs: number;
}

/**
 * Reads a stored journal: never throws, whatever the JSON. Invalid members are
 * dropped or defaulted, ids made unique (a duplicate is increased until free),
 * times clamped into the data's range; the newest 2000 entries are kept.
 */
export function normalizeJournal(raw: unknown, range: TimeRange): JournalEntry[] {
  const first = isNum(range?.firstMs) ? range.firstMs : 0;
  const last = isNum(range?.lastMs) ? Math.max(first, range.lastMs) : first;
  const used = new Set<number>();
  // For a taken id, an id past the run of taken ids that follows it: a journal
  // of many equal ids stays linear instead of walking the same run again.
  const past = new Map<number, number>();
  const claim = (wanted: number): number => {
    const walked: number[] = [];
    let id = wanted;
    while (used.has(id)) {
      walked.push(id);
      id = past.get(id) ?? id + 1;
    }
    for (const w of walked) past.set(w, id + 1);
    used.add(id);
    return id;
  };
  let next = 1;
  const out: JournalEntry[] = [];
  for (const item of arr(raw)) {
    if (!isObj(item)) continue;
    let wanted = isNum(item.id) ? Math.max(1, Math.round(item.id)) : next;
    if (!Number.isSafeInteger(wanted)) wanted = next;
    const id = claim(wanted);
    next = Math.max(next, id + 1);

    const timeMs = Math.min(last, Math.max(first, isNum(item.timeMs) ? item.timeMs : first));
    const entry: JournalEntry = {
      id,
      timeMs,
      title: str(item.title, MAX_TITLE),
      note: str(item.note, MAX_NOTE),
      tags: normTags(item.tags),
    };
    if (isEmotion(item.emotion)) entry.emotion = item.emotion;
    if (validScreenshot(item.screenshot)) entry.screenshot = item.screenshot;
    const score = normScore(item.score);
    if (score !== undefined) entry.score = score;
    if (item.fromPlan === true) entry.fromPlan = true;
    const plan = normTradePlan(item.tradePlan, timeMs);
    if (plan) entry.tradePlan = plan;
    const review = normTradeReview(item.tradeReview);
    if (review) entry.tradeReview = review;
    const ai = normAiReplay(item.aiReplay);
    if (ai) entry.aiReplay = ai;
    out.push(entry);
  }
  // The list grows at its end, so the newest entries are the ones to keep.
  return out.length > MAX_ENTRIES ? out.slice(-MAX_ENTRIES) : out;
}

export function nextEntryId(entries: readonly JournalEntry[]): number {
  let max = 0;
  for (const e of entries) if (e.id > max) max = e.id;
  return max + 1;
}

// ---- the panel's form ----

/** Tags typed in the form: split at commas, semicolons and white space; the first ten. */
export function splitTags(text: string): string[] {
  return text
    .split(/[,;，；\s]+/)
    .map((t) => t.trim())
    .filter(Boolean)
    .slice(0, MAX_FORM_TAGS);
}

export interface EntryForm {
  title: string;
  note: string;
  tags: string;
  emotion: Emotion | "";
  score: number | null;
}

export const EMPTY_FORM: EntryForm = { title: "", note: "", tags: "", emotion: "", score: null };

/** The entry the form adds; null when it has neither title nor note. */
export function entryFromForm(form: EntryForm, timeMs: number, screenshot?: string): Omit<JournalEntry, "id"> | null {
  if (!form.title.trim() && !form.note.trim()) return null;
  const entry: Omit<JournalEntry, "id"> = {
    timeMs,
    title: form.title.slice(0, MAX_TITLE),
    note: form.note.slice(0, MAX_NOTE),
    tags: splitTags(form.tags),
  };
  if (form.emotion) entry.emotion = form.emotion;
  if (screenshot) entry.screenshot = screenshot;
  const score = normScore(form.score);
  if (score !== undefined) entry.score = score;
  return entry;
}

// ---- search and figures ----

const pad = (n: number) => String(n).padStart(2, "0");

/** "YYYY-MM-DD" of a time in UTC. */
export function utcDate(ms: number): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "";
  return `${String(d.getUTCFullYear()).padStart(4, "0")}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

export function entryMatches(entry: JournalEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const has = (s: string | undefined) => !!s && s.toLowerCase().includes(q);
  return (
    has(utcDate(entry.timeMs)) ||
    has(entry.title) ||
    has(entry.note) ||
    entry.tags.some((t) => has(t)) ||
    has(entry.emotion)
  );
}

/** Matching entries, newest first. */
export function searchEntries(entries: readonly JournalEntry[], query: string): JournalEntry[] {
  return entries
    .filter((e) => entryMatches(e, query))
    .sort((a, b) => b.timeMs - a.timeMs || b.id - a.id);
}

export interface DayCell {
  date: string;
  day: number;
  count: number;
}

/** The 30 UTC days ending with the newest entry's day. */
export function dayStrip(entries: readonly JournalEntry[]): DayCell[] {
  if (!entries.length) return [];
  const counts = new Map<string, number>();
  let newest = -Infinity;
  for (const e of entries) {
    newest = Math.max(newest, e.timeMs);
    const d = utcDate(e.timeMs);
    counts.set(d, (counts.get(d) ?? 0) + 1);
  }
  const DAY = 86_400_000;
  const lastDay = Math.floor(newest / DAY) * DAY;
  const cells: DayCell[] = [];
  for (let i = 29; i >= 0; i--) {
    const ms = lastDay - i * DAY;
    const date = utcDate(ms);
    cells.push({ date, day: new Date(ms).getUTCDate(), count: counts.get(date) ?? 0 });
  }
  return cells;
}

export interface JournalStats {
  emotions: { emotion: Emotion; count: number }[] | null;
  overview: { count: number; averageScore: string; plans: number } | null;
}

export function journalStats(entries: readonly JournalEntry[]): JournalStats {
  const withEmotion = entries.filter((e) => e.emotion);
  const emotions =
    withEmotion.length >= 3
      ? EMOTIONS.map((emotion) => ({ emotion, count: withEmotion.filter((e) => e.emotion === emotion).length })).filter(
          (x) => x.count > 0,
        )
      : null;
  if (entries.length < 3) return { emotions, overview: null };
  const scored = entries.filter((e) => isNum(e.score));
  const averageScore = scored.length
    ? (scored.reduce((s, e) => s + (e.score ?? 0), 0) / scored.length).toFixed(1)
    : journalTexts.dash;
  const plans = entries.filter((e) => e.fromPlan || e.title === "交易计划" || e.title === "Trade Plan").length;
  return { emotions, overview: { count: entries.length, averageScore, plans } };
}

// ---- tags ----

/** How the panel shows a tag. */
export function tagLabel(tag: string): string {
  const fixed = fixedTagLabels[tag];
  if (fixed) return fixed;
  const [head, ...rest] = tag.split(":");
  const value = rest.join(":");
  switch (head) {
    case "ai-run":
      return journalTexts.tagAiRun(value);
    case "advanced":
      return advancedTypeLabels[value as keyof typeof advancedTypeLabels] ?? tag;
    case "lifecycle":
      return stageLabels[value as keyof typeof stageLabels] ?? tag;
    case "order":
      return journalTexts.tagOrder(value);
    case "pos":
      return journalTexts.tagPosition(value);
    case "oco":
      return rest.length === 2 ? journalTexts.tagOco(rest[0], rest[1]) : tag;
    case "ifd":
      return journalTexts.tagIfd(value);
    case "ladder":
      return journalTexts.tagLadder;
    case "mistake":
      return mistakeTagLabels[value] ?? tag;
    default:
      return tag;
  }
}

export function emotionLabel(emotion: Emotion): string {
  return emotionLabels[emotion];
}
