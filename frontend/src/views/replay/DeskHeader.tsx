import { useLayoutEffect, useRef, useState } from "react";
import { ChevronLeft, ChevronRight, Clock, FolderOpen, Keyboard, Pause, Play, RotateCcw, X } from "lucide-react";
import { shortcutTexts } from "../../i18n/shortcuts";
import { t, useLang } from "../../i18n";
import { shortcutHelp } from "../../desk/keys/shortcutHelp";
import { Button } from "../../components/ui/Button";
import { usePopover } from "../../components/ui/usePopover";
import { useObservedWidth } from "../../components/ui/useObservedWidth";
import { deskTexts } from "../../i18n/replay";
import { deskProgress, deskReadiness, deskStatus, formatPercent, type DeskState, type DeskStatus } from "../../desk/deskStore";
import { replayDesk } from "../../desk/deskInstance";
import { SPEEDS } from "../../desk/playback";
import { formatDeskTime } from "../../desk/time";
import { JournalButton } from "./journal/JournalDock";
import { AiReviewButton } from "./AiReview";
import { AnalysisButton } from "./analysis/AnalysisDialog";
import { DataMenu } from "./data/DataMenu";

const CHIP_TONE: Record<DeskStatus, string> = {
  empty: "bg-muted text-muted-foreground",
  preparing: "bg-warning/15 text-warning",
  ready: "bg-primary/12 text-primary",
  playing: "bg-success/15 text-success",
  ended: "bg-secondary text-secondary-foreground",
  error: "bg-destructive/12 text-destructive",
};

const grouping = new Intl.NumberFormat("zh-CN");
/** One formatter for every render: a number's own toLocaleString builds one each call. */
const group = (n: number) => grouping.format(n);

export function chipText(s: DeskState): { text: string; title: string } {
  const status = deskStatus(s);
  const progress = deskProgress(s);
  const texts: Record<DeskStatus, string> = {
    empty: deskTexts.stateEmpty,
    preparing: progress !== null ? deskTexts.statePreparingProgress + formatPercent(progress) : deskTexts.statePreparing,
    ready: deskTexts.stateReady,
    playing: deskTexts.statePlaying,
    ended: deskTexts.stateEnded,
    error: deskTexts.stateError,
  };
  const ps = s.playState;
  const title = s.session
    ? deskTexts.sessionTitle(
        formatDeskTime(s.session.startMs),
        formatDeskTime(s.session.endMs),
        s.cursorTimeMs !== null ? formatDeskTime(s.cursorTimeMs) : deskTexts.notStarted,
      )
    : deskTexts.tickTitle(group(ps?.cursor ?? 0), group(ps?.tickCount ?? s.project?.tickCount ?? 0));
  return { text: texts[status], title };
}

/**
 * Why Play is disabled, shown beside it (a disabled button's title never shows):
 * no start point chosen yet, or the end of the data reached.
 */
export function playBlockedReason(s: DeskState): string | null {
  const ps = s.playState;
  if (!s.project || !ps || ps.playing || s.busy || ps.tickCount <= 0 || deskReadiness(s).canPlay) return null;
  return ps.cursor >= ps.tickCount ? t("replay.transportEofBadge") : deskTexts.cannotPlay;
}

function SpeedMenu({ speed, disabled }: { speed: number; disabled: boolean }) {
  const { open, setOpen, ref } = usePopover();
  return (
    <div ref={ref} className="relative">
      <Button tone="ghost" data-speed-button disabled={disabled} title={deskTexts.speedMenu} onClick={() => setOpen((o) => !o)}>
        {speed}x
      </Button>
      {open && (
        <div className="absolute top-9 left-0 z-40 w-28 rounded-md border border-border bg-card p-1 shadow-lg" role="menu" aria-label={deskTexts.speedMenu}>
          {SPEEDS.map((v) => (
            <button
              key={v}
              type="button"
              role="menuitem"
              data-speed={v}
              className={`block w-full rounded px-2 py-1 text-left text-sm hover:bg-accent ${v === speed ? "text-primary" : ""}`}
              onClick={() => {
                setOpen(false);
                void replayDesk().setSpeed(v);
              }}
            >
              {v}x
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * How many words the desk header has dropped to fit its row: 0 all, 1 the rarer buttons' words
 * (open, close, back to latest), 2 also the analysis, journal and jump words and the hint is cut
 * short. Measured, not guessed from the screen width: the language, the hint and the buttons
 * shown change what fits. Starts again from 0 when the width or what is shown changes.
 */
function useHeaderFit(shown: string) {
  const ref = useRef<HTMLElement>(null);
  const [level, setLevel] = useState(0);
  const width = useObservedWidth(ref);
  useLayoutEffect(() => setLevel(0), [width, shown]);
  // Measured only when the width, what is shown or the level changed: the measure lays the page out
  // at once, and on every render (each played tick) that cost grows with every window open.
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && level < 2 && el.scrollWidth > el.clientWidth + 1) setLevel(level + 1);
  }, [level, width, shown]);
  return { ref, level };
}

export function DeskHeader({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const ready = deskReadiness(state);
  const chip = chipText(state);
  const status = deskStatus(state);
  const ps = state.playState;
  const barSteps = state.advanceMode === "bar" && state.viewTimeframe !== "tick";
  const unit = barSteps ? deskTexts.oneBar : deskTexts.oneTick;
  const step = (dir: 1 | -1) => void (barSteps ? desk.stepBar(dir) : desk.stepTicks(dir));
  const playing = !!ps?.playing;
  const playDisabled = state.busy || !ps || (!playing && !ready.canPlay);
  const blocked = playBlockedReason(state);
  const lang = useLang();
  const speed = ps?.speed ?? state.deskSpeed;
  const fit = useHeaderFit([lang, blocked, ready.canReset, state.project?.id, chip.text, speed].join("|"));
  const rare = fit.level >= 1;
  const tight = fit.level >= 2;
  return (
    // Short of room the hint beside Play gives way first (cut short, whole in its tooltip), then the
    // words of the rarer buttons (their tooltips keep them); the data button and the chip never do.
    <header ref={fit.ref} data-desk-header data-fit={fit.level} className="flex h-14 shrink-0 items-center gap-2 border-b border-border bg-card px-3">
      <div className="flex shrink-0 items-center gap-2">
        <DataMenu state={state} />
        <span data-desk-chip={status} title={chip.title} className={`rounded-full px-2 py-0.5 text-xs whitespace-nowrap ${CHIP_TONE[status]}`}>
          {chip.text}
        </span>
      </div>
      <div className="mx-2 flex shrink-0 items-center gap-0.5">
        <Button tone="ghost" data-step="back" title={deskTexts.stepBack + unit} disabled={state.busy || !ps || ps.cursor <= 0} onClick={() => step(-1)}>
          <ChevronLeft size={16} />
        </Button>
        <Button
          tone="primary"
          data-play={playing ? "pause" : "play"}
          title={playing ? deskTexts.pauseSpace : ready.canPlay ? deskTexts.playSpace : deskTexts.cannotPlay}
          disabled={playDisabled}
          onClick={() => void desk.playPause()}
        >
          {playing ? <Pause size={16} /> : <Play size={16} />}
        </Button>
        <Button tone="ghost" data-step="forward" title={deskTexts.stepForward + unit} disabled={state.busy || !ps || ps.cursor >= ps.tickCount} onClick={() => step(1)}>
          <ChevronRight size={16} />
        </Button>
        <SpeedMenu speed={speed} disabled={!state.project} />
      </div>
      {blocked && (
        <span data-play-blocked title={blocked} className={`text-xs whitespace-nowrap text-warning ${tight ? "min-w-0 truncate" : "shrink-0"}`}>
          {blocked} →
        </span>
      )}
      <Button
        tone={blocked ? "primary" : "default"}
        title={deskTexts.jumpButton}
        aria-label={deskTexts.jumpButton}
        data-open-jump
        data-suggested={blocked ? "1" : undefined}
        disabled={!ready.canJump}
        onClick={() => desk.openJumpDialog()}
      >
        <Clock size={15} />
        {!tight && deskTexts.jumpButton}
      </Button>
      <Button tone="ghost" data-open-shortcuts title={shortcutTexts.headerButton} aria-label={shortcutTexts.headerButton} onClick={shortcutHelp.open}>
        <Keyboard size={15} />
      </Button>
      {ready.canReset && (
        <Button data-reset-latest title={deskTexts.resetLatestTitle} onClick={() => state.project && void desk.jumpToTime(state.project.lastMs)}>
          <RotateCcw size={15} />
          {!rare && deskTexts.resetLatest}
        </Button>
      )}
      <AnalysisButton state={state} iconOnly={tight} />
      <JournalButton state={state} iconOnly={tight} />
      <AiReviewButton state={state} place="header" />
      <div className="ml-auto flex shrink-0 items-center gap-1">
        <Button data-open-file title={deskTexts.openFile} aria-label={deskTexts.openFile} disabled={state.busy} onClick={() => void desk.openFileDialog()}>
          <FolderOpen size={15} />
          {!rare && deskTexts.openFile}
        </Button>
        {state.project && (
          <Button tone="ghost" data-close-data disabled={state.busy} title={deskTexts.closeData} onClick={() => void desk.close()}>
            <X size={15} />
            {!rare && deskTexts.closeData}
          </Button>
        )}
      </div>
    </header>
  );
}
