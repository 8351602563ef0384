// The price-alert list: counts, a price field with "添加", "清空" and one row
// per alert. The analysis dialog's alerts tab and the training settings use it.
import { useState } from "react";
import { Button } from "../../../components/ui/Button";
import { inputClass } from "../../../components/ui/Dialog";
import { rulesTexts } from "../../../i18n/rules";
import type { PriceAlert } from "../../../desk/deskPorts";

export interface PriceAlertListProps {
  alerts: PriceAlert[];
  onAdd(price: number): void;
  onRemove(id: number): void;
  onClear(): void;
}

/** The typed price as a number, or null when the field holds none. */
function typedPrice(text: string): number | null {
  if (text.trim() === "") return null;
  const v = Number(text);
  return Number.isFinite(v) ? v : null;
}

export function PriceAlertList({ alerts, onAdd, onRemove, onClear }: PriceAlertListProps) {
  const [text, setText] = useState("");
  const price = typedPrice(text);
  const active = alerts.filter((a) => !a.triggered).length;
  const add = () => {
    if (price === null) return;
    onAdd(price);
    setText("");
  };
  return (
    <div data-price-alerts className="min-w-0">
      <div className="mb-2 flex items-center justify-between gap-2">
        <h3 className="text-sm font-semibold">
          {rulesTexts.alertsTitle}
          <span data-alert-counts className="ml-1.5 text-xs font-normal text-muted-foreground tabular-nums">
            {active} / {alerts.length}
          </span>
        </h3>
        {alerts.length > 0 && (
          <Button tone="ghost" data-alert-clear onClick={onClear}>
            {rulesTexts.alertClear}
          </Button>
        )}
      </div>
      <div className="flex gap-1.5">
        <input
          type="number"
          data-alert-price
          aria-label={rulesTexts.alertPrice}
          placeholder={rulesTexts.alertPrice}
          className={`${inputClass} min-w-0 flex-1`}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && add()}
        />
        <Button data-alert-add disabled={price === null} onClick={add}>
          {rulesTexts.alertAdd}
        </Button>
      </div>
      {alerts.length === 0 ? (
        <p className="mt-2 text-xs text-muted-foreground">{rulesTexts.alertsEmpty}</p>
      ) : (
        <ul className="mt-2 max-h-28 space-y-1 overflow-y-auto">
          {alerts.map((a) => (
            <li key={a.id} data-alert-id={a.id} className="flex items-center gap-2 text-xs">
              <span className={`size-2 shrink-0 rounded-full ${a.triggered ? "bg-muted-foreground/40" : "bg-primary"}`} />
              <span className="font-mono tabular-nums">{a.price}</span>
              {a.triggered && <span className="text-muted-foreground">{rulesTexts.alertTriggered}</span>}
              <button
                type="button"
                className="ml-auto px-1 text-muted-foreground hover:text-destructive"
                title={rulesTexts.alertRemoveTitle}
                aria-label={rulesTexts.alertRemoveTitle}
                onClick={() => onRemove(a.id)}
              >
                {rulesTexts.alertRemove}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
