// The annotations panel: the desk's drawing objects as a list, lines at the
// live quote in one click, and objects added by typing their prices and times.
import { useState } from "react";
import { Plus, X } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { t } from "../../../i18n";
import { drawingTexts } from "../../../i18n/drawings";
import { SHAPE_LETTER, type NewShape, type Shape } from "../../../desk/chart/drawings";
import { describeShape, emptyForm, formShape, isTwoPointKind, PANEL_COLORS, PANEL_KINDS, panelInputs, quickLine, type PanelKind, type ShapeForm } from "../../../desk/chart/shapePanel";

const P = drawingTexts.panel;

const kindNames: Record<PanelKind, () => string> = {
  hline: () => t("shapes.kindHline"),
  vline: () => t("shapes.kindVline"),
  trend: () => t("shapes.kindTrend"),
  rect: () => t("shapes.kindRect"),
  text: () => t("shapes.kindText"),
  fib: () => P.kindFib,
};

const quickButtons = [
  { kind: "hline", text: "shapes.quickHline", help: "shapes.quickHlineHelp" },
  { kind: "vline", text: "shapes.quickVline", help: "shapes.quickVlineHelp" },
] as const;

const inputClass = "h-8 min-w-0 rounded-md border border-border bg-background px-2 text-sm";

export interface ShapePanelProps {
  shapes: readonly Shape[];
  /** The live bid; null without a quote. */
  currentPrice: number | null;
  /** The live tick time; null before the first tick. */
  currentTimeMs: number | null;
  digits: number;
  onAdd(shape: NewShape): void;
  onRemove(id: number): void;
}

export function ShapePanel({ shapes, currentPrice, currentTimeMs, digits, onAdd, onRemove }: ShapePanelProps) {
  const [form, setForm] = useState<ShapeForm>(() => emptyForm());
  const set = (patch: Partial<ShapeForm>) => setForm((f) => ({ ...f, ...patch }));
  const inputs = panelInputs(form.kind);
  const two = isTwoPointKind(form.kind);

  const field = (key: keyof ShapeForm, label: string, placeholder?: string) => (
    <label className="flex min-w-0 flex-col gap-1 text-xs text-muted-foreground">
      {label}
      <input
        data-shape-input={key}
        className={inputClass}
        value={form[key]}
        placeholder={placeholder}
        onChange={(e) => set({ [key]: e.target.value })}
      />
    </label>
  );

  const add = () => {
    const shape = formShape(form, digits);
    if (!shape) return;
    onAdd(shape);
    // The kind and colour stay for the next object; the typed values go.
    setForm(emptyForm(form.kind, form.color));
  };

  return (
    <div data-shape-panel className="flex flex-col gap-3 text-sm">
      <h3 className="flex items-center gap-2 font-semibold">
        {t("shapes.title")}
        <span data-shape-count className="rounded-full bg-muted px-1.5 text-xs font-normal text-muted-foreground">
          {shapes.length}
        </span>
      </h3>

      <div className="flex flex-wrap gap-2">
        {quickButtons.map(({ kind, text, help }) => {
          const at = kind === "hline" ? currentPrice : currentTimeMs;
          return (
            <Button
              key={kind}
              data-shape-quick={kind}
              title={t(help)}
              disabled={at === null}
              onClick={() => at !== null && onAdd(quickLine(kind, at, form.color, form.label, digits))}
            >
              {t(text)}
            </Button>
          );
        })}
      </div>

      <div role="radiogroup" aria-label={t("shapes.color")} className="flex items-center gap-1.5">
        <span className="mr-1 text-xs text-muted-foreground">{t("shapes.color")}</span>
        {PANEL_COLORS.map((c) => (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={form.color === c}
            aria-label={c}
            data-shape-color={c}
            onClick={() => set({ color: c })}
            className={`h-5 w-5 rounded-full border-2 ${form.color === c ? "border-foreground" : "border-transparent"}`}
            style={{ background: c }}
          />
        ))}
      </div>

      <div className="grid grid-cols-2 gap-2 md:grid-cols-3">
        <label className="flex min-w-0 flex-col gap-1 text-xs text-muted-foreground">
          {t("shapes.kind")}
          <select data-shape-kind className={inputClass} value={form.kind} onChange={(e) => set({ kind: e.target.value as PanelKind })}>
            {PANEL_KINDS.map((k) => (
              <option key={k} value={k}>
                {kindNames[k]()}
              </option>
            ))}
          </select>
        </label>
        {inputs.price && field("price", two ? P.startPrice : P.price)}
        {inputs.time && field("time", two ? P.startTime : P.time, P.timePlaceholder)}
        {inputs.end && field("endPrice", P.endPrice)}
        {inputs.end && field("endTime", P.endTime, P.timePlaceholder)}
        {inputs.text && field("text", t("shapes.text"))}
        {inputs.label && field("label", t("shapes.label"))}
      </div>
      <div>
        <Button data-shape-add tone="primary" onClick={add}>
          <Plus size={14} />
          {t("shapes.add")}
        </Button>
      </div>

      {shapes.length === 0 ? (
        <p data-shape-empty className="text-muted-foreground">
          {t("shapes.empty")}
        </p>
      ) : (
        <ul className="divide-y divide-border rounded-md border border-border">
          {shapes.map((s) => (
            <li key={s.id} data-shape-row={s.id} className="flex items-center gap-2 px-2 py-1.5">
              <span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: s.color }} />
              <span className="w-4 shrink-0 font-mono text-xs text-muted-foreground">{SHAPE_LETTER[s.kind]}</span>
              <span data-shape-text className="min-w-0 flex-1 truncate font-mono text-xs">
                {describeShape(s, digits)}
              </span>
              <button
                type="button"
                data-shape-remove={s.id}
                title={t("shapes.remove")}
                aria-label={`${t("shapes.remove")} #${s.id}`}
                className="rounded p-0.5 text-muted-foreground hover:bg-accent hover:text-destructive"
                onClick={() => onRemove(s.id)}
              >
                <X size={14} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
