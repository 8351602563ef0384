// The `ui` object the desk writes into the project record, built from the desk
// state in the record's member order, and a digest to tell whether anything
// changed since the last write.
import type { DeskState } from "../deskStore";
import { practiceRiskRecord } from "../rules/settings";
import { LIMITS } from "./readUi";

/** The desk members the written object is built from. */
export type UiSource = Pick<
  DeskState,
  | "journal"
  | "bookmarks"
  | "priceAlerts"
  | "ocoPairs"
  | "pendingProtections"
  | "practice"
  | "equityCurve"
  | "session"
  | "baseTimeframe"
  | "tickTraceEnabled"
  | "showTradeMarkers"
  | "keptUi"
>;

export function buildUiObject(s: UiSource): Record<string, unknown> {
  const k = s.keptUi;
  const ui: Record<string, unknown> = {
    shapes: k.shapes,
    journal: s.journal,
    bookmarks: s.bookmarks,
    priceAlerts: s.priceAlerts,
    // Older builds read alerts from here; both carry the same list.
    reminders: s.priceAlerts,
    ocoPairs: s.ocoPairs,
    pendingProtections: s.pendingProtections,
    risk: practiceRiskRecord(s.practice),
    indicators: k.indicators,
    externalTradeHistory: k.externalTradeHistory.slice(0, LIMITS.externalTradeHistory),
    equityCurve: s.equityCurve.slice(-LIMITS.equityCurve),
    session: s.session,
    granularity: s.baseTimeframe,
    secondaryGranularity: k.secondaryGranularity,
    tickTraceEnabled: s.tickTraceEnabled,
    showTradeMarkers: s.showTradeMarkers,
    structureLayers: k.structureLayers,
  };
  if (k.wave !== undefined) ui.wave = k.wave;
  return ui;
}

/** A 53-bit hash of a text (two 32-bit multiplicative hashes combined). */
export function textDigest(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return `${text.length}:${(4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36)}`;
}
