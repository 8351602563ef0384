// The cursor the wave analysis works at. It differs from the replay's own
// cursor at a resting start, so every wave part reads it from here.
import type { DeskState } from "../deskStore";

/** The replay cursor within the data; a resting replay at 0 (not hiding the future) analyses the whole file. */
export function analysisCursor(s: Pick<DeskState, "project" | "playState" | "session">): number | null {
  const p = s.project;
  const play = s.playState;
  if (!p || !play || !Number.isSafeInteger(play.cursor) || play.cursor < 0) return null;
  const cursor = Math.min(play.cursor, p.tickCount);
  if (cursor === 0 && !play.playing && !s.session?.hideFuture) return p.tickCount;
  return cursor;
}
