// The drawing tools of the chart header: the eight tools, the drawing colour,
// undo and redo; and the tool hint shown over the chart.
import { ChevronDown, Ellipsis, Minus, MousePointer2, Percent, Redo2, Ruler, SeparatorVertical, Square, TrendingUp, Type, Undo2, type LucideIcon } from "lucide-react";
import { DRAWING_COLORS, DRAWING_TOOLS, type DrawingTool } from "./drawings";
import { drawingTexts } from "../../../i18n/drawings";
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

/** The header's "more actions" popover: the two tools that take the least room to name, history and clearing. */
function MoreActions(p: DrawingToolbarProps) {
  const { open, setOpen, ref } = usePopover();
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
    <div ref={ref} className="relative">
      <button
        type="button"
        data-drawing-actions
        aria-expanded={open}
        title={drawingTexts.moreActions}
        aria-label={drawingTexts.moreActions}
        className="flex h-7 w-6 items-center justify-center rounded hover:bg-accent"
        onClick={() => setOpen(!open)}
      >
        <Ellipsis size={14} />
      </button>
      {open && (
        <div data-drawing-actions-menu className="absolute top-8 right-0 z-30 w-44 rounded-md border border-border bg-card p-1 text-xs shadow-lg">
          {entries.map((e) => (
            <button
              key={e.id}
              type="button"
              data-drawing-action={e.id}
              disabled={e.disabled}
              className="flex w-full items-center rounded px-2 py-1 text-left whitespace-nowrap hover:bg-accent disabled:opacity-40"
              onClick={() => {
                setOpen(false);
                e.run();
              }}
            >
              {e.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * In a narrow header (a small screen, or the journal beside the chart) only the active tool
 * stays in the row and the others fold into a menu, so the header's labels keep their room.
 */
function FoldedTools(p: { tool: DrawingTool; onToolChange(tool: DrawingTool): void }) {
  const { open, setOpen, ref } = usePopover();
  return (
    <div ref={ref} className="relative hidden @max-[40rem]:block">
      <button
        type="button"
        data-drawing-more
        aria-expanded={open}
        title={drawingTexts.moreTools}
        aria-label={drawingTexts.moreTools}
        className="flex h-7 w-4 items-center justify-center rounded hover:bg-accent"
        onClick={() => setOpen(!open)}
      >
        <ChevronDown size={12} />
      </button>
      {open && (
        <div data-drawing-more-menu className="absolute top-8 left-0 z-30 min-w-40 rounded-md border border-border bg-card p-1 text-xs shadow-lg">
          {DRAWING_TOOLS.map((tool) => {
            const Icon = ICONS[tool];
            return (
              <button
                key={tool}
                type="button"
                data-drawing-more-tool={tool}
                aria-pressed={p.tool === tool}
                className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left whitespace-nowrap ${p.tool === tool ? "bg-primary/12 text-primary" : "hover:bg-accent"}`}
                onClick={() => {
                  setOpen(false);
                  p.onToolChange(tool);
                }}
              >
                <Icon size={14} />
                {drawingTexts.tools[tool][0]}
              </button>
            );
          })}
        </div>
      )}
    </div>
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
            className={`${iconButton} ${active ? "bg-primary text-primary-foreground" : "hover:bg-accent @max-[40rem]:hidden"}`}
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
            className={`h-4 w-4 rounded-full border-2 ${p.color === c ? "border-foreground" : "border-transparent @max-[60rem]:hidden"}`}
            style={{ background: c }}
            onClick={() => p.onColorChange(c)}
          />
        ))}
      </div>
      <button type="button" data-drawing-undo disabled={!p.canUndo} title={drawingTexts.undo} className={`${iconButton} hover:bg-accent @max-[52rem]:hidden`} onClick={p.onUndo}>
        <Undo2 size={14} />
      </button>
      <button type="button" data-drawing-redo disabled={!p.canRedo} title={drawingTexts.redo} className={`${iconButton} hover:bg-accent @max-[52rem]:hidden`} onClick={p.onRedo}>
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
