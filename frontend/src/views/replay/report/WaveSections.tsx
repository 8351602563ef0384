// The report's wave sections: the key checkpoints (overview), the teaching
// progress (quality) and the checkpoint buttons of the trade R table.
import { fmt } from "../../../desk/report/reportModel";
import { Cells, Section } from "./reportParts";
import { waveReportTexts as W } from "../../../i18n/waveReport";
import { anchorsText, componentsText, patternName, ruleSetLabels, variantLabels, type CheckpointRow, type PositionLink, type WaveTrainingReport } from "../../../desk/report/waveReport";
import type { CandidateContext } from "../../../desk/wave/waveRecords";

type Navigate = ((checkpointId: string) => void) | undefined;

const chip = "rounded bg-muted px-1.5 text-xs";

function v5Line(c: CandidateContext, suffix: string) {
  const v = c.v5Variant;
  if (!v) return null;
  return W.v5Line(variantLabels[v.variant] ?? v.variant, v.hardRuleIds, v.parentPivotIds.length, v.childPivotIds.length, v.unresolvedContext, suffix);
}

export function WaveCheckpointsSection({ rows, onNavigate }: { rows: readonly CheckpointRow[]; onNavigate: Navigate }) {
  return (
    <Section name="wave-checkpoints" title={W.checkpointsTitle} extra={W.contextCount(rows.length)}>
      <p className="mb-2 text-xs text-muted-foreground">{W.checkpointsNote}</p>
      <ul className="space-y-2 text-sm">
        {rows.map((r) => {
          const c = r.candidateContext;
          return (
            <li key={r.checkpointId} data-wave-checkpoint={r.checkpointId} className="rounded border border-border p-2">
              <div className="flex flex-wrap items-center gap-1.5">
                <span className={chip}>{r.triggerLabel}</span>
                <span className="font-medium">{r.sourceLabel}</span>
                {!r.sourceMatched && <span className={chip}>{W.historicSource}</span>}
                {r.pinned && <span className={chip}>{W.pinned}</span>}
                {c && <span className={chip}>{ruleSetLabels[c.ruleSet] ?? c.ruleSet}</span>}
                {c && <span className={chip}>{patternName(c.patternType)}</span>}
                {c?.v5Variant && <span className={chip}>{variantLabels[c.v5Variant.variant] ?? c.v5Variant.variant}</span>}
                <button
                  type="button"
                  data-wave-locate
                  className="ml-auto rounded border border-border px-2 text-xs disabled:opacity-50"
                  disabled={!onNavigate}
                  aria-label={W.locateCheckpoint(r.triggerLabel, fmt.time(r.timeMs))}
                  onClick={() => onNavigate?.(r.deepLink.checkpointId)}
                >
                  {W.locateChart}
                </button>
              </div>
              <div className="font-mono text-xs text-muted-foreground">
                {fmt.time(r.timeMs)} · {r.granularity.toUpperCase()} · K{r.cursorIndex}
              </div>
              <div className="text-xs">
                {c?.v5Variant ? W.v5Hidden : W.fitStability(r.fitScore, r.stabilityScore)}
                {r.parentWaveLabel && W.parentWave(r.parentWaveLabel)}
                {r.currentWaveLabel && W.currentWave(r.currentWaveLabel)}
              </div>
              <div className="text-xs text-muted-foreground">{r.candidateId}</div>
              {c && c.anchors.length > 0 && <div className="text-xs">{W.explicitAnchors(anchorsText(c, "–"))}</div>}
              {c && c.components.length > 0 && <div className="text-xs">{W.components(componentsText(c, " / "))}</div>}
              {c?.projectionScope === "delegatedFinalChild" && <div className="text-xs">{W.delegated}</div>}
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
    <Section name="wave-training" title={W.trainingTitle} extra={W.attemptCount(r.totalAttempts)}>
      <p className="mb-2 text-xs text-muted-foreground">{W.trainingNote}</p>
      <Cells
        cells={[
          [W.completed, W.completedOf(r.completedAttempts, r.totalAttempts)],
          [W.completionRate, r.completionRatePct === null ? "—" : `${r.completionRatePct}%`],
          [W.alternatives, r.acceptedAlternativeAttempts],
          [W.tradeContext, r.tradeLinkedAttemptCount],
          [W.missingCheckpoints, r.missingCheckpointCount],
        ]}
      />
      {r.totalAttempts === 0 ? (
        <p data-wave-training-empty className="mt-2 text-sm text-muted-foreground">
          {W.trainingEmpty}
        </p>
      ) : (
        <div className="mt-3 space-y-3">
          <div className="rounded border border-border p-2">
            <div className="text-xs text-muted-foreground">{W.axesTitle}</div>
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
            <div className="text-muted-foreground">{W.weakFamilies(r.ruleFamilyWeaknesses.length)}</div>
            {r.ruleFamilyWeaknesses.length === 0 ? (
              <p>{W.noFailedRules}</p>
            ) : (
              <ul>
                {r.ruleFamilyWeaknesses.slice(0, 5).map((f) => (
                  <li key={f.family} data-rule-family={f.family}>
                    <span className="font-medium">{f.family}</span> {W.familyCounts(f.attemptCount, f.ruleHitCount)}{" "}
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
              <span className="text-muted-foreground">{W.attemptsTitle}</span>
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
                    {a.acceptedAlternative && <span className={chip}>{W.acceptedAlternative}</span>}
                    <span className="font-mono text-muted-foreground">
                      {fmt.time(a.completedAtMs)} · {a.granularity.toUpperCase()} · K{a.cursorIndex}
                    </span>
                    <span>{W.averageScore(a.averageScore)}</span>
                    <span>{W.duration(fmt.duration(a.durationMs))}</span>
                    <span>{W.candidates(a.matchedCandidateIds.length)}</span>
                    {a.feedbackRuleIds.length > 0 && <span className="font-mono">{a.feedbackRuleIds.join(" · ")}</span>}
                    {c && c.anchors.length > 0 && <span className={chip}>{W.anchors(anchorsText(c, "-"))}</span>}
                    {c && c.components.length > 0 && <span className={chip}>{W.components(componentsText(c, " / "))}</span>}
                    {c && v5Line(c, " Pivot") && <span>{v5Line(c, " Pivot")}</span>}
                    {ctx ? (
                      <button
                        type="button"
                        data-wave-attempt-locate
                        className="ml-auto rounded border border-border px-2 disabled:opacity-50"
                        disabled={!onNavigate}
                        title={`${ctx.triggerLabel} · ${ctx.sourceLabel} · ${fmt.time(ctx.timeMs)}`}
                        aria-label={W.locateAttempt(a.attemptId)}
                        onClick={() => onNavigate?.(ctx.deepLink.checkpointId)}
                      >
                        {ctx.sourceLabel}
                      </button>
                    ) : (
                      a.checkpointId !== null && <span className="ml-auto text-muted-foreground">{W.checkpointUnavailable}</span>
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
        aria-label={W.locatePosition(link.positionId, row.triggerLabel)}
        onClick={() => onNavigate?.(row.deepLink.checkpointId)}
      >
        {text}
      </button>
    );
  return (
    <>
      {button(link.open, W.open)}
      {button(link.close, W.close)}
    </>
  );
}
