// The desk's window key listener, active while a project is open on the desk's
// route. The parts that are mounted elsewhere (trading, chart, order panel)
// register themselves here when they mount.
import { useEffect } from "react";
import type { TradingPort } from "../deskPorts";
import { deskSaver, replayDesk } from "../deskInstance";
import { forgivingStore } from "../lastTarget";
import type { ChartAreaController } from "../chart/ChartArea";
import { decideDeskKey, keyPlace, runDeskKey, type KeyChart, type KeyContext, type KeyPorts, type Overlay, type ViewMode } from "./deskKeys";
import { shortcutHelp } from "./shortcutHelp";

export const TRADE_PANEL_COLLAPSED_KEY = "vomar.replay.tradePanel.collapsed";

interface Registered {
  trading: TradingPort | null;
  chart: KeyChart | null;
  chartSettingsOpen: () => boolean;
  showOrderPanel: () => void;
  viewMode: { get(): ViewMode; set(mode: ViewMode): void } | null;
}

const registered: Registered = {
  trading: null,
  chart: null,
  chartSettingsOpen: () => false,
  showOrderPanel: () => {},
  viewMode: null,
};

/** The trading side registers its port when the desk mounts it; null to unregister. */
export function setKeyTrading(port: TradingPort | null): void {
  registered.trading = port;
}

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

export function setKeyOrderPanel(show: () => void): void {
  registered.showOrderPanel = show;
}

export function setKeyViewMode(mode: Registered["viewMode"]): void {
  registered.viewMode = mode;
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
    viewMode: registered.viewMode?.get() ?? "workbench",
    drawingCount: s.keptUi.shapes.length,
    csvPreviewOpen: false,
    csvImportRunning: false,
  };
}

function ports(): KeyPorts {
  const storage = forgivingStore(() => globalThis.localStorage);
  return {
    desk: replayDesk(),
    save: deskSaver(),
    trading: registered.trading,
    chart: registered.chart,
    shortcuts: shortcutHelp,
    offers: () => true,
    showOrderPanel: () => {
      registered.viewMode?.set("workbench");
      storage.setItem(TRADE_PANEL_COLLAPSED_KEY, "0");
      registered.showOrderPanel();
    },
    setViewMode: registered.viewMode ? (m) => registered.viewMode!.set(m) : undefined,
    viewMode: registered.viewMode ? () => registered.viewMode!.get() : undefined,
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
