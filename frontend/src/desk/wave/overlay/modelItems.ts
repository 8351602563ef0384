// What the wave overlay model is made of: its items in chart coordinates (time in ms,
// price), the order each list is kept in, and the few helpers every stage of the build uses.

import type {
  ManualPreview, OverlayDisplay, OverlayGlobalStructure, TeachingAnswerInput, WaveConstraint, WaveDisplaySettings,
} from "./inputs";

export type OverlayMode = "global" | "hybrid" | "compare" | "manualPreview";
export type SegmentRole =
  | "global" | "globalAlternative" | "globalHistorical" | "globalExtension" | "globalPrimary"
  | "primary" | "recursive" | "comparison" | "higher" | "lower" | "projected" | "ghost";
export type ItemState = "confirmed" | "developing" | "unresolved" | "invalid";

export const ROLE_ORDER: readonly SegmentRole[] = [
  "global", "globalAlternative", "globalHistorical", "globalExtension", "globalPrimary",
  "primary", "recursive", "comparison", "higher", "lower", "projected", "ghost",
];

export interface TreeFields {
  degreeDepth?: number;
  degreeOffset?: number;
  pathText?: string;
  patternType?: string;
  hypothesisRole?: string;
  parentId?: string | null;
  treeNodeId?: string;
  subtreeRank?: number;
  rootNodeId?: string;
  rootRole?: string;
  rootPatternType?: string;
}

export interface SegmentEnd { pivotId: string; timeMs: number; price: number }

export interface OverlaySegment extends TreeFields {
  id: string;
  candidateId: string;
  from: SegmentEnd;
  to: SegmentEnd;
  role: SegmentRole;
  state: ItemState;
}

export interface OverlayNode extends TreeFields {
  id: string;
  candidateId: string;
  pivotId: string;
  timeMs: number;
  price: number;
  label: string;
  state: ItemState;
  constraint: "hard" | "soft" | "none";
  degreeDepth: number;
}

export type LabelPriority = "origin" | "current" | "endpoint" | "intermediate";

export interface OverlayLabel {
  id: string;
  nodeId: string;
  text: string;
  priority: LabelPriority;
  degreeDepth: number;
  hypothesisRole?: string;
}

export interface ChannelLine { fromTimeMs: number; fromPrice: number; toTimeMs: number; toPrice: number }

export interface OverlayChannel {
  id: string;
  candidateId: string;
  reference: ChannelLine;
  target: ChannelLine;
  domainFromTimeMs: number;
  domainToTimeMs: number;
  minimumHalfWidth: number;
}

export interface OverlayTargetZone {
  id: string;
  candidateId: string;
  fromTimeMs: number;
  toTimeMs: number | null;
  lowerPrice: number;
  upperPrice: number;
  status: string;
}

export interface OverlayInvalidationLine {
  id: string;
  candidateId: string;
  price: number;
  relation: string;
  messageKey: string;
}

export type HitGeometry =
  | { kind: "point"; timeMs: number; price: number }
  | { kind: "segment"; fromTimeMs: number; fromPrice: number; toTimeMs: number; toPrice: number }
  | { kind: "priceBand"; fromTimeMs: number; toTimeMs: number | null; lowerPrice: number; upperPrice: number }
  | { kind: "horizontal"; price: number };

export type HitKind = "node" | "segment" | "targetZone" | "invalidation" | "channel";

export interface OverlayHitRegion extends TreeFields {
  id: string;
  kind: HitKind;
  context: "focused" | "global";
  candidateId: string;
  evidenceId?: string;
  pivotId?: string;
  label?: string;
  constraintId?: string;
  geometry: HitGeometry;
  description?: string;
}

export interface OverlayItems {
  segments: OverlaySegment[];
  nodes: OverlayNode[];
  labels: OverlayLabel[];
  channels: OverlayChannel[];
  targetZones: OverlayTargetZone[];
  invalidationLines: OverlayInvalidationLine[];
  hitRegions: OverlayHitRegion[];
}

export interface WaveOverlayModel extends OverlayItems {
  revision: string;
  mode: OverlayMode;
  focusedCandidateId: string | null;
  primaryCandidateId: string | null;
  globalHypothesisId: string | null;
  comparisonCandidateId: string | null;
}

export interface ChartBar { timeMs: number; high: number; low: number }

export interface WaveOverlayInputs {
  display: OverlayDisplay | null;
  barTimes: readonly number[];
  bars: readonly ChartBar[];
  constraints: readonly WaveConstraint[];
  constraintsRevision?: string;
  settings: WaveDisplaySettings;
  globalStructure: OverlayGlobalStructure | null;
  mode: OverlayMode;
  manualPreview: ManualPreview | null;
  teachingAnswer: TeachingAnswerInput | null;
}

export interface BuildOptions {
  /** Leave out the bar containment test of global spans (the benchmark's reference). */
  skipContainment?: boolean;
}

export const MAX_LIST = 64;

export const fin = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const byId = <T extends { id: string }>(a: T, b: T) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
export const cmp = (a: number | string, b: number | string) => (a < b ? -1 : a > b ? 1 : 0);

export const emptyItems = (): OverlayItems => ({ segments: [], nodes: [], labels: [], channels: [], targetZones: [], invalidationLines: [], hitRegions: [] });

const KIND_ORDER: Record<HitKind, number> = { node: 0, segment: 1, targetZone: 2, invalidation: 3, channel: 4 };

export const ROLE_INDEX = new Map(ROLE_ORDER.map((r, i) => [r, i]));
export const ORDER: { [K in keyof OverlayItems]: (x: OverlayItems[K][number], y: OverlayItems[K][number]) => number } = {
  segments: (x, y) => ROLE_INDEX.get(x.role)! - ROLE_INDEX.get(y.role)! || x.from.timeMs - y.from.timeMs || x.to.timeMs - y.to.timeMs || byId(x, y),
  nodes: (x, y) => x.timeMs - y.timeMs || byId(x, y),
  labels: byId,
  channels: byId,
  targetZones: byId,
  invalidationLines: byId,
  hitRegions: (x, y) => KIND_ORDER[x.kind] - KIND_ORDER[y.kind] || byId(x, y),
};
export const ITEM_KEYS = Object.keys(ORDER) as (keyof OverlayItems)[];
