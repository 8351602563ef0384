import { describe, expect, it } from "vitest";
import type { Shape } from "./drawings";
import { describeShape, emptyForm, formShape, panelInputs, parseTime, quickLine, type ShapeForm } from "./shapePanel";

const T0 = Date.UTC(2024, 2, 15, 8, 30);
const T1 = Date.UTC(2024, 2, 15, 12, 0);
const form = (patch: Partial<ShapeForm>): ShapeForm => ({ ...emptyForm(), ...patch });

describe("reading a typed time", () => {
  it.each([
    ["1700000000000", 1700000000000],
    [" 1700000000000 ", 1700000000000],
    ["2024-03-15T08:30:00Z", T0],
    ["2024-03-15T08:30:00.000Z", T0],
    ["", null],
    ["   ", null],
    ["yesterday", null],
    ["12:30", null],
  ])("%j reads as %s", (text, want) => {
    expect(parseTime(text)).toBe(want);
  });
});

describe("the form makes an object only when every value it needs is valid", () => {
  it.each<[string, Partial<ShapeForm>, unknown]>([
    ["a horizontal line, price rounded to the digits", { kind: "hline", price: "1.123456" }, { kind: "hline", price: 1.12346, color: "#3b82f6" }],
    ["a horizontal line keeps its trimmed label", { kind: "hline", price: "1.1", label: "  支撑 " }, { kind: "hline", price: 1.1, color: "#3b82f6", label: "支撑" }],
    ["a horizontal line without a price", { kind: "hline", price: "  ", label: "x" }, null],
    ["a horizontal line with a word for a price", { kind: "hline", price: "abc" }, null],
    ["a vertical line from a date text", { kind: "vline", time: "2024-03-15T08:30:00Z", color: "#ef4444" }, { kind: "vline", timeMs: T0, color: "#ef4444" }],
    ["a vertical line without a time", { kind: "vline", price: "1.1" }, null],
    ["a text label", { kind: "text", price: "1.2", time: String(T0), text: " 突破 " }, { kind: "text", timeMs: T0, price: 1.2, text: "突破", color: "#3b82f6" }],
    ["a text label with blank text", { kind: "text", price: "1.2", time: String(T0), text: "   " }, null],
    [
      "a trend line from two points",
      { kind: "trend", price: "1.1", time: String(T0), endPrice: "1.2", endTime: String(T1) },
      { kind: "trend", a: { timeMs: T0, price: 1.1 }, b: { timeMs: T1, price: 1.2 }, color: "#3b82f6" },
    ],
    [
      "a rectangle gets the chart tool's fill and line width",
      { kind: "rect", price: "1.1", time: String(T0), endPrice: "1.2", endTime: String(T1) },
      { kind: "rect", a: { timeMs: T0, price: 1.1 }, b: { timeMs: T1, price: 1.2 }, color: "#3b82f6", fillOpacity: 0.14, lineWidth: 1.4 },
    ],
    ["a Fibonacci object without its end time", { kind: "fib", price: "1.1", time: String(T0), endPrice: "1.2" }, null],
    ["a trend line with an unreadable start time", { kind: "trend", price: "1.1", time: "soon", endPrice: "1.2", endTime: String(T1) }, null],
  ])("%s", (_, patch, want) => {
    expect(formShape(form(patch), 5)).toEqual(want);
  });

  it("a label typed for a line does not reach a kind that has none", () => {
    const made = formShape(form({ kind: "trend", price: "1", time: "1", endPrice: "2", endTime: "2", label: "left over" }), 5);
    expect(made).not.toHaveProperty("label");
    expect(panelInputs("trend").label).toBe(false);
  });
});

describe("the quick lines", () => {
  it.each([
    ["hline", 1.234567, "", { kind: "hline", price: 1.23457, color: "#10b981" }],
    ["hline", 1.2, "bid", { kind: "hline", price: 1.2, color: "#10b981", label: "bid" }],
    ["vline", T0, " open ", { kind: "vline", timeMs: T0, color: "#10b981", label: "open" }],
  ] as const)("%s at %s labelled %j", (kind, at, label, want) => {
    expect(quickLine(kind, at, "#10b981", label, 5)).toEqual(want);
  });
});

describe("the list's descriptions", () => {
  const a = { timeMs: T0, price: 1.1 };
  const b = { timeMs: T1, price: 1.25 };
  it.each<[Shape, string]>([
    [{ id: 1, color: "#000", kind: "hline", price: 1.1, label: "H 1.10000" }, "H 1.10000 @ 1.10000"],
    [{ id: 2, color: "#000", kind: "hline", price: 1.1 }, "@ 1.10000"],
    [{ id: 3, color: "#000", kind: "vline", timeMs: T0, label: "open" }, "open @ 2024-03-15T08:30:00.000Z"],
    [{ id: 4, color: "#000", kind: "vline", timeMs: T0 }, "@ 2024-03-15T08:30:00.000Z"],
    [{ id: 5, color: "#000", kind: "trend", a, b }, "2024-03-15T08:30:00.000Z→2024-03-15T12:00:00.000Z"],
    [{ id: 6, color: "#000", kind: "rect", a, b, label: "box" }, "[1.10000, 1.25000]"],
    [{ id: 7, color: "#000", kind: "text", timeMs: T0, price: 1.1, text: "回踩" }, '"回踩"'],
    [{ id: 8, color: "#000", kind: "fib", a, b }, "Fib 1.10000–1.25000"],
    [{ id: 9, color: "#000", kind: "measure", a, b }, "测量 1.10000–1.25000"],
  ])("%o", (shape, want) => {
    expect(describeShape(shape, 5)).toBe(want);
  });
});
