import { Button } from "../../components/ui/Button";
import { TIMEFRAME_BUTTONS } from "../../i18n/replay";
import { GRANULARITIES, type Granularity } from "../../desk/types";

/** One button per timeframe, the chosen one highlighted. */
export function TimeframePicker({ label, value, onChange }: { label: string; value: Granularity; onChange: (g: Granularity) => void }) {
  return (
    <div>
      <div className="mb-1 text-xs text-muted-foreground">{label}</div>
      <div className="flex flex-wrap gap-1">
        {GRANULARITIES.map((g) => (
          <Button key={g} tone={g === value ? "primary" : "default"} onClick={() => onChange(g)}>
            {TIMEFRAME_BUTTONS[g]}
          </Button>
        ))}
      </div>
    </div>
  );
}
