// The replay desk's dialogs: the jump dialog and the replay-session dialog.
import { checkSessionForm, defaultSessionForm, sessionFormOf, warmupOf, type SessionForm } from "./session";
import { formatInputTime, initialTimeframe } from "./time";
import { isGranularity, type OpenProject, type PlayState, type ReplaySession } from "./types";
import type { JumpForm } from "./deskState";
import { DeskPlayback } from "./deskPlayback";

export abstract class DeskDialogs extends DeskPlayback {
  // ---- jump dialog ----

  openJumpDialog(): void {
    const { liveTick, cursorTimeMs, project } = this.state;
    const time = liveTick?.timeMs ?? cursorTimeMs ?? project?.firstMs ?? this.deps.now();
    this.set({ jumpDialogOpen: true, jumpForm: { ...this.state.jumpForm, text: formatInputTime(time) } });
  }

  closeJumpDialog(): void {
    this.set({ jumpDialogOpen: false });
  }

  setJumpForm(patch: Partial<JumpForm>): void {
    this.set({ jumpForm: { ...this.state.jumpForm, ...patch } });
  }

  /** "跳转并暂停" / "跳转并播放". */
  async submitJumpDialog(playAfter: boolean): Promise<void> {
    const project = this.state.project;
    const form = this.state.jumpForm;
    if (!project || !form.text.trim() || this.state.busy) return;
    const time = this.typedTime(form.text);
    if (time === null) return;
    const target = this.jumpTarget(project, time);
    if (target === null) return;
    this.set({ busy: true });
    try {
      if (target >= project.lastMs - 1) {
        await this.resetToLatest();
        this.set({ jumpDialogOpen: false });
        return;
      }
      await this.seekStrict(target);
      const now = this.deps.now();
      const timeframe = isGranularity(form.timeframe) ? form.timeframe : this.state.baseTimeframe;
      const session: ReplaySession = {
        id: now,
        symbol: project.symbol,
        startMs: target,
        endMs: project.lastMs,
        granularity: timeframe,
        hideFuture: form.hideFuture,
        randomStart: false,
        warmupBars: warmupOf(form.warmupBars),
        startedAtMs: now,
      };
      this.set({ jumpInput: formatInputTime(target), session, sessionForm: sessionFormOf(session), baseTimeframe: timeframe });
      this.setViewTimeframe(timeframe);
      this.bumpHistory();
      await this.deps.saveUi(project).catch(() => {});
      if (playAfter && !this.state.playState?.playing) await this.startPlaying(project);
      this.set({ notice: null, jumpDialogOpen: false });
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  protected async startPlaying(project: OpenProject): Promise<void> {
    if (this.barPlaybackActive()) {
      void this.startBarPlayback();
      return;
    }
    try {
      this.patchPlay({ playing: true });
      await this.deps.call("jvr_play", { projectId: project.id });
      this.set({ playState: await this.deps.call<PlayState>("jvr_get_play_state", { projectId: project.id }) });
    } catch (error) {
      this.patchPlay({ playing: false });
      throw error;
    }
  }

  // ---- replay session ----

  openSessionDialog(): void {
    const { session, project, defaultTimeframe } = this.state;
    if (!project) return;
    const form = session
      ? sessionFormOf(session)
      : defaultSessionForm(project, initialTimeframe(defaultTimeframe, project.firstMs, project.lastMs));
    this.set({ sessionDialogOpen: true, sessionForm: form });
  }

  closeSessionDialog(): void {
    this.set({ sessionDialogOpen: false });
  }

  setSessionForm(patch: Partial<SessionForm>): void {
    this.set({ sessionForm: { ...this.state.sessionForm, ...patch } });
  }

  async startSession(): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    const check = checkSessionForm(this.state.sessionForm, project, this.state.baseTimeframe, this.deps.now(), this.deps.random);
    if (!check.ok) {
      this.setNotice(check.message);
      return;
    }
    this.set({ busy: true });
    try {
      this.stopBarPlayback();
      await this.deps.call("jvr_pause", { projectId: project.id });
      await this.seekStrict(check.startPoint);
      this.set({
        session: check.session,
        baseTimeframe: check.session.granularity,
        sessionDialogOpen: false,
        jumpInput: formatInputTime(check.startPoint),
        notice: null,
      });
      this.setViewTimeframe(check.session.granularity);
      this.bumpHistory();
      await this.deps.saveUi(project).catch(() => {});
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ busy: false });
    }
  }

  async clearSession(): Promise<void> {
    const project = this.state.project;
    if (!project || this.state.busy) return;
    this.set({ busy: true, session: null, sessionDialogOpen: false });
    this.bumpHistory();
    await this.deps.saveUi(project).catch(() => {});
    this.set({ busy: false });
  }

  async toggleRealReplay(): Promise<void> {
    const { project, session, busy } = this.state;
    if (!project || !session || busy) return;
    this.set({ busy: true });
    const hideFuture = !session.hideFuture;
    this.set({
      sessionForm: { ...this.state.sessionForm, hideFuture },
      session: { ...session, id: this.deps.now(), hideFuture },
    });
    this.bumpHistory();
    await this.deps.saveUi(project).catch(() => {});
    this.set({ busy: false });
  }
}
