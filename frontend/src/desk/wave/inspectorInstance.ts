// The main window's wave analyzer, wired to the desk, its wave part, the
// teaching command and the window transport of the shell (or the browser).
import { useSyncExternalStore } from "react";
import { waveEvaluateTeachingAttempt } from "../../lib/commands";
import { exposeForTests } from "../../lib/testHooks";
import { focusWindow, hasWindowHost, hideWindow } from "../../lib/shell";
import { deskAnalysis } from "../deskInstance";
import { deskStorage, deskWave, deskWaveChart, replayDesk } from "../deskInstance";
import { browserHostTransport, shellHostTransport } from "../detached/transport";
import { WaveInspector, type InspectorUi } from "./waveInspector";
import { WAVE_WINDOW_LABEL } from "./waveWindow";

let inspector: WaveInspector | null = null;

export function deskWaveInspector(): WaveInspector {
  if (!inspector) {
    const desk = replayDesk();
    const shell = hasWindowHost();
    inspector = new WaveInspector(
      {
        getState: desk.getState,
        subscribe: desk.subscribe,
        editWave: (edit) => desk.editWave(edit),
        setNotice: (text) => desk.setNotice(text),
        showWorkbench: () => desk.setViewMode("workbench"),
        focusMain: () => (shell ? void focusWindow("main").catch(() => {}) : window.focus()),
        navigateCheckpoint: (id) => void deskAnalysis().navigateWaveCheckpoint(id),
      },
      deskWave(),
      {
        store: deskStorage(),
        evaluate: waveEvaluateTeachingAttempt,
        transport: shell ? shellHostTransport : browserHostTransport,
        hideWindow: () => (shell ? void hideWindow(WAVE_WINDOW_LABEL).catch(() => {}) : undefined),
        browser: !shell,
        now: Date.now,
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      },
    );
    exposeForTests("__vdWaveInspector", inspector);
  }
  return inspector;
}

/**
 * Follows the desk and the window, opens the panel for the main chart's requests (its status
 * chip, its menu, a click on a global wave item) and hands the chart the teaching state, whose
 * accepted answer it draws.
 */
export function attachWaveInspector(): () => void {
  const inspector = deskWaveInspector();
  const chart = deskWaveChart();
  let seen = chart.getPanelRequest()?.sequence ?? 0;
  const offChart = chart.subscribe(() => {
    const request = chart.getPanelRequest();
    if (!request || request.sequence === seen) return;
    seen = request.sequence;
    inspector.openPanel(request.tab);
  });
  const teaching = () => chart.setTeaching(inspector.getUi().teaching);
  const offTeaching = inspector.subscribe(teaching);
  chart.setTeachingDrags(inspector.teachingDrags);
  const leave = inspector.attach();
  teaching();
  // Views stay mounted while the app runs: the desk goes away with its page, and so does a pop-up it opened.
  window.addEventListener("pagehide", leave);
  return () => {
    window.removeEventListener("pagehide", leave);
    chart.setTeachingDrags(null);
    offChart();
    offTeaching();
    leave();
  };
}

export function useWaveInspector(): InspectorUi {
  const w = deskWaveInspector();
  return useSyncExternalStore(w.subscribe, w.getUi);
}
