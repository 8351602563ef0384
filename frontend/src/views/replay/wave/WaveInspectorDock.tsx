// The chart area with the wave analyzer beside it: docked when the area is
// wide, floating over the chart when space is short, a slim strip that opens
// it when collapsed, and nothing while it lives in its own window.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { waveTexts as T } from "../../../i18n/wave";
import type { DeskState } from "../../../desk/deskStore";
import { useWaveView } from "../../../desk/deskInstance";
import { WaveAnalyzerPanel } from "./WaveAnalyzerPanel";
import { deskWaveInspector, useWaveInspector } from "../../../desk/wave/inspectorInstance";
import { panelLayout } from "../../../desk/wave/panelPrefs";
import { answerSourceLabel } from "../../../desk/wave/waveInspector";
import { viewedCandidate } from "../../../desk/wave/panelSections";
import { normalizeWaveSettings } from "../../../desk/wave/waveSettings";

export function WaveChartDock({ state, children }: { state: DeskState; children: ReactNode }) {
  const area = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const ui = useWaveInspector();
  const view = useWaveView();
  const settings = useMemo(() => normalizeWaveSettings(state.keptUi.wave), [state.keptUi.wave]);
  const inspector = deskWaveInspector();
  const layout = panelLayout(width, settings.displayEnabled && !ui.prefs.collapsed, ui.prefs.detached);
  const viewed = viewedCandidate(view.display);
  const shown = layout === "docked" || layout === "overlay";
  const timeframe = state.viewTimeframe;
  // The desk state changes with every tick; the panel only follows what it shows (the timeframe
  // decides whether the answer on screen can be submitted).
  const panel = useMemo(
    () =>
      shown ? (
        <WaveAnalyzerPanel
          id="wave-inspector"
          layout={layout}
          display={view.display}
          ruleSet={settings.ruleset}
          onRuleSet={(r) => inspector.setRuleset(r)}
          structureMode={settings.display.structureMode}
          onStructureMode={(m) => inspector.setStructureMode(m)}
          activeTab={ui.prefs.activeTab}
          onTab={(tab) => inspector.setTab(tab)}
          pinnedLineageId={settings.constraints.pinnedCandidate?.lineageId ?? null}
          candidateActions={{
            hover: inspector.hover,
            select: inspector.select,
            compare: inspector.compare,
            pin: (id) => inspector.pin(id),
            unpin: () => inspector.unpin(),
            lockPattern: (id) => inspector.lockPattern(id),
            lockDirection: (id) => inspector.lockDirection(id),
            pinV5Parent: (entryId) => inspector.pinV5Parent(entryId),
          }}
          projectionLayers={{ showChannels: settings.display.showChannels, showTimeWindows: settings.display.showTimeWindows, onToggle: (layer, on) => inspector.setDisplayLayer(layer, on) }}
          constraints={settings.constraints}
          onRemoveConstraint={(id) => inspector.removeConstraint(id)}
          canUndo={ui.canUndo}
          canRedo={ui.canRedo}
          onUndo={() => inspector.undo()}
          onRedo={() => inspector.redo()}
          history={view.history}
          checkpoints={settings.checkpoints}
          onNavigateCheckpoint={(id) => inspector.navigateCheckpoint(id)}
          teaching={{ enabled: settings.teaching.enabled, draft: ui.draft, canSubmit: inspector.answer() !== null, answerSourceLabel: answerSourceLabel(inspector.answerCandidate()), gradeIsOfShownAnswer: inspector.gradeIsOfShownAnswer(), state: ui.teaching }}
          teachingActions={{
            setEnabled: (on) => inspector.setTeachingEnabled(on),
            setExercise: (e) => inspector.setExercise(e),
            setHintLevel: (h) => inspector.setHintLevel(h),
            setDraft: (f, v) => inspector.setDraft(f, v),
            submit: () => void inspector.submit(),
          }}
          width={ui.prefs.dockWidth}
          onCommitWidth={(w) => inspector.commitWidth(w)}
          onCollapse={() => inspector.collapse()}
          onDetach={() => void inspector.detachPanel()}
        />
      ) : null,
    [shown, layout, view, settings, ui, inspector, viewed, timeframe],
  );
  return (
    <div ref={area} data-wave-chart-area={layout} className="relative flex min-h-0 min-w-0 flex-1">
      <div className="min-w-0 flex-1">{children}</div>
      {panel}
      {layout === "collapsed" && settings.displayEnabled && (
        <button
          type="button"
          data-wave-open
          title={T.openPanel}
          aria-label={T.openPanel}
          className="flex w-6 shrink-0 items-start justify-center border-l border-border bg-card pt-2 text-xs [writing-mode:vertical-rl] hover:bg-accent"
          onClick={() => inspector.openPanel()}
        >
          {T.title}
        </button>
      )}
    </div>
  );
}

