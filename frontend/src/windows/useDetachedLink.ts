// The detached window's side of its link to the main window: the latest
// snapshot with its arrival time, a one-second clock for the age texts, the
// stored bounds, dragging from the header, recall and close.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { hasWindowHost } from "../lib/shell";
import { boundsToStore, WINDOW_SPECS, type DetachedKind } from "../desk/detached/detachedModel";
import { browserWindowTransport, shellWindowTransport } from "../desk/detached/transport";

const BOUNDS_DELAY_MS = 350;

export function useDetachedLink<T>(kind: DetachedKind) {
  const spec = WINDOW_SPECS[kind];
  const transport = useMemo(() => (hasWindowHost() ? shellWindowTransport(spec) : browserWindowTransport(spec)), [spec]);
  const [snapshot, setSnapshot] = useState<T | null>(null);
  const [receivedAt, setReceivedAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const left = useRef(false);

  const saveBounds = useCallback(async () => {
    try {
      const b = await transport.bounds();
      if (b) localStorage.setItem(spec.boundsKey, boundsToStore(spec, b));
    } catch {
      // the bounds are a convenience: a failure to save them is ignored
    }
  }, [transport, spec]);

  useEffect(() => {
    left.current = false;
    const sub = transport.onSnapshot((payload) => {
      setSnapshot(payload as T);
      setReceivedAt(Date.now());
    });
    void sub.listening.then(() => transport.send({ type: "ready" }));
    let timer: number | undefined;
    const offBounds = transport.onBoundsChange(() => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void saveBounds(), BOUNDS_DELAY_MS);
    });
    const clock = window.setInterval(() => setNow(Date.now()), 1000);
    const leave = () => {
      if (left.current) return;
      left.current = true;
      void saveBounds();
      transport.send({ type: "closed" });
    };
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      window.clearInterval(clock);
      window.clearTimeout(timer);
      sub.off();
      offBounds();
      leave();
    };
  }, [transport, saveBounds]);

  const send = useCallback((message: Record<string, unknown>) => transport.send(message), [transport]);
  const close = useCallback(() => {
    left.current = true;
    transport.send({ type: "closed" });
    void saveBounds().finally(() => transport.close());
  }, [transport, saveBounds]);
  const recall = useCallback(
    (extra: Record<string, unknown> = {}) => {
      left.current = true;
      transport.send({ type: "recall", ...extra });
      void saveBounds().finally(() => transport.close());
    },
    [transport, saveBounds],
  );
  /** Pressing the header outside its controls drags the window. */
  const onHeaderPointerDown = useCallback(
    (e: ReactPointerEvent) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest("button,select,a,input")) return;
      transport.startDragging();
    },
    [transport],
  );
  return { snapshot, ageMs: receivedAt === null ? null : Math.max(0, now - receivedAt), send, close, recall, onHeaderPointerDown };
}
