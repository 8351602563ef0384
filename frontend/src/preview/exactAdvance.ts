// The exact advance of the preview: the desk's bar steps at one hour and above
// move forward through every tick so the practice rules act on the way, as the
// backend's advance does: a trailing stop-loss on the first open position, a
// maximum holding time, a loss bound on the open positions (ends the advance)
// and a pause after a tick on which a position closed (ends the advance).
// A rule operation the broker refuses leaves the account as it was.
import { applyQuote, closePosition, replaceProtection, setOco, type BrokerState } from "./brokerEngine";
import type { PreviewTick } from "./sampleTicks";

export interface AdvanceRisk {
  trailingStopDistance?: unknown;
  trailingHighWater?: unknown;
  maxHoldMinutes?: unknown;
  dailyMaxLoss?: unknown;
  pauseOnTradeClose?: unknown;
}

export interface AdvanceOutcome {
  broker: BrokerState;
  cursor: number;
  trailingHighWater: number;
  stopReason: "dailyLoss" | "tradeClose" | null;
}

const on = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

type Position = BrokerState["account"]["positions"][number];
type Order = BrokerState["account"]["orders"][number];

const isOpen = (p: Position) => p.closedAtMs === null && p.volume > 1e-9;

function attempt(state: BrokerState, run: (s: BrokerState) => BrokerState): BrokerState {
  try {
    return run(state);
  } catch {
    return state;
  }
}

/** Moves from `start` up to `target` (both tick indices, target >= start). */
export function advanceForward(
  broker: BrokerState,
  ticks: readonly PreviewTick[],
  start: number,
  target: number,
  risk: AdvanceRisk,
): AdvanceOutcome {
  const distance = on(risk.trailingStopDistance) ? risk.trailingStopDistance : 0;
  const holdMs = on(risk.maxHoldMinutes) ? risk.maxHoldMinutes * 60_000 : 0;
  const lossLimit = on(risk.dailyMaxLoss) ? risk.dailyMaxLoss : 0;
  let extreme = on(risk.trailingHighWater) ? risk.trailingHighWater : 0;
  let state = broker;
  let cursor = start;
  let stopReason: AdvanceOutcome["stopReason"] = null;
  for (let k = start; k < target; k++) {
    const tick = ticks[k];
    const quote = { timeMs: tick.timeMs, bid: tick.bid, ask: tick.ask };
    const step = applyQuote(state, quote);
    state = step.state;
    let closed = step.closedPositionIds.length > 0;
    cursor = k + 1;

    if (holdMs > 0) {
      const due = state.account.positions.filter((p) => isOpen(p) && tick.timeMs - (p.openedAtMs as number) >= holdMs);
      for (const p of due) {
        const before = state;
        state = attempt(state, (s) => closePosition(s, quote, null, p.id).state);
        closed ||= state !== before;
      }
    }

    if (distance > 0) {
      const trailed = state.account.positions.find(isOpen);
      if (!trailed) {
        extreme = 0;
      } else {
        const linked = (o: Order, kind: string) => o.status === "pending" && o.linkedPosition === trailed.id && o.kind === kind;
        const stop = state.account.orders.find((o) => linked(o, "stop"));
        const stopPrice = typeof stop?.stopPrice === "number" ? stop.stopPrice : null;
        const point = Number((state.account.costModel as { pointSize?: number } | undefined)?.pointSize ?? 0.00001);
        let candidate: number;
        let move: boolean;
        if (trailed.side === "buy") {
          extreme = Math.max(extreme, tick.bid);
          candidate = extreme - distance;
          move = candidate > (stopPrice ?? 0) + point;
        } else {
          extreme = extreme > 0 ? Math.min(extreme, tick.ask) : tick.ask;
          candidate = extreme + distance;
          move = candidate < (stopPrice ?? Infinity) - point;
        }
        if (move) {
          state = attempt(state, (s) => {
            const placedId = s.nextOrderId;
            let next = replaceProtection(s, "stop", candidate, null, trailed.id, () => tick.timeMs).state;
            const tp = next.account.orders.find((o) => linked(o, "limit"));
            if (tp) next = attempt(next, (n) => setOco(n, placedId, tp.id));
            return next;
          });
        }
      }
    }

    if (lossLimit > 0 && state.account.equity - state.account.balance <= -lossLimit) {
      stopReason = "dailyLoss";
      break;
    }
    if (closed && risk.pauseOnTradeClose === true) {
      stopReason = "tradeClose";
      break;
    }
  }
  return { broker: state, cursor, trailingHighWater: extreme, stopReason };
}
