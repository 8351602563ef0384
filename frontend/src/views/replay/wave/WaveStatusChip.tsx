// The wave status chip of the chart header: the current count in a few words, the global
// context beside it in hybrid mode, and a click that opens the wave panel.
import { useMemo } from "react";
import { overlayGlobal } from "../../../desk/wave/overlay/inputs";
import { waveStatusChip } from "../../../desk/wave/overlay/statusChip";
import type { WaveViewState } from "../../../desk/wave/waveDesk";
import type { WaveProjectSettings } from "../../../desk/wave/waveSettings";

export function WaveStatusChip(props: { view: WaveViewState; settings: WaveProjectSettings; behindBars: number; onOpen(): void }) {
  const { view, settings, behindBars } = props;
  const chip = useMemo(
    () => waveStatusChip({ display: view.display, structureMode: settings.display.structureMode, globalStructure: overlayGlobal(view.global), behindBars }),
    [view.display, view.global, settings.display.structureMode, behindBars],
  );
  return (
    <button
      type="button"
      data-wave-chip={view.display.status}
      data-wave-chip-generation={view.display.analysis?.context.generation}
      aria-label={chip.ariaLabel}
      title={chip.title}
      onClick={props.onOpen}
      className="flex max-w-[28rem] min-w-16 shrink-[10000] items-center gap-1.5 truncate rounded border border-border px-2 py-0.5 text-[11px] hover:bg-accent"
    >
      <span data-wave-chip-text className="truncate">{chip.text}</span>
      {chip.behind && (
        <span data-wave-chip-behind className="shrink-0 rounded bg-amber-500/15 px-1 text-amber-600 dark:text-amber-400">
          {chip.behind}
        </span>
      )}
      {chip.badge && (
        <span data-wave-chip-badge title={chip.badge.title} className="shrink-0 rounded bg-muted px-1 text-muted-foreground @max-[64rem]:hidden">
          {chip.badge.text}
        </span>
      )}
      {chip.compact && <span data-wave-chip-compact className="hidden shrink-0 text-muted-foreground xl:inline @max-[64rem]:!hidden">{chip.compact}</span>}
    </button>
  );
}
