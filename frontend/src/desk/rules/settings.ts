// Practice settings and price alerts as values: defaults, reading the stored
// `risk` record, the record the ui save writes, and the list edits of alerts.
import type { PracticeSettings, PriceAlert } from "../deskPorts";

/** The trailing distance used when the trailing stop is switched on. */
export const DEFAULT_TRAILING_POINTS = 20;

/** The settings a project starts with; the sound keeps the desk's own value. */
export function defaultPracticeSettings(soundEnabled: boolean): PracticeSettings {
  return {
    pauseOnTradeClose: false,
    pauseOnNewBar: false,
    blindMode: false,
    soundEnabled,
    maxHoldMinutes: 0,
    dailyMaxLoss: 0,
    trailingStopPips: 0,
  };
}

const nonZero = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v !== 0 ? v : 0);

/**
 * The settings from a project's stored `risk`. Only an object is read, and then
 * every field comes from it: booleans by truthiness (so a record without
 * `soundEnabled` turns the sound off), numbers with 0 for anything that is not
 * a non-zero number. Anything else gives the defaults with `soundDefault`.
 */
export function readPracticeSettings(stored: unknown, soundDefault: boolean): PracticeSettings {
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return defaultPracticeSettings(soundDefault);
  const r = stored as Record<string, unknown>;
  return {
    pauseOnTradeClose: !!r.pauseOnTradeClose,
    pauseOnNewBar: !!r.pauseOnNewBar,
    blindMode: !!r.blindMode,
    soundEnabled: !!r.soundEnabled,
    maxHoldMinutes: nonZero(r.maxHoldMinutes),
    dailyMaxLoss: nonZero(r.dailyMaxLoss),
    trailingStopPips: nonZero(r.trailingStopPips),
  };
}

/** The `risk` member of the saved ui object, members in their stored order. */
export function practiceRiskRecord(s: PracticeSettings): PracticeSettings {
  return {
    pauseOnTradeClose: s.pauseOnTradeClose,
    pauseOnNewBar: s.pauseOnNewBar,
    blindMode: s.blindMode,
    soundEnabled: s.soundEnabled,
    maxHoldMinutes: s.maxHoldMinutes,
    dailyMaxLoss: s.dailyMaxLoss,
    trailingStopPips: s.trailingStopPips,
  };
}

/** A typed number field: anything that is not a number counts as 0, and the fields have a minimum of 0. */
export function fieldNumber(text: string): number {
  const v = text.trim() === "" ? 0 : Number(text);
  return Number.isFinite(v) && v > 0 ? v : 0;
}

/** The risk argument of an exact advance: the backend applies these rules over the advanced range. */
export interface ExactAdvanceRisk {
  trailingStopDistance: number;
  trailingHighWater: number;
  maxHoldMinutes: number;
  dailyMaxLoss: number;
  pauseOnTradeClose: boolean;
}

export function exactAdvanceRisk(s: PracticeSettings, digits: number, highWater: number): ExactAdvanceRisk {
  return {
    trailingStopDistance: s.trailingStopPips > 0 ? s.trailingStopPips / 10 ** digits : 0,
    trailingHighWater: highWater,
    maxHoldMinutes: s.maxHoldMinutes,
    dailyMaxLoss: s.dailyMaxLoss,
    pauseOnTradeClose: s.pauseOnTradeClose,
  };
}

export function roundToDigits(price: number, digits: number): number {
  return Number(price.toFixed(Math.max(0, Math.min(20, Math.trunc(digits)))));
}

// ---- price alerts ----

export function addAlert(alerts: readonly PriceAlert[], price: number): PriceAlert[] {
  const id = alerts.reduce((max, a) => Math.max(max, a.id), 0) + 1;
  return [...alerts, { id, price, triggered: false }];
}

export function removeAlert(alerts: readonly PriceAlert[], id: number): PriceAlert[] {
  return alerts.filter((a) => a.id !== id);
}

/** Every alert armed again; the same list when none had fired. */
export function rearmAlerts(alerts: PriceAlert[]): PriceAlert[] {
  return alerts.some((a) => a.triggered) ? alerts.map((a) => (a.triggered ? { ...a, triggered: false } : a)) : alerts;
}

/**
 * The first armed alert, in list order, that the move from `previousBid` to
 * `bid` crosses: the price is reached from one side, so a move that starts
 * exactly on the price does not count.
 */
export function firstCrossedAlert(alerts: readonly PriceAlert[], previousBid: number, bid: number): PriceAlert | null {
  for (const a of alerts) {
    if (a.triggered) continue;
    if ((previousBid < a.price && a.price <= bid) || (previousBid > a.price && a.price >= bid)) return a;
  }
  return null;
}
