// The replay session dialog (loaded on first use).
import { Button } from "../../components/ui/Button";
import { Dialog, Field, inputClass } from "../../components/ui/Dialog";
import { deskTexts } from "../../i18n/replay";
import { replayDesk } from "../../desk/deskInstance";
import type { DeskState } from "../../desk/deskStore";
import { formatDeskTime } from "../../desk/time";
import { TimeframePicker } from "./TimeframePicker";

export default function ReplaySessionDialog({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const project = state.project;
  if (!project) return null;
  const form = state.sessionForm;
  return (
    <Dialog
      name="session"
      title={deskTexts.sessionDialogTitle}
      subtitle={deskTexts.dataRange(project.symbol || deskTexts.currentSymbol, formatDeskTime(project.firstMs), formatDeskTime(project.lastMs))}
      closeLabel={deskTexts.close}
      onClose={() => desk.closeSessionDialog()}
      footer={
        <>
          {state.session && (
            <Button tone="danger" disabled={state.busy} onClick={() => void desk.clearSession()}>
              {deskTexts.clearSession}
            </Button>
          )}
          <Button onClick={() => desk.closeSessionDialog()}>{deskTexts.cancel}</Button>
          <Button tone="primary" data-session-start disabled={state.busy} onClick={() => void desk.startSession()}>
            {state.busy ? deskTexts.starting : deskTexts.start}
          </Button>
        </>
      }
    >
      <div className="grid grid-cols-2 gap-3">
        <Field label={deskTexts.sessionStart}>
          <input data-session-start-input className={inputClass} placeholder={deskTexts.sessionStartPlaceholder} value={form.startText} onChange={(e) => desk.setSessionForm({ startText: e.target.value })} />
        </Field>
        <Field label={deskTexts.sessionEnd}>
          <input data-session-end-input className={inputClass} placeholder={deskTexts.sessionEndPlaceholder} value={form.endText} onChange={(e) => desk.setSessionForm({ endText: e.target.value })} />
        </Field>
      </div>
      <TimeframePicker label={deskTexts.trainingTimeframe} value={form.timeframe} onChange={(g) => desk.setSessionForm({ timeframe: g })} />
      <Field label={deskTexts.warmupK}>
        <input type="number" className={inputClass} value={form.warmupBars} onChange={(e) => desk.setSessionForm({ warmupBars: e.target.value })} />
      </Field>
      <div className="flex gap-4">
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={form.hideFuture} onChange={(e) => desk.setSessionForm({ hideFuture: e.target.checked })} />
          {deskTexts.realReplay}
        </label>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={form.randomStart} onChange={(e) => desk.setSessionForm({ randomStart: e.target.checked })} />
          {deskTexts.randomStart}
        </label>
      </div>
      <p className="text-xs text-muted-foreground">{deskTexts.sessionNote}</p>
    </Dialog>
  );
}
