// Bar timeframes of the chart: labels, request budgets and the caps of what
// the page keeps, over the desk's bar lengths (UTC bucketing is in ../time.ts).
import { BAR_MS } from "../time";
import { GRANULARITIES, type Granularity } from "../types";

interface TimeframeSpec {
  label: string;
  budget: number;
  cap: number;
}

const SPECS: Record<Granularity, TimeframeSpec> = {
  "1m": { label: "M1", budget: 6000, cap: 18_000 },
  "5m": { label: "M5", budget: 6000, cap: 18_000 },
  "15m": { label: "M15", budget: 5000, cap: 15_000 },
  "30m": { label: "M30", budget: 5000, cap: 15_000 },
  "1h": { label: "H1", budget: 4000, cap: 12_000 },
  "4h": { label: "H4", budget: 3000, cap: 10_000 },
  "1d": { label: "D1", budget: 2000, cap: 6000 },
  "1w": { label: "W1", budget: 1200, cap: 3000 },
  "1mn": { label: "MN1", budget: 800, cap: 2000 },
};

export const timeframeLabel = (tf: Granularity): string => SPECS[tf].label;
export const timeframeLength = (tf: Granularity): number => BAR_MS[tf];
export const timeframeBudget = (tf: Granularity): number => SPECS[tf].budget;
export const timeframeCap = (tf: Granularity): number => SPECS[tf].cap;

/** The next longer offered timeframe, or the next shorter one for the longest. */
export function automaticSecondary(main: Granularity, offered: readonly Granularity[]): Granularity | null {
  const i = GRANULARITIES.indexOf(main);
  const longer = GRANULARITIES.slice(i + 1).find((tf) => offered.includes(tf));
  if (longer) return longer;
  return [...GRANULARITIES.slice(0, i)].reverse().find((tf) => offered.includes(tf)) ?? null;
}
