// The reasons the wave views give in words: why an analysis is degraded, why
// constraints conflict, and why a wave command failed. A code the page has no
// words for still reads as a sentence, never as the bare code.
import { waveTexts as T } from "../../i18n/wave";
import { anchorLabel, patternName } from "../report/waveReport";
import { formatDeskTime } from "../time";
import type { WaveConstraintSet } from "./waveSettings";

const codeOf = (v: unknown): string => (v && typeof v === "object" && typeof (v as { code?: unknown }).code === "string" ? (v as { code: string }).code : "");

/** The degradation reasons of an analysis's warnings (a market gap is no degradation); null when there are none. */
export function degradedReasons(warnings: readonly unknown[] | null | undefined): string | null {
  const words = [...new Set((warnings ?? []).map(codeOf).filter((c) => c !== "VALID_MARKET_GAP").map((c) => T.warningCodes[c] ?? T.warningOther))];
  return words.length ? T.degradedReasons(words.join(T.reasonSeparator)) : null;
}

/** What a constraint conflict means. */
export const conflictText = (code: string): string => T.conflictCodes[code] ?? T.conflictOther;

/** A failed wave command in words: its error code's meaning. */
export const waveErrorText = (error: unknown): string => T.errorCodes[codeOf(error)] ?? T.errorOther;

/** How the conflict banner names a constraint of the set: a wave point by its label and desk time. */
export function constraintDescription(set: WaveConstraintSet | null, id: string): string {
  if (set?.pinnedCandidate?.id === id) return T.pinnedDescription;
  const item = set?.items.find((x) => x.id === id);
  if (!item) return id;
  const t = item.target;
  if (t.kind === "point") return `${t.label ? anchorLabel(t.label) : T.pointDefault} · ${formatDeskTime(t.timeMs)}`;
  if (t.kind === "pattern") return T.patternPrefix + patternName(t.patternType);
  if (t.kind === "direction") return T.directionPrefix + (t.direction === "up" ? T.bullish : T.bearish);
  return id;
}
