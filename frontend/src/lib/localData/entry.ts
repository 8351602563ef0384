// A local data file as the backend lists it, and the check that every entry
// read from a reply or from browser storage must pass.
import type { LocalDataFile, OpenProject as WireOpenProject } from "../../wire/records";

export type { LocalDataFile };

const TEXT_FIELDS = ["projectFilePath", "tickbinPath", "symbol"] as const;
const NUMBER_FIELDS = [
  "tickCount", "firstMs", "lastMs", "cursor", "initialBalance", "tradeCount", "journalCount", "bookmarkCount",
  "alertCount", "orderActionCount", "closeActionCount", "equityPointCount", "updatedAtMs",
] as const;
const FLAG_FIELDS = ["missingTickbin", "dataOnly"] as const;

export function isLocalDataFile(value: unknown): value is LocalDataFile {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const o = value as Record<string, unknown>;
  return (
    TEXT_FIELDS.every((k) => typeof o[k] === "string") &&
    NUMBER_FIELDS.every((k) => typeof o[k] === "number") &&
    FLAG_FIELDS.every((k) => typeof o[k] === "boolean")
  );
}

/** An open project as the cache keeps it: the backend's record without the session's id. */
export type OpenProject = Omit<WireOpenProject, "id">;

export function isOpenProject(value: unknown): value is OpenProject {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const o = value as Record<string, unknown>;
  return (
    typeof o.path === "string" &&
    typeof o.symbol === "string" &&
    ["digits", "tickCount", "firstMs", "lastMs"].every((k) => typeof o[k] === "number")
  );
}

/** The elements of `value` that pass `check`, at most `cap`; anything but an array gives none. */
export function validList<T>(value: unknown, check: (v: unknown) => v is T, cap: number): T[] {
  return Array.isArray(value) ? value.filter(check).slice(0, cap) : [];
}
