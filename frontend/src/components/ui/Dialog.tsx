import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { openLayer } from "./dialogLayer";

/**
 * A centred modal; a click on the backdrop, the close button or Escape (the
 * top dialog, wherever the focus is) closes it. It is drawn on the page's
 * body, above everything, so a blurred or click-blocked area that opens it
 * does not hold it.
 */
export function Dialog({
  title,
  subtitle,
  onClose,
  children,
  footer,
  closeLabel,
  name,
  closeOnBackdrop = true,
  closeDisabled = false,
}: {
  title: string;
  subtitle?: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  closeLabel: string;
  name: string;
  /** False: a click beside the panel does nothing. */
  closeOnBackdrop?: boolean;
  closeDisabled?: boolean;
}) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => openLayer(() => close.current()), []);
  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      onMouseDown={(e) => closeOnBackdrop && e.target === e.currentTarget && onClose()}
    >
      <div role="dialog" aria-label={title} data-dialog={name} className="w-[min(560px,94vw)] rounded-lg border border-border bg-card text-card-foreground shadow-xl">
        <div className="flex items-start justify-between border-b border-border px-4 py-3">
          <div>
            <div className="text-base font-semibold">{title}</div>
            {subtitle && <div className="mt-0.5 text-xs text-muted-foreground">{subtitle}</div>}
          </div>
          <button
            type="button"
            aria-label={closeLabel}
            title={closeLabel}
            onClick={onClose}
            disabled={closeDisabled}
            className="rounded p-1 text-muted-foreground hover:bg-accent disabled:opacity-45"
          >
            <X size={16} />
          </button>
        </div>
        <div className="max-h-[70vh] space-y-3 overflow-y-auto px-4 py-3 text-sm">{children}</div>
        {footer && <div className="flex justify-end gap-2 border-t border-border px-4 py-3">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

/** A labelled row of a dialog form. */
export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1">
      <span className="text-xs text-muted-foreground">{label}</span>
      {children}
    </label>
  );
}

export const inputClass =
  "h-8 rounded-md border border-input bg-background px-2 text-sm text-foreground outline-none focus:ring-2 focus:ring-ring/40";
