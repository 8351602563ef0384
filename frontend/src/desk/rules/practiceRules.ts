// The practice rules at work: what the desk does on each live tick and account
// event (close after the maximum holding time, price alerts, the daily loss
// limit, pauses on a new bar and after a close, the close tone), the trailing
// stop, the hand-over to the backend during exact advances, and the counting
// of failed automatic actions. The desk store owns the state; this class reads
// it through `getState` and changes it through `update`.
import type {
  AutomaticActionPort,
  PracticeSettings,
  PriceAlert,
  SavePort,
  TradingPort,
  TradingSnapshot,
} from "../deskPorts";
import type { AccountSnapshot, TickItem, ViewTimeframe } from "../types";
import { bucketStart } from "../time";
import { rulesTexts } from "../../i18n/rules";
import { closedCount, contractSize, currentPosition, floatingPnl, stopLossOrder } from "./account";
import {
  addAlert,
  DEFAULT_TRAILING_POINTS,
  defaultPracticeSettings,
  exactAdvanceRisk,
  firstCrossedAlert,
  rearmAlerts,
  removeAlert,
  roundToDigits,
  type ExactAdvanceRisk,
} from "./settings";
import { trailingStep } from "./trailing";

/** The part of the desk state the rules read. */
export interface PracticeView {
  project: { id: number; digits: number } | null;
  account: AccountSnapshot | null;
  liveTick: TickItem | null;
  viewTimeframe: ViewTimeframe;
  practice: PracticeSettings;
  priceAlerts: PriceAlert[];
  dailyLossLocked: boolean;
  /** After a move, the time of the tick at the cursor (the chart shows the bars before it). */
  cursorTimeMs: number | null;
  playState: { cursor: number } | null;
}

export type PracticePatch = Partial<Pick<PracticeView, "practice" | "priceAlerts" | "dailyLossLocked">>;

export interface PracticeRulesDeps {
  getState(): PracticeView;
  update(patch: PracticePatch): void;
  call<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  /** The desk's pause operation; `reload` bumps the chart's history reload. */
  pause(reload: boolean): Promise<void>;
  /** The trading part, once it is plugged in. */
  trading(): TradingPort | null;
  save: Pick<SavePort, "scheduleSave">;
  setNotice(text: string): void;
  playTone(): void;
  /** True while an exact advance runs: the backend applies the rules over that range itself. */
  exactAdvanceRunning(): boolean;
  /** After an automatic close: drop stored pending protections of orders not among these ids. */
  forgetProtectionsExcept?(knownOrderIds: number[]): void;
}

export interface ExactAdvanceReplyRisk {
  trailingHighWater?: number | null;
  stopReason?: string | null;
}

const MINUTE_MS = 60_000;
// Money compared at a resolution far below a cent, so a loss of exactly the
// limit still reaches it after float arithmetic on prices.
const MONEY_EPSILON = 1e-7;

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/**
 * Start of the last bar of the view timeframe that the chart shows after a
 * move: the chart draws the bars up to just before the tick at the cursor, so
 * the first tick played after a jump or step opens a new bar when it lies in a
 * later bar than that. Nothing is shown as played at cursor 0.
 */
export function lastShownBarStart(view: Pick<PracticeView, "cursorTimeMs" | "playState" | "viewTimeframe">): number | null {
  const { cursorTimeMs, playState, viewTimeframe } = view;
  if (viewTimeframe === "tick" || !isNum(cursorTimeMs) || !playState || playState.cursor <= 0) return null;
  return bucketStart(cursorTimeMs - 1, viewTimeframe);
}
const snapshot = (a: AccountSnapshot | null) => a as TradingSnapshot | null;

export class PracticeRules implements AutomaticActionPort {
  private failures = 0;
  private highWater = 0;
  /** The position the high-water mark belongs to. */
  private markPosition: number | null = null;
  private trailingRunning = false;
  /** Automatic closes waiting for their reply, by position id. */
  private readonly closing = new Set<number>();
  /** Positions an automatic close was accepted for; not closed again. */
  private readonly closed = new Set<number>();
  /** Bumped by every reset of the runtime state, so late replies do not write into a newer one. */
  private generation = 0;

  constructor(private readonly deps: PracticeRulesDeps) {}

  // ---- automatic actions ----

  succeeded(): void {
    this.failures = 0;
  }

  failed(label: string, error: unknown): void {
    this.failures++;
    console.warn(rulesTexts.consoleFailure(label), error);
    if (this.failures === 3) this.deps.setNotice(rulesTexts.repeatedFailure(label));
  }

  private automatic(label: string, action: () => Promise<unknown>): void {
    let running: Promise<unknown>;
    try {
      running = action();
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(
      () => this.succeeded(),
      (error) => this.failed(label, error),
    );
  }

  private pause(label: string, reload = true): void {
    this.automatic(label, () => this.deps.pause(reload));
  }

  // ---- runtime state ----

  /** After a cursor move other than an exact advance: unlock the loss limit, drop the mark, re-arm alerts. */
  resetAfterMove(): void {
    this.generation++;
    this.highWater = 0;
    this.markPosition = null;
    this.closed.clear();
    const { priceAlerts, dailyLossLocked } = this.deps.getState();
    const rearmed = rearmAlerts(priceAlerts);
    if (rearmed !== priceAlerts || dailyLossLocked) this.deps.update({ priceAlerts: rearmed, dailyLossLocked: false });
    if (rearmed !== priceAlerts) this.deps.save.scheduleSave();
  }

  /** A project opens or closes: defaults everywhere, the sound keeps the desk's value. */
  resetForProject(): void {
    this.generation++;
    this.highWater = 0;
    this.markPosition = null;
    this.closed.clear();
    const sound = this.deps.getState().practice.soundEnabled;
    this.deps.update({ practice: defaultPracticeSettings(sound), priceAlerts: [], dailyLossLocked: false });
  }

  /** The desk's own sound setting from the application settings. */
  setDeskSound(on: boolean): void {
    const practice = this.deps.getState().practice;
    if (practice.soundEnabled !== on) this.deps.update({ practice: { ...practice, soundEnabled: on } });
  }

  get trailingHighWater(): number {
    return this.highWater;
  }

  // ---- exact advances ----

  exactAdvanceRisk(): ExactAdvanceRisk {
    const { practice, project } = this.deps.getState();
    return exactAdvanceRisk(practice, project?.digits ?? 5, this.highWater);
  }

  takeExactAdvanceReply(reply: ExactAdvanceReplyRisk): void {
    if (isNum(reply.trailingHighWater)) {
      this.highWater = reply.trailingHighWater;
      this.markPosition = currentPosition(snapshot(this.deps.getState().account))?.id ?? null;
    }
    if (reply.stopReason === "dailyLoss") this.deps.update({ dailyLossLocked: true });
  }

  // ---- settings and alerts ----

  /** Every edit schedules the delayed save; editing the loss limit also clears its lock. */
  changeSettings(patch: Partial<PracticeSettings>): void {
    const before = this.deps.getState().practice;
    const practice = { ...before, ...patch };
    this.deps.update("dailyMaxLoss" in patch ? { practice, dailyLossLocked: false } : { practice });
    this.deps.save.scheduleSave();
    if (practice.trailingStopPips !== before.trailingStopPips) this.evaluateTrailing();
  }

  setTrailingStop(on: boolean): void {
    this.changeSettings({ trailingStopPips: on ? DEFAULT_TRAILING_POINTS : 0 });
  }

  /** An alert at a typed price, kept as typed. */
  addAlert(price: number): boolean {
    if (!isNum(price)) return false;
    this.deps.update({ priceAlerts: addAlert(this.deps.getState().priceAlerts, price) });
    this.deps.save.scheduleSave();
    return true;
  }

  /** An alert at a price picked on the chart, rounded to the project's digits. */
  addAlertAtChartPrice(price: number): boolean {
    const digits = this.deps.getState().project?.digits;
    return isNum(price) && isNum(digits) ? this.addAlert(roundToDigits(price, digits)) : false;
  }

  removeAlert(id: number): void {
    this.deps.update({ priceAlerts: removeAlert(this.deps.getState().priceAlerts, id) });
    this.deps.save.scheduleSave();
  }

  clearAlerts(): void {
    this.deps.update({ priceAlerts: [] });
    this.deps.save.scheduleSave();
  }

  // ---- live ticks ----

  /** The rules on one live tick, in order; `previous` is the live tick before it (null after a move). */
  onLiveTick(tick: TickItem, previous: TickItem | null): void {
    const suppressed = this.deps.exactAdvanceRunning();
    if (!suppressed) this.checkMaxHold(tick);
    if (previous) this.checkAlerts(previous.bid, tick.bid);
    if (!suppressed) this.checkDailyLossOnTick(tick);
    this.checkNewBar(tick, previous);
  }

  private checkMaxHold(tick: TickItem): void {
    const { project, practice, account } = this.deps.getState();
    if (!project || !(practice.maxHoldMinutes > 0)) return;
    const position = currentPosition(snapshot(account));
    if (!position || !isNum(position.openedAtMs)) return;
    if (tick.timeMs - position.openedAtMs < practice.maxHoldMinutes * MINUTE_MS) return;
    // The snapshot shows the position open until the next account event; one
    // close at a time per position, and none after one was accepted.
    if (this.closing.has(position.id) || this.closed.has(position.id)) return;
    this.closing.add(position.id);
    const generation = this.generation;
    const known = (snapshot(account)?.orders ?? []).map((o) => o.id);
    this.automatic(rulesTexts.labelMaxHold, async () => {
      try {
        await this.deps.call("jvr_close_position", { projectId: project.id, positionId: position.id });
      } finally {
        this.closing.delete(position.id);
      }
      if (generation === this.generation) this.closed.add(position.id);
      this.deps.forgetProtectionsExcept?.(known);
    });
  }

  private checkAlerts(previousBid: number, bid: number): void {
    const alerts = this.deps.getState().priceAlerts;
    const hit = firstCrossedAlert(alerts, previousBid, bid);
    if (!hit) return;
    this.deps.update({ priceAlerts: alerts.map((a) => (a.id === hit.id ? { ...a, triggered: true } : a)) });
    this.deps.save.scheduleSave();
    this.pause(rulesTexts.labelPriceAlert);
  }

  private checkDailyLossOnTick(tick: TickItem): void {
    const { practice, dailyLossLocked, account } = this.deps.getState();
    if (!(practice.dailyMaxLoss > 0) || dailyLossLocked) return;
    const position = currentPosition(snapshot(account));
    const pnl = position ? floatingPnl(position, tick.bid, tick.ask, contractSize(snapshot(account))) : 0;
    this.lockOnLoss(pnl, practice.dailyMaxLoss);
  }

  private lockOnLoss(pnl: number, limit: number): void {
    if (!(pnl <= -limit + MONEY_EPSILON)) return;
    this.deps.update({ dailyLossLocked: true });
    this.pause(rulesTexts.labelDailyLoss);
  }

  private checkNewBar(tick: TickItem, previous: TickItem | null): void {
    const state = this.deps.getState();
    const { practice, viewTimeframe } = state;
    if (!practice.pauseOnNewBar || viewTimeframe === "tick") return;
    const before = previous ? bucketStart(previous.timeMs, viewTimeframe) : lastShownBarStart(state);
    if (before !== null && bucketStart(tick.timeMs, viewTimeframe) > before) this.pause(rulesTexts.labelNewBar, false);
  }

  // ---- account events ----

  /** The rules on an account event: a newly closed position pauses and sounds; the loss limit on equity. */
  onAccountEvent(previous: AccountSnapshot | null, next: AccountSnapshot): void {
    const { practice, dailyLossLocked } = this.deps.getState();
    const suppressed = this.deps.exactAdvanceRunning();
    if (previous && closedCount(snapshot(next)) > closedCount(snapshot(previous))) {
      if (practice.pauseOnTradeClose && !suppressed) this.pause(rulesTexts.labelTradeClose);
      if (practice.soundEnabled) this.deps.playTone();
    }
    if (suppressed || !(practice.dailyMaxLoss > 0) || dailyLossLocked) return;
    const equity = Number(next.equity);
    const balance = Number(next.balance);
    if (isNum(equity) && isNum(balance)) this.lockOnLoss(equity - balance, practice.dailyMaxLoss);
  }

  // ---- trailing stop ----

  /** Run when the live tick or the trailing setting changes. */
  evaluateTrailing(): void {
    if (this.trailingRunning || this.deps.exactAdvanceRunning()) return;
    const { project, practice, account, liveTick } = this.deps.getState();
    if (!project || !(practice.trailingStopPips > 0)) return;
    const acc = snapshot(account);
    const position = currentPosition(acc);
    if (!position) {
      this.highWater = 0;
      this.markPosition = null;
      return;
    }
    // A mark belongs to one position: a new one (say, after a reversal) starts afresh.
    if (this.markPosition !== position.id) {
      if (this.markPosition !== null) this.highWater = 0;
      this.markPosition = position.id;
    }
    const bid = liveTick?.bid ?? Number(acc?.lastBid);
    const ask = liveTick?.ask ?? Number(acc?.lastAsk);
    if (!(bid > 0 && ask > 0)) return;
    const order = stopLossOrder(acc, position);
    const current = order && isNum(order.stopPrice) ? order.stopPrice : null;
    const step = trailingStep({
      side: position.side,
      mark: this.highWater,
      bid,
      ask,
      points: practice.trailingStopPips,
      digits: project.digits,
      currentStop: current,
    });
    this.highWater = step.mark;
    const trading = this.deps.trading();
    if (step.stop === null || !trading) return;
    const stop = step.stop;
    this.trailingRunning = true;
    void (async () => {
      try {
        if (order && !(await trading.cancelOrder(order.id))) return;
        await trading.replaceStopLoss(position.id, stop);
      } catch {
        // the trading part reports its own failures on the notice line
      } finally {
        this.trailingRunning = false;
      }
    })();
  }
}
