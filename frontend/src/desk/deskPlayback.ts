// The replay desk's playback and cursor moves: play and pause (backend ticks or
// page-driven bar steps), steps, seeks, jumps, exact advances and the backend's
// tick and account events. Every move checks it still answers the newest request.
import { t } from "../i18n";
import { deskTexts } from "../i18n/replay";
import type { TradingSnapshot } from "./deskPorts";
import { barStepDelay, clamp, rangeCheck, stepSpeed } from "./playback";
import type { AccountChange } from "./terminal/account";
import { bucketStart, formatInputTime, parseDeskTime, shiftBarStart } from "./time";
import { bookmarkAtCursor } from "./keys/deskKeys";
import type { AccountSnapshot, AdvanceMode, EquityPoint, Granularity, LiveTick, OpenProject, PlayState, TickItem } from "./types";
import { type DeskState, type ExactAdvanceReply, deskReadiness, EQUITY_POINTS, TICK_PAGE, isNum, withHeldOrders } from "./deskState";
import { DeskPreferences } from "./deskPreferences";
import { deskModelTexts as T } from "../i18n/deskModel";

export abstract class DeskPlayback extends DeskPreferences {
  /** The tick list's paging: the page starting at `start`, clamped to the data (busy meanwhile). */
  async pageTicks(start: number): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy || project.tickCount <= 0) return;
    const last = Math.floor((project.tickCount - 1) / TICK_PAGE) * TICK_PAGE;
    const from = clamp(Math.floor(start / TICK_PAGE) * TICK_PAGE, 0, last);
    this.set({ busy: true });
    try {
      const ticks = await this.deps.call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start: from, count: TICK_PAGE });
      if (this.state.project?.id === project.id) this.set({ tickPage: { start: from, ticks: ticks ?? [] } });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  /** Moves the chart to a stored wave checkpoint: its timeframe, then its cursor and time kept within the data. */
  async goToCheckpoint(cursor: number, timeMs: number, timeframe: Granularity): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    this.set({ busy: true });
    try {
      this.chooseTimeframe(timeframe);
      await this.moveCursor(clamp(cursor, 0, project.tickCount), clamp(timeMs, project.firstMs, project.lastMs));
      this.setNotice(null);
    } catch (error) {
      this.fail(error, T.goToCheckpointFail);
    } finally {
      this.set({ busy: false });
    }
  }

  /** A bookmark at the cursor ("M" names it "Bookmark <n>", the tools tab passes its own label). */
  addBookmark(label?: (id: number) => string): void {
    if (!this.state.project) return;
    const mark = bookmarkAtCursor(this.state, this.deps.now());
    if (label) mark.label = label(mark.id);
    this.set({ bookmarks: [...this.state.bookmarks, mark] });
    for (const f of [...this.followers]) f.bookmarkAdded?.(mark);
  }

  // ---- play state, speed, advance mode ----

  protected patchPlay(patch: Partial<PlayState>): void {
    const ps = this.state.playState;
    if (ps) this.set({ playState: { ...ps, ...patch } });
  }

  protected barPlaybackActive(): boolean {
    return this.state.advanceMode === "bar" && this.state.viewTimeframe !== "tick";
  }

  /** Pauses a running replay (ticks or bars); a paused one stays as it is. */
  async pauseIfPlaying(): Promise<void> {
    if (this.state.playState?.playing) await this.playPause();
  }

  async playPause(): Promise<void> {
    const { project, playState } = this.state;
    if (!project || !playState) return;
    try {
      if (playState.playing) {
        if (this.state.advanceMode === "bar") this.stopBarPlayback(true);
        await this.pause(true);
        return;
      }
      if (!deskReadiness(this.state).canPlay) return;
      if (this.barPlaybackActive()) {
        await this.startBarPlayback();
        return;
      }
      this.patchPlay({ playing: true });
      await this.deps.call("jvr_play", { projectId: project.id });
      const ps = await this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id });
      if (this.state.project?.id === project.id) this.set({ playState: ps });
    } catch (error) {
      this.patchPlay({ playing: false });
      this.fail(error);
    }
  }

  async pause(reload = false): Promise<void> {
    const project = this.state.project;
    if (!project || this.pausing) return;
    this.pausing = true;
    this.playEpoch++;
    try {
      await this.deps.call("jvr_pause", { projectId: project.id });
      const [ps] = await Promise.all([
        this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }),
        this.account.refresh(),
      ]);
      if (this.state.project?.id !== project.id) return;
      this.set({ playState: ps });
      if (reload) this.bumpHistory();
    } finally {
      this.pausing = false;
    }
  }

  async setSpeed(speed: number): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    try {
      await this.deps.call("jvr_set_speed", { projectId: project.id, speed });
      this.set({ deskSpeed: speed });
      this.patchPlay({ speed });
    } catch (error) {
      this.fail(error);
    }
  }

  /** "+" and "-": the next entry of the speed list; nothing at either end. */
  stepSpeed(direction: 1 | -1): Promise<void> {
    const next = stepSpeed(this.state.playState?.speed ?? this.state.deskSpeed, direction);
    return next === null ? Promise.resolve() : this.setSpeed(next);
  }

  async setAdvanceMode(mode: AdvanceMode): Promise<void> {
    if (mode === this.state.advanceMode) return;
    if (this.state.playState?.playing) {
      if (this.state.advanceMode === "bar") this.stopBarPlayback(true);
      this.set({ advanceMode: mode });
      await this.pause(true).catch((error) => this.fail(error));
      return;
    }
    this.stopBarPlayback();
    this.set({ advanceMode: mode });
  }

  // ---- bar playback ----

  stopBarPlayback(keepPlaying = false): void {
    this.barGeneration++;
    this.playEpoch++;
    if (this.barTimer !== null) clearTimeout(this.barTimer);
    this.barTimer = null;
    if (!keepPlaying) this.patchPlay({ playing: false });
  }

  protected async startBarPlayback(): Promise<void> {
    this.stopBarPlayback(true);
    const generation = this.barGeneration;
    this.patchPlay({ playing: true });
    const project = this.state.project;
    if (project) await this.deps.call("jvr_pause", { projectId: project.id }).catch(() => {});
    await this.barPlaybackStep(generation);
  }

  protected async barPlaybackStep(generation: number): Promise<void> {
    if (generation !== this.barGeneration || this.state.advanceMode !== "bar") return;
    if (!this.state.project) {
      this.stopBarPlayback();
      return;
    }
    try {
      const made = await this.stepBar(1, true);
      if (generation !== this.barGeneration) return;
      if (!made) {
        this.stopBarPlayback();
        return;
      }
      this.patchPlay({ playing: true });
      const delay = barStepDelay(this.state.playState?.speed ?? this.state.deskSpeed);
      this.barTimer = setTimeout(() => {
        this.barTimer = null;
        void this.barPlaybackStep(generation);
      }, delay);
    } catch (error) {
      this.stopBarPlayback();
      this.fail(error);
    }
  }

  // ---- stepping ----

  async stepTicks(n: number): Promise<boolean> {
    const ps = this.state.playState;
    if (!ps) return false;
    const target = clamp(ps.cursor + n, 0, ps.tickCount);
    if (target === ps.cursor) return false;
    await this.setCursor(target, undefined, false, false);
    return true;
  }

  /** One bar forward or back in the base timeframe, within the session when there is one. */
  async stepBar(direction: 1 | -1, playbackStep = false): Promise<boolean> {
    const { project, playState, session, liveTick, cursorTimeMs, baseTimeframe } = this.state;
    if (!project || !playState) return false;
    if (this.state.viewTimeframe === "tick") return this.stepTicks(direction);
    const epoch = this.playEpoch;
    const [start, end] = session ? [session.startMs, session.endMs] : [project.firstMs, project.lastMs + 1];
    if (end <= start) return false;
    const cursor = playState.cursor;
    const reference = clamp(
      liveTick?.timeMs ?? cursorTimeMs ?? (cursor > 0 ? project.lastMs : project.firstMs),
      start,
      end,
    );
    const bar = bucketStart(reference, baseTimeframe);
    const seek = (timeMs: number) => this.deps.call<number>("jvr_seek_ms", { projectId: project.id, timeMs });
    try {
      let targetTime: number;
      if (direction > 0) {
        if (cursor >= playState.tickCount || reference >= end) return false;
        targetTime = shiftBarStart(bar, baseTimeframe, 1);
        if (targetTime <= reference && targetTime < end) targetTime = shiftBarStart(targetTime, baseTimeframe, 1);
        targetTime = Math.min(end, targetTime);
      } else {
        if (cursor <= 0 || reference <= start) return false;
        const barStart = Math.max(start, bar);
        const i = await seek(barStart);
        targetTime = cursor > i ? barStart : shiftBarStart(bar, baseTimeframe, -1);
        targetTime = Math.max(start, targetTime);
      }
      let target = await seek(targetTime);
      if (direction > 0 && target <= cursor) {
        // The cursor already sits at a bar start (an exact advance reports the last
        // revealed tick, just before it) or the bars between hold no ticks: step to
        // the end of the bar that holds the next unrevealed tick instead of stalling.
        const next = await this.deps.call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start: cursor, count: 1 });
        const nextTime = next?.[0]?.timeMs;
        if (isNum(nextTime) && nextTime < end) {
          targetTime = Math.min(end, shiftBarStart(bucketStart(nextTime, baseTimeframe), baseTimeframe, 1));
          target = await seek(targetTime);
        }
      }
      if (target === cursor) return false;
      // A playback step that a pause overtook while it looked for its target does not move.
      if (playbackStep && epoch !== this.playEpoch) return false;
      if (direction > 0 && target > cursor) await this.exactAdvance(target, targetTime, playbackStep, epoch);
      else await this.setCursor(target, targetTime, false, false);
      return true;
    } catch (error) {
      this.fail(error);
      return false;
    }
  }

  /** The immediate, optimistic half of every cursor move; `jump` tells a jump from a step. */
  protected moveNow(cursor: number, targetTime: number | undefined, keepPlaying: boolean, jump: boolean): number {
    const { project, playState } = this.state;
    const tickCount = playState?.tickCount ?? project?.tickCount ?? 0;
    const c = clamp(cursor, 0, tickCount);
    const patch: Partial<DeskState> = {
      positioned: true,
      liveTick: null,
      playState: playState
        ? { ...playState, cursor: c, playing: keepPlaying }
        : { projectId: project?.id ?? 0, cursor: c, tickCount, speed: this.state.deskSpeed, playing: keepPlaying },
      historyReload: this.state.historyReload + 1,
      cursorJumps: this.state.cursorJumps + (jump ? 1 : 0),
    };
    if (project && isNum(targetTime)) {
      const time = clamp(targetTime, project.firstMs, project.lastMs);
      patch.cursorTimeMs = time;
      patch.jumpInput = formatInputTime(time);
    }
    this.set(patch);
    return c;
  }

  /** Queues `work` behind earlier moves; it runs only while it is still the newest move. */
  protected queueMove(work: (isNewest: () => boolean) => Promise<void>): Promise<void> {
    const move = ++this.moveCounter;
    const isNewest = () => move === this.moveCounter;
    const run = this.moveChain.then(() => (isNewest() ? work(isNewest) : undefined));
    this.moveChain = run.catch(() => {});
    return run;
  }

  /** Moves the cursor; a jump (unlike a step) brings the chart to the cursor's bars. */
  setCursor(cursor: number, targetTime?: number, keepPlaying = false, jump = true): Promise<void> {
    return this.moveCursor(cursor, targetTime, keepPlaying, jump).catch((error) => this.fail(error));
  }

  /** A cursor move whose failure reaches the caller, after the page took the backend's cursor back. */
  protected moveCursor(cursor: number, targetTime?: number, keepPlaying = false, jump = true): Promise<void> {
    const project = this.state.project;
    if (!project) return Promise.resolve();
    const wasPositioned = this.state.positioned;
    const c = this.moveNow(cursor, targetTime, keepPlaying, jump);
    const epoch = this.playEpoch;
    return this.queueMove(async (isNewest) => {
      try {
        await this.deps.call("jvr_set_cursor", { projectId: project.id, cursor: c });
      } catch (error) {
        if (isNewest()) await this.takeBackendCursor(project, wasPositioned);
        throw error;
      }
      if (isNewest()) await this.refreshAfterMove(project, c, () => keepPlaying && epoch === this.playEpoch, false);
    });
  }

  /** After a refused move: the play state and cursor time are the backend's again. */
  protected async takeBackendCursor(project: OpenProject, positioned: boolean): Promise<void> {
    const ps = await this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }).catch(() => null);
    if (!ps || this.state.project?.id !== project.id) return;
    const time = await this.timeAtCursor(project, ps.cursor).catch(() => null);
    if (this.state.project?.id !== project.id) return;
    const patch: Partial<DeskState> = { playState: ps, positioned };
    if (time !== null) Object.assign(patch, { cursorTimeMs: time, jumpInput: formatInputTime(time) });
    this.set(patch);
    this.bumpHistory();
  }

  /** Moves forward through every tick so the backend applies the practice rules on the way. */
  exactAdvance(cursor: number, targetTime: number, keepPlaying: boolean, epoch = this.playEpoch): Promise<void> {
    const project = this.state.project;
    if (!project) return Promise.resolve();
    const stillPlaying = () => keepPlaying && epoch === this.playEpoch;
    const c = this.moveNow(cursor, targetTime, stillPlaying(), false);
    return this.queueMove(async () => {
      this.liveRulesSuppressed = true;
      try {
        const reply = await this.deps.call<ExactAdvanceReply>("jvr_advance_cursor_exact", {
          projectId: project.id,
          cursor: c,
          risk: this.rules.exactAdvanceRisk(),
          // The next bar of bar-by-bar playback: the backend keeps it one playback run.
          playing: stillPlaying(),
        });
        if (this.state.project?.id !== project.id) return;
        this.rules.takeExactAdvanceReply(reply);
        if (reply.stopReason !== null && reply.stopReason !== undefined) this.stopBarPlayback();
        await this.refreshAfterMove(project, reply.cursor, stillPlaying, true);
        if (isNum(reply.timeMs)) this.set({ cursorTimeMs: reply.timeMs, jumpInput: formatInputTime(reply.timeMs) });
      } finally {
        this.liveRulesSuppressed = false;
      }
    }).catch((error) => this.fail(error));
  }

  /** `keepPlaying` is asked after the replies are in: a pause meanwhile has the last word. */
  protected async refreshAfterMove(project: OpenProject, cursor: number, keepPlaying: () => boolean, exact: boolean): Promise<void> {
    const stillOpen = () => this.state.project?.id === project.id;
    await this.loadTickPage(project, cursor);
    const [ps, account, time] = await Promise.all([
      this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }).catch(() => null),
      this.deps.call<AccountSnapshot>("jvr_get_account", { projectId: project.id }).catch(() => null),
      this.timeAtCursor(project, cursor)
        .then((t) => t ?? project.lastMs)
        .catch(() => null),
    ]);
    if (!stillOpen()) return;
    const patch: Partial<DeskState> = { liveTick: null };
    if (ps) patch.playState = keepPlaying() ? { ...ps, playing: true } : ps;
    // Every move can carry the account forward (a tick step or a jump fills pending orders too):
    // the followers see it like any refresh, and moves other than exact advances then reset them below.
    if (account) this.account.receive(account as TradingSnapshot, { source: "refresh", timeMs: null }, false);
    if (time !== null) {
      patch.cursorTimeMs = time;
      patch.jumpInput = formatInputTime(time);
    }
    if (!exact) {
      // A jump starts the curve again at the account it brought: the record keeps its
      // last equity (My replays and Home read it), and closed trades are never lost.
      const at = time ?? (account && isNum(account.lastTickMs) ? account.lastTickMs : null);
      patch.equityCurve =
        account && at !== null ? [{ timeMs: at, equity: Number(account.equity ?? 0), balance: Number(account.balance ?? 0) }] : [];
      for (const f of [...this.followers]) f.cursorMoved();
    } else if (account) {
      // Exact advances send no account events: their refresh is the curve's point.
      const at = time ?? (isNum(account.lastTickMs) ? account.lastTickMs : null);
      if (at !== null) {
        const point: EquityPoint = { timeMs: at, equity: Number(account.equity ?? 0), balance: Number(account.balance ?? 0) };
        patch.equityCurve = [...this.state.equityCurve, point].slice(-EQUITY_POINTS);
      }
    }
    this.set(patch);
    if (!exact) this.rules.resetAfterMove();
  }

  async seekToTime(timeMs: number): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    await this.setCursor(await this.cursorRevealing(project, timeMs), timeMs);
  }

  /** A seek that starts something (a session): its failure stops the caller. */
  protected async seekStrict(timeMs: number): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    await this.moveCursor(await this.cursorRevealing(project, timeMs), timeMs);
  }

  /**
   * The cursor of a jump to a time: just past the first tick at or after it, so that tick is the
   * one shown and the one the account trades at (the end of the data when there is none).
   */
  protected async cursorRevealing(project: OpenProject, timeMs: number): Promise<number> {
    const index = await this.deps.call<number>("jvr_seek_ms", { projectId: project.id, timeMs });
    const count = this.state.playState?.tickCount ?? project.tickCount;
    return index < count ? index + 1 : index;
  }

  /** The scrub slider: a fraction of the session, or of the ticks without one. */
  async scrub(fraction: number): Promise<void> {
    const f = clamp(isNum(fraction) ? fraction : 0, 0, 1);
    const { session, playState } = this.state;
    try {
      if (session) await this.seekToTime(session.startMs + f * (session.endMs - session.startMs));
      else if (playState) await this.setCursor(Math.floor(f * playState.tickCount));
    } catch (error) {
      this.fail(error);
    }
  }

  // ---- jumps ----

  async resetToLatest(): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    this.stopBarPlayback(true);
    await this.deps.call("jvr_pause", { projectId: project.id }).catch(() => {});
    this.set({ session: null, positioned: false });
    const done = this.setCursor(project.tickCount, project.lastMs);
    this.set({ positioned: false, jumpInput: formatInputTime(project.lastMs) });
    this.bumpHistory();
    await done;
    await this.deps.saveUi(project).catch(() => {});
    this.set({ notice: null });
  }

  /** A jump's target time clamped into the data, or null (with the range message shown) when it lies outside. */
  protected jumpTarget(project: OpenProject, timeMs: number): number | null {
    const problem = rangeCheck(project, timeMs, deskTexts.labelTarget);
    if (problem) {
      this.setNotice(problem);
      return null;
    }
    return clamp(timeMs, project.firstMs, project.lastMs);
  }

  /** A quick jump (chart, reset button): checks the range, then moves there. */
  async jumpToTime(timeMs: number): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    const target = this.jumpTarget(project, timeMs);
    if (target === null) return;
    this.set({ busy: true });
    try {
      if (target >= project.lastMs - 1) {
        await this.resetToLatest();
      } else {
        await this.seekToTime(target);
        this.set({ jumpInput: formatInputTime(target) });
        const session = this.state.session;
        if (session?.hideFuture) {
          this.set({
            session: {
              ...session,
              id: this.deps.now(),
              startMs: target,
              endMs: Math.max(target, session.endMs),
              randomStart: false,
            },
          });
          this.bumpHistory();
        }
      }
      this.set({ notice: null });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  /** Parses a typed time; an unreadable one puts the format message on the notice line. */
  protected typedTime(text: string): number | null {
    const time = parseDeskTime(text);
    if (time === null) this.setNotice(t("replay.errorSeekFormat"));
    return time;
  }

  /** The seek box: like the jump dialog without reset, session or play. */
  async submitSeekBox(text: string): Promise<void> {
    const project = this.state.project;
    if (!project) return;
    const time = this.typedTime(text.trim());
    if (time === null) return;
    const target = this.jumpTarget(project, time);
    if (target === null) return;
    this.set({ busy: true });
    try {
      await this.seekToTime(target);
      this.set({ jumpInput: formatInputTime(target), notice: null });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  // ---- events ----

  protected onTickBatch(payload: unknown): void {
    const project = this.state.project;
    if (!project || !payload || typeof payload !== "object") return;
    const batch = payload as { projectId?: unknown; ticks?: unknown };
    if (batch.projectId !== project.id || !Array.isArray(batch.ticks)) return;
    let live = this.state.liveTick;
    let cursorTime = this.state.cursorTimeMs;
    let cursor = this.state.playState?.cursor ?? 0;
    let ended = false;
    for (const item of batch.ticks as LiveTick[]) {
      if (!item || !isNum(item.idx) || !isNum(item.timeMs)) continue;
      const session = this.state.session;
      if (session && item.timeMs > session.endMs) {
        ended = true;
        break;
      }
      const previous = live;
      live = { projectId: project.id, idx: item.idx, timeMs: item.timeMs, bid: item.bid, ask: item.ask };
      cursorTime = item.timeMs;
      cursor = item.idx + 1;
      this.rules.onLiveTick(live, previous);
    }
    const ps = this.state.playState;
    this.set({ liveTick: live, cursorTimeMs: cursorTime, playState: ps ? { ...ps, cursor } : ps });
    this.rules.evaluateTrailing();
    if (ended) void this.endSession();
  }

  /** A live tick went past the session's end: stop there. */
  protected async endSession(): Promise<void> {
    const { project, session } = this.state;
    if (!project || !session) return;
    const end = session.endMs;
    this.set({ cursorTimeMs: end, jumpInput: formatInputTime(end) });
    this.patchPlay({ playing: false });
    if (this.endingSession) return;
    this.endingSession = true;
    try {
      this.stopBarPlayback();
      await this.deps.call("jvr_pause", { projectId: project.id });
      // Playback stops where it was: the view the user had stays.
      await this.setCursor(await this.cursorRevealing(project, end), end, false, false);
      this.patchPlay({ playing: false });
      this.bumpHistory();
      if (this.state.project?.id === project.id) for (const f of [...this.followers]) f.sessionEnded?.(session.id);
    } catch (error) {
      this.fail(error, deskTexts.sessionEndFailed);
    } finally {
      this.endingSession = false;
    }
  }

  protected onAccountTick(payload: unknown): void {
    const project = this.state.project;
    if (!project || !payload || typeof payload !== "object") return;
    const event = payload as { projectId?: unknown; idx?: unknown; timeMs?: unknown; account?: AccountSnapshot };
    if (event.projectId !== project.id || !event.account) return;
    const session = this.state.session;
    if (session && isNum(event.timeMs) && event.timeMs > session.endMs) return;
    const previous = this.state.account;
    const account = withHeldOrders(event.account, previous);
    // A window that began listening in the middle of playback holds no list
    // yet: the account command gives the whole snapshot.
    if (account.orders === undefined) void this.account.refresh();
    const change: AccountChange = { source: "event", timeMs: isNum(event.timeMs) ? event.timeMs : null };
    if (Number.isSafeInteger(event.idx) && (event.idx as number) >= 0) change.cursor = (event.idx as number) + 1;
    this.account.receive(account as TradingSnapshot, change);
    const point: EquityPoint = {
      timeMs: isNum(event.timeMs) ? event.timeMs : 0,
      equity: Number(account.equity ?? 0),
      balance: Number(account.balance ?? 0),
    };
    this.set({ equityCurve: [...this.state.equityCurve, point].slice(-EQUITY_POINTS) });
    this.rules.onAccountEvent(previous, account);
  }

  protected onFinished(payload: unknown): void {
    if (payload === this.state.project?.id) this.patchPlay({ playing: false });
  }

  protected async loadTickPage(project: OpenProject, cursor: number): Promise<void> {
    if (project.tickCount <= 0) return;
    const last = Math.floor((project.tickCount - 1) / TICK_PAGE) * TICK_PAGE;
    const start = Math.min(Math.floor(cursor / TICK_PAGE) * TICK_PAGE, last);
    const ticks = await this.deps
      .call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start, count: TICK_PAGE })
      .catch(() => null);
    if (ticks && this.state.project?.id === project.id) this.set({ tickPage: { start, ticks } });
  }

  /**
   * The cursor counts the ticks revealed: its time is that of the last revealed tick, the one the
   * account last priced and a market order fills at (the data's start before any tick).
   */
  protected async timeAtCursor(project: OpenProject, cursor: number): Promise<number | null> {
    if (cursor <= 0) return project.firstMs;
    if (cursor >= project.tickCount) return null;
    const ticks = await this.deps.call<TickItem[]>("jvr_get_ticks", { projectId: project.id, start: cursor - 1, count: 1 });
    return ticks?.[0]?.timeMs ?? project.lastMs;
  }
}
