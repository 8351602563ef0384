// The terminal's place at the bottom of the desk: its height (dragged on the
// top edge, double-click resets, kept in browser storage) or the collapsed strip.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { terminalTexts as tx } from "../../../i18n/terminal";
import { forgivingStore } from "../lastTarget";
import {
  COLLAPSED_TERMINAL_HEIGHT,
  DEFAULT_TERMINAL_HEIGHT,
  clampTerminalHeight,
  readTerminalHeight,
  writeTerminalHeight,
} from "./terminalPrefs";
import { TradingTerminal, type TradingTerminalProps } from "./TradingTerminal";

const storage = forgivingStore(() => globalThis.localStorage);

export function TerminalDock(props: TradingTerminalProps) {
  const [height, setHeight] = useState(() => readTerminalHeight(storage, window.innerHeight));
  const drag = useRef<{ startY: number; startHeight: number } | null>(null);

  useEffect(() => {
    const onResize = () => setHeight((h) => clampTerminalHeight(h, window.innerHeight));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    drag.current = { startY: e.clientY, startHeight: height };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d) setHeight(clampTerminalHeight(d.startHeight + d.startY - e.clientY, window.innerHeight));
  };
  const onPointerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    setHeight((h) => {
      writeTerminalHeight(storage, h);
      return h;
    });
  };
  const reset = () => {
    const h = clampTerminalHeight(DEFAULT_TERMINAL_HEIGHT, window.innerHeight);
    writeTerminalHeight(storage, h);
    setHeight(h);
  };

  const collapsed = props.state.terminalCollapsed;
  return (
    <div
      data-terminal-dock
      className="relative shrink-0 border-t border-border bg-muted/40"
      style={{ height: collapsed ? COLLAPSED_TERMINAL_HEIGHT : height }}
    >
      {!collapsed && (
        <div
          role="separator"
          aria-orientation="horizontal"
          title={tx.resizeTitle}
          className="absolute inset-x-0 -top-1 z-10 h-2 cursor-row-resize hover:bg-primary/20"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onDoubleClick={reset}
        />
      )}
      <TradingTerminal {...props} />
    </div>
  );
}
