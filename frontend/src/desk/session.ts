// The replay session record: reading a saved one and checking the session dialog's form.
import { deskTexts } from "../i18n/replay";
import { clamp, rangeCheck } from "./playback";
import { formatInputTime, parseDeskTime } from "./time";
import { isGranularity, type Granularity, type OpenProject, type ReplaySession } from "./types";

export interface SessionForm {
  startText: string;
  endText: string;
  timeframe: Granularity;
  hideFuture: boolean;
  randomStart: boolean;
  warmupBars: string;
}

export const CLOSED_SESSION_FORM: SessionForm = {
  startText: "",
  endText: "",
  timeframe: "15m",
  hideFuture: true,
  randomStart: false,
  warmupBars: "100",
};

export function defaultSessionForm(project: OpenProject, timeframe: Granularity): SessionForm {
  return {
    startText: formatInputTime(project.firstMs),
    endText: formatInputTime(project.lastMs),
    timeframe,
    hideFuture: true,
    randomStart: false,
    warmupBars: "100",
  };
}

export function sessionFormOf(session: ReplaySession): SessionForm {
  return {
    startText: formatInputTime(session.startMs),
    endText: formatInputTime(session.endMs),
    timeframe: session.granularity,
    hideFuture: session.hideFuture,
    randomStart: session.randomStart,
    warmupBars: String(session.warmupBars),
  };
}

/** Warm-up bars: a number rounded and clamped to 0..500; anything else 0. */
export function warmupOf(value: unknown): number {
  const n = typeof value === "string" ? (value.trim() === "" ? NaN : Number(value)) : value;
  if (typeof n !== "number" || !Number.isFinite(n)) return 0;
  return clamp(Math.round(n), 0, 500);
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A session read from the project's saved ui; null when unusable. */
export function readSavedSession(
  raw: unknown,
  project: OpenProject,
  fallbackTimeframe: Granularity,
  now: number,
): ReplaySession | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const s = raw as Record<string, unknown>;
  if (!isGranularity(s.granularity) || !finite(s.startMs) || !finite(s.endMs)) return null;
  const startMs = clamp(s.startMs, project.firstMs, project.lastMs);
  const endMs = clamp(s.endMs, project.firstMs, project.lastMs);
  if (!(startMs < endMs)) return null;
  return {
    id: finite(s.id) ? s.id : now,
    symbol: typeof s.symbol === "string" ? s.symbol : project.symbol,
    startMs,
    endMs,
    granularity: s.granularity ?? fallbackTimeframe,
    hideFuture: s.hideFuture !== false,
    randomStart: s.randomStart === true,
    warmupBars: warmupOf(s.warmupBars),
    startedAtMs: finite(s.startedAtMs) ? s.startedAtMs : now,
  };
}

export type SessionCheck = { ok: true; session: ReplaySession; startPoint: number } | { ok: false; message: string };

/** Checks the dialog's form and builds the session it asks for, with its start point. */
export function checkSessionForm(
  form: SessionForm,
  project: OpenProject,
  baseTimeframe: Granularity,
  now: number,
  random: () => number,
): SessionCheck {
  const start = parseDeskTime(form.startText);
  const end = parseDeskTime(form.endText);
  if (start === null || end === null) return { ok: false, message: deskTexts.sessionTimeFormat };
  const startError = rangeCheck(project, start, deskTexts.labelSessionStart);
  if (startError) return { ok: false, message: startError };
  const endError = rangeCheck(project, end, deskTexts.labelSessionEnd);
  if (endError) return { ok: false, message: endError };
  const startMs = clamp(start, project.firstMs, project.lastMs);
  const endMs = clamp(end, project.firstMs, project.lastMs);
  if (startMs >= endMs) return { ok: false, message: deskTexts.sessionEndBeforeStart };
  const session: ReplaySession = {
    id: now,
    symbol: project.symbol,
    startMs,
    endMs,
    granularity: isGranularity(form.timeframe) ? form.timeframe : baseTimeframe,
    hideFuture: form.hideFuture,
    randomStart: form.randomStart,
    warmupBars: warmupOf(form.warmupBars),
    startedAtMs: now,
  };
  const startPoint = form.randomStart ? startMs + Math.floor(random() * Math.max(1, endMs - startMs)) : startMs;
  return { ok: true, session, startPoint };
}
