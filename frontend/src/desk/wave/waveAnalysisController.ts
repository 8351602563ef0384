// Keeps one wave analysis current for the open project: turns the desk's
// intent into requests (one in flight, one queued, playback starts at most
// every 100 ms), checks each reply against the intent that asked for it, and
// drives the display state and the history. Replies of requests that are no
// longer current are dropped without a trace.
import {
  appendHistory,
  contextsMatch,
  decideDisplayedCandidate,
  emptyWaveHistory,
  freshTracker,
  historyDrafts,
  initialWaveDisplayState,
  reduceWaveDisplay,
  type WaveAnalysisEnvelope,
  type WaveConstrainedResult,
  type WaveDisplayAction,
  type WaveDisplayState,
  type WaveErrorRecord,
  type WaveHistory,
  type WaveRequestContext,
  type WaveSwitchTracker,
} from "./waveDisplay";
import type { WaveConstraint, WaveConstraintSet, WavePinnedCandidate, WaveProjectSettings, WaveTimeframeOverride } from "./waveSettings";

export interface WaveAnalyzeOverrides extends WaveTimeframeOverride {
  multiTimeframeEnabled: boolean;
}

export interface WaveAnalysisIntent {
  enabled: boolean;
  projectId: number;
  cursorIndex: number;
  primaryGranularity: string;
  ruleset: string;
  dataRevisionHint: string | null;
  constraintsVersion: 1;
  constraintsRevision: number;
  constraintsFingerprint: string;
  constraints: WaveConstraint[];
  pinnedCandidate: WavePinnedCandidate | null;
  overrides: WaveAnalyzeOverrides;
  analysisConfigFingerprint: string;
  priority: "immediate" | "playback";
  /** The replay was playing when the desk built this intent. */
  playing: boolean;
}

export const PLAYBACK_INTERVAL_MS = 100;

const writeItem = (c: WaveConstraint) => ({
  id: c.id,
  strength: c.strength,
  target:
    c.target.kind === "point"
      ? { kind: "point", label: c.target.label, timeMs: c.target.timeMs, price: c.target.price }
      : c.target.kind === "pattern"
        ? { kind: "pattern", patternType: c.target.patternType }
        : { kind: "direction", direction: c.target.direction },
});

/** Canonical text of a constraint set (items already normalised and ordered by the settings). */
export function constraintsFingerprint(set: WaveConstraintSet): string {
  const pin = set.pinnedCandidate;
  return JSON.stringify({
    version: set.version,
    items: set.items.map(writeItem),
    pinnedCandidate: pin
      ? { id: pin.id, ruleSet: pin.ruleSet, patternType: pin.patternType, direction: pin.direction, lineageId: pin.lineageId, anchors: pin.anchors.map(writeItem) }
      : null,
  });
}

export function analysisOverrides(settings: WaveProjectSettings, primary: string): WaveAnalyzeOverrides {
  const o = settings.timeframeOverrides[primary as keyof WaveProjectSettings["timeframeOverrides"]] ?? {};
  // Unset members are left out, never written as null.
  return { multiTimeframeEnabled: settings.multiTimeframeEnabled, ...o };
}

export function analysisConfigFingerprint(o: WaveAnalyzeOverrides): string {
  const v = (x: unknown) => (x === undefined ? null : x);
  const r = o as WaveAnalyzeOverrides & { maxPrimaryBars?: number; maxCandidatesPerFrame?: number; recursiveValidationDepth?: number };
  return JSON.stringify({
    multiTimeframeEnabled: v(r.multiTimeframeEnabled),
    higherGranularity: v(r.higherGranularity),
    higherProfile: v(r.higherProfile),
    lowerGranularity: v(r.lowerGranularity),
    lowerProfile: v(r.lowerProfile),
    maxPrimaryBars: v(r.maxPrimaryBars),
    maxCandidatesPerFrame: v(r.maxCandidatesPerFrame),
    recursiveValidationDepth: v(r.recursiveValidationDepth),
  });
}

/** The intent for the desk's inputs (enabled; the desk decides when there is none). */
export function buildIntent(
  settings: WaveProjectSettings,
  projectId: number,
  cursorIndex: number,
  primaryGranularity: string,
  priority: WaveAnalysisIntent["priority"],
  playing = false,
): WaveAnalysisIntent {
  const overrides = analysisOverrides(settings, primaryGranularity);
  return {
    enabled: true,
    projectId,
    cursorIndex,
    primaryGranularity,
    ruleset: settings.ruleset,
    dataRevisionHint: null,
    constraintsVersion: 1,
    constraintsRevision: settings.constraints.revision,
    constraintsFingerprint: constraintsFingerprint(settings.constraints),
    constraints: settings.constraints.items,
    pinnedCandidate: settings.constraints.pinnedCandidate,
    overrides,
    analysisConfigFingerprint: analysisConfigFingerprint(overrides),
    priority,
    playing,
  };
}

export const boundaryKey = (i: WaveAnalysisIntent) =>
  [i.projectId, i.dataRevisionHint ?? "pending", i.primaryGranularity, i.ruleset, i.analysisConfigFingerprint, i.constraintsRevision, i.constraintsFingerprint].join("|");
export const requestKey = (i: WaveAnalysisIntent) => `${boundaryKey(i)}|${i.cursorIndex}`;

const constrainedIntent = (i: WaveAnalysisIntent) => i.constraints.length > 0 || i.pinnedCandidate !== null;

export function requestContext(i: WaveAnalysisIntent): WaveRequestContext {
  const c = constrainedIntent(i);
  return {
    projectId: i.projectId,
    dataRevision: i.dataRevisionHint,
    primaryGranularity: i.primaryGranularity,
    ruleset: i.ruleset,
    analysisConfigFingerprint: i.analysisConfigFingerprint,
    constraintsRevision: c ? i.constraintsRevision : null,
    constraintsFingerprint: c ? i.constraintsFingerprint : null,
  };
}

/** The two analysis commands as the controller calls them (already decoded replies). */
export interface WaveAnalysisCommands {
  analyze(request: unknown): Promise<unknown>;
  analyzeConstrained(request: unknown): Promise<unknown>;
}

export interface WaveClock {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const HANDLINGS = ["discard", "retry", "userAction", "report"];

/** A thrown failure as an error record; anything unrecognised is an internal error. */
export function waveErrorRecord(e: unknown): WaveErrorRecord {
  const o = e as Record<string, unknown> | null;
  if (o && typeof o === "object" && typeof o.code === "string" && HANDLINGS.includes(o.handling as string) && typeof o.message === "string") {
    return { code: o.code, handling: o.handling as WaveErrorRecord["handling"], message: o.message, correlationId: typeof o.correlationId === "string" ? o.correlationId : null, details: null };
  }
  return { code: "INTERNAL_ERROR", handling: "report", message: "wave analysis request failed", correlationId: null, details: null };
}

interface Slot {
  intent: WaveAnalysisIntent;
  token: number;
  key: string;
  transientRetries: number;
  staleRetries: number;
}

class ReplyFailure {
  constructor(readonly error: WaveErrorRecord) {}
}

export class WaveAnalysisController {
  private state: WaveDisplayState = initialWaveDisplayState();
  private history: WaveHistory = emptyWaveHistory();
  private token = 0;
  private inFlight: Slot | null = null;
  private queued: Slot | null = null;
  private timer: unknown = null;
  private lastStart: number | null = null;
  private boundary: string | null = null;
  private activeProject: number | null = null;
  private tracker: WaveSwitchTracker = freshTracker();
  private generations = new Map<number, number>();
  private disposed = false;
  // The intent made current last: while it and an earlier request were both
  // made during playback, that request's reply still counts (see follows()).
  private latest: WaveAnalysisIntent | null = null;

  constructor(
    private readonly commands: WaveAnalysisCommands,
    private readonly clock: WaveClock,
    private readonly onState: (s: WaveDisplayState) => void,
    private readonly onHistory: (h: WaveHistory) => void,
  ) {}

  getState(): WaveDisplayState {
    return this.state;
  }

  getHistory(): WaveHistory {
    return this.history;
  }

  private dispatch(action: WaveDisplayAction): void {
    const before = this.state;
    const after = reduceWaveDisplay(before, action);
    if (after === before) return;
    this.state = after;
    this.onState(after);
    if (action.type === "resolved") this.record(historyDrafts(before, after));
    if (action.type === "selectCandidate" && action.candidateId !== null) {
      const c = after.analysis?.primary?.candidates?.find((x) => x.id === action.candidateId);
      this.record([{ type: "user_selected_candidate", candidateId: action.candidateId, lineageId: c?.lineageId ?? null, pivotIds: c?.pivotIds ?? [] }]);
    }
  }

  private record(drafts: Parameters<typeof appendHistory>[1]): void {
    if (!drafts.length) return;
    this.history = appendHistory(this.history, drafts, this.clock.now());
    this.onHistory({ nextSequence: this.history.nextSequence, events: [...this.history.events] });
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = null;
  }

  update(intent: WaveAnalysisIntent): void {
    if (this.disposed) return;
    if (!intent.enabled) {
      this.forget();
      this.dispatch({ type: "setEnabled", enabled: false });
      return;
    }
    this.dispatch({ type: "setEnabled", enabled: true });
    const bkey = boundaryKey(intent);
    if (bkey !== this.boundary) {
      this.tracker = freshTracker();
      this.boundary = bkey;
    }
    this.activeProject = intent.projectId;
    this.latest = intent;
    const key = requestKey(intent);
    if (this.queued && this.queued.key === key) {
      this.queued = { ...this.queued, intent };
      this.schedule();
      return;
    }
    if (this.inFlight && this.inFlight.key === key && !this.queued) return;
    this.token++;
    this.queued = { intent, token: this.token, key, transientRetries: 0, staleRetries: 0 };
    const ctx = requestContext(intent);
    if (!(this.state.status === "loading" && contextsMatch(ctx, this.state.context))) this.dispatch({ type: "requestStarted", context: ctx });
    this.schedule();
  }

  private schedule(): void {
    if (this.disposed || this.inFlight || !this.queued) return;
    if (this.queued.intent.priority === "immediate") {
      this.cancelTimer();
      this.start();
      return;
    }
    if (this.timer !== null) return;
    if (this.lastStart === null) {
      this.start();
      return;
    }
    const delay = Math.max(0, this.lastStart + PLAYBACK_INTERVAL_MS - this.clock.now());
    if (delay === 0) this.start();
    else
      this.timer = this.clock.setTimer(() => {
        this.timer = null;
        this.schedule();
      }, delay);
  }

  private start(): void {
    const slot = this.queued!;
    this.queued = null;
    this.inFlight = slot;
    this.lastStart = this.clock.now();
    const i = slot.intent;
    const constrained = constrainedIntent(i);
    const base = { projectId: i.projectId, primaryGranularity: i.primaryGranularity, ruleSet: i.ruleset, analysisScope: "main" };
    const call = constrained
      ? this.commands.analyzeConstrained({
          ...base,
          constraintsVersion: 1,
          constraintsRevision: i.constraintsRevision,
          constraints: i.constraints.map((c) => structuredClone(c)),
          pinnedCandidate: i.pinnedCandidate ? structuredClone(i.pinnedCandidate) : null,
          overrides: { ...i.overrides },
        })
      : this.commands.analyze({ ...base, overrides: { ...i.overrides } });
    call.then(
      (reply) => this.settle(slot, constrained, reply, null),
      (err) => this.settle(slot, constrained, null, err ?? new Error("failed")),
    );
  }

  private isCurrent(slot: Slot): boolean {
    return !this.disposed && slot.token === this.token && this.activeProject === slot.intent.projectId && this.boundary === boundaryKey(slot.intent);
  }

  /**
   * A request superseded only by later cursor positions of the same playback:
   * its answer is a truthful analysis of what was on screen a moment ago, and
   * while playing no analysis would ever outlast the next tick. Only a
   * matching reply of such a request is taken; its failures and mismatches
   * are dropped as a superseded request's are.
   */
  private follows(slot: Slot): boolean {
    const now = this.latest;
    return (
      !this.disposed &&
      slot.token !== this.token &&
      slot.intent.playing &&
      !!now?.playing &&
      this.activeProject === slot.intent.projectId &&
      this.boundary === boundaryKey(slot.intent)
    );
  }

  private settle(slot: Slot, constrained: boolean, reply: unknown, err: unknown): void {
    if (this.inFlight === slot) this.inFlight = null;
    if (err === null && this.follows(slot)) {
      try {
        this.accept(slot, constrained, reply, true);
      } catch {
        // Superseded: nothing to report.
      }
    } else if (this.isCurrent(slot)) {
      try {
        if (err !== null) throw err;
        this.accept(slot, constrained, reply);
      } catch (e) {
        const error = e instanceof ReplyFailure ? e.error : waveErrorRecord(e);
        if ((error.code === "PROJECT_CHANGED" || error.handling === "retry") && slot.transientRetries === 0) {
          this.requeue({ ...slot, transientRetries: 1 });
        } else {
          this.dispatch({ type: "requestFailed", context: requestContext(slot.intent), error });
        }
      }
    }
    this.schedule();
  }

  private requeue(slot: Slot): void {
    this.token++;
    this.queued = { ...slot, token: this.token };
  }

  private accept(slot: Slot, constrained: boolean, reply: unknown, followed = false): void {
    const i = slot.intent;
    const r = (reply ?? {}) as Record<string, unknown>;
    const env = (constrained ? r.analysis : r) as WaveAnalysisEnvelope | undefined;
    if (!env || env.schemaVersion !== 1) {
      throw new ReplyFailure({ code: "INVALID_REQUEST", handling: "userAction", message: "wave analysis response uses an unsupported schema version", correlationId: null, details: null });
    }
    const gen = env.context?.generation;
    const last = this.generations.get(i.projectId);
    // During playback the backend answers for the cursor it captured when the
    // request reached it: any cursor the replay has shown by now will do.
    const playing = i.playing && !!this.latest?.playing;
    const cursor = env.context?.cursorIndex;
    const cursorAnswers = playing
      ? typeof cursor === "number" && Number.isSafeInteger(cursor) && cursor >= 0 && cursor <= this.latest!.cursorIndex
      : cursor === i.cursorIndex;
    const answers =
      env.context?.projectId === i.projectId &&
      cursorAnswers &&
      env.mapping?.requestedPrimary === i.primaryGranularity &&
      env.ruleset?.ruleSet === i.ruleset &&
      typeof gen === "number" &&
      Number.isSafeInteger(gen) &&
      gen >= 0 &&
      (i.dataRevisionHint === null || env.context.dataRevision === i.dataRevisionHint) &&
      (!constrained || (r.constraintsVersion === i.constraintsVersion && r.constraintsRevision === i.constraintsRevision)) &&
      (last === undefined || gen > last);
    if (!answers) {
      if (followed) return;
      if (slot.staleRetries === 0) {
        this.requeue({ ...slot, staleRetries: 1 });
        return;
      }
      throw new ReplyFailure({ code: "STALE_REQUEST", handling: "discard", message: "wave analysis response does not match the active request", correlationId: null, details: null });
    }
    let constrainedResult: WaveConstrainedResult | null = null;
    if (constrained) {
      const { analysis: _omit, ...rest } = r;
      constrainedResult = { ...(rest as WaveConstrainedResult), conflicts: Array.isArray(rest.conflicts) ? (rest.conflicts as WaveConstrainedResult["conflicts"]) : [] };
    }
    const decision = decideDisplayedCandidate({
      displayedCandidateId: this.state.displayedCandidateId,
      previous: this.state.analysis,
      next: env,
      conflicts: constrainedResult?.conflicts.length ?? 0,
      pinActive: i.pinnedCandidate !== null,
      tracker: this.tracker,
    });
    this.tracker = decision.tracker;
    this.generations.set(i.projectId, gen);
    const pin = i.pinnedCandidate;
    this.dispatch({
      type: "resolved",
      analysis: env,
      constrained: constrainedResult,
      decision,
      pinnedCandidateId: pin?.id ?? null,
      pinnedLineageId: pin?.lineageId ?? null,
      pinnedCandidate: pin ? structuredClone(pin) : null,
    });
  }

  hoverCandidate(id: string | null): void {
    if (!this.disposed) this.dispatch({ type: "hoverCandidate", candidateId: id });
  }

  selectCandidate(id: string | null): void {
    if (!this.disposed) this.dispatch({ type: "selectCandidate", candidateId: id });
  }

  compareCandidate(id: string | null): void {
    if (!this.disposed) this.dispatch({ type: "compareCandidate", candidateId: id });
  }

  closeProject(projectId: number): void {
    if (this.disposed) return;
    const stateOwned = this.state.context?.projectId === projectId || this.activeProject === projectId;
    const requestOwned = this.inFlight?.intent.projectId === projectId || this.queued?.intent.projectId === projectId;
    if (stateOwned || requestOwned) {
      this.token++;
      if (this.queued?.intent.projectId === projectId) this.queued = null;
      else if (this.queued) this.queued = { ...this.queued, token: this.token };
      if (!this.queued) this.cancelTimer();
      this.generations.delete(projectId);
    }
    if (stateOwned) {
      this.boundary = null;
      this.activeProject = null;
      this.tracker = freshTracker();
      this.dispatch({ type: "projectClosed" });
      this.resetHistory();
    } else if (this.history.events.some((e) => e.candidateId !== null) && this.state.context === null) {
      this.resetHistory();
    }
  }

  private resetHistory(): void {
    this.history = emptyWaveHistory();
    this.onHistory({ nextSequence: 1, events: [] });
  }

  dispose(): void {
    if (this.disposed) return;
    this.forget();
    this.generations.clear();
    this.disposed = true;
  }

  /** Supersedes whatever runs and forgets the current boundary, project and tracker. */
  private forget(): void {
    this.token++;
    this.latest = null;
    this.queued = null;
    this.cancelTimer();
    this.boundary = null;
    this.activeProject = null;
    this.tracker = freshTracker();
  }
}
