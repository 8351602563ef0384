// The chart's candle-pattern markers: one scan per key (bar count and the last
// bar), the backend's in the desktop shell, the page's own otherwise or when
// that call fails; a scan for an older key is dropped.
import { useEffect, useRef, useState } from "react";
import { computeCandlePatterns } from "../../../desk/appCommands";
import { shellBridge } from "../../../lib/ipc";
import { patternMarkers, patternScanKey, readPatternReply, scanCandlePatterns, type PatternBar, type PatternMarker, type PatternScan } from "../../../desk/chart/candlePatterns";

const shellScan: PatternScan | undefined = shellBridge()
  ? (bars) => computeCandlePatterns(bars)
  : undefined;

const NONE: PatternMarker[] = [];

export function useCandlePatterns(bars: readonly PatternBar[], on: boolean, scan: PatternScan | undefined = shellScan): PatternMarker[] {
  const [markers, setMarkers] = useState<PatternMarker[]>(NONE);
  const key = on && bars.length >= 2 ? patternScanKey(bars) : null;
  const latest = useRef<string | null>(null);
  const barsRef = useRef(bars);
  barsRef.current = bars;
  useEffect(() => {
    latest.current = key;
    if (key === null) {
      setMarkers(NONE);
      return;
    }
    const shown = barsRef.current.slice();
    const own = () => patternMarkers(scanCandlePatterns(shown), shown);
    if (!scan) {
      setMarkers(own());
      return;
    }
    scan(shown).then(
      (reply) => {
        if (latest.current !== key) return;
        const hits = readPatternReply(reply);
        setMarkers(hits ? patternMarkers(hits, shown) : own());
      },
      () => latest.current === key && setMarkers(own()),
    );
  }, [key, scan]);
  return markers;
}
