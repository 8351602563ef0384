// The terminal's replay tabs: training settings (playback card, practice rules,
// seek box) and the replay session card.
import { useState } from "react";
import { Rocket, Turtle, Zap } from "lucide-react";
import { Button } from "../../components/ui/Button";
import { inputClass } from "../../components/ui/Dialog";
import { t } from "../../i18n";
import { deskTexts, TIMEFRAME_BUTTONS } from "../../i18n/replay";
import { deskProgress, type DeskState } from "../../desk/deskStore";
import { replayDesk } from "../../desk/deskInstance";
import { SPEEDS } from "../../desk/playback";
import { formatDeskTime } from "../../desk/time";
import { DeskPriceAlerts, DeskRiskCards } from "./rules/DeskPractice";

// The slow and fast presets are icons of the page's own set: emoji need a font the system may lack.
const PRESETS: [React.ReactNode, number][] = [
  [<Turtle key="turtle" size={15} aria-hidden />, 0.5],
  ["1×", 1],
  ["5×", 5],
  [<Zap key="zap" size={15} aria-hidden />, 50],
  [<Rocket key="rocket" size={15} aria-hidden />, 100],
];

function Card({ title, children, action }: { title: string; children: React.ReactNode; action?: React.ReactNode }) {
  return (
    <section className="min-w-0 flex-1 rounded-md border border-border bg-card p-3">
      <div className="mb-2 flex items-center justify-between">
        <h3 className="text-sm font-semibold">{title}</h3>
        {action}
      </div>
      {children}
    </section>
  );
}

function Row({ label, value, name }: { label: string; value: string; name?: string }) {
  return (
    <div className="flex justify-between gap-2 text-xs">
      <span className="text-muted-foreground">{label}</span>
      <span data-row={name} className="font-mono tabular-nums">
        {value}
      </span>
    </div>
  );
}

function PlaybackCard({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const ps = state.playState;
  const speed = ps?.speed ?? state.deskSpeed;
  const progress = deskProgress(state);
  const atEnd = state.session ? (progress ?? 0) >= 0.999999 : !!ps && ps.cursor >= ps.tickCount && ps.tickCount > 0;
  const live = state.liveTick;
  const digits = state.project?.digits ?? 5;
  const ticksProgress = ps && ps.tickCount > 0 ? ((ps.cursor / ps.tickCount) * 100).toFixed(2) : "0.00";
  return (
    <Card
      title={t("replay.transportTitle")}
      action={atEnd ? <span className="rounded bg-secondary px-1.5 text-xs">{t("replay.transportEofBadge")}</span> : undefined}
    >
      <div className="flex flex-wrap items-center gap-1.5">
        <Button tone="primary" disabled={state.busy || !ps} onClick={() => void desk.playPause()}>
          {ps?.playing ? t("replay.transportPause") : t("replay.transportPlay")}
        </Button>
        <span className="ml-2 text-xs text-muted-foreground">{t("replay.transportSpeed")}</span>
        <select
          aria-label={t("replay.transportSpeed")}
          className={inputClass}
          value={String(speed)}
          disabled={!state.project}
          onChange={(e) => void desk.setSpeed(Number(e.target.value))}
        >
          {[...new Set([...SPEEDS, speed])].sort((a, b) => a - b).map((v) => (
            <option key={v} value={String(v)}>
              {v}x
            </option>
          ))}
        </select>
        {PRESETS.map(([label, v]) => (
          <Button key={v} tone="ghost" data-speed-preset={v} title={`${v}×`} aria-label={`${v}×`} disabled={!state.project} onClick={() => void desk.setSpeed(v)}>
            {label}
          </Button>
        ))}
      </div>
      <div className="mt-2 space-y-1">
        <Row
          name="progress"
          label={t("replay.transportProgress")}
          value={`${(ps?.cursor ?? 0).toLocaleString("zh-CN")} / ${(ps?.tickCount ?? 0).toLocaleString("zh-CN")} · ${ticksProgress}%`}
        />
        <input
          type="range"
          min={0}
          max={1000}
          aria-label={t("replay.transportProgress")}
          className="w-full"
          disabled={!ps || state.busy}
          value={Math.round((progress ?? 0) * 1000)}
          onChange={(e) => void desk.scrub(Number(e.target.value) / 1000)}
        />
        <Row label={t("replay.transportLatest")} value={live ? `#${live.idx}` : "—"} />
        <Row name="time" label={t("replay.tickTime")} value={formatDeskTime(live?.timeMs ?? state.cursorTimeMs)} />
        <Row label={t("replay.tickBid")} value={live ? live.bid.toFixed(digits) : "—"} />
        <Row label={t("replay.tickAsk")} value={live ? live.ask.toFixed(digits) : "—"} />
      </div>
    </Card>
  );
}

function SessionCard({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const { session, project } = state;
  const progress = session ? deskProgress(state) : null;
  return (
    <Card
      title={deskTexts.sessionCardTitle}
      action={
        <div className="flex gap-1">
          <Button data-open-session disabled={!project || state.busy} onClick={() => desk.openSessionDialog()}>
            {session ? deskTexts.adjust : deskTexts.start}
          </Button>
          {session && (
            <Button tone="ghost" disabled={state.busy} onClick={() => void desk.clearSession()}>
              {deskTexts.clear}
            </Button>
          )}
        </div>
      }
    >
      {!session ? (
        <p data-session-empty className="text-xs text-muted-foreground">{deskTexts.noSession}</p>
      ) : (
        <div className="space-y-1" data-session-card>
          <Row label={deskTexts.symbol} value={session.symbol || project?.symbol || "—"} />
          <Row label={deskTexts.timeframe} value={TIMEFRAME_BUTTONS[session.granularity]} />
          <Row label={deskTexts.realReplay} value={session.hideFuture ? deskTexts.on : deskTexts.off} />
          <Row label={deskTexts.randomStart} value={session.randomStart ? deskTexts.on : deskTexts.off} />
          <Row label={deskTexts.interval} value={`${formatDeskTime(session.startMs)} → ${formatDeskTime(session.endMs)}`} />
          <div className="h-1.5 overflow-hidden rounded bg-muted">
            <div className="h-full bg-primary" style={{ width: `${Math.round((progress ?? 0) * 100)}%` }} />
          </div>
        </div>
      )}
    </Card>
  );
}

function SeekBox({ state }: { state: DeskState }) {
  const [text, setText] = useState("");
  const desk = replayDesk();
  const submit = () => void desk.submitSeekBox(text);
  return (
    <Card title={t("replay.seekTitle")}>
      <div className="flex gap-1.5">
        <input
          data-seek-input
          className={`${inputClass} min-w-0 flex-1`}
          placeholder={t("replay.seekPlaceholder")}
          value={text}
          disabled={!state.project || state.busy}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && submit()}
        />
        <Button data-seek-submit disabled={!state.project || state.busy} onClick={submit}>
          {t("replay.seekButton")}
        </Button>
      </div>
      <p className="mt-1 text-xs text-muted-foreground">{t("replay.seekHint")}</p>
    </Card>
  );
}

/** The terminal's "训练设置" tab: playback, seek box and the practice rules. */
export function TrainingSettings({ state }: { state: DeskState }) {
  return (
    <div className="flex h-full gap-3 overflow-x-auto p-3">
      <PlaybackCard state={state} />
      <SeekBox state={state} />
      <DeskRiskCards state={state} />
      <section className="min-w-56 flex-1 rounded-md border border-border bg-card p-3">
        <DeskPriceAlerts state={state} />
      </section>
    </div>
  );
}

/** The terminal's "会话" tab. */
export function SessionTab({ state }: { state: DeskState }) {
  return (
    <div className="flex h-full gap-3 overflow-x-auto p-3">
      <SessionCard state={state} />
    </div>
  );
}
