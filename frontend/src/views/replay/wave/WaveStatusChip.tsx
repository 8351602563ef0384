// The wave status chip of the chart header: the current count in a few words, the global
// context beside it in hybrid mode, and a click that opens the wave panel.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { overlayGlobal } from "../../../desk/wave/overlay/inputs";
import { waveStatusChip } from "../../../desk/wave/overlay/statusChip";
import { useObservedWidth } from "../../../components/ui/useObservedWidth";
import type { WaveViewState } from "../../../desk/wave/waveDesk";
import type { WaveProjectSettings } from "../../../desk/wave/waveSettings";

const LAST_FIT = 5;
const clipped = (el: HTMLElement | null) => !!el && el.scrollWidth > el.clientWidth + 1;

/**
 * How much the chip has given up to keep naming the current wave: 0 nothing, 1 the compact
 * scan text, 2 the global badge, 3 the lag badge's long words, 4 its words (a sign and the
 * count stay) and the evidence words, 5 the lag badge (the title and the label still say all
 * of it). Before any of that the evidence words after the wave are cut short, by the layout
 * alone. Measured, not guessed: the header's other items and the language decide the room.
 * Starts again from 0 when the header's width or the chip's words change.
 */
function useChipFit(words: string) {
  const ref = useRef<HTMLButtonElement>(null);
  const [level, setLevel] = useState(0);
  const width = useObservedWidth(ref, (el) => el.parentElement);
  // The chip may be squeezed down to its lead, never below it.
  const [minWidth, setMinWidth] = useState(0);
  useLayoutEffect(() => setLevel(0), [width, words]);
  // Measured only when the room, the words, the level or the lead's width changed: a measure lays
  // the page out at once, and while playing the chip renders every frame.
  useLayoutEffect(() => {
    const el = ref.current;
    const lead = el?.querySelector<HTMLElement>("[data-wave-chip-lead]");
    if (!el || !lead) return;
    const style = getComputedStyle(el);
    const need = Math.ceil(lead.getBoundingClientRect().right - el.getBoundingClientRect().left + parseFloat(style.paddingRight) + parseFloat(style.borderRightWidth));
    if (need !== minWidth) setMinWidth(need);
    else if (level < LAST_FIT && [...el.querySelectorAll<HTMLElement>("[data-chip-yields]")].some(clipped)) setLevel(level + 1);
  }, [level, width, words, minWidth]);
  return { ref, level, minWidth };
}

export function WaveStatusChip(props: { view: WaveViewState; settings: WaveProjectSettings; behindBars: number; onOpen(): void }) {
  const { view, settings, behindBars } = props;
  const chip = useMemo(
    () =>
      waveStatusChip({
        display: view.display,
        structureMode: settings.display.structureMode,
        globalStructure: overlayGlobal(view.global),
        behindBars,
        globalFailure: view.globalFailure,
      }),
    [view.display, view.global, view.globalFailure, settings.display.structureMode, behindBars],
  );
  const fit = useChipFit([chip.lead, chip.behind, chip.badge?.text, chip.compact].join("|"));
  const behind = [chip.behind, chip.behind, chip.behind, chip.behindShort, chip.behindTiny, null][fit.level];
  return (
    // The lead (pattern, direction, wave) never gives way; the badges do, by fit level.
    <button
      ref={fit.ref}
      type="button"
      data-wave-chip={view.display.status}
      data-wave-chip-generation={view.display.analysis?.context.generation}
      data-wave-chip-fit={fit.level}
      aria-label={chip.ariaLabel}
      title={chip.title}
      onClick={props.onOpen}
      style={{ minWidth: fit.minWidth || undefined }}
      className="flex max-w-[28rem] shrink-[10000] items-center gap-1.5 overflow-hidden rounded border border-border px-2 py-0.5 text-[11px] whitespace-nowrap hover:bg-accent"
    >
      <span data-wave-chip-text className="contents">
        <span data-wave-chip-lead className="shrink-0">{chip.lead}</span>
        {/* The evidence words are cut short before anything else gives way, and go once the lag is down to its count. */}
        {fit.level < 4 && <span className="-ml-1.5 min-w-0 shrink-[1000] truncate">&nbsp;{chip.rest}</span>}
      </span>
      {behind && (
        <span data-wave-chip-behind data-chip-yields className="min-w-0 overflow-hidden rounded bg-amber-500/15 px-1 text-amber-600 dark:text-amber-400">
          {behind}
        </span>
      )}
      {chip.badge && fit.level < 2 && (
        <span data-wave-chip-badge data-chip-yields title={chip.badge.title} className="min-w-0 overflow-hidden rounded bg-muted px-1 text-muted-foreground @max-[64rem]:hidden">
          {chip.badge.text}
        </span>
      )}
      {chip.compact && fit.level < 1 && (
        <span data-wave-chip-compact data-chip-yields className="hidden min-w-0 overflow-hidden text-muted-foreground xl:inline @max-[64rem]:!hidden">
          {chip.compact}
        </span>
      )}
    </button>
  );
}
