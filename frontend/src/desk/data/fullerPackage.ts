// A tick-package project may cover less than a complete package of the same
// symbol installed on this machine; this finds the fullest such package and
// words the offer to switch. Pure.
import { dataMenuTexts as T } from "../../i18n/dataMenu";
import { timeRange } from "./choices";
import { type LocalDataFile } from "./records";
import { pathKey, type OpenProject } from "../types";

const DAY = 86_400_000;

function isCandidate(row: LocalDataFile, project: OpenProject): boolean {
  return (
    row.symbol.trim().toLowerCase() === project.symbol.trim().toLowerCase() &&
    pathKey(row.tickbinPath) !== pathKey(project.path) &&
    row.dataFormat === "tickpack" &&
    row.installStatus === "complete" &&
    !row.missingTickbin &&
    (row.firstMs < project.firstMs - DAY || row.lastMs > project.lastMs + DAY || row.tickCount > project.tickCount * 1.05)
  );
}

/** Negative when a is preferred: longer span, later end, earlier start (each beyond a day), then more ticks. */
function preference(a: LocalDataFile, b: LocalDataFile): number {
  const spanA = a.lastMs - a.firstMs;
  const spanB = b.lastMs - b.firstMs;
  if (Math.abs(spanA - spanB) > DAY) return spanB - spanA;
  if (Math.abs(a.lastMs - b.lastMs) > DAY) return b.lastMs - a.lastMs;
  if (Math.abs(a.firstMs - b.firstMs) > DAY) return a.firstMs - b.firstMs;
  return b.tickCount - a.tickCount;
}

export function fullerPackage(rows: readonly LocalDataFile[], project: OpenProject): LocalDataFile | null {
  const candidates = rows.filter((r) => isCandidate(r, project));
  return candidates.length ? [...candidates].sort(preference)[0] : null;
}

export interface FullerTexts {
  name: string;
  range: string;
  current: string;
}

export function fullerTexts(row: LocalDataFile, project: OpenProject): FullerTexts {
  return {
    name: (row.displayName ?? "").trim() || T.fullerName(row.symbol),
    range: (row.dataRange ?? "").trim() || timeRange(row.firstMs, row.lastMs) || "",
    current: timeRange(project.firstMs, project.lastMs) ?? "",
  };
}
