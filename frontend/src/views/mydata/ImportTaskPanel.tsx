// The panel "最近导入任务" of My data: the persistent CSV import tasks with
// their progress, quality, details and the stop, continue, clean-up and delete
// actions.
import { useState } from "react";
import { Button } from "../../components/ui/Button";
import { importTaskTexts as T } from "../../i18n/importTasks";
import { tf } from "../../i18n";
import { formatBytes, formatCount, formatDateTime } from "../../desk/mydata/model";
import {
  active, chipText, cleanupRule, encodingName, nextStep, performanceLabel, qualityLine, resumeRule, schemaLabel, statusChip, stoppable, targetFormatLabel,
  taskDetailCells, taskPercent, type ChipTone, type ImportTask,
} from "../../desk/mydata/tasks";

const CHIP: Record<ChipTone, string> = {
  primary: "border-primary/40 text-primary",
  success: "border-success/40 text-success",
  danger: "border-destructive/40 text-destructive",
  warning: "border-warning/40 text-warning",
  muted: "border-border text-muted-foreground",
};

const TEXT: Record<ChipTone, string> = {
  primary: "text-primary",
  success: "text-success",
  danger: "text-destructive",
  warning: "text-warning",
  muted: "",
};

export type TaskAction = "stop" | "resume" | "cleanup" | "delete";

export function ImportTaskPanel(props: { tasks: ImportTask[]; error: string; busyId: string | null; onAction: (task: ImportTask, action: TaskAction) => void }) {
  const [openId, setOpenId] = useState<string | null>(null);
  if (!props.error && props.tasks.length === 0) return null;
  return (
    <div data-csv-tasks className="mt-4 rounded-lg border border-border bg-card p-3 text-sm">
      <div className="font-medium">{T.title}</div>
      <p className="text-xs text-muted-foreground">{T.note}</p>
      {props.error && <div className="mt-1 text-xs text-destructive">{T.listFailed(props.error)}</div>}
      <div className="mt-2 space-y-2">
        {props.tasks.slice(0, 6).map((t) => (
          <TaskRow
            key={t.id}
            task={t}
            open={openId === t.id}
            onToggle={() => setOpenId((id) => (id === t.id ? null : t.id))}
            busy={props.busyId !== null}
            onAction={(a) => props.onAction(t, a)}
          />
        ))}
      </div>
    </div>
  );
}

function TaskRow({ task: t, open, onToggle, busy, onAction }: { task: ImportTask; open: boolean; onToggle: () => void; busy: boolean; onAction: (a: TaskAction) => void }) {
  const chip = statusChip(t);
  const pct = taskPercent(t);
  const s = (t.status ?? "").toLowerCase();
  const bar = s === "completed" ? "bg-success" : s === "failed" ? "bg-destructive" : s === "interrupted" || s === "cancelled" ? "bg-warning" : "bg-primary";
  const quality = qualityLine(t);
  const score = t.qualityScore;
  const qualityTone = typeof score !== "number" ? "text-muted-foreground" : score >= 90 ? "text-success" : score >= 70 ? "text-warning" : "text-destructive";
  const range = (t.firstMs ?? 0) > 0 && (t.lastMs ?? 0) > 0 ? `${formatDateTime(t.firstMs)} → ${formatDateTime(t.lastMs)}` : T.rangePending;
  const actions: Array<[TaskAction, string, string]> = [];
  if (stoppable(t)) actions.push(["stop", T.stop, T.stopTip]);
  if (t.canResume) actions.push(["resume", T.resume, t.recoveryHint || T.resumeTip]);
  if (t.canCleanup) actions.push(["cleanup", T.cleanup, T.cleanupTip]);
  if (!active(t)) actions.push(["delete", T.remove, T.removeTip]);
  return (
    <div data-csv-task={t.id} data-task-status={s} className="rounded-md border border-border p-2 text-xs">
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm font-semibold">{t.symbol || "CSV"}</span>
        <span className="text-muted-foreground">{targetFormatLabel(t.targetFormat)}</span>
        <span className={`rounded border px-1.5 ${CHIP[chip.tone]}`}>{chip.label}</span>
        <span className="truncate" title={t.sourcePath ?? undefined}>{t.sourceFileName || t.sourcePath || t.id}</span>
      </div>
      <div className="mt-1 text-muted-foreground">
        {[schemaLabel(t.sourceSchema), encodingName(t.sourceEncoding), performanceLabel(t)].join(" · ")} ·{" "}
        <span title={t.outputPath ?? undefined}>{t.outputPath || T.outputPending}</span>
      </div>
      <div className="mt-1 h-1.5 w-full rounded bg-muted">
        <div className={`h-1.5 rounded ${bar}`} style={{ width: `${pct}%` }} />
      </div>
      {quality && (
        <div className={`mt-1 ${qualityTone}`}>
          {quality}
          {t.qualityNotes?.[0] && <div className="text-muted-foreground">{t.qualityNotes[0]}</div>}
        </div>
      )}
      <div className="mt-1 grid grid-cols-3 gap-2">
        <span>{`${T.progress} ${pct}% · ${formatBytes(t.bytesRead ?? 0)} / ${(t.totalBytes ?? 0) > 0 ? formatBytes(t.totalBytes) : "-"}`}</span>
        <span className={(t.rowsSkipped ?? 0) > 0 ? "text-warning" : ""}>{tf("csv.resultCounts", { rows: formatCount(t.rowsRead ?? 0), ticks: formatCount(t.rowsWritten ?? 0) })}</span>
        <span>{`${T.rangeUpdated} ${range} · ${formatDateTime(t.updatedAtMs)}`}</span>
      </div>
      {t.lastError && <div className="mt-1 truncate text-destructive" title={t.lastError}>{t.lastError}</div>}
      {t.recoveryHint && <div className="mt-1 truncate text-warning" title={t.recoveryHint}>{t.recoveryHint}</div>}
      <div className="mt-2 flex justify-end gap-2">
        <Button data-task-details aria-expanded={open} title={open ? T.collapseTip : T.detailsTip} disabled={busy} onClick={onToggle}>
          {open ? T.collapse : T.details}
        </Button>
        {actions.length === 0 ? (
          <span className="self-center text-muted-foreground" title={t.recoveryHint || chipText(t)}>{chipText(t)}</span>
        ) : (
          actions.map(([a, label, title]) => (
            <Button key={a} data-task-action={a} title={title} disabled={busy} onClick={() => onAction(a)}>{label}</Button>
          ))
        )}
      </div>
      {open && <TaskDetails task={t} />}
    </div>
  );
}

function TaskDetails({ task: t }: { task: ImportTask }) {
  const next = nextStep(t);
  const notes = (t.qualityNotes ?? []).slice(0, 4);
  return (
    <div data-task-detail-box className="mt-2 space-y-2 border-t border-border pt-2">
      <div className="grid grid-cols-4 gap-2">
        {taskDetailCells(t).map(([label, value]) => (
          <div key={label} className="min-w-0">
            <div className="text-muted-foreground">{label}</div>
            <div className="truncate" title={value}>{value}</div>
          </div>
        ))}
      </div>
      <Note label={T.noteNext} text={next.text} className={TEXT[next.tone]} />
      <Note label={T.noteResume} text={resumeRule(t)} />
      <Note label={T.noteCleanup} text={cleanupRule(t)} />
      {t.lastError && <Note label={T.lastError} text={t.lastError} className="text-destructive" />}
      {notes.length > 0 && (
        <div>
          <div className="text-muted-foreground">{T.qualityNotes}</div>
          {notes.map((n, i) => (
            <div key={i}>{n}</div>
          ))}
        </div>
      )}
    </div>
  );
}

function Note({ label, text, className = "" }: { label: string; text: string; className?: string }) {
  return (
    <div data-task-note={label}>
      <span className="text-muted-foreground">{label}：</span>
      <span className={className}>{text}</span>
    </div>
  );
}
