// Structure layers over the main chart: the per-project switches (supply and
// demand, the SMC system, harmonic patterns, the Chan system), how they change,
// the batch request they ask of the backend and the read-only drawing objects
// made from its reply.
import { roundTo, type Shape } from "./drawings";
import { chartDeskTexts as T } from "../../i18n/chartDesk";

export type ChanVariant = "v1" | "v2";

export interface StructureLayers {
  supplyDemand: boolean;
  smcSystemAdded: boolean;
  smcSystemVisible: boolean;
  smcBosChoch: boolean;
  smcFvg: boolean;
  smcOrderBlock: boolean;
  harmonicPatterns: boolean;
  chanlunSystemAdded: boolean;
  chanlunSystemVisible: boolean;
  chanlunVariant: ChanVariant;
  chanlunFractals: boolean;
  chanlunStrokes: boolean;
  chanlunCenters: boolean;
  chanlunSegments: boolean;
  chanlunTrends: boolean;
  chanlunMtf: boolean;
  chanlunSignals: boolean;
}

export type StructureSystem = "smc" | "chanlun";
export type FlagKey = Exclude<keyof StructureLayers, "chanlunVariant">;
export type PlainLayer = "supplyDemand" | "harmonicPatterns";

export const SMC_SUBLAYERS = ["smcBosChoch", "smcFvg", "smcOrderBlock"] as const;
export const CHAN_SUBLAYERS = ["chanlunFractals", "chanlunStrokes", "chanlunCenters", "chanlunSegments", "chanlunTrends", "chanlunSignals", "chanlunMtf"] as const;
export type SmcSubLayer = (typeof SMC_SUBLAYERS)[number];
export type ChanSubLayer = (typeof CHAN_SUBLAYERS)[number];
export type SubLayer = SmcSubLayer | ChanSubLayer;

export function defaultStructureLayers(): StructureLayers {
  return {
    supplyDemand: false,
    smcSystemAdded: false,
    smcSystemVisible: false,
    smcBosChoch: false,
    smcFvg: false,
    smcOrderBlock: false,
    harmonicPatterns: false,
    chanlunSystemAdded: false,
    chanlunSystemVisible: false,
    chanlunVariant: "v1",
    chanlunFractals: false,
    chanlunStrokes: false,
    chanlunCenters: false,
    chanlunSegments: false,
    chanlunTrends: false,
    chanlunMtf: false,
    chanlunSignals: false,
  };
}

const subLayersOf = (s: StructureSystem): readonly SubLayer[] => (s === "smc" ? SMC_SUBLAYERS : CHAN_SUBLAYERS);
/** The sub-layers a fresh system switches on: all of them, for Chan all but the multi-timeframe one. */
const startingSubLayers = (s: StructureSystem): readonly SubLayer[] => subLayersOf(s).filter((k) => k !== "chanlunMtf");
export const addedKey = (s: StructureSystem) => (s === "smc" ? "smcSystemAdded" : "chanlunSystemAdded");
export const visibleKey = (s: StructureSystem) => (s === "smc" ? "smcSystemVisible" : "chanlunSystemVisible");
export const systemOf = (k: SubLayer): StructureSystem => (k.startsWith("smc") ? "smc" : "chanlun");

const withSubLayers = (l: StructureLayers, keys: readonly SubLayer[], on: boolean): StructureLayers => {
  const out = { ...l };
  for (const k of keys) out[k] = on;
  return out;
};

export function addSystem(l: StructureLayers, s: StructureSystem): StructureLayers {
  if (l[addedKey(s)]) return { ...l, [visibleKey(s)]: true };
  return { ...withSubLayers(l, startingSubLayers(s), true), [addedKey(s)]: true, [visibleKey(s)]: true };
}

export function setSystemVisible(l: StructureLayers, s: StructureSystem, v: boolean): StructureLayers {
  const fresh = v && !l[addedKey(s)] && !subLayersOf(s).some((k) => l[k]);
  const base = fresh ? withSubLayers(l, startingSubLayers(s), true) : l;
  return { ...base, [visibleKey(s)]: v, [addedKey(s)]: l[addedKey(s)] || v };
}

export function removeSystem(l: StructureLayers, s: StructureSystem): StructureLayers {
  return { ...withSubLayers(l, subLayersOf(s), false), [addedKey(s)]: false, [visibleKey(s)]: false };
}

export function setSubLayer(l: StructureLayers, k: SubLayer, on: boolean): StructureLayers {
  const s = systemOf(k);
  const wasAdded = l[addedKey(s)];
  return { ...l, [k]: on, [addedKey(s)]: wasAdded || on, [visibleKey(s)]: wasAdded ? l[visibleKey(s)] : on };
}

export const setChanVariant = (l: StructureLayers, v: ChanVariant): StructureLayers => ({ ...l, chanlunVariant: v });
export const setPlainLayer = (l: StructureLayers, k: PlainLayer, on: boolean): StructureLayers => ({ ...l, [k]: on });

export const smcActive = (l: StructureLayers) => l.smcSystemAdded && l.smcSystemVisible && SMC_SUBLAYERS.some((k) => l[k]);
export const chanActive = (l: StructureLayers) => l.chanlunSystemAdded && l.chanlunSystemVisible;

// ---- the stored form ----

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
/** A flag stored as a boolean or as {enabled}. */
const flag = (v: unknown): boolean | undefined => (typeof v === "boolean" ? v : isObj(v) && typeof v.enabled === "boolean" ? v.enabled : undefined);

const NESTED_SMC: Record<string, SmcSubLayer> = { bosChoch: "smcBosChoch", fvg: "smcFvg", orderBlock: "smcOrderBlock" };
const NESTED_CHAN: Record<string, ChanSubLayer> = {
  fractals: "chanlunFractals",
  strokes: "chanlunStrokes",
  centers: "chanlunCenters",
  segments: "chanlunSegments",
  trends: "chanlunTrends",
  mtf: "chanlunMtf",
  signals: "chanlunSignals",
};

/** The saved structureLayers value, in the current flat form or the older nested ones; anything else gives the defaults. */
export function normalizeStructureLayers(raw: unknown): StructureLayers {
  const out = defaultStructureLayers();
  if (!isObj(raw)) return out;
  const added: Partial<Record<StructureSystem, boolean>> = {};
  const visible: Partial<Record<StructureSystem, boolean>> = {};
  let variant: unknown = raw.chanlunVariant;
  for (const k of Object.keys(out) as (keyof StructureLayers)[]) {
    if (k === "chanlunVariant") continue;
    const v = flag(raw[k]);
    if (v === undefined) continue;
    if (k === "smcSystemAdded" || k === "chanlunSystemAdded") added[k === "smcSystemAdded" ? "smc" : "chanlun"] = v;
    else if (k === "smcSystemVisible" || k === "chanlunSystemVisible") visible[k === "smcSystemVisible" ? "smc" : "chanlun"] = v;
    else out[k] = v;
  }
  const h = flag(raw.harmonic);
  if (h !== undefined && flag(raw.harmonicPatterns) === undefined) out.harmonicPatterns = h;
  const nested = (key: string, system: StructureSystem, names: Record<string, SubLayer>) => {
    const n = raw[key];
    if (!isObj(n)) return;
    for (const [name, k] of Object.entries(names)) {
      const v = flag(n[name]);
      if (v !== undefined && flag(raw[k]) === undefined) out[k] = v;
    }
    const a = flag(n.added);
    const vis = flag(n.visible);
    if (a !== undefined && added[system] === undefined) added[system] = a;
    if (vis !== undefined && visible[system] === undefined) visible[system] = vis;
    if (system === "chanlun" && variant === undefined) variant = n.variant;
  };
  nested("smc", "smc", NESTED_SMC);
  nested("chanlun", "chanlun", NESTED_CHAN);
  for (const s of ["smc", "chanlun"] as const) {
    const anyOn = subLayersOf(s).some((k) => out[k]);
    out[addedKey(s)] = added[s] ?? anyOn;
    out[visibleKey(s)] = visible[s] ?? anyOn;
  }
  out.chanlunVariant = variant === "v2" ? "v2" : "v1";
  return out;
}

// ---- the batch request ----

export interface StructureRequest {
  supplyDemand: boolean;
  smc: boolean;
  harmonic: boolean;
  chanlun: false;
  supplyDemandSettings?: Record<string, unknown>;
  smcSettings?: Record<string, unknown>;
  harmonicSettings?: Record<string, unknown>;
}

/** What the batch asks for, or null when nothing is on (then no request goes out). The Chan system has its own engine. */
export function structureRequest(l: StructureLayers): StructureRequest | null {
  const supplyDemand = l.supplyDemand;
  const smc = smcActive(l);
  const harmonic = l.harmonicPatterns;
  if (!supplyDemand && !smc && !harmonic) return null;
  const r: StructureRequest = { supplyDemand, smc, harmonic, chanlun: false };
  if (supplyDemand) r.supplyDemandSettings = { mode: "standard", showRetests: true, highQualityOnly: false, maxZones: 6 };
  if (smc) r.smcSettings = { showMitigated: true, showBroken: false, maxEvents: 14, maxZones: 12, maxFvgZones: 6, maxOrderBlocks: 6 };
  if (harmonic) r.harmonicSettings = { maxPatterns: 6, minScore: 58, includeForming: true };
  return r;
}

// ---- the reply ----

export interface Zone {
  kind: string;
  grade: string;
  score: number;
  status: string;
  strength: string;
  startMs: number;
  endMs: number;
  top: number;
  bottom: number;
}
export interface SmcEvent {
  direction: string;
  swingTimeMs: number;
  timeMs: number;
  price: number;
  label: string;
}
export interface SmcZone {
  kind: string;
  status: string;
  label: string;
  startMs: number;
  endMs: number;
  top: number;
  bottom: number;
}
export interface HarmonicPattern {
  name: string;
  direction: string;
  forming: boolean;
  score: number;
  quality: string;
  points: { timeMs: number; price: number }[];
  prz: { startMs: number; endMs: number; top: number; bottom: number } | null;
}
export interface StructureResult {
  zones: Zone[];
  smcEvents: SmcEvent[];
  smcZones: SmcZone[];
  harmonic: HarmonicPattern[];
  harmonicForming: HarmonicPattern[];
}

export const EMPTY_STRUCTURES: StructureResult = { zones: [], smcEvents: [], smcZones: [], harmonic: [], harmonicForming: [] };

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : NaN);
const str = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObj) : []);
const finiteAll = (...v: number[]) => v.every(Number.isFinite);

function readPattern(p: Record<string, unknown>): HarmonicPattern {
  const prz = isObj(p.prz) ? { startMs: num(p.prz.startMs), endMs: num(p.prz.endMs), top: num(p.prz.top), bottom: num(p.prz.bottom) } : null;
  return {
    name: str(p.name),
    direction: str(p.direction),
    forming: p.forming === true,
    score: num(p.score),
    quality: str(p.quality),
    points: list(p.points).map((q) => ({ timeMs: num(q.timeMs), price: num(q.price) })).filter((q) => finiteAll(q.timeMs, q.price)),
    prz: prz && finiteAll(prz.startMs, prz.endMs, prz.top, prz.bottom) ? prz : null,
  };
}

/** The parts of a batch reply the chart reads; anything malformed is left out. */
export function readStructureReply(reply: unknown): StructureResult {
  if (!isObj(reply)) return EMPTY_STRUCTURES;
  const smc = isObj(reply.smc) ? reply.smc : {};
  const harmonic = isObj(reply.harmonic) ? reply.harmonic : {};
  return {
    zones: list(reply.supplyDemandZones)
      .map((z) => ({ kind: str(z.kind), grade: str(z.grade), score: num(z.score), status: str(z.status), strength: str(z.strength), startMs: num(z.startMs), endMs: num(z.endMs), top: num(z.top), bottom: num(z.bottom) }))
      .filter((z) => finiteAll(z.startMs, z.top, z.bottom)),
    smcEvents: list(smc.events)
      .map((e) => ({ direction: str(e.direction), swingTimeMs: num(e.swingTimeMs), timeMs: num(e.timeMs), price: num(e.price), label: str(e.label) }))
      .filter((e) => finiteAll(e.swingTimeMs, e.timeMs, e.price)),
    smcZones: list(smc.zones)
      .map((z) => ({ kind: str(z.kind), status: str(z.status), label: str(z.label), startMs: num(z.startMs), endMs: num(z.endMs), top: num(z.top), bottom: num(z.bottom) }))
      .filter((z) => finiteAll(z.startMs, z.top, z.bottom)),
    harmonic: list(harmonic.patterns).map(readPattern),
    harmonicForming: list(harmonic.forming).map(readPattern),
  };
}

// ---- drawing objects ----

const SMC_ZONE_COLORS: Record<string, string> = {
  "fvg-bullish": "#38bdf8",
  "fvg-bearish": "#f59e0b",
  "order-block-bullish": "#10b981",
  "order-block-bearish": "#ef4444",
};

const endOf = (start: number, end: number) => (Number.isFinite(end) ? Math.max(end, start) : start);

/** The structure objects, bottom to top: supply/demand zones, SMC zones, SMC events, harmonic patterns. */
export function structureShapes(l: StructureLayers, r: StructureResult, digits: number): Shape[] {
  const out: Shape[] = [];
  const px = (v: number) => roundTo(v, digits);
  const locked = { locked: true } as const;
  if (l.supplyDemand) {
    r.zones.forEach((z, i) => {
      const fresh = z.status === "fresh";
      out.push({
        ...locked,
        id: -100000 - i,
        kind: "rect",
        a: { timeMs: z.startMs, price: px(z.top) },
        b: { timeMs: endOf(z.startMs, z.endMs), price: px(z.bottom) },
        color: z.kind === "supply" ? "#f97316" : "#14b8a6",
        label: `${z.kind === "supply" ? T.supplyZone : T.demandZone} ${z.grade} ${Math.round(Number.isFinite(z.score) ? z.score : 0)}${fresh ? "" : " R"}`,
        fillOpacity: fresh ? 0.14 : 0.08,
        lineWidth: z.strength === "premium" ? 1.8 : z.strength === "strong" ? 1.4 : 1,
      });
    });
  }
  const smcShown = l.smcSystemAdded && l.smcSystemVisible;
  if (smcShown) {
    r.smcZones
      .filter((z) => (z.kind.startsWith("fvg") ? l.smcFvg : z.kind.startsWith("order-block") ? l.smcOrderBlock : false))
      .forEach((z, i) => {
        const open = z.status === "open";
        out.push({
          ...locked,
          id: -200000 - i,
          kind: "rect",
          a: { timeMs: z.startMs, price: px(z.top) },
          b: { timeMs: endOf(z.startMs, z.endMs), price: px(z.bottom) },
          color: SMC_ZONE_COLORS[z.kind] ?? "#64748b",
          label: open ? z.label : `${z.label} M`,
          fillOpacity: open ? 0.12 : 0.06,
          lineWidth: open ? 1.4 : 1,
        });
      });
  }
  if (smcShown && l.smcBosChoch) {
    r.smcEvents.forEach((e, i) => {
      const color = e.direction === "bullish" ? "#22c55e" : "#ef4444";
      const price = px(e.price);
      out.push({ ...locked, id: -300000 - 2 * i, kind: "trend", a: { timeMs: e.swingTimeMs, price }, b: { timeMs: e.timeMs, price }, color });
      out.push({ ...locked, id: -300001 - 2 * i, kind: "text", timeMs: e.timeMs, price, text: e.label, color });
    });
  }
  if (l.harmonicPatterns) {
    [...r.harmonic, ...r.harmonicForming].forEach((p, i) => {
      if (p.points.length !== 5) return;
      const color = p.direction === "bullish" ? "#eab308" : "#fb7185";
      const g = -400000 - 10 * i;
      const pt = (k: number) => ({ timeMs: p.points[k].timeMs, price: px(p.points[k].price) });
      if (p.prz) {
        out.push({
          ...locked,
          id: g,
          kind: "rect",
          a: { timeMs: p.prz.startMs, price: px(p.prz.top) },
          b: { timeMs: Math.max(p.prz.endMs, p.prz.startMs), price: px(p.prz.bottom) },
          color,
          fillOpacity: p.forming ? 0.05 : 0.09,
          lineWidth: p.quality === "A" ? 1.8 : p.quality === "B" ? 1.4 : 1,
          label: `PRZ ${p.quality}`,
        });
      }
      for (let k = 0; k < 4; k++) out.push({ ...locked, id: g - 1 - k, kind: "trend", a: pt(k), b: pt(k + 1), color });
      const d = pt(4);
      const score = Number.isFinite(p.score) ? Math.round(p.score) : "";
      out.push({ ...locked, id: g - 5, kind: "text", timeMs: d.timeMs, price: d.price, text: `${p.name}${p.forming ? T.formingSuffix : ""} ${p.direction === "bullish" ? "↑" : "↓"} ${score}`, color });
    });
  }
  return out;
}

/** The counts the library shows beside each row. */
export function structureCounts(r: StructureResult) {
  const fvg = r.smcZones.filter((z) => z.kind.startsWith("fvg")).length;
  const ob = r.smcZones.filter((z) => z.kind.startsWith("order-block")).length;
  return {
    supplyDemand: r.zones.length,
    harmonicPatterns: r.harmonic.length + r.harmonicForming.length,
    smcBosChoch: r.smcEvents.length,
    smcFvg: fvg,
    smcOrderBlock: ob,
    smc: r.smcEvents.length + fvg + ob,
  };
}

// ---- the chart menu's structure presets ----

export interface StructurePreset {
  id: string;
  label: string;
  apply(l: StructureLayers): StructureLayers;
}

export const STRUCTURE_PRESETS: readonly StructurePreset[] = [
  { id: "structure:supply-demand", label: T.supplyDemandPreset, apply: (l) => setPlainLayer(l, "supplyDemand", true) },
  { id: "structure:smc-suite", label: T.smcPreset, apply: (l) => addSystem(l, "smc") },
  { id: "structure:harmonic-patterns", label: T.harmonicPreset, apply: (l) => setPlainLayer(l, "harmonicPatterns", true) },
  { id: "structure:chanlun-suite", label: T.chanPreset, apply: (l) => addSystem(l, "chanlun") },
];
