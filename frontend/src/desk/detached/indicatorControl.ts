// The indicator window's structure changes as control messages: the window
// turns each change of its library into messages, the main window applies
// them to its layer state. Also the rows of the indicator snapshot.
import {
  addedKey,
  addSystem,
  CHAN_SUBLAYERS,
  removeSystem,
  setChanVariant,
  setPlainLayer,
  setSubLayer,
  setSystemVisible,
  SMC_SUBLAYERS,
  systemOf,
  type PlainLayer,
  type StructureLayers,
  type StructureSystem,
  type SubLayer,
  visibleKey,
} from "../chart/structureLayers";
import type { IndicatorControl, StructureRowSnapshot } from "./detachedModel";

const PLAIN: readonly PlainLayer[] = ["supplyDemand", "harmonicPatterns"];
const SUBS: readonly SubLayer[] = [...SMC_SUBLAYERS, ...CHAN_SUBLAYERS];
const SYSTEMS: readonly StructureSystem[] = ["smc", "chanlun"];

/**
 * The messages that carry one library action from `prev` to `next`: a variant
 * change; a system added or removed (its sub-layers follow on the other side);
 * the switched sub-layers of a kept system, else its being shown or hidden;
 * the plain layers.
 */
export function structureControls(prev: StructureLayers, next: StructureLayers): IndicatorControl[] {
  if (prev.chanlunVariant !== next.chanlunVariant) return [{ type: "set-structure-system-variant", id: "chanlun", variant: next.chanlunVariant }];
  const out: IndicatorControl[] = PLAIN.filter((k) => prev[k] !== next[k]).map((k) => ({ type: "toggle-structure", id: k, enabled: next[k] }));
  for (const s of SYSTEMS) {
    if (prev[addedKey(s)] !== next[addedKey(s)]) {
      out.push(next[addedKey(s)] ? { type: "add-structure-system", id: s } : { type: "remove-structure-system", id: s });
      continue;
    }
    const subs = SUBS.filter((k) => systemOf(k) === s && prev[k] !== next[k]);
    for (const k of subs) out.push({ type: "toggle-structure", id: k, enabled: next[k] });
    if (!subs.length && prev[visibleKey(s)] !== next[visibleKey(s)]) out.push({ type: "toggle-structure-system", id: s, visible: next[visibleKey(s)] });
  }
  return out;
}

const isSystem = (v: unknown): v is StructureSystem => v === "smc" || v === "chanlun";

/** A structure message applied to the layer state; null for any other message or a value that is not one. */
export function applyStructureControl(l: StructureLayers, m: Record<string, unknown>): StructureLayers | null {
  switch (m.type) {
    case "toggle-structure":
      if (typeof m.enabled !== "boolean") return null;
      if ((PLAIN as readonly unknown[]).includes(m.id)) return setPlainLayer(l, m.id as PlainLayer, m.enabled);
      if ((SUBS as readonly unknown[]).includes(m.id)) return setSubLayer(l, m.id as SubLayer, m.enabled);
      return null;
    case "add-structure-system":
      return isSystem(m.id) ? addSystem(l, m.id) : null;
    case "remove-structure-system":
      return isSystem(m.id) ? removeSystem(l, m.id) : null;
    case "toggle-structure-system":
      return isSystem(m.id) && typeof m.visible === "boolean" ? setSystemVisible(l, m.id, m.visible) : null;
    case "set-structure-system-variant":
      return m.id === "chanlun" && (m.variant === "v1" || m.variant === "v2") ? setChanVariant(l, m.variant) : null;
    default:
      return null;
  }
}

/** The layer rows and the system rows (with their children) of the indicator snapshot. */
export function structureRowsSnapshot(l: StructureLayers, counts: Partial<Record<string, number>>, details: Partial<Record<string, string>>) {
  const row = (id: string, enabled: boolean): StructureRowSnapshot => ({ id, enabled, count: counts[id] ?? 0, ...(details[id] ? { detail: details[id] } : {}) });
  const subsOf = (s: StructureSystem): readonly SubLayer[] => (s === "smc" ? SMC_SUBLAYERS : CHAN_SUBLAYERS);
  const systems = SYSTEMS.map((s) => {
    const children = subsOf(s).map((k) => row(k, l[k]));
    return {
      ...row(s, l[addedKey(s)]),
      count: children.reduce((n, c) => n + (c.enabled ? c.count : 0), 0),
      visible: l[visibleKey(s)],
      ...(s === "chanlun" ? { variant: l.chanlunVariant } : {}),
      children,
    };
  });
  return { structureLayers: [...PLAIN.map((k) => row(k, l[k])), ...systems.flatMap((s) => s.children)], structureSystems: systems };
}
