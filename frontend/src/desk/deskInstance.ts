// The one desk store of the main window, wired to the command layer.
import { useSyncExternalStore } from "react";
import { callCommand, inDesktopShell, listenEvent, reportClientError, waveAnalyze, waveAnalyzeConstrained, waveGlobalStructure, waveValidateManualCount } from "../lib/commands";
import { throttledReporter } from "../lib/errors";
import { exposeForTests, testStandIn } from "../lib/testHooks";
import { choosePath } from "../lib/filePicker";
import { ReplayDeskStore, type DeskDeps, type DeskState } from "./deskStore";
import { forgivingStore } from "./lastTarget";
import { ProjectSaver } from "./persist/projectSaver";
import { refreshProjectFiles } from "../lib/localData/cache";
import type { SavePort } from "./deskPorts";
import { DeskJournal } from "./journal/deskJournal";
import { AnalysisDesk } from "./analysis/analysisDesk";
import { downloadText } from "../lib/download";
import { checkpointDesk, WaveCheckpointRequests } from "./wave/checkpointRequests";
import { WaveDesk, type WaveViewState } from "./wave/waveDesk";
import { WaveChart } from "./wave/waveChart";
import { DeskDrawings } from "./chart/deskDrawings";
import type { Bar } from "./chart/bars";

type PickFile = DeskDeps["pickFile"];

let routeReplacer: (url: string) => void = () => {};

/** The view hands the router's replace here once it mounts. */
export function setDeskRouteReplacer(replace: (url: string) => void): void {
  routeReplacer = replace;
}

/** The native open dialog, the typed path where there is none, or the test bridge's answer. */
export const pickFile: PickFile = async (options) => {
  const hook = testStandIn<PickFile>("__vdTestOpenDialog");
  if (hook) return hook(options);
  return choosePath({ title: options.title, filters: options.filters });
};

let store: ReplayDeskStore | null = null;
let saver: ProjectSaver | null = null;
let journal: DeskJournal | null = null;
let drawings: DeskDrawings | null = null;
let shownBars: readonly Bar[] = [];
const indicatorListOpeners = new Set<() => void>();
const storage = forgivingStore(() => globalThis.localStorage);

/** Browser storage as the desk uses it: failures are ignored. */
export function deskStorage() {
  return storage;
}

export function replayDesk(): ReplayDeskStore {
  if (!store) {
    store = new ReplayDeskStore({
      call: (name, args) => callCommand(name, args),
      listen: (event, handler) => listenEvent(event, handler),
      storage,
      now: () => Date.now(),
      random: () => Math.random(),
      replaceRoute: (url) => routeReplacer(url),
      confirm: (text) => window.confirm(text),
      pickFile,
      inShell: inDesktopShell,
      saveUi: (project) => deskSaver().saveIfChanged(project),
    });
    saver = new ProjectSaver(store, (name, args) => callCommand(name, args), () => void refreshProjectFiles());
    store.savePort = saver;
    store.follow(deskWaveCheckpoints());
    store.account.setHooks({
      onPositionEvents: (events, snapshot, change) =>
        deskWaveCheckpoints().positionsChanged(events, change?.cursor, typeof snapshot.lastTickMs === "number" ? snapshot.lastTickMs : 0),
    });
  }
  exposeForTests("__vdDesk", store);
  return store;
}

/** The saving layer of the desk (the `SavePort` other parts use). */
export function deskSaver(): ProjectSaver {
  replayDesk();
  return saver!;
}

/** The desk's saving layer, whenever it has plugged in its port. */
function deskSavePort(desk: ReplayDeskStore): SavePort {
  return {
    saveNow: async () => desk.savePort?.saveNow(),
    scheduleSave: () => desk.savePort?.scheduleSave(),
  };
}

let waveDesk: WaveDesk | null = null;

/** The main window desk's wave part: analysis, global structure and checkpoint capture. */
export function deskWave(): WaveDesk {
  if (!waveDesk) {
    const desk = replayDesk();
    const clock = { now: Date.now, setTimer: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimer: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };
    waveDesk = new WaveDesk(
      desk,
      { analyze: waveAnalyze, analyzeConstrained: waveAnalyzeConstrained },
      {
        tickTimeAt: async (projectId, index) => {
          const ticks = await callCommand<{ timeMs: number }[]>("jvr_get_ticks", { projectId, start: index, count: 1 });
          return ticks?.[0]?.timeMs ?? null;
        },
        bars: async (projectId, granularity, startMs, endMs) => (await callCommand<Bar[]>("jvr_get_bars", { projectId, granularity, startMs, endMs })) ?? [],
        globalStructure: waveGlobalStructure,
        log: (message, error) => console.error(message, error),
      },
      clock,
      deskWaveCheckpoints(),
      throttledReporter(reportClientError, Date.now),
    );
    exposeForTests("__vdWave", waveDesk);
  }
  return waveDesk;
}

/** The wave views' state, following the desk's wave part. */
export function useWaveView(): WaveViewState {
  const w = deskWave();
  return useSyncExternalStore(w.subscribe, w.getView);
}

let waveChart: WaveChart | null = null;

/** The main chart's waves: drags, lock actions and requests to open the wave panel. */
export function deskWaveChart(): WaveChart {
  if (!waveChart) {
    const desk = replayDesk();
    waveChart = new WaveChart(
      { getState: () => desk.getState(), setNotice: (t, e) => desk.setNotice(t, e), pause: () => desk.pause() },
      deskWave(),
      waveValidateManualCount,
    );
    exposeForTests("__vdWaveChart", waveChart);
  }
  return waveChart;
}

/** Re-renders on a drag preview, a panel request or a teaching grade of the main chart's waves. */
export function useWaveChart(): WaveChart {
  const c = deskWaveChart();
  useSyncExternalStore(c.subscribe, c.getPreview);
  useSyncExternalStore(c.subscribe, c.getPanelRequest);
  useSyncExternalStore(c.subscribe, c.getTeachingEvaluation);
  return c;
}

let waveCheckpoints: WaveCheckpointRequests | null = null;

/** The wave checkpoint requests of the main window's desk. */
export function deskWaveCheckpoints(): WaveCheckpointRequests {
  if (!waveCheckpoints) {
    const desk = replayDesk();
    waveCheckpoints = new WaveCheckpointRequests(() => checkpointDesk(desk.getState()), Date.now);
  }
  return waveCheckpoints;
}

/** The journal of the main window's desk. */
export function deskJournal(): DeskJournal {
  if (!journal) {
    const desk = replayDesk();
    journal = new DeskJournal({
      entries: () => desk.getState().journal,
      setEntries: (entries) => desk.setJournal(entries),
      save: deskSavePort(desk),
      replayTime: () => {
        const s = desk.getState();
        return s.liveTick?.timeMs ?? s.cursorTimeMs ?? s.project?.firstMs ?? Date.now();
      },
      digits: () => desk.getState().project?.digits ?? 5,
      showJournal: () => deskAnalysis().show("journal"),
      pausePlayback: () => void desk.pauseIfPlaying(),
    });
    desk.follow(journal);
  }
  exposeForTests("__vdJournal", journal);
  return journal;
}

export function useJournalUi() {
  const j = deskJournal();
  return useSyncExternalStore(j.subscribe, j.getUi);
}

export function useDeskState(): DeskState {
  const desk = replayDesk();
  return useSyncExternalStore(desk.subscribeViews, desk.getState);
}

/** The main chart's bars as last shown (a copied drawing is offset by them). */
export function noteShownBars(bars: readonly Bar[]): void {
  shownBars = bars;
}

/** Where "指标列表" goes: the desk view registers its opener. */
export function onIndicatorListOpen(open: () => void): () => void {
  indicatorListOpeners.add(open);
  return () => indicatorListOpeners.delete(open);
}

/** The drawing objects and indicator entries of the main window's desk. */
export function deskDrawings(): DeskDrawings {
  if (!drawings) {
    const desk = replayDesk();
    const made = new DeskDrawings({
      shapes: () => desk.getState().keptUi.shapes,
      setShapes: (shapes) => desk.setKeptLists({ shapes }),
      indicators: () => desk.getState().keptUi.indicators,
      setIndicators: (indicators) => desk.setKeptLists({ indicators }),
      scheduleSave: () => desk.savePort?.scheduleSave(),
      digits: () => desk.getState().project?.digits ?? 5,
      bars: () => shownBars,
      openIndicatorList: () => {
        for (const open of [...indicatorListOpeners]) open();
      },
    });
    // Closing the file or opening another (which loads its project) empties the stacks.
    let project = desk.getState().project?.id ?? null;
    desk.subscribe(() => {
      const next = desk.getState().project?.id ?? null;
      if (next === project) return;
      project = next;
      shownBars = [];
      made.reset();
    });
    drawings = made;
  }
  exposeForTests("__vdDrawings", drawings);
  return drawings;
}

export function useDrawingUi() {
  const d = deskDrawings();
  return useSyncExternalStore(d.subscribe, d.getUi);
}

let analysis: AnalysisDesk | null = null;

/** The analysis side of the desk: the AI review, the analysis dialog and its records. */
export function deskAnalysis(): AnalysisDesk {
  if (!analysis) {
    const desk = replayDesk();
    analysis = new AnalysisDesk(desk, {
      call: (name, args) => callCommand(name, args),
      pickFile,
      inShell: inDesktopShell,
      now: () => Date.now(),
      random: () => Math.random(),
      addJournalEntry: (entry) => deskJournal().addEntry(entry),
      download: downloadText,
      scheduleSave: () => deskSaver().scheduleSave(),
    });
  }
  return analysis;
}

export function useAnalysisUi() {
  const a = deskAnalysis();
  return useSyncExternalStore(a.subscribe, a.getUi);
}
