// What the overlay reads: the page's own wave display state, settings, drag preview and
// global structure. The display state keeps the analysis as the backend sent it, typing
// only what the request cycle needs; the parts of the reply that only the overlay and the
// chip read (projections, recursive structures, developing states, the global tree) are
// typed here and reached through the readers below, which every value check still guards.

import type { WaveAnalysisEnvelope, WaveCandidate, WaveDisplayState, WaveFrame, WavePivot } from "../waveDisplay";
import type { GlobalStructureReply } from "../waveGlobalScan";
import type { WaveProjectSettings } from "../waveSettings";

export type { ManualPreview } from "../waveManualDrag";
export type { WaveConstraint } from "../waveSettings";

/** The display state's members the overlay and the chip look at. */
export type OverlayDisplay = Pick<
  WaveDisplayState,
  "status" | "analysis" | "constrainedResult" | "selectedCandidateId" | "displayedCandidateId" | "comparisonCandidateId"
>;

export type WaveDisplaySettings = Omit<WaveProjectSettings["display"], "structureMode">;

export interface ChannelLineInput {
  anchorBarIndex: number;
  anchorPrice: number;
  deltaMicroticks: number;
  deltaBars: number;
}

export interface BoundaryPiece {
  firstBarIndex: number;
  firstPrice: number;
  lastBarIndex: number;
  lastPrice: number;
}

export interface ProjectionInput {
  status?: string;
  targetZones?: { zoneId?: string; lowerPrice?: number; upperPrice?: number; status?: string }[];
  timeWindows?: { windowId?: string; firstBarIndex?: number; lastBarIndex?: number }[];
  completionIntersections?: {
    intersectionId?: string;
    sourceTargetIds?: string[];
    firstBarIndex?: number;
    lastBarIndex?: number;
    lowerBoundary?: BoundaryPiece[];
    upperBoundary?: BoundaryPiece[];
  }[];
  hardInvalidationLevels?: { invalidationId?: string; boundaryPrice?: number; invalidRelation?: string; messageKey?: string }[];
  channel?: {
    channelId?: string;
    tickSize?: number;
    referenceLine?: ChannelLineInput;
    targetLine?: ChannelLineInput;
    minimumHalfWidth?: number;
    domain?: { firstBarIndex?: number; apexBarIndex?: number | null };
  } | null;
}

/** A candidate of the reply with the members only the overlay and the chip read. */
export type OverlayCandidate = WaveCandidate & {
  projection?: ProjectionInput | null;
  provisional?: boolean;
  semanticStatus?: string;
  confirmation?: { waveCConfirmed?: boolean; fullyConfirmed?: boolean };
};

export interface RecursiveNodeInput {
  id: string;
  role: string;
  startPivotId?: string;
  endPivotId?: string;
  degreeOffset?: number;
  children?: string[];
  state?: string;
  evidence?: { sourceCandidateId?: string }[];
}

export interface RecursiveStructureInput {
  id: string;
  candidateId: string;
  validatedDepth?: number;
  state?: string;
  truncated?: boolean;
  rootNodeId: string;
  nodes: RecursiveNodeInput[];
}

export interface DevelopingStateInput {
  id: string;
  isCurrent?: boolean;
  pattern?: string;
  direction?: string;
  currentWave?: string;
  coverage?: string;
  alignment?: string;
}

/** A frame of the reply with the members only the overlay and the chip read. */
export type OverlayFrame = WaveFrame & {
  recursiveStructures?: RecursiveStructureInput[];
  v5Candidates?: { valid?: boolean; direction?: string; parentPivotIds?: string[] }[];
  developingStates?: DevelopingStateInput[];
  currentDevelopingStateId?: string | null;
};

export type OverlayAnalysis = WaveAnalysisEnvelope & { synthesis?: { coverage?: string; alignment?: string } };

export const overlayAnalysis = (d: OverlayDisplay | null | undefined) => (d?.analysis ?? null) as OverlayAnalysis | null;
export const overlayFrame = (f: WaveFrame | null | undefined) => (f ?? undefined) as OverlayFrame | undefined;
export const overlayCandidates = (f: WaveFrame | null | undefined) => (f?.candidates ?? []) as OverlayCandidate[];
export const pivotIdsOf = (c: WaveCandidate): string[] => (Array.isArray(c.pivotIds) ? c.pivotIds : []);
export type OverlayPivot = WavePivot;

export interface GlobalSegmentInput {
  id: string;
  scale: string;
  startTimeMs: number;
  endTimeMs: number;
  startPrice: number;
  endPrice: number;
  direction: string;
  provisional?: boolean;
}

export interface GlobalNodeInput {
  id: string;
  hypothesisId: string;
  parentId?: string | null;
  role: string;
  state?: string;
  degreeDepth: number;
  subtreeRank?: number;
  startTimeMs: number;
  endTimeMs: number;
  startPrice: number;
  endPrice: number;
  direction?: string;
  displayLabel?: string;
  patternType?: string | null;
  pathText?: string;
  evidenceRuleIds?: string[];
  sourceGranularity?: string | null;
}

export interface GlobalHypothesisInput {
  id: string;
  role: string;
  rank?: number;
  rootNodeIds: string[];
  unresolvedReasons?: string[];
}

/** The accepted global structure with its tree typed. */
export type OverlayGlobalStructure = GlobalStructureReply & {
  segments: GlobalSegmentInput[];
  hypotheses: GlobalHypothesisInput[];
  nodes: GlobalNodeInput[];
  unresolvedReasons?: string[];
};

/** The structure when its three lists are lists (anything else draws no global part). */
export function overlayGlobal(g: GlobalStructureReply | null | undefined): OverlayGlobalStructure | null {
  if (!g || !Array.isArray(g.segments) || !Array.isArray(g.hypotheses) || !Array.isArray(g.nodes)) return null;
  return g as OverlayGlobalStructure;
}

/** The accepted teaching answer: the evaluation's fingerprint, result and normalised anchors. */
export interface TeachingAnswerInput {
  id: string;
  result: string;
  anchors: { id: string; timeMs: number; price: number }[];
}
