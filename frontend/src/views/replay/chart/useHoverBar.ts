// The candle chart's hover: the bar under the crosshair, reported to the page
// (the OHLC legend follows it) while the chart lives.
import { useCallback } from "react";
import type { CandleChartAdapter } from "../../../components/chart/chartAdapter";
import { EMPTY, findBySecond, type PaneRefs } from "../../../desk/chart/candlePane";

/** Answers the function that starts reporting on a new chart and answers how to stop. */
export function useHoverBar(refs: PaneRefs): (adapter: CandleChartAdapter) => () => void {
  return useCallback(
    (adapter: CandleChartAdapter) =>
      adapter.onCrosshairTime((time) => {
        const p = refs.props.current;
        if (!p.onHoverBarChange) return;
        const drawn = refs.committed.current?.drawn ?? EMPTY;
        const bar = time === null ? undefined : findBySecond(drawn, time);
        p.onHoverBarChange(bar ? { timeMs: bar.timeMs, open: bar.open, high: bar.high, low: bar.low, close: bar.close } : null);
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
}
