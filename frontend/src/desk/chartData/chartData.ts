// The bars the desk's charts show, for one open file: the window at the
// cursor per timeframe, a per-timeframe cache with prefetch, earlier bars on
// scroll-back, live ticks merged into the newest bar, locating a time, and the
// secondary timeframe's bars. Every load carries the inputs it was started for
// and its reply is dropped when they no longer match.
import {
  cursorWindow,
  earlierRange,
  lastBars,
  locatedWindow,
  locateRange,
  mergeFresh,
  mergeLiveTicks,
  needsCursorTick,
  normaliseBars,
  prependEarlier,
  type Bar,
  type BarsEdit,
  type BarWindow,
  type CursorContext,
  type LiveTick,
  type ReplaySessionRange,
} from "../chart/bars";
import { chartTexts } from "../../i18n/chart";
import { timeframeCap, timeframeLength } from "../chart/timeframes";
import type { Granularity, TickItem } from "../types";
import type { ChartCommand } from "../chart/paneModel";
import { appendTickRows, readTickRows, tickRowsRange } from "../chart/tickRows";

/** The open data file as the chart needs it. */
export interface ChartProject {
  id: number;
  digits: number;
  tickCount: number;
  firstMs: number;
  lastMs: number;
  path: string;
}

/** Backend access; the defaults go through the command layer. */
export interface ChartBackend {
  getBars(args: { projectId: number; granularity: Granularity; startMs: number; endMs: number }): Promise<unknown>;
  /** Time of the tick at `index`, or null when there is none. */
  tickTime(projectId: number, index: number): Promise<number | null>;
  /** Up to `count` ticks from index `start` on. */
  getTicks(projectId: number, start: number, count: number): Promise<unknown>;
}

export interface ChartInputs {
  project: ChartProject | null;
  timeframe: Granularity;
  secondary: Granularity | null;
  offered: readonly Granularity[];
  cursor: number;
  playing: boolean;
  session: ReplaySessionRange | null;
  /** Raised by the desk after the cursor jumped. */
  reloadKey: number;
  /** Raised by the desk for a jump of the cursor (not for steps): the panes then show the cursor's bars. */
  jumpKey?: number;
  /** The tick view replaces the main bars: its rows are loaded instead. */
  tickView?: boolean;
}

export interface ChartDataState {
  bars: Bar[];
  /** How the last live merge changed the bars (the pane skips the bars that stayed). */
  barsEdit: BarsEdit | null;
  window: BarWindow | null;
  hasEarlier: boolean;
  loading: boolean;
  earlierLoading: boolean;
  secondaryBars: Bar[];
  secondaryLoading: boolean;
  /** The tick view's rows (empty outside the tick view). */
  ticks: TickItem[];
  command: ChartCommand | null;
  /** The secondary pane's one-shot command. */
  secondaryCommand: ChartCommand | null;
  /** How many main loads were answered (the e2e tests count refreshes with it). */
  loadsDone: number;
}

interface CacheEntry {
  rows: Bar[];
  window: BarWindow;
  hasEarlier: boolean;
}

const PREFETCH_DELAY_MS = 600;
const PREFETCHED: readonly Granularity[] = ["1m", "5m", "15m"];

/** The ticks before the first one past the session's end. */
export function ticksWithinSession(ticks: readonly LiveTick[], session: ReplaySessionRange | null): readonly LiveTick[] {
  if (!session) return ticks;
  const past = ticks.findIndex((t) => t.timeMs > session.endMs);
  return past < 0 ? ticks : ticks.slice(0, past);
}

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export class ChartData {
  private state: ChartDataState = {
    bars: [],
    barsEdit: null,
    window: null,
    hasEarlier: false,
    loading: false,
    earlierLoading: false,
    secondaryBars: [],
    secondaryLoading: false,
    ticks: [],
    command: null,
    secondaryCommand: null,
    loadsDone: 0,
  };
  private inputs: ChartInputs | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly cache = new Map<string, CacheEntry>();
  private readonly prefetching = new Set<Granularity>();
  private prefetchGen = 0;
  private prefetchTimer: ReturnType<typeof setTimeout> | null = null;
  private mainGen = 0;
  private secondaryGen = 0;
  private locateGen = 0;
  private commandId = 0;
  /** The file and timeframe the bars belong to. */
  private shownKey: string | null = null;
  private lastMergedBucket: number | null = null;
  private preferredViewEndMs: number | null = null;
  /** Scroll-back dropped the newest bars: the cursor's bars must come back before ticks are drawn. */
  private cursorBarsMissing = false;
  private pendingTicks: LiveTick[] | null = null;
  /**
   * The cursor jumped: the next bars of each pane end at the new cursor, and the range the
   * pane showed before belongs to other bars, so the pane is sent to the newest bars.
   */
  private reveal = { main: false, secondary: false };

  constructor(
    private readonly backend: ChartBackend,
    private readonly notice: (text: string) => void,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): ChartDataState => this.state;

  private set(patch: Partial<ChartDataState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  /** Takes new inputs from the desk and starts whatever loads they call for. */
  update(next: ChartInputs): void {
    const prev = this.inputs;
    this.inputs = next;
    const projectChanged = prev?.project?.id !== next.project?.id;
    const reload = !projectChanged && prev !== null && prev.reloadKey !== next.reloadKey;
    if (projectChanged || reload) this.clearFileState();
    if (!projectChanged && prev && (prev.jumpKey ?? 0) !== (next.jumpKey ?? 0)) this.reveal = { main: true, secondary: true };
    if (!projectChanged && prev && prev.timeframe !== next.timeframe) {
      // Before playback the new timeframe ends where the old one did.
      const bars = this.state.bars;
      if (next.cursor === 0 && !next.playing && !next.session && bars.length) {
        this.preferredViewEndMs = bars[bars.length - 1].timeMs + timeframeLength(prev.timeframe);
      }
      this.lastMergedBucket = null;
    }
    const sessionChanged = JSON.stringify(prev?.session ?? null) !== JSON.stringify(next.session);
    const viewChanged = prev?.timeframe !== next.timeframe || !!prev?.tickView !== !!next.tickView;
    if (projectChanged || reload || sessionChanged || viewChanged) void (next.tickView ? this.loadTicks(projectChanged) : this.loadMain());
    if (projectChanged || reload || sessionChanged || prev?.secondary !== next.secondary) void this.loadSecondary();
    if (prev && !prev.playing && next.playing && this.cursorBarsMissing) void this.loadMain();
  }

  private clearFileState(): void {
    this.cache.clear();
    this.prefetching.clear();
    this.prefetchGen++;
    if (this.prefetchTimer) clearTimeout(this.prefetchTimer);
    this.prefetchTimer = null;
    this.lastMergedBucket = null;
    this.preferredViewEndMs = null;
    this.cursorBarsMissing = false;
    this.pendingTicks = null;
    this.reveal = { main: false, secondary: false };
  }

  /** The pane's command after bars that follow a jump: the newest bars, which are the cursor's. */
  private revealed(pane: "main" | "secondary"): ChartCommand | null {
    if (!this.reveal[pane]) return null;
    this.reveal[pane] = false;
    return { id: ++this.commandId, type: "newest" };
  }

  dispose(): void {
    if (this.prefetchTimer) clearTimeout(this.prefetchTimer);
    this.mainGen++;
    this.secondaryGen++;
    this.prefetchGen++;
    this.listeners.clear();
  }

  private async cursorContext(p: ChartProject, i: ChartInputs): Promise<CursorContext> {
    const c: CursorContext = {
      firstMs: p.firstMs,
      lastMs: p.lastMs,
      cursor: i.cursor,
      tickCount: p.tickCount,
      playing: i.playing,
      cursorTickMs: null,
      preferredViewEndMs: this.preferredViewEndMs,
      session: i.session,
    };
    if (needsCursorTick(c) && i.cursor < p.tickCount) c.cursorTickMs = await this.backend.tickTime(p.id, Math.max(0, i.cursor));
    return c;
  }

  private async fetchBars(p: ChartProject, tf: Granularity, startMs: number, endMs: number): Promise<Bar[]> {
    return normaliseBars(await this.backend.getBars({ projectId: p.id, granularity: tf, startMs, endMs }));
  }

  private async loadMain(): Promise<void> {
    const i = this.inputs;
    const gen = ++this.mainGen;
    const p = i?.project;
    if (!i || !p) {
      this.shownKey = null;
      this.set({ bars: [], window: null, hasEarlier: false, loading: false });
      return;
    }
    const tf = i.timeframe;
    const key = `${p.id}:${tf}`;
    const refresh = this.shownKey === key;
    if (this.state.ticks.length) this.set({ ticks: [] });
    if (refresh) {
      if (!this.state.bars.length) this.set({ loading: true });
    } else {
      const cached = this.cache.get(key);
      if (cached) this.set({ bars: cached.rows, window: cached.window, hasEarlier: cached.hasEarlier, loading: false });
      else this.set({ loading: true });
      // Live ticks of this timeframe merge into what is shown from here on.
      this.shownKey = cached ? key : this.shownKey;
    }
    const missingBefore = this.cursorBarsMissing;
    if (missingBefore) this.pendingTicks ??= [];
    try {
      const w = cursorWindow(tf, await this.cursorContext(p, i));
      const fresh = await this.fetchBars(p, tf, w.startMs, w.queryEndMs);
      if (gen !== this.mainGen) return;
      const wasShown = this.shownKey === key;
      let bars = wasShown && !missingBefore ? mergeFresh(this.state.bars, fresh, tf) : lastBars(fresh, timeframeCap(tf));
      this.shownKey = key;
      this.cursorBarsMissing = false;
      // Ticks that arrived while the cursor's bars were coming back are merged now.
      const queued = this.pendingTicks ?? [];
      this.pendingTicks = null;
      if (queued.length) {
        const m = mergeLiveTicks(bars, this.lastMergedBucket, queued, tf);
        bars = m.bars;
        this.lastMergedBucket = m.lastMergedBucket;
      }
      this.cache.set(key, { rows: bars, window: w, hasEarlier: w.hasEarlier });
      const command = this.revealed("main") ?? this.state.command;
      this.set({ bars, window: w, hasEarlier: w.hasEarlier, loading: false, loadsDone: this.state.loadsDone + 1, command });
      if (!refresh && !i.playing) this.schedulePrefetch();
    } catch (e) {
      if (gen !== this.mainGen) return;
      this.pendingTicks = null;
      this.set({ loading: false });
      this.notice(errorText(e));
    }
  }

  /** The tick view's rows at the cursor; entering the view clears the bars (they reload on leaving it). */
  private async loadTicks(projectChanged: boolean): Promise<void> {
    const i = this.inputs;
    const gen = ++this.mainGen;
    const p = i?.project;
    if (!i || !p) return;
    if (this.shownKey !== null || projectChanged) {
      this.shownKey = null;
      this.set({ bars: [], barsEdit: null, window: null, hasEarlier: false, ticks: [], loading: true });
    }
    const range = tickRowsRange(i.cursor, p.tickCount);
    if (!range) {
      this.set({ ticks: [], loading: false });
      return;
    }
    try {
      const rows = readTickRows(await this.backend.getTicks(p.id, range.start, range.count));
      if (gen === this.mainGen) this.set({ ticks: rows, loading: false });
    } catch (e) {
      if (gen !== this.mainGen) return;
      this.set({ loading: false });
      this.notice(errorText(e));
    }
  }

  private schedulePrefetch(): void {
    if (this.prefetchTimer) clearTimeout(this.prefetchTimer);
    const gen = this.prefetchGen;
    this.prefetchTimer = setTimeout(() => {
      this.prefetchTimer = null;
      if (gen === this.prefetchGen) void this.prefetch(gen);
    }, PREFETCH_DELAY_MS);
  }

  private async prefetch(gen: number): Promise<void> {
    const i = this.inputs;
    const p = i?.project;
    if (!i || !p || i.playing) return;
    for (const tf of PREFETCHED) {
      if (!i.offered.includes(tf) || tf === i.timeframe || this.cache.has(`${p.id}:${tf}`) || this.prefetching.has(tf)) continue;
      this.prefetching.add(tf);
      try {
        const w = cursorWindow(tf, await this.cursorContext(p, i));
        const rows = await this.fetchBars(p, tf, w.startMs, w.queryEndMs);
        if (gen === this.prefetchGen && this.inputs?.project?.id === p.id) {
          this.cache.set(`${p.id}:${tf}`, { rows: lastBars(rows, timeframeCap(tf)), window: w, hasEarlier: w.hasEarlier });
        }
      } catch {
        // A failed prefetch only means the switch will load.
      } finally {
        this.prefetching.delete(tf);
      }
    }
  }

  private async loadSecondary(): Promise<void> {
    const i = this.inputs;
    const gen = ++this.secondaryGen;
    const p = i?.project;
    const tf = i?.secondary;
    if (!i || !p || !tf) {
      this.set({ secondaryBars: [], secondaryLoading: false });
      return;
    }
    this.set({ secondaryLoading: true });
    try {
      const w = cursorWindow(tf, await this.cursorContext(p, i));
      const rows = await this.fetchBars(p, tf, w.startMs, w.queryEndMs);
      if (gen !== this.secondaryGen) return;
      const secondaryCommand = this.revealed("secondary") ?? this.state.secondaryCommand;
      this.set({ secondaryBars: lastBars(rows, timeframeCap(tf)), secondaryLoading: false, secondaryCommand });
    } catch {
      if (gen === this.secondaryGen) this.set({ secondaryBars: [], secondaryLoading: false });
    }
  }

  /** Loads the bars before the first shown one, within the cap. */
  async loadEarlier(): Promise<void> {
    const i = this.inputs;
    const p = i?.project;
    const s = this.state;
    if (!i || !p || !s.window || !s.bars.length || !s.hasEarlier || s.earlierLoading) return;
    const tf = i.timeframe;
    const range = earlierRange(s.window, s.bars[0].timeMs, tf);
    if (!range) {
      this.set({ hasEarlier: false, window: { ...s.window, hasEarlier: false } });
      return;
    }
    this.set({ earlierLoading: true });
    const key = `${p.id}:${tf}`;
    try {
      const earlier = await this.fetchBars(p, tf, range.fromMs, range.toMs);
      if (this.inputs?.project?.id !== p.id || this.inputs.timeframe !== tf || !this.state.window) return;
      const r = prependEarlier(this.state.bars, earlier, this.state.window, range.fromMs, tf);
      if (r.droppedNewest) this.cursorBarsMissing = true;
      this.cache.set(key, { rows: r.bars, window: r.window, hasEarlier: r.window.hasEarlier });
      this.set({ bars: r.bars, window: r.window, hasEarlier: r.window.hasEarlier });
    } catch (e) {
      this.notice(chartTexts.loadEarlierFailed + errorText(e));
    } finally {
      this.set({ earlierLoading: false });
    }
  }

  /**
   * Merges played ticks of the open project into the newest bar. Nothing after the
   * replay session's end reaches the bars: the batch is cut at the first tick past it.
   */
  onTicks(played: readonly LiveTick[]): void {
    const i = this.inputs;
    const p = i?.project;
    const ticks = i ? ticksWithinSession(played, i.session) : played;
    if (i?.tickView && p) {
      const rows = readTickRows(ticks);
      if (rows.length) this.set({ ticks: appendTickRows(this.state.ticks, rows) });
      return;
    }
    if (!i || !p || this.shownKey !== `${p.id}:${i.timeframe}` || !ticks.length) return;
    if (this.cursorBarsMissing || this.pendingTicks) {
      // Drawing these after the oldest bars would leave a gap: bring the cursor's bars back first.
      if (!this.pendingTicks) void this.loadMain();
      this.pendingTicks?.push(...ticks);
      return;
    }
    const m = mergeLiveTicks(this.state.bars, this.lastMergedBucket, ticks, i.timeframe);
    this.lastMergedBucket = m.lastMergedBucket;
    this.set({ bars: m.bars, barsEdit: m.edit });
  }

  /** Sends the pane a one-shot command. */
  command(type: ChartCommand["type"], timeMs?: number): void {
    this.set({ command: { id: ++this.commandId, type, timeMs } });
  }

  /** Shows the bars around a time (trade lists, tools) and centres the pane on it. */
  async locate(timeMs: number): Promise<void> {
    const i = this.inputs;
    const p = i?.project;
    if (!i || !p || !Number.isFinite(timeMs)) return;
    const at = Math.min(Math.max(timeMs, p.firstMs), p.lastMs);
    const bars = this.state.bars;
    if (bars.length && at >= bars[0].timeMs && at < bars[bars.length - 1].timeMs + timeframeLength(i.timeframe)) {
      this.command("focusTime", at);
      return;
    }
    const gen = ++this.locateGen;
    const tf = i.timeframe;
    try {
      const base = cursorWindow(tf, await this.cursorContext(p, i));
      const range = locateRange(tf, base, at);
      const rows = await this.fetchBars(p, tf, range.startMs, range.endMs);
      if (gen !== this.locateGen || this.inputs?.project?.id !== p.id || this.inputs.timeframe !== tf) return;
      if (!rows.length) {
        this.notice(chartTexts.locateNoBars);
        return;
      }
      const shown = lastBars(rows, timeframeCap(tf));
      const w = locatedWindow(tf, base, range, shown[0].timeMs);
      this.mainGen++;
      this.lastMergedBucket = null;
      this.shownKey = `${p.id}:${tf}`;
      this.set({ bars: shown, window: w, hasEarlier: w.hasEarlier, loading: false });
      const sec = i.secondary;
      if (sec) void this.locateSecondary(p, i, sec, at);
      this.command("focusTime", at);
    } catch (e) {
      if (gen === this.locateGen) this.notice(chartTexts.locateFailed + errorText(e));
    }
  }

  private async locateSecondary(p: ChartProject, i: ChartInputs, tf: Granularity, at: number): Promise<void> {
    const gen = ++this.secondaryGen;
    this.set({ secondaryBars: [], secondaryLoading: true });
    try {
      const base = cursorWindow(tf, await this.cursorContext(p, i));
      const range = locateRange(tf, base, at);
      const rows = await this.fetchBars(p, tf, range.startMs, range.endMs);
      if (gen === this.secondaryGen) this.set({ secondaryBars: lastBars(rows, timeframeCap(tf)), secondaryLoading: false });
    } catch (e) {
      if (gen !== this.secondaryGen) return;
      this.set({ secondaryLoading: false });
      this.notice(chartTexts.locateSecondaryFailed + errorText(e));
    }
  }
}
