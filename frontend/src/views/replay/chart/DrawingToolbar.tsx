// The drawing tools of the chart header: six tools, the drawing colour and the
// more-actions popover, or one compact button holding all of them when the header
// is narrow; and the tool hint shown over the chart.
import { ChevronDown, Ellipsis, Minus, MousePointer2, Percent, Ruler, SeparatorVertical, Square, TrendingUp, Type, type LucideIcon } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { DRAWING_COLORS, type DrawingTool } from "../../../desk/chart/drawings";
import { HEADER_TOOLS, placePopover, POPOVER_WIDTHS, type DrawingPopover } from "../../../desk/chart/drawingPopover";
import { drawingTexts } from "../../../i18n/drawings";
import { useChartHeader } from "./ChartAreaParts";


const ICONS: Record<DrawingTool, LucideIcon> = {
  select: MousePointer2,
  hline: Minus,
  vline: SeparatorVertical,
  trend: TrendingUp,
  rect: Square,
  fib: Percent,
  measure: Ruler,
  text: Type,
};

export interface DrawingToolbarProps {
  tool: DrawingTool;
  color: string;
  canUndo: boolean;
  canRedo: boolean;
  onToolChange(tool: DrawingTool): void;
  onColorChange(color: string): void;
  onUndo(): void;
  onRedo(): void;
  onRemoveLast?(): void;
  onClear?(): void;
}

interface Action {
  id: "vline" | "fib" | "undo" | "redo" | "removeLast" | "clear";
  disabled?: boolean;
  run(): void;
}

/** Without bars a click on the chart maps to no point, so only the pointer tool is offered. */
const toolOffered = (tool: DrawingTool, hasBars: boolean) => hasBars || tool === "select";

const actionsOf = (p: DrawingToolbarProps, hasBars: boolean): Action[] => [
  { id: "vline", disabled: !toolOffered("vline", hasBars), run: () => p.onToolChange("vline") },
  { id: "fib", disabled: !toolOffered("fib", hasBars), run: () => p.onToolChange("fib") },
  { id: "undo", disabled: !p.canUndo, run: p.onUndo },
  { id: "redo", disabled: !p.canRedo, run: p.onRedo },
  { id: "removeLast", disabled: !p.onRemoveLast, run: () => p.onRemoveLast?.() },
  { id: "clear", disabled: !p.onClear, run: () => p.onClear?.() },
];

/**
 * The open drawing popover, kept in the header's one-open-menu state, and the buttons it hangs
 * from. Pressing its button again closes it; so do a press elsewhere and Escape (the header
 * sees to both) and a resize of the window (its place was measured against the old size).
 */
function useDrawingPopover() {
  const header = useChartHeader();
  const open = header.menu === "compact" || header.menu === "colors" || header.menu === "actions" ? header.menu : null;
  const anchors = useRef<Partial<Record<DrawingPopover, HTMLElement>>>({});
  const { setMenu } = header;
  useEffect(() => {
    if (!open) return;
    const close = () => setMenu(null);
    window.addEventListener("resize", close);
    return () => window.removeEventListener("resize", close);
  }, [open, setMenu]);
  const toggle = (which: DrawingPopover, anchor: HTMLElement) => {
    anchors.current[which] = anchor;
    setMenu(open === which ? null : which);
  };
  const anchor = open && anchors.current[open];
  return { open: open && anchor ? { which: open, anchor } : null, toggle, close: () => setMenu(null), hasBars: header.hasBars };
}

function Popover(p: { which: DrawingPopover; anchor: HTMLElement; children: ReactNode }) {
  const r = p.anchor.getBoundingClientRect();
  const { left, top } = placePopover(p.which, { left: r.left, right: r.right, bottom: r.bottom }, window.innerWidth);
  // On the page's body: the chart header clips and contains what it holds.
  return createPortal(
    <div
      {...{ [`data-drawing-${p.which}-menu`]: "" }}
      data-header-menu={p.which}
      className="fixed z-50 rounded-md border border-border bg-card p-1 text-xs text-card-foreground shadow-lg"
      style={{ left, top, width: POPOVER_WIDTHS[p.which] }}
    >
      {p.children}
    </div>,
    document.body,
  );
}

const ENTRY = "flex w-full items-center gap-2 rounded px-2 py-1 text-left whitespace-nowrap enabled:hover:bg-accent disabled:opacity-40";

function Swatches(p: { color: string; onPick(c: string): void }) {
  return (
    <div className="flex flex-wrap items-center gap-1.5 px-2 py-1">
      {DRAWING_COLORS.map((c) => (
        <button
          key={c}
          type="button"
          data-drawing-color={c}
          title={`${drawingTexts.colorTitle} ${c}`}
          aria-label={`${drawingTexts.colorTitle} ${c}`}
          aria-pressed={p.color === c}
          className={`h-5 w-5 rounded-full border-2 ${p.color === c ? "border-foreground" : "border-transparent"}`}
          style={{ background: c }}
          onClick={() => p.onPick(c)}
        />
      ))}
    </div>
  );
}

/** A tool's button: an icon in the header's row, an icon with its name in the compact popover. */
function ToolButton(p: { tool: DrawingTool; active: boolean; disabled: boolean; labelled?: boolean; onPick(): void }) {
  const Icon = ICONS[p.tool];
  const name = drawingTexts.headerTools[p.tool];
  const look = p.labelled
    ? `${ENTRY} ${p.active ? "bg-primary/12 text-primary" : ""}`
    : `flex h-7 w-7 items-center justify-center rounded disabled:opacity-40 ${p.active ? "bg-primary text-primary-foreground" : "enabled:hover:bg-accent"}`;
  return (
    <button
      type="button"
      data-drawing-tool={p.tool}
      aria-pressed={p.active}
      disabled={p.disabled}
      title={p.labelled ? undefined : name}
      aria-label={p.labelled ? undefined : name}
      className={look}
      onClick={p.onPick}
    >
      <Icon size={14} />
      {p.labelled && name}
    </button>
  );
}

export function DrawingToolbar(p: DrawingToolbarProps) {
  const pop = useDrawingPopover();
  const run = (f: () => void) => () => {
    pop.close();
    f();
  };
  const button = (which: DrawingPopover, label: string, className: string, children: ReactNode) => (
    <button
      type="button"
      {...{ [`data-drawing-${which}`]: "" }}
      data-header-menu={which}
      aria-expanded={pop.open?.which === which}
      aria-haspopup="true"
      title={label}
      aria-label={label}
      className={`flex h-7 items-center justify-center gap-0.5 rounded hover:bg-accent ${className}`}
      onClick={(e) => pop.toggle(which, e.currentTarget)}
    >
      {children}
    </button>
  );
  const ActiveIcon = ICONS[p.tool];
  const actions = actionsOf(p, pop.hasBars);
  return (
    <div data-drawing-toolbar className="flex items-center gap-0.5 border-r border-border pr-1">
      <div className="flex items-center gap-0.5 @max-[52rem]:hidden">
        {HEADER_TOOLS.map((tool) => (
          <ToolButton key={tool} tool={tool} active={p.tool === tool} disabled={!toolOffered(tool, pop.hasBars)} onPick={() => p.onToolChange(tool)} />
        ))}
        {button("colors", drawingTexts.colorTitle, "w-7", <span className="h-4 w-4 rounded-full border border-border" style={{ background: p.color }} />)}
        {button("actions", drawingTexts.moreActions, "w-6", <Ellipsis size={14} />)}
      </div>
      <div className="hidden @max-[52rem]:block">
        {button(
          "compact",
          drawingTexts.toolsTitle,
          "px-1",
          <>
            <ActiveIcon size={14} />
            <span className="h-2.5 w-2.5 rounded-full" style={{ background: p.color }} />
            <ChevronDown size={12} />
          </>,
        )}
      </div>
      {pop.open?.which === "colors" && (
        <Popover which="colors" anchor={pop.open.anchor}>
          <Swatches color={p.color} onPick={(c) => run(() => p.onColorChange(c))()} />
        </Popover>
      )}
      {pop.open?.which === "actions" && (
        <Popover which="actions" anchor={pop.open.anchor}>
          {actions.map((a) => (
            <button key={a.id} type="button" data-drawing-action={a.id} disabled={a.disabled} className={ENTRY} onClick={run(a.run)}>
              {drawingTexts.actions[a.id]}
            </button>
          ))}
        </Popover>
      )}
      {pop.open?.which === "compact" && (
        <Popover which="compact" anchor={pop.open.anchor}>
          <div className="grid grid-cols-3 gap-0.5">
            {HEADER_TOOLS.map((tool) => (
              <ToolButton key={tool} tool={tool} active={p.tool === tool} disabled={!toolOffered(tool, pop.hasBars)} labelled onPick={run(() => p.onToolChange(tool))} />
            ))}
          </div>
          <div className="mt-1 border-t border-border pt-1">
            <div className="px-2 text-muted-foreground">{drawingTexts.compactColors}</div>
            <Swatches color={p.color} onPick={(c) => run(() => p.onColorChange(c))()} />
          </div>
          <div className="mt-1 grid grid-cols-3 gap-0.5 border-t border-border pt-1">
            {actions.map((a) => (
              <button key={a.id} type="button" data-drawing-action={a.id} disabled={a.disabled} className={ENTRY} onClick={run(a.run)}>
                {drawingTexts.compactActions[a.id]}
              </button>
            ))}
          </div>
        </Popover>
      )}
    </div>
  );
}
/** The box at the chart's top left while a tool other than select is active. */
export function ToolHint(props: { tool: DrawingTool; anchored: boolean }) {
  if (props.tool === "select") return null;
  const [title, hint] = drawingTexts.tools[props.tool];
  return (
    <div data-tool-hint={props.tool} className="pointer-events-none absolute top-6 left-2 z-20 rounded border border-border bg-card/90 px-2 py-1 text-[11px] shadow">
      <div className="font-semibold">{title}</div>
      <div className="text-muted-foreground">
        {hint}
        {props.anchored && <span> · {drawingTexts.continueHint}</span>}
      </div>
    </div>
  );
}
