// The cursor the wave analysis works at. It differs from the replay's own
// cursor at a resting start, so every wave part reads it from here.
import type { DeskState } from "../deskState";

/** The replay cursor within the data; a resting replay at 0 (not hiding the future) analyses the whole file. */
export function analysisCursor(s: Pick<DeskState, "project" | "playState" | "session">): number | null {
  const p = s.project;
  const play = s.playState;
  if (!p || !play || !Number.isSafeInteger(play.cursor) || play.cursor < 0) return null;
  const cursor = Math.min(play.cursor, p.tickCount);
  if (cursor === 0 && !play.playing && !s.session?.hideFuture) return p.tickCount;
  return cursor;
}

/**
 * The end, exclusive, of what an analysis may use, in whole milliseconds. The backend floors its
 * end (the last revealed tick plus 1 ns) to milliseconds, which on a tick at a whole millisecond is
 * that tick's own millisecond: the forming bar starting with it would count as hidden. The last
 * revealed tick's millisecond (the context's cursor time) is always inside.
 */
export function visibleEndMs(context: { cursorTimeMs?: unknown; visibleEndExclusiveMs?: unknown }, fallback: number): number {
  const end = typeof context.visibleEndExclusiveMs === "number" ? context.visibleEndExclusiveMs : fallback;
  return end === context.cursorTimeMs ? end + 1 : end;
}
