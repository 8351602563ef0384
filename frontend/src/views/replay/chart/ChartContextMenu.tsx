// The main chart's right-click menu: a header, entries and submenus that open
// beside their entry. Choosing an entry closes the menu first, then runs it.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Check, ChevronRight } from "lucide-react";
import { MENU_WIDTH, menuPosition, type ChartMenu, type ChartMenuRequest, type MenuEntry } from "../../../desk/chart/chartMenu";

const ROW_PX = 26;
const SUB_MAX_PX = 320;

function Entries(props: { entries: MenuEntry[]; onChoose: (e: MenuEntry) => void; level: number }) {
  // The open submenu and how far it moves up to stay inside the window.
  const [open, setOpen] = useState<{ index: number; lift: number } | null>(null);
  const show = (i: number, el: HTMLElement, children: MenuEntry[]) => {
    const top = el.getBoundingClientRect().top;
    const height = Math.min(SUB_MAX_PX, children.length * ROW_PX + 8);
    setOpen({ index: i, lift: Math.min(0, window.innerHeight - 8 - (top + height)) });
  };
  return (
    <div role="menu" className="py-1">
      {props.entries.map((e, i) =>
        e.separator ? (
          <div key={i} role="separator" data-menu-separator className="my-1 border-t border-border" />
        ) : (
        <div
          key={i}
          className="relative"
          onMouseEnter={(ev) => (e.children ? show(i, ev.currentTarget, e.children) : setOpen(null))}
        >
          <button
            type="button"
            role="menuitem"
            data-menu-entry={e.label}
            disabled={e.disabled}
            aria-checked={e.checked}
            className="flex w-full items-center gap-2 px-3 py-1 text-left text-xs hover:bg-accent disabled:opacity-40 disabled:hover:bg-transparent"
            onClick={(ev) => (e.children ? show(i, ev.currentTarget, e.children) : props.onChoose(e))}
          >
            <span className="w-3">{e.checked && <Check size={12} />}</span>
            {e.swatch ? <span className="h-3 w-8 rounded-sm" style={{ background: e.swatch }} /> : <span className="flex-1 truncate">{e.label}</span>}
            {e.suffix && <span className="ml-auto font-mono text-[11px] text-muted-foreground">{e.suffix}</span>}
            {e.children && <ChevronRight size={12} className="ml-auto" />}
          </button>
          {e.children && open?.index === i && !e.disabled && (
            <div
              data-menu-sub={e.label}
              className="absolute left-full z-10 overflow-y-auto rounded-md border border-border bg-card shadow-lg"
              style={{ width: MENU_WIDTH, top: open.lift, maxHeight: SUB_MAX_PX }}
            >
              <Entries entries={e.children} onChoose={props.onChoose} level={props.level + 1} />
            </div>
          )}
        </div>
        ),
      )}
    </div>
  );
}

/** Drawn on the page's body at the chart's place, so no scrolling body clips it. */
export function ChartContextMenu(props: { request: ChartMenuRequest; menu: ChartMenu; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", outside, true);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  const at = menuPosition(props.request);
  const choose = (e: MenuEntry) => {
    if (e.disabled || !e.run) return;
    onClose();
    e.run();
  };
  return createPortal(
    <div
      ref={ref}
      data-chart-context-menu={props.request.target.type}
      className="fixed z-40 rounded-md border border-border bg-card text-foreground shadow-xl"
      style={{ left: props.request.origin.left + at.left, top: props.request.origin.top + at.top, width: MENU_WIDTH }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div data-menu-header className="border-b border-border px-3 py-1.5 font-mono text-[11px] text-muted-foreground">
        {props.menu.header}
      </div>
      <Entries entries={props.menu.entries} onChoose={choose} level={0} />
    </div>,
    document.body,
  );
}
