// The header of a detached window: the title, the counts or badges, the
// snapshot's age, "收回" and "关闭"; pressing elsewhere on it drags the window.
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { detachedTexts as T } from "../i18n/detached";

export function DetachedHeader(props: { title: string; badge: string; age?: string; extra?: ReactNode; onPointerDown(e: ReactPointerEvent): void; onRecall(): void; onClose(): void }) {
  return (
    <header onPointerDown={props.onPointerDown} className="flex cursor-move select-none items-center gap-2 border-b border-border bg-card px-3 py-2">
      <h1 data-window-title className="min-w-0 truncate font-semibold">
        {props.title}
      </h1>
      {props.extra}
      <span data-sync-badge className="rounded bg-muted px-1.5 text-xs">{props.badge}</span>
      {props.age && <span data-snapshot-age className="text-xs text-muted-foreground">{props.age}</span>}
      <span className="flex-1" />
      <button type="button" data-window-recall title={T.recallTitle} className="rounded border border-border px-2 py-0.5 text-xs hover:bg-accent" onClick={props.onRecall}>
        {T.recall}
      </button>
      <button type="button" data-window-close className="rounded border border-border px-2 py-0.5 text-xs hover:bg-accent" onClick={props.onClose}>
        {T.close}
      </button>
    </header>
  );
}
