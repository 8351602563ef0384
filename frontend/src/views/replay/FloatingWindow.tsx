// A movable, resizable window over the desk whose place and size are kept
// under its own key; Escape and the close button close it.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { X } from "lucide-react";
import type { KeyValueStore } from "../../desk/lastTarget";

export interface FloatingRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The stored place and size, kept inside the view; the default size centred otherwise. */
export function readFloatingRect(store: KeyValueStore, key: string, view: { width: number; height: number }, size: { width: number; height: number }): FloatingRect {
  let r: Partial<FloatingRect> = {};
  try {
    r = JSON.parse(store.getItem(key) ?? "{}") ?? {};
  } catch {
    r = {};
  }
  const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  const width = Math.min(Math.max(360, num(r.width, size.width)), view.width);
  const height = Math.min(Math.max(320, num(r.height, size.height)), view.height);
  const x = Math.min(Math.max(0, num(r.x, (view.width - width) / 2)), Math.max(0, view.width - width));
  const y = Math.min(Math.max(0, num(r.y, (view.height - height) / 2)), Math.max(0, view.height - height));
  return { x, y, width, height };
}

export interface FloatingWindowProps {
  storage: KeyValueStore;
  rectKey: string;
  defaultSize: { width: number; height: number };
  label: string;
  /** The data attribute that names the window in the page ("data-dialog"). */
  name: string;
  /** The header's text part (title, badges, subtitle). */
  header: ReactNode;
  closeLabel: string;
  onClose(): void;
  children: ReactNode;
}

export function FloatingWindow(props: FloatingWindowProps) {
  const view = () => ({ width: window.innerWidth, height: window.innerHeight });
  const { storage, rectKey, onClose } = props;
  const [rect, setRect] = useState<FloatingRect>(() => readFloatingRect(storage, rectKey, view(), props.defaultSize));
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  const store = (r: FloatingRect) => storage.setItem(rectKey, JSON.stringify(r));
  const startMove = (e: ReactPointerEvent) => {
    if ((e.target as HTMLElement).closest("button,select,input")) return;
    e.preventDefault();
    const origin = { x: e.clientX - rect.x, y: e.clientY - rect.y };
    let latest = rect;
    const move = (ev: PointerEvent) => {
      latest = { ...latest, x: ev.clientX - origin.x, y: ev.clientY - origin.y };
      setRect(latest);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      const box = ref.current?.getBoundingClientRect();
      store(box ? { ...latest, width: box.width, height: box.height } : latest);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={props.label}
      data-dialog={props.name}
      className="fixed z-40 flex flex-col overflow-hidden rounded-lg border border-border bg-card text-card-foreground shadow-2xl"
      style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height, resize: "both" }}
      onPointerUp={() => {
        const box = ref.current?.getBoundingClientRect();
        if (box && (Math.round(box.width) !== Math.round(rect.width) || Math.round(box.height) !== Math.round(rect.height))) {
          const next = { ...rect, width: box.width, height: box.height };
          setRect(next);
          store(next);
        }
      }}
    >
      <div className="flex cursor-move items-start gap-2 border-b border-border px-4 py-2" onPointerDown={startMove}>
        <div className="min-w-0 flex-1">{props.header}</div>
        <button type="button" aria-label={props.closeLabel} title={props.closeLabel} className="rounded p-1 hover:bg-accent" onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      <div className="min-h-0 flex-1">{props.children}</div>
    </div>
  );
}
