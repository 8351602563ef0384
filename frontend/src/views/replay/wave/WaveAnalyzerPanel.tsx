// The wave analyzer panel: header, six tabs and their content, drawn from the
// desk's wave display state (or, in the detached window, from its snapshot).
// The panel holds no state of its own apart from a width being dragged; every
// action goes back to its owner, which may leave one out to hide the control.
import { useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { waveTexts as T } from "../../../i18n/wave";
import { anchorLabel, patternName } from "../../../desk/report/waveReport";
import { classificationScopeWord, confirmationSummary, isCombination, listedCandidates, semanticStatusWord } from "../../../desk/wave/panelCandidates";
import { WAVE_TABS, clampDockWidth, dockWidthForKey, tabForKey, type WaveInspectorLayout, type WaveTab } from "../../../desk/wave/panelPrefs";
import { formatValue, ruleText, statusTone, statusWord } from "../../../desk/wave/ruleTexts";
import { offeredExercises, parseDraftInput, teachingStatusLine, type DraftField, type TeachingDraft, type WaveTeachingState } from "../../../desk/wave/teaching";
import { HINT_LEVELS, type WaveCheckpoint, type WaveCheckpointRecord } from "../../../desk/wave/waveRecords";
import { formatDeskTime } from "../../../desk/time";
import type { WaveCandidate, WaveDisplayState, WaveHistory } from "../../../desk/wave/waveDisplay";
import type { WaveConstraintSet } from "../../../desk/wave/waveSettings";
import { shortId, viewedCandidate } from "../../../desk/wave/panelSections";
import { conflictText, constraintDescription, degradedReasons } from "../../../desk/wave/waveReasons";
import { CandidateDetails, ComparisonView, DevelopingStates, ProjectionTab, StructureView, V5Variants, type ProjectionLayers } from "./WavePanelSections";

const RULE_SETS = ["classic-v1", "classic-v2", "classic-v3", "classic-v4", "classic-v5"];
const STRUCTURE_MODES = ["global", "hybrid"];

export interface CandidateActions {
  hover(id: string | null): void;
  select(id: string): void;
  compare(id: string | null): void;
  pin(id: string): void;
  unpin(): void;
  lockPattern?(id: string): void;
  lockDirection?(id: string): void;
  /** Pins a classic-v5 variant's parent impulse, named by the variant entry's id. */
  pinV5Parent?(entryId: string): void;
}

export interface TeachingView {
  enabled: boolean;
  draft: TeachingDraft;
  canSubmit: boolean;
  answerSourceLabel: string | null;
  /** Whether the grade in `state` is of the answer offered now; otherwise the tab says it is an earlier answer's. */
  gradeIsOfShownAnswer: boolean;
  state: Omit<WaveTeachingState, "evaluation">;
}

export interface TeachingActions {
  setEnabled?(on: boolean): void;
  setExercise?(exercise: string): void;
  setHintLevel?(level: string): void;
  setDraft?(field: DraftField, value: number | null): void;
  submit?(): void;
}

export interface WaveAnalyzerPanelProps {
  id: string;
  layout: WaveInspectorLayout;
  display: WaveDisplayState;
  ruleSet: string;
  onRuleSet?(ruleSet: string): void;
  structureMode?: string;
  onStructureMode?(mode: string): void;
  activeTab: WaveTab;
  onTab(tab: WaveTab): void;
  pinnedLineageId?: string | null;
  candidateActions?: CandidateActions | null;
  constraints?: WaveConstraintSet | null;
  onRemoveConstraint?(id: string): void;
  canUndo?: boolean;
  canRedo?: boolean;
  onUndo?(): void;
  onRedo?(): void;
  projectionLayers?: ProjectionLayers;
  history: WaveHistory;
  checkpoints: WaveCheckpointRecord | null;
  onNavigateCheckpoint?(id: string): void;
  teaching: TeachingView | null;
  teachingActions?: TeachingActions;
  width?: number;
  onCommitWidth?(w: number): void;
  onCollapse?(): void;
  onDetach?(): void;
}

const WAITING = new Set(["BARS_UNAVAILABLE", "INSUFFICIENT_BARS"]);
const rankOf = (c: WaveCandidate) => (typeof c.rank === "number" ? c.rank : null);
const one = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? n.toFixed(1) : "—");
const clock = (ms: number) => new Date(ms).toLocaleTimeString("zh-CN", { hour12: false });

export function statusText(display: WaveDisplayState): string {
  if (display.status === "error" && display.error && WAITING.has(display.error.code)) return T.status.waiting;
  return T.status[display.status] ?? display.status;
}

function directionText(d: unknown) {
  return d === "up" ? T.up : d === "down" ? T.down : T.undetermined;
}

function primaryCandidates(display: WaveDisplayState): WaveCandidate[] {
  return display.analysis?.primary?.candidates ?? [];
}


export function WaveAnalyzerPanel(p: WaveAnalyzerPanelProps) {
  const tabRefs = useRef<Record<string, HTMLButtonElement | null>>({});
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const width = dragWidth ?? p.width ?? 390;
  const detached = p.layout === "detached";

  const onTabKey = (e: KeyboardEvent) => {
    const next = tabForKey(p.activeTab, e.key);
    if (!next) return;
    e.preventDefault();
    p.onTab(next);
    tabRefs.current[next]?.focus();
  };

  const onHandleDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { startX: e.clientX, startWidth: width };
    (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onHandleMove = (e: ReactPointerEvent) => {
    if (drag.current) setDragWidth(clampDockWidth(drag.current.startWidth + (drag.current.startX - e.clientX)));
  };
  const onHandleUp = () => {
    if (drag.current && dragWidth !== null) p.onCommitWidth?.(dragWidth);
    drag.current = null;
    setDragWidth(null);
  };
  const onHandleCancel = () => {
    drag.current = null;
    setDragWidth(null);
  };

  const style = p.layout === "docked" || p.layout === "overlay" ? { width } : undefined;
  return (
    <section
      id={p.id}
      data-wave-panel
      data-wave-inspector
      data-layout={p.layout}
      aria-label={T.title}
      style={style}
      className={`relative flex min-h-0 flex-col border-l border-border bg-card text-sm ${detached ? "h-full w-full" : ""} ${p.layout === "overlay" ? "absolute right-0 top-0 z-20 h-full shadow-lg" : ""}`}
    >
      {p.layout === "docked" && (
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label={T.widthHandle}
          title={T.widthHandleTitle}
          tabIndex={0}
          data-wave-width-handle
          className="absolute left-0 top-0 h-full w-1.5 cursor-col-resize hover:bg-accent"
          onPointerDown={onHandleDown}
          onPointerMove={onHandleMove}
          onPointerUp={onHandleUp}
          onPointerCancel={onHandleCancel}
          onKeyDown={(e) => {
            const w = dockWidthForKey(width, e.key);
            if (w !== null) {
              e.preventDefault();
              p.onCommitWidth?.(w);
            }
          }}
        />
      )}
      {!detached && (
        // The title, the badge and the buttons keep their words whole; the status word gives way.
        <header className="flex items-center gap-2 border-b border-border px-3 py-2 whitespace-nowrap">
          <h2 className="shrink-0 font-semibold">{T.title}</h2>
          <span className="shrink-0 rounded bg-muted px-1.5 text-xs">{T.beta}</span>
          <span data-wave-status className="min-w-0 truncate text-xs text-muted-foreground">{statusText(p.display)}</span>
          <span className="flex-1" />
          {p.onDetach && (
            <button type="button" data-wave-detach className="shrink-0 rounded border border-border px-2 py-0.5 text-xs" onClick={p.onDetach}>
              {T.detach}
            </button>
          )}
          {p.onCollapse && (
            <button type="button" data-wave-collapse className="shrink-0 rounded border border-border px-2 py-0.5 text-xs" onClick={p.onCollapse}>
              {T.collapse}
            </button>
          )}
        </header>
      )}
      {p.display.status === "degraded" && degradedReasons(p.display.analysis?.warnings) && (
        <p data-wave-degraded-reasons className="border-b border-border px-3 py-1 text-xs text-amber-700 dark:text-amber-400">
          {degradedReasons(p.display.analysis?.warnings)}
        </p>
      )}
      {!detached && (p.onRuleSet || p.onStructureMode) && (
        <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-1.5 text-xs">
          {p.onRuleSet && (
            <select aria-label={T.ruleSetLabel} data-wave-ruleset value={p.ruleSet} onChange={(e) => p.onRuleSet?.(e.target.value)} className="rounded border border-border bg-background px-1">
              {RULE_SETS.map((r) => (
                <option key={r} value={r}>
                  {T.ruleSets[r]}
                </option>
              ))}
            </select>
          )}
          {p.onStructureMode && (
            <select aria-label={T.structureModeLabel} data-wave-structure-mode value={p.structureMode} onChange={(e) => p.onStructureMode?.(e.target.value)} className="rounded border border-border bg-background px-1">
              {STRUCTURE_MODES.map((m) => (
                <option key={m} value={m}>
                  {T.structureModes[m]}
                </option>
              ))}
            </select>
          )}
          <span className="text-muted-foreground">{T.ruleSetNotes[p.ruleSet] ?? ""}</span>
        </div>
      )}
      {/* Six tabs in longer words (English) take a second row rather than leave the panel. */}
      <div role="tablist" aria-label={T.tabListLabel} className="flex flex-wrap gap-x-1 border-b border-border px-2" onKeyDown={onTabKey}>
        {WAVE_TABS.map((tab) => (
          <button
            key={tab}
            ref={(el) => {
              tabRefs.current[tab] = el;
            }}
            type="button"
            role="tab"
            id={`${p.id}-tab-${tab}`}
            aria-selected={p.activeTab === tab}
            tabIndex={p.activeTab === tab ? 0 : -1}
            data-wave-tab={tab}
            className={`px-2 py-1.5 whitespace-nowrap ${p.activeTab === tab ? "border-b-2 border-primary font-medium" : "text-muted-foreground"}`}
            onClick={() => p.onTab(tab)}
          >
            {T.tabs[tab]}
          </button>
        ))}
      </div>
      {p.display.status === "constraintConflict" && p.activeTab !== "rules" && <ConflictBanner {...p} />}
      <div role="tabpanel" aria-labelledby={`${p.id}-tab-${p.activeTab}`} className="min-h-0 min-w-0 flex-1 overflow-y-auto overflow-x-hidden p-3 [overflow-wrap:anywhere]">
        {p.activeTab === "candidates" && <CandidatesTab {...p} />}
        {p.activeTab === "rules" && <RulesTab {...p} />}
        {p.activeTab === "projection" && <ProjectionTab c={viewedCandidate(p.display)} layers={p.projectionLayers ?? { showChannels: true, showTimeWindows: true }} />}
        {p.activeTab === "comparison" && <ComparisonView display={p.display} onExit={p.candidateActions ? () => p.candidateActions?.compare(null) : undefined} />}
        {p.activeTab === "teaching" && <TeachingTab {...p} />}
        {p.activeTab === "history" && <HistoryTab {...p} />}
      </div>
    </section>
  );
}

function ConflictList(p: WaveAnalyzerPanelProps) {
  return (
    <ul>
      {p.display.conflicts.map((c, i) => (
        <li key={`${c.code}-${i}`} data-wave-conflict-code={c.code} title={[c.code, c.messageKey].filter(Boolean).join(" · ")}>
          {conflictText(c.code)}
          {c.constraintIds.map((id) => {
            const isPin = p.constraints?.pinnedCandidate?.id === id;
            return (
              <span key={id} className="ml-2 inline-flex items-center gap-1">
                {constraintDescription(p.constraints ?? null, id)}
                {isPin ? (
                  <button type="button" aria-label={T.unpinConflictLabel} disabled={!p.candidateActions} onClick={() => p.candidateActions?.unpin()} className="rounded border border-border px-1">
                    {T.unpinConflict}
                  </button>
                ) : (
                  <button type="button" aria-label={T.removeConflictLabel(id)} disabled={!p.onRemoveConstraint} onClick={() => p.onRemoveConstraint?.(id)} className="rounded border border-border px-1">
                    {T.removeConflict}
                  </button>
                )}
              </span>
            );
          })}
        </li>
      ))}
    </ul>
  );
}

function ConflictBanner(p: WaveAnalyzerPanelProps) {
  return (
    <div role="alert" data-wave-conflict className="m-2 rounded border border-destructive/40 bg-destructive/10 p-2 text-xs [overflow-wrap:anywhere]">
      <p className="font-medium">{T.conflictTitle}</p>
      <p>{T.conflictBody}</p>
      <ConflictList {...p} />
      <div className="mt-1 flex gap-2">
        {p.constraints?.pinnedCandidate && p.candidateActions && (
          <button type="button" className="rounded border border-border px-2" onClick={() => p.candidateActions?.unpin()}>
            {T.recoverUnpin}
          </button>
        )}
        <HistoryButtons p={p} undo={T.recoverUndo} redo={T.recoverRedo} />
      </div>
    </div>
  );
}

/** Undo and redo of the constraint edits, as the bar, the banner and the rules tab word them. */
function HistoryButtons({ p, undo, redo, undoLabel, redoLabel }: { p: WaveAnalyzerPanelProps; undo: string; redo: string; undoLabel?: string; redoLabel?: string }) {
  return (
    <>
      <button type="button" aria-label={undoLabel} disabled={!p.canUndo || !p.onUndo} onClick={p.onUndo} className="rounded border border-border px-2 text-xs disabled:opacity-50">
        {undo}
      </button>
      <button type="button" aria-label={redoLabel} disabled={!p.canRedo || !p.onRedo} onClick={p.onRedo} className="rounded border border-border px-2 text-xs disabled:opacity-50">
        {redo}
      </button>
    </>
  );
}

function UndoRedo(p: WaveAnalyzerPanelProps) {
  return (
    <div className="flex gap-2" aria-label={T.historyBar}>
      <HistoryButtons p={p} undo={T.undo} redo={T.redo} undoLabel={T.undoLabel} redoLabel={T.redoLabel} />
    </div>
  );
}

function CandidatesTab(p: WaveAnalyzerPanelProps) {
  const d = p.display;
  const all = primaryCandidates(d);
  const list = listedCandidates(
    all.map((c) => ({ ...c, rank: rankOf(c), patternType: c.patternType ?? "none", kind: typeof c.kind === "string" ? c.kind : undefined })),
    { ruleSet: p.ruleSet, pinnedLineageId: p.pinnedLineageId, displayedId: d.displayedCandidateId, selectedId: d.selectedCandidateId, frameSelectedId: d.analysis?.primary?.selectedCandidateId },
  );
  const a = p.candidateActions;
  const viewed = viewedCandidate(d);
  const waiting = d.status === "error" && d.error && WAITING.has(d.error.code);
  return (
    <div className="flex flex-col gap-2">
      <UndoRedo {...p} />
      {viewed && <StructureView c={viewed} display={d} onSelect={a ? (id) => a.select(id) : undefined} />}
      {p.ruleSet === "classic-v5" && <V5Variants display={d} pinnedLineageId={p.pinnedLineageId} onPin={a?.pinV5Parent} onUnpin={a ? () => a.unpin() : undefined} />}
      <DevelopingStates display={d} />
      {list.length > 0 && list.every((c) => c.isCurrent === false) && <p className="text-xs text-muted-foreground">{T.allHistorical}</p>}
      {list.length === 0 && <p data-wave-empty className="text-muted-foreground">{waiting ? T.emptyWaiting : d.status === "error" ? T.emptyError : T.emptyOther}</p>}
      <ul className="flex flex-col gap-1.5">
        {list.map((c) => {
          const role = c.id === d.displayedCandidateId ? T.roleDisplayed : c.id === d.comparisonCandidateId ? T.roleCompared : T.roleOther;
          const pinned = !!p.pinnedLineageId && c.lineageId === p.pinnedLineageId;
          // Fields the reply carries beyond the ones the list orders by.
          const extra = c as Record<string, unknown>;
          return (
            <li
              key={c.id}
              data-wave-candidate={c.id}
              aria-selected={c.id === d.selectedCandidateId}
              className={`rounded border p-2 ${c.id === d.selectedCandidateId ? "border-primary" : "border-border"}`}
              onMouseEnter={() => a?.hover(c.id)}
              onMouseLeave={() => a?.hover(null)}
            >
              <button type="button" className="w-full text-left" disabled={!a} onClick={() => a?.select(c.id)}>
                <span className="font-medium">{extra.v5Variant ? T.sections.variantParent : `#${c.rank ?? "—"}`} {patternName(c.patternType)}</span>
                {isCombination(c) && <span className="ml-1 rounded bg-muted px-1 text-xs">{T.combination}</span>}
                <span className="ml-2 text-xs">{c.isCurrent === false ? T.historical : T.current}</span>
                <span className="ml-2 text-xs">{directionText(c.direction)}</span>
                <span className="ml-2 text-xs text-muted-foreground">{role}</span>
                <span className="block text-xs">
                  {semanticStatusWord(extra.semanticStatus)} · {classificationScopeWord(extra.classificationScope)}
                </span>
                <span className="block text-xs" data-wave-anchors>
                  {c.anchors?.length ? c.anchors.map((x) => anchorLabel(x.label)).join("-") : T.anchorsPending}
                </span>
                <span className="block text-xs text-muted-foreground">
                  {extra.v5Variant
                    ? `${T.sections.variantScoresHidden} · ${T.sections.variantScoresWhy}`
                    : `${T.fit} ${one(c.scores?.fit)} · ${T.stability} ${one(c.scores?.stability)} · ${T.ranking} ${one(c.scores?.ranking)}`}
                </span>
                <span className="block text-xs text-muted-foreground" data-wave-confirmation>{confirmationSummary(extra.confirmation)}</span>
                <CandidateDetails c={c as WaveCandidate} display={d} />
              </button>
              {a && (
                <div className="mt-1 flex gap-1 text-xs">
                  <button type="button" className="rounded border border-border px-1.5" onClick={() => a.compare(c.id === d.comparisonCandidateId ? null : c.id)}>
                    {c.id === d.comparisonCandidateId ? T.exitCompare : T.compare}
                  </button>
                  <button type="button" aria-label={pinned ? T.unpinLabel : T.pinLabel} className="rounded border border-border px-1.5" onClick={() => (pinned ? a.unpin() : a.pin(c.id))}>
                    {pinned ? T.unpin : T.pin}
                  </button>
                  {a.lockPattern && (
                    <button type="button" aria-label={T.lockPatternLabel(patternName(c.patternType))} className="rounded border border-border px-1.5" onClick={() => a.lockPattern?.(c.id)}>
                      {T.lockPattern}
                    </button>
                  )}
                  {a.lockDirection && (c.direction === "up" || c.direction === "down") && (
                    <button type="button" aria-label={T.lockDirectionLabel(c.direction === "up" ? T.bullish : T.bearish)} className="rounded border border-border px-1.5" onClick={() => a.lockDirection?.(c.id)}>
                      {T.lockDirection}
                    </button>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

interface EvidenceItem {
  registryId?: string;
  messageKey?: string;
  status?: string;
  actual?: unknown;
  expected?: unknown;
  involvedPivotIds?: unknown;
}

/** The pivots an evidence item involves: up to 16 ids, each at most 128 characters. */
export function involvedPivots(item: { involvedPivotIds?: unknown }): string {
  const ids = Array.isArray(item.involvedPivotIds) ? item.involvedPivotIds.filter((x): x is string => typeof x === "string" && x.length > 0) : [];
  return ids.length ? ids.slice(0, 16).map((id) => id.slice(0, 128)).join(" · ") : "—";
}

function evidenceRows(c: WaveCandidate, synthesis: unknown): { category: keyof typeof T.categories; item: EvidenceItem }[] {
  const list = (v: unknown) => (Array.isArray(v) ? (v.filter((x) => x && typeof x === "object") as EvidenceItem[]) : []);
  const variantParent = !!c.v5Variant;
  const scores = c.scores as { evidence?: unknown } | undefined;
  const projection = c.projection as { evidence?: unknown } | undefined;
  return [
    ...list(c.hardRuleEvidence).map((item) => ({ category: "hard" as const, item })),
    ...(variantParent ? [] : list(scores?.evidence).map((item) => ({ category: "score" as const, item }))),
    ...(variantParent ? [] : list(projection?.evidence).map((item) => ({ category: "projection" as const, item }))),
    // The multi-timeframe evidence belongs to the synthesis's primary candidate only.
    ...(synthesis && typeof synthesis === "object" && (synthesis as { primaryCandidateId?: unknown }).primaryCandidateId === c.id
      ? list((synthesis as { evidence?: unknown }).evidence).map((item) => ({ category: "synthesis" as const, item }))
      : []),
  ];
}

function RulesTab(p: WaveAnalyzerPanelProps) {
  const c = viewedCandidate(p.display);
  if (!c) return <p className="text-muted-foreground">{T.noCandidate}</p>;
  const a = p.candidateActions;
  const S = T.sections;
  return (
    <div className="flex flex-col gap-2">
      {isCombination({ id: c.id, patternType: c.patternType ?? "", kind: c.kind as string | undefined }) && <p className="text-xs">{S.combinationNote}</p>}
      {!!c.v5Variant && <p className="text-xs">{S.variantRulesNote}</p>}
      {p.display.status === "constraintConflict" && (
        <section data-wave-conflict-details className="rounded border border-destructive/40 p-2 text-xs">
          <h3 className="font-medium">{S.conflictDetails}</h3>
          <ConflictList {...p} />
          <div className="mt-1 flex gap-2">
            <HistoryButtons p={p} undo={S.undoWave} redo={S.redoWave} />
          </div>
        </section>
      )}
      <section className="flex flex-wrap items-center gap-2 rounded border border-border p-2 text-xs">
        <span className="font-medium">{S.candidateConstraints}</span>
        <span>
          {patternName(c.patternType ?? "")} · {directionText(c.direction)}
        </span>
        {a?.lockPattern && (
          <button type="button" className="rounded border border-border px-1.5" onClick={() => a.lockPattern?.(c.id)}>
            {T.lockPattern}
          </button>
        )}
        {a?.lockDirection && (c.direction === "up" || c.direction === "down") && (
          <button type="button" className="rounded border border-border px-1.5" onClick={() => a.lockDirection?.(c.id)}>
            {T.lockDirection}
          </button>
        )}
      </section>
    <ul className="flex flex-col gap-1.5" data-wave-rules={c.id}>
      {evidenceRows(c, p.display.analysis?.synthesis).map(({ category, item }, i) => {
        const status = item.status ?? "";
        return (
          <li key={i} data-rule-id={item.registryId ?? ""} data-tone={statusTone(status)} className="min-w-0 rounded border border-border p-2 text-xs [overflow-wrap:anywhere]">
            <span className="font-mono">{item.registryId ? item.registryId.slice(0, 256) : (item.messageKey ?? "—").slice(0, 200)}</span>
            <span className="ml-2 rounded bg-muted px-1">{T.categories[category]}</span>
            <span className="ml-2">{statusWord(status)}</span>
            <p className="mt-1 text-sm">{ruleText(item.registryId, item.messageKey, status)}</p>
            <p className="text-muted-foreground" data-wave-rule-values>
              {T.ruleActual} {formatValue(item.actual)} · {T.ruleExpected} {formatValue(item.expected)}
            </p>
            <p className="font-mono text-muted-foreground" data-wave-rule-pivots>
              {T.rulePivots} {involvedPivots(item)}
            </p>
          </li>
        );
      })}
    </ul>
    </div>
  );
}

function TeachingTab(p: WaveAnalyzerPanelProps) {
  const t = p.teaching;
  const a = p.teachingActions ?? {};
  if (!t) return null;
  const s = t.state;
  const line = teachingStatusLine(t.enabled, s);
  const viewed = viewedCandidate(p.display);
  const exercises = offeredExercises(p.ruleSet, !!viewed && isCombination({ id: viewed.id, patternType: viewed.patternType ?? "", kind: viewed.kind as string | undefined }));
  const f = s.feedback;
  const field = s.exercise === "degree" ? "relativeDegreeAnswer" : s.exercise === "invalidation" ? "invalidationPriceAnswer" : s.exercise === "target" ? "targetPriceAnswer" : null;
  return (
    <div className="flex flex-col gap-2" data-wave-teaching>
      <label className="flex items-center gap-2">
        {T.teaching.mode}
        <input type="checkbox" role="switch" checked={t.enabled} disabled={!a.setEnabled} onChange={(e) => a.setEnabled?.(e.target.checked)} />
        <span className="text-xs">{t.enabled ? T.teaching.on : T.teaching.off}</span>
      </label>
      <label className="flex items-center gap-2">
        {T.teaching.exercise}
        <select value={s.exercise} disabled={!a.setExercise} onChange={(e) => a.setExercise?.(e.target.value)}>
          {exercises.map((x) => (
            <option key={x} value={x}>
              {T.teaching.exercises[x]}
            </option>
          ))}
        </select>
      </label>
      <label className="flex items-center gap-2">
        {T.teaching.hintLevel}
        <select value={s.hintLevel} disabled={!a.setHintLevel} onChange={(e) => a.setHintLevel?.(e.target.value)}>
          {HINT_LEVELS.map((x) => (
            <option key={x} value={x}>
              {T.teaching.hintLevels[x]}
            </option>
          ))}
        </select>
      </label>
      <p className="text-xs text-muted-foreground">{T.teaching.notice}</p>
      {p.ruleSet === "classic-v4" && <p className="text-xs">{T.teaching.v4Note}</p>}
      {p.ruleSet === "classic-v5" && <p className="text-xs">{T.teaching.v5Note}</p>}
      {t.enabled && (
        <>
          <p className="text-xs">
            {T.teaching.source}: {t.answerSourceLabel ?? T.teaching.sourceNone}
          </p>
          {field && (
            <label className="flex flex-col gap-1 text-xs">
              {field === "relativeDegreeAnswer" ? T.teaching.degree : field === "invalidationPriceAnswer" ? T.teaching.invalidation : T.teaching.target}
              <DraftInput key={field} field={field} value={t.draft[field]} onChange={a.setDraft} />
            </label>
          )}
          <button
            type="button"
            data-wave-submit
            disabled={!t.canSubmit || s.status === "submitting" || !a.submit}
            title={t.canSubmit ? undefined : T.teaching.cannotSubmit}
            className="rounded bg-primary px-2 py-1 text-primary-foreground disabled:opacity-50"
            onClick={a.submit}
          >
            {s.status === "submitting" ? T.teaching.submitting : T.teaching.submit}
          </button>
        </>
      )}
      {f && s.graded && (
        <>
          <p data-wave-graded={s.graded.cursorIndex} className="border-t border-border pt-2 text-xs">
            {T.teaching.graded(s.graded.label ?? T.teaching.sourceNone, s.graded.cursorIndex, formatDeskTime(s.graded.cursorTimeMs))}
          </p>
          {!t.gradeIsOfShownAnswer && (
            <p data-wave-grade-earlier role="note" className="text-xs text-amber-600 dark:text-amber-400">
              {T.teaching.gradeOfEarlierAnswer}
            </p>
          )}
        </>
      )}
      <p data-wave-teaching-status data-tone={line.tone} className="font-medium">
        {line.text}
        {line.detail ? `：${line.detail}` : ""}
      </p>
      {f && f.disclosure.rules && (
        <div>
          <p className="font-medium">{T.teaching.rulesTitle}</p>
          {f.ruleFeedbackIds.length === 0 ? <p className="text-xs">{T.teaching.noRuleFailures}</p> : <p className="font-mono text-xs">{f.ruleFeedbackIds.join(" · ")}</p>}
          <ul className="text-xs">
            {f.findings.map((x, i) => (
              <li key={i}>{ruleText(x.registryId, x.messageKey, x.status)}</li>
            ))}
          </ul>
        </div>
      )}
      {f && (
        <div data-wave-scores>
          <p className="font-medium">{T.teaching.scoresTitle}</p>
          <ul className="grid grid-cols-2 text-xs">
            {Object.entries(f.scores).map(([axis, v]) => (
              <li key={axis}>
                {T.teaching.axes[axis] ?? axis} {v}
              </li>
            ))}
          </ul>
        </div>
      )}
      {f?.disclosure.guidance && <p className="text-xs">{T.teaching.anchorsChecked(f.normalizedAnchors.length)}</p>}
      {f?.disclosure.candidates && (
        <p className="text-xs">{f.matchedCandidateIds.length ? `${T.teaching.matchedTitle}: ${f.matchedCandidateIds.join(" · ")}` : T.teaching.noMatch}</p>
      )}
      {f?.disclosure.explanation && f.warnings.length > 0 && <p className="text-xs">{T.teaching.warnings(f.warnings.length)}</p>}
    </div>
  );
}

function DraftInput(props: { field: DraftField; value: number | null; onChange?(field: DraftField, v: number | null): void }) {
  const [text, setText] = useState(props.value === null ? "" : String(props.value));
  return (
    <input
      inputMode="decimal"
      data-wave-draft={props.field}
      className="rounded border border-border bg-background px-2 py-1"
      placeholder={props.field === "relativeDegreeAnswer" ? T.teaching.degreePlaceholder : T.teaching.pricePlaceholder}
      value={text}
      disabled={!props.onChange}
      onChange={(e) => {
        setText(e.target.value);
        props.onChange?.(props.field, parseDraftInput(props.field, e.target.value));
      }}
    />
  );
}

const revisionOf = (r: unknown) => {
  const rev = (r as { revision?: unknown } | null)?.revision;
  return typeof rev === "number" ? rev : null;
};

/** The second line of a stored checkpoint: its count's anchors and parts, agreement across timeframes, scores and levels. */
function checkpointDetails(c: WaveCheckpoint): string {
  const ctx = c.candidateContext;
  const parts = [
    ctx?.anchors.length ? ctx.anchors.map((a) => anchorLabel(a.label)).join("–") : "",
    ctx?.components.length ? ctx.components.map((x) => `${x.role.toUpperCase()}·${patternName(x.patternType)}`).join(" / ") : "",
    `${T.checkpointAlignment[c.alignment] ?? c.alignment} / ${T.checkpointCoverage[c.coverage] ?? c.coverage}`,
    ctx?.v5Variant ? T.checkpointV5Hidden : `${T.fit} ${one(c.fitScore)} · ${T.stability} ${one(c.stabilityScore)}`,
    c.target ? `${T.checkpointTarget} ${c.target.low}–${c.target.high}` : "",
    c.invalidation ? `${T.checkpointInvalidation} ${c.invalidation.price}` : "",
  ];
  return parts.filter(Boolean).join(" · ");
}

function HistoryTab(p: WaveAnalyzerPanelProps) {
  const items = [...(p.checkpoints?.items ?? [])].sort((a, b) => b.timeMs - a.timeMs || b.cursorIndex - a.cursorIndex || (a.id < b.id ? 1 : -1)).slice(0, 64);
  const events = [...p.history.events].reverse().slice(0, 64);
  return (
    <div className="flex flex-col gap-3">
      <section>
        <h3 className="font-medium">
          {T.checkpointsTitle} <span className="text-xs font-normal text-muted-foreground">{T.checkpointCaption(items.length, revisionOf(p.checkpoints))}</span>
        </h3>
        {items.length === 0 ? (
          <p className="text-xs text-muted-foreground">{T.checkpointsEmpty}</p>
        ) : (
          <ul className="text-xs">
            {items.map((c) => {
              const when = new Date(c.timeMs).toLocaleString("zh-CN", { hour12: false });
              return (
                <li key={c.id}>
                  <button
                    type="button"
                    data-wave-checkpoint={c.id}
                    className="w-full text-left"
                    aria-label={T.gotoCheckpoint(T.checkpointTriggers[c.trigger] ?? c.trigger, when)}
                    disabled={!p.onNavigateCheckpoint}
                    onClick={() => p.onNavigateCheckpoint?.(c.id)}
                  >
                    {T.checkpointTriggers[c.trigger] ?? c.trigger} · {when} · {T.checkpointCurrent} {c.currentWaveLabel ?? "—"} · {T.checkpointParent} {c.parentWaveLabel ?? "—"}
                    {c.pinned && (
                      <>
                        {" · "}
                        <span className="rounded bg-muted px-1">{T.checkpointPinned}</span>
                      </>
                    )}
                  </button>
                  <span className="block text-muted-foreground">{checkpointDetails(c)}</span>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <section>
        <h3 className="font-medium">
          {T.eventsTitle} <span className="text-xs font-normal text-muted-foreground">{T.eventsCaption(events.length)}</span>
        </h3>
        {events.length === 0 ? (
          <p className="text-xs text-muted-foreground">{T.eventsEmpty}</p>
        ) : (
          <ul className="text-xs">
            {events.map((e) => {
              // Only events about a candidate lead back to one.
              const selectable = !!e.candidateId && !!p.candidateActions && (e.type.startsWith("candidate_") || e.type === "user_selected_candidate");
              return (
                <li key={e.sequence}>
                  <button type="button" data-wave-event={e.type} disabled={!selectable} className="w-full text-left" onClick={() => e.candidateId && p.candidateActions?.select(e.candidateId)}>
                    {T.events[e.type] ?? e.type} · {clock(e.emittedAtMs)} · <span className="font-mono">{shortId(e.candidateId ?? "—")}</span> · {e.pivotIds.length}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}
