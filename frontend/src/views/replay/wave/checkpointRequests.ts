// Requests for wave checkpoints at the moments that matter to the trader (a
// bookmark now). A request names what caused it and where the replay stood;
// the wave display takes the checkpoint once its analysis for that cursor is
// shown, so requests wait in a short list until then and expire after 30 s.
import type { AccountFollower, DeskState } from "../deskStore";
import type { ViewTimeframe } from "../types";
import { wavesDisplayed } from "./waveRecords";
import type { Trigger } from "./waveRecords";

export interface WaveCheckpointRequest {
  trigger: Trigger;
  sourceId: string | null;
  projectId: number;
  cursorIndex: number;
  primaryGranularity: string;
  requestedAtMs: number;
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

/** What a request needs from the desk. */
export interface CheckpointDesk {
  project: { id: number } | null;
  loading: boolean;
  viewTimeframe: ViewTimeframe;
  playState: { cursor: number } | null;
  wave: unknown;
}

/** The desk's state as the requests read it. */
export const checkpointDesk = (s: DeskState): CheckpointDesk => ({
  project: s.project,
  loading: s.restoring,
  viewTimeframe: s.viewTimeframe,
  playState: s.playState,
  wave: s.keptUi.wave,
});

export class WaveCheckpointRequests implements AccountFollower {
  private list: WaveCheckpointRequest[] = [];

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

  /**
   * Asks for a checkpoint at the given cursor (else the replay's). Nothing while a project loads,
   * without a project or replay, with waves not shown, or on the tick chart.
   */
  request(trigger: Trigger, sourceId: string | null, cursor?: number): WaveCheckpointRequest | null {
    const s = this.desk();
    if (!s.project || s.loading || !s.playState || !wavesDisplayed(s.wave) || s.viewTimeframe === "tick") return null;
    const cursorIndex = cursor ?? s.playState.cursor;
    if (!Number.isSafeInteger(cursorIndex) || cursorIndex < 0) return null;
    const req: WaveCheckpointRequest = { trigger, sourceId, projectId: s.project.id, cursorIndex, primaryGranularity: s.viewTimeframe, requestedAtMs: this.now() };
    const key = requestKey(req);
    this.list = [...this.list.filter((r) => req.requestedAtMs - r.requestedAtMs <= PENDING_MAX_AGE_MS && requestKey(r) !== key), req].slice(-PENDING_LIMIT);
    return req;
  }

  /** A bookmark set at the cursor records where the wave count stood. */
  bookmarkAdded(mark: { id: number; cursor: number }): void {
    const sourceId = checkpointSourceId("bookmark", [mark.id]);
    if (sourceId) this.request("bookmark", sourceId, mark.cursor);
  }

  accountChanged(): void {}
  cursorMoved(): void {}
  projectReset(): void {
    this.list = [];
  }
}
