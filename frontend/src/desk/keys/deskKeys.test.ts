import { describe, expect, it, vi } from "vitest";
import type { TradingPort } from "../deskPorts";
import { setLang } from "../../i18n";
import { bookmarkAtCursor, decideDeskKey, keyPlace, runDeskKey, type DeskKeyAction, type KeyContext, type KeyPlace, type KeyPorts, type Overlay } from "./deskKeys";

const idle: KeyContext = { playing: false, open: new Set(), viewMode: "workbench", drawingCount: 0, csvPreviewOpen: false, csvImportRunning: false };

/** "Ctrl+Shift+z" → a key press; the last part is the key itself. */
function press(combo: string, place: KeyPlace = "desk") {
  const parts = combo === "+" ? ["+"] : combo.split("+").map((p, i, all) => (p === "" && i === all.length - 1 ? "+" : p)).filter(Boolean);
  const key = parts.pop()!;
  return { key, ctrl: parts.includes("Ctrl") || parts.includes("Meta"), shift: parts.includes("Shift"), alt: parts.includes("Alt"), place };
}

type Case = [combo: string, place: KeyPlace, context: Partial<KeyContext>, expected: DeskKeyAction | null];

describe("deciding a key press", () => {
  const open = (...o: Overlay[]) => ({ open: new Set(o) });
  const cases: Case[] = [
    // focus rules
    ["b", "editable", {}, null],
    ["Ctrl+s", "editable", {}, { type: "save" }],
    ["Meta+S", "desk", {}, { type: "save" }],
    ["Escape", "editable", open("jump"), null],
    ["ArrowLeft", "waveInspector", {}, null],
    ["Ctrl+z", "waveInspector", {}, { type: "waveUndo" }],
    ["Ctrl+Shift+Z", "waveInspector", {}, { type: "waveRedo" }],
    ["Ctrl+y", "waveInspector", {}, { type: "waveRedo" }],
    ["Ctrl+s", "waveInspector", {}, { type: "save" }],
    // playback
    [" ", "desk", {}, { type: "playPause" }],
    ["ArrowLeft", "desk", { playing: true }, { type: "stepTicks", n: -1 }],
    ["Shift+ArrowLeft", "desk", {}, { type: "stepBar", direction: -1 }],
    ["ArrowRight", "desk", {}, { type: "stepTicks", n: 1 }],
    ["ArrowRight", "desk", { playing: true }, null],
    ["Shift+ArrowRight", "desk", {}, { type: "stepBar", direction: 1 }],
    [",", "desk", { playing: true }, { type: "stepTicks", n: -1 }],
    [".", "desk", {}, { type: "stepTicks", n: 1 }],
    [".", "desk", { playing: true }, null],
    ["F12", "desk", {}, { type: "stepBar", direction: 1 }],
    ["F12", "desk", { playing: true }, null],
    ["Shift+F12", "desk", { playing: true }, { type: "stepBar", direction: -1 }],
    ["+", "desk", {}, { type: "speedUp" }],
    ["=", "desk", {}, { type: "speedUp" }],
    ["-", "desk", {}, { type: "speedDown" }],
    ["Shift+_", "desk", {}, { type: "speedDown" }],
    ["Home", "desk", {}, { type: "home" }],
    ["End", "desk", {}, { type: "end" }],
    ["Ctrl+g", "desk", {}, { type: "openJump" }],
    ["g", "desk", {}, null],
    // timeframes, chart
    ["3", "desk", {}, { type: "timeframe", timeframe: "15m" }],
    ["7", "desk", {}, { type: "timeframe", timeframe: "1w" }],
    ["8", "desk", {}, null],
    ["Ctrl+3", "desk", {}, null],
    ["ArrowUp", "desk", {}, { type: "zoomIn" }],
    ["ArrowDown", "desk", {}, { type: "zoomOut" }],
    ["R", "desk", {}, { type: "latest" }],
    ["\\", "desk", {}, { type: "fit" }],
    ["F8", "desk", {}, { type: "chartSettings" }],
    ["Delete", "desk", {}, null],
    ["Delete", "desk", { drawingCount: 2 }, { type: "deleteDrawing" }],
    ["Ctrl+z", "desk", {}, { type: "undoDrawing" }],
    ["Ctrl+Shift+z", "desk", {}, { type: "redoDrawing" }],
    ["Ctrl+y", "desk", {}, { type: "redoDrawing" }],
    // trading
    ["b", "desk", {}, { type: "market", side: "buy" }],
    ["Shift+S", "desk", {}, { type: "market", side: "sell" }],
    ["Alt+b", "desk", {}, null],
    ["c", "desk", {}, { type: "closePosition" }],
    ["Shift+C", "desk", {}, { type: "closeAll" }],
    ["h", "desk", {}, { type: "breakEven" }],
    ["T", "desk", {}, { type: "reverse" }],
    ["F9", "desk", {}, { type: "showOrderPanel" }],
    // view
    ["F1", "desk", {}, { type: "openShortcuts" }],
    ["?", "desk", {}, { type: "openShortcuts" }],
    ["Shift+/", "desk", {}, { type: "openShortcuts" }],
    ["/", "desk", {}, null],
    ["f", "desk", {}, { type: "cycleViewMode" }],
    ["m", "desk", {}, { type: "bookmark" }],
    ["Escape", "desk", open("analysis", "jump"), { type: "close", overlay: "jump" }],
    ["Escape", "desk", open("jump", "shortcuts"), { type: "close", overlay: "shortcuts" }],
    ["Escape", "desk", { viewMode: "chartOnly" }, { type: "workbench" }],
    ["Escape", "desk", {}, null],
    ["Escape", "desk", { csvPreviewOpen: true, ...open("jump") }, { type: "closeCsvPreview" }],
    ["Escape", "desk", { csvPreviewOpen: true, csvImportRunning: true, ...open("jump") }, { type: "close", overlay: "jump" }],
  ];
  it.each(cases)("%s in %s %j → %j", (combo, place, context, expected) => {
    expect(decideDeskKey(press(combo, place), { ...idle, ...context })).toEqual(expected);
  });
});

describe("where a key was pressed", () => {
  /** A stand-in element that matches the selectors listed in `inside`. */
  const el = (tagName: string, inside: string[] = [], isContentEditable = false) =>
    ({ tagName, isContentEditable, closest: (sel: string) => (sel.split(",").some((s) => inside.includes(s.trim())) ? {} : null) }) as unknown as Element;
  it.each([
    [el("INPUT", ['[role="dialog"]']), "editable"],
    [el("TEXTAREA"), "editable"],
    [el("SELECT"), "editable"],
    [el("BUTTON", ['[role="dialog"]']), "editable"],
    [el("BUTTON", ['[role="menu"]']), "editable"],
    [el("DIV", [], true), "editable"],
    [el("DIV", ['[contenteditable="false"]'], true), "desk"],
    [el("INPUT", ["[data-wave-inspector]"]), "waveInspector"],
    [el("BUTTON"), "desk"],
    [null, "desk"],
  ])("%#: %s", (target, place) => expect(keyPlace(target)).toBe(place));
});

describe("carrying a key out", () => {
  function fakePorts(offered = true) {
    const trading = { placeMarket: vi.fn(async () => true), closePosition: vi.fn(async () => true), closeAll: vi.fn(async () => true), breakEven: vi.fn(async () => true), reverse: vi.fn(async () => true) };
    const desk = {
      playPause: vi.fn(async () => {}),
      stepTicks: vi.fn(async () => true),
      stepBar: vi.fn(async () => true),
      stepSpeed: vi.fn(async () => {}),
      openJumpDialog: vi.fn(),
      closeJumpDialog: vi.fn(),
      closeSessionDialog: vi.fn(),
      chooseTimeframe: vi.fn(),
      addBookmark: vi.fn(),
      setViewMode: vi.fn(),
      cycleViewMode: vi.fn(),
      setTradePanelCollapsed: vi.fn(),
      getState: () => ({ playState: { cursor: 40, tickCount: 100 } }),
    };
    const ports: KeyPorts = {
      desk,
      save: { manualSave: vi.fn(async () => {}) },
      trading: trading as unknown as TradingPort,
      chart: { zoomIn: vi.fn(), zoomOut: vi.fn(), latest: vi.fn(), fit: vi.fn(), openSettings: vi.fn() },
      shortcuts: { open: vi.fn(), close: vi.fn() },
      wave: { undo: vi.fn(), redo: vi.fn() },
      offers: () => offered,
    };
    const run = (combo: string, context: Partial<KeyContext> = {}, place: KeyPlace = "desk") => {
      const action = decideDeskKey(press(combo, place), { ...idle, ...context });
      if (action) runDeskKey(action, ports);
      return action;
    };
    return { ports, desk, trading, run };
  }

  it("sends the trading keys through the trading port", () => {
    const { trading, run } = fakePorts();
    run("Shift+C");
    run("b");
    run("s");
    expect(trading.closeAll).toHaveBeenCalledTimes(1);
    expect(trading.closePosition).not.toHaveBeenCalled();
    expect(trading.placeMarket.mock.calls).toEqual([["buy"], ["sell"]]);
  });

  it("undoes and redoes wave constraint edits only inside the wave inspector", () => {
    const { ports, run } = fakePorts();
    run("Ctrl+z", {}, "waveInspector");
    run("Ctrl+Shift+Z", {}, "waveInspector");
    run("Ctrl+y", {}, "waveInspector");
    run("Ctrl+z");
    expect([vi.mocked(ports.wave!.undo).mock.calls.length, vi.mocked(ports.wave!.redo).mock.calls.length]).toEqual([1, 2]);
  });

  it("a letter typed in the jump field places nothing; Ctrl+S there saves", () => {
    const { ports, trading, run } = fakePorts();
    run("b", open("jump"), "editable");
    run("Ctrl+s", open("jump"), "editable");
    expect(trading.placeMarket).not.toHaveBeenCalled();
    expect(ports.save.manualSave).toHaveBeenCalledTimes(1);
  });

  it("takes a timeframe key the project does not offer without switching", () => {
    const { desk, run } = fakePorts(false);
    expect(run("3")).toEqual({ type: "timeframe", timeframe: "15m" });
    expect(desk.chooseTimeframe).not.toHaveBeenCalled();
    const offered = fakePorts(true);
    offered.run("3");
    expect(offered.desk.chooseTimeframe).toHaveBeenCalledWith("15m");
  });

  it("Home and End step to either end of the data", () => {
    const { desk, run } = fakePorts();
    run("Home");
    run("End");
    expect(desk.stepTicks.mock.calls).toEqual([[-40], [60]]);
  });

  it("Escape closes only the first open overlay", () => {
    const { desk, ports, run } = fakePorts();
    run("Escape", open("jump", "analysis"));
    expect(desk.closeJumpDialog).toHaveBeenCalledTimes(1);
    run("Escape", open("shortcuts", "jump"));
    expect(ports.shortcuts.close).toHaveBeenCalledTimes(1);
    expect(desk.closeJumpDialog).toHaveBeenCalledTimes(1);
  });

  function open(...o: Overlay[]): Partial<KeyContext> {
    return { open: new Set(o) };
  }
});

describe("a bookmark at the cursor", () => {
  it("takes the next id after the largest and the current replay time", () => {
    const base = { project: { firstMs: 100 }, playState: { cursor: 7 }, liveTick: null, cursorTimeMs: 5000 };
    expect(bookmarkAtCursor({ ...base, bookmarks: [{ id: 4 }, { id: 2 }, "x"] }, 9)).toEqual({ id: 5, cursor: 7, label: "标记 5", timeMs: 5000 });
    expect(bookmarkAtCursor({ ...base, liveTick: { timeMs: 6000 }, bookmarks: [] }, 9)).toMatchObject({ id: 1, timeMs: 6000 });
  });

  it("is labelled in the language of the moment", () => {
    const base = { project: { firstMs: 100 }, playState: { cursor: 7 }, liveTick: null, cursorTimeMs: 5000, bookmarks: [] };
    setLang("en");
    try {
      expect(bookmarkAtCursor(base, 9).label).toBe("Bookmark 1");
    } finally {
      setLang("zh");
    }
    expect(bookmarkAtCursor(base, 9).label).toBe("标记 1");
  });
});
