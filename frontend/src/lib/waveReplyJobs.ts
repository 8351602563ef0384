// What the page and its reply worker say to each other, and the worker's side
// of it: each reply inflated, parsed and cut into pieces, one after the other,
// against the reply the page says it holds when that is the one cut before.
import { ReplySplitter, type ReplyPiece } from "./waveReplyPieces";

export interface WaveReplyJob {
  id: number;
  bytes: Uint8Array<ArrayBuffer>;
  /** The reply the page holds, which the pieces may keep entries of. */
  base: number | null;
}

/** `base`: the reply the pieces keep entries of, or null when they make the reply alone. A failure is only named. */
export type WaveReplyAnswer = { id: number; base: number | null; pieces: ReplyPiece[] } | { id: number; failed: string };

/** The worker's answers, given how it turns gzip bytes into text. */
export function replyAnswerer(inflate: (bytes: Uint8Array<ArrayBuffer>) => Promise<string>): (job: WaveReplyJob) => Promise<WaveReplyAnswer> {
  const splitter = new ReplySplitter();
  // The reply the splitter last cut.
  let cut: number | null = null;
  let queue: Promise<unknown> = Promise.resolve();
  const answer = async ({ id, bytes, base }: WaveReplyJob): Promise<WaveReplyAnswer> => {
    try {
      const value = JSON.parse(await inflate(bytes)) as unknown;
      const against = base !== null && base === cut;
      const pieces = splitter.split(value, against);
      cut = id;
      return { id, base: against ? base : null, pieces };
    } catch (error) {
      splitter.forget();
      cut = null;
      return { id, failed: String(error) };
    }
  };
  return (job) => {
    const next = queue.then(() => answer(job));
    queue = next;
    return next;
  };
}
