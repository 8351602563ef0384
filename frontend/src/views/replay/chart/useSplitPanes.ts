// The split view's panes: the divider's ratio (stored), dragging it (one
// update per frame), its keys, which pane is maximised and the body's height.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { clampRatio, DIVIDER_PX, ratioBounds, readSplitRatio, splitHeights, writeSplitRatio, type SplitMode } from "../../../desk/chart/chartPrefs";

export function useSplitPanes(initialHeight: number, hasSecondary: boolean) {
  const [mode, setMode] = useState<SplitMode>("both");
  const [ratio, setRatio] = useState(readSplitRatio);
  const [dragging, setDragging] = useState(false);
  const bodyRef = useRef<HTMLDivElement>(null);
  const [bodyHeight, setBodyHeight] = useState(initialHeight);
  useLayoutEffect(() => {
    const el = bodyRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      const h = el.clientHeight;
      setBodyHeight((old) => (Math.abs(h - old) <= 2 || h <= 0 ? old : h));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    if (!hasSecondary) setMode("both");
  }, [hasSecondary]);
  const storeRatio = (r: number) => {
    const clamped = clampRatio(r, bodyHeight);
    setRatio(clamped);
    setMode("both");
    writeSplitRatio(clamped);
  };

  const heights = splitHeights(bodyHeight, ratio, mode, hasSecondary);
  const liveRatio = clampRatio(ratio, bodyHeight);

  const dragFrame = useRef<number | null>(null);
  const onDividerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !bodyRef.current) return;
    e.preventDefault();
    const target = e.currentTarget;
    target.setPointerCapture(e.pointerId);
    setDragging(true);
    const top = bodyRef.current.getBoundingClientRect().top;
    let latest = ratio;
    const move = (ev: PointerEvent) => {
      latest = clampRatio((ev.clientY - top - DIVIDER_PX / 2) / (bodyHeight - DIVIDER_PX), bodyHeight);
      if (dragFrame.current === null) {
        dragFrame.current = requestAnimationFrame(() => {
          dragFrame.current = null;
          setRatio(latest);
        });
      }
    };
    const end = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
      setDragging(false);
      setRatio(latest);
      writeSplitRatio(latest);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
  };
  useEffect(() => {
    if (!dragging) return;
    const body = document.body;
    const old = [body.style.userSelect, body.style.cursor];
    body.style.userSelect = "none";
    body.style.cursor = "row-resize";
    return () => {
      [body.style.userSelect, body.style.cursor] = old;
    };
  }, [dragging]);
  const onDividerKey = (e: React.KeyboardEvent) => {
    const { min, max } = ratioBounds(bodyHeight);
    const step = e.shiftKey ? 0.05 : 0.02;
    const next =
      e.key === "ArrowUp" ? liveRatio - step : e.key === "ArrowDown" ? liveRatio + step : e.key === "Home" ? min : e.key === "End" ? max : e.key === "Enter" ? 0.35 : null;
    if (next === null) return;
    e.preventDefault();
    storeRatio(next);
  };

  return { mode, setMode, ratio, dragging, bodyRef, bodyHeight, heights, liveRatio, storeRatio, onDividerDown, onDividerKey };
}
