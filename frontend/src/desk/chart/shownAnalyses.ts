// The newest analysis results of the main chart. The indicator library shows
// their counts, the Chan inspector explains them, the trade report reads the
// confirmed Chan buy/sell points and the detached windows publish them.
import { useSyncExternalStore } from "react";
import { structureSignals, type ChanAnalysis, type ChanMtfAnalysis, type StructureSignal } from "./chanLayers";
import { EMPTY_STRUCTURES, type StructureResult } from "./structureLayers";

export interface ShownAnalyses {
  structures: StructureResult;
  chan: ChanAnalysis | null;
  chanMtf: ChanMtfAnalysis | null;
  /** The structure signals of `chan`. */
  signals: StructureSignal[];
}

export const shownAnalyses = (() => {
  let value: ShownAnalyses = { structures: EMPTY_STRUCTURES, chan: null, chanMtf: null, signals: [] };
  const listeners = new Set<() => void>();
  const set = (patch: Partial<ShownAnalyses>) => {
    value = { ...value, ...patch };
    for (const l of [...listeners]) l();
  };
  return {
    setStructures(structures: StructureResult) {
      if (value.structures !== structures) set({ structures });
    },
    setChan(chan: ChanAnalysis | null, chanMtf: ChanMtfAnalysis | null) {
      if (value.chan === chan && value.chanMtf === chanMtf) return;
      set({ chan, chanMtf, signals: value.chan === chan ? value.signals : structureSignals(chan) });
    },
    get: () => value,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
  };
})();

export const useShownAnalyses = () => useSyncExternalStore(shownAnalyses.subscribe, shownAnalyses.get);
