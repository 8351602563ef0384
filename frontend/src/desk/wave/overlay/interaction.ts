// Pointer gestures on wave items, the wave context menu, the hover tooltip and the canvas
// that replays the painter's commands. The gesture machine is plain state so the chart can
// feed it pointer events and tests can drive it without a browser.

import type { DrawCommand, ScreenHitRegion } from "./painter";
import type { HitKind, OverlayHitRegion } from "./model";
import { waveDeskTexts as T } from "../../../i18n/waveDesk";

/** A press becomes a drag once the pointer has travelled this far. */
export const DRAG_THRESHOLD_PX = 3;

export interface WaveGestureHandlers {
  hover(hit: ScreenHitRegion | null): void;
  click(hit: ScreenHitRegion): void;
  dragStart(hit: ScreenHitRegion, x: number, y: number): void;
  dragMove(x: number, y: number): void;
  dragEnd(x: number, y: number): void;
  dragCancel(): void;
  contextMenu(hit: ScreenHitRegion, x: number, y: number): void;
  capture(on: boolean): void;
}

export class WaveGestures {
  private press: { hit: ScreenHitRegion; x: number; y: number } | null = null;
  private dragging = false;
  private hovered: ScreenHitRegion | null = null;

  constructor(private readonly on: WaveGestureHandlers, private readonly dragAllowed: () => boolean) {}

  /** Returns whether the wave layer took the press (the chart then leaves it alone). */
  pointerDown(hit: ScreenHitRegion | null, x: number, y: number, button: number): boolean {
    if (!hit) return false;
    if (button === 2) {
      this.on.contextMenu(hit, x, y);
      return true;
    }
    if (button !== 0) return false;
    this.press = { hit, x, y };
    this.on.capture(true);
    return true;
  }

  pointerMove(hit: ScreenHitRegion | null, x: number, y: number) {
    const p = this.press;
    if (p && !this.dragging && this.canDrag(p.hit) && Math.hypot(x - p.x, y - p.y) >= DRAG_THRESHOLD_PX) {
      this.dragging = true;
      this.on.dragStart(p.hit, p.x, p.y);
    }
    if (this.dragging) {
      this.on.dragMove(x, y);
      return;
    }
    if (!p && hit?.id !== this.hovered?.id) {
      this.hovered = hit;
      this.on.hover(hit);
    }
  }

  pointerUp(x: number, y: number) {
    const p = this.press;
    this.press = null;
    if (!p) return;
    this.on.capture(false);
    if (this.dragging) {
      this.dragging = false;
      this.on.dragEnd(x, y);
    } else this.on.click(p.hit);
  }

  /** Escape during a drag drops it; returns whether there was one. */
  cancel(): boolean {
    if (!this.press) return false;
    const was = this.dragging;
    this.press = null;
    this.dragging = false;
    this.on.capture(false);
    if (was) this.on.dragCancel();
    return was;
  }

  canDrag(hit: ScreenHitRegion | null): boolean {
    return !!hit && hit.region.kind === "node" && hit.region.context === "focused" && this.dragAllowed();
  }

  cursor(hit: ScreenHitRegion | null): string | null {
    if (this.dragging) return "grabbing";
    if (!hit) return null;
    return this.canDrag(hit) ? "grab" : "pointer";
  }
}

const KIND_NAMES: Record<HitKind, string> = T.kindNames;

export type WaveMenuEntry =
  | { type: "header"; text: string }
  | { type: "item"; id: string; label: string }
  | { type: "separator" };

/** The wave context menu of a hit; global hits carry no lock actions. */
export function waveMenuEntries(hit: OverlayHitRegion, lockActions: readonly { id: string; label: string }[]): WaveMenuEntry[] {
  const entries: WaveMenuEntry[] = [
    { type: "header", text: `WAVE ${KIND_NAMES[hit.kind]}` },
    { type: "item", id: "inspect", label: T.entriesLabel },
  ];
  if (hit.context === "global" || !lockActions.length) return entries;
  return [...entries, { type: "separator" }, ...lockActions.map((a) => ({ type: "item" as const, id: a.id, label: a.label }))];
}

export interface Tooltip { x: number; y: number; lines: string[] }

/** The hover tooltip of a region with a path text, placed beside the pointer and kept inside the chart. */
export function waveTooltip(hit: ScreenHitRegion | null, px: number, py: number, width: number, height: number): Tooltip | null {
  const r = hit?.region;
  if (!r?.pathText) return null;
  const lines = [r.pathText];
  if (r.description) lines.push(T.structureTooltip(r.description));
  if (r.hypothesisRole === "alternative") lines.push(T.alternativeHypothesis);
  return {
    x: Math.max(8, Math.min(px + 14, width - 310)),
    y: Math.max(8, Math.min(py + 14, height - 82)),
    lines,
  };
}

function circle(ctx: CanvasRenderingContext2D, x: number, y: number, radius: number, width: number, tone: string, filled: boolean) {
  ctx.setLineDash([]);
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.lineWidth = width;
  ctx.strokeStyle = tone;
  if (filled) {
    ctx.fillStyle = tone;
    ctx.fill();
  }
  ctx.stroke();
}

/** Replays the painter's commands on a 2-D context already scaled to CSS pixels. */
export function executeCommands(ctx: CanvasRenderingContext2D, commands: readonly DrawCommand[]) {
  for (const c of commands) {
    switch (c.type) {
      case "rect":
        ctx.fillStyle = c.tone;
        ctx.fillRect(c.x, c.y, c.width, c.height);
        break;
      case "line":
        ctx.strokeStyle = c.tone;
        ctx.lineWidth = c.width;
        ctx.setLineDash(c.dash as number[]); // the painter shares its dash patterns: the context copies them
        ctx.beginPath();
        ctx.moveTo(c.x1, c.y1);
        ctx.lineTo(c.x2, c.y2);
        ctx.stroke();
        break;
      case "node":
        circle(ctx, c.x, c.y, c.radius, c.locked ? 2 : 1.4, c.tone, !c.soft);
        break;
      case "ring":
        circle(ctx, c.x, c.y, c.radius, c.width, c.tone, false);
        break;
      case "label":
        ctx.font = c.font;
        ctx.textBaseline = "top";
        ctx.fillStyle = c.tone;
        ctx.fillText(c.text, c.x, c.y);
        break;
    }
  }
  ctx.setLineDash([]);
}
