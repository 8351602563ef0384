// The panel "最近导入任务" of My data: the persistent CSV import tasks with
// their progress, quality and the stop, continue, clean-up and delete actions.
import { Button } from "../../components/ui/Button";
import { formatBytes, formatDateTime } from "./model";
import { active, chipText, encodingName, performanceLabel, qualityLine, schemaLabel, statusChip, stoppable, targetFormatLabel, taskPercent, type ChipTone, type ImportTask } from "./tasks";

const CHIP: Record<ChipTone, string> = {
  primary: "border-primary/40 text-primary",
  success: "border-success/40 text-success",
  danger: "border-destructive/40 text-destructive",
  warning: "border-warning/40 text-warning",
  muted: "border-border text-muted-foreground",
};

export type TaskAction = "stop" | "resume" | "cleanup" | "delete";

export function ImportTaskPanel(props: { tasks: ImportTask[]; error: string; busyId: string | null; onAction: (task: ImportTask, action: TaskAction) => void }) {
  if (!props.error && props.tasks.length === 0) return null;
  return (
    <div data-csv-tasks className="mt-4 rounded-lg border border-border bg-card p-3 text-sm">
      <div className="font-medium">最近导入任务</div>
      <p className="text-xs text-muted-foreground">这里只显示任务状态；完成后的数据会出现在下方本地数据资产里。</p>
      {props.error && <div className="mt-1 text-xs text-destructive">{`导入任务读取失败：${props.error}`}</div>}
      <div className="mt-2 space-y-2">
        {props.tasks.slice(0, 6).map((t) => (
          <TaskRow key={t.id} task={t} busy={props.busyId !== null} onAction={(a) => props.onAction(t, a)} />
        ))}
      </div>
    </div>
  );
}

function TaskRow({ task: t, busy, onAction }: { task: ImportTask; busy: boolean; onAction: (a: TaskAction) => void }) {
  const chip = statusChip(t);
  const pct = taskPercent(t);
  const s = (t.status ?? "").toLowerCase();
  const bar = s === "completed" ? "bg-success" : s === "failed" ? "bg-destructive" : s === "interrupted" || s === "cancelled" ? "bg-warning" : "bg-primary";
  const quality = qualityLine(t);
  const score = t.qualityScore;
  const qualityTone = typeof score !== "number" ? "text-muted-foreground" : score >= 90 ? "text-success" : score >= 70 ? "text-warning" : "text-destructive";
  const range = (t.firstMs ?? 0) > 0 && (t.lastMs ?? 0) > 0 ? `${formatDateTime(t.firstMs)} → ${formatDateTime(t.lastMs)}` : "范围待生成";
  const actions: Array<[TaskAction, string, string]> = [];
  if (stoppable(t)) actions.push(["stop", "停止", "安全停止当前 CSV 导入，保留任务参数以便继续"]);
  if (t.canResume) actions.push(["resume", "继续", t.recoveryHint || "继续这个 CSV 导入任务"]);
  if (t.canCleanup) actions.push(["cleanup", "清理", "清理未完成输出和临时目录"]);
  if (!active(t)) actions.push(["delete", "删除", "删除导入任务及软件管理目录里的生成数据；不会删除原 CSV"]);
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
        <span title={t.outputPath ?? undefined}>{t.outputPath || "输出路径待写入"}</span>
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
        <span>{`进度 ${pct}% · ${formatBytes(t.bytesRead ?? 0)} / ${(t.totalBytes ?? 0) > 0 ? formatBytes(t.totalBytes) : "-"}`}</span>
        <span className={(t.rowsSkipped ?? 0) > 0 ? "text-warning" : ""}>{`行数 读 ${Math.floor(t.rowsRead ?? 0)} · 写 ${Math.floor(t.rowsWritten ?? 0)}`}</span>
        <span>{`范围 / 更新时间 ${range} · ${formatDateTime(t.updatedAtMs)}`}</span>
      </div>
      {t.lastError && <div className="mt-1 truncate text-destructive" title={t.lastError}>{t.lastError}</div>}
      {t.recoveryHint && <div className="mt-1 truncate text-warning" title={t.recoveryHint}>{t.recoveryHint}</div>}
      <div className="mt-2 flex justify-end gap-2">
        {actions.length === 0 ? (
          <span className="text-muted-foreground" title={t.recoveryHint || chipText(t)}>{chipText(t)}</span>
        ) : (
          actions.map(([a, label, title]) => (
            <Button key={a} data-task-action={a} title={title} disabled={busy} onClick={() => onAction(a)}>{label}</Button>
          ))
        )}
      </div>
    </div>
  );
}
