// The chart area's small parts: the header's menu button and the one-open-menu
// state its menus share, the split menu's time field and a pane's title strip in
// the split view.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { ChevronDown, Maximize2, Minimize2, X } from "lucide-react";
import { chartTexts } from "../../../i18n/chart";
import type { SplitMode } from "../../../desk/chart/chartPrefs";
import { timeframeLabel } from "../../../desk/chart/timeframes";
import type { Granularity } from "../../../desk/types";
import type { DrawingPopover } from "../../../desk/chart/drawingPopover";

/** The header's menus and drawing popovers; at most one is open. */
export type MenuId = "split" | "timeframe" | "advance" | "practice" | DrawingPopover | null;

/**
 * What the chart area tells the controls in its header: the one open menu (opening one closes
 * the others) and whether the chart has bars to draw on. Each menu marks its button and its
 * panel with `data-header-menu` = its id; a press outside them closes it.
 */
export interface ChartHeaderState {
  menu: MenuId;
  setMenu(menu: MenuId): void;
  hasBars: boolean;
}

export const ChartHeaderContext = createContext<ChartHeaderState>({ menu: null, setMenu: () => {}, hasBars: false });

export const useChartHeader = () => useContext(ChartHeaderContext);

/** A datetime-local value of the input text ("YYYY-MM-DD HH:mm:ss"), and the UTC second of a time. */
const localValue = (text: string) => text.trim().replace(" ", "T");
const utcSecondValue = (ms: number) => new Date(Math.floor(ms / 1000) * 1000).toISOString().slice(0, 19);

/** "时间定位": a UTC date-time field that follows the desk's jump input and submits on Enter or "跳转". */
export function TimeField(props: { value: string; firstMs: number; lastMs: number; disabled?: boolean; onSubmit: (text: string) => void }) {
  const [text, setText] = useState(localValue(props.value));
  useEffect(() => setText(localValue(props.value)), [props.value]);
  const submit = () => props.onSubmit(text);
  return (
    <div data-time-field className="mt-2">
      <div className="mb-1 text-muted-foreground">{chartTexts.locateTime}</div>
      <div className="flex gap-1">
        <input
          type="datetime-local"
          step={1}
          data-time-field-input
          min={utcSecondValue(props.firstMs)}
          max={utcSecondValue(props.lastMs)}
          className="min-w-0 flex-1 rounded border border-border bg-background px-1 py-0.5"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button type="button" data-time-field-go disabled={props.disabled} title={chartTexts.locateGoTitle} className="rounded bg-primary px-2 py-0.5 text-primary-foreground disabled:opacity-50" onClick={submit}>
          {chartTexts.locateGo}
        </button>
      </div>
    </div>
  );
}

export function MenuButton(props: { id: MenuId; open: MenuId; setOpen: (m: MenuId) => void; label: ReactNode; title?: string; children: ReactNode; align?: "left" | "right" }) {
  const isOpen = props.open === props.id;
  return (
    <div className="relative" data-chart-menu={props.id} data-header-menu={props.id}>
      <button
        type="button"
        title={props.title}
        aria-expanded={isOpen}
        className="flex h-7 items-center gap-1 rounded px-2 text-xs hover:bg-accent"
        onClick={() => props.setOpen(isOpen ? null : props.id)}
      >
        {props.label}
        <ChevronDown size={12} />
      </button>
      {isOpen && (
        <div
          data-chart-menu-panel={props.id}
          className={`absolute top-8 z-30 min-w-44 rounded-md border border-border bg-card p-2 text-xs shadow-lg ${props.align === "right" ? "right-0" : "left-0"}`}
        >
          {props.children}
        </div>
      )}
    </div>
  );
}

/** A pane's title strip in the split view: its name, its timeframe, maximise/restore and (the secondary's) close. */
export function PaneHeader(props: { pane: "primary" | "secondary"; title: string; timeframe: Granularity; mode: SplitMode; onMode: (m: SplitMode) => void; onClose?: () => void }) {
  const maximised = props.mode === props.pane;
  return (
    <div className="flex h-7 shrink-0 items-center gap-2 border-b border-border px-2 text-xs">
      <span className="font-semibold">{props.title}</span>
      <span>{timeframeLabel(props.timeframe)}</span>
      <button
        type="button"
        className="ml-auto rounded p-1 hover:bg-accent"
        title={maximised ? chartTexts.restoreBoth : props.pane === "primary" ? chartTexts.maximisePrimary : chartTexts.maximiseSecondary}
        onClick={() => props.onMode(maximised ? "both" : props.pane)}
      >
        {maximised ? <Minimize2 size={12} /> : <Maximize2 size={12} />}
      </button>
      {props.onClose && (
        <button type="button" className="rounded p-1 hover:bg-accent" title={chartTexts.closeSplit} onClick={props.onClose}>
          <X size={12} />
        </button>
      )}
    </div>
  );
}
