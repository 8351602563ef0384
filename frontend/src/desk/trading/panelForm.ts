// The order panel's fields. They live as long as the desk, not as long as the
// panel: collapsing the panel, switching the view mode or placing an order
// keeps what the user typed (stop loss and take profit included), and the
// panel's dialogs preset from the same fields wherever they are opened.
import { useSyncExternalStore } from "react";
import type { OrderKind, Side } from "../deskPorts";
import { defaultVolumeText } from "./model";

export interface PanelForm {
  side: Side;
  kind: OrderKind;
  price: string;
  volume: string;
  /** Until the user types a volume, it follows the desk's default volume. */
  volumeEdited: boolean;
  sl: string;
  tp: string;
  riskPct: string;
  protectionOpen: boolean;
  advancedOpen: boolean;
  hintOpen: boolean;
}

const initial: PanelForm = {
  side: "buy",
  kind: "market",
  price: "",
  volume: "",
  volumeEdited: false,
  sl: "",
  tp: "",
  riskPct: "1",
  protectionOpen: false,
  advancedOpen: false,
  hintOpen: true,
};

let fields: PanelForm = initial;
const listeners = new Set<() => void>();

export function patchPanelForm(patch: Partial<PanelForm>): void {
  fields = { ...fields, ...patch };
  for (const l of [...listeners]) l();
}

/** Back to the defaults (a new desk). */
export function resetPanelForm(): void {
  patchPanelForm(initial);
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

/** The fields, with the volume following `defaultVolume` until the user edits it. */
export function usePanelForm(defaultVolume: number): PanelForm {
  const form = useSyncExternalStore(subscribe, () => fields);
  return form.volumeEdited ? form : { ...form, volume: defaultVolumeText(defaultVolume) };
}
