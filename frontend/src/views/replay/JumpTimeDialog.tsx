// The jump-to-time dialog (loaded on first use).
import { Button } from "../../components/ui/Button";
import { Dialog, Field, inputClass } from "../../components/ui/Dialog";
import { deskTexts } from "../../i18n/replay";
import { replayDesk } from "../../desk/deskInstance";
import type { DeskState } from "../../desk/deskStore";
import { clamp } from "../../desk/playback";
import { formatDeskTime, formatInputTime, parseDeskTime } from "../../desk/time";
import { TimeframePicker } from "./TimeframePicker";
import { bookmarkTimes, neighbourTime, tradeTimes } from "../../desk/jumpTargets";
import type { TradingSnapshot } from "../../desk/deskPorts";
import { useFullerJumpNote } from "./data/FullerBanner";

const DAY = 86_400_000;

export default function JumpTimeDialog({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const fullerNote = useFullerJumpNote(state);
  const project = state.project;
  if (!project) return null;
  const form = state.jumpForm;
  const span = project.lastMs - project.firstMs;
  const typed = parseDeskTime(form.text);
  const share = typed !== null && span > 0 ? clamp((typed - project.firstMs) / span, 0, 1) : 0;
  const current = state.liveTick?.timeMs ?? state.cursorTimeMs;
  const setTime = (ms: number) => desk.setJumpForm({ text: formatInputTime(ms) });
  const randomTime = () => project.firstMs + Math.random() * span;
  const sameTimeOfDay = () => {
    if (current !== null) {
      const local = new Date(current);
      for (let i = 0; i < 24; i++) {
        const day = new Date(project.firstMs + Math.floor(Math.random() * Math.max(1, span / DAY)) * DAY);
        day.setHours(local.getHours(), local.getMinutes(), 0, 0);
        const ms = day.getTime();
        if (ms >= project.firstMs && ms <= project.lastMs) return ms;
      }
    }
    return randomTime();
  };
  const empty = !form.text.trim();
  const trades = tradeTimes(state.account as TradingSnapshot | null);
  const marks = bookmarkTimes(state.bookmarks);
  const quick: [string, number | null][] = [
    [deskTexts.dataStart, project.firstMs],
    [deskTexts.currentProgress, current],
    [deskTexts.latest, project.lastMs],
    [deskTexts.prevTrade, neighbourTime(trades, current, -1)],
    [deskTexts.nextTrade, neighbourTime(trades, current, 1)],
    [deskTexts.prevMark, neighbourTime(marks, current, -1)],
    [deskTexts.nextMark, neighbourTime(marks, current, 1)],
  ];
  return (
    <Dialog
      name="jump"
      title={deskTexts.jumpTitle}
      subtitle={deskTexts.dataRange(project.symbol || deskTexts.currentSymbol, formatDeskTime(project.firstMs), formatDeskTime(project.lastMs))}
      closeLabel={deskTexts.close}
      onClose={() => desk.closeJumpDialog()}
      footer={
        <>
          <Button onClick={() => desk.closeJumpDialog()}>{deskTexts.cancel}</Button>
          <Button data-jump-pause disabled={empty || state.busy} onClick={() => void desk.submitJumpDialog(false)}>
            {state.busy ? deskTexts.jumping : deskTexts.jumpPause}
          </Button>
          <Button tone="primary" data-jump-play disabled={empty || state.busy} onClick={() => void desk.submitJumpDialog(true)}>
            {deskTexts.jumpPlay}
          </Button>
        </>
      }
    >
      <Field label={deskTexts.labelTarget}>
        <input
          data-jump-input
          autoFocus
          className={inputClass}
          placeholder="YYYY-MM-DD HH:mm:ss"
          value={form.text}
          onChange={(e) => desk.setJumpForm({ text: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !empty) void desk.submitJumpDialog(false);
            if (e.key === "Escape") desk.closeJumpDialog();
          }}
        />
      </Field>
      <div className="flex justify-between text-xs">
        <span className="text-muted-foreground">{deskTexts.currentTime}</span>
        <span className="font-mono">{current !== null ? formatDeskTime(current) : deskTexts.notPositioned}</span>
      </div>
      <Field label={`${deskTexts.rangeProgress} ${(share * 100).toFixed(2)}%`}>
        <input
          type="range"
          min={0}
          max={10000}
          value={Math.round(share * 10000)}
          onChange={(e) => setTime(project.firstMs + (Number(e.target.value) / 10000) * span)}
        />
      </Field>
      <div>
        <div className="mb-1 text-xs text-muted-foreground">{deskTexts.quickJump}</div>
        <div className="flex flex-wrap gap-1">
          {quick.map(([label, ms]) => (
            <Button key={label} disabled={ms === null} title={ms === null ? deskTexts.noNode : undefined} onClick={() => ms !== null && setTime(ms)}>
              {label}
            </Button>
          ))}
        </div>
      </div>
      <div>
        <div className="mb-1 text-xs text-muted-foreground">{deskTexts.randomTraining}</div>
        <div className="flex gap-1">
          <Button onClick={() => setTime(randomTime())}>{deskTexts.randomOnce}</Button>
          <Button onClick={() => setTime(sameTimeOfDay())}>{deskTexts.randomSameTime}</Button>
        </div>
      </div>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={form.hideFuture} onChange={(e) => desk.setJumpForm({ hideFuture: e.target.checked })} />
        {deskTexts.realReplay}
      </label>
      <TimeframePicker label={deskTexts.timeframeWarmup} value={form.timeframe} onChange={(g) => desk.setJumpForm({ timeframe: g })} />
      <Field label={deskTexts.warmupBars}>
        <input type="number" min={0} max={500} className={inputClass} value={form.warmupBars} onChange={(e) => desk.setJumpForm({ warmupBars: e.target.value })} />
      </Field>
      <p className="text-xs text-muted-foreground">{deskTexts.jumpNote}</p>
      {fullerNote && <p data-fuller-jump-note className="text-xs text-warning">{fullerNote}</p>}
    </Dialog>
  );
}
