// Display texts of wave labels by degree depth: 0 plain, 1 in parentheses, 2 roman numerals
// and lower-case letters, 3 and deeper the depth-2 form in parentheses.

const NUMERALS: Record<string, string> = { origin: "0", one: "1", two: "2", three: "3", four: "4", five: "5" };
const ROMAN: Record<string, string> = { one: "i", two: "ii", three: "iii", four: "iv", five: "v" };

export function displayLabel(label: string, depth: number): string {
  const key = label.toLowerCase();
  const plain = NUMERALS[key] ?? label.toUpperCase();
  if (depth <= 0) return plain;
  if (depth === 1) return `(${plain})`;
  const small = ROMAN[key] ?? (key === "origin" ? "0" : label.toLowerCase());
  return depth === 2 ? small : `(${small})`;
}

const SEQUENCES: Record<string, string[]> = {
  impulse: ["origin", "one", "two", "three", "four", "five"],
  diagonal: ["origin", "one", "two", "three", "four", "five"],
  zigzag: ["origin", "a", "b", "c"],
  flat: ["origin", "a", "b", "c"],
  expandedFlat: ["origin", "a", "b", "c"],
  runningFlat: ["origin", "a", "b", "c"],
  contractingTriangle: ["origin", "a", "b", "c", "d", "e"],
  barrierTriangle: ["origin", "a", "b", "c", "d", "e"],
  expandingTriangle: ["origin", "a", "b", "c", "d", "e"],
  doubleZigzag: ["origin", "w", "x", "y"],
  wxy: ["origin", "w", "x", "y"],
  tripleZigzag: ["origin", "w", "x", "y", "x", "z"],
  wxyxz: ["origin", "w", "x", "y", "x", "z"],
};

/** The wave labels of a pattern's pivots in order, or none for an unknown pattern. */
export const patternLabels = (patternType: string | undefined): readonly string[] => SEQUENCES[patternType ?? ""] ?? [];
