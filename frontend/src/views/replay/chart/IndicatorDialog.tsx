// The indicator library (search, category tabs, the "已添加" drawer with the
// parameter editor) and the desk's movable window that holds it.
import { useState } from "react";
import { FloatingWindow } from "../FloatingWindow";
import {
  CATEGORY_LABELS,
  CATEGORY_ORDER,
  editedRequest,
  libraryItem,
  matchLibrary,
  paletteColor,
  paramsOf,
  parameterSummary,
  PARAM_LABELS,
  requestOf,
  type IndicatorCategory,
  type IndicatorEntry,
  type IndicatorRequest,
  type ParamName,
} from "../../../desk/chart/indicators";
import { indicatorTexts as T } from "../../../i18n/drawings";
import { chartDeskTexts as CD } from "../../../i18n/chartDesk";
import type { KeyValueStore } from "../../../desk/lastTarget";
import { enabledStructureCount, matchStructureRows, StructureAddedRows, StructureCatalog, type StructureLibraryProps } from "./StructureRows";

export interface IndicatorLibraryProps {
  items: readonly IndicatorEntry[];
  onAdd(request: IndicatorRequest): void;
  onUpdate(id: number, request: IndicatorRequest): void;
  onRemove(id: number): void;
  onToggle(id: number): void;
  onCycleColor(id: number): void;
  /** The structure layers' rows (the "形态/结构" tab and the drawer). */
  structures?: StructureLibraryProps;
}

type Tab = IndicatorCategory | "all" | "structure";
const TABS: readonly Tab[] = ["all", ...CATEGORY_ORDER, "structure"];
const STRUCTURE_LABEL = CD.structureTab;
const tabLabel = (t: Tab) => (t === "all" ? T.all : t === "structure" ? STRUCTURE_LABEL : CATEGORY_LABELS[t]);

function ParamEditor(props: { entry: IndicatorEntry; onApply: (r: IndicatorRequest) => void }) {
  const kind = props.entry.request.kind;
  const fields = paramsOf(kind);
  const [inputs, setInputs] = useState<Partial<Record<ParamName, string>>>(() =>
    Object.fromEntries(fields.map((f) => [f, String(props.entry.request[f] ?? "")])),
  );
  if (!fields.length) return <div className="px-2 py-1 text-xs text-muted-foreground">{T.noParams}</div>;
  return (
    <div data-param-editor className="space-y-1 px-2 py-1">
      {fields.map((f) => (
        <label key={f} className="flex items-center gap-2 text-xs">
          <span className="w-14 text-muted-foreground">{PARAM_LABELS[f]}</span>
          <input
            type="number"
            data-param={f}
            step={f === "stdMult" ? 0.01 : 1}
            className="w-24 rounded border border-border bg-background px-1 py-0.5"
            value={inputs[f] ?? ""}
            onChange={(e) => setInputs({ ...inputs, [f]: e.target.value })}
          />
        </label>
      ))}
      <div className="text-[11px] text-muted-foreground">{T.colorNote}</div>
      <button
        type="button"
        data-apply-params
        className="rounded bg-primary px-2 py-0.5 text-xs text-primary-foreground"
        onClick={() => {
          const r = editedRequest(kind, inputs);
          if (r) props.onApply(r);
        }}
      >
        {T.apply}
      </button>
    </div>
  );
}

export function IndicatorLibrary(p: IndicatorLibraryProps) {
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<Tab>("all");
  const [drawer, setDrawer] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const matches = (t: Tab) => (t === "structure" ? [] : matchLibrary(t, search));
  const shown = matches(tab);
  const groups = tab === "all" ? CATEGORY_ORDER.map((c) => [c, shown.filter((i) => i.category === c)] as const).filter(([, l]) => l.length) : tab === "structure" ? [] : [[tab, shown] as const];
  const st = p.structures;
  const structureMatches = st ? matchStructureRows(search, st.layers).length : 0;
  const tabCount = (t: Tab) => (t === "structure" ? structureMatches : matches(t).length);
  const count = p.items.length + (st ? enabledStructureCount(st.layers) : 0);
  return (
    <div data-indicator-library className="relative flex h-full min-h-0 flex-col text-sm">
      <div className="flex items-center gap-2 border-b border-border p-2">
        <input
          data-indicator-search
          className="min-w-0 flex-1 rounded border border-border bg-background px-2 py-1 text-xs"
          placeholder={T.search}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <button
          type="button"
          data-added-button
          className={`rounded px-2 py-1 text-xs ${count > 0 ? "bg-primary text-primary-foreground" : "bg-muted"}`}
          onClick={() => setDrawer(true)}
        >
          {T.added} {count}
        </button>
      </div>
      <div className="flex flex-wrap gap-1 border-b border-border px-2 py-1">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            data-indicator-tab={t}
            aria-pressed={tab === t}
            className={`rounded px-2 py-0.5 text-xs ${tab === t ? "bg-primary/15 text-primary" : "hover:bg-accent"}`}
            onClick={() => setTab(t)}
          >
            {tabLabel(t)} {tabCount(t)}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {tab === "structure" ? (
          st && structureMatches ? <StructureCatalog {...st} search={search} /> : <div className="py-6 text-center text-xs text-muted-foreground">{T.noMatch}</div>
        ) : (
          !shown.length && <div className="py-6 text-center text-xs text-muted-foreground">{T.noMatch}</div>
        )}
        {groups.map(([cat, list]) => (
          <div key={cat} className="mb-2">
            {tab === "all" && <div className="mb-1 text-xs font-semibold text-muted-foreground">{tabLabel(cat)}</div>}
            {list.map((i) => (
              <div key={i.kind} data-library-item={i.kind} className="flex items-center gap-2 rounded px-2 py-1.5 hover:bg-accent/60">
                <div className="min-w-0 flex-1">
                  <div className="text-xs">
                    <span className="font-semibold">{i.short}</span> <span>{i.title}</span>{" "}
                    <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{CATEGORY_LABELS[i.category]}</span>
                  </div>
                  <div className="truncate text-[11px] text-muted-foreground">{i.description}</div>
                </div>
                <button type="button" data-library-add={i.kind} className="rounded border border-border px-2 py-0.5 text-xs hover:bg-accent" onClick={() => p.onAdd(requestOf(i.kind))}>
                  {T.add}
                </button>
              </div>
            ))}
          </div>
        ))}
      </div>
      {drawer && (
        <div className="absolute inset-0 z-10 flex">
          <button type="button" aria-label={T.closeDrawer} className="flex-1 bg-black/20" onClick={() => setDrawer(false)} />
          <div data-added-drawer className="flex h-full w-[330px] flex-col border-l border-border bg-card shadow-xl">
            <div className="flex items-center justify-between border-b border-border px-3 py-2 text-xs font-semibold">
              {T.added} {count}
              <button type="button" className="rounded px-2 py-0.5 hover:bg-accent" onClick={() => setDrawer(false)}>
                {T.close}
              </button>
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto p-2">
              {st && <StructureAddedRows {...st} />}
              {!count && (
                <div className="py-6 text-center text-xs">
                  <div className="font-semibold">{T.emptyTitle}</div>
                  <div className="mt-1 text-muted-foreground">{T.emptyBody}</div>
                </div>
              )}
              {p.items.map((e) => (
                <div key={e.id} data-added-entry={e.id} className="mb-1 rounded border border-border">
                  <div className="flex items-center gap-2 px-2 py-1 text-xs">
                    <button type="button" title={T.cycleColor} data-cycle-color className="h-4 w-4 rounded" style={{ background: paletteColor(e.colorIdx) }} onClick={() => p.onCycleColor(e.id)} />
                    <span className={`font-semibold ${e.enabled ? "" : "opacity-50"}`}>{libraryItem(e.request.kind).short}</span>
                    <span className="min-w-0 flex-1 truncate text-muted-foreground">{parameterSummary(e.request)}</span>
                    <button type="button" data-entry-toggle className="rounded px-1 hover:bg-accent" onClick={() => p.onToggle(e.id)}>
                      {e.enabled ? T.hide : T.show}
                    </button>
                    <button type="button" data-entry-params className="rounded px-1 hover:bg-accent" onClick={() => setEditing(editing === e.id ? null : e.id)}>
                      {T.params}
                    </button>
                    <button type="button" data-entry-remove className="rounded px-1 text-destructive hover:bg-accent" onClick={() => p.onRemove(e.id)}>
                      {T.remove}
                    </button>
                  </div>
                  {editing === e.id && (
                    <ParamEditor
                      key={JSON.stringify(e.request)}
                      entry={e}
                      onApply={(r) => {
                        p.onUpdate(e.id, r);
                      }}
                    />
                  )}
                </div>
              ))}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

export const INDICATOR_DIALOG_RECT_KEY = "tarvik-indicator-dialog-rect-v2";

export function IndicatorDialog(props: IndicatorLibraryProps & { storage: KeyValueStore; onClose: () => void; count: number; onDetach?: () => void }) {
  return (
    <FloatingWindow
      storage={props.storage}
      rectKey={INDICATOR_DIALOG_RECT_KEY}
      defaultSize={{ width: 720, height: 720 }}
      label={T.dialogTitle}
      name="indicators"
      closeLabel={T.close}
      onClose={props.onClose}
      header={
        <>
          <div className="flex items-center gap-2 font-semibold">
            {T.dialogTitle}
            <span data-indicator-count className="rounded bg-muted px-1.5 text-xs">{props.count}</span>
            <span className="rounded border border-border px-1 text-[10px] text-muted-foreground">{T.movable}</span>
            {props.onDetach && (
              <button type="button" data-detach-indicators title={T.detachTitle} className="ml-auto rounded border border-border px-1.5 text-[11px] font-normal hover:bg-accent" onClick={props.onDetach}>
                {T.detach}
              </button>
            )}
          </div>
          <div className="text-xs text-muted-foreground">{T.dialogSubtitle}</div>
        </>
      }
    >
      <IndicatorLibrary {...props} />
    </FloatingWindow>
  );
}
