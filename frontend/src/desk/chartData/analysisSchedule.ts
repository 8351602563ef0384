// When the chart's analyses (structures, Chan) ask the backend again: at once
// when the request or the bar buckets change, at most every 250 ms while only
// the live bar moves during playback, and once on pause. The newest reply wins.
import type { Bar } from "../chart/bars";

export const LIVE_BAR_INTERVAL_MS = 250;

/** What the buckets look like: a change here is a new request at once. */
export const bucketKey = (bars: readonly Bar[]) => (bars.length ? `${bars.length}|${bars[0].timeMs}|${bars[bars.length - 1].timeMs}` : "0");

export interface AnalysisAsk {
  /** What is asked; null means nothing is (the result is the empty one). */
  request: unknown;
  bars: readonly Bar[];
  playing: boolean;
  compute: (bars: Bar[], request: unknown) => Promise<unknown>;
}

/**
 * Runs `compute(bars)` under the rules above and keeps the newest reply read by
 * `read`. A failed call leaves the previous result in place. `update` may be
 * called with the same inputs again: only a change of the request, the bars or
 * playing is acted on.
 */
export class AnalysisSchedule<R> {
  private result: R;
  private gen = 0;
  private sentBars: readonly Bar[] | null = null;
  private sentKey: string | null = null;
  private lastSentAt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private latest: AnalysisAsk | null = null;
  private seen: { requestKey: string | null; bars: readonly Bar[]; playing: boolean } | null = null;
  private wasPlaying = false;
  private disposed = false;

  constructor(
    private readonly empty: R,
    private readonly read: (reply: unknown) => R,
    private readonly changed: () => void,
  ) {
    this.result = empty;
  }

  get current(): R {
    return this.result;
  }

  update(ask: AnalysisAsk): void {
    if (this.disposed) return;
    this.latest = ask;
    const requestKey = ask.request === null ? null : JSON.stringify(ask.request);
    const { bars, playing } = ask;
    const seen = this.seen;
    if (!seen) this.wasPlaying = playing;
    else if (seen.requestKey === requestKey && seen.bars === bars && seen.playing === playing) return;
    this.seen = { requestKey, bars, playing };

    if (requestKey === null || !bars.length) {
      this.wasPlaying = playing;
      ++this.gen;
      this.sentKey = null;
      this.sentBars = null;
      if (requestKey === null) this.set(this.empty);
      return;
    }
    const key = `${requestKey}#${bucketKey(bars)}`;
    const paused = this.wasPlaying && !playing;
    this.wasPlaying = playing;
    if (key !== this.sentKey || paused || (!playing && this.sentBars !== bars)) {
      this.sentKey = key;
      if (this.timer) clearTimeout(this.timer);
      this.send();
      return;
    }
    // Only the live bar moved during playback.
    if (this.sentBars !== bars && !this.timer) {
      this.timer = setTimeout(() => this.send(), Math.max(0, LIVE_BAR_INTERVAL_MS - (Date.now() - this.lastSentAt)));
    }
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    ++this.gen;
  }

  private send(): void {
    this.timer = null;
    const o = this.latest;
    if (!o || o.request === null || !o.bars.length) return;
    const g = ++this.gen;
    this.sentBars = o.bars;
    this.lastSentAt = Date.now();
    o.compute(o.bars.slice(), o.request).then(
      (reply) => g === this.gen && this.set(this.read(reply)),
      () => undefined,
    );
  }

  private set(result: R): void {
    if (Object.is(result, this.result)) return;
    this.result = result;
    this.changed();
  }
}
