// One indicator's small chart under the main chart: lines, an optional
// histogram, reference lines and a grid on a canvas that follows the main
// chart's visible bars; its own right-click menu hides or removes the entry.
import { useEffect, useRef, useState } from "react";
import type { SubChartLine } from "../../../desk/chart/indicators";
import { axisLabel, axisLabelBars, drawnIndices, gridLabels, plotArea, valueRange } from "../../../desk/chart/subChart";
import { indicatorTexts } from "../../../i18n/drawings";
import { sizedContext, useElementWidth } from "../../../desk/chart/canvasBox";

export interface IndicatorSubChartProps {
  entryId: number;
  title: string;
  barCount: number;
  /** The main pane's bars, for the time axis labels (read by index, never walked). */
  xAxisBars: readonly { timeMs: number }[];
  showTimeAxis: boolean;
  visibleRange: { from: number; to: number } | null;
  series: readonly SubChartLine[];
  histogram: readonly (number | null)[] | null;
  refLines: readonly number[];
  yFixed: { min: number; max: number } | null;
  height?: number;
  emptyHint?: string;
  textColor?: string;
  gridColor?: string;
  onToggle?(): void;
  onRemove?(): void;
  onOpenList?(): void;
}

const MENU_W = 172;

export function IndicatorSubChart(p: IndicatorSubChartProps) {
  const height = p.height ?? 140;
  const wrap = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const width = useElementWidth(wrap);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  const hasValue = p.series.some((s) => s.values.some((v) => v !== null)) || !!p.histogram?.some((v) => v !== null);

  useEffect(() => {
    const c = canvas.current;
    if (!c || width <= 0) return;
    const ctx = sizedContext(c, width, height);
    if (!ctx) return;
    const area = plotArea(width, height, p.showTimeAxis);
    const n = p.barCount;
    const r = p.visibleRange ?? { from: -0.5, to: n - 0.5 };
    const span = r.to - r.from || 1;
    const xOf = (i: number) => area.left + ((i - r.from) / span) * (area.right - area.left);
    const range = valueRange(p.series, p.histogram, p.yFixed);
    const yOf = (v: number) => area.bottom - ((v - range.min) / (range.max - range.min || 1)) * (area.bottom - area.top);
    const text = p.textColor ?? "#64748b";
    ctx.font = "10px sans-serif";
    // Grid and its values.
    const gridValues = [range.min, (range.min + range.max) / 2, range.max];
    const gridTexts = gridLabels(gridValues);
    gridValues.forEach((v, g) => {
      const y = yOf(v);
      ctx.globalAlpha = 0.3;
      ctx.strokeStyle = p.gridColor ?? "#94a3b8";
      ctx.setLineDash([]);
      ctx.beginPath();
      ctx.moveTo(area.left, y);
      ctx.lineTo(area.right, y);
      ctx.stroke();
      ctx.globalAlpha = 1;
      ctx.fillStyle = text;
      ctx.textBaseline = "middle";
      ctx.fillText(gridTexts[g], area.right + 4, y);
    });
    for (const v of p.refLines) {
      if (v < range.min || v > range.max) continue;
      const y = yOf(v);
      ctx.globalAlpha = 0.45;
      ctx.strokeStyle = text;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(area.left, y);
      ctx.lineTo(area.right, y);
      ctx.stroke();
      ctx.globalAlpha = 1;
      ctx.fillText(String(v), area.right + 4, y);
    }
    ctx.save();
    ctx.beginPath();
    ctx.rect(area.left, 0, area.right - area.left, height);
    ctx.clip();
    const [i0, i1] = drawnIndices(p.visibleRange, n);
    if (p.histogram) {
      const w = Math.max(1, ((area.right - area.left) / span) * 0.7);
      const y0 = yOf(0);
      for (let i = i0; i <= i1; i++) {
        const v = p.histogram[i];
        if (typeof v !== "number") continue;
        ctx.fillStyle = v >= 0 ? "rgba(16,185,129,0.6)" : "rgba(239,68,68,0.6)";
        const y = yOf(v);
        ctx.fillRect(xOf(i) - w / 2, Math.min(y, y0), w, Math.abs(y - y0));
      }
    }
    for (const s of p.series) {
      ctx.strokeStyle = s.color;
      ctx.lineWidth = s.width ?? 1.5;
      ctx.setLineDash(s.dashed ? [4, 3] : []);
      ctx.beginPath();
      let pen = false;
      for (let i = i0; i <= i1; i++) {
        const v = s.values[i];
        if (typeof v !== "number") {
          pen = false;
          continue;
        }
        if (pen) ctx.lineTo(xOf(i), yOf(v));
        else ctx.moveTo(xOf(i), yOf(v));
        pen = true;
      }
      ctx.stroke();
    }
    ctx.restore();
    if (p.showTimeAxis && n > 0) {
      const count = width < 560 ? 4 : 6;
      const a = Math.max(0, Math.ceil(r.from));
      const b = Math.min(n - 1, Math.floor(r.to));
      const bars = p.xAxisBars;
      if (b >= a && bars[a] !== undefined && bars[b] !== undefined) {
        const spanMs = bars[b].timeMs - bars[a].timeMs;
        ctx.font = "10px monospace";
        ctx.fillStyle = text;
        ctx.textBaseline = "bottom";
        // Labels are placed left to right; one that would touch the previous one is left out.
        const picked = axisLabelBars(a, b, count);
        let freeFrom = -Infinity;
        picked.forEach((i, k) => {
          const label = axisLabel(bars[i].timeMs, spanMs);
          const w = ctx.measureText(label).width;
          const x = Math.min(area.right, Math.max(area.left, xOf(i)));
          const align = k === 0 ? "left" : k === picked.length - 1 ? "right" : "center";
          const left = align === "left" ? x : align === "right" ? x - w : x - w / 2;
          if (left < freeFrom) return;
          ctx.textAlign = align;
          ctx.fillText(label, x, height - 3);
          freeFrom = left + w + 6;
        });
        ctx.textAlign = "left";
      }
    }
  }, [p.series, p.histogram, p.refLines, p.yFixed, p.visibleRange, p.barCount, p.xAxisBars, p.showTimeAxis, p.textColor, p.gridColor, width, height]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    const onDown = (e: MouseEvent) => {
      if (!(e.target as HTMLElement).closest?.("[data-subchart-menu]")) close();
    };
    document.addEventListener("mousedown", onDown, true);
    window.addEventListener("resize", close);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu]);

  const choose = (fn?: () => void) => {
    setMenu(null);
    fn?.();
  };
  return (
    <div
      ref={wrap}
      data-indicator-subchart={p.title}
      className="relative w-full shrink-0 border-t border-border"
      style={{ height }}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: Math.min(e.clientX, window.innerWidth - MENU_W - 4), y: Math.min(e.clientY, window.innerHeight - 120) });
      }}
    >
      <canvas ref={canvas} className="absolute inset-0" style={{ width: "100%", height }} />
      <span className="pointer-events-none absolute top-0.5 left-2 text-[11px] font-semibold" style={{ color: p.series[0]?.color ?? p.textColor }}>
        {p.title}
      </span>
      {!hasValue && <div className="pointer-events-none absolute inset-0 flex items-center justify-center text-xs text-muted-foreground">{p.emptyHint ?? "—"}</div>}
      {menu && (
        <div data-subchart-menu className="fixed z-50 rounded-md border border-border bg-card py-1 text-xs shadow-xl" style={{ left: menu.x, top: menu.y, width: MENU_W }}>
          <div className="border-b border-border px-3 py-1 font-semibold">{p.title}</div>
          {(
            [
              [indicatorTexts.hideThis, p.onToggle],
              [indicatorTexts.removeThis, p.onRemove],
              [indicatorTexts.list, p.onOpenList],
            ] as const
          ).map(([label, fn]) => (
            <button key={label} type="button" data-menu-entry={label} disabled={!fn} className="block w-full px-3 py-1 text-left hover:bg-accent disabled:opacity-40" onClick={() => choose(fn)}>
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
