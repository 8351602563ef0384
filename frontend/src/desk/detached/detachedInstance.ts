// The main window's detached windows wired to the desk: what each snapshot
// reads, what the control messages change, and where showing the analysis or
// the indicator list goes while either is marked detached.
import { useSyncExternalStore } from "react";
import { hasWindowHost } from "../../lib/shell";
import { analysisTabs, type AnalysisTab } from "../../i18n/analysis";
import { deskDrawings, deskStorage, replayDesk } from "../deskInstance";
import { deskAnalysis } from "../deskInstance";
import { disciplineIssues } from "../analysis/analysisModel";
import { chanCounts, chanDetails } from "../chart/chanLayers";
import { indicatorWindow, storeStructureLayers } from "../chart/deskAnalyses";
import { shownAnalyses } from "../chart/shownAnalyses";
import { normalizeStructureLayers, structureCounts } from "../chart/structureLayers";
import type { IndicatorRequest } from "../chart/indicators";
import { DetachedHost, type HostDesk } from "./detachedHost";
import { analysisSnapshot, type DetachedKind, type IndicatorSnapshot } from "./detachedModel";
import { applyStructureControl, structureRowsSnapshot } from "./indicatorControl";
import { browserHostTransport, closeChannels, shellHostTransport } from "./transport";

const isTab = (v: unknown): v is AnalysisTab => analysisTabs.some((t) => t.id === v);
const isId = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isRequest = (v: unknown): v is IndicatorRequest => typeof v === "object" && v !== null && typeof (v as { kind?: unknown }).kind === "string";

/** The indicator library's counts and details of the current results. */
export function structureFigures() {
  const st = replayDesk().getState();
  const layers = normalizeStructureLayers(st.keptUi.structureLayers);
  const shown = shownAnalyses.get();
  return {
    layers,
    counts: { ...structureCounts(shown.structures), ...chanCounts(layers, shown.chan, shown.chanMtf) } as Record<string, number>,
    details: chanDetails(layers, shown.chan, shown.chanMtf, st.keptUi.secondaryGranularity),
  };
}

export function indicatorSnapshot(now: number): IndicatorSnapshot & { counts: Record<string, number>; details: Record<string, string> } {
  const st = replayDesk().getState();
  const p = st.project;
  const { layers, counts, details } = structureFigures();
  return {
    version: 2,
    emittedAtMs: now,
    project: p ? { id: p.id, symbol: p.symbol, digits: p.digits } : null,
    indicators: st.keptUi.indicators.map((e) => ({ ...e, request: { ...e.request } })),
    ...structureRowsSnapshot(layers, counts, details),
    layerState: layers,
    counts,
    details,
  };
}

const deskSide: HostDesk = {
  snapshot(kind) {
    const now = Date.now();
    if (kind === "indicators") return indicatorSnapshot(now);
    const st = replayDesk().getState();
    const analysis = deskAnalysis();
    return analysisSnapshot({
      state: st,
      activeTab: analysis.getUi().tab,
      imports: analysis.imports(),
      structureSignals: shownAnalyses.get().signals.length,
      disciplineIssues: disciplineIssues(st.journal, st.account).length,
      now,
    });
  },
  storedBounds(key) {
    try {
      return deskStorage().getItem(key);
    } catch {
      return null;
    }
  },
  openInPage(kind) {
    if (kind === "analysis") deskAnalysis().show(deskAnalysis().getUi().tab);
    else {
      replayDesk().setViewMode("workbench");
      indicatorWindow.open();
    }
  },
  prepareDetach(kind) {
    replayDesk().setViewMode("workbench");
    if (kind === "analysis") deskAnalysis().close();
    else indicatorWindow.close();
  },
  recalled(kind, m) {
    if (kind === "analysis" && isTab(m.tab)) deskAnalysis().selectTab(m.tab);
    replayDesk().setViewMode("workbench");
  },
  control(kind, m) {
    if (kind === "analysis") {
      if (m.type !== "tab" || !isTab(m.tab)) return false;
      deskAnalysis().selectTab(m.tab);
      return true;
    }
    const d = deskDrawings();
    switch (m.type) {
      case "add":
        if (!isRequest(m.request)) return false;
        d.addIndicator(m.request);
        return true;
      case "update":
        if (!isId(m.id) || !isRequest(m.request)) return false;
        d.updateIndicator(m.id, m.request);
        return true;
      case "remove":
        if (!isId(m.id)) return false;
        d.removeIndicator(m.id);
        return true;
      case "toggle":
        if (!isId(m.id)) return false;
        d.toggleIndicator(m.id);
        return true;
      case "cycle-color":
        if (!isId(m.id)) return false;
        d.cycleIndicatorColor(m.id);
        return true;
      default: {
        const next = applyStructureControl(normalizeStructureLayers(replayDesk().getState().keptUi.structureLayers), m);
        if (!next) return false;
        storeStructureLayers(next);
        return true;
      }
    }
  },
};

let host: DetachedHost | null = null;

export function detachedWindows(): DetachedHost {
  if (!host) {
    host = new DetachedHost(hasWindowHost() ? shellHostTransport : browserHostTransport, { now: () => Date.now(), setTimer: (fn, ms) => window.setTimeout(fn, ms), clearTimer: (h) => window.clearTimeout(h as number) }, deskSide);
  }
  return host;
}

/**
 * Starts listening to the windows and following what their snapshots read;
 * showing the analysis goes to its window while it is marked detached.
 */
export function attachDetachedWindows(): () => void {
  const h = detachedWindows();
  const desk = replayDesk();
  const analysis = deskAnalysis();
  const offControls = h.attach();
  analysis.routeShow((tab) => {
    if (!h.isDetached("analysis")) return false;
    analysis.selectTab(tab);
    void h.open("analysis");
    return true;
  });
  let seen = indicatorInputs();
  const onDesk = () => {
    h.changed("analysis");
    const next = indicatorInputs();
    if (next.some((v, i) => v !== seen[i])) {
      seen = next;
      h.changed("indicators");
    }
  };
  const offDesk = desk.subscribe(onDesk);
  const offShown = shownAnalyses.subscribe(onDesk);
  const offAnalysis = analysis.subscribe(() => h.changed("analysis"));
  return () => {
    offControls();
    offDesk();
    offShown();
    offAnalysis();
    analysis.routeShow(null);
    closeChannels();
  };
}

function indicatorInputs(): unknown[] {
  const st = replayDesk().getState();
  return [st.project, st.keptUi.indicators, st.keptUi.structureLayers, st.keptUi.secondaryGranularity, shownAnalyses.get()];
}

/** Opens the indicator list: its window while the indicators are marked detached, else the in-page window. */
export function openIndicatorList(): void {
  const h = detachedWindows();
  if (h.isDetached("indicators")) void h.open("indicators");
  else deskSide.openInPage("indicators");
}

export function useDetachedOpen(kind: DetachedKind): boolean {
  const h = detachedWindows();
  return useSyncExternalStore(h.subscribe, () => h.isOpen(kind));
}
