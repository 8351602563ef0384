// The chart area of the replay desk: its header (split menu, timeframe menu,
// settings), one or two candle panes with the divider between them, the quick
// buttons and the chart settings dialog. The desk mounts it with the open
// project and the replay state. The bars come from the chart-data controller
// and the indicators, structures and Chan analyses from the analyses controller
// (both in desk/chartData); this component feeds them its inputs and draws.
//
// Props the desk passes (all plain data; callbacks optional):
//   project        the open data file {id, digits, tickCount, firstMs, lastMs, path}, or null
//   cursor         the replay cursor (tick index); playing: whether playback runs
//   timeframe      the main bar timeframe; onTimeframeChange when the user picks another
//   session        the replay session range {startMs, endMs, hideFuture, warmupBars}, or null
//   reloadKey      raise it after the cursor jumped (seek, jump, reset): the bars reload
//                  (while playing, in either advance mode, the main pane follows the newest bar)
//   jumpKey        raise it for a jump of the cursor (not a step): the panes show the cursor's bars
//   advanceMode    the desk's advance mode, shown and changed in the advance-mode menu
//   timeField      the desk's jump input, shown in the split menu's time field
//   account        the account snapshot (positions and orders for lines and markers)
//   quote          the latest {bid, ask} for the quote lines
//   subscribeTicks where played ticks come from (defaults to the tick-batch event)
//   onReady        receives the controller: locateTime, loadEarlier, command, openSettings
//   onBars         receives the main pane's bars whenever they change
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Activity, Settings2 } from "lucide-react";
import { t } from "../../../i18n";
import { useDarkPage } from "../../../lib/darkPage";
import { chartTexts } from "../../../i18n/chart";
import type { Bar, ReplaySessionRange } from "../../../desk/chart/bars";
import { CandleChart } from "./CandleChart";
import { ChartData, type ChartBackend, type ChartProject } from "../../../desk/chartData/chartData";
import { ChartAnalyses, chanAsks, liveOutputs } from "../../../desk/chartData/chartAnalyses";
import {
  commandBackend,
  commandChan,
  commandIndicators,
  commandStructures,
  tickBatchSubscriber,
  type ChanBackend,
  type IndicatorBackend,
  type StructureBackend,
  type TickSubscriber,
} from "../../../desk/chartData/commandBackends";
import {
  activeLayoutPreset,
  DIVIDER_PX,
  LAYOUT_PRESETS,
  PANE_HEADER_PX,
  themedChartColors,
  readChartPrefs,
  writeChartPrefs,
  type ChartPrefs,
} from "../../../desk/chart/chartPrefs";
import { positionLines, tradeMarkers, type ChartAccount } from "../../../desk/chart/accountMarks";
import { ChartSettingsDialog } from "./ChartSettingsDialog";
import { ChartHeaderContext, MenuButton, PaneHeader, TimeField, type MenuId } from "./ChartAreaParts";
import { useSplitPanes } from "./useSplitPanes";
import type { ChartAreaController, OverlayLine } from "../../../desk/chart/paneModel";
import { automaticSecondary, timeframeLabel, timeframeLength } from "../../../desk/chart/timeframes";
import { GRANULARITIES, isTickPackagePath, type Granularity } from "../../../desk/types";
import type { ChartDrawingInput } from "../../../desk/chart/drawingLayer";
import type { ChartWaveInput } from "../../../desk/wave/overlay/chartLayer";
import { chartMenu, type ChartMenuActions, type ChartMenuRequest } from "../../../desk/chart/chartMenu";
import { ChartContextMenu } from "./ChartContextMenu";
import { ToolHint } from "./DrawingToolbar";
import { indicatorOverlays, subCharts, type IndicatorEntry } from "../../../desk/chart/indicators";
import { IndicatorSubChart } from "./IndicatorSubChart";
import { TickView } from "./TickView";
import { subChartLayout } from "../../../desk/chart/subChart";
import { drawingTexts, indicatorTexts } from "../../../i18n/drawings";
import { formatDeskTime } from "../../../desk/time";
import { structureShapes, type StructureLayers, type StructureResult } from "../../../desk/chart/structureLayers";
import { chanShapes, type ChanAnalysis, type ChanMtfAnalysis } from "../../../desk/chart/chanLayers";

export type { ChartAreaController };

export type { ChanBackend, IndicatorBackend, IndicatorBatchArgs, StructureBackend, TickSubscriber } from "../../../desk/chartData/commandBackends";

export interface ChartAreaProps {
  project: ChartProject | null;
  cursor: number;
  playing: boolean;
  timeframe: Granularity;
  onTimeframeChange?: (tf: Granularity) => void;
  offeredTimeframes?: readonly Granularity[];
  session?: ReplaySessionRange | null;
  reloadKey?: number;
  jumpKey?: number;
  advanceMode?: "tick" | "bar";
  /** The tick view is shown instead of the main bars (advancing by bars is not offered). */
  tickView?: boolean;
  /** Entering (true) or leaving the tick view; without it the timeframe menu offers no tick view. */
  onTickViewChange?: (on: boolean) => void;
  onAdvanceModeChange?: (mode: "tick" | "bar") => void;
  /** The desk's jump input ("YYYY-MM-DD HH:mm:ss", UTC) and what submitting the time field does with its text. */
  timeField?: string;
  onTimeFieldSubmit?: (text: string) => void;
  secondaryTimeframe?: Granularity | null;
  onSecondaryTimeframeChange?: (tf: Granularity | null) => void;
  account?: ChartAccount | null;
  quote?: { bid: number; ask: number } | null;
  tradeMarkersOn?: boolean;
  onTradeMarkersChange?: (on: boolean) => void;
  busy?: boolean;
  /** Height of the chart body before it is measured. */
  height?: number;
  onJumpToTime?: (timeMs: number) => void;
  onNotice?: (text: string) => void;
  subscribeTicks?: TickSubscriber;
  onReady?: (controller: ChartAreaController | null) => void;
  onBars?: (bars: readonly Bar[]) => void;
  onOpenIndicators?: () => void;
  /** The settings dialog's open state when the desk keeps it (it outlives a remount of the area). */
  settingsOpen?: boolean;
  onSettingsOpenChange?: (open: boolean) => void;
  /** The desk's own header controls (drawing tools, practice menu, advance mode), placed first. */
  headerStart?: ReactNode;
  headerEnd?: ReactNode;
  backend?: ChartBackend;
  computeIndicators?: IndicatorBackend;
  /** The desk's drawing objects and tools on the main chart. */
  drawing?: Omit<ChartDrawingInput, "onContextMenu" | "onAnchorChange">;
  /** Waves over the main chart's candles, while the wave display is on. */
  wave?: ChartWaveInput;
  /** What the main chart's right-click menu hands to the desk (the chart fills in its own view entries). */
  menuActions?: Partial<ChartMenuActions>;
  /** The desk's indicator entries: computed here, drawn as overlays and sub-charts. */
  indicators?: IndicatorControl;
  /** The structure layers: computed here over the shown bars, drawn under the user's drawings. */
  structures?: StructureControl;
  computeStructures?: StructureBackend;
  computeChan?: ChanBackend;
}

export interface StructureControl {
  layers: StructureLayers;
  onResult?(result: StructureResult): void;
  /** The Chan engine's results (single and multi-timeframe), null while there are none. */
  onChanResult?(analysis: ChanAnalysis | null, mtf: ChanMtfAnalysis | null): void;
  /** A click on the current segment hypothesis line. */
  onHypothesisActivate?(): void;
}

export interface IndicatorControl {
  entries: readonly IndicatorEntry[];
  onToggle(id: number): void;
  onRemove(id: number): void;
  onOpenList(): void;
}

const NO_ENTRIES: readonly IndicatorEntry[] = [];
const NO_OVERLAYS: OverlayLine[] = [];

function emptyHint(project: ChartProject, tf: Granularity | "tick"): string {
  if (!isTickPackagePath(project.path)) return tf === "tick" ? chartTexts.tickEmpty : t("replay.chartEmpty");
  const range = project.tickCount > 0 ? `${formatDeskTime(project.firstMs)} → ${formatDeskTime(project.lastMs)}` : null;
  return chartTexts.emptyPackage(tf === "tick" ? chartTexts.tickWord : timeframeLabel(tf) + chartTexts.barsSuffix, range);
}

export function ChartArea(props: ChartAreaProps) {
  const offered = props.offeredTimeframes ?? GRANULARITIES;
  const [notice] = useState(() => ({ current: props.onNotice }));
  notice.current = props.onNotice;
  const data = useMemo(() => new ChartData(props.backend ?? commandBackend, (text) => notice.current?.(text)), [props.backend, notice]);
  useEffect(() => () => data.dispose(), [data]);
  const s = useSyncExternalStore(data.subscribe, data.snapshot);

  // Preferences: read once, written on every change.
  const [prefs, setPrefsState] = useState<ChartPrefs>(readChartPrefs);
  const paneColors = themedChartColors(prefs.colors, useDarkPage());
  const setPrefs = useCallback((p: ChartPrefs) => {
    setPrefsState(p);
    writeChartPrefs(p);
  }, []);
  const [markersOwn, setMarkersOwn] = useState(true);
  const markersOn = props.tradeMarkersOn ?? markersOwn;
  const setMarkersOn = (on: boolean) => (props.onTradeMarkersChange ? props.onTradeMarkersChange(on) : setMarkersOwn(on));

  // The secondary timeframe: the desk's when it passes one, else kept here.
  const [secondaryOwn, setSecondaryOwn] = useState<Granularity | null>(null);
  const secondary = props.secondaryTimeframe !== undefined ? props.secondaryTimeframe : secondaryOwn;
  const setSecondary = useCallback(
    (tf: Granularity | null) => (props.onSecondaryTimeframeChange ? props.onSecondaryTimeframeChange(tf) : setSecondaryOwn(tf)),
    [props],
  );
  // A secondary equal to the main timeframe or no longer offered gives way to the automatic choice.
  useEffect(() => {
    if (secondary && (secondary === props.timeframe || !offered.includes(secondary))) setSecondary(automaticSecondary(props.timeframe, offered));
  }, [secondary, props.timeframe, offered, setSecondary]);
  const shownSecondary = secondary && secondary !== props.timeframe ? secondary : null;

  const projectId = props.project?.id ?? null;
  useEffect(() => {
    data.update({
      project: props.project,
      timeframe: props.timeframe,
      secondary: shownSecondary,
      offered,
      cursor: props.cursor,
      playing: props.playing,
      session: props.session ?? null,
      reloadKey: props.reloadKey ?? 0,
      jumpKey: props.jumpKey ?? 0,
      tickView: !!props.tickView,
    });
  }, [data, props.project, props.timeframe, shownSecondary, offered, props.cursor, props.playing, props.session, props.reloadKey, props.jumpKey, props.tickView]);
  // Locating a time from the tick view first returns to the bars, then locates there.
  const tickViewNow = useRef({ on: !!props.tickView, leave: props.onTickViewChange });
  tickViewNow.current = { on: !!props.tickView, leave: props.onTickViewChange };
  const pendingLocate = useRef<number | null>(null);
  useEffect(() => {
    if (props.tickView || pendingLocate.current === null) return;
    const at = pendingLocate.current;
    pendingLocate.current = null;
    void data.locate(at);
  }, [data, props.tickView]);

  const subscribe = props.subscribeTicks ?? tickBatchSubscriber;
  const analyses = useMemo(() => new ChartAnalyses((text) => notice.current?.(text)), [notice]);
  useEffect(() => () => analyses.dispose(), [analyses]);
  useEffect(() => {
    if (projectId === null) return;
    return subscribe(projectId, (ticks) => {
      analyses.onTicks(ticks);
      data.onTicks(ticks);
    });
  }, [analyses, data, projectId, subscribe]);

  // Indicators, structure layers and the Chan system over the shown bars.
  const entries = props.indicators?.entries ?? NO_ENTRIES;
  const layers = props.structures?.layers ?? null;
  useEffect(() => {
    analyses.update({
      projectId,
      timeframe: props.timeframe,
      secondary: shownSecondary,
      bars: s.bars,
      window: s.window,
      playing: props.playing,
      reloadKey: props.reloadKey ?? 0,
      entries,
      layers,
      computeIndicators: props.computeIndicators ?? commandIndicators,
      computeStructures: props.computeStructures ?? commandStructures,
      computeChan: props.computeChan ?? commandChan,
    });
  });
  const a = useSyncExternalStore(analyses.subscribe, analyses.snapshot);
  const liveResults = useMemo(() => liveOutputs(entries, a.indicators), [entries, a.indicators]);
  const overlays = useMemo(() => {
    const lines = indicatorOverlays(entries, liveResults, s.bars.length);
    return lines.length ? lines : NO_OVERLAYS;
  }, [entries, liveResults, s.bars.length]);
  const charts = useMemo(() => subCharts(entries, liveResults, s.bars.length), [entries, liveResults, s.bars.length]);
  const structures = a.structures;
  const onStructures = props.structures?.onResult;
  useEffect(() => {
    onStructures?.(structures);
  }, [onStructures, structures]);
  // A Chan result counts only while its request is asked.
  const chanAsked = chanAsks(layers, projectId, props.timeframe, shownSecondary);
  const onChan = props.structures?.onChanResult;
  const liveChan = chanAsked.single ? a.chan : null;
  const liveChanMtf = chanAsked.mtf ? a.chanMtf : null;
  useEffect(() => {
    onChan?.(liveChan, liveChanMtf);
  }, [onChan, liveChan, liveChanMtf]);
  const digitsNow = props.project?.digits ?? 5;
  const layerShapes = useMemo(
    () => (layers ? [...structureShapes(layers, structures, digitsNow), ...chanShapes(layers, liveChan, digitsNow)] : []),
    [layers, structures, liveChan, digitsNow],
  );
  // The main pane's visible range, for the indicator sub-charts. While playing it moves with
  // every new bar; without sub-charts it is only kept, so the desk does not render again.
  const [visibleRange, setVisibleRange] = useState<{ from: number; to: number } | null>(null);
  const shownRange = useRef<{ from: number; to: number } | null>(null);
  const hasSubCharts = charts.length > 0;
  const hasSubChartsRef = useRef(hasSubCharts);
  hasSubChartsRef.current = hasSubCharts;
  const onVisibleRange = useCallback((r: { from: number; to: number } | null) => {
    shownRange.current = r;
    if (hasSubChartsRef.current) setVisibleRange(r);
  }, []);
  useEffect(() => {
    if (hasSubCharts) setVisibleRange(shownRange.current);
  }, [hasSubCharts]);

  // The right-click menu and the tool's anchor (for the hint).
  const [menuRequest, setMenuRequest] = useState<ChartMenuRequest | null>(null);
  const [anchored, setAnchored] = useState(false);
  const closeMenu = useCallback(() => setMenuRequest(null), []);

  const onBars = props.onBars;
  useEffect(() => {
    onBars?.(s.bars);
  }, [onBars, s.bars]);

  const [settingsOwn, setSettingsOwn] = useState(false);
  const settingsOpen = props.settingsOpen ?? settingsOwn;
  const settingsChange = props.onSettingsOpenChange;
  const setSettingsOpen = useCallback((open: boolean) => (settingsChange ? settingsChange(open) : setSettingsOwn(open)), [settingsChange]);
  const onReady = props.onReady;
  useEffect(() => {
    onReady?.({
      locateTime: async (ms) => {
        const view = tickViewNow.current;
        if (!view.on || !view.leave) return data.locate(ms);
        pendingLocate.current = ms;
        view.leave(false);
      },
      loadEarlier: () => data.loadEarlier(),
      command: (type, ms) => data.command(type, ms),
      openSettings: () => setSettingsOpen(true),
    });
    return () => onReady?.(null);
  }, [data, onReady, setSettingsOpen]);

  // Menus and split state.
  const [menu, setMenu] = useState<MenuId>(null);
  const { mode, setMode, dragging, bodyRef, heights, liveRatio, storeRatio, onDividerDown, onDividerKey } = useSplitPanes(props.height ?? 560, !!shownSecondary);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setMenu(null);
        setMode("both");
        setMenuRequest(null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  // A press outside the open menu's button and panel closes it (a press on another menu's
  // button then opens that one). Drawing popovers hang outside the header, so the test is
  // by the menu's mark, not by the header's box.
  useEffect(() => {
    if (!menu) return;
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target?.closest?.(`[data-header-menu="${menu}"]`)) setMenu(null);
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [menu]);

  // What the panes draw.
  const p = props.project;
  const advanceMode = props.advanceMode ?? "tick";
  const bars = s.bars;
  const [hover, setHover] = useState<{ timeMs: number; open: number; high: number; low: number; close: number } | null>(null);
  const legendBar = hover ? { ...hover, tickCount: 0 } : bars.length ? bars[bars.length - 1] : null;
  const markers = useMemo(() => (markersOn ? tradeMarkers(props.account, props.timeframe) : []), [markersOn, props.account, props.timeframe]);
  const lines = useMemo(() => positionLines(props.account, p?.digits ?? 5), [props.account, p?.digits]);
  const orders = props.account?.orders;
  const colorMode = prefs.candleRedUp ? "redUp" : "greenUp";
  const loadEarlier = useCallback(() => void data.loadEarlier(), [data]);
  const onHover = useCallback((b: typeof hover) => setHover(b), []);

  const len = timeframeLength(props.timeframe);
  const showStart = !!p && bars.length > 0 && bars[0].timeMs > p.firstMs + len;
  const showLatest = !!p && bars.length > 0 && bars[bars.length - 1].timeMs < p.lastMs - len;
  const primaryBodyHeight = Math.max(96, heights.primary - (shownSecondary ? PANE_HEADER_PX : 0));
  const layout = subChartLayout(primaryBodyHeight, charts.length);
  const primaryChartHeight = layout.main;
  const lastClose = bars.length ? bars[bars.length - 1].close : null;
  const ownShapes = props.drawing?.shapes;
  const shownShapes = useMemo(() => (layerShapes.length ? [...layerShapes, ...(ownShapes ?? [])] : (ownShapes ?? [])), [layerShapes, ownShapes]);
  const menuActions: ChartMenuActions = {
    digits: p?.digits ?? 5,
    lastClose,
    timeframe: props.timeframe,
    offeredTimeframes: offered,
    showVolume: prefs.volume,
    showGrid: prefs.grid,
    showTradeMarkers: markersOn,
    isEditable: (shape) => !!props.drawing?.editableIds.has(shape.id),
    onFit: () => data.command("fit"),
    onLatest: () => data.command("latest"),
    onShowTradeMarkersChange: setMarkersOn,
    onShowVolumeChange: (on) => setPrefs({ ...prefs, volume: on }),
    onShowGridChange: (on) => setPrefs({ ...prefs, grid: on }),
    onGranularityChange: (tf) => pickTimeframe(tf),
    onOpenChartSettings: () => setSettingsOpen(true),
    onToggleIndicatorLine: props.indicators?.onToggle,
    onRemoveIndicatorLine: props.indicators?.onRemove,
    onOpenIndicatorList: props.indicators?.onOpenList,
    prompt: (text, value) => window.prompt(text, value),
    ...props.menuActions,
  };
  const drawingInput: ChartDrawingInput | undefined = props.drawing && {
    onOrderPriceChange: menuActions.onOrderPriceChange,
    ...props.drawing,
    shapes: shownShapes,
    onContextMenu: setMenuRequest,
    onAnchorChange: setAnchored,
    onShapeAction: (shape) => {
      if (shape.actionId === "chan:current-segment-hypothesis") props.structures?.onHypothesisActivate?.();
    },
  };
  const hasBars = bars.length > 0;
  const header = useMemo(() => ({ menu, setMenu, hasBars }), [menu, hasBars]);
  const protectionsPending = !!orders?.some((o) => o.status === "pending" && o.linkedPosition != null);
  const secondaryChartHeight = Math.max(96, heights.secondary - PANE_HEADER_PX);
  // In the tick view the menus show the base timeframe: choosing it returns to its bars.
  const pickTimeframe = (tf: Granularity) => {
    setMenu(null);
    if (tf !== props.timeframe || props.tickView) props.onTimeframeChange?.(tf);
  };

  return (
    <div data-chart-area className="flex h-full min-h-0 flex-col bg-background">
      {/* Short of room the readout at the header's end stacks the time over the quote; then the
          indicator button drops its word, and last the drawing tools, colours and actions fold into
          one compact button. Each step comes before the readout would be cut, with the order panel
          open at the common screen widths. A header too narrow to hold the readout whole (the journal
          beside the chart on a small screen) leaves it out: the order panel still shows the quote. */}
      <div data-chart-header className="@container flex h-9 shrink-0 items-center gap-1 border-b border-border px-2">
        <ChartHeaderContext.Provider value={header}>{props.headerStart}</ChartHeaderContext.Provider>
        {props.indicators && (
          <button type="button" data-open-indicators title={indicatorTexts.openTitle} className="flex h-7 items-center gap-1 rounded px-2 text-xs hover:bg-accent" onClick={props.indicators.onOpenList}>
            <Activity size={13} />
            <span className="@max-[64rem]:hidden">{indicatorTexts.openButton}</span>
            {entries.length > 0 && <span className="rounded bg-primary/15 px-1 text-primary">{entries.length}</span>}
          </button>
        )}
        <MenuButton id="split" open={menu} setOpen={setMenu} label={chartTexts.splitMenu} title={chartTexts.splitMenuTitle}>
          <div className="mb-1 font-semibold">{chartTexts.splitHeading}</div>
          <label className="flex items-center gap-2">
            {chartTexts.splitTimeframe}
            <select
              data-secondary-select
              className="rounded border border-border bg-background px-1 py-0.5"
              value={shownSecondary ?? ""}
              onChange={(e) => setSecondary(e.target.value ? (e.target.value as Granularity) : null)}
            >
              <option value="">{chartTexts.closeSplit}</option>
              {offered.map((tf) => (
                <option key={tf} value={tf}>
                  {timeframeLabel(tf)}
                </option>
              ))}
            </select>
          </label>
          {shownSecondary && (
            <>
              <div className="mt-2 mb-1 text-muted-foreground">{chartTexts.layoutRatio}</div>
              <div className="flex gap-1">
                {LAYOUT_PRESETS.map((lp) => (
                  <button
                    key={lp.id}
                    type="button"
                    data-layout-preset={lp.id}
                    aria-pressed={activeLayoutPreset(liveRatio) === lp.id}
                    className={`rounded px-2 py-0.5 ${activeLayoutPreset(liveRatio) === lp.id ? "bg-primary text-primary-foreground" : "bg-muted"}`}
                    onClick={() => storeRatio(lp.ratio)}
                  >
                    {chartTexts.layoutPresets[lp.id]}
                  </button>
                ))}
              </div>
              <div className="mt-2 mb-1 text-muted-foreground">{chartTexts.displayMode}</div>
              <div className="flex gap-1">
                {(["secondary", "both", "primary"] as const).map((m) => (
                  <button
                    key={m}
                    type="button"
                    aria-pressed={mode === m}
                    className={`rounded px-2 py-0.5 ${mode === m ? "bg-primary text-primary-foreground" : "bg-muted"}`}
                    onClick={() => setMode(m)}
                  >
                    {chartTexts.displayModes[m]}
                  </button>
                ))}
              </div>
            </>
          )}
          {p && props.onTimeFieldSubmit && (
            <TimeField
              value={props.timeField ?? ""}
              firstMs={p.firstMs}
              lastMs={p.lastMs}
              disabled={props.busy}
              onSubmit={(text) => {
                setMenu(null);
                props.onTimeFieldSubmit?.(text);
              }}
            />
          )}
        </MenuButton>
        <MenuButton id="timeframe" open={menu} setOpen={setMenu} label={<span data-timeframe-label>{timeframeLabel(props.timeframe)}</span>}>
          <div className="grid grid-cols-3 gap-1">
            {offered.map((tf) => (
              <button
                key={tf}
                type="button"
                data-timeframe={tf}
                aria-pressed={tf === props.timeframe && !props.tickView}
                className={`rounded px-2 py-1 ${tf === props.timeframe && !props.tickView ? "bg-primary text-primary-foreground" : "hover:bg-accent"}`}
                onClick={() => pickTimeframe(tf)}
              >
                {timeframeLabel(tf)}
              </button>
            ))}
          </div>
          {props.onTickViewChange && (
            <button
              type="button"
              data-timeframe="tick"
              aria-pressed={!!props.tickView}
              className={`mt-1 w-full rounded px-2 py-1 ${props.tickView ? "bg-primary text-primary-foreground" : "hover:bg-accent"}`}
              onClick={() => {
                setMenu(null);
                if (!props.tickView) props.onTickViewChange?.(true);
              }}
            >
              {chartTexts.tickWord}
            </button>
          )}
        </MenuButton>
        {props.onAdvanceModeChange && (
          <MenuButton
            id="advance"
            open={menu}
            setOpen={setMenu}
            title={chartTexts.advanceMenuTitle}
            label={<span data-advance-label>{chartTexts.advanceModes[advanceMode][0]}</span>}
          >
            {(["bar", "tick"] as const).map((m) => {
              const disabled = m === "bar" && !!props.tickView;
              return (
                <button
                  key={m}
                  type="button"
                  data-advance-mode={m}
                  aria-pressed={advanceMode === m}
                  disabled={disabled}
                  title={disabled ? chartTexts.barModeInTickView : chartTexts.advanceModes[m][1]}
                  className={`block w-full rounded px-2 py-1 text-left disabled:opacity-50 ${advanceMode === m ? "bg-primary/12 text-primary" : "hover:bg-accent"}`}
                  onClick={() => {
                    setMenu(null);
                    props.onAdvanceModeChange?.(m);
                  }}
                >
                  <div className="font-medium">{chartTexts.advanceModes[m][0]}</div>
                  <div className="text-[11px] text-muted-foreground">{disabled ? chartTexts.barModeInTickView : chartTexts.advanceModes[m][1]}</div>
                </button>
              );
            })}
          </MenuButton>
        )}
        <button type="button" data-open-chart-settings title={chartTexts.settings} className="flex h-7 w-7 items-center justify-center rounded hover:bg-accent" onClick={() => setSettingsOpen(true)}>
          <Settings2 size={14} />
        </button>
        {props.headerEnd}
      </div>
      <div ref={bodyRef} data-chart-body className="relative flex min-h-0 flex-1 flex-col overflow-hidden">
        {shownSecondary && heights.secondary > 0 && (
          <div data-chart-pane="secondary" style={{ height: heights.secondary }} className="flex shrink-0 flex-col">
            <PaneHeader pane="secondary" title={chartTexts.secondaryTitle} timeframe={shownSecondary} mode={mode} onMode={setMode} onClose={() => setSecondary(null)} />
            <div className="relative min-h-0 flex-1">
              {p && (
                <CandleChart
                  paneId="secondary"
                  bars={s.secondaryBars}
                  digits={p.digits}
                  height={secondaryChartHeight}
                  granularity={shownSecondary}
                  chartCommand={s.secondaryCommand}
                  candleColorMode={colorMode}
                  chartColors={paneColors}
                  showGrid={prefs.grid}
                  emptyHint={s.secondaryLoading ? chartTexts.secondaryLoading(timeframeLabel(shownSecondary)) : chartTexts.secondaryEmpty(timeframeLabel(shownSecondary))}
                />
              )}
            </div>
          </div>
        )}
        {heights.divider && (
          <div
            data-chart-splitter
            role="separator"
            tabIndex={0}
            aria-orientation="horizontal"
            aria-label={chartTexts.dividerLabel}
            aria-valuenow={Math.round(liveRatio * 100)}
            title={chartTexts.dividerTitle}
            style={{ height: DIVIDER_PX }}
            className="relative shrink-0 cursor-row-resize bg-border/60 hover:bg-primary/40 focus:bg-primary/40 focus:outline-none"
            onPointerDown={onDividerDown}
            onDoubleClick={() => storeRatio(0.35)}
            onKeyDown={onDividerKey}
          >
            {dragging && (
              <span data-split-readout className="absolute left-1/2 -top-3 z-20 -translate-x-1/2 rounded bg-card px-1 text-[11px] shadow">
                {Math.round(liveRatio * 100)}% / {Math.round((1 - liveRatio) * 100)}%
              </span>
            )}
          </div>
        )}
        {heights.primary > 0 && (
          <div data-chart-pane="primary" data-structure-objects={layerShapes.length} style={{ height: heights.primary }} className="relative flex shrink-0 flex-col">
            {shownSecondary && <PaneHeader pane="primary" title={chartTexts.primaryTitle} timeframe={props.timeframe} mode={mode} onMode={setMode} />}
            <div className="relative min-h-0 flex-1 overflow-y-auto">
              {p && s.loading && !bars.length && !s.ticks.length ? (
                <div data-chart-loading className="flex h-full items-center justify-center text-sm text-muted-foreground">
                  {t("replay.chartLoading")}
                </div>
              ) : p && props.tickView ? (
                <TickView
                  ticks={s.ticks}
                  digits={p.digits}
                  height={Math.max(148, primaryChartHeight - 42)}
                  emptyHint={emptyHint(p, "tick")}
                  onBack={props.onTickViewChange && (() => props.onTickViewChange?.(false))}
                />
              ) : (
                p && (
                  <CandleChart
                    paneId="primary"
                    bars={bars}
                    barsEdit={s.barsEdit}
                    digits={p.digits}
                    height={primaryChartHeight}
                    granularity={props.timeframe}
                    emptyHint={emptyHint(p, props.timeframe)}
                    showVolume={prefs.volume}
                    showGrid={prefs.grid}
                    candleColorMode={colorMode}
                    chartColors={paneColors}
                    tradeMarkers={markers}
                    positionLines={lines}
                    pendingOrders={orders}
                    bid={props.quote?.bid}
                    ask={props.quote?.ask}
                    showBidAsk={prefs.bidAskLines}
                    followLatest={props.playing}
                    chartCommand={s.command}
                    ohlcBar={legendBar}
                    onHoverBarChange={onHover}
                    onLoadEarlier={loadEarlier}
                    overlays={overlays}
                    showTimeScale={charts.length === 0}
                    onVisibleLogicalRangeChange={onVisibleRange}
                    drawing={drawingInput}
                    wave={props.wave}
                  />
                )
              )}
              {p &&
                charts.map((c, k) => (
                  <IndicatorSubChart
                    key={c.entryId}
                    entryId={c.entryId}
                    title={c.title}
                    barCount={bars.length}
                    xAxisBars={bars}
                    showTimeAxis={k === charts.length - 1}
                    visibleRange={visibleRange}
                    series={c.series}
                    histogram={c.histogram}
                    refLines={c.refLines}
                    yFixed={c.yFixed}
                    height={layout.sub}
                    textColor={paneColors.text}
                    gridColor={paneColors.grid}
                    onToggle={() => props.indicators?.onToggle(c.entryId)}
                    onRemove={() => props.indicators?.onRemove(c.entryId)}
                    onOpenList={props.indicators?.onOpenList}
                  />
                ))}
              {props.drawing && <ToolHint tool={props.drawing.tool} anchored={anchored} />}
              {protectionsPending && menuActions.onDeleteProtectionOrders && (
                <button
                  type="button"
                  data-clear-protections
                  className="absolute bottom-10 left-2 z-20 rounded bg-card/90 px-2 py-0.5 text-[11px] shadow hover:bg-accent"
                  onClick={menuActions.onDeleteProtectionOrders}
                >
                  {drawingTexts.clearProtections}
                </button>
              )}
              {menuRequest && <ChartContextMenu request={menuRequest} menu={chartMenu(menuRequest, menuActions)} onClose={closeMenu} />}
              {s.loading && bars.length > 0 && (
                <span data-chart-refreshing className="absolute top-1 right-2 z-20 rounded bg-card/90 px-1.5 text-[11px] text-muted-foreground">
                  {chartTexts.refreshing}
                </span>
              )}
              {/* In the strip the price scale leaves free above the highest candle, level with the price legend. */}
              {!shownSecondary && p && (
                <div data-quick-jumps className="absolute top-1 right-16 z-20 flex gap-1 text-[11px]">
                  {showStart && (
                    <button type="button" data-quick="start" disabled={props.busy} title={chartTexts.dataStartTitle} className="rounded bg-card/90 px-1.5 py-px leading-4 shadow disabled:opacity-50" onClick={() => props.onJumpToTime?.(p.firstMs)}>
                      {chartTexts.dataStart}
                    </button>
                  )}
                  {showLatest && (
                    <button
                      type="button"
                      data-quick="latest"
                      disabled={props.busy}
                      title={props.session?.hideFuture ? chartTexts.latestTitleHidden : chartTexts.latestTitle}
                      className="rounded bg-card/90 px-1.5 py-px leading-4 shadow disabled:opacity-50"
                      onClick={() => props.onJumpToTime?.(p.lastMs)}
                    >
                      {chartTexts.latest}
                    </button>
                  )}
                  {s.hasEarlier && (
                    <button type="button" data-quick="earlier" disabled={s.earlierLoading} className="rounded bg-card/90 px-1.5 py-px leading-4 shadow disabled:opacity-50" onClick={loadEarlier}>
                      {s.earlierLoading ? chartTexts.loadingEarlier : chartTexts.loadEarlier}
                    </button>
                  )}
                </div>
              )}
            </div>
          </div>
        )}
      </div>
      {settingsOpen && (
        <ChartSettingsDialog
          prefs={prefs}
          onPrefsChange={setPrefs}
          timeframe={props.timeframe}
          offered={offered}
          onTimeframeChange={pickTimeframe}
          tradeMarkersOn={markersOn}
          onTradeMarkersChange={setMarkersOn}
          onCommand={(type) => data.command(type)}
          onOpenIndicators={props.onOpenIndicators}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </div>
  );
}
