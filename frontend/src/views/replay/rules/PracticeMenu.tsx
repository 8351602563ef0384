// The chart area's "练习" menu: five switches, the badge counting the first
// four that are on. The chart area hosts it in its header (`headerStart`), whose
// one-open-menu state it shares.
import { ChevronDown } from "lucide-react";
import { useChartHeader } from "../chart/ChartAreaParts";
import { rulesTexts } from "../../../i18n/rules";
import type { PracticeSettings } from "../../../desk/deskPorts";

export interface PracticeMenuProps {
  practice: PracticeSettings;
  onChange(patch: Partial<PracticeSettings>): void;
  /** Hide-future of the replay session; null without a session (the switch is then unavailable). */
  realReplay: boolean | null;
  onToggleRealReplay(): void;
  tradeMarkers: boolean;
  onTradeMarkersChange(on: boolean): void;
}

interface Entry {
  name: string;
  label: string;
  hint: string;
  on: boolean;
  disabled?: boolean;
  toggle(): void;
}

export function PracticeMenu(props: PracticeMenuProps) {
  const header = useChartHeader();
  const open = header.menu === "practice";

  const { practice, onChange } = props;
  const entries: Entry[] = [
    { name: "blind", label: rulesTexts.menuBlind, hint: rulesTexts.menuBlindHint, on: practice.blindMode, toggle: () => onChange({ blindMode: !practice.blindMode }) },
    {
      name: "realReplay",
      label: rulesTexts.menuRealReplay,
      hint: rulesTexts.menuRealReplayHint,
      on: !!props.realReplay,
      disabled: props.realReplay === null,
      toggle: props.onToggleRealReplay,
    },
    { name: "newBar", label: rulesTexts.menuNewBar, hint: rulesTexts.menuNewBarHint, on: practice.pauseOnNewBar, toggle: () => onChange({ pauseOnNewBar: !practice.pauseOnNewBar }) },
    {
      name: "tradeClose",
      label: rulesTexts.menuTradeClose,
      hint: rulesTexts.menuTradeCloseHint,
      on: practice.pauseOnTradeClose,
      toggle: () => onChange({ pauseOnTradeClose: !practice.pauseOnTradeClose }),
    },
    {
      name: "markers",
      label: rulesTexts.menuMarkers,
      hint: rulesTexts.menuMarkersHint,
      on: props.tradeMarkers,
      toggle: () => props.onTradeMarkersChange(!props.tradeMarkers),
    },
  ];
  const active = entries.slice(0, 4).filter((e) => e.on).length;

  return (
    <div className="relative" data-practice-menu data-header-menu="practice">
      <button
        type="button"
        title={rulesTexts.menuTitle}
        aria-expanded={open}
        className="inline-flex h-7 items-center gap-1 rounded-md px-2 text-xs hover:bg-accent"
        onClick={() => header.setMenu(open ? null : "practice")}
      >
        {rulesTexts.menuButton}
        {active > 0 && (
          <span data-practice-count className="rounded-full bg-primary px-1.5 text-[10px] leading-4 text-primary-foreground">
            {active}
          </span>
        )}
        <ChevronDown size={12} />
      </button>
      {open && (
        <div data-practice-panel className="absolute top-8 left-0 z-30 w-72 rounded-md border border-border bg-card p-1.5 text-xs shadow-lg">
          {entries.map((e) => (
            <button
              key={e.name}
              type="button"
              data-practice-entry={e.name}
              disabled={e.disabled}
              className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-accent disabled:opacity-45"
              onClick={e.toggle}
            >
              <span data-practice-label className="min-w-0 flex-1 [overflow-wrap:anywhere]">
                <span className="block font-medium">{e.label}</span>
                <span className="block text-muted-foreground">{e.hint}</span>
              </span>
              <span data-practice-state className={`shrink-0 whitespace-nowrap ${e.on ? "text-primary" : "text-muted-foreground"}`}>{e.on ? rulesTexts.on : rulesTexts.off}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
