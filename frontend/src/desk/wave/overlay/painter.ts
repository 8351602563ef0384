// Turns the wave overlay model into draw commands and on-screen hit regions for one
// viewport. Pure: the canvas layer only replays the commands, so what is drawn can be
// checked through the command list.

import type {
  HitGeometry, OverlayHitRegion, OverlayLabel, OverlayNode, OverlaySegment, SegmentRole, TreeFields, WaveOverlayModel,
} from "./model";
import { Grid, lineBox, overlaps, pad, type Rect, segmentMeetsRect } from "./geometry";

export const TONES = {
  zone: "rgba(37, 99, 235, 0.10)",
  channel: "rgba(99, 102, 241, 0.48)",
  invalidation: "rgba(239, 68, 68, 0.82)",
  primary: "rgba(37, 99, 235, 0.94)",
  recursive: "rgba(14, 165, 233, 0.78)",
  comparison: "rgba(100, 116, 139, 0.74)",
  higher: "rgba(37, 99, 235, 0.34)",
  lower: "rgba(37, 99, 235, 0.50)",
  projected: "rgba(37, 99, 235, 0.42)",
  ghost: "rgba(37, 99, 235, 0.38)",
  skeleton: "rgba(100, 116, 139, 0.18)",
  globalPrimaryByDepth: ["rgba(29, 78, 216, 0.96)", "rgba(6, 182, 212, 0.90)", "rgba(14, 165, 233, 0.82)", "rgba(56, 189, 248, 0.72)"],
  globalPrimaryRank2: "rgba(14, 165, 233, 0.34)",
  globalPrimaryRank3: "rgba(14, 165, 233, 0.24)",
  historical: "rgba(51, 65, 85, 0.56)",
  extension: "rgba(245, 158, 11, 0.78)",
  alternative: "rgba(100, 116, 139, 0.34)",
  unresolved: "rgba(245, 158, 11, 0.72)",
  invalidGlobal: "rgba(239, 68, 68, 0.32)",
  invalid: "rgba(239, 68, 68, 0.72)",
  hardLock: "rgba(245, 158, 11, 0.98)",
  softPrefer: "rgba(139, 92, 246, 0.92)",
  selected: "rgba(245, 158, 11, 0.92)",
  selectedArea: "rgba(245, 158, 11, 0.16)",
  hovered: "rgba(14, 165, 233, 0.86)",
  hoveredArea: "rgba(14, 165, 233, 0.12)",
} as const;

export type DrawCommand =
  | { type: "rect"; x: number; y: number; width: number; height: number; tone: string }
  | { type: "line"; x1: number; y1: number; x2: number; y2: number; tone: string; dash: readonly number[]; width: number }
  | { type: "node"; x: number; y: number; tone: string; locked: boolean; soft: boolean; radius: number }
  | { type: "ring"; x: number; y: number; radius: number; tone: string; width: number }
  | { type: "label"; x: number; y: number; text: string; tone: string; font: string };

export type ScreenShape =
  | { kind: "point"; x: number; y: number; radius: number }
  | { kind: "segment"; x1: number; y1: number; x2: number; y2: number; tolerance: number }
  | { kind: "rect"; rect: Rect };

export interface ScreenHitRegion {
  id: string;
  region: OverlayHitRegion;
  bounds: Rect;
  shape: ScreenShape;
}

export interface PainterInput {
  model: WaveOverlayModel;
  timeToX: (timeMs: number) => number | null;
  priceToY: (price: number) => number | null;
  viewport: Rect;
  visibleTimeRange: { from: number; to: number } | null;
  visibleLogicalRange: { from: number; to: number } | null;
  reserved: readonly Rect[];
  hoveredHitId: string | null;
  selectedHitId: string | null;
}

type LineCommand = Extract<DrawCommand, { type: "line" }>;

export interface PaintResult {
  commands: DrawCommand[];
  regions: ScreenHitRegion[];
}

const GLOBAL_ROLES = new Set<SegmentRole>(["global", "globalPrimary", "globalHistorical", "globalExtension", "globalAlternative"]);
const MAIN_ORDER: SegmentRole[] = ["global", "globalAlternative", "globalHistorical", "globalExtension", "globalPrimary", "higher", "lower", "primary", "recursive"];
const MAIN_INDEX = new Map(MAIN_ORDER.map((r, i) => [r, i]));
const LABEL_OFFSETS: [number, number][] = [[0, -14], [10, -14], [-10, -14], [0, 14], [14, 0], [-14, 0], [18, -18], [-18, -18]];
const PRIORITY_ORDER = { origin: 0, current: 1, endpoint: 2, intermediate: 3 } as const;

/** Deepest degree shown for the visible bar count. */
export function depthLimit(range: { from: number; to: number } | null, globalNodeSelected: boolean): number {
  if (!range) return 1;
  const n = range.to - range.from;
  if (n > 320) return 0;
  if (n > 140) return 1;
  if (globalNodeSelected && n <= 100) return 3;
  if (n > 56) return 2;
  return 3;
}

/** The global node id behind a selected hit id, or null. */
export function selectedGlobalNode(selectedHitId: string | null): string | null {
  if (!selectedHitId) return null;
  for (const prefix of ["hit:node:global-wave:", "hit:global-wave:"]) if (selectedHitId.startsWith(prefix)) return selectedHitId.slice(prefix.length);
  return null;
}

const depthOf = (t: TreeFields) => t.degreeDepth ?? 0;

export function segmentTone(s: OverlaySegment): string {
  const invalidGlobal = s.role === "global" || s.role === "globalPrimary" || s.role === "globalAlternative";
  if (s.state === "invalid") return invalidGlobal ? TONES.invalidGlobal : TONES.invalid;
  switch (s.role) {
    case "global": return TONES.skeleton;
    case "globalHistorical": return TONES.historical;
    case "globalExtension": return TONES.extension;
    case "globalAlternative": return TONES.alternative;
    case "globalPrimary": return globalPrimaryTone(s);
    default: return TONES[s.role];
  }
}

function globalPrimaryTone(t: TreeFields & { state: string }): string {
  if (t.state === "unresolved") return TONES.unresolved;
  const rank = t.subtreeRank ?? 1;
  if (rank >= 3) return TONES.globalPrimaryRank3;
  if (rank === 2) return TONES.globalPrimaryRank2;
  return TONES.globalPrimaryByDepth[Math.min(3, Math.max(0, depthOf(t)))];
}

// Dash patterns, shared by every command that uses one (a paint has thousands of lines).
const SOLID: readonly number[] = [];
const DASH_OPEN: readonly number[] = [7, 5];
const DASH_RANK: readonly number[] = [4, 5];
const DASH_ALTERNATIVE: readonly number[] = [8, 6];
const DASH_COMPARISON: readonly number[] = [6, 5];
const DASH_PROJECTED: readonly number[] = [2, 5];
const DASH_GHOST: readonly number[] = [3, 5];
const DASH_CHANNEL: readonly number[] = [6, 4];

export function segmentDash(s: OverlaySegment): readonly number[] {
  if (s.role === "global" || s.role === "globalHistorical") return SOLID;
  if (s.role === "globalExtension") return DASH_OPEN;
  if ((s.subtreeRank ?? 1) > 1) return DASH_RANK;
  if (s.role === "globalAlternative") return DASH_ALTERNATIVE;
  if (s.role === "comparison") return DASH_COMPARISON;
  if (s.role === "projected") return DASH_PROJECTED;
  if (s.role === "ghost") return DASH_GHOST;
  if (s.state === "developing" || s.state === "unresolved") return DASH_OPEN;
  return SOLID;
}

export function segmentWidth(s: OverlaySegment): number {
  const d = depthOf(s);
  switch (s.role) {
    case "global": return 0.85;
    case "globalHistorical": return d === 0 ? 1.65 : Math.max(0.8, 1.25 - 0.18 * d);
    case "globalExtension": return 1.7;
    case "globalPrimary":
    case "globalAlternative": {
      const base = [2.8, 1.9, 1.3, 1][Math.min(3, Math.max(0, d))];
      const rank = s.subtreeRank ?? 1;
      if (rank === 2) return Math.max(0.75, base - 0.45);
      if (rank >= 3) return Math.max(0.75, base - 0.65);
      return s.role === "globalAlternative" ? Math.max(0.8, base - 0.35) : base;
    }
    case "recursive": return Math.max(0.9, 1.55 - 0.18 * (Math.abs(s.degreeOffset ?? 1) - 1));
    case "higher": return 2.4;
    case "lower": return 1.1;
    case "comparison": return 1.35;
    case "projected":
    case "ghost": return 1.2;
    default: return 2;
  }
}

export interface LabelFont { font: string; height: number; size: number }

const FOCUSED_FONT: LabelFont = { font: "600 12px ui-sans-serif, system-ui, sans-serif", height: 20, size: 12 };
const GLOBAL_FONTS: readonly LabelFont[] = [[700, 16], [650, 13], [600, 12], [600, 11]].map(([weight, size]) => ({
  font: `${weight} ${size}px ui-sans-serif, system-ui, sans-serif`, height: size + 9, size,
}));

export function labelFont(l: OverlayLabel): LabelFont {
  if (!l.hypothesisRole) return FOCUSED_FONT;
  return GLOBAL_FONTS[Math.min(3, Math.max(0, l.degreeDepth))];
}

export function labelWidth(text: string, size: number): number {
  let chars = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0xdc00 || c > 0xdfff || i === 0 || text.charCodeAt(i - 1) < 0xd800 || text.charCodeAt(i - 1) > 0xdbff) chars++;
  }
  return Math.max(22, Math.min(140, 12 + chars * Math.max(7, 0.68 * size)));
}

/** The filters every drawn item and hit region passes: compare visibility, zoom depth and tree. */
function makeFilter(input: PainterInput) {
  const { model } = input;
  const selected = selectedGlobalNode(input.selectedHitId);
  const limit = depthLimit(input.visibleLogicalRange, selected !== null);
  const compared = new Set<string>();
  if (model.comparisonCandidateId) compared.add(model.comparisonCandidateId);
  for (const s of model.segments) if (s.role === "comparison") compared.add(s.candidateId);
  const parents = new Map<string, string | null>();
  for (const s of model.segments) if (s.treeNodeId && s.hypothesisRole) parents.set(s.treeNodeId, s.parentId ?? null);
  const underSelected = (id: string | undefined) => {
    for (let cur = id, guard = 0; cur && guard < 4096; cur = parents.get(cur) ?? undefined, guard++) if (cur === selected) return true;
    return false;
  };
  const visible = (candidateId: string) => model.mode === "compare" || !compared.has(candidateId);
  const passes = (t: TreeFields): boolean => {
    const d = depthOf(t);
    if (d > limit) return false;
    if (!t.hypothesisRole) return true;
    const rootRole = t.rootRole ?? (t.hypothesisRole === "alternative" ? "alternative" : "active");
    if (selected === null) {
      if (rootRole === "alternative" && d > 1) return false;
      if ((rootRole === "historical" || rootRole === "extension") && d > 0) return false;
    }
    if (d === 0) return true;
    if (selected === null) return (t.subtreeRank ?? 1) === 1;
    return underSelected(t.treeNodeId);
  };
  return { visible, passes, compared, selected };
}

export function paintWaveOverlay(input: PainterInput): PaintResult {
  const { model, viewport: vp } = input;
  const { visible, passes, compared, selected } = makeFilter(input);
  const commands: DrawCommand[] = [];
  const drawnLines: LineCommand[] = [];
  const right = vp.x + vp.width, bottom = vp.y + vp.height;
  const inTime = (a: number, b: number) =>
    !input.visibleTimeRange || (Math.max(a, b) >= input.visibleTimeRange.from && Math.min(a, b) <= input.visibleTimeRange.to);
  const xy = (t: number, p: number) => {
    const x = input.timeToX(t), y = input.priceToY(p);
    return x === null || y === null || !Number.isFinite(x) || !Number.isFinite(y) ? null : { x, y };
  };
  const line = (x1: number, y1: number, x2: number, y2: number, tone: string, dash: readonly number[], width: number, record = true) => {
    // the line's box widened by a pixel meets the viewport (the same sums as pad and overlaps, without their rectangles)
    const bx = Math.min(x1, x2) - 1, by = Math.min(y1, y2) - 1, bw = Math.abs(x2 - x1) + 2, bh = Math.abs(y2 - y1) + 2;
    if (!(bx < vp.x + vp.width && vp.x < bx + bw && by < vp.y + vp.height && vp.y < by + bh)) return false;
    const c: LineCommand = { type: "line", x1, y1, x2, y2, tone, dash, width };
    commands.push(c);
    if (record) drawnLines.push(c);
    return true;
  };
  const clipRect = (x1: number, y1: number, x2: number, y2: number): Rect | null => {
    const l = Math.max(vp.x, Math.min(x1, x2)), r = Math.min(right, Math.max(x1, x2));
    const t = Math.max(vp.y, Math.min(y1, y2)), b = Math.min(bottom, Math.max(y1, y2));
    return r > l && b > t ? { x: l, y: t, width: r - l, height: b - t } : null;
  };

  // 1. target zones
  for (const z of model.targetZones) {
    if (!visible(z.candidateId)) continue;
    const x1 = input.timeToX(z.fromTimeMs);
    const x2 = z.toTimeMs === null ? right : input.timeToX(z.toTimeMs);
    const y1 = input.priceToY(z.upperPrice), y2 = input.priceToY(z.lowerPrice);
    if (x1 === null || x2 === null || y1 === null || y2 === null) continue;
    const r = clipRect(x1, y1, x2, y2);
    if (r) commands.push({ type: "rect", ...r, tone: TONES.zone });
  }
  // 2. channels
  for (const c of model.channels) {
    if (!visible(c.candidateId)) continue;
    for (const l of [c.reference, c.target]) {
      const a = xy(l.fromTimeMs, l.fromPrice), b = xy(l.toTimeMs, l.toPrice);
      if (a && b) line(a.x, a.y, b.x, b.y, TONES.channel, DASH_CHANNEL, 1.2);
    }
  }
  // 3. invalidation lines
  for (const l of model.invalidationLines) {
    if (!visible(l.candidateId)) continue;
    const y = input.priceToY(l.price);
    if (y !== null && y >= vp.y && y <= bottom) line(vp.x, y, right, y, TONES.invalidation, DASH_OPEN, 1.2);
  }
  const drawSegment = (s: OverlaySegment, record = true) => {
    const a = xy(s.from.timeMs, s.from.price), b = xy(s.to.timeMs, s.to.price);
    if (a && b) line(a.x, a.y, b.x, b.y, segmentTone(s), segmentDash(s), segmentWidth(s), record);
  };
  // 4. projected, 5. main, 6. comparison
  for (const s of model.segments) if (s.role === "projected" && visible(s.candidateId)) drawSegment(s);
  // main segments by role, then start and id: one list per role, each mostly in order already
  const byRole = MAIN_ORDER.map((): OverlaySegment[] => []);
  for (const s of model.segments) {
    const r = MAIN_INDEX.get(s.role);
    if (r !== undefined && visible(s.candidateId) && passes(s) && (!GLOBAL_ROLES.has(s.role) || inTime(s.from.timeMs, s.to.timeMs))) byRole[r].push(s);
  }
  for (const list of byRole) {
    list.sort((a, b) => a.from.timeMs - b.from.timeMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    for (const s of list) drawSegment(s);
  }
  if (model.mode === "compare") for (const s of model.segments) if (s.role === "comparison") drawSegment(s);

  // 7. nodes
  const drawnNodes: { node: OverlayNode; x: number; y: number }[] = [];
  const nodes = [...model.nodes].sort((a, b) => a.timeMs - b.timeMs || a.price - b.price || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  for (const n of nodes) {
    if (!visible(n.candidateId) || !passes(n) || !inTime(n.timeMs, n.timeMs)) continue;
    const p = xy(n.timeMs, n.price);
    if (!p || p.x < vp.x || p.x > right || p.y < vp.y || p.y > bottom) continue;
    const locked = n.constraint === "hard", soft = n.constraint === "soft";
    commands.push({ type: "node", x: p.x, y: p.y, tone: nodeTone(n, compared), locked, soft, radius: locked ? 5.5 : 4.5 });
    if (locked) commands.push({ type: "rect", x: p.x - 2.5, y: p.y - 9 - 1.5, width: 5, height: 3, tone: TONES.hardLock });
    drawnNodes.push({ node: n, ...p });
  }
  // 8. labels
  placeLabels(input, model, drawnNodes, drawnLines, selected !== null, commands);
  // 9. ghosts over the labels
  for (const s of model.segments) if (s.role === "ghost" && visible(s.candidateId)) drawSegment(s, false);

  const regions = screenRegions(input, visible, passes, inTime);
  // 10. feedback for the hovered and the selected hit
  for (const [id, tone, area, width] of [
    [input.hoveredHitId, TONES.hovered, TONES.hoveredArea, 2],
    [input.selectedHitId, TONES.selected, TONES.selectedArea, 3],
  ] as const) {
    const r = id ? regions.find((x) => x.id === id) : undefined;
    if (!r) continue;
    const s = r.shape;
    if (s.kind === "point") commands.push({ type: "ring", x: s.x, y: s.y, radius: 7, tone, width });
    else if (s.kind === "segment") commands.push({ type: "line", x1: s.x1, y1: s.y1, x2: s.x2, y2: s.y2, tone, dash: SOLID, width });
    else commands.push({ type: "rect", ...s.rect, tone: area });
  }
  return { commands, regions };
}

function nodeTone(n: OverlayNode, compared: ReadonlySet<string>): string {
  const global = !!n.hypothesisRole;
  if (n.state === "invalid") return global ? TONES.invalidGlobal : TONES.invalid;
  if (n.constraint === "hard") return TONES.hardLock;
  if (n.constraint === "soft") return TONES.softPrefer;
  if (global) {
    if (n.rootRole === "historical") return TONES.historical;
    if (n.rootRole === "extension") return TONES.extension;
    if (n.rootRole === "alternative" || n.hypothesisRole === "alternative") return TONES.alternative;
    return globalPrimaryTone(n);
  }
  if (compared.has(n.candidateId)) return TONES.comparison;
  if (n.state === "developing") return TONES.projected;
  return TONES.primary;
}

const LABEL_LIMITS: Record<number, [number, number]> = { 2: [42, 120], 3: [18, 80] };

/** Keeps every non-intermediate label and spreads the remaining places evenly over the intermediate ones. */
export function thinLabels<T extends { label: OverlayLabel }>(list: T[], limit: number): T[] {
  if (list.length <= limit) return list;
  const fixed = list.filter((x) => x.label.priority !== "intermediate");
  const rest = list.filter((x) => x.label.priority === "intermediate");
  const m = Math.max(0, limit - fixed.length);
  const keep = new Set(fixed);
  for (let k = 0; k < m && rest.length; k++) keep.add(rest[Math.floor(((k + 0.5) * rest.length) / m)]);
  return list.filter((x) => keep.has(x));
}

/** A point that labels are placed at, with the far-end prices of the segments that touch it summed in order. */
interface Touch { candidateId: string; price: number; sum: number; count: number }

const samePrice = (a: number, b: number) => a === b || (a !== a && b !== b);
const NOT_COMPARED: ReadonlySet<string> = new Set();

function placeLabels(
  input: PainterInput, model: WaveOverlayModel, drawnNodes: { node: OverlayNode; x: number; y: number }[],
  drawnLines: readonly LineCommand[], globalSelected: boolean, commands: DrawCommand[],
) {
  const vp = input.viewport;
  const order = new Map<string, number>();
  drawnNodes.forEach((d, i) => order.set(d.node.id, i));
  type Entry = { label: OverlayLabel; at: { node: OverlayNode; x: number; y: number }; index: number };
  let entries: Entry[] = [];
  for (const l of model.labels) {
    const index = order.get(l.nodeId);
    if (index === undefined) continue;
    const at = drawnNodes[index];
    if ((at.node.subtreeRank ?? 1) > 1 && l.priority === "intermediate") continue;
    entries.push({ label: l, at, index });
  }
  entries.sort((a, b) => a.index - b.index);
  const byDepth = new Map<number, Entry[]>();
  for (const e of entries) {
    const d = Math.min(3, e.label.degreeDepth);
    (byDepth.get(d) ?? byDepth.set(d, []).get(d)!).push(e);
  }
  entries = [...byDepth.entries()].flatMap(([d, list]) => (LABEL_LIMITS[d] ? thinLabels(list, LABEL_LIMITS[d][globalSelected ? 1 : 0]) : list));
  entries.sort((a, b) =>
    PRIORITY_ORDER[a.label.priority] - PRIORITY_ORDER[b.label.priority] || a.label.degreeDepth - b.label.degreeDepth || a.index - b.index
      || (a.label.id < b.label.id ? -1 : a.label.id > b.label.id ? 1 : 0));

  // what labels keep clear of: reserved rectangles, drawn node squares, drawn lines, earlier labels
  const blocks = new Grid<Rect>();
  for (const r of input.reserved) blocks.add(r, r);
  for (const d of drawnNodes) {
    const h = Math.max(3, 5 - Math.min(2, d.node.degreeDepth));
    const r = { x: d.x - h, y: d.y - h, width: 2 * h, height: 2 * h };
    blocks.add(r, r);
  }
  const lines = new Grid<LineCommand>();
  for (const l of drawnLines) lines.addLine(l.x1, l.y1, l.x2, l.y2, Math.max(2, l.width / 2 + 1.5), l);

  // The far ends of the segments that touch a label's node (same candidate, time and price)
  // decide whether its label sits above or below. Only the labels' points are collected,
  // by time, so a segment end costs one lookup of a number.
  const touchOf = new Map<Entry, Touch>();
  const byTime = new Map<number, Touch[]>();
  for (const e of entries) {
    const n = e.at.node;
    let list = byTime.get(n.timeMs);
    if (!list) byTime.set(n.timeMs, (list = []));
    let t = list.find((x) => x.candidateId === n.candidateId && samePrice(x.price, n.price));
    if (!t) list.push((t = { candidateId: n.candidateId, price: n.price, sum: 0, count: 0 }));
    touchOf.set(e, t);
  }
  const touch = (candidateId: string, end: { timeMs: number; price: number }, far: number) => {
    const list = byTime.get(end.timeMs);
    if (!list) return;
    for (const t of list) {
      if (t.candidateId !== candidateId || !samePrice(t.price, end.price)) continue;
      t.sum += far;
      t.count++;
    }
  };
  for (const s of model.segments) {
    touch(s.candidateId, s.from, s.to.price);
    touch(s.candidateId, s.to, s.from.price);
  }

  // the place being tried, and its tests against what is already there
  const probe: Rect = { x: 0, y: 0, width: 0, height: 0 };
  const meetsBlock = (o: Rect) => overlaps(o, probe);
  const meetsLine = (l: LineCommand) => segmentMeetsRect(l.x1, l.y1, l.x2, l.y2, probe, Math.max(2, l.width / 2 + 1.5));
  const inset = { x: vp.x + 6, y: vp.y + 6, right: vp.x + vp.width - 6, bottom: vp.y + vp.height - 6 };
  for (const e of entries) {
    const { label, at } = e;
    const { font, height, size } = labelFont(label);
    const width = labelWidth(label.text, size);
    const t = touchOf.get(e)!;
    const above = t.count ? at.node.price >= t.sum / t.count : at.y < vp.y + vp.height / 2;
    let placed: Rect | null = null;
    for (const [dx, dyRaw] of LABEL_OFFSETS) {
      const dy = above ? dyRaw : -dyRaw;
      const cx = at.x + dx, cy = at.y + dy;
      const top = dy < 0 ? cy - height : dy > 0 ? cy : cy - height / 2;
      probe.x = Math.max(inset.x, Math.min(cx - width / 2, inset.right - width));
      probe.y = Math.max(inset.y, Math.min(top, inset.bottom - height));
      probe.width = width;
      probe.height = height;
      if (!blocks.some(probe, meetsBlock) && !lines.some(probe, meetsLine)) {
        placed = { x: probe.x, y: probe.y, width, height };
        break;
      }
    }
    if (!placed) continue;
    blocks.add(placed, placed);
    commands.push({ type: "label", x: placed.x + 6, y: placed.y + 3, text: label.text, tone: nodeTone(at.node, NOT_COMPARED), font });
  }
}

function screenRegions(
  input: PainterInput, visible: (c: string) => boolean, passes: (t: TreeFields) => boolean, inTime: (a: number, b: number) => boolean,
): ScreenHitRegion[] {
  const vp = input.viewport;
  const right = vp.x + vp.width, bottom = vp.y + vp.height;
  const out: ScreenHitRegion[] = [];
  const clip = (r: Rect): Rect | null => {
    const x = Math.max(vp.x, r.x), y = Math.max(vp.y, r.y);
    const w = Math.min(right, r.x + r.width) - x, h = Math.min(bottom, r.y + r.height) - y;
    return w >= 0 && h >= 0 ? { x, y, width: w, height: h } : null;
  };
  for (const region of input.model.hitRegions) {
    if (!visible(region.candidateId) || !passes(region)) continue;
    // most of a structure's regions lie outside the visible time: they are left before any conversion
    const g = region.geometry;
    if (g.kind === "point" ? !inTime(g.timeMs, g.timeMs) : g.kind === "segment" && !inTime(g.fromTimeMs, g.toTimeMs)) continue;
    const shaped = shapeOf(input, g, right);
    if (!shaped) continue;
    const [shape, box] = shaped;
    const bounds = clip(box);
    if (bounds) out.push({ id: region.id, region, bounds, shape });
  }
  return out;
}

function shapeOf(input: PainterInput, g: HitGeometry, right: number): [ScreenShape, Rect] | null {
  const vp = input.viewport;
  switch (g.kind) {
    case "point": {
      const x = input.timeToX(g.timeMs), y = input.priceToY(g.price);
      if (x === null || y === null) return null;
      return [{ kind: "point", x, y, radius: 8 }, { x: x - 8, y: y - 8, width: 16, height: 16 }];
    }
    case "segment": {
      const x1 = input.timeToX(g.fromTimeMs), y1 = input.priceToY(g.fromPrice), x2 = input.timeToX(g.toTimeMs), y2 = input.priceToY(g.toPrice);
      if (x1 === null || y1 === null || x2 === null || y2 === null) return null;
      return [{ kind: "segment", x1, y1, x2, y2, tolerance: 6 }, pad(lineBox(x1, y1, x2, y2), 6)];
    }
    case "priceBand": {
      const x1 = input.timeToX(g.fromTimeMs), x2 = g.toTimeMs === null ? right : input.timeToX(g.toTimeMs);
      const y1 = input.priceToY(g.upperPrice), y2 = input.priceToY(g.lowerPrice);
      if (x1 === null || x2 === null || y1 === null || y2 === null) return null;
      const rect = lineBox(x1, y1, x2, y2);
      return [{ kind: "rect", rect }, rect];
    }
    case "horizontal": {
      const y = input.priceToY(g.price);
      if (y === null) return null;
      return [{ kind: "segment", x1: vp.x, y1: y, x2: right, y2: y, tolerance: 6 }, { x: vp.x, y: y - 6, width: vp.width, height: 12 }];
    }
  }
}
