// Labels of the time axis' tick marks. The chart library's own labels build a
// new date formatter for every label, and while playing it labels the visible
// tick marks again on every frame; these are the same labels from formatters
// made once per locale and kind.

/** The library's kinds of tick mark, in its order: year, month, day of month, time, time with seconds. */
const TICK_OPTIONS: readonly Intl.DateTimeFormatOptions[] = [
  { timeZone: "UTC", year: "numeric" },
  { timeZone: "UTC", month: "short" },
  { timeZone: "UTC", day: "numeric" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" },
];

const formatters = new Map<string, Intl.DateTimeFormat>();

/** The label of a tick mark at `seconds` (UTC), or null for a kind the library labels itself. */
export function tickMarkLabel(seconds: number, kind: number, locale: string): string | null {
  const options = TICK_OPTIONS[kind];
  if (!options) return null;
  const key = `${kind}|${locale}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f.format(new Date(seconds * 1000));
}
