// The chart settings dialog: colour theme, chart switches and the actions
// that act on all charts. Every change applies and is stored at once.
import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { chartTexts } from "../../../i18n/chart";
import {
  COLOR_PRESETS,
  CUSTOM_PRESET,
  normaliseColors,
  presetOf,
  type ChartPrefs,
  type ColorKey,
} from "../../../desk/chart/chartPrefs";
import { paneColors } from "../../../desk/chart/paneModel";
import { timeframeLabel } from "../../../desk/chart/timeframes";
import type { Granularity } from "../../../desk/types";

type Tab = "colors" | "settings" | "all";

const MAIN_KEYS: ColorKey[] = ["background", "text", "grid", "bull", "bear", "bullFill", "bearFill", "crosshair"];
const OTHER_KEYS: ColorKey[] = ["askLine", "bidLine", "buyLine", "sellLine"];

export interface ChartSettingsDialogProps {
  prefs: ChartPrefs;
  onPrefsChange: (p: ChartPrefs) => void;
  timeframe: Granularity;
  offered: readonly Granularity[];
  onTimeframeChange: (tf: Granularity) => void;
  tradeMarkersOn: boolean;
  onTradeMarkersChange: (on: boolean) => void;
  onCommand: (type: "fit" | "latest") => void;
  onOpenIndicators?: () => void;
  onClose: () => void;
}

/** Eight fixed candles in the chosen colours. */
function SampleChart({ prefs }: { prefs: ChartPrefs }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const c = paneColors(prefs.colors, prefs.candleRedUp ? "redUp" : "greenUp");
    const w = canvas.width;
    const h = canvas.height;
    ctx.fillStyle = c.background;
    ctx.fillRect(0, 0, w, h);
    ctx.strokeStyle = c.grid;
    ctx.lineWidth = 1;
    for (let i = 1; i < 4; i++) {
      ctx.beginPath();
      ctx.moveTo(0, (h * i) / 4 + 0.5);
      ctx.lineTo(w, (h * i) / 4 + 0.5);
      ctx.stroke();
    }
    const candles = [
      [40, 62, 30, 55],
      [55, 70, 50, 66],
      [66, 68, 44, 48],
      [48, 58, 40, 56],
      [56, 80, 54, 76],
      [76, 78, 60, 63],
      [63, 72, 58, 70],
      [70, 90, 68, 86],
    ];
    const y = (v: number) => h - 10 - ((v - 25) / 70) * (h - 20);
    candles.forEach(([o, hi, lo, cl], i) => {
      const x = 20 + i * ((w - 40) / 7);
      const up = cl >= o;
      ctx.strokeStyle = up ? c.bull : c.bear;
      ctx.fillStyle = up ? c.bullFill : c.bearFill;
      ctx.beginPath();
      ctx.moveTo(x + 0.5, y(hi));
      ctx.lineTo(x + 0.5, y(lo));
      ctx.stroke();
      ctx.fillRect(x - 6, Math.min(y(o), y(cl)), 12, Math.max(1, Math.abs(y(o) - y(cl))));
      ctx.strokeRect(x - 6, Math.min(y(o), y(cl)), 12, Math.max(1, Math.abs(y(o) - y(cl))));
    });
    ctx.strokeStyle = c.crosshair;
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    ctx.moveTo(0, h / 2);
    ctx.lineTo(w, h / 2);
    ctx.moveTo(w * 0.62, 0);
    ctx.lineTo(w * 0.62, h);
    ctx.stroke();
    ctx.setLineDash([]);
  }, [prefs]);
  return <canvas ref={ref} data-sample-chart width={360} height={120} className="w-full rounded border border-border" />;
}

function Switch(props: { name: string; hint: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="flex items-center justify-between gap-3 py-1.5">
      <span>
        <span className="block text-sm">{props.name}</span>
        <span className="block text-xs text-muted-foreground">{props.hint}</span>
      </span>
      <input type="checkbox" role="switch" aria-label={props.name} checked={props.on} onChange={(e) => props.onChange(e.target.checked)} />
    </label>
  );
}

export function ChartSettingsDialog(props: ChartSettingsDialogProps) {
  const [tab, setTab] = useState<Tab>("colors");
  const { prefs } = props;
  const update = (patch: Partial<ChartPrefs>) => props.onPrefsChange({ ...prefs, ...patch });
  const setColor = (key: ColorKey, value: string) => update({ colors: normaliseColors({ ...prefs.colors, [key]: value }) });
  const preset = presetOf(prefs.colors);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && props.onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props]);

  const colorGroup = (title: string, keys: ColorKey[]) => (
    <fieldset className="mt-3">
      <legend className="mb-1 text-xs font-semibold text-muted-foreground">{title}</legend>
      <div className="grid grid-cols-2 gap-x-4 gap-y-1">
        {keys.map((k) => (
          <label key={k} className="flex items-center justify-between gap-2 text-sm">
            {chartTexts.colorLabels[k]}
            <span className="flex items-center gap-1 font-mono text-xs">
              <input
                type="color"
                data-color-key={k}
                title={chartTexts.pickColor(chartTexts.colorLabels[k])}
                value={prefs.colors[k]}
                onChange={(e) => setColor(k, e.target.value)}
                className="h-6 w-8 cursor-pointer border-0 bg-transparent p-0"
              />
              {prefs.colors[k]}
            </span>
          </label>
        ))}
      </div>
    </fieldset>
  );

  return (
    <div data-chart-settings className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div role="dialog" aria-label={chartTexts.settings} className="w-[min(520px,94vw)] rounded-lg border border-border bg-card p-4 text-card-foreground shadow-xl">
        <div className="flex items-center">
          <h2 className="text-base font-semibold">{chartTexts.settings}</h2>
          <button type="button" className="ml-auto rounded p-1 hover:bg-accent" aria-label={chartTexts.settingsClose} title={chartTexts.settingsClose} onClick={props.onClose}>
            <X size={16} />
          </button>
        </div>
        <div role="tablist" className="mt-3 flex gap-1 border-b border-border">
          {(["colors", "settings", "all"] as const).map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={`px-3 py-1.5 text-sm ${tab === id ? "border-b-2 border-primary font-semibold" : "text-muted-foreground"}`}
              onClick={() => setTab(id)}
            >
              {chartTexts.tabs[id]}
            </button>
          ))}
        </div>
        <div className="max-h-[60vh] overflow-y-auto pt-3">
          {tab === "colors" && (
            <>
              <label className="flex items-center gap-2 text-sm">
                {chartTexts.colorTheme}
                <select
                  data-color-preset
                  aria-label={chartTexts.colorTheme}
                  className="rounded border border-border bg-background px-1 py-0.5"
                  value={preset}
                  onChange={(e) => {
                    const p = COLOR_PRESETS.find((x) => x.id === e.target.value);
                    if (p) update({ colors: { ...p.colors } });
                  }}
                >
                  {COLOR_PRESETS.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.label}
                    </option>
                  ))}
                  {preset === CUSTOM_PRESET && <option value={CUSTOM_PRESET}>{chartTexts.custom}</option>}
                </select>
              </label>
              <div className="mt-3">
                <SampleChart prefs={prefs} />
              </div>
              {colorGroup(chartTexts.mainColors, MAIN_KEYS)}
              {colorGroup(chartTexts.otherColors, OTHER_KEYS)}
            </>
          )}
          {tab === "settings" && (
            <>
              <label className="flex items-center gap-2 text-sm">
                {chartTexts.timeframe}
                <select
                  aria-label={chartTexts.timeframe}
                  className="rounded border border-border bg-background px-1 py-0.5"
                  value={props.timeframe}
                  onChange={(e) => props.onTimeframeChange(e.target.value as Granularity)}
                >
                  {props.offered.map((tf) => (
                    <option key={tf} value={tf}>
                      {timeframeLabel(tf)}
                    </option>
                  ))}
                </select>
              </label>
              <Switch name={chartTexts.switches.tradeMarkers[0]} hint={chartTexts.switches.tradeMarkers[1]} on={props.tradeMarkersOn} onChange={props.onTradeMarkersChange} />
              <Switch name={chartTexts.switches.volume[0]} hint={chartTexts.switches.volume[1]} on={prefs.volume} onChange={(on) => update({ volume: on })} />
              <Switch name={chartTexts.switches.grid[0]} hint={chartTexts.switches.grid[1]} on={prefs.grid} onChange={(on) => update({ grid: on })} />
              <Switch name={chartTexts.switches.candleRedUp[0]} hint={chartTexts.switches.candleRedUp[1]} on={prefs.candleRedUp} onChange={(on) => update({ candleRedUp: on })} />
              <Switch name={chartTexts.switches.bidAskLines[0]} hint={chartTexts.switches.bidAskLines[1]} on={prefs.bidAskLines} onChange={(on) => update({ bidAskLines: on })} />
              {colorGroup(chartTexts.otherColors, OTHER_KEYS)}
            </>
          )}
          {tab === "all" && (
            <div className="grid grid-cols-2 gap-2">
              <button type="button" className="rounded bg-muted px-3 py-2 text-sm" onClick={() => props.onCommand("fit")}>
                {chartTexts.fitAll}
              </button>
              <button type="button" className="rounded bg-muted px-3 py-2 text-sm" onClick={() => props.onCommand("latest")}>
                {chartTexts.jumpLatest}
              </button>
              <button
                type="button"
                className="rounded bg-muted px-3 py-2 text-sm"
                onClick={() => {
                  props.onClose();
                  props.onOpenIndicators?.();
                }}
              >
                {chartTexts.indicatorList}
              </button>
              <button type="button" className="rounded bg-muted px-3 py-2 text-sm" onClick={() => setTab("colors")}>
                {chartTexts.colorTheme}
              </button>
            </div>
          )}
        </div>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1.5 text-sm hover:bg-accent" onClick={props.onClose}>
            {chartTexts.close}
          </button>
          <button type="button" className="rounded bg-primary px-3 py-1.5 text-sm text-primary-foreground" onClick={props.onClose}>
            {chartTexts.done}
          </button>
        </div>
      </div>
    </div>
  );
}
