// What the rules tab says about one evidence item: the rule's text (by its
// registry id, else by the registry id its message key stands for, else a
// generic sentence), its status word and colour, and a short reading of its
// actual and expected values.
import { waveTexts } from "../../i18n/wave";
import { CHECKED_FALLBACK, FAILED_FALLBACK, HARD_RULE_TEXTS, RULE_TEXTS, VALUE_KEY_LABELS, VALUE_TEXT_LABELS, VALUE_WORDS } from "../../i18n/waveRules";
import { waveDeskTexts as T } from "../../i18n/waveDesk";

export { CHECKED_FALLBACK, FAILED_FALLBACK, HARD_RULE_TEXTS, RULE_TEXTS, VALUE_KEY_LABELS, VALUE_TEXT_LABELS };

const k = (group: string, ids: string[], keys: string[]) => ids.map((id, i) => [`wave.classic.${group}.${keys[i]}`, id] as const);
const range = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${String(i + 1).padStart(3, "0")}`);

/** Message keys of evidence that carries no registry id of its own. */
export const MESSAGE_KEY_RULES: ReadonlyMap<string, string> = new Map([
  ...k("impulse", range("IMP-H-", 5), ["orderAndDirection", "waveTwoOrigin", "waveThreeExtension", "waveThreeNotShortest", "waveFourOverlap"]),
  ...k("zigzag", range("ZZ-H-", 2), ["orderAndDirection", "waveBOrigin"]),
  ...k("flat", range("FLT-H-", 2), ["orderAndDirection", "waveBRetracement"]),
  ...k("expandedFlat", range("EFL-H-", 2), ["waveBExpansion", "waveCBeyondWaveAEnd"]),
  ...k("triangle", range("TRI-H-", 2), ["orderAndDirection", "contractingBoundaries"]),
  ...k("diagonal", range("DIA-H-", 7), ["orderAndDirection", "waveTwoOrigin", "waveThreeProgress", "waveFourOrigin", "waveThreeNotShortest", "wedgeBoundaries", "waveFourOverlap"]),
  ...k("scoring.diagonal", range("DIA-G-", 3), ["waveOneFourOverlap", "wedgePreference", "waveFiveBoundaryFit"]),
  ...k("runningFlat", range("RFL-H-", 2), ["waveBPassesOrigin", "waveCStopsBeforeWaveAEnd"]),
  ...k("scoring.runningFlat", range("RFL-G-", 3), ["bExpansionUnverified", "cLengthUnverified", "cDurationUnverified"]),
  ...k("projection.runningFlat", ["RFL-P-UNVERIFIED"], ["unverifiedTarget"]),
  ...k("barrierTriangle", range("BTR-H-", 2), ["horizontalBdBoundary", "aceBoundary"]),
  ...k("expandingTriangle", range("XTR-H-", 2), ["expandingBdBoundary", "expandingAceBoundary"]),
  ...k("scoring.barrierTriangle", range("BTR-G-", 3), ["bdFlatnessUnverified", "aceRhythmUnverified", "aceTimeRhythmUnverified"]),
  ...k("scoring.expandingTriangle", range("XTR-G-", 3), ["bdExpansionUnverified", "aceExpansionUnverified", "aceTimeRhythmUnverified"]),
  ...k("projection.barrierTriangle", ["BTR-P-UNVERIFIED"], ["unverifiedTarget"]),
  ...k("projection.expandingTriangle", ["XTR-P-UNVERIFIED"], ["unverifiedTarget"]),
]);

export function ruleText(registryId: string | null | undefined, messageKey: string | null | undefined, status: string): string {
  const byId = registryId ? RULE_TEXTS[registryId] : undefined;
  if (byId) return byId;
  const mapped = messageKey ? MESSAGE_KEY_RULES.get(messageKey) : undefined;
  if (mapped && RULE_TEXTS[mapped]) return RULE_TEXTS[mapped];
  return status === "failed" ? FAILED_FALLBACK : CHECKED_FALLBACK;
}

export const statusWord = (status: string) => waveTexts.proof.statusWords[status] ?? waveTexts.proof.statusOther;

const PASS_LIKE = new Set(["pass", "passed", "applied", "supports", "satisfied"]);
const FAIL_LIKE = new Set(["fail", "failed", "conflict", "violated"]);
export type StatusTone = "pass" | "fail" | "neutral";
export const statusTone = (status: string): StatusTone => (PASS_LIKE.has(status) ? "pass" : FAIL_LIKE.has(status) ? "fail" : "neutral");

const MAX_VALUE_CHARS = 160;

// The analysis writes every measured value as {type, value}: that is the value itself, not a level.
const isTypedValue = (v: unknown): v is { type: string; value: unknown } =>
  typeof v === "object" && v !== null && !Array.isArray(v) && Object.keys(v).length === 2 && typeof (v as { type?: unknown }).type === "string" && "value" in v;

function formatLevel(v: unknown, depth: number): string {
  if (v === null || v === undefined) return VALUE_WORDS.none;
  if (typeof v === "boolean") return v ? VALUE_WORDS.yes : VALUE_WORDS.no;
  if (typeof v === "number") return Number.isFinite(v) ? String(Object.is(v, -0) ? 0 : v) : "—";
  if (typeof v === "string") return VALUE_TEXT_LABELS[v] ?? v;
  if (isTypedValue(v)) return formatLevel(v.value, depth);
  if (depth >= 2) return "—";
  if (Array.isArray(v)) return v.length ? v.slice(0, 5).map((x) => formatLevel(x, depth + 1)).join(T.listSeparator) : VALUE_WORDS.none;
  if (typeof v !== "object") return "—";
  const o = v as Record<string, unknown>;
  const keys = Object.keys(o);
  if (keys.length === 2 && typeof o.key === "string" && "value" in o) return T.keyValuePair(VALUE_KEY_LABELS[o.key] ?? o.key, formatLevel(o.value, depth + 1));
  return keys
    .sort()
    .slice(0, 8)
    .map((key) => T.fieldEntry(VALUE_KEY_LABELS[key] ?? key, formatLevel(o[key], depth + 1)))
    .join(T.validationNotice);
}

/** An evidence value in at most two levels and 160 characters. */
export function formatValue(v: unknown): string {
  const s = formatLevel(v, 0);
  return s.length > MAX_VALUE_CHARS ? `${s.slice(0, MAX_VALUE_CHARS)}…` : s;
}
