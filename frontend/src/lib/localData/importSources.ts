// Where each imported data file came from. Two imports of one symbol carry the
// same name in every list; the CSV file each was made from is what tells them
// apart, and only the import task records it, by the data file it wrote.

/** What an import task says of its source and output, as the backend sent it. */
export interface ImportOrigin {
  outputPath?: unknown;
  sourceFileName?: unknown;
  sourcePath?: unknown;
}

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** The key a data file's path is matched by: separators and letter case do not matter. */
export const sourceKey = (path: string) => path.replace(/\\/g, "/").toLowerCase();

/** The source file name of each imported data file, by `sourceKey` of its output path. */
export function importSources(tasks: readonly ImportOrigin[]): Map<string, string> {
  const sources = new Map<string, string>();
  for (const task of tasks) {
    const output = text(task.outputPath);
    const name = text(task.sourceFileName) || text(task.sourcePath).split(/[\\/]/).pop() || "";
    if (output && name) sources.set(sourceKey(output), name);
  }
  return sources;
}
