// What the page's own canvases share: the width of their box, followed as it
// resizes, and a drawing context sized to the box at the screen's pixel ratio.
import { useLayoutEffect, useState, type RefObject } from "react";

/** The element's width in CSS pixels, 0 until it is laid out. */
export function useElementWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}

/** The canvas resized to width × height CSS pixels and cleared, its context in CSS pixels. */
export function sizedContext(c: HTMLCanvasElement, width: number, height: number): CanvasRenderingContext2D | null {
  const dpr = window.devicePixelRatio || 1;
  c.width = Math.round(width * dpr);
  c.height = Math.round(height * dpr);
  const ctx = c.getContext("2d");
  if (!ctx) return null;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return ctx;
}

/** Straight dashed segments [x0, y0, x1, y1] in one colour; the context's style is left as it was. */
export function dashedSegments(ctx: CanvasRenderingContext2D, color: string, dash: number[], segments: readonly (readonly [number, number, number, number])[]): void {
  ctx.save();
  ctx.strokeStyle = color;
  ctx.setLineDash(dash);
  ctx.beginPath();
  for (const [x0, y0, x1, y1] of segments) {
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
  }
  ctx.stroke();
  ctx.restore();
}
