// The desk's Chan inspector (its open state and focus request), the in-page
// indicator window's open flag and the one way the layer state changes.
import { useSyncExternalStore } from "react";
import { normalizeStructureLayers, type StructureLayers } from "./structureLayers";
import { openFlag } from "../openFlag";
import { replayDesk } from "../deskInstance";
import { automaticSecondary } from "./timeframes";
import { GRANULARITIES } from "../types";
import type { ChanFocusTarget } from "./chanInspectorModel";

function store<T>(initial: T) {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: T) {
      if (next === value) return;
      value = next;
      for (const l of [...listeners]) l();
    },
    subscribe(l: () => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
  };
}

export interface ChanInspectorState {
  open: boolean;
  focusTarget: ChanFocusTarget;
  focusNonce: number;
}

const inspector = store<ChanInspectorState>({ open: false, focusTarget: null, focusNonce: 0 });

export const chanInspector = {
  get: inspector.get,
  subscribe: inspector.subscribe,
  /** Opened from the library: no focus target. */
  open: () => inspector.set({ ...inspector.get(), open: true, focusTarget: null }),
  /** Opened from the hypothesis line: focused on it, again on every activation. */
  focusHypothesis: () => {
    const v = inspector.get();
    inspector.set({ open: true, focusTarget: "currentHypothesis", focusNonce: v.focusNonce + 1 });
  },
  clearFocus: () => {
    const v = inspector.get();
    if (v.focusTarget !== null) inspector.set({ ...v, focusTarget: null });
  },
  close: () => {
    const v = inspector.get();
    if (v.open || v.focusTarget !== null) inspector.set({ ...v, open: false, focusTarget: null });
  },
};

export const useChanInspector = () => useSyncExternalStore(chanInspector.subscribe, chanInspector.get);

/** The in-page indicator window; opening it switches the desk to its workbench layout. */
export const indicatorWindow = openFlag();

/** A new layer state; the multi-timeframe layer switched on without a secondary timeframe picks one. */
export function storeStructureLayers(next: StructureLayers) {
  const desk = replayDesk();
  const st = desk.getState();
  const before = normalizeStructureLayers(st.keptUi.structureLayers);
  desk.setKeptLists({ structureLayers: next });
  if (next.chanlunVariant !== before.chanlunVariant) chanInspector.clearFocus();
  if (next.chanlunMtf && !before.chanlunMtf && !st.keptUi.secondaryGranularity) {
    const main = st.viewTimeframe === "tick" ? st.baseTimeframe : st.viewTimeframe;
    desk.setSecondaryTimeframe(automaticSecondary(main, GRANULARITIES));
  }
}
