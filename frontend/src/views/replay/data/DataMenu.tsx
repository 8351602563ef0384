// The header's data button and its menu of data choices.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ChevronDown, RefreshCw } from "lucide-react";
import { dataMenuTexts as T } from "../../../i18n/dataMenu";
import { deskTexts } from "../../../i18n/replay";
import { tf } from "../../../i18n";
import type { DeskState } from "../../../desk/deskStore";
import { dataButtonLabel, groupChoices, menuPlacement, type DataChoice } from "../../../desk/data/choices";
import { dataSelection, useDataSelection } from "../../../desk/data/dataInstance";

function ChoiceRow({ choice, current, disabled }: { choice: DataChoice; current: boolean; disabled: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      data-choice={choice.id}
      data-choice-kind={choice.kind}
      aria-current={current || undefined}
      disabled={disabled}
      title={choice.row?.tickbinPath}
      onClick={() => void dataSelection().choose(choice)}
      className={`flex w-full flex-col rounded px-2 py-1.5 text-left hover:bg-accent disabled:opacity-50 ${current ? "bg-primary/10" : ""}`}
    >
      <span className="flex items-center gap-2 text-sm">
        <span className="font-semibold">{choice.displayName}</span>
        <span className="shrink-0 text-xs text-muted-foreground">{choice.variantLabel}</span>
        {choice.source && (
          <span data-choice-source className="min-w-0 truncate text-xs text-muted-foreground" title={choice.source}>
            {tf("myData.importSource", { file: choice.source })}
          </span>
        )}
        {choice.statusLabel && <span className="ml-auto rounded bg-muted px-1.5 text-[11px] text-muted-foreground">{choice.statusLabel}</span>}
      </span>
      <span className="truncate text-xs text-muted-foreground">{choice.detail}</span>
    </button>
  );
}

export function DataMenu({ state }: { state: DeskState }) {
  const data = useDataSelection();
  const selection = dataSelection();
  const buttonRef = useRef<HTMLButtonElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const open = data.menuOpen;
  // `data` is a new object on every change of the selection; the choices follow it and the open project.
  const choices = useMemo(() => selection.choices(), [selection, data, state.project]);
  const current = useMemo(() => selection.current(choices), [selection, choices]);
  const label = dataButtonLabel(current, state.project);
  const [place, setPlace] = useState<ReturnType<typeof menuPlacement> | null>(null);

  const replace = useCallback(() => {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (rect) setPlace(menuPlacement({ left: rect.left, bottom: rect.bottom }, { width: window.innerWidth, height: window.innerHeight }));
  }, []);
  useLayoutEffect(() => {
    if (open) replace();
  }, [open, replace]);
  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!panelRef.current?.contains(target) && !buttonRef.current?.contains(target)) selection.setMenuOpen(false);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && selection.setMenuOpen(false);
    window.addEventListener("pointerdown", press);
    window.addEventListener("keydown", key);
    window.addEventListener("resize", replace);
    window.addEventListener("scroll", replace, true);
    return () => {
      window.removeEventListener("pointerdown", press);
      window.removeEventListener("keydown", key);
      window.removeEventListener("resize", replace);
      window.removeEventListener("scroll", replace, true);
    };
  }, [open, replace, selection]);

  const groups = groupChoices(choices);
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        data-desk-symbol
        data-data-menu-button
        aria-expanded={open}
        title={T.menuButtonTitle}
        onClick={() => selection.setMenuOpen(!open)}
        className="flex h-8 max-w-56 items-center gap-1.5 rounded-md px-2 text-sm hover:bg-accent"
      >
        <span className="truncate font-semibold">{label ? label.name : deskTexts.stateEmpty}</span>
        {label && <span className="truncate text-xs text-muted-foreground">{label.variant}</span>}
        <ChevronDown size={14} className="shrink-0" />
      </button>
      {open && place && (
        <div
          ref={panelRef}
          data-data-menu
          role="menu"
          aria-label={T.menuTitle}
          style={{ left: place.left, top: place.top, width: place.width, maxHeight: place.maxHeight }}
          className="fixed z-50 flex flex-col overflow-hidden rounded-md border border-border bg-card shadow-lg"
        >
          <div className="flex items-start gap-2 border-b border-border px-3 py-2">
            <div className="min-w-0 flex-1">
              <div className="text-sm font-semibold">{T.menuTitle}</div>
              <div className="text-xs text-muted-foreground">{T.menuSubtitle}</div>
            </div>
            <button type="button" data-data-menu-refresh className="flex items-center gap-1 rounded px-1.5 py-0.5 text-xs hover:bg-accent" onClick={() => void selection.refreshLocal()}>
              <RefreshCw size={12} />
              {T.refresh}
            </button>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto p-1">
            {groups.length === 0 ? (
              <p data-data-menu-empty className="p-3 text-xs text-muted-foreground">
                {T.menuEmpty}
              </p>
            ) : (
              groups.map((g) => (
                <section key={g.group} data-choice-group={g.group} className="mb-1">
                  <div className="flex items-baseline gap-2 px-2 pt-1.5">
                    <span className="text-xs font-semibold">{g.title}</span>
                    <span className="ml-auto text-[11px] text-muted-foreground">{g.countText}</span>
                  </div>
                  <p className="px-2 pb-1 text-[11px] text-muted-foreground">{g.description}</p>
                  {g.choices.map((c) => (
                    <ChoiceRow key={c.id} choice={c} current={c.id === current?.id} disabled={state.busy} />
                  ))}
                </section>
              ))
            )}
          </div>
        </div>
      )}
    </>
  );
}
