// The report's wave sections: the key checkpoints (overview), the teaching
// progress (quality) and the checkpoint buttons of the trade R table.
import { fmt } from "../../../desk/report/reportModel";
import { Cells, Section } from "./reportParts";
import { anchorsText, componentsText, patternName, ruleSetLabels, variantLabels, type CheckpointRow, type PositionLink, type WaveTrainingReport } from "../../../desk/report/waveReport";
import type { CandidateContext } from "../../../desk/wave/waveRecords";

type Navigate = ((checkpointId: string) => void) | undefined;

const chip = "rounded bg-muted px-1.5 text-xs";

function v5Line(c: CandidateContext, suffix: string) {
  const v = c.v5Variant;
  if (!v) return null;
  return `${variantLabels[v.variant] ?? v.variant} · ${v.hardRuleIds.join(" / ")} · 父 ${v.parentPivotIds.length} 点 / 子 ${v.childPivotIds.length} 点 · 未解析 ${v.unresolvedContext.length ? v.unresolvedContext.join("、") : "无"}${suffix}`;
}

export function WaveCheckpointsSection({ rows, onNavigate }: { rows: readonly CheckpointRow[]; onNavigate: Navigate }) {
  return (
    <Section name="wave-checkpoints" title="Wave 关键节点" extra={`${rows.length} 个上下文`}>
      <p className="mb-2 text-xs text-muted-foreground">来自书签、交易与训练会话的本地检查点；定位操作只回到图表，不改写报告。</p>
      <ul className="space-y-2 text-sm">
        {rows.map((r) => {
          const c = r.candidateContext;
          return (
            <li key={r.checkpointId} data-wave-checkpoint={r.checkpointId} className="rounded border border-border p-2">
              <div className="flex flex-wrap items-center gap-1.5">
                <span className={chip}>{r.triggerLabel}</span>
                <span className="font-medium">{r.sourceLabel}</span>
                {!r.sourceMatched && <span className={chip}>历史来源</span>}
                {r.pinned && <span className={chip}>固定</span>}
                {c && <span className={chip}>{ruleSetLabels[c.ruleSet] ?? c.ruleSet}</span>}
                {c && <span className={chip}>{patternName(c.patternType)}</span>}
                {c?.v5Variant && <span className={chip}>{variantLabels[c.v5Variant.variant] ?? c.v5Variant.variant}</span>}
                <button
                  type="button"
                  data-wave-locate
                  className="ml-auto rounded border border-border px-2 text-xs disabled:opacity-50"
                  disabled={!onNavigate}
                  aria-label={`定位到${r.triggerLabel}检查点 ${fmt.time(r.timeMs)}`}
                  onClick={() => onNavigate?.(r.deepLink.checkpointId)}
                >
                  定位图表
                </button>
              </div>
              <div className="font-mono text-xs text-muted-foreground">
                {fmt.time(r.timeMs)} · {r.granularity.toUpperCase()} · K{r.cursorIndex}
              </div>
              <div className="text-xs">
                {c?.v5Variant ? "Classic V5 · 普通 Fit / Stability 已隐藏" : `拟合 ${r.fitScore} · 稳定 ${r.stabilityScore}`}
                {r.parentWaveLabel && ` · 父级 ${r.parentWaveLabel}`}
                {r.currentWaveLabel && ` · 当前浪 ${r.currentWaveLabel}`}
              </div>
              <div className="text-xs text-muted-foreground">{r.candidateId}</div>
              {c && c.anchors.length > 0 && <div className="text-xs">显式锚点 {anchorsText(c, "–")}</div>}
              {c && c.components.length > 0 && <div className="text-xs">组件 {componentsText(c, " / ")}</div>}
              {c?.projectionScope === "delegatedFinalChild" && <div className="text-xs">最终子浪委托 · 组合级价格/时间/通道公式不可用</div>}
              {c && v5Line(c, "") && <div className="text-xs">{v5Line(c, "")}</div>}
            </li>
          );
        })}
      </ul>
    </Section>
  );
}

export function WaveTrainingSection({ report, onNavigate }: { report: WaveTrainingReport; onNavigate: Navigate }) {
  const r = report;
  return (
    <Section name="wave-training" title="Wave 训练进度" extra={`${r.totalAttempts} 次尝试`}>
      <p className="mb-2 text-xs text-muted-foreground">仅统计已保存的本地尝试摘要；评分、规则与定位均不读取当前图表之后的数据。</p>
      <Cells
        cells={[
          ["已完成", `${r.completedAttempts} / ${r.totalAttempts}`],
          ["完成率", r.completionRatePct === null ? "—" : `${r.completionRatePct}%`],
          ["替代候选", r.acceptedAlternativeAttempts],
          ["交易上下文", r.tradeLinkedAttemptCount],
          ["失效定位", r.missingCheckpointCount],
        ]}
      />
      {r.totalAttempts === 0 ? (
        <p data-wave-training-empty className="mt-2 text-sm text-muted-foreground">
          完成一次 Wave 教学提交后，这里会显示七轴评分、薄弱规则与可回到图表的尝试记录。
        </p>
      ) : (
        <div className="mt-3 space-y-3">
          <div className="rounded border border-border p-2">
            <div className="text-xs text-muted-foreground">七轴评分趋势 · 最近 8 次 vs 前 8 次</div>
            <div className="mt-1 grid grid-cols-2 gap-2 sm:grid-cols-4">
              {r.scoreAxes.map((a) => (
                <div key={a.axis} data-wave-axis={a.axis} className="rounded bg-muted/40 p-1.5 text-xs">
                  <div className="text-muted-foreground">{a.label}</div>
                  <div className="font-mono">
                    {a.average ?? "—"} <span className="text-muted-foreground">{a.delta === null ? "—" : a.delta > 0 ? `+${a.delta}` : String(a.delta)}</span>
                  </div>
                  <div className="text-muted-foreground">n={a.sampleCount}</div>
                </div>
              ))}
            </div>
          </div>
          <div className="rounded border border-border p-2 text-xs">
            <div className="text-muted-foreground">薄弱规则家族 {r.ruleFamilyWeaknesses.length}</div>
            {r.ruleFamilyWeaknesses.length === 0 ? (
              <p>暂无失败规则样本。</p>
            ) : (
              <ul>
                {r.ruleFamilyWeaknesses.slice(0, 5).map((f) => (
                  <li key={f.family} data-rule-family={f.family}>
                    <span className="font-medium">{f.family}</span> {f.attemptCount} 次 / {f.ruleHitCount} 命中 ·{" "}
                    {f.rules
                      .slice(0, 3)
                      .map((x) => `${x.ruleId} ×${x.count}`)
                      .join(" · ")}
                  </li>
                ))}
              </ul>
            )}
          </div>
          <div className="rounded border border-border p-2 text-xs">
            <div className="flex flex-wrap items-center gap-1.5">
              <span className="text-muted-foreground">尝试摘要</span>
              {r.exercises
                .filter((e) => e.totalAttempts > 0)
                .map((e) => (
                  <span key={e.exercise} className={chip}>
                    {e.label} {e.completedAttempts}/{e.totalAttempts}
                  </span>
                ))}
            </div>
            <ul className="mt-1 space-y-1">
              {r.attempts.map((a) => {
                const ctx = a.checkpointContext;
                const c = ctx?.candidateContext ?? null;
                return (
                  <li key={a.attemptId} data-wave-attempt={a.attemptId} className="flex flex-wrap items-center gap-1.5 border-t border-border/60 pt-1">
                    <span className={chip}>{a.resultLabel}</span>
                    <span>{a.exerciseLabel}</span>
                    <span className="text-muted-foreground">{a.hintLevelLabel}</span>
                    {a.acceptedAlternative && <span className={chip}>接受替代候选</span>}
                    <span className="font-mono text-muted-foreground">
                      {fmt.time(a.completedAtMs)} · {a.granularity.toUpperCase()} · K{a.cursorIndex}
                    </span>
                    <span>均分 {a.averageScore}</span>
                    <span>耗时 {fmt.duration(a.durationMs)}</span>
                    <span>候选 {a.matchedCandidateIds.length}</span>
                    {a.feedbackRuleIds.length > 0 && <span className="font-mono">{a.feedbackRuleIds.join(" · ")}</span>}
                    {c && c.anchors.length > 0 && <span className={chip}>锚点 {anchorsText(c, "-")}</span>}
                    {c && c.components.length > 0 && <span className={chip}>组件 {componentsText(c, " / ")}</span>}
                    {c && v5Line(c, " Pivot") && <span>{v5Line(c, " Pivot")}</span>}
                    {ctx ? (
                      <button
                        type="button"
                        data-wave-attempt-locate
                        className="ml-auto rounded border border-border px-2 disabled:opacity-50"
                        disabled={!onNavigate}
                        title={`${ctx.triggerLabel} · ${ctx.sourceLabel} · ${fmt.time(ctx.timeMs)}`}
                        aria-label={`定位 Wave 教学尝试 ${a.attemptId} 的检查点`}
                        onClick={() => onNavigate?.(ctx.deepLink.checkpointId)}
                      >
                        {ctx.sourceLabel}
                      </button>
                    ) : (
                      a.checkpointId !== null && <span className="ml-auto text-muted-foreground">检查点不可用</span>
                    )}
                  </li>
                );
              })}
            </ul>
          </div>
        </div>
      )}
    </Section>
  );
}

/** The wave column of the trade R table: the position's opening and closing checkpoints. */
export function WaveCell({ link, onNavigate }: { link: PositionLink | undefined; onNavigate: Navigate }) {
  if (!link) return <>—</>;
  const button = (row: CheckpointRow | null, text: string) =>
    row && (
      <button
        type="button"
        data-wave-position={text}
        className="mr-1 rounded border border-border px-1.5 disabled:opacity-50"
        disabled={!onNavigate}
        title={`${row.triggerLabel} · ${fmt.time(row.timeMs)} · ${row.granularity.toUpperCase()} · K${row.cursorIndex}`}
        aria-label={`定位仓位 ${link.positionId} 的${row.triggerLabel} Wave 检查点`}
        onClick={() => onNavigate?.(row.deepLink.checkpointId)}
      >
        {text}
      </button>
    );
  return (
    <>
      {button(link.open, "开")}
      {button(link.close, "平")}
    </>
  );
}
