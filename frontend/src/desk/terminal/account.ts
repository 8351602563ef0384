// The desk's account side: taking snapshots (and noticing positions that
// opened or closed since the last one), refreshing after trading operations
// and pauses, and changing the account settings (initial balance, cost model).
// The store owns the state; this module reaches it through `AccountHost`.
import { t } from "../../i18n";
import { messageText } from "../../lib/errors";
import type { AccountPort, AccountPosition, CostModel, TerminalTab, TradingSnapshot } from "../deskPorts";
import type { OpenProject } from "../types";
import { costModelOf, isNum } from "./figures";

export const DEFAULT_INITIAL_BALANCE = 10000;

export interface AccountSettings {
  initialBalance: number;
  positionMode: "netting" | "hedging";
  costModel: CostModel;
}

/** A position that opened or closed between two snapshots, with the time it did. */
export interface PositionEvent {
  kind: "opened" | "closed";
  position: AccountPosition;
  timeMs: number;
}

/** Work of other desk parts that follows the account; each is optional until that part is wired. */
export interface AccountHooks {
  /** Positions that opened or closed since the previous snapshot (checkpoint capture), with where the snapshot came from. */
  onPositionEvents?(events: PositionEvent[], snapshot: TradingSnapshot, change: AccountChange | null): void;
  /** Rebuilds the OCO pair list and drops protections of cancelled orders. */
  rebuildOcoPairs?(snapshot: TradingSnapshot): void;
}

/** What the account side reads and changes in the desk. */
export interface AccountHost {
  call<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  project(): OpenProject | null;
  snapshot(): TradingSnapshot | null;
  initialBalance(): number;
  /** Publishes the snapshot (and, with a settings change, the new initial balance and an empty equity curve). */
  takeSnapshot(snapshot: TradingSnapshot, settingsChange?: { initialBalance: number }): void;
  setTerminalTab(tab: TerminalTab): void;
  /** Hands a freshly read snapshot to the parts that compare it with the current one (excursions, lifecycle entries). */
  announce(snapshot: TradingSnapshot, change: AccountChange): void;
  bumpHistory(): void;
  saveUi(project: OpenProject): Promise<void>;
  setNotice(text: string): void;
}

/** Where a new account came from: a playback event (with its time) or a read of the account. */
export interface AccountChange {
  source: "event" | "refresh";
  timeMs: number | null;
  /** The cursor a playback event's snapshot stands at (its tick + 1); a read stands at the desk's cursor. */
  cursor?: number;
}

/** Positions that are open in `next` but unknown before, and closed in `next` but not before. */
export function positionEvents(previous: TradingSnapshot | null, next: TradingSnapshot): PositionEvent[] {
  const before = new Map((previous?.positions ?? []).map((p) => [p.id, p]));
  const events: PositionEvent[] = [];
  for (const p of next.positions ?? []) {
    const old = before.get(p.id);
    const closedNow = isNum(p.closedAtMs);
    if (!old) events.push({ kind: "opened", position: p, timeMs: p.openedAtMs });
    if (closedNow && (!old || !isNum(old.closedAtMs))) events.push({ kind: "closed", position: p, timeMs: p.closedAtMs! });
  }
  return events;
}

/** The initial balance stored in a project record; the default when it has none. */
export function savedInitialBalance(record: unknown): number {
  const settings = record && typeof record === "object" ? (record as { accountSettings?: unknown }).accountSettings : undefined;
  const value = settings && typeof settings === "object" ? (settings as { initialBalance?: unknown }).initialBalance : undefined;
  return isNum(value) && value > 0 ? value : DEFAULT_INITIAL_BALANCE;
}

export class DeskAccount implements AccountPort {
  private hooks: AccountHooks = {};

  constructor(private readonly host: AccountHost) {}

  /** Other parts plug their follow-up work in here. */
  setHooks(hooks: AccountHooks): void {
    this.hooks = { ...this.hooks, ...hooks };
  }

  setTerminalTab(tab: TerminalTab): void {
    this.host.setTerminalTab(tab);
  }

  /** Stores the snapshot; with capture, hands positions that opened or closed since the last one on. */
  takeSnapshot(snapshot: TradingSnapshot, capture: boolean, change: AccountChange | null = null): void {
    const previous = this.host.snapshot();
    this.host.takeSnapshot(snapshot);
    if (!capture || !previous) return;
    const events = positionEvents(previous, snapshot);
    if (events.length) this.hooks.onPositionEvents?.(events, snapshot, change);
  }

  /**
   * Every new account the desk receives (playback events, refreshes, cursor
   * moves) comes through here: the followers compare it with the current one
   * first, so fills and closes on the way get their journal entries, then the
   * desk takes it.
   */
  receive(snapshot: TradingSnapshot, change: AccountChange, capture = true): void {
    this.host.announce(snapshot, change);
    this.takeSnapshot(snapshot, capture, change);
  }

  async refresh(): Promise<TradingSnapshot | null> {
    const project = this.host.project();
    if (!project) return null;
    let snapshot: TradingSnapshot;
    try {
      snapshot = await this.host.call<TradingSnapshot>("jvr_get_account", { projectId: project.id });
    } catch {
      return null;
    }
    if (!snapshot || typeof snapshot !== "object" || this.host.project()?.id !== project.id) return null;
    this.receive(snapshot, { source: "refresh", timeMs: null });
    this.hooks.rebuildOcoPairs?.(snapshot);
    return snapshot;
  }

  /** The settings as they stand: the desk's initial balance, mode and cost model of the snapshot. */
  currentSettings(): AccountSettings {
    const s = this.host.snapshot();
    return {
      initialBalance: this.host.initialBalance(),
      positionMode: s?.positionMode === "netting" ? "netting" : "hedging",
      costModel: costModelOf(s),
    };
  }

  /** Resolves true when the backend took the settings. */
  async applySettings(settings: AccountSettings): Promise<boolean> {
    const project = this.host.project();
    if (!project || !isNum(settings.initialBalance) || settings.initialBalance <= 0) return false;
    let snapshot: TradingSnapshot;
    try {
      snapshot = await this.host.call<TradingSnapshot>("jvr_set_account_settings", { projectId: project.id, settings });
    } catch (error) {
      this.host.setNotice(`${t("replay.tradingErrorPrefix")}: ${messageText(error)}`);
      return false;
    }
    if (this.host.project()?.id !== project.id) return false;
    this.host.takeSnapshot(snapshot, { initialBalance: settings.initialBalance });
    this.host.bumpHistory();
    await this.host.saveUi(project).catch(() => {});
    return true;
  }

  setInitialBalance(value: number): Promise<boolean> {
    return this.applySettings({ ...this.currentSettings(), initialBalance: value });
  }

  changeCostModel(fields: Partial<CostModel>): Promise<boolean> {
    const current = this.currentSettings();
    return this.applySettings({ ...current, costModel: { ...current.costModel, ...fields } });
  }
}
