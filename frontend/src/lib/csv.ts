// CSV cells of the page's downloads. A cell that a spreadsheet would run as a
// formula gets a leading apostrophe; a plain signed number stays as it is.

const PLAIN_NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)[%R]?$/;

export function csvCell(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") return Number.isFinite(value) ? String(value) : "";
  let text = String(value);
  const lead = text.replace(/^ +/, "");
  if (/^[=@\t\r]/.test(text) || /^[=@]/.test(lead) || (/^[+-]/.test(lead) && !PLAIN_NUMBER.test(lead))) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export const csvLine = (cells: readonly unknown[]) => cells.map(csvCell).join(",");

/** A CSV text with the byte-order mark in front exactly once. */
export const withBom = (text: string) => (text.startsWith("\uFEFF") ? text : `\uFEFF${text}`);
