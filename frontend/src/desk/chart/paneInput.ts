// The candle chart's pointer, wheel, context-menu and Escape handling: presses
// the drawing or wave layer takes never reach the chart's own scrolling, and
// the gesture tracker learns which range changes are the user's.
import type { CandleChartAdapter } from "../../components/chart/chartAdapter";
import type { ChartGesture } from "./chartGesture";
import type { DrawingLayer } from "./drawingLayer";
import type { WaveChartLayer } from "../wave/overlay/chartLayer";

/** Listens on the chart's host (and the window, for drags that leave it); answers the function that stops listening. */
export function attachPaneInput(host: HTMLElement, adapter: CandleChartAdapter, layer: DrawingLayer, waveLayer: WaveChartLayer, gesture: ChartGesture): () => void {
  const local = (e: MouseEvent) => {
    const r = host.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  // Presses the drawing layer takes never reach the chart's own scrolling.
  let taken = false;
  const onWheel = () => gesture.wheel(performance.now());
  const onPointerDown = (e: PointerEvent) => {
    taken = e.button === 0 && (layer.press(local(e), e.altKey) || waveLayer.press(local(e)));
    if (taken) {
      e.stopPropagation();
      e.preventDefault();
      adapter.setInteractive(false);
      return;
    }
    gesture.press();
  };
  const swallow = (e: MouseEvent) => {
    if (taken) e.stopPropagation();
  };
  const onPointerMove = (e: PointerEvent) => {
    if (!layer.dragging && !waveLayer.pressed) {
      layer.move(local(e), e.altKey);
      waveLayer.move(local(e));
    }
    gesture.move();
  };
  const onWindowMove = (e: PointerEvent) => {
    if (layer.dragging) layer.move(local(e), e.altKey);
    else if (waveLayer.pressed) waveLayer.move(local(e));
  };
  const onLeave = () => {
    layer.leave();
    waveLayer.leave();
  };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    layer.contextMenu(local(e));
  };
  // Escape drops a running wave drag first and clears the wave selection last.
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    if (waveLayer.cancelDrag() || layer.escape() || waveLayer.clearSelection()) e.preventDefault();
  };
  const onPointerUp = (e: PointerEvent) => {
    if (taken) {
      taken = false;
      if (waveLayer.pressed) waveLayer.release(local(e));
      else layer.release();
      adapter.setInteractive(true);
    }
    gesture.release(performance.now());
  };
  host.addEventListener("wheel", onWheel, { passive: true, capture: true });
  host.addEventListener("pointerdown", onPointerDown, { capture: true });
  host.addEventListener("pointermove", onPointerMove, { capture: true });
  host.addEventListener("mousedown", swallow, { capture: true });
  host.addEventListener("pointerleave", onLeave);
  host.addEventListener("contextmenu", onContextMenu);
  window.addEventListener("pointermove", onWindowMove);
  window.addEventListener("keydown", onKey);
  window.addEventListener("pointerup", onPointerUp, { capture: true });
  window.addEventListener("pointercancel", onPointerUp, { capture: true });
  return () => {
    host.removeEventListener("wheel", onWheel, { capture: true });
    host.removeEventListener("pointerdown", onPointerDown, { capture: true });
    host.removeEventListener("pointermove", onPointerMove, { capture: true });
    host.removeEventListener("mousedown", swallow, { capture: true });
    host.removeEventListener("pointerleave", onLeave);
    host.removeEventListener("contextmenu", onContextMenu);
    window.removeEventListener("pointermove", onWindowMove);
    window.removeEventListener("keydown", onKey);
    window.removeEventListener("pointerup", onPointerUp, { capture: true });
    window.removeEventListener("pointercancel", onPointerUp, { capture: true });
  };
}
