// The desk's analysis dialog: a movable, resizable window over the desk with
// the report, journal, discipline and tool tabs.
import { lazy, Suspense, useEffect, useMemo, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { BarChart3, ChevronDown, ChevronUp, RotateCcw, X } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { analysisTabs, analysisTexts as T, type AnalysisTab } from "../../../i18n/analysis";
import { deskStorage } from "../../../desk/deskInstance";
import type { DeskState } from "../../../desk/deskStore";
import { pendingOrders } from "../../../desk/terminal/figures";
import { DeskJournalPanel } from "../journal/JournalDock";
import { AiReviewButton } from "../AiReview";
import { deskAnalysis, useAnalysisUi } from "../../../desk/deskInstance";
import { clampRect, defaultRect, DIALOG_RECT_KEY, disciplineIssues, readRect, tradeTimeline, type Rect } from "../../../desk/analysis/analysisModel";
import type { ReportMode } from "../report/ReportPanel";
import { AlertsTab, AnnotationsTab, TickListTab } from "./AnalysisTabs";
import { detachedWindows, useDetachedOpen } from "../../../desk/detached/detachedInstance";
import { shownAnalyses } from "../../../desk/chart/shownAnalyses";
import { structureSignals } from "../../../desk/chart/chanLayers";
import { readCheckpoints, readTeaching } from "../../../desk/wave/waveRecords";
import type { WaveBookmark } from "../../../desk/report/waveReport";

const AuditDock = lazy(() => import("./AuditDock"));
const ToolsDock = lazy(() => import("./ToolsDock"));
const ReportPanel = lazy(() => import("../report/ReportPanel"));

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/** The header button that opens the dialog on its report tab. */
export function AnalysisButton({ state, iconOnly = false }: { state: DeskState; iconOnly?: boolean }) {
  const detachedOpen = useDetachedOpen("analysis");
  if (!state.project) return null;
  return (
    <Button data-open-analysis title={detachedOpen ? T.focusWindow : T.openWindow} aria-label={T.title} onClick={() => deskAnalysis().show("report")}>
      <BarChart3 size={15} />
      {!iconOnly && T.title}
    </Button>
  );
}

function useDialogRect() {
  const storage = deskStorage();
  const [rect, setRect] = useState<Rect>(() => readRect(storage.getItem(DIALOG_RECT_KEY), viewport()));
  const current = useRef(rect);
  current.current = rect;
  const store = (r: Rect) => storage.setItem(DIALOG_RECT_KEY, JSON.stringify(r));
  useEffect(() => {
    const onResize = () => {
      const next = clampRect(current.current, viewport());
      setRect(next);
      store(next);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return {
    rect,
    move: (r: Rect) => setRect(clampRect(r, viewport())),
    commit: () => store(current.current),
    reset: () => {
      const r = defaultRect(viewport());
      setRect(r);
      store(r);
    },
    current,
  };
}

type Locate = (timeMs: number) => void;

const reportModes: Partial<Record<AnalysisTab, ReportMode>> = {
  report: "overview",
  reportQuality: "quality",
  reportStructure: "structure",
  reportPerformance: "performance",
  reportOrders: "orders",
  reportExport: "export",
};

/** `locate` is the chart's locate operation: it shows a time on the main chart. */
export function AnalysisDialog({ state, locate }: { state: DeskState; locate: Locate }) {
  const ui = useAnalysisUi();
  if (!state.project || !ui.open) return null;
  return <OpenDialog state={state} tab={ui.tab} locate={locate} />;
}

function OpenDialog({ state, tab, locate }: { state: DeskState; tab: AnalysisTab; locate: Locate }) {
  const analysis = deskAnalysis();
  const { rect, move, commit, reset, current } = useDialogRect();
  const [minimised, setMinimised] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  const issues = useMemo(() => disciplineIssues(state.journal, state.account), [state.journal, state.account]);
  const counts: Partial<Record<AnalysisTab, number>> = {
    journal: state.journal.length,
    audit: issues.length,
    ticks: state.tickPage?.ticks.length ?? 0,
    annotations: state.keptUi.shapes.length,
    alerts: state.priceAlerts.length + state.ocoPairs.length,
  };

  // The window body is resizable; its new size is stored.
  useEffect(() => {
    const el = body.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const w = el.offsetWidth;
      const h = el.offsetHeight;
      const r = current.current;
      if (minimised || (Math.abs(w - r.width) < 1 && Math.abs(h - r.height) < 1)) return;
      move({ ...r, width: w, height: h });
      commit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [minimised, move, commit, current]);

  const startDrag = (e: ReactPointerEvent) => {
    if ((e.target as HTMLElement).closest("button,select,input,textarea")) return;
    e.preventDefault();
    const origin = { x: e.clientX, y: e.clientY, r: current.current };
    const moveTo = (ev: PointerEvent) => move({ ...origin.r, x: origin.r.x + ev.clientX - origin.x, y: origin.r.y + ev.clientY - origin.y });
    const up = () => {
      window.removeEventListener("pointermove", moveTo);
      window.removeEventListener("pointerup", up);
      commit();
    };
    window.addEventListener("pointermove", moveTo);
    window.addEventListener("pointerup", up);
  };

  const label = analysisTabs.find((t) => t.id === tab)?.label ?? T.title;
  const groups = [...new Set(analysisTabs.map((t) => t.group))];
  return (
    <div
      ref={body}
      role="dialog"
      aria-label={T.title}
      data-analysis-dialog
      className="fixed z-40 flex flex-col overflow-hidden rounded-lg border border-border bg-card shadow-2xl"
      style={{ left: rect.x, top: rect.y, width: rect.width, height: minimised ? "auto" : rect.height, resize: minimised ? "none" : "both" }}
    >
      <header onPointerDown={startDrag} className="flex cursor-move items-center gap-2 border-b border-border px-3 py-2">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h2 data-analysis-title className="font-semibold">{label}</h2>
            <span className="rounded bg-muted px-1.5 text-xs text-muted-foreground">{T.badge}</span>
          </div>
          <p className="truncate text-xs text-muted-foreground">{T.subtitle}</p>
        </div>
        <Button tone="ghost" title={minimised ? T.expand : T.minimise} aria-label={minimised ? T.expand : T.minimise} onClick={() => setMinimised(!minimised)}>
          {minimised ? <ChevronDown size={15} /> : <ChevronUp size={15} />}
        </Button>
        <AiReviewButton state={state} place="analysis" />
        <Button tone="ghost" data-detach-analysis title={T.detachTitle} onClick={() => void detachedWindows().open("analysis")}>
          {T.detach}
        </Button>
        <Button tone="ghost" title={T.resetRect} aria-label={T.resetRect} onClick={reset}>
          <RotateCcw size={15} />
        </Button>
        <Button tone="ghost" title={T.close} aria-label={T.close} data-analysis-close onClick={() => analysis.close()}>
          <X size={15} />
        </Button>
      </header>
      {!minimised && (
        <div className="flex min-h-0 flex-1 flex-col sm:flex-row">
          <select
            aria-label={T.title}
            className="m-2 rounded border border-border bg-background p-1 text-sm sm:hidden"
            value={tab}
            onChange={(e) => analysis.selectTab(e.target.value as AnalysisTab)}
          >
            {analysisTabs.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </select>
          <nav role="tablist" className="hidden w-40 shrink-0 overflow-y-auto border-r border-border p-2 sm:block">
            {groups.map((group) => (
              <div key={group} className="mb-2">
                <div className="px-2 text-xs text-muted-foreground">{group}</div>
                {analysisTabs
                  .filter((t) => t.group === group)
                  .map((t) => (
                    <button
                      key={t.id}
                      type="button"
                      role="tab"
                      data-analysis-tab={t.id}
                      aria-selected={t.id === tab}
                      onClick={() => analysis.selectTab(t.id)}
                      className={`flex w-full items-center justify-between rounded px-2 py-1 text-left text-sm ${t.id === tab ? "bg-primary/10 text-primary" : "hover:bg-accent"}`}
                    >
                      {t.label}
                      {(counts[t.id] ?? 0) > 0 && <span className="rounded-full bg-muted px-1.5 text-xs">{counts[t.id]}</span>}
                    </button>
                  ))}
              </div>
            ))}
          </nav>
          <section data-analysis-body={tab} className="min-h-0 min-w-0 flex-1 overflow-auto p-3">
            <Suspense fallback={null}>
              <TabBody state={state} tab={tab} issues={issues} locate={locate} />
            </Suspense>
          </section>
        </div>
      )}
    </div>
  );
}

function TabBody(props: { state: DeskState; tab: AnalysisTab; issues: ReturnType<typeof disciplineIssues>; locate: Locate }) {
  const { state, tab, issues, locate } = props;
  const digits = state.project?.digits ?? 5;
  switch (tab) {
    case "journal":
      return <DeskJournalPanel state={state} />;
    case "audit":
      return <AuditDock events={tradeTimeline(state.journal, state.account, digits)} issues={issues} digits={digits} onLocate={locate} />;
    case "tools":
      return <ToolsPane state={state} onLocate={locate} />;
    case "ticks":
      return <TickListTab state={state} />;
    case "annotations":
      return <AnnotationsTab state={state} />;
    case "alerts":
      return <AlertsTab state={state} pending={pendingOrders(state.account)} />;
    default:
      return <DeskReport state={state} mode={reportModes[tab]} />;
  }
}

function DeskReport({ state, mode }: { state: DeskState; mode: ReportMode | undefined }) {
  const shown = useSyncExternalStore(shownAnalyses.subscribe, shownAnalyses.get);
  const signals = useMemo(() => structureSignals(shown.chan), [shown.chan]);
  const wave = state.keptUi.wave;
  const teaching = useMemo(() => readTeaching(wave), [wave]);
  const checkpoints = useMemo(() => readCheckpoints(wave), [wave]);
  const session = useMemo(() => (state.session ? { id: state.session.id, symbol: state.session.symbol } : null), [state.session]);
  const analysis = deskAnalysis();
  return (
    <ReportPanel
      project={state.project}
      account={state.account}
      journal={state.journal}
      externalTradeHistory={analysis.imports()}
      structureSignals={signals}
      waveTeaching={teaching}
      waveCheckpoints={checkpoints}
      waveBookmarks={state.bookmarks as WaveBookmark[]}
      waveSession={session}
      onNavigateWaveCheckpoint={(id) => void analysis.navigateWaveCheckpoint(id)}
      mode={mode}
    />
  );
}

function ToolsPane({ state, onLocate }: { state: DeskState; onLocate: (timeMs: number) => void }) {
  const analysis = deskAnalysis();
  const ui = useAnalysisUi();
  return (
    <ToolsDock
      bookmarks={state.bookmarks}
      imports={analysis.imports()}
      zone={ui.zone}
      health={ui.health}
      healthLoading={ui.healthLoading}
      healthNotice={ui.healthNotice}
      diagnostics={ui.diagnostics}
      project={state.project}
      account={state.account}
      busy={state.busy}
      onImport={() => void analysis.importHistory()}
      onZone={(m) => analysis.setZone(m)}
      onRefreshHealth={() => void analysis.refreshHealth()}
      onExportDiagnostics={() => void analysis.exportDiagnostics()}
      onOpenDiagnostics={() => void analysis.openDiagnosticsDir()}
      onRemoveImport={(i) => analysis.removeImport(i)}
      onRandomPosition={() => void analysis.randomPosition()}
      onAddBookmark={() => analysis.addBookmark()}
      onRemoveBookmark={(id) => analysis.removeBookmark(id)}
      onJumpToBookmark={(cursor) => void analysis.jumpToCursor(cursor)}
      onExportTrades={() => analysis.exportClosedTrades()}
      onLocate={onLocate}
    />
  );
}
