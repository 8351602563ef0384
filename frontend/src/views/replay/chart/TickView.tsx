// The tick view of the main pane: the bid and ask of the latest ticks up to the
// cursor as two lines on one canvas, the last mid price, and the tick under the
// pointer. A plain canvas: the ticks are few and carry no time axis of bars.
import { useEffect, useMemo, useRef, useState } from "react";
import type { TickItem } from "../../../desk/types";
import { chartTexts } from "../../../i18n/chart";
import { formatDeskTime } from "../../../desk/time";
import { dashedSegments, sizedContext, useElementWidth } from "../../../desk/chart/canvasBox";

export interface TickViewProps {
  ticks: readonly TickItem[];
  digits: number;
  /** The canvas height; the view's header comes on top of it. */
  height: number;
  emptyHint?: string;
  onBack?: () => void;
}

const ASK_COLOR = "#ef4444";
const BID_COLOR = "#16a34a";
const MID_COLOR = "#2563eb";
const FONT = "11px ui-monospace, SFMono-Regular, Menlo, monospace";

interface Plot {
  left: number;
  top: number;
  right: number;
  bottom: number;
  min: number;
  max: number;
  rows: readonly TickItem[];
}

/** Where the ticks go on a canvas of this size: the plot box and the widened price range. */
export function tickPlot(ticks: readonly TickItem[], width: number, height: number, digits: number): Plot | null {
  const rows = ticks.filter((t) => Number.isFinite(t.timeMs) && Number.isFinite(t.bid) && Number.isFinite(t.ask));
  if (!rows.length) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const t of rows) {
    lo = Math.min(lo, t.bid);
    hi = Math.max(hi, t.ask);
  }
  const span = Math.max(hi - lo, 10 ** -digits);
  const mid = (hi + lo) / 2;
  if (hi - lo < span) [lo, hi] = [mid - span / 2, mid + span / 2];
  return {
    left: 10,
    top: 20,
    right: Math.max(100, width - 72),
    bottom: Math.max(120, height - 30),
    min: lo - span * 0.08,
    max: hi + span * 0.08,
    rows,
  };
}

const xOf = (p: Plot, k: number) => (p.rows.length === 1 ? p.right : p.left + ((p.right - p.left) * k) / (p.rows.length - 1));
const yOf = (p: Plot, v: number) => p.bottom - ((v - p.min) / (p.max - p.min)) * (p.bottom - p.top);

function paint(ctx: CanvasRenderingContext2D, p: Plot, digits: number, border: string, text: string, hover: number | null) {
  ctx.font = FONT;
  ctx.lineWidth = 1;
  ctx.strokeStyle = border;
  ctx.fillStyle = text;
  ctx.textBaseline = "middle";
  for (let k = 0; k < 5; k++) {
    const y = p.top + ((p.bottom - p.top) * k) / 4;
    ctx.beginPath();
    ctx.moveTo(p.left, y);
    ctx.lineTo(p.right, y);
    ctx.stroke();
    ctx.fillText((p.max - ((p.max - p.min) * k) / 4).toFixed(digits), p.right + 8, y);
  }
  for (let k = 0; k < 7; k++) {
    const x = p.left + ((p.right - p.left) * k) / 6;
    ctx.beginPath();
    ctx.moveTo(x, p.top);
    ctx.lineTo(x, p.bottom);
    ctx.stroke();
  }
  const line = (pick: (t: TickItem) => number, color: string, width: number, alpha: number) => {
    ctx.save();
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.globalAlpha = alpha;
    ctx.beginPath();
    p.rows.forEach((t, k) => (k ? ctx.lineTo(xOf(p, k), yOf(p, pick(t))) : ctx.moveTo(xOf(p, k), yOf(p, pick(t)))));
    if (p.rows.length === 1) ctx.lineTo(xOf(p, 0) - 1, yOf(p, pick(p.rows[0])));
    ctx.stroke();
    ctx.restore();
  };
  line((t) => t.ask, ASK_COLOR, 1.1, 0.82);
  line((t) => t.bid, BID_COLOR, 1.6, 1);
  const first = p.rows[0];
  const last = p.rows[p.rows.length - 1];
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  ctx.fillText(formatDeskTime(first.timeMs).slice(11), p.left, p.bottom + 8);
  ctx.textAlign = "right";
  ctx.fillText(formatDeskTime(last.timeMs).slice(11), p.right, p.bottom + 8);
  ctx.textAlign = "left";
  // The last mid price.
  const mid = (last.bid + last.ask) / 2;
  const my = yOf(p, mid);
  dashedSegments(ctx, MID_COLOR, [4, 4], [[p.left, my, p.right, my]]);
  const label = mid.toFixed(digits);
  const w = ctx.measureText(label).width + 8;
  ctx.fillStyle = MID_COLOR;
  ctx.fillRect(p.right + 4, my - 8, w, 16);
  ctx.fillStyle = "#ffffff";
  ctx.textBaseline = "middle";
  ctx.fillText(label, p.right + 8, my);
  if (hover === null) return;
  // The tick under the pointer.
  const t = p.rows[hover];
  const hx = xOf(p, hover);
  const hy = yOf(p, (t.bid + t.ask) / 2);
  dashedSegments(ctx, text, [3, 4], [
    [hx, p.top, hx, p.bottom],
    [p.left, hy, p.right, hy],
  ]);
  ctx.fillStyle = MID_COLOR;
  ctx.beginPath();
  ctx.arc(hx, hy, 3, 0, Math.PI * 2);
  ctx.fill();
  const lines = [formatDeskTime(t.timeMs), `#${t.idx}`, `Bid ${t.bid.toFixed(digits)}`, `Ask ${t.ask.toFixed(digits)}`];
  const bw = Math.max(...lines.map((s) => ctx.measureText(s).width)) + 12;
  const bh = lines.length * 15 + 8;
  const bx = hx + 10 + bw > p.right ? hx - 10 - bw : hx + 10;
  const by = Math.max(p.top, Math.min(hy - bh / 2, p.bottom - bh));
  ctx.fillStyle = "rgba(15, 23, 42, 0.88)";
  ctx.fillRect(bx, by, bw, bh);
  ctx.fillStyle = "#ffffff";
  ctx.textBaseline = "top";
  lines.forEach((s, k) => ctx.fillText(s, bx + 6, by + 5 + k * 15));
}

export function TickView(props: TickViewProps) {
  const wrap = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const width = useElementWidth(wrap);
  const [hover, setHover] = useState<number | null>(null);
  const { ticks, digits, height } = props;
  const plot = useMemo(() => (width > 0 ? tickPlot(ticks, width, height, digits) : null), [ticks, width, height, digits]);
  const shownHover = plot && hover !== null && hover < plot.rows.length ? hover : null;
  useEffect(() => {
    const c = canvas.current;
    const el = wrap.current;
    if (!c || !el) return;
    const ctx = sizedContext(c, width, height);
    if (!ctx || !plot) return;
    const style = getComputedStyle(el);
    paint(ctx, plot, digits, style.borderTopColor, style.color, shownHover);
  }, [plot, width, height, digits, shownHover]);
  const onMove = (e: React.MouseEvent<HTMLCanvasElement>) => {
    if (!plot) return;
    const x = e.clientX - e.currentTarget.getBoundingClientRect().left;
    const n = plot.rows.length;
    const k = n === 1 ? 0 : Math.round(((x - plot.left) / (plot.right - plot.left)) * (n - 1));
    setHover(Math.max(0, Math.min(n - 1, k)));
  };
  const last = ticks.length ? ticks[ticks.length - 1] : null;
  return (
    <div data-tick-view data-tick-rows={ticks.length} data-last-tick={last?.idx ?? ""} data-last-time={last ? formatDeskTime(last.timeMs) : ""} className="flex flex-col">
      <div className="flex h-[42px] shrink-0 items-center gap-2 px-2 text-xs">
        <span className="font-semibold">{chartTexts.tickViewTitle}</span>
        <span className="text-muted-foreground">Bid / Ask</span>
        {props.onBack && (
          <button type="button" data-tick-view-back title={chartTexts.tickViewBackTitle} className="ml-auto rounded border border-border px-2 py-0.5 hover:bg-accent" onClick={props.onBack}>
            {chartTexts.tickViewBack}
          </button>
        )}
      </div>
      <div ref={wrap} className="relative border-border text-muted-foreground" style={{ height }}>
        <canvas ref={canvas} className="absolute inset-0 h-full w-full" onMouseMove={onMove} onMouseLeave={() => setHover(null)} />
        {!ticks.length && (
          <div data-tick-view-empty className="pointer-events-none absolute inset-0 flex items-center justify-center px-6 text-center text-sm whitespace-pre-line">
            {props.emptyHint ?? chartTexts.tickViewEmpty}
          </div>
        )}
      </div>
    </div>
  );
}
