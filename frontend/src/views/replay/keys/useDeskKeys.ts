// The desk's window key listener, active while a project is open on the desk's
// route. Trading is the desk's trading port; the chart registers its controller
// here when it mounts.
import { useEffect } from "react";
import { deskDrawings, deskSaver, deskWave, replayDesk } from "../../../desk/deskInstance";
import type { ChartAreaController } from "../../../desk/chart/paneModel";
import { decideDeskKey, keyPlace, runDeskKey, type KeyChart, type KeyContext, type KeyPorts, type Overlay } from "../../../desk/keys/deskKeys";
import { shortcutHelp } from "../../../desk/keys/shortcutHelp";

interface Registered {
  chart: KeyChart | null;
  chartSettingsOpen: () => boolean;
}

const registered: Registered = { chart: null, chartSettingsOpen: () => false };

/** The chart area's controller as the keys use it. */
export function chartKeysOf(controller: ChartAreaController): KeyChart {
  return {
    zoomIn: () => controller.command("zoomIn"),
    zoomOut: () => controller.command("zoomOut"),
    latest: () => controller.command("latest"),
    fit: () => controller.command("fit"),
    openSettings: () => controller.openSettings(),
  };
}

export function setKeyChart(chart: KeyChart | null, settingsOpen: () => boolean = () => false): void {
  registered.chart = chart;
  registered.chartSettingsOpen = settingsOpen;
}

function context(): KeyContext {
  const s = replayDesk().getState();
  const open = new Set<Overlay>();
  if (shortcutHelp.isOpen()) open.add("shortcuts");
  if (s.jumpDialogOpen) open.add("jump");
  if (s.sessionDialogOpen) open.add("session");
  if (registered.chartSettingsOpen()) open.add("chartSettings");
  return {
    playing: !!s.playState?.playing,
    open,
    viewMode: s.viewMode,
    drawingCount: s.keptUi.shapes.length,
    csvPreviewOpen: false,
    csvImportRunning: false,
  };
}

function ports(): KeyPorts {
  return {
    desk: replayDesk(),
    save: {
      manualSave: () => {
        // A wave checkpoint that cannot be taken never stands in the way of the save.
        try {
          deskWave().manualSaveCheckpoint();
        } catch (e) {
          console.error("wave checkpoint on save failed", e);
        }
        return deskSaver().manualSave();
      },
    },
    trading: replayDesk().tradingPort,
    chart: registered.chart,
    shortcuts: shortcutHelp,
    drawings: deskDrawings(),
    wave: {
      undo: () => void deskWave().constraints.undo(),
      redo: () => void deskWave().constraints.redo(),
    },
    offers: () => true,
  };
}

/** Listens to key presses on the window while `active`. */
export function useDeskKeys(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing || e.defaultPrevented) return;
      const press = { key: e.key, ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey, alt: e.altKey, place: keyPlace(e.target) };
      const action = decideDeskKey(press, context());
      if (!action) return;
      e.preventDefault();
      runDeskKey(action, ports());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);
}
