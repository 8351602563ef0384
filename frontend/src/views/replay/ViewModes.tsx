// The chart-first view modes: a fading control strip along the bottom, the
// draggable floating transport, and in focus mode the symbol line, the floating
// P/L and a quick order bar.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { ChevronLeft, ChevronRight, GripVertical, Pause, Play } from "lucide-react";
import { Button } from "../../components/ui/Button";
import { deskTexts } from "../../i18n/replay";
import { replayDesk } from "../../desk/deskInstance";
import type { TradingPort, TradingSnapshot } from "../../desk/deskPorts";
import { deskProgress, deskReadiness, formatPercent, type DeskState } from "../../desk/deskStore";
import { clampFloating, readFloatingPosition, writeFloatingPosition, type Point } from "../../desk/layoutPrefs";
import type { KeyValueStore } from "../../desk/lastTarget";
import { SPEEDS } from "../../desk/playback";
import { formatDeskTime } from "../../desk/time";
import { formatMoney, formatSignedMoney, openPositions } from "../../desk/terminal/figures";
import { TIMEFRAME_BUTTONS } from "../../i18n/replay";

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/** The default volume as the quick bar shows it: two decimals, "0.10" when not a positive number. */
export function quickVolumeText(volume: unknown): string {
  return typeof volume === "number" && Number.isFinite(volume) && volume > 0 ? volume.toFixed(2) : "0.10";
}

/** Equity − balance of the account, or null without both. */
function floatingPnl(account: DeskState["account"]): number | null {
  return typeof account?.equity === "number" && typeof account?.balance === "number" ? account.equity - account.balance : null;
}

/** Step and play controls shared by the strip and the floating control. */
function TransportButtons({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const ps = state.playState;
  const ready = deskReadiness(state);
  const barSteps = state.advanceMode === "bar" && state.viewTimeframe !== "tick";
  const playing = !!ps?.playing;
  const step = (dir: 1 | -1) => void (barSteps ? desk.stepBar(dir) : desk.stepTicks(dir));
  return (
    <>
      <Button tone="ghost" disabled={state.busy || !ps || ps.cursor <= 0} onClick={() => step(-1)}>
        <ChevronLeft size={16} />
      </Button>
      <Button
        tone="primary"
        data-floating-play={playing ? "pause" : "play"}
        title={playing ? deskTexts.pause : barSteps ? deskTexts.playBars : deskTexts.play}
        disabled={state.busy || !ps || (!playing && !ready.canPlay)}
        onClick={() => void desk.playPause()}
      >
        {playing ? <Pause size={16} /> : <Play size={16} />}
      </Button>
      <Button tone="ghost" disabled={state.busy || !ps || ps.cursor >= ps.tickCount} onClick={() => step(1)}>
        <ChevronRight size={16} />
      </Button>
    </>
  );
}

/** The transport that floats over the chart; dragged by its handle, its place is remembered. */
export function FloatingTransport({ state, storage }: { state: DeskState; storage: KeyValueStore }) {
  const ref = useRef<HTMLDivElement>(null);
  const size = () => {
    const r = ref.current?.getBoundingClientRect();
    return r ? { width: r.width, height: r.height } : null;
  };
  const [pos, setPos] = useState<Point>(() => readFloatingPosition(storage, viewport()));
  const posRef = useRef(pos);
  posRef.current = pos;
  useLayoutEffect(() => setPos((p) => clampFloating(p, viewport(), size())), []);
  useEffect(() => {
    const onResize = () => setPos((p) => clampFloating(p, viewport(), size()));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const startDrag = (e: ReactPointerEvent) => {
    e.preventDefault();
    const origin = { x: e.clientX - posRef.current.x, y: e.clientY - posRef.current.y };
    const move = (ev: PointerEvent) => setPos(clampFloating({ x: ev.clientX - origin.x, y: ev.clientY - origin.y }, viewport(), size()));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      writeFloatingPosition(storage, posRef.current);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      ref={ref}
      data-floating-transport
      style={{ left: pos.x, top: pos.y }}
      className="fixed z-30 flex items-center gap-1 rounded-lg border border-border bg-card/95 p-1 shadow-lg"
    >
      <span title={deskTexts.dragTransport} onPointerDown={startDrag} className="cursor-grab px-0.5 text-muted-foreground">
        <GripVertical size={16} />
      </span>
      <TransportButtons state={state} />
    </div>
  );
}

/** The quick order bar of focus mode; its volume follows the default until the user edits it. */
function QuickBar({ state, trading }: { state: DeskState; trading: TradingPort | null }) {
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState<string | null>(null);
  const text = typed ?? quickVolumeText(state.defaultVolume);
  const n = Number(text);
  const volume = Number.isFinite(n) ? Math.round(n * 100) / 100 : 0;
  const open = openPositions(state.account as TradingSnapshot | null).length > 0;
  const pnl = floatingPnl(state.account);
  return (
    <div data-quick-bar className="flex items-center gap-1">
      {editing ? (
        <input
          autoFocus
          data-quick-volume
          title={deskTexts.quickVolumeTitle}
          className="h-8 w-16 rounded-md border border-border bg-background px-1 text-sm"
          value={text}
          onChange={(e) => setTyped(e.target.value)}
          onBlur={() => setEditing(false)}
          onKeyDown={(e) => (e.key === "Enter" || e.key === "Escape") && setEditing(false)}
        />
      ) : (
        <Button data-quick-volume title={deskTexts.quickVolumeTitle} onClick={() => setEditing(true)}>
          {text}
        </Button>
      )}
      <Button tone="primary" data-quick="buy" title={deskTexts.quickBuyTitle} disabled={!trading || volume <= 0} onClick={() => void trading?.placeMarket("buy", volume)}>
        {deskTexts.quickBuy}
      </Button>
      <Button tone="danger" data-quick="sell" title={deskTexts.quickSellTitle} disabled={!trading || volume <= 0} onClick={() => void trading?.placeMarket("sell", volume)}>
        {deskTexts.quickSell}
      </Button>
      <Button data-quick="closeAll" title={deskTexts.quickCloseTitle} disabled={!trading || !open} onClick={() => void trading?.closeAll()}>
        {deskTexts.quickClose}
      </Button>
      <span className={`font-mono text-xs ${pnl !== null && pnl < 0 ? "text-bear" : "text-bull"}`}>{formatSignedMoney(pnl)}</span>
    </div>
  );
}

/** The strip along the bottom of the chart in focus and chart-only modes: opaque near the bottom edge. */
export function ControlStrip({ state, trading }: { state: DeskState; trading: TradingPort | null }) {
  const desk = replayDesk();
  const [near, setNear] = useState(true);
  useEffect(() => {
    const move = (e: PointerEvent) => setNear(window.innerHeight - e.clientY <= 96);
    window.addEventListener("pointermove", move);
    return () => window.removeEventListener("pointermove", move);
  }, []);
  const focus = state.viewMode === "focus";
  const progress = deskProgress(state);
  const time = state.liveTick?.timeMs ?? state.cursorTimeMs;
  const pnl = floatingPnl(state.account);
  const tf = state.viewTimeframe === "tick" ? "TICK" : (TIMEFRAME_BUTTONS[state.viewTimeframe] ?? state.viewTimeframe.toUpperCase());
  return (
    <div
      data-control-strip={state.viewMode}
      className={`absolute inset-x-0 bottom-0 z-20 flex flex-wrap items-center gap-3 border-t border-border bg-card/95 px-3 py-2 text-sm transition-opacity duration-300 ${near ? "opacity-100" : "opacity-25"}`}
    >
      <div className="flex items-center gap-1">
        <TransportButtons state={state} />
        <select
          aria-label={deskTexts.speedMenu}
          className="h-8 rounded-md border border-border bg-background px-1 text-sm"
          value={state.playState?.speed ?? state.deskSpeed}
          onChange={(e) => void desk.setSpeed(Number(e.target.value))}
        >
          {SPEEDS.map((s) => (
            <option key={s} value={s}>
              {s}x
            </option>
          ))}
        </select>
      </div>
      <span className="font-mono text-xs">{progress !== null ? formatPercent(progress) : "—"}</span>
      <span className="font-mono text-xs">{formatDeskTime(time)}</span>
      {focus && state.project && (
        <>
          <span className="text-xs text-muted-foreground">
            {state.project.symbol} / {tf} / {formatDeskTime(time)}
          </span>
          <span className="text-xs">
            {deskTexts.floatingPnl} <span className={pnl !== null && pnl < 0 ? "text-bear" : "text-bull"}>{formatMoney(pnl)}</span>
          </span>
          <span className="text-xs">
            {deskTexts.equity} {formatMoney(state.account?.equity)}
          </span>
          <QuickBar state={state} trading={trading} />
        </>
      )}
      <span className="ml-auto text-xs text-muted-foreground">
        {focus ? deskTexts.hintChartOnly : deskTexts.hintWorkbench} · {deskTexts.hintEsc}
      </span>
      {!focus && (
        <Button data-exit-chart-only title={deskTexts.exitChartOnly} onClick={() => desk.setViewMode("workbench")}>
          Esc
        </Button>
      )}
    </div>
  );
}
