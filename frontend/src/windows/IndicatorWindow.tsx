// The detached indicator list: the indicator library over the main window's
// latest snapshot, whose actions go back as control messages; the window
// shows a change once the next snapshot carries it.
import { detachedTexts as T } from "../i18n/detached";
import { IndicatorLibrary } from "../views/replay/chart/IndicatorDialog";
import type { IndicatorSnapshot } from "../desk/detached/detachedModel";
import { structureControls } from "../desk/detached/indicatorControl";
import type { StructureRowId } from "../i18n/structures";
import { useDetachedLink } from "./useDetachedLink";
import { DetachedHeader } from "./DetachedHeader";

type Snapshot = IndicatorSnapshot & { counts: Partial<Record<StructureRowId, number>>; details: Partial<Record<StructureRowId, string>> };

export function IndicatorWindow() {
  const link = useDetachedLink<Snapshot>("indicators");
  const s = link.snapshot;
  const p = s?.project;
  const total = s ? s.indicators.length + s.structureLayers.filter((r) => r.enabled && (r.id === "supplyDemand" || r.id === "harmonicPatterns")).length + s.structureSystems.filter((r) => r.enabled).length : 0;
  return (
    <div data-window="indicators" className="flex h-screen w-screen flex-col bg-background text-foreground">
      <DetachedHeader
        title={p ? `${T.indicatorTitle} · ${p.symbol}` : T.waitingMain}
        badge={p ? T.liveSync : T.noProject}
        extra={<span data-indicator-count className="rounded bg-muted px-1.5 text-xs">{total}</span>}
        onPointerDown={link.onHeaderPointerDown}
        onRecall={() => link.recall()}
        onClose={link.close}
      />
      <div className="min-h-0 flex-1">
        {!s || !p ? (
          <div data-window-empty className="m-6 rounded-lg border border-border p-6 text-center">
            <div className="font-semibold">{T.indicatorNoProjectTitle}</div>
            <p className="mt-1 text-sm text-muted-foreground">{T.indicatorNoProjectBody}</p>
          </div>
        ) : (
          <IndicatorLibrary
            items={s.indicators}
            onAdd={(request) => link.send({ type: "add", request })}
            onUpdate={(id, request) => link.send({ type: "update", id, request })}
            onRemove={(id) => link.send({ type: "remove", id })}
            onToggle={(id) => link.send({ type: "toggle", id })}
            onCycleColor={(id) => link.send({ type: "cycle-color", id })}
            structures={{
              layers: s.layerState,
              counts: s.counts,
              details: s.details,
              onChange: (next) => {
                for (const m of structureControls(s.layerState, next)) link.send(m);
              },
            }}
          />
        )}
      </div>
    </div>
  );
}
