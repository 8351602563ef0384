// The replay desk: header, notice line, chart slot, order panel column and the
// training terminal.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { Loader2, PanelRightOpen } from "lucide-react";
import { Button } from "../../components/ui/Button";
import { subscribeCurrentRoute } from "../../lib/routes";
import { deskRouteReplace } from "../../desk/deskRoute";
import { useLang } from "../../i18n";
import { deskTexts } from "../../i18n/replay";
import { DeskHeader } from "./DeskHeader";
import { deskDrawings, deskSaver, deskWave, useWaveView, useWaveChart, deskStorage, noteShownBars, onIndicatorListOpen, replayDesk, setDeskRouteReplacer, useDeskState, useDrawingUi } from "../../desk/deskInstance";
import { DrawingToolbar } from "./chart/DrawingToolbar";
import { IndicatorDialog } from "./chart/IndicatorDialog";
import { roundTo } from "../../desk/chart/drawings";
import { chanCounts, chanDetails } from "../../desk/chart/chanLayers";
import { ChanInspector } from "./chart/ChanInspector";
import { chanInspector, indicatorWindow, storeStructureLayers, useChanInspector } from "../../desk/chart/deskAnalyses";
import { shownAnalyses, useShownAnalyses } from "../../desk/chart/shownAnalyses";
import { enabledStructureCount } from "./chart/StructureRows";
import { attachDetachedWindows, detachedWindows, openIndicatorList } from "../../desk/detached/detachedInstance";
import { normalizeStructureLayers, STRUCTURE_PRESETS, structureCounts } from "../../desk/chart/structureLayers";
import { normalizeWaveSettings } from "../../desk/wave/waveSettings";
import { WaveStatusChip } from "./wave/WaveStatusChip";
import { barsBehind } from "../../desk/wave/overlay/statusChip";
import type { WaveChart } from "../../desk/wave/waveChart";
import type { ChartMenuActions } from "../../desk/chart/chartMenu";
import { dragPreview } from "../../desk/trading/model";
import type { AccountOrder, TradingSnapshot } from "../../desk/deskPorts";
import {
  clampTerminalHeight,
  clampTradePanelWidth,
  readLayoutSizes,
  TERMINAL_COLLAPSED_HEIGHT,
  TERMINAL_DEFAULT_HEIGHT,
  TERMINAL_HEIGHT_KEY,
  TRADE_PANEL_COLLAPSED_WIDTH,
  TRADE_PANEL_DEFAULT_WIDTH,
  TRADE_PANEL_WIDTH_KEY,
  writeSize,
} from "../../desk/layoutPrefs";
import { ControlStrip, FloatingTransport } from "./ViewModes";
import { deskStatus, type DeskState } from "../../desk/deskStore";
import { formatDeskTime } from "../../desk/time";
import { isNum } from "../../desk/terminal/figures";
import { OrderColumn } from "./trading/OrderPanel";
import { tradingOps } from "../../desk/trading/tradingInstance";
import { TradingDialogs } from "./trading/TradingDialogs";
import { JournalDock, JournalSide } from "./journal/JournalDock";
import { ChartArea, type ChartAreaController } from "./chart/ChartArea";
import { BlindFrame, DeskPracticeMenu } from "./rules/DeskPractice";
import type { Bar } from "../../desk/chart/bars";
import type { ChartAccount } from "../../desk/chart/accountMarks";
import { shortcutHelp, useShortcutHelpOpen } from "../../desk/keys/shortcutHelp";
import { openFlag, useOpenFlag } from "../../desk/openFlag";
import { chartKeysOf, setKeyChart, useDeskKeys } from "./keys/useDeskKeys";
import { dataSelection, useDataSelection } from "../../desk/data/dataInstance";
import { FreePracticeCard, SnapshotCard } from "./data/EmptyDeskCards";
import { FullerBanner } from "./data/FullerBanner";
import { TradingTerminal } from "./terminal/TradingTerminal";
import { AnalysisDialog } from "./analysis/AnalysisDialog";
import { deskAnalysis } from "../../desk/deskInstance";
import { WaveChartDock } from "./wave/WaveInspectorDock";
import { attachWaveInspector } from "../../desk/wave/inspectorInstance";

import { CsvImport } from "./csvImport/CsvImport";
const JumpTimeDialog = lazy(() => import("./JumpTimeDialog"));
const ReplaySessionDialog = lazy(() => import("./ReplaySessionDialog"));
const ShortcutHelpModal = lazy(() => import("./keys/ShortcutHelpModal"));

const registerChartKeys = (controller: ChartAreaController | null) =>
  setKeyChart(controller ? { ...chartKeysOf(controller), closeSettings: chartSettings.close } : null, chartSettings.isOpen);

/**
 * The notice line and the busy mark. Over open data it floats over the top of the chart, below
 * the chart's own header, and lets the pointer through (its button aside): a notice that comes
 * and goes never moves the chart, not even under a drag. Without data it is a line of its own.
 */
function NoticeLine({ state, floating }: { state: DeskState; floating: boolean }) {
  const navigate = useNavigate();
  if (!state.notice && !state.busy) return null;
  return (
    <div
      data-notice-line={floating ? "floating" : "line"}
      className={
        floating
          ? "pointer-events-none absolute top-10 left-3 z-30 flex max-w-[60%] items-center gap-2 rounded-md border border-border bg-card/95 px-3 py-1 text-sm shadow-sm"
          : "flex min-h-8 items-center gap-2 border-b border-border px-3 text-sm"
      }
    >
      {state.notice && (
        <span data-notice className={state.notice.error ? "text-destructive" : "text-foreground"}>
          {state.notice.text}
        </span>
      )}
      {state.notice?.action === "viewImports" && (
        <Button tone="ghost" className="pointer-events-auto" onClick={() => navigate("/my-data")}>
          {deskTexts.viewImports}
        </Button>
      )}
      {state.busy && (
        <span data-busy className={`${floating ? "" : "ml-auto "}flex items-center gap-1 text-xs text-muted-foreground`}>
          <Loader2 size={13} className="animate-spin" />
          {deskTexts.busy}
        </span>
      )}
    </div>
  );
}

/**
 * Cursor time and the quote, shown at the end of the chart header: the live tick while playing,
 * else the account's last quote, the one a market order fills at after a step or a jump.
 */
function CursorReadout({ state }: { state: DeskState }) {
  const p = state.project!;
  const live = state.liveTick;
  const a = state.account;
  const quote = live ?? (a && isNum(a.lastBid) && isNum(a.lastAsk) && a.lastBid > 0 && a.lastAsk > 0 ? { bid: a.lastBid, ask: a.lastAsk } : null);
  return (
    <div
      data-cursor-readout
      className="ml-auto flex min-w-0 items-center gap-3 overflow-hidden font-mono text-xs whitespace-nowrap @max-[71rem]:flex-col @max-[71rem]:items-end @max-[71rem]:gap-0 @max-[71rem]:text-[11px] @max-[71rem]:leading-[14px] @max-[36rem]:hidden"
    >
      <span data-cursor-time>{formatDeskTime(live?.timeMs ?? state.cursorTimeMs)}</span>
      {quote && (
        <span data-live-quote>
          <span className="text-bear">{quote.bid.toFixed(p.digits)}</span> / <span className="text-bull">{quote.ask.toFixed(p.digits)}</span>
        </span>
      )}
    </div>
  );
}

/** The mounted chart's controller; the terminal's "定位" focuses the chart through it. */
const chartControl: { current: ChartAreaController | null } = { current: null };
const rememberChart = (controller: ChartAreaController | null) => {
  chartControl.current = controller;
  registerChartKeys(controller);
};

/**
 * The chart settings dialog's open state, kept by the desk: F8 from a chart-first
 * layout returns to the workbench, which mounts a new chart area that opens it.
 */
const chartSettings = openFlag();

const useStructureLayers = (state: DeskState) => useMemo(() => normalizeStructureLayers(state.keptUi.structureLayers), [state.keptUi.structureLayers]);

function DeskIndicatorDialog({ state }: { state: DeskState }) {
  const open = useOpenFlag(indicatorWindow);
  const d = deskDrawings();
  const layers = useStructureLayers(state);
  const shown = useShownAnalyses();
  const counts = useMemo(() => ({ ...structureCounts(shown.structures), ...chanCounts(layers, shown.chan, shown.chanMtf) }), [shown, layers]);
  const details = useMemo(() => chanDetails(layers, shown.chan, shown.chanMtf, state.keptUi.secondaryGranularity), [shown, layers, state.keptUi.secondaryGranularity]);
  const wave = useMemo(() => normalizeWaveSettings(state.keptUi.wave), [state.keptUi.wave]);
  const waveView = useWaveView();
  const waveRow = {
    on: wave.displayEnabled,
    ruleset: wave.ruleset,
    count: waveView.display.analysis?.primary?.candidates?.length ?? 0,
    status: waveView.display.status, onToggle: (on: boolean) => replayDesk().editWave({ type: "setDisplayEnabled", enabled: on }) };
  if (!open || !state.project) return null;
  return (
    <IndicatorDialog
      storage={deskStorage()}
      items={state.keptUi.indicators}
      count={state.keptUi.indicators.length + enabledStructureCount(layers) + (wave.displayEnabled ? 1 : 0)}
      onAdd={(r) => d.addIndicator(r)}
      onUpdate={(id, r) => d.updateIndicator(id, r)}
      onRemove={(id) => d.removeIndicator(id)}
      onToggle={(id) => d.toggleIndicator(id)}
      onCycleColor={(id) => d.cycleIndicatorColor(id)}
      structures={{ layers, counts, details, onChange: storeStructureLayers, onInspect: inspectChan, wave: waveRow }}
      onClose={indicatorWindow.close}
      onDetach={() => void detachedWindows().open("indicators")}
    />
  );
}

/** The library's inspect button: the inspector replaces the indicator window, without a focus target. */
function inspectChan() {
  indicatorWindow.close();
  chanInspector.open();
}

function DeskChanInspector({ state }: { state: DeskState }) {
  const ui = useChanInspector();
  const shown = useShownAnalyses();
  const layers = useStructureLayers(state);
  if (!ui.open || !state.project) return null;
  return (
    <ChanInspector
      response={shown.chan}
      mtfResponse={shown.chanMtf}
      variant={layers.chanlunVariant}
      digits={state.project.digits}
      focusTarget={ui.focusTarget}
      focusNonce={ui.focusNonce}
      onClose={chanInspector.close}
      storage={deskStorage()}
    />
  );
}

/** The wave entries of the chart's menu: the display switch, the panel, inspecting and locking a wave item. */
function waveMenuActions(chart: WaveChart, on: boolean): Partial<ChartMenuActions> {
  return {
    waveDisplayOn: on,
    onWaveDisplayChange: (enabled) => replayDesk().editWave({ type: "setDisplayEnabled", enabled }),
    onOpenWavePanel: () => chart.openPanel("candidates"),
    onWaveInspect: (hit) => chart.inspect(hit),
    waveLockActions: (hit) => chart.lockActions(hit),
  };
}

/** What the chart's right-click menu hands to the desk's drawing, alert, replay and trading parts. */
function deskMenuActions(state: DeskState): Partial<ChartMenuActions> {
  const desk = replayDesk();
  const d = deskDrawings();
  const trading = tradingOps(desk);
  const digits = state.project?.digits ?? 5;
  return {
    onChartOrderRequest: (side, kind, price) => void trading.placeAt(side, kind, price),
    onAddHorizontalLine: (price) => d.addHorizontalLine(price),
    onAddPriceAlert: (price) => {
      desk.rules.addAlert(roundTo(price, digits));
      deskAnalysis().show("alerts");
    },
    onAddIndicatorPreset: (id) => d.addPreset(id),
    onAddStructurePreset: (id) => {
      const preset = STRUCTURE_PRESETS.find((p) => p.id === id);
      if (preset) storeStructureLayers(preset.apply(normalizeStructureLayers(state.keptUi.structureLayers)));
    },
    onRemoveLastShape: () => d.removeLast(),
    onClearShapes: () => d.clear(),
    onJumpToBar: (bar) => void desk.jumpToTime(bar.timeMs),
    onStartReplayAtBar: (bar) =>
      void desk.jumpToTime(bar.timeMs).then(() => {
        if (!desk.getState().playState?.playing) return desk.playPause();
      }),
    onMarkBar: (bar) => {
      d.markBar(bar.timeMs);
      deskAnalysis().show("annotations");
    },
    onCommitShapeUpdate: (shape) => d.commit(shape),
    onDuplicateShape: (shape) => d.duplicate(shape),
    onRemoveShape: (shape) => d.remove(shape.id),
    onOrderPriceChange: (order, price) => void trading.requestPriceChange(order.id, price),
    onExecuteOrderMarket: (order) => void trading.executeAtMarket(order.id),
    onCancelOrder: (order) => void trading.cancelOrder(order.id),
    onClosePosition: (p) => void trading.closePosition(p.id),
    onCloseHalfPosition: (p) => void trading.closeHalf(p.id),
    onReplacePositionSL: (p, price) => void trading.replaceStopLoss(p.id, price),
    onReplacePositionTP: (p, price) => void trading.replaceTakeProfit(p.id, price),
    onBreakevenPosition: (p) => void trading.breakEven(p.id),
    onReversePosition: (p) => void trading.reverse(p.volume, p.id),
    onDeleteProtectionOrders: () => void trading.deleteProtection(),
  };
}

function DeskChart({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const p = state.project!;
  const timeframe = state.viewTimeframe === "tick" ? state.baseTimeframe : state.viewTimeframe;
  // Trade markers: kept with the project; the practice menu switches them.
  const markers = state.showTradeMarkers;
  const setMarkers = (on: boolean) => desk.setShowTradeMarkers(on);
  const quote = useMemo(() => {
    const bid = state.liveTick?.bid ?? state.account?.lastBid;
    const ask = state.liveTick?.ask ?? state.account?.lastAsk;
    return typeof bid === "number" && typeof ask === "number" ? { bid, ask } : null;
  }, [state.liveTick, state.account]);
  const projectId = p.id;
  const onBars = useCallback(
    (bars: readonly Bar[]) => {
      noteShownBars(bars);
      dataSelection().noteBars(projectId, bars);
    },
    [projectId],
  );
  const settingsOpen = useOpenFlag(chartSettings);
  const drawings = deskDrawings();
  const ui = useDrawingUi();
  const shapes = state.keptUi.shapes;
  const editableIds = useMemo(() => new Set(shapes.map((s) => s.id)), [shapes]);
  const entries = state.keptUi.indicators;
  const layers = useStructureLayers(state);
  const waveSettings = useMemo(() => normalizeWaveSettings(state.keptUi.wave), [state.keptUi.wave]);
  const waveView = useWaveView();
  const waveChart = useWaveChart();
  useEffect(() => () => waveChart.cancelDrag(), [waveChart]);
  useEffect(() => waveChart.followContext(waveView, waveSettings), [waveChart, waveView, waveSettings, projectId]);
  const shownWave = waveView.display.analysis;
  const waveBehind =
    shownWave && shownWave.mapping.requestedPrimary === state.viewTimeframe
      ? barsBehind(shownWave.context.cursorTimeMs, state.liveTick?.timeMs ?? state.cursorTimeMs, state.viewTimeframe)
      : 0;
  return (
    <ChartArea
      project={p}
      cursor={state.playState?.cursor ?? 0}
      playing={!!state.playState?.playing}
      timeframe={timeframe}
      onTimeframeChange={(tf) => desk.chooseTimeframe(tf)}
      session={state.session}
      reloadKey={state.historyReload}
      jumpKey={state.cursorJumps}
      advanceMode={state.advanceMode}
      tickView={state.viewTimeframe === "tick"}
      onTickViewChange={state.tickTraceEnabled ? (on) => desk.setTickView(on) : undefined}
      onAdvanceModeChange={(mode) => void desk.setAdvanceMode(mode)}
      timeField={state.jumpInput}
      onTimeFieldSubmit={(text) => void desk.submitSeekBox(text)}
      account={state.account as ChartAccount | null}
      quote={quote}
      busy={state.busy}
      onNotice={(text) => desk.setNotice(text)}
      onJumpToTime={(ms) => void desk.jumpToTime(ms)}
      headerStart={
        <>
          <DrawingToolbar
            tool={ui.tool}
            color={ui.color}
            canUndo={ui.undo.length > 0}
            canRedo={ui.redo.length > 0}
            onToolChange={(tool) => drawings.setTool(tool)}
            onColorChange={(c) => drawings.setColor(c)}
            onUndo={() => drawings.undo()}
            onRedo={() => drawings.redo()}
            onRemoveLast={() => drawings.removeLast()}
            onClear={() => drawings.clear()}
          />
          {waveSettings.displayEnabled && <WaveStatusChip view={waveView} settings={waveSettings} behindBars={waveBehind} onOpen={() => waveChart.openPanel("candidates")} />}
          <DeskPracticeMenu state={state} tradeMarkers={markers} onTradeMarkersChange={setMarkers} />
        </>
      }
      drawing={{
        shapes,
        editableIds,
        tool: ui.tool,
        color: ui.color,
        onToolChange: (tool) => drawings.setTool(tool),
        onCreateShape: (shape) => drawings.create(shape),
        onUpdateShape: (shape) => drawings.liveUpdate(shape),
        onShapeEditEnd: (start, final) => drawings.endEdit(start, final),
        orderDragPreview: (order, price) => dragPreview(state.account as TradingSnapshot | null, order as AccountOrder, price, p.digits),
      }}
      menuActions={{ ...deskMenuActions(state), ...waveMenuActions(waveChart, waveSettings.displayEnabled) }}
      wave={waveChart.chartInput(waveView, waveSettings)}
      indicators={{
        entries,
        onToggle: (id) => drawings.toggleIndicator(id),
        onRemove: (id) => drawings.removeIndicator(id),
        onOpenList: () => drawings.openIndicatorList(),
      }}
      structures={{ layers, onResult: shownAnalyses.setStructures, onChanResult: shownAnalyses.setChan, onHypothesisActivate: chanInspector.focusHypothesis }}
      secondaryTimeframe={state.keptUi.secondaryGranularity}
      onSecondaryTimeframeChange={(tf) => desk.setSecondaryTimeframe(tf)}
      tradeMarkersOn={markers}
      onTradeMarkersChange={setMarkers}
      onBars={onBars}
      headerEnd={<CursorReadout state={state} />}
      onReady={rememberChart}
      settingsOpen={settingsOpen}
      onSettingsOpenChange={chartSettings.set}
    />
  );
}

/**
 * The empty desk says what is true: the last picture only at start, before any data
 * opened in this page (after closing data nothing is being restored), else the
 * free-practice card. Both offer the sample.
 */
function EmptyDesk({ state }: { state: DeskState }) {
  const { snapshot } = useDataSelection();
  if (snapshot && state.startupSnapshotOffered) return <SnapshotCard state={state} snapshot={snapshot} />;
  if (state.restoring) {
    return (
      <div data-restoring className="m-auto max-w-md rounded-lg border border-border bg-card p-6 text-center">
        <Loader2 className="mx-auto mb-2 animate-spin text-primary" />
        <div className="font-semibold">{deskTexts.restoringTitle}</div>
        <p className="mt-1 text-sm text-muted-foreground">{deskTexts.restoringBody}</p>
      </div>
    );
  }
  return <FreePracticeCard state={state} />;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/** A drag handle between two parts of the desk; double click resets. */
function Splitter(props: { axis: "x" | "y"; onStart: () => void; onDrag: (delta: number) => void; onEnd: () => void; onReset: () => void; name: string }) {
  const { axis, onStart, onDrag, onEnd, onReset, name } = props;
  const start = (e: ReactPointerEvent) => {
    e.preventDefault();
    onStart();
    const origin = axis === "x" ? e.clientX : e.clientY;
    const move = (ev: PointerEvent) => onDrag((axis === "x" ? ev.clientX : ev.clientY) - origin);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      onEnd();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      data-splitter={name}
      title={deskTexts.resizeHint}
      onPointerDown={start}
      onDoubleClick={onReset}
      className={`shrink-0 bg-border/60 hover:bg-primary/40 ${axis === "x" ? "w-1 cursor-col-resize" : "h-1 cursor-row-resize"}`}
    />
  );
}

type SizeKey = typeof TRADE_PANEL_WIDTH_KEY | typeof TERMINAL_HEIGHT_KEY;

/**
 * One stored size of the desk (the order panel's width, the terminal's height):
 * re-clamped when the window resizes, written when a drag ends or on reset.
 * Both grow towards the chart, so dragging left or up makes them larger.
 */
function useDeskSize(key: SizeKey, fallback: number, clampSize: (px: number, view: { width: number; height: number }) => number, initial: number) {
  const storage = deskStorage();
  const [size, setSize] = useState(initial);
  const current = useRef(size);
  current.current = size;
  const base = useRef(size);
  useEffect(() => {
    const onResize = () => setSize((px) => clampSize(px, viewport()));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [clampSize]);
  const splitter = {
    onStart: () => (base.current = current.current),
    onDrag: (delta: number) => setSize(clampSize(base.current - delta, viewport())),
    onEnd: () => writeSize(storage, key, current.current),
    onReset: () => {
      writeSize(storage, key, fallback);
      setSize(clampSize(fallback, viewport()));
    },
  };
  return [size, splitter] as const;
}

/** The open desk: chart, order panel and terminal in the workbench; the chart alone otherwise. */
function DeskBody({ state }: { state: DeskState }) {
  const storage = deskStorage();
  const desk = replayDesk();
  const [initial] = useState(() => readLayoutSizes(storage, viewport()));
  const [panelWidth, panelSplitter] = useDeskSize(TRADE_PANEL_WIDTH_KEY, TRADE_PANEL_DEFAULT_WIDTH, clampTradePanelWidth, initial.tradePanelWidth);
  const [terminalSize, terminalSplitter] = useDeskSize(TERMINAL_HEIGHT_KEY, TERMINAL_DEFAULT_HEIGHT, clampTerminalHeight, initial.terminalHeight);
  const setPanelCollapsed = (collapsed: boolean) => desk.setTradePanelCollapsed(collapsed);
  if (state.viewMode !== "workbench") {
    return (
      <div className="relative flex min-h-[420px] flex-1 flex-col">
        <div className="min-h-0 flex-1 pb-12">
          <DeskChart state={state} />
        </div>
        <ControlStrip state={state} trading={tradingOps(desk)} />
        <FloatingTransport state={state} storage={storage} />
      </div>
    );
  }
  const terminalHeight = state.terminalCollapsed ? TERMINAL_COLLAPSED_HEIGHT : terminalSize;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex min-h-[300px] flex-1">
        <WaveChartDock state={state}>
          <DeskChart state={state} />
        </WaveChartDock>
        {state.tradePanelCollapsed ? (
          <aside data-trade-panel="collapsed" style={{ width: TRADE_PANEL_COLLAPSED_WIDTH }} className="flex shrink-0 flex-col items-center border-l border-border bg-card pt-2">
            <Button tone="ghost" data-expand-trade-panel title={deskTexts.expandTradePanel} onClick={() => setPanelCollapsed(false)}>
              <PanelRightOpen size={16} />
            </Button>
          </aside>
        ) : (
          <>
            <Splitter axis="x" name="trade-panel" {...panelSplitter} />
            <aside data-trade-panel="open" style={{ width: panelWidth }} className="shrink-0 overflow-y-auto border-l border-border bg-card">
              <BlindFrame blind={state.practice.blindMode}>
                <OrderColumn state={state} onCollapse={() => setPanelCollapsed(true)} />
              </BlindFrame>
            </aside>
          </>
        )}
      </div>
      {!state.terminalCollapsed && (
        <Splitter axis="y" name="terminal" {...terminalSplitter} />
      )}
      <div data-terminal style={{ height: terminalHeight }} className="shrink-0 overflow-hidden border-t border-border bg-muted/40">
        <TradingTerminal
          state={state}
          account={desk.account}
          trading={tradingOps(desk)}
          locate={(timeMs) => void chartControl.current?.locateTime(timeMs)}
          onTab={(tab) => desk.setTerminalTab(tab)}
          onToggle={() => desk.setTerminalCollapsed(!state.terminalCollapsed)}
        />
      </div>
    </div>
  );
}

export function ReplayDesk() {
  // every view of the desk reads its texts while rendering: re-render them all when the language changes
  useLang();
  const state = useDeskState();
  const desk = replayDesk();
  const navigate = useNavigate();
  const { pathname, search } = useLocation();

  useEffect(() => {
    setDeskRouteReplacer(deskRouteReplace(navigate, () => window.location.pathname));
  }, [navigate]);
  useEffect(() => desk.attach(), [desk]);
  useEffect(() => deskSaver().attach(), []);
  useEffect(() => deskWave().attach(), []);
  useEffect(() => attachWaveInspector(), []);
  useEffect(
    () =>
      onIndicatorListOpen(openIndicatorList),
    [],
  );
  useEffect(() => attachDetachedWindows(), []);
  // The indicator window belongs to the open file.
  const openProjectId = state.project?.id ?? null;
  useEffect(() => {
    if (openProjectId === null) {
      indicatorWindow.close();
      chanInspector.close();
    }
  }, [openProjectId]);
  useDeskKeys(!!state.project && pathname === "/replay");
  const shortcutsOpen = useShortcutHelpOpen();
  useEffect(() => dataSelection().attach(), []);
  useEffect(() => deskAnalysis().attach(), []);
  useEffect(() => {
    if (pathname === "/replay") desk.routeChanged(search);
  }, [desk, pathname, search]);
  useEffect(
    () =>
      subscribeCurrentRoute((route) => {
        if (route !== "/replay") void desk.leaveRoute();
      }),
    [desk],
  );

  return (
    <div data-view="Replay" data-desk-status={deskStatus(state)} data-restore-settled={state.restoreSettled || undefined} className="flex h-full min-h-0 w-full flex-col bg-background">
      <DeskHeader state={state} />
      {!state.project && <NoticeLine state={state} floating={false} />}
      <FullerBanner state={state} />
      {state.project ? (
        <div className="flex min-h-0 flex-1">
          <div className="relative flex min-w-0 flex-1 flex-col">
            <NoticeLine state={state} floating />
            <DeskBody state={state} />
          </div>
          <JournalSide state={state} />
        </div>
      ) : (
        <div className="flex min-h-0 flex-1 flex-col">
          <div className="flex min-h-0 flex-1">
            <div className="flex min-w-0 flex-1 overflow-auto p-4">
              <EmptyDesk state={state} />
            </div>
            {/* The order panel and the terminal say what they wait for even before any data is open. */}
            {!state.tradePanelCollapsed && (
              <aside data-trade-panel="empty" style={{ width: TRADE_PANEL_DEFAULT_WIDTH }} className="shrink-0 overflow-y-auto border-l border-border bg-card">
                <OrderColumn state={state} onCollapse={() => desk.setTradePanelCollapsed(true)} />
              </aside>
            )}
          </div>
          <div data-terminal="empty" style={{ height: state.terminalCollapsed ? TERMINAL_COLLAPSED_HEIGHT : TERMINAL_DEFAULT_HEIGHT }} className="shrink-0 overflow-hidden border-t border-border bg-muted/40">
            <TradingTerminal
              state={state}
              account={desk.account}
              trading={null}
              locate={() => {}}
              onTab={(tab) => desk.setTerminalTab(tab)}
              onToggle={() => desk.setTerminalCollapsed(!state.terminalCollapsed)}
            />
          </div>
        </div>
      )}
      <Suspense fallback={null}>
        {state.jumpDialogOpen && <JumpTimeDialog state={state} />}
        {state.sessionDialogOpen && <ReplaySessionDialog state={state} />}
        {shortcutsOpen && <ShortcutHelpModal onClose={shortcutHelp.close} />}
      </Suspense>
      <JournalDock state={state} />
      <AnalysisDialog state={state} locate={(timeMs) => void chartControl.current?.locateTime(timeMs)} />
      <TradingDialogs state={state} />
      <DeskIndicatorDialog state={state} />
      <DeskChanInspector state={state} />
      <CsvImport />
    </div>
  );
}
