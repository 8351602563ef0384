// The parts of the wave display state, the settings and the global structure that the
// overlay reads. Kept in one file so that the overlay points at the request cycle's own
// types once those settle; every field is optional where the replies may leave it out.

export interface PivotInput {
  id: string;
  timeMs: number;
  price: number;
  state?: string;
  provisional?: boolean;
}

export interface AnchorRef {
  label: string;
  pivotId: string;
}

export interface ChannelLineInput {
  anchorBarIndex: number;
  anchorPrice: number;
  deltaMicroticks: number;
  deltaBars: number;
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

export interface BoundaryPiece {
  firstBarIndex: number;
  firstPrice: number;
  lastBarIndex: number;
  lastPrice: number;
}

export interface CandidateInput {
  id: string;
  pivotIds: string[];
  anchors?: AnchorRef[];
  patternType?: string;
  direction?: string;
  scores?: { ranking?: number };
  projection?: ProjectionInput | null;
  isCurrent?: boolean;
  provisional?: boolean;
  semanticStatus?: string;
  confirmation?: { waveCConfirmed?: boolean; fullyConfirmed?: boolean };
}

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

export interface FrameInput {
  pivots?: PivotInput[];
  candidates?: CandidateInput[];
  selectedCandidateId?: string | null;
  recursiveStructures?: RecursiveStructureInput[];
  v5Candidates?: { valid?: boolean; direction?: string; parentPivotIds?: string[] }[];
  developingStates?: DevelopingStateInput[];
  currentDevelopingStateId?: string | null;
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

export interface AnalysisInput {
  context?: { resultFingerprint?: string };
  ruleset?: { ruleSet?: string };
  synthesis?: { coverage?: string; alignment?: string };
  primary?: FrameInput;
  higher?: FrameInput;
  lower?: FrameInput;
}

/** What the overlay reads from the wave display state. */
export interface WaveDisplayInput {
  status?: string;
  analysis?: AnalysisInput | null;
  constrainedResult?: { resultFingerprint?: string } | null;
  selectedCandidateId?: string | null;
  displayedCandidateId?: string | null;
  comparisonCandidateId?: string | null;
}

export interface WaveConstraintItem {
  id: string;
  kind: string;
  strength?: "hard" | "soft";
  timeMs?: number;
  price?: number;
  label?: string | null;
}

export interface WaveDisplaySettings {
  showChannels: boolean;
  showTimeWindows: boolean;
  showHigherContext: boolean;
  showLowerContext: boolean;
  showLabels: boolean;
}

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
  patternType?: string;
  pathText?: string;
  evidenceRuleIds?: string[];
  sourceGranularity?: string;
}

export interface GlobalHypothesisInput {
  id: string;
  role: string;
  rank?: number;
  rootNodeIds: string[];
  unresolvedReasons?: string[];
}

export interface GlobalStructureInput {
  projectId: string;
  dataRevision: string;
  cursorIndex: number;
  granularity: string;
  sourceStartMs: number;
  visibleEndExclusiveMs: number;
  truncated?: boolean;
  scannedBarCount?: number;
  chunkCount?: number;
  segments: GlobalSegmentInput[];
  hypotheses: GlobalHypothesisInput[];
  nodes: GlobalNodeInput[];
  unresolvedReasons?: string[];
}

export interface ManualPreviewInput {
  mode: "manualPreview";
  candidateId: string;
  pivotId: string;
  label: string;
  original: { timeMs: number; price: number };
  preview: { timeMs: number; price: number };
  snappedPivotId?: string | null;
  lightweightConflict?: unknown;
  anchors: { anchorId: string; label: string; timeMs: number; price: number }[];
}

export interface TeachingAnswerInput {
  id: string;
  result: string;
  anchors: { id: string; timeMs: number; price: number }[];
}
