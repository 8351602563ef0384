// The desk's keyboard: which key press means what, decided in a fixed order
// (`decideDeskKey`, pure), and carrying the decision out over the desk, the
// trading side, the chart and the saver (`runDeskKey`).
import type { Side, TradingPort } from "../deskPorts";
import type { ViewMode } from "../layoutPrefs";
import type { Granularity } from "../types";
import { analysisTexts } from "../../i18n/analysis";

/** Timeframes of the keys "1" to "7". */
export const TIMEFRAME_KEYS: Readonly<Record<string, Granularity>> = {
  "1": "1m",
  "2": "5m",
  "3": "15m",
  "4": "1h",
  "5": "4h",
  "6": "1d",
  "7": "1w",
};

/** Overlays Escape closes, the first open one in this order. */
export const ESCAPE_ORDER = ["shortcuts", "jump", "session", "chartSettings", "chanInspector", "indicators", "analysis"] as const;
export type Overlay = (typeof ESCAPE_ORDER)[number];

/** Where the key was pressed. */
export type KeyPlace = "desk" | "editable" | "waveInspector";

export interface KeyPress {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  place: KeyPlace;
}

export interface KeyContext {
  playing: boolean;
  /** Overlays open now. */
  open: ReadonlySet<Overlay>;
  viewMode: ViewMode;
  drawingCount: number;
  csvPreviewOpen: boolean;
  csvImportRunning: boolean;
}

export type DeskKeyAction =
  | { type: "waveUndo" | "waveRedo" | "save" | "closeCsvPreview" | "openShortcuts" | "undoDrawing" | "redoDrawing" }
  | { type: "timeframe"; timeframe: Granularity }
  | { type: "stepTicks"; n: number }
  | { type: "stepBar"; direction: 1 | -1 }
  | { type: "home" | "end" | "playPause" | "speedUp" | "speedDown" | "openJump" }
  | { type: "zoomIn" | "zoomOut" | "latest" | "fit" | "chartSettings" | "deleteDrawing" }
  | { type: "showOrderPanel" }
  | { type: "market"; side: Side }
  | { type: "closePosition" | "closeAll" | "breakEven" | "reverse" }
  | { type: "cycleViewMode" | "workbench" | "bookmark" }
  | { type: "close"; overlay: Overlay };

/**
 * Elements whose keys the desk leaves alone: text entry, menus, dialogs and the
 * wave inspector (marked by `data-wave-inspector`).
 */
export function keyPlace(target: EventTarget | null): KeyPlace {
  const el = target as (Element & { isContentEditable?: boolean }) | null;
  if (!el || typeof el.closest !== "function") return "desk";
  if (el.closest("[data-wave-inspector]")) return "waveInspector";
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return "editable";
  if (el.isContentEditable && !el.closest('[contenteditable="false"]')) return "editable";
  if (el.closest('[role="menu"], [role="menubar"], [role="listbox"], [role="dialog"], [role="alertdialog"]')) return "editable";
  return "desk";
}

/** What a key press asks for on the open desk; null when the desk does not take the key. */
export function decideDeskKey(k: KeyPress, c: KeyContext): DeskKeyAction | null {
  const key = k.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  const plain = !k.ctrl && !k.alt;

  if (k.place === "waveInspector" && k.ctrl) {
    if (lower === "z") return { type: k.shift ? "waveRedo" : "waveUndo" };
    if (lower === "y") return { type: "waveRedo" };
  }
  if (k.ctrl && lower === "s") return { type: "save" };
  if (k.place !== "desk") return null;
  if (key === "Escape" && c.csvPreviewOpen && !c.csvImportRunning) return { type: "closeCsvPreview" };
  if (key === "F1" || key === "?" || (key === "/" && k.shift)) return { type: "openShortcuts" };
  if (k.ctrl && lower === "z") return { type: k.shift ? "redoDrawing" : "undoDrawing" };
  if (k.ctrl && lower === "y") return { type: "redoDrawing" };
  if (plain && TIMEFRAME_KEYS[key]) return { type: "timeframe", timeframe: TIMEFRAME_KEYS[key] };

  switch (key) {
    case "ArrowLeft":
      return k.shift ? { type: "stepBar", direction: -1 } : { type: "stepTicks", n: -1 };
    case "ArrowRight":
      if (c.playing) return null;
      return k.shift ? { type: "stepBar", direction: 1 } : { type: "stepTicks", n: 1 };
    case ",":
      return { type: "stepTicks", n: -1 };
    case ".":
      return c.playing ? null : { type: "stepTicks", n: 1 };
    case "ArrowUp":
      return { type: "zoomIn" };
    case "ArrowDown":
      return { type: "zoomOut" };
    case " ":
      return { type: "playPause" };
    case "F12":
      if (k.shift) return { type: "stepBar", direction: -1 };
      return c.playing ? null : { type: "stepBar", direction: 1 };
    case "F9":
      return { type: "showOrderPanel" };
    case "F8":
      return { type: "chartSettings" };
    case "Home":
      return { type: "home" };
    case "End":
      return { type: "end" };
    case "+":
    case "=":
      return { type: "speedUp" };
    case "-":
    case "_":
      return { type: "speedDown" };
    case "Escape": {
      const overlay = ESCAPE_ORDER.find((o) => c.open.has(o));
      if (overlay) return { type: "close", overlay };
      return c.viewMode !== "workbench" ? { type: "workbench" } : null;
    }
    case "Delete":
      return plain && c.drawingCount > 0 ? { type: "deleteDrawing" } : null;
    case "\\":
      return plain ? { type: "fit" } : null;
  }
  if (k.ctrl && lower === "g") return { type: "openJump" };
  if (!plain) return null;
  switch (lower) {
    case "b":
      return { type: "market", side: "buy" };
    case "s":
      return { type: "market", side: "sell" };
    case "c":
      return { type: k.shift ? "closeAll" : "closePosition" };
    case "h":
      return { type: "breakEven" };
    case "t":
      return { type: "reverse" };
    case "r":
      return { type: "latest" };
    case "f":
      return { type: "cycleViewMode" };
    case "m":
      return { type: "bookmark" };
  }
  return null;
}

// ---- carrying a decision out ----

/** The desk operations the keys use (the desk store has them). */
export interface KeyDesk {
  playPause(): Promise<void>;
  stepTicks(n: number): Promise<boolean>;
  stepBar(direction: 1 | -1): Promise<boolean>;
  stepSpeed(direction: 1 | -1): Promise<void>;
  openJumpDialog(): void;
  closeJumpDialog(): void;
  closeSessionDialog(): void;
  chooseTimeframe(tf: Granularity): void;
  addBookmark(): void;
  setViewMode(mode: ViewMode): void;
  cycleViewMode(): void;
  /** Unfolding the order panel also returns to the workbench and is stored. */
  setTradePanelCollapsed(collapsed: boolean): void;
  getState(): { playState: { cursor: number; tickCount: number } | null };
}

/** The chart's operations; absent until a chart is mounted. */
export interface KeyChart {
  zoomIn(): void;
  zoomOut(): void;
  latest(): void;
  fit(): void;
  openSettings(): void;
  closeSettings?(): void;
}

export interface KeyPorts {
  desk: KeyDesk;
  save: { manualSave(): Promise<void> };
  trading: TradingPort | null;
  chart: KeyChart | null;
  shortcuts: { open(): void; close(): void };
  drawings?: { undo(): void; redo(): void; removeLast(): void };
  /** The wave constraint edits (pins, locks) of the wave inspector. */
  wave?: { undo(): void; redo(): void };
  /** Timeframes the open project offers. */
  offers(tf: Granularity): boolean;
}

/** Runs a decided action; failures of the operations show on the desk themselves. */
export function runDeskKey(action: DeskKeyAction, p: KeyPorts): void {
  const ignore = (work: Promise<unknown> | undefined) => void work?.catch(() => {});
  const trading = p.trading;
  switch (action.type) {
    case "save":
      return ignore(p.save.manualSave());
    case "openShortcuts":
      return p.shortcuts.open();
    case "timeframe":
      if (p.offers(action.timeframe)) p.desk.chooseTimeframe(action.timeframe);
      return;
    case "stepTicks":
      return ignore(p.desk.stepTicks(action.n));
    case "stepBar":
      return ignore(p.desk.stepBar(action.direction));
    case "home":
      return ignore(p.desk.stepTicks(-(p.desk.getState().playState?.cursor ?? 0)));
    case "end": {
      const ps = p.desk.getState().playState;
      return ignore(ps ? p.desk.stepTicks(ps.tickCount - ps.cursor) : undefined);
    }
    case "playPause":
      return ignore(p.desk.playPause());
    case "speedUp":
      return ignore(p.desk.stepSpeed(1));
    case "speedDown":
      return ignore(p.desk.stepSpeed(-1));
    case "openJump":
      return p.desk.openJumpDialog();
    case "zoomIn":
      return p.chart?.zoomIn();
    case "zoomOut":
      return p.chart?.zoomOut();
    case "latest":
      return p.chart?.latest();
    case "fit":
      return p.chart?.fit();
    case "chartSettings":
      p.desk.setViewMode("workbench");
      return p.chart?.openSettings();
    case "showOrderPanel":
      return p.desk.setTradePanelCollapsed(false);
    case "market":
      return ignore(trading?.placeMarket(action.side));
    case "closePosition":
      return ignore(trading?.closePosition());
    case "closeAll":
      return ignore(trading?.closeAll());
    case "breakEven":
      return ignore(trading?.breakEven());
    case "reverse":
      return ignore(trading?.reverse());
    case "bookmark":
      return p.desk.addBookmark();
    case "cycleViewMode":
      return p.desk.cycleViewMode();
    case "workbench":
      return p.desk.setViewMode("workbench");
    case "close":
      switch (action.overlay) {
        case "shortcuts":
          return p.shortcuts.close();
        case "jump":
          return p.desk.closeJumpDialog();
        case "session":
          return p.desk.closeSessionDialog();
        case "chartSettings":
          return p.chart?.closeSettings?.();
      }
      return;
    case "undoDrawing":
      return p.drawings?.undo();
    case "redoDrawing":
      return p.drawings?.redo();
    case "deleteDrawing":
      return p.drawings?.removeLast();
    case "waveUndo":
      return p.wave?.undo();
    case "waveRedo":
      return p.wave?.redo();
    // Not built on this desk yet: the CSV preview.
    case "closeCsvPreview":
      return;
  }
}

// ---- bookmarks ----

interface BookmarkSource {
  project: { firstMs: number } | null;
  playState: { cursor: number } | null;
  liveTick: { timeMs: number } | null;
  cursorTimeMs: number | null;
  bookmarks: unknown[];
}

/** A bookmark at the cursor: the next id after the largest, at the current replay time. */
export function bookmarkAtCursor(s: BookmarkSource, now: number): { id: number; cursor: number; label: string; timeMs: number } {
  const ids = s.bookmarks.map((b) => (b as { id?: unknown }).id).filter((id): id is number => typeof id === "number" && Number.isFinite(id));
  const id = Math.max(0, ...ids) + 1;
  return {
    id,
    cursor: s.playState?.cursor ?? 0,
    label: analysisTexts.bookmarkLabel(id),
    timeMs: s.liveTick?.timeMs ?? s.cursorTimeMs ?? s.project?.firstMs ?? now,
  };
}
