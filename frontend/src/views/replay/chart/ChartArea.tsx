// The chart area of the replay desk: its header (split menu, timeframe menu,
// settings), one or two candle panes with the divider between them, the quick
// buttons and the chart settings dialog. The desk mounts it with the open
// project and the replay state; it loads and merges the bars itself.
//
// Props the desk passes (all plain data; callbacks optional):
//   project        the open data file {id, digits, tickCount, firstMs, lastMs, path}, or null
//   cursor         the replay cursor (tick index); playing: whether playback runs
//   timeframe      the main bar timeframe; onTimeframeChange when the user picks another
//   session        the replay session range {startMs, endMs, hideFuture, warmupBars}, or null
//   reloadKey      raise it after the cursor jumped (seek, jump, reset): the bars reload
//                  (while playing, in either advance mode, the main pane follows the newest bar)
//   advanceMode    the desk's advance mode, shown and changed in the advance-mode menu
//   timeField      the desk's jump input, shown in the split menu's time field
//   account        the account snapshot (positions and orders for lines and markers)
//   quote          the latest {bid, ask} for the quote lines
//   subscribeTicks where played ticks come from (defaults to the tick-batch event)
//   onReady        receives the controller: locateTime, loadEarlier, command, openSettings
//   onBars         receives the main pane's bars whenever they change
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Activity, ChevronDown, Maximize2, Minimize2, Settings2, X } from "lucide-react";
import { callCommand, EVENTS, listenEvent } from "../../../lib/commands";
import { t } from "../../../i18n";
import { useDarkPage } from "../../../lib/darkPage";
import { chartTexts } from "../../../i18n/chart";
import type { Bar, LiveTick, ReplaySessionRange } from "../../../desk/chart/bars";
import { CandleChart } from "./CandleChart";
import { ChartData, type ChartBackend, type ChartProject } from "../../../desk/chart/chartData";
import {
  activeLayoutPreset,
  clampRatio,
  DIVIDER_PX,
  LAYOUT_PRESETS,
  PANE_HEADER_PX,
  ratioBounds,
  themedChartColors,
  readChartPrefs,
  readSplitRatio,
  splitHeights,
  writeChartPrefs,
  writeSplitRatio,
  type ChartPrefs,
  type SplitMode,
} from "../../../desk/chart/chartPrefs";
import { positionLines, tradeMarkers, type ChartAccount } from "../../../desk/chart/accountMarks";
import { ChartSettingsDialog } from "./ChartSettingsDialog";
import type { ChartAreaController, OverlayLine } from "../../../desk/chart/paneModel";
import { automaticSecondary, timeframeLabel, timeframeLength } from "../../../desk/chart/timeframes";
import { GRANULARITIES, isTickPackagePath, type Granularity } from "../../../desk/types";
import type { ChartDrawingInput } from "../../../desk/chart/drawingLayer";
import type { ChartWaveInput } from "../../../desk/wave/overlay/chartLayer";
import { chartMenu, type ChartMenuActions, type ChartMenuRequest } from "../../../desk/chart/chartMenu";
import { ChartContextMenu } from "./ChartContextMenu";
import { ToolHint } from "./DrawingToolbar";
import { indicatorOverlays, subCharts, type IndicatorEntry, type IndicatorOutput } from "../../../desk/chart/indicators";
import { IndicatorSubChart } from "./IndicatorSubChart";
import { TickView } from "./TickView";
import { subChartLayout } from "../../../desk/chart/subChart";
import { drawingTexts, indicatorTexts } from "../../../i18n/drawings";
import { formatDeskTime } from "../../../desk/time";
import { EMPTY_STRUCTURES, readStructureReply, structureRequest, structureShapes, type StructureLayers, type StructureRequest, type StructureResult } from "../../../desk/chart/structureLayers";
import { useAnalysisRequest } from "../../../desk/chart/analysisRequests";
import { chanMtfRequest, chanRequest, chanShapes, CHAN_SETTINGS, readChanMtfReply, readChanReply, type ChanAnalysis, type ChanMtfAnalysis } from "../../../desk/chart/chanLayers";

export type { ChartAreaController };

export type TickSubscriber = (projectId: number, onTicks: (ticks: LiveTick[]) => void) => () => void;

export interface ChartAreaProps {
  project: ChartProject | null;
  cursor: number;
  playing: boolean;
  timeframe: Granularity;
  onTimeframeChange?: (tf: Granularity) => void;
  offeredTimeframes?: readonly Granularity[];
  session?: ReplaySessionRange | null;
  reloadKey?: number;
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

/** The Chan commands by default; the chart harness answers them in the page. */
export type ChanBackend = (command: string, request: Record<string, unknown>) => Promise<unknown>;
const commandChan: ChanBackend = (command, request) => callCommand(command, { request });

/** `jvr_compute_structures_batch` by default; the chart harness answers it in the page. */
export type StructureBackend = (args: { bars: Bar[]; granularity: Granularity; request: StructureRequest }) => Promise<unknown>;
const commandStructures: StructureBackend = (args) => callCommand("jvr_compute_structures_batch", { ...args });

export interface IndicatorControl {
  entries: readonly IndicatorEntry[];
  onToggle(id: number): void;
  onRemove(id: number): void;
  onOpenList(): void;
}

export interface IndicatorBatchArgs {
  projectId: number;
  granularity: Granularity;
  startMs: number;
  endMs: number;
  requests: { id: number; request: IndicatorEntry["request"] }[];
}

/** `jvr_compute_indicators` by default; the chart harness answers it in the page. */
export type IndicatorBackend = (args: IndicatorBatchArgs) => Promise<unknown>;

const NO_ENTRIES: readonly IndicatorEntry[] = [];
const NO_OVERLAYS: OverlayLine[] = [];

interface KeptResult {
  request: string;
  output: IndicatorOutput;
}

function readIndicatorReply(reply: unknown, entries: readonly IndicatorEntry[]): Map<number, KeptResult> {
  const out = new Map<number, KeptResult>();
  if (!Array.isArray(reply)) return out;
  for (const item of reply) {
    const id = item?.id;
    const o = item?.output;
    const entry = entries.find((e) => e.id === id);
    if (!entry || !o || !Array.isArray(o.lines)) continue;
    out.set(entry.id, { request: JSON.stringify(entry.request), output: { kind: String(o.kind), length: Number(o.length) || 0, lines: o.lines } });
  }
  return out;
}

interface TickBatch {
  projectId: number;
  ticks: LiveTick[];
}

const commandIndicators: IndicatorBackend = (args) => callCommand("jvr_compute_indicators", { ...args });

const commandBackend: ChartBackend = {
  getBars: (args) => callCommand("jvr_get_bars", args),
  async tickTime(projectId, index) {
    const rows = await callCommand<{ timeMs: number }[]>("jvr_get_ticks", { projectId, start: index, count: 1 });
    return Array.isArray(rows) && rows.length && Number.isFinite(rows[0].timeMs) ? rows[0].timeMs : null;
  },
  getTicks: (projectId, start, count) => callCommand("jvr_get_ticks", { projectId, start, count }),
};

const tickBatchSubscriber: TickSubscriber = (projectId, onTicks) => {
  let off: (() => void) | null = null;
  let closed = false;
  void listenEvent<TickBatch>(EVENTS.tickBatch, (batch) => {
    if (batch && batch.projectId === projectId && Array.isArray(batch.ticks)) onTicks(batch.ticks);
  }).then((unlisten) => (closed ? unlisten() : (off = unlisten)));
  return () => {
    closed = true;
    off?.();
  };
};

function emptyHint(project: ChartProject, tf: Granularity | "tick"): string {
  if (!isTickPackagePath(project.path)) return tf === "tick" ? chartTexts.tickEmpty : t("replay.chartEmpty");
  const range = project.tickCount > 0 ? `${formatDeskTime(project.firstMs)} → ${formatDeskTime(project.lastMs)}` : null;
  return chartTexts.emptyPackage(tf === "tick" ? chartTexts.tickWord : timeframeLabel(tf) + chartTexts.barsSuffix, range);
}

type MenuId = "split" | "timeframe" | "advance" | null;

/** A datetime-local value of the input text ("YYYY-MM-DD HH:mm:ss"), and the UTC second of a time. */
const localValue = (text: string) => text.trim().replace(" ", "T");
const utcSecondValue = (ms: number) => new Date(Math.floor(ms / 1000) * 1000).toISOString().slice(0, 19);

/** "时间定位": a UTC date-time field that follows the desk's jump input and submits on Enter or "跳转". */
function TimeField(props: { value: string; firstMs: number; lastMs: number; disabled?: boolean; onSubmit: (text: string) => void }) {
  const [text, setText] = useState(localValue(props.value));
  useEffect(() => setText(localValue(props.value)), [props.value]);
  const submit = () => props.onSubmit(text);
  return (
    <div data-time-field className="mt-2">
      <div className="mb-1 text-muted-foreground">{chartTexts.locateTime}</div>
      <div className="flex gap-1">
        <input
          type="datetime-local"
          step={1}
          data-time-field-input
          min={utcSecondValue(props.firstMs)}
          max={utcSecondValue(props.lastMs)}
          className="min-w-0 flex-1 rounded border border-border bg-background px-1 py-0.5"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button type="button" data-time-field-go disabled={props.disabled} title={chartTexts.locateGoTitle} className="rounded bg-primary px-2 py-0.5 text-primary-foreground disabled:opacity-50" onClick={submit}>
          {chartTexts.locateGo}
        </button>
      </div>
    </div>
  );
}

function MenuButton(props: { id: MenuId; open: MenuId; setOpen: (m: MenuId) => void; label: ReactNode; title?: string; children: ReactNode; align?: "left" | "right" }) {
  const isOpen = props.open === props.id;
  return (
    <div className="relative" data-chart-menu={props.id}>
      <button
        type="button"
        title={props.title}
        aria-expanded={isOpen}
        className="flex h-7 items-center gap-1 rounded px-2 text-xs hover:bg-accent"
        onClick={() => props.setOpen(isOpen ? null : props.id)}
      >
        {props.label}
        <ChevronDown size={12} />
      </button>
      {isOpen && (
        <div
          data-chart-menu-panel={props.id}
          className={`absolute top-8 z-30 min-w-44 rounded-md border border-border bg-card p-2 text-xs shadow-lg ${props.align === "right" ? "right-0" : "left-0"}`}
        >
          {props.children}
        </div>
      )}
    </div>
  );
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
      tickView: !!props.tickView,
    });
  }, [data, props.project, props.timeframe, shownSecondary, offered, props.cursor, props.playing, props.session, props.reloadKey, props.tickView]);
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
  // The newest played tick: indicators reach it, the loaded window may end earlier.
  const liveEnd = useRef(0);
  useEffect(() => {
    if (projectId === null) return;
    return subscribe(projectId, (ticks) => {
      const last = ticks[ticks.length - 1];
      if (last && Number.isFinite(last.timeMs)) liveEnd.current = Math.max(liveEnd.current, last.timeMs + 1);
      data.onTicks(ticks);
    });
  }, [data, projectId, subscribe]);
  useEffect(() => {
    liveEnd.current = 0;
  }, [s.window]);

  // Indicators: one batch for all entries over the shown bars, again only when a bar
  // bucket starts (not on every tick), and a reply of an older batch is dropped.
  const entries = props.indicators?.entries ?? NO_ENTRIES;
  const [results, setResults] = useState<Map<number, KeptResult>>(() => new Map());
  const batchGen = useRef(0);
  const computeIndicators = props.computeIndicators ?? commandIndicators;
  const firstBarMs = s.bars.length ? s.bars[0].timeMs : null;
  const lastBarMs = s.bars.length ? s.bars[s.bars.length - 1].timeMs : null;
  const requestsKey = JSON.stringify(entries.map((e) => [e.id, e.request]));
  const batchWindow = s.window;
  useEffect(() => {
    const gen = ++batchGen.current;
    const list = entries;
    if (projectId === null || !list.length) {
      // Kept as it is when already empty: a new empty result would redraw the chart's series.
      setResults((old) => (old.size ? new Map() : old));
      return;
    }
    if (firstBarMs === null || lastBarMs === null || !batchWindow) return;
    const endMs = Math.max(batchWindow.queryEndMs, liveEnd.current, lastBarMs + 1);
    computeIndicators({
      projectId,
      granularity: props.timeframe,
      startMs: firstBarMs,
      endMs,
      requests: list.map((e) => ({ id: e.id, request: e.request })),
    }).then(
      (reply) => gen === batchGen.current && setResults(readIndicatorReply(reply, list)),
      (e) => gen === batchGen.current && notice.current?.(typeof e === "string" ? e : e instanceof Error ? e.message : String(e)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId, props.timeframe, requestsKey, firstBarMs, lastBarMs, batchWindow, props.reloadKey]);
  // A result counts only for the request it was computed for.
  const liveResults = useMemo(() => {
    const m = new Map<number, IndicatorOutput>();
    for (const e of entries) {
      const r = results.get(e.id);
      if (r && r.request === JSON.stringify(e.request)) m.set(e.id, r.output);
    }
    return m;
  }, [entries, results]);
  const overlays = useMemo(() => {
    const lines = indicatorOverlays(entries, liveResults, s.bars.length);
    return lines.length ? lines : NO_OVERLAYS;
  }, [entries, liveResults, s.bars.length]);
  const charts = useMemo(() => subCharts(entries, liveResults, s.bars.length), [entries, liveResults, s.bars.length]);
  // Structure layers: one batch over the shown bars for what is switched on.
  const layers = props.structures?.layers ?? null;
  const structureReq = useMemo(() => (layers && projectId !== null ? structureRequest(layers) : null), [layers, projectId]);
  const computeStructures = props.computeStructures ?? commandStructures;
  const structures = useAnalysisRequest<StructureResult>({
    request: structureReq && { timeframe: props.timeframe, request: structureReq },
    bars: s.bars,
    playing: props.playing,
    empty: EMPTY_STRUCTURES,
    compute: (shown, r) => computeStructures({ bars: shown, granularity: (r as { timeframe: Granularity }).timeframe, request: (r as { request: StructureRequest }).request }),
    read: readStructureReply,
  });
  const onStructures = props.structures?.onResult;
  useEffect(() => {
    onStructures?.(structures);
  }, [onStructures, structures]);
  // The Chan system: its own engine, one request for the main timeframe and one linking the secondary.
  const computeChan = props.computeChan ?? commandChan;
  const chanReq = useMemo(() => (layers && projectId !== null ? chanRequest(layers, props.timeframe) : null), [layers, projectId, props.timeframe]);
  const chanMtfReq = useMemo(() => (layers && projectId !== null ? chanMtfRequest(layers, props.timeframe, shownSecondary) : null), [layers, projectId, props.timeframe, shownSecondary]);
  const chan = useAnalysisRequest<ChanAnalysis | null>({
    request: chanReq,
    bars: s.bars,
    playing: props.playing,
    empty: null,
    compute: (shown, r) => {
      const q = r as NonNullable<typeof chanReq>;
      return computeChan(q.command, { bars: shown, timeframe: q.timeframe, settings: CHAN_SETTINGS });
    },
    read: readChanReply,
  });
  const chanMtf = useAnalysisRequest<ChanMtfAnalysis | null>({
    request: chanMtfReq,
    bars: s.bars,
    playing: props.playing,
    empty: null,
    compute: (shown, r) => {
      const q = r as NonNullable<typeof chanMtfReq>;
      return computeChan(q.command, { bars: shown, baseTimeframe: q.baseTimeframe, higherTimeframes: q.higherTimeframes, settings: CHAN_SETTINGS });
    },
    read: readChanMtfReply,
  });
  const onChan = props.structures?.onChanResult;
  const liveChan = chanReq ? chan : null;
  const liveChanMtf = chanMtfReq ? chanMtf : null;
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
  const [mode, setMode] = useState<SplitMode>("both");
  const [ratio, setRatio] = useState(readSplitRatio);
  const [dragging, setDragging] = useState(false);
  const bodyRef = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLDivElement>(null);
  const [bodyHeight, setBodyHeight] = useState(props.height ?? 560);
  useLayoutEffect(() => {
    const el = bodyRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      const h = el.clientHeight;
      setBodyHeight((old) => (Math.abs(h - old) <= 2 || h <= 0 ? old : h));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    if (!shownSecondary) setMode("both");
  }, [shownSecondary]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setMenu(null);
        setMode("both");
        setMenuRequest(null);
      }
    };
    const onDown = (e: MouseEvent) => {
      if (headerRef.current && !headerRef.current.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onDown, true);
    };
  }, []);

  const storeRatio = (r: number) => {
    const clamped = clampRatio(r, bodyHeight);
    setRatio(clamped);
    setMode("both");
    writeSplitRatio(clamped);
  };

  const heights = splitHeights(bodyHeight, ratio, mode, !!shownSecondary);
  const liveRatio = clampRatio(ratio, bodyHeight);

  const dragFrame = useRef<number | null>(null);
  const onDividerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !bodyRef.current) return;
    e.preventDefault();
    const target = e.currentTarget;
    target.setPointerCapture(e.pointerId);
    setDragging(true);
    const top = bodyRef.current.getBoundingClientRect().top;
    let latest = ratio;
    const move = (ev: PointerEvent) => {
      latest = clampRatio((ev.clientY - top - DIVIDER_PX / 2) / (bodyHeight - DIVIDER_PX), bodyHeight);
      if (dragFrame.current === null) {
        dragFrame.current = requestAnimationFrame(() => {
          dragFrame.current = null;
          setRatio(latest);
        });
      }
    };
    const end = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
      setDragging(false);
      setRatio(latest);
      writeSplitRatio(latest);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
  };
  useEffect(() => {
    if (!dragging) return;
    const body = document.body;
    const old = [body.style.userSelect, body.style.cursor];
    body.style.userSelect = "none";
    body.style.cursor = "row-resize";
    return () => {
      [body.style.userSelect, body.style.cursor] = old;
    };
  }, [dragging]);
  const onDividerKey = (e: React.KeyboardEvent) => {
    const { min, max } = ratioBounds(bodyHeight);
    const step = e.shiftKey ? 0.05 : 0.02;
    const next =
      e.key === "ArrowUp" ? liveRatio - step : e.key === "ArrowDown" ? liveRatio + step : e.key === "Home" ? min : e.key === "End" ? max : e.key === "Enter" ? 0.35 : null;
    if (next === null) return;
    e.preventDefault();
    storeRatio(next);
  };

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
  const protectionsPending = !!orders?.some((o) => o.status === "pending" && o.linkedPosition != null);
  const secondaryChartHeight = Math.max(96, heights.secondary - PANE_HEADER_PX);
  // In the tick view the menus show the base timeframe: choosing it returns to its bars.
  const pickTimeframe = (tf: Granularity) => {
    setMenu(null);
    if (tf !== props.timeframe || props.tickView) props.onTimeframeChange?.(tf);
  };

  return (
    <div data-chart-area className="flex h-full min-h-0 flex-col bg-background">
      {/* Short of room the header drops to icons: the other colours (the current one stays), the
          indicator button's word, then undo and redo (Ctrl+Z and Ctrl+Y still work). */}
      <div ref={headerRef} data-chart-header className="@container flex h-9 shrink-0 items-center gap-1 border-b border-border px-2">
        {props.headerStart}
        {props.indicators && (
          <button type="button" data-open-indicators title={indicatorTexts.openTitle} className="flex h-7 items-center gap-1 rounded px-2 text-xs hover:bg-accent" onClick={props.indicators.onOpenList}>
            <Activity size={13} />
            <span className="@max-[60rem]:hidden">{indicatorTexts.openButton}</span>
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
            <div className="flex h-7 shrink-0 items-center gap-2 border-b border-border px-2 text-xs">
              <span className="font-semibold">{chartTexts.secondaryTitle}</span>
              <span>{timeframeLabel(shownSecondary)}</span>
              <button
                type="button"
                className="ml-auto rounded p-1 hover:bg-accent"
                title={mode === "secondary" ? chartTexts.restoreBoth : chartTexts.maximiseSecondary}
                onClick={() => setMode(mode === "secondary" ? "both" : "secondary")}
              >
                {mode === "secondary" ? <Minimize2 size={12} /> : <Maximize2 size={12} />}
              </button>
              <button type="button" className="rounded p-1 hover:bg-accent" title={chartTexts.closeSplit} onClick={() => setSecondary(null)}>
                <X size={12} />
              </button>
            </div>
            <div className="relative min-h-0 flex-1">
              {p && (
                <CandleChart
                  paneId="secondary"
                  bars={s.secondaryBars}
                  digits={p.digits}
                  height={secondaryChartHeight}
                  granularity={shownSecondary}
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
            {shownSecondary && (
              <div className="flex h-7 shrink-0 items-center gap-2 border-b border-border px-2 text-xs">
                <span className="font-semibold">{chartTexts.primaryTitle}</span>
                <span>{timeframeLabel(props.timeframe)}</span>
                <button
                  type="button"
                  className="ml-auto rounded p-1 hover:bg-accent"
                  title={mode === "primary" ? chartTexts.restoreBoth : chartTexts.maximisePrimary}
                  onClick={() => setMode(mode === "primary" ? "both" : "primary")}
                >
                  {mode === "primary" ? <Minimize2 size={12} /> : <Maximize2 size={12} />}
                </button>
              </div>
            )}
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
