import { describe, expect, it } from "vitest";
import { tickMarkLabel } from "./tickMarks";

// The chart library's own labels: a new date's locale string with these options per kind.
const LIBRARY_OPTIONS: Intl.DateTimeFormatOptions[] = [
  { timeZone: "UTC", year: "numeric" },
  { timeZone: "UTC", month: "short" },
  { timeZone: "UTC", day: "numeric" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" },
];

describe("tick mark labels", () => {
  const times = [
    0,
    Date.UTC(1999, 11, 31, 23, 59, 59) / 1000,
    Date.UTC(2000, 0, 1) / 1000,
    Date.UTC(2024, 1, 29, 12, 0, 0) / 1000,
    Date.UTC(2024, 2, 31, 1, 30, 0) / 1000,
    Date.UTC(2024, 9, 27, 0, 0, 1) / 1000,
    Date.UTC(2038, 0, 19, 3, 14, 8) / 1000,
    ...Array.from({ length: 200 }, (_, k) => 1_700_000_000 + k * 7_919 * 37),
  ];

  it.each(["en-US", "de-DE", "ja-JP", "ar-EG"])("match the library's own labels in %s for every kind", (locale) => {
    for (let kind = 0; kind < LIBRARY_OPTIONS.length; kind++) {
      for (const t of times) {
        expect(tickMarkLabel(t, kind, locale)).toBe(new Date(t * 1000).toLocaleString(locale, LIBRARY_OPTIONS[kind]));
      }
    }
  });

  it("leaves unknown kinds to the library", () => {
    expect(tickMarkLabel(0, 5, "en-US")).toBeNull();
    expect(tickMarkLabel(0, -1, "en-US")).toBeNull();
  });
});
