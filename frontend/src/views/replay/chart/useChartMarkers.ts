// The candle chart's markers: trade opens and closes (arrows and circles; their
// texts are painted on the overlay canvas) and candle patterns, set on the
// chart only when their content changed.
import { useEffect, useMemo, useRef } from "react";
import type { MarkerSpec } from "../../../components/chart/chartAdapter";
import { markersInWindow } from "../../../desk/chart/accountMarks";
import { barSecond, markerSignature, type TradeMarker } from "../../../desk/chart/paneModel";
import { useCandlePatterns } from "./useCandlePatterns";
import { BUY_GREEN, EMPTY, SELL_RED, type CandleChartProps, type PaneRefs } from "../../../desk/chart/candlePane";

export const markerColor = (m: TradeMarker) =>
  m.type === "open" ? (m.side === "buy" ? BUY_GREEN : SELL_RED) : typeof m.pnl === "number" && m.pnl < 0 ? SELL_RED : BUY_GREEN;

function markerSpecs(markers: readonly TradeMarker[]): MarkerSpec[] {
  return markers
    .filter((m) => Number.isFinite(m.timeMs) && Number.isFinite(m.price))
    .map((m): MarkerSpec => {
      const time = barSecond(m.timeMs);
      // the texts are painted by the pane itself, placed clear of the candles (tradeLabels)
      const text = "";
      if (m.type === "open") {
        return m.side === "buy"
          ? { time, position: "belowBar", shape: "arrowUp", color: BUY_GREEN, text, size: 1.1 }
          : { time, position: "aboveBar", shape: "arrowDown", color: SELL_RED, text, size: 1.1 };
      }
      // beside the bar, not on its price: a mark on the price would sit on the candle's body
      return { time, position: m.side === "sell" ? "aboveBar" : "belowBar", shape: "circle", color: markerColor(m), text, size: 1.1 };
    })
    .sort((a, b) => a.time - b.time);
}

export function useChartMarkers(refs: PaneRefs, props: CandleChartProps, scheduleRedraw: () => void): void {
  const markerSig = useRef<string | null>(null);
  const firstBarMs = props.bars.length ? props.bars[0].timeMs : null;
  const lastBarMs = props.bars.length ? props.bars[props.bars.length - 1].timeMs : null;
  const allMarkers = props.tradeMarkers ?? EMPTY;
  const markers = useMemo(() => markersInWindow(allMarkers, firstBarMs, lastBarMs), [allMarkers, firstBarMs, lastBarMs]);
  const patterns = useCandlePatterns(props.bars, !!props.showPatterns, props.scanPatterns);
  useEffect(() => {
    const sig = markerSignature(markers) + `|${props.digits}|` + patterns.map((m) => m.id).join(",");
    if (sig === markerSig.current) return;
    markerSig.current = sig;
    const specs = [...markerSpecs(markers), ...patterns.map(({ id: _id, ...m }) => ({ ...m, time: barSecond(m.time) }))];
    refs.adapter.current?.setMarkers(specs.sort((a, b) => a.time - b.time));
    if (refs.root.current) refs.root.current.dataset.patternMarkers = String(patterns.length);
    scheduleRedraw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [markers, patterns, props.digits]);
}
