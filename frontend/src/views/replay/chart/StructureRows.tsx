// The structure layers' rows in the indicator library: the catalogue under the
// "形态/结构" tab and the switched-on layers and systems in the "已添加" drawer.
import { useState } from "react";
import { Settings2, X } from "lucide-react";
import { structureRows, structureTexts as T, waveRowText, type StructureRowId } from "../../../i18n/structures";
import {
  addSystem,
  CHAN_SUBLAYERS,
  removeSystem,
  setChanVariant,
  setPlainLayer,
  setSubLayer,
  setSystemVisible,
  SMC_SUBLAYERS,
  type ChanVariant,
  type PlainLayer,
  type StructureLayers,
  type StructureSystem,
  type SubLayer,
} from "../../../desk/chart/structureLayers";

export interface StructureLibraryProps {
  layers: StructureLayers;
  /** Current result counts by row id. */
  counts: Partial<Record<StructureRowId, number>>;
  /** Row details by id (shown instead of the description when present). */
  details?: Partial<Record<StructureRowId, string>>;
  onChange(next: StructureLayers): void;
  /** The Chan system's inspector. */
  onInspect?(): void;
  /** The wave system's row: its switch turns the project's wave display on or off. */
  wave?: WaveRow;
}

export interface WaveRow {
  on: boolean;
  ruleset: string;
  /** Primary candidates of the shown analysis. */
  count: number;
  /** The display status, for the row's detail. */
  status: string;
  onToggle(on: boolean): void;
}

const waveMatches = (search: string) => {
  const q = search.trim().toLowerCase();
  return !q || [waveRowText.label, waveRowText.short, waveRowText.search].some((t) => t.toLowerCase().includes(q));
};

function WaveCatalogRow({ wave }: { wave: WaveRow }) {
  const detail = wave.on ? waveRowText.details[wave.status] : undefined;
  return (
    <div data-structure-row={waveRowText.id} data-wave-status={wave.on ? wave.status : "disabled"} className="flex items-center gap-2 rounded px-2 py-1.5 hover:bg-accent/60">
      <div className="min-w-0 flex-1">
        <div className="text-xs">
          <span className="font-semibold">{waveRowText.short}</span> <span>{waveRowText.label}</span>{" "}
          <span className="rounded bg-amber-500/15 px-1 text-[10px] text-amber-600">{waveRowText.badge}</span> {wave.on && <Count n={wave.count} />}
        </div>
        <div className="truncate text-[11px] text-muted-foreground">{detail ?? waveRowText.descriptions[wave.ruleset] ?? waveRowText.descriptions["classic-v1"]}</div>
      </div>
      <button
        type="button"
        data-structure-add={waveRowText.id}
        aria-pressed={wave.on}
        className={`rounded border border-border px-2 py-0.5 text-xs ${wave.on ? "bg-primary/15 text-primary" : "hover:bg-accent"}`}
        onClick={() => wave.onToggle(!wave.on)}
      >
        {wave.on ? T.added : T.add}
      </button>
    </div>
  );
}

const PLAIN: readonly PlainLayer[] = ["supplyDemand", "harmonicPatterns"];
const SYSTEMS: readonly StructureSystem[] = ["smc", "chanlun"];
const subLayers = (s: StructureSystem): readonly SubLayer[] => (s === "smc" ? SMC_SUBLAYERS : CHAN_SUBLAYERS);
const added = (l: StructureLayers, s: StructureSystem) => (s === "smc" ? l.smcSystemAdded : l.chanlunSystemAdded);
const visible = (l: StructureLayers, s: StructureSystem) => (s === "smc" ? l.smcSystemVisible : l.chanlunSystemVisible);

function rowText(id: StructureRowId, l: StructureLayers) {
  const r = structureRows[id];
  return id === "chanlun" && l.chanlunVariant === "v2" ? { ...r, description: T.chanV2Description } : r;
}

export function systemCount(p: StructureLibraryProps, s: StructureSystem): number {
  return subLayers(s).reduce((n, k) => n + (p.layers[k] ? (p.counts[k] ?? 0) : 0), 0);
}

/** The rows matching a search, in the library's order. */
export function matchStructureRows(search: string, l: StructureLayers): StructureRowId[] {
  const q = search.trim().toLowerCase();
  const ids: StructureRowId[] = ["supplyDemand", "harmonicPatterns", "smc", "chanlun"];
  return ids.filter((id) => {
    if (!q) return true;
    const r = rowText(id, l);
    return [r.label, r.short, r.search].some((t) => t.toLowerCase().includes(q));
  });
}

export const enabledStructureCount = (l: StructureLayers) => PLAIN.filter((k) => l[k]).length + SYSTEMS.filter((s) => added(l, s)).length;

const Count = ({ n }: { n: number }) => <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{n}</span>;

export function StructureCatalog(p: StructureLibraryProps & { search: string }) {
  const l = p.layers;
  return (
    <div data-structure-catalog>
      {p.wave && waveMatches(p.search) && <WaveCatalogRow wave={p.wave} />}
      {matchStructureRows(p.search, l).map((id) => {
        const r = rowText(id, l);
        const isSystem = id === "smc" || id === "chanlun";
        const on = isSystem ? added(l, id) : l[id as PlainLayer];
        const count = isSystem ? systemCount(p, id) : (p.counts[id] ?? 0);
        return (
          <div key={id} data-structure-row={id} className="flex items-center gap-2 rounded px-2 py-1.5 hover:bg-accent/60">
            <div className="min-w-0 flex-1">
              <div className="text-xs">
                <span className="font-semibold">{r.short}</span> <span>{r.label}</span> {on && <Count n={count} />}
              </div>
              <div className="truncate text-[11px] text-muted-foreground">{r.description}</div>
            </div>
            <button
              type="button"
              data-structure-add={id}
              aria-pressed={on}
              className={`rounded border border-border px-2 py-0.5 text-xs ${on ? "bg-primary/15 text-primary" : "hover:bg-accent"}`}
              onClick={() => p.onChange(isSystem ? addSystem(l, id) : setPlainLayer(l, id as PlainLayer, !on))}
            >
              {on ? T.added : T.add}
            </button>
          </div>
        );
      })}
    </div>
  );
}

function SystemEntry(p: StructureLibraryProps & { system: StructureSystem }) {
  const [expanded, setExpanded] = useState(true);
  const l = p.layers;
  const s = p.system;
  const r = rowText(s, l);
  const subs = subLayers(s);
  const shown = subs.filter((k) => l[k]).length;
  const isVisible = visible(l, s);
  const detail = p.details?.[s] ?? (s === "chanlun" ? T.chanDetail[l.chanlunVariant] : T.shownLayers(shown, subs.length));
  const btn = "rounded px-1 text-[11px] hover:bg-accent";
  return (
    <div data-structure-entry={s} className={`mb-1 rounded border border-border ${isVisible ? "" : "opacity-60"}`}>
      <div className="flex items-center gap-1 px-2 py-1 text-xs">
        <span className="font-semibold">{r.label}</span>
        {s === "chanlun" && l.chanlunVariant === "v2" && <span className="rounded bg-amber-500/15 px-1 text-[10px] text-amber-600">{T.chanBadgeV2}</span>}
        <Count n={systemCount(p, s)} />
        <span className="min-w-0 flex-1" />
        {s === "chanlun" && p.onInspect && (
          <button type="button" data-structure-inspect className={btn} title={T.inspect} onClick={p.onInspect}>
            {T.inspect}
          </button>
        )}
        <button type="button" data-structure-visible={s} className={btn} title={isVisible ? T.hideSystem : T.showSystem} onClick={() => p.onChange(setSystemVisible(l, s, !isVisible))}>
          {isVisible ? T.hide : T.show}
        </button>
        <button type="button" data-structure-expand={s} className={btn} title={expanded ? T.collapse : T.expand} onClick={() => setExpanded(!expanded)}>
          {expanded ? T.collapse : T.expand}
        </button>
        <button type="button" data-structure-remove={s} className={`${btn} text-destructive`} title={T.removeSystem} onClick={() => p.onChange(removeSystem(l, s))}>
          <X size={12} />
        </button>
      </div>
      <div className="px-2 pb-1 text-[11px] text-muted-foreground">{detail}</div>
      {expanded && (
        <div className="border-t border-border px-2 py-1">
          {s === "chanlun" && (
            <div className="mb-1">
              <div className="text-[11px] text-muted-foreground">{T.variantHeading}</div>
              <div className="flex gap-1">
                {(["v1", "v2"] as ChanVariant[]).map((v) => (
                  <button
                    key={v}
                    type="button"
                    data-chan-variant={v}
                    aria-pressed={l.chanlunVariant === v}
                    title={T.variants[v].note}
                    className={`rounded px-2 py-0.5 text-[11px] ${l.chanlunVariant === v ? "bg-primary text-primary-foreground" : "bg-muted"}`}
                    onClick={() => p.onChange(setChanVariant(l, v))}
                  >
                    {T.variants[v].label}
                    {T.variants[v].badge && <span className="ml-1 text-[10px]">{T.variants[v].badge}</span>}
                  </button>
                ))}
              </div>
            </div>
          )}
          {subs.map((k) => {
            const sub = structureRows[k];
            const on = l[k];
            return (
              <div key={k} data-structure-sublayer={k} className="flex items-center gap-2 py-0.5 text-xs">
                <button
                  type="button"
                  role="switch"
                  aria-checked={on}
                  data-structure-switch={k}
                  className={`h-4 w-7 rounded-full ${on ? "bg-primary" : "bg-muted"}`}
                  title={`${on ? T.hide : T.show}${sub.label}`}
                  aria-label={`${on ? T.hide : T.show}${sub.label}`}
                  onClick={() => p.onChange(setSubLayer(l, k, !on))}
                >
                  <span className={`block h-3 w-3 rounded-full bg-white transition-transform ${on ? "translate-x-3.5" : "translate-x-0.5"}`} />
                </button>
                <span>{sub.label}</span>
                <Count n={p.counts[k] ?? 0} />
                <span className="min-w-0 flex-1 truncate text-[11px] text-muted-foreground">{p.details?.[k] ?? sub.description}</span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function StructureAddedRows(p: StructureLibraryProps) {
  const l = p.layers;
  return (
    <>
      {PLAIN.filter((k) => l[k]).map((k) => {
        const r = structureRows[k];
        return (
          <div key={k} data-structure-entry={k} className="mb-1 flex items-center gap-2 rounded border border-border px-2 py-1 text-xs">
            <span className="font-semibold">{r.label}</span>
            <span className="rounded bg-muted px-1 text-[10px]">{r.short}</span>
            <Count n={p.counts[k] ?? 0} />
            <span className="min-w-0 flex-1 truncate text-[11px] text-muted-foreground">{p.details?.[k] ?? r.description}</span>
            <button type="button" disabled title={T.layerSettingsTitle} className="rounded p-0.5 opacity-40">
              <Settings2 size={12} />
            </button>
            <button type="button" data-structure-close={k} title={T.closeLayer} aria-label={T.closeLayer} className="rounded p-0.5 hover:bg-accent" onClick={() => p.onChange(setPlainLayer(l, k, false))}>
              <X size={12} />
            </button>
          </div>
        );
      })}
      {SYSTEMS.filter((s) => added(l, s)).map((s) => (
        <SystemEntry key={s} {...p} system={s} />
      ))}
    </>
  );
}
