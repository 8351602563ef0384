// Reading a stored project record back into the desk. Whatever the record holds
// (old versions, hand edits, another build's extra fields), reading never
// throws: invalid entries are dropped, lists are capped and defaults filled.
// Members the desk does not edit yet are kept as read so a later save writes
// them back unchanged.
import type {
  JournalEntry,
  KeptUiMembers,
  OcoPair,
  PendingProtection,
  PracticeSettings,
  PriceAlert,
} from "../deskPorts";
import { normalizeJournal } from "../journal/entries";
import { normalizeShapes } from "../chart/drawings";
import { normalizeIndicators } from "../chart/indicators";
import { clamp } from "../playback";
import { DEFAULT_INITIAL_BALANCE, savedInitialBalance } from "../terminal/account";
import { defaultPracticeSettings, readPracticeSettings } from "../rules/settings";
import { defaultSessionForm, readSavedSession, sessionFormOf, type SessionForm } from "../session";
import { initialTimeframe } from "../time";
import { analysisTexts } from "../../i18n/analysis";
import {
  GRANULARITIES,
  isGranularity,
  type EquityPoint,
  type Granularity,
  type OpenProject,
  type ReplaySession,
  type ViewTimeframe,
} from "../types";

export const LIMITS = {
  bookmarks: 500,
  priceAlerts: 500,
  ocoPairs: 200,
  pendingProtections: 200,
  equityCurve: 2000,
  externalTradeHistory: 20,
  bookmarkLabel: 120,
} as const;

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const arrayOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const objectsOf = (v: unknown): Obj[] => arrayOf(v).filter(isObj);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The ui collections and flags the desk holds for the open project. */
/** Stored members the desk keeps as read (bookmarks are the desk's own `bookmarks`). */
export type KeptUi = Omit<KeptUiMembers, "bookmarks">;

export interface DeskUiFields {
  journal: JournalEntry[];
  bookmarks: unknown[];
  priceAlerts: PriceAlert[];
  ocoPairs: OcoPair[];
  pendingProtections: PendingProtection[];
  practice: PracticeSettings;
  equityCurve: EquityPoint[];
  keptUi: KeptUi;
  tickTraceEnabled: boolean;
  showTradeMarkers: boolean;
  initialBalance: number;
}

export function emptyKeptUi(): KeptUi {
  return {
    shapes: [],
    indicators: [],
    externalTradeHistory: [],
    structureLayers: {},
    secondaryGranularity: null,
  };
}

/** The per-project ui fields as they are before anything is loaded. */
export function freshUiFields(soundEnabled = false): DeskUiFields {
  return {
    journal: [],
    bookmarks: [],
    priceAlerts: [],
    ocoPairs: [],
    pendingProtections: [],
    practice: defaultPracticeSettings(soundEnabled),
    equityCurve: [],
    keptUi: emptyKeptUi(),
    tickTraceEnabled: true,
    showTradeMarkers: true,
    initialBalance: DEFAULT_INITIAL_BALANCE,
  };
}

/**
 * Ids of journal entries, bookmarks and alerts: the stored id rounded (at least 1),
 * else the running next id; a taken id is increased until it is free. An id
 * beyond the exact integers counts as missing (adding 1 to it would not change it).
 */
export function idAssigner(): (stored: unknown) => number {
  const used = new Set<number>();
  let next = 1;
  return (stored) => {
    const rounded = finite(stored) ? Math.max(1, Math.round(stored)) : NaN;
    let id = rounded < Number.MAX_SAFE_INTEGER - 100_000 ? rounded : next;
    while (used.has(id)) id++;
    used.add(id);
    next = Math.max(next, id + 1);
    return id;
  };
}

// ---- the M1 rule of the tick view ----

const fileName = (path: string) => path.replace(/\\/g, "/").split("/").pop() ?? "";

/** Whether a file name holds "m1" as a token of its own (not next to a letter or digit). */
export function isM1FileName(path: unknown): boolean {
  return typeof path === "string" && /(?:^|[^a-z0-9])m1(?:[^a-z0-9]|$)/i.test(fileName(path));
}

// ---- collections ----

export function readPriceAlerts(raw: unknown): PriceAlert[] {
  const nextId = idAssigner();
  return objectsOf(raw)
    .filter((a) => finite(a.price))
    .slice(0, LIMITS.priceAlerts)
    .map((a) => ({ id: nextId(a.id), price: a.price as number, triggered: a.triggered === true }));
}

/** OCO pairs: two different positive ids; an id or a pair already taken by an earlier pair is skipped. */
export function readOcoPairs(raw: unknown): OcoPair[] {
  const used = new Set<number>();
  const out: OcoPair[] = [];
  for (const p of objectsOf(raw)) {
    if (out.length >= LIMITS.ocoPairs) break;
    if (!finite(p.a) || !finite(p.b)) continue;
    const a = Math.round(p.a);
    const b = Math.round(p.b);
    if (a <= 0 || b <= 0 || a === b || used.has(a) || used.has(b)) continue;
    used.add(a);
    used.add(b);
    // Stored with the smaller id first, as trading keeps them.
    out.push({ a: Math.min(a, b), b: Math.max(a, b) });
  }
  return out;
}

export function readPendingProtections(raw: unknown): PendingProtection[] {
  const seen = new Set<number>();
  const out: PendingProtection[] = [];
  for (const p of objectsOf(raw)) {
    if (out.length >= LIMITS.pendingProtections) break;
    const orderId = finite(p.orderId) ? Math.round(p.orderId) : 0;
    if (orderId <= 0 || seen.has(orderId)) continue;
    if (p.side !== "buy" && p.side !== "sell") continue;
    if (!finite(p.volume) || p.volume <= 0) continue;
    const sl = finite(p.sl) ? p.sl : undefined;
    const tp = finite(p.tp) ? p.tp : undefined;
    if (sl === undefined && tp === undefined) continue;
    seen.add(orderId);
    const entry: PendingProtection = { orderId, side: p.side, volume: p.volume };
    if (sl !== undefined) entry.sl = sl;
    if (tp !== undefined) entry.tp = tp;
    const known = arrayOf(p.knownPositionIds)
      .filter(finite)
      .map((n) => Math.round(n))
      .filter((n) => n > 0);
    if (known.length) entry.knownPositionIds = known;
    out.push(entry);
  }
  return out;
}

/** Points with a finite time and equity, oldest first, the latest 2000. */
export function readEquityCurve(raw: unknown): EquityPoint[] {
  return objectsOf(raw)
    .filter((p) => finite(p.timeMs) && finite(p.equity))
    .map((p) => ({ timeMs: p.timeMs, equity: p.equity, ...(finite(p.balance) ? { balance: p.balance } : {}) }) as EquityPoint)
    .sort((a, b) => a.timeMs - b.timeMs)
    .slice(-LIMITS.equityCurve);
}

export function readBookmarks(raw: unknown, project: OpenProject): Obj[] {
  const nextId = idAssigner();
  const lastIndex = Math.max(0, project.tickCount - 1);
  return objectsOf(raw)
    .slice(0, LIMITS.bookmarks)
    .map((b) => {
      const id = nextId(b.id);
      const label = text(b.label).slice(0, LIMITS.bookmarkLabel);
      return {
        ...b,
        id,
        cursor: clamp(finite(b.cursor) ? Math.round(b.cursor) : 0, 0, lastIndex),
        label: label || analysisTexts.bookmarkLabel(id),
        timeMs: finite(b.timeMs) ? b.timeMs : project.firstMs,
      };
    });
}

// ---- the whole record ----

export interface ReadContext {
  project: OpenProject;
  /** The base timeframe the open chose. */
  baseTimeframe: Granularity;
  viewTimeframe: ViewTimeframe;
  /** The settings' default timeframe (any text). */
  defaultTimeframe: string;
  soundEnabled: boolean;
  now: number;
  /** Timeframes the project offers; every label when not given. */
  offered?: readonly Granularity[];
}

export interface StoredUi {
  fields: DeskUiFields;
  session: ReplaySession | null;
  sessionForm: SessionForm;
  baseTimeframe: Granularity;
  viewTimeframe: ViewTimeframe;
}

/** What the desk takes when the stored state cannot be read at all. */
function unreadable(ctx: ReadContext): StoredUi {
  const tickTraceEnabled = !isM1FileName(ctx.project.path);
  return {
    fields: { ...freshUiFields(ctx.soundEnabled), tickTraceEnabled },
    session: null,
    sessionForm: defaultSessionForm(ctx.project, ctx.baseTimeframe),
    baseTimeframe: ctx.baseTimeframe,
    viewTimeframe: !tickTraceEnabled && ctx.viewTimeframe === "tick" ? ctx.baseTimeframe : ctx.viewTimeframe,
  };
}

/** Reads the reply of `jvr_get_project_state` (null when the read failed). */
export function readStoredUi(record: unknown, ctx: ReadContext): StoredUi {
  if (!isObj(record)) return unreadable(ctx);
  try {
    return readRecord(record, ctx);
  } catch {
    return unreadable(ctx);
  }
}

function readRecord(record: Obj, ctx: ReadContext): StoredUi {
  const { project } = ctx;
  const ui: Obj = isObj(record.ui) ? record.ui : {};
  const offered = ctx.offered ?? GRANULARITIES;
  const validFor = (tf: unknown): Granularity | null => (isGranularity(tf) && offered.includes(tf) ? tf : null);

  const tickTraceEnabled =
    typeof ui.tickTraceEnabled === "boolean"
      ? ui.tickTraceEnabled
      : !isM1FileName(record.tickbinPath) && !isM1FileName(project.path);


  let priceAlerts = readPriceAlerts(ui.priceAlerts);
  if (priceAlerts.length === 0) priceAlerts = readPriceAlerts(ui.reminders);

  const keptUi: KeptUi = {
    shapes: normalizeShapes(ui.shapes),
    indicators: normalizeIndicators(ui.indicators),
    externalTradeHistory: objectsOf(ui.externalTradeHistory).slice(0, LIMITS.externalTradeHistory),
    structureLayers: isObj(ui.structureLayers) ? ui.structureLayers : {},
    secondaryGranularity: isGranularity(ui.secondaryGranularity) ? ui.secondaryGranularity : null,
  };
  // Kept as read, whatever it holds: the wave settings write it back untouched until edited.
  if (ui.wave !== undefined) keptUi.wave = ui.wave;

  const fields: DeskUiFields = {
    journal: normalizeJournal(ui.journal, project),
    bookmarks: readBookmarks(ui.bookmarks, project),
    priceAlerts,
    ocoPairs: readOcoPairs(ui.ocoPairs),
    pendingProtections: readPendingProtections(ui.pendingProtections),
    practice: readPracticeSettings(ui.risk, ctx.soundEnabled),
    equityCurve: readEquityCurve(ui.equityCurve),
    keptUi,
    tickTraceEnabled,
    showTradeMarkers: ui.showTradeMarkers !== false,
    initialBalance: savedInitialBalance(record),
  };

  const fallback = validFor(initialTimeframe(ctx.defaultTimeframe, project.firstMs, project.lastMs)) ?? ctx.baseTimeframe;
  const session = readSavedSession(ui.session, project, fallback, ctx.now);
  let baseTimeframe = ctx.baseTimeframe;
  let sessionForm: SessionForm;
  if (session) {
    session.granularity = validFor(session.granularity) ?? fallback;
    baseTimeframe = session.granularity;
    sessionForm = sessionFormOf(session);
  } else {
    const stored = isGranularity(ui.granularity) ? ui.granularity : null;
    sessionForm = defaultSessionForm(project, stored ?? ctx.baseTimeframe);
    if (stored) baseTimeframe = validFor(stored) ?? fallback;
  }
  // The view follows the base timeframe, so it is never a tick view that is not offered.
  return { fields, session, sessionForm, baseTimeframe, viewTimeframe: baseTimeframe };
}
