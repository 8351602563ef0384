// The newest analysis results of the main chart. The indicator library shows
// their counts and the trade report reads the confirmed Chan buy/sell points.
import type { ChanAnalysis, ChanMtfAnalysis } from "./chanLayers";
import { EMPTY_STRUCTURES, type StructureResult } from "./structureLayers";

interface ShownAnalyses {
  structures: StructureResult;
  chan: ChanAnalysis | null;
  chanMtf: ChanMtfAnalysis | null;
}

export const shownAnalyses = (() => {
  let value: ShownAnalyses = { structures: EMPTY_STRUCTURES, chan: null, chanMtf: null };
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
      if (value.chan !== chan || value.chanMtf !== chanMtf) set({ chan, chanMtf });
    },
    get: () => value,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
})();

