// When the chart's analyses (structures, Chan) ask the backend again: at once
// when the request or the bar buckets change, at most every 250 ms while only
// the live bar moves during playback, and once on pause. The newest reply wins.
import { useEffect, useRef, useState } from "react";
import type { Bar } from "./bars";

export const LIVE_BAR_INTERVAL_MS = 250;

/** What the buckets look like: a change here is a new request at once. */
export const bucketKey = (bars: readonly Bar[]) => (bars.length ? `${bars.length}|${bars[0].timeMs}|${bars[bars.length - 1].timeMs}` : "0");

/**
 * Runs `compute(bars)` under the rules above and keeps the newest reply read by
 * `read`; `request` null means nothing is asked (the result is `empty`). A failed
 * call leaves the previous result in place.
 */
export function useAnalysisRequest<R>(opts: {
  request: unknown;
  bars: readonly Bar[];
  playing: boolean;
  empty: R;
  compute: (bars: Bar[], request: unknown) => Promise<unknown>;
  read: (reply: unknown) => R;
}): R {
  const { request, bars, playing, empty } = opts;
  const [result, setResult] = useState<R>(empty);
  const gen = useRef(0);
  const sentBars = useRef<readonly Bar[] | null>(null);
  const sentKey = useRef<string | null>(null);
  const lastSentAt = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(opts);
  latest.current = opts;
  const requestKey = request === null ? null : JSON.stringify(request);
  const wasPlaying = useRef(playing);

  useEffect(() => {
    const send = () => {
      timer.current = null;
      const o = latest.current;
      if (o.request === null || !o.bars.length) return;
      const g = ++gen.current;
      sentBars.current = o.bars;
      lastSentAt.current = Date.now();
      o.compute(o.bars.slice(), o.request).then(
        (reply) => g === gen.current && setResult(o.read(reply)),
        () => undefined,
      );
    };
    if (requestKey === null || !bars.length) {
      wasPlaying.current = playing;
      ++gen.current;
      sentKey.current = null;
      sentBars.current = null;
      if (requestKey === null) setResult(empty);
      return;
    }
    const key = `${requestKey}#${bucketKey(bars)}`;
    const paused = wasPlaying.current && !playing;
    wasPlaying.current = playing;
    if (key !== sentKey.current || paused || (!playing && sentBars.current !== bars)) {
      sentKey.current = key;
      if (timer.current) clearTimeout(timer.current);
      send();
      return;
    }
    // Only the live bar moved during playback.
    if (sentBars.current !== bars && !timer.current) {
      timer.current = setTimeout(send, Math.max(0, LIVE_BAR_INTERVAL_MS - (Date.now() - lastSentAt.current)));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [requestKey, bars, playing]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      ++gen.current;
    },
    [],
  );
  return result;
}
