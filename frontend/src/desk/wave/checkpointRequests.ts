// Requests for wave checkpoints at the moments that matter to the trader: a
// position opening or closing, a bookmark, the end of a practice session, a
// manual save, a promoted count. A request names what caused it and where the
// analysis stood; the wave display takes the checkpoint once its analysis for
// that cursor is shown, so requests wait in a short list until then and
// expire after 30 s. A playing replay moves on before any analysis of a
// given cursor is shown: a request made then takes the first count shown at
// or after its cursor, and a jump ends its wait.
import type { AccountFollower, DeskState } from "../deskState";
import type { PositionEvent } from "../terminal/account";
import type { ViewTimeframe } from "../types";
import { analysisCursor } from "./analysisCursor";
import { wavesDisplayed } from "./waveRecords";
import type { Trigger } from "./waveRecords";

export interface WaveCheckpointRequest {
  trigger: Trigger;
  sourceId: string | null;
  projectId: number;
  cursorIndex: number;
  primaryGranularity: string;
  requestedAtMs: number;
  /** Made while the replay played: the first settled count at or after the cursor answers it. */
  following: boolean;
}

export const PENDING_LIMIT = 32;
export const PENDING_MAX_AGE_MS = 30_000;

export const SOURCE_PREFIX: Record<Trigger, string> = {
  positionOpen: "position",
  positionClose: "position",
  bookmark: "bookmark",
  sessionEnd: "session",
  manualSave: "manual-save",
  candidatePromotion: "candidate-promotion",
};

/** "<prefix>:<part>:…", each part a positive safe integer and the whole at most 128 characters; else null. */
export function checkpointSourceId(trigger: Trigger, parts: readonly number[]): string | null {
  const prefix = SOURCE_PREFIX[trigger];
  if (!parts.length || !parts.every((p) => Number.isSafeInteger(p) && p > 0)) return null;
  const id = [prefix, ...parts].join(":");
  return id.length <= 128 ? id : null;
}

export const requestKey = (r: WaveCheckpointRequest) => [r.trigger, r.sourceId ?? "none", r.projectId, r.cursorIndex, r.primaryGranularity].join("|");

type PositionTrigger = "positionOpen" | "positionClose";

/**
 * The checkpoint triggers of the positions that opened or closed between two
 * snapshots, in event order (time, opens before closes, position id). An event
 * without a usable time takes the snapshot's last tick time.
 */
export function positionCheckpointEvents(events: readonly PositionEvent[], lastTickMs: number): { trigger: PositionTrigger; positionId: number; atMs: number }[] {
  const at = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, Math.round(v)) : lastTickMs);
  const rank = (t: PositionTrigger) => (t === "positionOpen" ? 0 : 1);
  return events
    .map((e) => ({ trigger: (e.kind === "opened" ? "positionOpen" : "positionClose") as PositionTrigger, positionId: e.position.id, atMs: at(e.timeMs) }))
    .sort((x, y) => x.atMs - y.atMs || rank(x.trigger) - rank(y.trigger) || x.positionId - y.positionId);
}

/** What a request needs from the desk. */
export interface CheckpointDesk {
  project: { id: number } | null;
  loading: boolean;
  viewTimeframe: ViewTimeframe;
  /** Whether a replay is open. */
  replayOpen: boolean;
  /** Whether the replay plays. */
  playing: boolean;
  /** Where the wave analysis stands (not the replay's own cursor at a resting start). */
  analysisCursor: number | null;
  wave: unknown;
}

/** The desk's state as the requests read it. */
export const checkpointDesk = (s: DeskState): CheckpointDesk => ({
  project: s.project,
  loading: s.restoring,
  viewTimeframe: s.viewTimeframe,
  replayOpen: !!s.playState,
  playing: !!s.playState?.playing,
  analysisCursor: analysisCursor(s),
  wave: s.keptUi.wave,
});

export class WaveCheckpointRequests implements AccountFollower {
  private list: WaveCheckpointRequest[] = [];
  private listener: ((req: WaveCheckpointRequest) => void) | null = null;

  constructor(
    private readonly desk: () => CheckpointDesk,
    private readonly now: () => number,
  ) {}

  pending(): readonly WaveCheckpointRequest[] {
    return this.list;
  }

  /** The requests still waiting after a display state was looked at. */
  replace(list: readonly WaveCheckpointRequest[]): void {
    this.list = [...list];
  }

  /** The desk's wave part looks at every new request at once: the count on screen may already be the one asked for. */
  onRequest(listener: ((req: WaveCheckpointRequest) => void) | null): void {
    this.listener = listener;
  }

  /**
   * Asks for a checkpoint at the given cursor (else the analysis cursor). Nothing while a project loads,
   * without a project or replay, with waves not shown, or on the tick chart.
   */
  request(trigger: Trigger, sourceId: string | null, cursor?: number): WaveCheckpointRequest | null {
    const s = this.desk();
    if (!s.project || s.loading || !s.replayOpen || !wavesDisplayed(s.wave) || s.viewTimeframe === "tick") return null;
    const cursorIndex = cursor ?? s.analysisCursor;
    if (cursorIndex === null || !Number.isSafeInteger(cursorIndex) || cursorIndex < 0) return null;
    const req: WaveCheckpointRequest = { trigger, sourceId, projectId: s.project.id, cursorIndex, primaryGranularity: s.viewTimeframe, requestedAtMs: this.now(), following: s.playing };
    const key = requestKey(req);
    this.list = [...this.list.filter((r) => req.requestedAtMs - r.requestedAtMs <= PENDING_MAX_AGE_MS && requestKey(r) !== key), req].slice(-PENDING_LIMIT);
    this.listener?.(req);
    return req;
  }

  /** A bookmark records where the wave count stood: the analysis cursor, which is the count the user sees. */
  bookmarkAdded(mark: { id: number }): void {
    const sourceId = checkpointSourceId("bookmark", [mark.id]);
    if (sourceId) this.request("bookmark", sourceId);
  }

  /** The practice session reached its end and the desk moved there. */
  sessionEnded(sessionId: number): void {
    const sourceId = checkpointSourceId("sessionEnd", [sessionId]);
    if (sourceId) this.request("sessionEnd", sourceId);
  }

  /** Positions that opened or closed in a snapshot taken with lifecycle capture, all at the snapshot's cursor. */
  positionsChanged(events: readonly PositionEvent[], cursor: number | undefined, lastTickMs: number): void {
    for (const e of positionCheckpointEvents(events, lastTickMs)) {
      const sourceId = checkpointSourceId(e.trigger, [e.positionId]);
      if (sourceId) this.request(e.trigger, sourceId, cursor);
    }
  }

  accountChanged(): void {}
  /** A jump leaves the stretch of playback that requests made while playing wait on. */
  cursorMoved(): void {
    this.list = this.list.filter((r) => !r.following);
  }
  projectReset(): void {
    this.list = [];
  }
}
