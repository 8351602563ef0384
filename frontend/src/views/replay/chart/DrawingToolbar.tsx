// The drawing tools of the chart header: the eight tools, the drawing colour,
// undo and redo; and the tool hint shown over the chart.
import { ChevronDown, Ellipsis, Minus, MousePointer2, Percent, Redo2, Ruler, SeparatorVertical, Square, TrendingUp, Type, Undo2, type LucideIcon } from "lucide-react";
import { DRAWING_COLORS, DRAWING_TOOLS, type DrawingTool } from "../../../desk/chart/drawings";
import { drawingTexts } from "../../../i18n/drawings";
import type { ReactNode } from "react";
import { usePopover } from "../../../components/ui/usePopover";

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

/** A header button with its popover: pressing it again, a press outside or Escape closes it. */
function HeaderPopover(p: { name: string; label: string; icon: ReactNode; wrapClass: string; buttonClass: string; menuClass: string; children(close: () => void): ReactNode }) {
  const { open, setOpen, ref } = usePopover();
  return (
    <div ref={ref} className={`relative ${p.wrapClass}`}>
      <button
        type="button"
        {...{ [`data-drawing-${p.name}`]: "" }}
        aria-expanded={open}
        title={p.label}
        aria-label={p.label}
        className={`flex h-7 items-center justify-center rounded hover:bg-accent ${p.buttonClass}`}
        onClick={() => setOpen(!open)}
      >
        {p.icon}
      </button>
      {open && (
        <div {...{ [`data-drawing-${p.name}-menu`]: "" }} className={`absolute top-8 z-30 rounded-md border border-border bg-card p-1 text-xs shadow-lg ${p.menuClass}`}>
          {p.children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

const MENU_ENTRY = "flex w-full items-center gap-2 rounded px-2 py-1 text-left whitespace-nowrap";

/**
 * In a narrow header (a small screen, or the journal beside the chart) only the active tool
 * stays in the row and the others fold into a menu, so the header's labels keep their room.
 */
function FoldedTools(p: { tool: DrawingTool; onToolChange(tool: DrawingTool): void }) {
  return (
    <HeaderPopover name="more" label={drawingTexts.moreTools} icon={<ChevronDown size={12} />} wrapClass="hidden @max-[52rem]:block" buttonClass="w-4" menuClass="left-0 min-w-40">
      {(close) =>
        DRAWING_TOOLS.map((tool) => {
          const Icon = ICONS[tool];
          return (
            <button
              key={tool}
              type="button"
              data-drawing-more-tool={tool}
              aria-pressed={p.tool === tool}
              className={`${MENU_ENTRY} ${p.tool === tool ? "bg-primary/12 text-primary" : "hover:bg-accent"}`}
              onClick={() => {
                close();
                p.onToolChange(tool);
              }}
            >
              <Icon size={14} />
              {drawingTexts.tools[tool][0]}
            </button>
          );
        })
      }
    </HeaderPopover>
  );
}

/** The header's "more actions" popover: the two tools that take the least room to name, history and clearing. */
function MoreActions(p: DrawingToolbarProps) {
  const A = drawingTexts.actions;
  const entries: { id: string; label: string; disabled?: boolean; run(): void }[] = [
    { id: "vline", label: A.vline, run: () => p.onToolChange("vline") },
    { id: "fib", label: A.fib, run: () => p.onToolChange("fib") },
    { id: "undo", label: A.undo, disabled: !p.canUndo, run: p.onUndo },
    { id: "redo", label: A.redo, disabled: !p.canRedo, run: p.onRedo },
    { id: "removeLast", label: A.removeLast, disabled: !p.onRemoveLast, run: () => p.onRemoveLast?.() },
    { id: "clear", label: A.clear, disabled: !p.onClear, run: () => p.onClear?.() },
  ];
  return (
    <HeaderPopover name="actions" label={drawingTexts.moreActions} icon={<Ellipsis size={14} />} wrapClass="" buttonClass="w-6" menuClass="right-0 w-44">
      {(close) =>
        entries.map((e) => (
          <button
            key={e.id}
            type="button"
            data-drawing-action={e.id}
            disabled={e.disabled}
            className={`${MENU_ENTRY} hover:bg-accent disabled:opacity-40`}
            onClick={() => {
              close();
              e.run();
            }}
          >
            {e.label}
          </button>
        ))
      }
    </HeaderPopover>
  );
}

export function DrawingToolbar(p: DrawingToolbarProps) {
  const iconButton = "flex h-7 w-7 items-center justify-center rounded disabled:opacity-40";
  return (
    <div data-drawing-toolbar className="flex items-center gap-0.5 border-r border-border pr-1">
      {DRAWING_TOOLS.map((tool) => {
        const Icon = ICONS[tool];
        const active = p.tool === tool;
        return (
          <button
            key={tool}
            type="button"
            data-drawing-tool={tool}
            aria-pressed={active}
            title={drawingTexts.tools[tool][0]}
            className={`${iconButton} ${active ? "bg-primary text-primary-foreground" : "hover:bg-accent @max-[52rem]:hidden"}`}
            onClick={() => p.onToolChange(tool)}
          >
            <Icon size={14} />
          </button>
        );
      })}
      <FoldedTools tool={p.tool} onToolChange={p.onToolChange} />
      <div className="mx-1 flex items-center gap-0.5">
        {DRAWING_COLORS.map((c) => (
          <button
            key={c}
            type="button"
            data-drawing-color={c}
            title={`${drawingTexts.colorTitle} ${c}`}
            aria-pressed={p.color === c}
            className={`h-4 w-4 rounded-full border-2 ${p.color === c ? "border-foreground" : "border-transparent @max-[64rem]:hidden"}`}
            style={{ background: c }}
            onClick={() => p.onColorChange(c)}
          />
        ))}
      </div>
      <button type="button" data-drawing-undo disabled={!p.canUndo} title={drawingTexts.undo} className={`${iconButton} hover:bg-accent @max-[56rem]:hidden`} onClick={p.onUndo}>
        <Undo2 size={14} />
      </button>
      <button type="button" data-drawing-redo disabled={!p.canRedo} title={drawingTexts.redo} className={`${iconButton} hover:bg-accent @max-[56rem]:hidden`} onClick={p.onRedo}>
        <Redo2 size={14} />
      </button>
      <MoreActions {...p} />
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
