// The candle chart's price lines: open positions, pending orders (protections
// solid, the rest dashed) and the bid/ask quote lines, set on the chart when
// any of them or their colours change.
import { useEffect } from "react";
import type { PriceLineSpec } from "../../../components/chart/chartAdapter";
import { pendingOrderLabel, pendingOrderPrice, quoteLinesVisible, type PaneColors } from "../../../desk/chart/paneModel";
import { BUY_GREEN, EMPTY, SELL_RED, type CandleChartProps, type PaneRefs } from "../../../desk/chart/candlePane";

function priceLineSpecs(p: CandleChartProps, c: PaneColors): PriceLineSpec[] {
  const out: PriceLineSpec[] = [];
  for (const pos of p.positionLines ?? EMPTY) {
    if (!Number.isFinite(pos.price)) continue;
    out.push({ price: pos.price, color: pos.side === "buy" ? c.buy : c.sell, width: 2, dash: "dashed", title: pos.label });
  }
  for (const o of p.pendingOrders ?? EMPTY) {
    if (o.status !== "pending") continue;
    const price = pendingOrderPrice(o);
    if (price === null) continue;
    const linked = o.linkedPosition != null;
    const color = linked ? (o.kind === "stop" ? SELL_RED : BUY_GREEN) : o.side === "buy" ? c.buy : c.sell;
    out.push({ price, color, width: linked ? 2 : 1, dash: linked ? "solid" : "dashed", title: pendingOrderLabel(o) });
  }
  if (quoteLinesVisible(!!p.showBidAsk, p.bid, p.ask)) {
    out.push({ price: p.ask!, color: c.askLine, width: 1, dash: "dotted", title: "Ask" });
    out.push({ price: p.bid!, color: c.bidLine, width: 1, dash: "dotted", title: "Bid" });
  }
  return out;
}

export function usePriceLines(refs: PaneRefs, props: CandleChartProps, c: PaneColors): void {
  useEffect(() => {
    const specs = priceLineSpecs(refs.props.current, refs.colors.current);
    refs.adapter.current?.setPriceLines(specs);
    refs.priceLines.current = specs;
    if (refs.root.current) refs.root.current.dataset.priceLines = specs.map((l) => l.title).join("|");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.positionLines, props.pendingOrders, props.bid, props.ask, props.showBidAsk, c.buy, c.sell, c.askLine, c.bidLine]);
}
