// Speeds, bar-playback cadence and the range check of target times.
import { deskTexts } from "../i18n/replay";
import { formatDeskTime } from "./time";
import { isTickPackagePath, type OpenProject } from "./types";
import { deskModelTexts as T } from "../i18n/deskModel";

export const SPEEDS = [0.5, 1, 2, 5, 10, 50, 100] as const;

/** The desk's starting speed from the settings: clamped to 0.25..100, 1 when not a positive number. */
export function initialSpeed(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return 1;
  return Math.min(100, Math.max(0.25, value));
}

/** The next entry of the speed list up (+1) or down (-1) from the entry nearest to `speed`; null at either end. */
export function stepSpeed(speed: unknown, direction: 1 | -1): number | null {
  const current = typeof speed === "number" && Number.isFinite(speed) ? speed : 1;
  let nearest = 0;
  for (let i = 1; i < SPEEDS.length; i++) {
    // Strictly closer only, so a tie stays with the lower entry.
    if (Math.abs(SPEEDS[i] - current) < Math.abs(SPEEDS[nearest] - current)) nearest = i;
  }
  const next = nearest + direction;
  return next < 0 || next >= SPEEDS.length ? null : SPEEDS[next];
}

/** Milliseconds between two bar steps of bar playback. */
export function barStepDelay(speed: unknown): number {
  const s = typeof speed === "number" && Number.isFinite(speed) && speed > 0 ? speed : 1;
  return Math.max(120, Math.min(1400, Math.round(900 / s)));
}

const sameSecond = (a: number, b: number) => Math.floor(a / 1000) === Math.floor(b / 1000);

/**
 * Whether `t` lies within the project's data (a time in the first or last
 * second of the data counts as inside); null when it passes, else the message.
 */
export function rangeCheck(project: OpenProject, t: number, label: string): string | null {
  const { firstMs, lastMs } = project;
  if (t >= firstMs && t <= lastMs) return null;
  if (t < firstMs && sameSecond(t, firstMs)) return null;
  if (t > lastMs && sameSecond(t, lastMs)) return null;
  const pkg = isTickPackagePath(project.path);
  const source = pkg ? deskTexts.sourcePackage : deskTexts.sourceFile;
  const side = t < firstMs ? deskTexts.before : deskTexts.after;
  const hint = pkg ? deskTexts.hintPackage : deskTexts.hintFile;
  return T.rangeCheck(label, formatDeskTime(t), side, source, formatDeskTime(firstMs), formatDeskTime(lastMs), hint);
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
