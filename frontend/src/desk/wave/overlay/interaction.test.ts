import { describe, expect, it } from "vitest";
import { WaveGestures, waveMenuEntries, waveTooltip, type WaveGestureHandlers } from "./interaction";
import type { ScreenHitRegion } from "./painter";
import type { OverlayHitRegion } from "./model";

const region = (kind: OverlayHitRegion["kind"], context: "focused" | "global", extra: Partial<OverlayHitRegion> = {}): ScreenHitRegion => ({
  id: `hit:${kind}:${context}`, bounds: { x: 0, y: 0, width: 16, height: 16 }, shape: { kind: "point", x: 8, y: 8, radius: 8 },
  region: { id: `hit:${kind}:${context}`, kind, context, candidateId: "c1", geometry: { kind: "point", timeMs: 0, price: 0 }, ...extra },
});

function recorder() {
  const calls: string[] = [];
  const on: WaveGestureHandlers = {
    hover: (h) => calls.push(`hover ${h?.id ?? null}`),
    click: (h) => calls.push(`click ${h.id}`),
    dragStart: (h, x, y) => calls.push(`start ${h.id} ${x},${y}`),
    dragMove: (x, y) => calls.push(`move ${x},${y}`),
    dragEnd: (x, y) => calls.push(`end ${x},${y}`),
    dragCancel: () => calls.push("cancel"),
    contextMenu: (h) => calls.push(`menu ${h.id}`),
    capture: (c) => calls.push(`capture ${c}`),
  };
  return { calls, on };
}

describe("wave gestures", () => {
  const node = region("node", "focused");

  it("turns a press into a click below 3 px and into one drag from 3 px", () => {
    const table: { name: string; moves: [number, number][]; allowed: boolean; hit: ScreenHitRegion; want: string[] }[] = [
      { name: "2 px is a click", moves: [[102, 100]], allowed: true, hit: node, want: ["capture true", "capture false", "click hit:node:focused"] },
      {
        name: "20 px is a drag", moves: [[110, 100], [120, 100]], allowed: true, hit: node,
        want: ["capture true", "start hit:node:focused 100,100", "move 110,100", "move 120,100", "capture false", "end 120,100"],
      },
      { name: "no drag in global mode", moves: [[120, 100]], allowed: false, hit: node, want: ["capture true", "capture false", "click hit:node:focused"] },
      { name: "global nodes are never dragged", moves: [[120, 100]], allowed: true, hit: region("node", "global"), want: ["capture true", "capture false", "click hit:node:global"] },
      { name: "segments are not dragged", moves: [[120, 100]], allowed: true, hit: region("segment", "focused"), want: ["capture true", "capture false", "click hit:segment:focused"] },
    ];
    for (const c of table) {
      const { calls, on } = recorder();
      const g = new WaveGestures(on, () => c.allowed);
      g.pointerDown(c.hit, 100, 100, 0);
      for (const [x, y] of c.moves) g.pointerMove(c.hit, x, y);
      const [x, y] = c.moves[c.moves.length - 1];
      g.pointerUp(x, y);
      expect(calls, c.name).toEqual(c.want);
    }
  });

  it("sets the cursor, reports hover changes once and cancels a running drag", () => {
    const { calls, on } = recorder();
    const g = new WaveGestures(on, () => true);
    expect([g.cursor(node), g.cursor(region("segment", "focused")), g.cursor(null)]).toEqual(["grab", "pointer", null]);
    g.pointerMove(node, 1, 1);
    g.pointerMove(node, 2, 1);
    g.pointerMove(null, 50, 50);
    g.pointerDown(node, 0, 0, 0);
    g.pointerMove(node, 10, 0);
    expect(g.cursor(node)).toBe("grabbing");
    expect(g.cancel()).toBe(true);
    g.pointerUp(10, 0);
    expect(calls).toEqual(["hover hit:node:focused", "hover null", "capture true", "start hit:node:focused 0,0", "move 10,0", "capture false", "cancel"]);
  });

  it("opens the context menu on a right press", () => {
    const { calls, on } = recorder();
    expect(new WaveGestures(on, () => true).pointerDown(node, 5, 5, 2)).toBe(true);
    expect(calls).toEqual(["menu hit:node:focused"]);
  });
});

describe("wave context menu and tooltip", () => {
  const locks = [{ id: "hardLockPoint", label: "硬锁该浪点" }, { id: "softPreferPoint", label: "软偏好该浪点" }];

  it("lists lock actions only for focused hits", () => {
    expect(waveMenuEntries(region("node", "focused").region, locks)).toEqual([
      { type: "header", text: "WAVE 浪点" }, { type: "item", id: "inspect", label: "在波浪检查器中查看" }, { type: "separator" },
      { type: "item", id: "hardLockPoint", label: "硬锁该浪点" }, { type: "item", id: "softPreferPoint", label: "软偏好该浪点" },
    ]);
    expect(waveMenuEntries(region("node", "global").region, locks)).toEqual([
      { type: "header", text: "WAVE 浪点" }, { type: "item", id: "inspect", label: "在波浪检查器中查看" },
    ]);
    expect(waveMenuEntries(region("invalidation", "focused").region, [])[0]).toEqual({ type: "header", text: "WAVE 硬失效位" });
  });

  it("places the tooltip beside the pointer and keeps it inside the chart", () => {
    const hit = region("node", "global", { pathText: "(3) → iii", description: "推动浪", hypothesisRole: "alternative" });
    const table: [number, number, number, number][] = [
      [100, 100, 114, 114],
      [780, 590, 490, 518],
      [-20, -20, 8, 8],
    ];
    for (const [px, py, x, y] of table) expect(waveTooltip(hit, px, py, 800, 600)).toEqual({ x, y, lines: ["(3) → iii", "结构：推动浪", "备选假设"] });
    expect(waveTooltip(region("node", "focused"), 0, 0, 800, 600)).toBeNull();
  });
});
