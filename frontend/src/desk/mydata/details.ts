// Texts of the local data details dialog derived from an entry and from the
// backend's repair and rebuild replies.
import type { LocalDataFile } from "../../lib/localData/entry";
import { localDetailsTexts as T } from "../../i18n/localDetails";
import { BAR_TIMEFRAMES, formatCount, isImportedColumnar, rangeText, timeframeSet, type AssetState } from "./model";

const n = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const present = (v: unknown) => typeof v === "number" && Number.isFinite(v);

export function completenessText(e: LocalDataFile): string {
  if (e.dataFormat !== "tickpack") return T.noSplit;
  const parts = [
    present(e.availableChunks) || present(e.totalChunks) ? T.items(formatCount(n(e.availableChunks)), formatCount(present(e.totalChunks) ? n(e.totalChunks) : n(e.availableChunks))) : T.pending,
  ];
  if (n(e.pendingChunks) > 0) parts.push(T.breakpoints(n(e.pendingChunks)));
  if (n(e.failedChunks) > 0) parts.push(T.failedCount(n(e.failedChunks)));
  return parts.join(" · ");
}

export function barCacheSets(e: LocalDataFile) {
  return { available: timeframeSet(e.availableBarTimeframes), building: timeframeSet(e.buildingBarTimeframes), failed: timeframeSet(e.failedBarTimeframes) };
}

export function tickBarText(e: LocalDataFile): string {
  if (e.dataFormat !== "tickpack") return T.noSplit;
  const tick = present(e.tickChunks) || present(e.availableTickChunks) ? `tick ${n(e.availableTickChunks)}/${n(e.tickChunks)}` : T.tickPending;
  let bar = present(e.barChunks) || present(e.availableBarChunks) ? `bar ${n(e.availableBarChunks)}/${n(e.barChunks)}` : T.barPending;
  if (isImportedColumnar(e)) {
    const { available, building, failed } = barCacheSets(e);
    const ready = Math.min(9, available.size > 0 ? available.size : n(e.availableBarChunks));
    const state = failed.size > 0 ? T.barsHighFailed(failed.size) : ready >= 9 ? T.barsAllReady : building.size > 0 || ready > 0 ? T.barsHighBuilding : T.barsAwaiting;
    bar = `bar ${ready}/9 · ${state}`;
  }
  return `${tick} · ${bar}`;
}

/** The rebuild is offered when a timeframe failed, else while none is building and some are missing. */
export function rebuildOffered(e: LocalDataFile): boolean {
  if (!isImportedColumnar(e) || e.missingTickbin) return false;
  const { available, building, failed } = barCacheSets(e);
  if (failed.size > 0) return true;
  if (building.size > 0) return false;
  return BAR_TIMEFRAMES.filter((tf) => available.has(tf)).length < 9;
}

export function stateExplanation(e: LocalDataFile, state: AssetState): string {
  switch (state) {
    case "complete":
      return T.stateComplete;
    case "partial":
      return T.statePartial(rangeText(e));
    case "failed":
      return (e.warehouseIssues ?? []).some((i) => /manifest/i.test(i))
        ? T.stateNoManifest
        : T.stateMismatch;
    case "missing":
      return T.stateMissing;
    default:
      return T.stateUnchecked;
  }
}

type Reply = Record<string, unknown>;
const num = (r: Reply, k: string) => n(r[k] as number);

export function assetRepairNotice(r: Reply): string {
  const symbol = String(r.symbol ?? "");
  if (r.dataFormat !== "tickpack") return T.recordChecked(symbol);
  const parts: string[] = [];
  parts.push(present(r.completedChunks) || present(r.totalChunks) ? T.items(String(num(r, "completedChunks")), String(present(r.totalChunks) ? num(r, "totalChunks") : num(r, "completedChunks"))) : T.stateChecked);
  if (num(r, "pendingChunks") > 0) parts.push(T.unfinished(num(r, "pendingChunks")));
  if (num(r, "failedChunks") > 0) parts.push(T.failedCount(num(r, "failedChunks")));
  if (num(r, "repairedFailedChunks") > 0) parts.push(T.recovered(num(r, "repairedFailedChunks")));
  if (num(r, "staleChunkStatesRemoved") > 0) parts.push(T.staleRemoved(num(r, "staleChunkStatesRemoved")));
  if (r.manifestTrimmed === true) parts.push(T.trimmed);
  if (r.catalogAssetRefreshed === true) parts.push(T.recordRebuilt);
  if (num(r, "repairedFailedChunks") > 0 || num(r, "staleChunkStatesRemoved") > 0) parts.push(T.chunksSynced);
  return T.rescanned(symbol, parts.join(" · "));
}

export function rebuildNotice(r: Reply): string {
  const list = (k: string) => (Array.isArray(r[k]) ? (r[k] as unknown[]).map(String) : []);
  const built = list("builtTimeframes");
  const failed = list("failedBarTimeframes");
  return T.rebuilt(String(r.symbol ?? ""), built.length > 0 ? built.join("/") : T.noneAdded, list("availableBarTimeframes").length, failed.join("/"));
}
