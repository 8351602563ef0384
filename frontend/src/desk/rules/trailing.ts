// One step of the trailing stop: move the mark with the market and say where
// the stop should go, if it should move at all.
import type { Side } from "../deskPorts";
import { roundToDigits } from "./settings";

export interface TrailingInput {
  side: Side;
  /** The most favourable price seen since the position opened; 0 = none yet. */
  mark: number;
  bid: number;
  ask: number;
  /** Trailing distance in points. */
  points: number;
  digits: number;
  /** The price of the position's stop-loss order; null without one. */
  currentStop: number | null;
}

export interface TrailingStep {
  mark: number;
  /** The new stop price, or null when the stop stays. */
  stop: number | null;
}

/**
 * A buy trails below the highest bid, a sell above the lowest ask. The stop
 * moves only when the new price improves on the current one by more than one
 * point; prices are compared in whole points so float noise cannot decide it.
 */
export function trailingStep(input: TrailingInput): TrailingStep {
  const point = 1 / 10 ** input.digits;
  const inPoints = (price: number) => Math.round(price / point);
  const distance = input.points / 10 ** input.digits;
  if (input.side === "buy") {
    const mark = Math.max(input.mark, input.bid);
    const stop = roundToDigits(mark - distance, input.digits);
    const current = input.currentStop ?? 0;
    return { mark, stop: inPoints(stop) > inPoints(current) + 1 ? stop : null };
  }
  const mark = input.mark === 0 ? input.ask : Math.min(input.mark, input.ask);
  const stop = roundToDigits(mark + distance, input.digits);
  const better = input.currentStop === null || inPoints(stop) < inPoints(input.currentStop) - 1;
  return { mark, stop: better ? stop : null };
}
