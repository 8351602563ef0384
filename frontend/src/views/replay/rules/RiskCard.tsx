// The "风控" card of the training settings and the trailing-stop card beside it.
// Both edit the practice settings through `onChange`; the desk's rules save them.
import { useEffect, useState } from "react";
import { inputClass } from "../../../components/ui/Dialog";
import { rulesTexts } from "../../../i18n/rules";
import type { PracticeSettings } from "../../../desk/deskPorts";
import { DEFAULT_TRAILING_POINTS, fieldNumber } from "../../../desk/rules/settings";

type Change = (patch: Partial<PracticeSettings>) => void;

const cardClass = "min-w-56 flex-1 rounded-md border border-border bg-card p-3";

/** A number field that keeps what is typed while the value it stands for is unchanged. */
function NumberField(props: { label: string; name: string; value: number; onValue: (v: number) => void }) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => {
    setText((current) => (fieldNumber(current) === props.value ? current : String(props.value)));
  }, [props.value]);
  return (
    <label className="flex items-center justify-between gap-2 text-xs">
      <span className="text-muted-foreground">{props.label}</span>
      <input
        type="number"
        min={0}
        data-risk-field={props.name}
        className={`${inputClass} w-24 text-right`}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          props.onValue(fieldNumber(e.target.value));
        }}
      />
    </label>
  );
}

function Toggle(props: { label: string; name: string; on: boolean; onToggle: (on: boolean) => void; title?: string }) {
  return (
    <label className="flex cursor-pointer items-center justify-between gap-2 text-xs" title={props.title}>
      <span>{props.label}</span>
      <input type="checkbox" data-risk-toggle={props.name} checked={props.on} onChange={(e) => props.onToggle(e.target.checked)} />
    </label>
  );
}

export function RiskCard({ practice, locked, onChange }: { practice: PracticeSettings; locked: boolean; onChange: Change }) {
  const toggles: [keyof PracticeSettings, string][] = [
    ["pauseOnTradeClose", rulesTexts.pauseOnTradeClose],
    ["pauseOnNewBar", rulesTexts.pauseOnNewBar],
    ["blindMode", rulesTexts.blindMode],
    ["soundEnabled", rulesTexts.soundEnabled],
  ];
  return (
    <section data-risk-card className={cardClass}>
      <div className="mb-2 flex items-center justify-between gap-2">
        <h3 className="text-sm font-semibold">{rulesTexts.riskTitle}</h3>
        {locked && (
          <span data-daily-loss-locked className="rounded bg-destructive/12 px-1.5 text-xs text-destructive">
            {rulesTexts.dailyLossLocked}
          </span>
        )}
      </div>
      <div className="space-y-1.5">
        <NumberField
          label={rulesTexts.maxHoldMinutes}
          name="maxHoldMinutes"
          value={practice.maxHoldMinutes}
          onValue={(v) => onChange({ maxHoldMinutes: v })}
        />
        <NumberField
          label={rulesTexts.dailyMaxLoss}
          name="dailyMaxLoss"
          value={practice.dailyMaxLoss}
          onValue={(v) => onChange({ dailyMaxLoss: v })}
        />
        <div className="grid grid-cols-2 gap-x-4 gap-y-1 pt-1">
          {toggles.map(([key, label]) => (
            <Toggle key={key} name={key} label={label} on={!!practice[key]} onToggle={(on) => onChange({ [key]: on })} />
          ))}
        </div>
      </div>
    </section>
  );
}

/** The trailing stop: switched on with the usual distance, which can then be changed. */
export function TrailingStopCard({ practice, onChange }: { practice: PracticeSettings; onChange: Change }) {
  const on = practice.trailingStopPips > 0;
  return (
    <section data-trailing-card className={cardClass}>
      <h3 className="mb-2 text-sm font-semibold">{rulesTexts.trailingTitle}</h3>
      <div className="space-y-1.5">
        <Toggle
          name="trailingStop"
          label={rulesTexts.trailingTitle}
          title={rulesTexts.trailingHint}
          on={on}
          onToggle={(next) => onChange({ trailingStopPips: next ? DEFAULT_TRAILING_POINTS : 0 })}
        />
        {on && (
          <NumberField
            label={rulesTexts.trailingPoints}
            name="trailingStopPips"
            value={practice.trailingStopPips}
            onValue={(v) => onChange({ trailingStopPips: v })}
          />
        )}
        <p className="text-xs text-muted-foreground">{rulesTexts.trailingHint}</p>
      </div>
    </section>
  );
}
