// The main chart's right-click menu as data: what was under the pointer, the
// menu's place inside the chart, and its entries for each kind of target.
import { fixedTagLabels } from "../../i18n/journal";
import type { Bar } from "./bars";
import { MENU_COLORS, type Shape } from "./drawings";
import { drawingTexts } from "../../i18n/drawings";
import type { AccountOrder, PositionLine } from "./paneModel";
import { INDICATOR_PRESETS } from "./indicators";
import { STRUCTURE_PRESETS } from "./structureLayers";
import { timeframeLabel } from "./timeframes";
import { formatAxisTime } from "../../components/chart/chartAdapter";
import type { Granularity } from "../types";
import type { OverlayHitRegion } from "../wave/overlay/model";
import { waveMenuEntries } from "../wave/overlay/interaction";

export type ChartMenuTarget =
  | { type: "blank" }
  | { type: "bar"; bar: Bar }
  | { type: "object"; shape: Shape; editable: boolean }
  | { type: "order"; order: AccountOrder; price: number }
  | { type: "position"; position: PositionLine }
  | { type: "indicator"; entryId: number; name: string; value: number }
  | { type: "wave"; hit: OverlayHitRegion };

export interface ChartMenuRequest {
  x: number;
  y: number;
  price: number;
  target: ChartMenuTarget;
  chartWidth: number;
  chartHeight: number;
  /** The chart's top left in the window. */
  origin: { left: number; top: number };
}

export const MENU_WIDTH = 260;
const SUBMENU_ROOM = 276;

/** The height the menu expects for its target (the wave feature is not on this desk). */
export function expectedMenuHeight(target: ChartMenuTarget, waveFeature = false): number {
  switch (target.type) {
    case "blank":
      return waveFeature ? 396 : 340;
    case "object":
      return 330;
    case "bar":
      return 260;
    default:
      return 236;
  }
}

/** Opens at the pointer, moved left and up to fit the chart, never closer than 8 px to its left or top. */
export function menuPosition(r: Pick<ChartMenuRequest, "x" | "y" | "target" | "chartWidth" | "chartHeight">): { left: number; top: number } {
  const need = MENU_WIDTH + 12 + (r.target.type === "blank" ? SUBMENU_ROOM : 0);
  const height = expectedMenuHeight(r.target);
  const left = Math.max(8, Math.min(r.x, r.chartWidth - need));
  const top = Math.max(8, Math.min(r.y, r.chartHeight - height));
  return { left, top };
}

export interface MenuEntry {
  label: string;
  suffix?: string;
  checked?: boolean;
  disabled?: boolean;
  /** A colour swatch instead of a text. */
  swatch?: string;
  /** A dividing line instead of an entry. */
  separator?: boolean;
  children?: MenuEntry[];
  run?: () => void;
}

/** What the menu's entries call; a missing one disables its entry. */
export interface ChartMenuActions {
  digits: number;
  lastClose: number | null;
  timeframe: Granularity;
  offeredTimeframes: readonly Granularity[];
  showVolume: boolean;
  showGrid: boolean;
  showTradeMarkers: boolean;
  isEditable(shape: Shape): boolean;
  onChartOrderRequest?(side: "buy" | "sell", kind: "limit" | "stop", price: number): void;
  onAddHorizontalLine?(price: number): void;
  onAddPriceAlert?(price: number): void;
  onAddIndicatorPreset?(id: string): void;
  /** One of the structure presets ("structure:..."), listed before the indicator presets. */
  onAddStructurePreset?(id: string): void;
  onOpenIndicatorList?(): void;
  onFit?(): void;
  onLatest?(): void;
  onShowTradeMarkersChange?(on: boolean): void;
  onShowVolumeChange?(on: boolean): void;
  onShowGridChange?(on: boolean): void;
  onGranularityChange?(tf: Granularity): void;
  onRemoveLastShape?(): void;
  onClearShapes?(): void;
  onOpenChartSettings?(): void;
  onJumpToBar?(bar: Bar): void;
  onStartReplayAtBar?(bar: Bar): void;
  onMarkBar?(bar: Bar, price: number): void;
  onCommitShapeUpdate?(shape: Shape): void;
  onDuplicateShape?(shape: Shape): void;
  onRemoveShape?(shape: Shape): void;
  onToggleIndicatorLine?(id: number): void;
  onRemoveIndicatorLine?(id: number): void;
  onOrderPriceChange?(order: AccountOrder, price: number): void;
  onExecuteOrderMarket?(order: AccountOrder): void;
  onCancelOrder?(order: AccountOrder): void;
  onClosePosition?(position: PositionLine): void;
  onCloseHalfPosition?(position: PositionLine): void;
  onReplacePositionSL?(position: PositionLine, price: number): void;
  onReplacePositionTP?(position: PositionLine, price: number): void;
  onBreakevenPosition?(position: PositionLine): void;
  onReversePosition?(position: PositionLine): void;
  /** The button over the chart while protective orders are pending. */
  onDeleteProtectionOrders?(): void;
  prompt(text: string, value: string): string | null;
  /** The wave display switch of the empty-area menu; without it the menu has no wave entries. */
  waveDisplayOn?: boolean;
  onWaveDisplayChange?(on: boolean): void;
  onOpenWavePanel?(): void;
  /** "在波浪检查器中查看": the same as a click on the item. */
  onWaveInspect?(hit: OverlayHitRegion): void;
  /** The lock actions of a wave item, with their labels. */
  waveLockActions?(hit: OverlayHitRegion): { id: string; label: string; run(): void }[];
}

const T = drawingTexts.menu;

function entry(label: string, fn: (() => void) | undefined | false, extra: Partial<MenuEntry> = {}): MenuEntry {
  return { label, disabled: !fn, run: fn || undefined, ...extra };
}

/** "智能买单": a limit below the last close, else a stop; "智能卖单" the mirror; limits without bars. */
export function smartOrderKind(side: "buy" | "sell", price: number, lastClose: number | null): "limit" | "stop" {
  if (lastClose === null) return "limit";
  if (side === "buy") return price < lastClose ? "limit" : "stop";
  return price > lastClose ? "limit" : "stop";
}

function indicatorMenu(a: ChartMenuActions): MenuEntry {
  const add = a.onAddIndicatorPreset;
  return {
    label: T.addIndicator,
    children: [
      ...STRUCTURE_PRESETS.map((p) => entry(p.label, a.onAddStructurePreset && (() => a.onAddStructurePreset!(p.id)))),
      ...INDICATOR_PRESETS.map((p) => entry(p.label, add && (() => add(p.id)))),
      entry(T.indicatorList, a.onOpenIndicatorList && (() => a.onOpenIndicatorList!())),
    ],
  };
}

function timeframeMenu(a: ChartMenuActions): MenuEntry {
  const pick = a.onGranularityChange;
  return {
    label: T.timeframe,
    children: a.offeredTimeframes.map((tf) => entry(timeframeLabel(tf), pick && (() => pick(tf)), { checked: tf === a.timeframe })),
  };
}

const toggle = (label: string, on: boolean, fn: ((on: boolean) => void) | undefined) => entry(label, fn && (() => fn(!on)), { checked: on });

/** "Wave 开关" and "打开波浪分析器", when the desk offers the wave feature. */
function waveBlankEntries(a: ChartMenuActions): MenuEntry[] {
  if (a.waveDisplayOn === undefined) return [];
  return [toggle(T.waveSwitch, a.waveDisplayOn, a.onWaveDisplayChange), entry(T.openWavePanel, a.onOpenWavePanel)];
}

function waveMenu(hit: OverlayHitRegion, a: ChartMenuActions): ChartMenu {
  const locks = a.waveLockActions?.(hit) ?? [];
  const [head, ...rest] = waveMenuEntries(hit, locks);
  const entries = rest.map((e): MenuEntry => {
    if (e.type === "separator") return { label: "", separator: true };
    if (e.type !== "item") return { label: e.text, disabled: true };
    if (e.id === "inspect") return entry(e.label, a.onWaveInspect && (() => a.onWaveInspect!(hit)));
    return entry(e.label, locks.find((l) => l.id === e.id)?.run);
  });
  return { header: head.type === "header" ? head.text : "WAVE", entries };
}

export interface ChartMenu {
  header: string;
  entries: MenuEntry[];
}

export function chartMenu(req: Pick<ChartMenuRequest, "price" | "target">, a: ChartMenuActions): ChartMenu {
  const price = req.price;
  const px = price.toFixed(a.digits);
  const t = req.target;
  const half = Math.pow(10, -a.digits) / 2;
  switch (t.type) {
    case "blank": {
      const order = a.onChartOrderRequest;
      const place = (side: "buy" | "sell", kind: "limit" | "stop") => order && (() => order(side, kind, price));
      return {
        header: `${T.price} ${px}`,
        entries: [
          {
            label: T.buyHere,
            children: [
              entry(T.smartBuy, place("buy", smartOrderKind("buy", price, a.lastClose)), { suffix: T.smartSuffix }),
              entry(T.buyLimit, place("buy", "limit")),
              entry(T.buyStop, place("buy", "stop")),
            ],
          },
          {
            label: T.sellHere,
            children: [
              entry(T.smartSell, place("sell", smartOrderKind("sell", price, a.lastClose)), { suffix: T.smartSuffix }),
              entry(T.sellLimit, place("sell", "limit")),
              entry(T.sellStop, place("sell", "stop")),
            ],
          },
          entry(T.addHline, a.onAddHorizontalLine && (() => a.onAddHorizontalLine!(price))),
          entry(T.addAlert, a.onAddPriceAlert && (() => a.onAddPriceAlert!(price))),
          indicatorMenu(a),
          {
            label: T.view,
            children: [
              entry(T.fitAll, a.onFit),
              entry(T.latest, a.onLatest),
              toggle(T.tradeMarkers, a.showTradeMarkers, a.onShowTradeMarkersChange),
            ],
          },
          toggle(T.volume, a.showVolume, a.onShowVolumeChange),
          timeframeMenu(a),
          toggle(T.grid, a.showGrid, a.onShowGridChange),
          entry(T.indicatorList, a.onOpenIndicatorList),
          { label: T.objects, children: [entry(T.removeLast, a.onRemoveLastShape), entry(T.clearAll, a.onClearShapes)] },
          entry(T.settings, a.onOpenChartSettings),
          ...waveBlankEntries(a),
        ],
      };
    }
    case "wave":
      return waveMenu(t.hit, a);
    case "bar": {
      const bar = t.bar;
      return {
        header: `${T.kLine} ${formatAxisTime(Math.floor(bar.timeMs / 1000))}`,
        entries: [
          entry(T.jumpHere, a.onJumpToBar && (() => a.onJumpToBar!(bar))),
          entry(T.replayFromHere, a.onStartReplayAtBar && (() => a.onStartReplayAtBar!(bar))),
          entry(T.markBar, a.onMarkBar && (() => a.onMarkBar!(bar, price))),
          indicatorMenu(a),
          toggle(T.volume, a.showVolume, a.onShowVolumeChange),
          timeframeMenu(a),
          toggle(T.grid, a.showGrid, a.onShowGridChange),
          entry(T.indicatorList, a.onOpenIndicatorList),
          entry(T.settings, a.onOpenChartSettings),
        ],
      };
    }
    case "object": {
      const s = t.shape;
      const own = a.isEditable(s);
      const commit = own ? a.onCommitShapeUpdate : undefined;
      const entries: MenuEntry[] = [
        {
          label: T.color,
          disabled: !commit,
          children: MENU_COLORS.map((c) => entry(c, commit && (() => commit({ ...s, color: c })), { swatch: c, checked: s.color === c })),
        },
      ];
      if (s.kind === "text") {
        entries.push(
          entry(T.editText, commit && (() => {
            const answer = a.prompt(drawingTexts.editTextPrompt, s.text);
            if (answer !== null && answer.trim()) commit({ ...s, text: answer.trim() });
          })),
        );
      } else if (s.kind === "hline" || s.kind === "vline" || s.kind === "rect") {
        entries.push(
          entry(T.editLabel, commit && (() => {
            const answer = a.prompt(drawingTexts.editLabelPrompt, s.label ?? "");
            if (answer === null) return;
            const next: Shape = { ...s };
            if (answer.trim()) next.label = answer.trim();
            else delete next.label;
            commit(next);
          })),
        );
      }
      entries.push(
        entry(T.duplicate, own && a.onDuplicateShape && (() => a.onDuplicateShape!(s))),
        entry(s.locked ? T.unlock : T.lock, commit && (() => {
          const next: Shape = { ...s };
          if (s.locked) delete next.locked;
          else next.locked = true;
          commit(next);
        })),
        entry(T.removeThis, own && a.onRemoveShape && (() => a.onRemoveShape!(s))),
        entry(T.removeLast, a.onRemoveLastShape),
        entry(T.clearAll, a.onClearShapes),
      );
      return { header: `${s.locked ? drawingTexts.lockedPrefix : ""}${drawingTexts.kindNames[s.kind]} #${s.id}`, entries };
    }
    case "order": {
      const o = t.order;
      const linked = o.linkedPosition != null;
      const head = linked
        ? `${o.kind === "stop" ? "SL" : "TP"} #${o.id} / P#${o.linkedPosition}`
        : `${fixedTagLabels[o.side] ?? o.side} ${fixedTagLabels[o.kind] ?? o.kind} #${o.id} ${(o.volume ?? 0).toFixed(2)}${T.lots}`;
      const same = Math.abs(t.price - price) <= half;
      return {
        header: `${head} ${t.price.toFixed(a.digits)}`,
        entries: [
          entry(T.moveOrder, !same && a.onOrderPriceChange && (() => a.onOrderPriceChange!(o, price)), { suffix: px }),
          entry(T.executeMarket, !linked && a.onExecuteOrderMarket && (() => a.onExecuteOrderMarket!(o))),
          entry(T.cancelOrder, a.onCancelOrder && (() => a.onCancelOrder!(o))),
        ],
      };
    }
    case "position": {
      const p = t.position;
      const pnl = p.floatingPnl ?? 0;
      return {
        header: `#${p.id} ${fixedTagLabels[p.side] ?? p.side} ${p.volume.toFixed(2)}${T.lots} @ ${p.price.toFixed(a.digits)} ${pnl >= 0 ? "+" : ""}${pnl.toFixed(2)}`,
        entries: [
          entry(T.closePosition, a.onClosePosition && (() => a.onClosePosition!(p))),
          entry(T.closeHalf, p.volume > 0 && a.onCloseHalfPosition && (() => a.onCloseHalfPosition!(p))),
          entry(T.slHere, a.onReplacePositionSL && (() => a.onReplacePositionSL!(p, price)), { suffix: px }),
          entry(T.tpHere, a.onReplacePositionTP && (() => a.onReplacePositionTP!(p, price)), { suffix: px }),
          entry(T.breakeven, a.onBreakevenPosition && (() => a.onBreakevenPosition!(p))),
          entry(T.reverse, a.onReversePosition && (() => a.onReversePosition!(p))),
        ],
      };
    }
    case "indicator":
      return {
        header: `${T.indicator} ${t.name} @ ${t.value.toFixed(a.digits)}`,
        entries: [
          entry(T.hideIndicator, a.onToggleIndicatorLine && (() => a.onToggleIndicatorLine!(t.entryId))),
          entry(T.removeIndicator, a.onRemoveIndicatorLine && (() => a.onRemoveIndicatorLine!(t.entryId))),
          entry(T.indicatorList, a.onOpenIndicatorList),
        ],
      };
  }
}
