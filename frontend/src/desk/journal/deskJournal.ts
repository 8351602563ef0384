// The desk's journal: the writers trading uses, the panel's add and remove,
// and what happens on each new account snapshot (excursions, close-review
// drafts, lifecycle entries). Entries live in the desk state; the review
// dialog and the panel's visibility live here.
import type {
  AccountOrder,
  JournalEntry,
  JournalWriters,
  LifecycleInput,
  SavePort,
  TradePlan,
  TradingSnapshot,
} from "../deskPorts";
import { nextEntryId } from "./entries";
import { groupsOfOrder, lifecycleEntry, lifecycleIsDuplicate, lifecyclePass, lifecycleTags } from "./lifecycle";
import { ExcursionTracker, hasReview, newlyClosed, reviewDraft, reviewEntry, tradePlanEntry, type ReviewDraft } from "./trades";

export interface DeskJournalDeps {
  entries(): readonly JournalEntry[];
  setEntries(entries: JournalEntry[]): void;
  save: SavePort;
  /** The live tick's time, else the cursor time, else the data's first time, else now. */
  replayTime(): number;
  /** Price digits of the open project. */
  digits(): number;
  /** Shows the journal where the trader reviews (the analysis dialog's journal tab). */
  showJournal?(): void;
  /** Pauses the replay: a review that opens by itself covers the transport, so it must not play on beneath it. */
  pausePlayback?(): void;
}

export interface AccountChange {
  /** "event" for the playback's account events; "refresh" for reads after trading and pause. */
  source: "event" | "refresh";
  timeMs: number | null;
}

export interface JournalUi {
  panelOpen: boolean;
  /** Close reviews waiting; the dialog shows the first. */
  drafts: ReviewDraft[];
  reviewBusy: boolean;
}

export class DeskJournal implements JournalWriters {
  private ui: JournalUi = { panelOpen: false, drafts: [], reviewBusy: false };
  private readonly listeners = new Set<() => void>();
  private readonly excursions = new ExcursionTracker();
  /** Reviews prompted, dismissed or saved in this desk ("<position>:<close time>"). */
  private readonly prompted = new Set<string>();
  private readonly dismissed = new Set<string>();

  private save: SavePort;

  constructor(private readonly deps: DeskJournalDeps) {
    this.save = deps.save;
  }

  /** The saving layer hands in its port once it exists. */
  setSavePort(save: SavePort): void {
    this.save = save;
  }

  // ---- ui state ----

  getUi = (): JournalUi => this.ui;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private setUi(patch: Partial<JournalUi>): void {
    this.ui = { ...this.ui, ...patch };
    for (const l of [...this.listeners]) l();
  }

  setPanelOpen(open: boolean): void {
    this.setUi({ panelOpen: open });
  }

  /** Reviews closed with "later" in this desk; the discipline check still reports them. */
  dismissedReviews(): ReadonlySet<string> {
    return this.dismissed;
  }

  // ---- writers ----

  addEntry(entry: Omit<JournalEntry, "id">): number {
    const entries = this.deps.entries();
    const id = nextEntryId(entries);
    this.deps.setEntries([...entries, { ...entry, id }]);
    this.save.scheduleSave();
    return id;
  }

  removeEntry(id: number): void {
    const entries = this.deps.entries();
    if (!entries.some((e) => e.id === id)) return;
    this.deps.setEntries(entries.filter((e) => e.id !== id));
    this.save.scheduleSave();
  }

  writeLifecycle(input: LifecycleInput): void {
    const tags = lifecycleTags(input);
    if (lifecycleIsDuplicate(this.deps.entries(), input, tags)) return;
    this.addEntry(lifecycleEntry(input, input.timeMs ?? this.deps.replayTime()));
  }

  writeTradePlan(orderId: number, plan: TradePlan): void {
    this.addEntry(tradePlanEntry(orderId, plan, this.deps.digits()));
  }

  groupsOf(orderId: number, prefix: "ifd:" | "ladder:"): string[] {
    return groupsOfOrder(this.deps.entries(), orderId, prefix);
  }

  // ---- account snapshots ----

  /** Called with every new snapshot before the desk takes it. */
  accountChanged(prev: TradingSnapshot | null, next: TradingSnapshot, change: AccountChange): void {
    this.excursions.track(next);
    if (change.source === "event") this.promptReviews(prev, next);
    lifecyclePass({
      prev,
      next,
      eventTimeMs: change.timeMs,
      digits: this.deps.digits(),
      entries: () => this.deps.entries(),
      write: (input) => this.writeLifecycle(input),
    });
  }

  /** A cursor move other than an exact advance: the tracking no longer describes the account. */
  cursorMoved(): void {
    this.excursions.clear();
    this.prompted.clear();
  }

  /** A project opened or closed: start over. */
  projectReset(): void {
    this.excursions.clear();
    this.prompted.clear();
    this.dismissed.clear();
    this.setUi({ drafts: [], reviewBusy: false });
  }

  private promptReviews(prev: TradingSnapshot | null, next: TradingSnapshot): void {
    const orders: AccountOrder[] = next.orders ?? [];
    const drafts: ReviewDraft[] = [];
    for (const position of newlyClosed(prev, next)) {
      const draft = reviewDraft(position, orders, this.deps.entries(), this.excursions.get(position.id));
      if (this.prompted.has(draft.key) || this.dismissed.has(draft.key) || hasReview(this.deps.entries(), position)) continue;
      this.prompted.add(draft.key);
      drafts.push(draft);
    }
    if (!drafts.length) return;
    this.setUi({ drafts: [...this.ui.drafts, ...drafts] });
    this.deps.pausePlayback?.();
    this.deps.showJournal?.();
  }

  // ---- the review dialog ----

  changeDraft(patch: Partial<ReviewDraft>): void {
    const [current, ...rest] = this.ui.drafts;
    if (!current) return;
    this.setUi({ drafts: [{ ...current, ...patch, key: current.key, position: current.position }, ...rest] });
  }

  /** "稍后再写": closes without writing; this review is not prompted again. */
  dismissReview(): void {
    const [current, ...rest] = this.ui.drafts;
    if (!current) return;
    this.dismissed.add(current.key);
    this.setUi({ drafts: rest });
  }

  saveReview(): number | null {
    const [current, ...rest] = this.ui.drafts;
    if (!current || this.ui.reviewBusy) return null;
    this.prompted.add(current.key);
    this.dismissed.delete(current.key);
    const id = this.addEntry(reviewEntry(current, this.deps.digits()));
    this.setUi({ drafts: rest });
    return id;
  }
}
