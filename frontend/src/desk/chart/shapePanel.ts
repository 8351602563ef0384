// The annotations panel's logic: reading its form into a drawing object, the
// quick lines at the live quote, and the one-line description of each object.
import { drawingTexts } from "../../i18n/drawings";
import { roundTo, twoPointShape, type NewShape, type Shape, type ShapeKind } from "./drawings";

/** The panel's own palette; the first one is chosen when the panel opens. */
export const PANEL_COLORS = ["#3b82f6", "#f97316", "#10b981", "#ef4444", "#8b5cf6", "#eab308"] as const;

/** The kinds the panel can add by numbers, in the order of its select. */
export const PANEL_KINDS = ["hline", "vline", "trend", "rect", "text", "fib"] as const satisfies readonly ShapeKind[];
export type PanelKind = (typeof PANEL_KINDS)[number];

export const isTwoPointKind = (k: PanelKind) => k === "trend" || k === "rect" || k === "fib";

/** What the panel asks for with each kind. */
export function panelInputs(kind: PanelKind): { price: boolean; time: boolean; end: boolean; text: boolean; label: boolean } {
  const two = isTwoPointKind(kind);
  return {
    price: kind !== "vline",
    time: kind !== "hline",
    end: two,
    text: kind === "text",
    label: kind === "hline" || kind === "vline",
  };
}

export interface ShapeForm {
  kind: PanelKind;
  color: string;
  price: string;
  time: string;
  endPrice: string;
  endTime: string;
  text: string;
  label: string;
}

export const emptyForm = (kind: PanelKind = "hline", color: string = PANEL_COLORS[0]): ShapeForm => ({
  kind,
  color,
  price: "",
  time: "",
  endPrice: "",
  endTime: "",
  text: "",
  label: "",
});

/** A typed price: any finite number; blank is no price. */
export function parsePrice(text: string): number | null {
  const t = text.trim();
  if (!t) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

/** A typed time: a number of Unix milliseconds or, failing that, a date text. */
export function parseTime(text: string): number | null {
  const t = text.trim();
  if (!t) return null;
  const ms = Number(t);
  if (Number.isFinite(ms)) return Math.round(ms);
  const parsed = Date.parse(t);
  return Number.isFinite(parsed) ? parsed : null;
}

const withLabel = (label: string) => {
  const l = label.trim();
  return l ? { label: l } : {};
};

/** The object the form describes, or null while a needed value is missing or invalid. */
export function formShape(form: ShapeForm, digits: number): NewShape | null {
  const price = parsePrice(form.price);
  const time = parseTime(form.time);
  const color = form.color;
  switch (form.kind) {
    case "hline":
      return price === null ? null : { kind: "hline", price: roundTo(price, digits), color, ...withLabel(form.label) };
    case "vline":
      return time === null ? null : { kind: "vline", timeMs: time, color, ...withLabel(form.label) };
    case "text": {
      const text = form.text.trim();
      return price === null || time === null || !text ? null : { kind: "text", timeMs: time, price: roundTo(price, digits), text, color };
    }
    default: {
      const endPrice = parsePrice(form.endPrice);
      const endTime = parseTime(form.endTime);
      if (price === null || time === null || endPrice === null || endTime === null) return null;
      const a = { timeMs: time, price: roundTo(price, digits) };
      const b = { timeMs: endTime, price: roundTo(endPrice, digits) };
      return twoPointShape(form.kind, a, b, color);
    }
  }
}

/** The quick buttons: a horizontal line at the live bid, a vertical line at the live time. */
export function quickLine(kind: "hline" | "vline", at: number, color: string, label: string, digits: number): NewShape {
  return kind === "hline"
    ? { kind: "hline", price: roundTo(at, digits), color, ...withLabel(label) }
    : { kind: "vline", timeMs: at, color, ...withLabel(label) };
}

const iso = (ms: number) => {
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? String(ms) : d.toISOString();
};

/** The list's description of one object. */
export function describeShape(s: Shape, digits: number): string {
  const price = (v: number) => v.toFixed(digits);
  const labelled = (rest: string) => (s.label ? `${s.label} ${rest}` : rest);
  switch (s.kind) {
    case "hline":
      return labelled(`@ ${price(s.price)}`);
    case "vline":
      return labelled(`@ ${iso(s.timeMs)}`);
    case "trend":
      return `${iso(s.a.timeMs)}→${iso(s.b.timeMs)}`;
    case "rect":
      return `[${price(s.a.price)}, ${price(s.b.price)}]`;
    case "text":
      return `"${s.text}"`;
    case "fib":
      return `Fib ${price(s.a.price)}–${price(s.b.price)}`;
    case "measure":
      return `${drawingTexts.panel.measure}${price(s.a.price)}–${price(s.b.price)}`;
  }
}
