// The journal panel: day strip, the entry form, search, the list and the figures.
import { memo, useMemo, useState } from "react";
import { Trash2 } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { inputClass } from "../../../components/ui/Dialog";
import { t, useLang, type TextKey } from "../../../i18n";
import { journalTexts as T } from "../../../i18n/journal";
import type { Emotion, JournalEntry } from "../../../desk/deskPorts";
import { formatDeskTime } from "../../../desk/time";
import {
  EMOTIONS,
  EMPTY_FORM,
  dayStrip,
  entryFromForm,
  isNum,
  journalStats,
  searchEntries,
  tagLabel,
  type EntryForm,
} from "../../../desk/journal/entries";
import { fmtMoney, fmtR, fmtSigned } from "../../../desk/journal/trades";

export interface JournalPanelProps {
  entries: readonly JournalEntry[];
  /** The live tick's time, or null. */
  currentTimeMs: number | null;
  onAdd(entry: Omit<JournalEntry, "id">): void;
  onRemove(id: number): void;
  /** A picture of the main chart as a data URL, or nothing. */
  takeScreenshot(): string | undefined;
  now?: () => number;
}

const stars = (n: number) => "★".repeat(n) + "☆".repeat(5 - n);
const signTone = (v: number) => (v >= 0 ? "text-bull" : "text-bear");

/** The journal names an emotion by its stored value in the page's language. */
const emotionText = (emotion: string) => t(`journal.emotion.${emotion}` as TextKey);

function DayStrip({ entries, onPick }: { entries: readonly JournalEntry[]; onPick: (date: string) => void }) {
  const cells = useMemo(() => dayStrip(entries), [entries]);
  if (!cells.length) return null;
  return (
    <div data-journal-days className="flex flex-wrap gap-0.5">
      {cells.map((c) => (
        <button
          key={c.date}
          type="button"
          data-day={c.date}
          title={T.dayTitle(c.date, c.count)}
          disabled={c.count === 0}
          onClick={() => onPick(c.date)}
          className={`h-6 min-w-6 rounded text-[11px] ${c.count ? "bg-primary/20 text-primary hover:bg-primary/30" : "text-muted-foreground"}`}
        >
          {c.day}
        </button>
      ))}
    </div>
  );
}

function EntryForm({ currentTimeMs, onAdd, takeScreenshot, now }: Omit<JournalPanelProps, "entries" | "onRemove">) {
  useLang();
  const [form, setForm] = useState<EntryForm>(EMPTY_FORM);
  const patch = (p: Partial<EntryForm>) => setForm((f) => ({ ...f, ...p }));
  const add = () => {
    if (!form.title.trim() && !form.note.trim()) return;
    const entry = entryFromForm(form, currentTimeMs ?? (now ?? Date.now)(), takeScreenshot());
    if (!entry) return;
    onAdd(entry);
    setForm(EMPTY_FORM);
  };
  return (
    <div data-journal-form className="space-y-1.5">
      <div className="flex gap-1.5">
        <input data-journal-title className={`${inputClass} min-w-0 flex-1`} placeholder={t("journal.titlePlaceholder")} value={form.title} onChange={(e) => patch({ title: e.target.value })} />
        <select data-journal-emotion className={inputClass} value={form.emotion} onChange={(e) => patch({ emotion: e.target.value as Emotion | "" })}>
          <option value="">{t("journal.emotionNone")}</option>
          {EMOTIONS.map((e) => (
            <option key={e} value={e}>
              {emotionText(e)}
            </option>
          ))}
        </select>
      </div>
      <input data-journal-tags className={`${inputClass} w-full`} placeholder={t("journal.tagsPlaceholder")} value={form.tags} onChange={(e) => patch({ tags: e.target.value })} />
      <textarea
        data-journal-note
        className={`${inputClass} h-20 w-full resize-y py-1`}
        placeholder={t("journal.notePlaceholder")}
        value={form.note}
        onChange={(e) => patch({ note: e.target.value })}
      />
      <div className="flex flex-wrap items-center gap-1.5 text-xs">
        <span data-journal-time className="font-mono text-muted-foreground">
          {isNum(currentTimeMs) ? formatDeskTime(currentTimeMs) : T.dash}
        </span>
        <label className="ml-auto flex items-center gap-1">
          {T.scoreLabel}
          <select
            data-journal-score
            className={inputClass}
            value={form.score ?? ""}
            onChange={(e) => patch({ score: e.target.value ? Number(e.target.value) : null })}
          >
            <option value="">{T.scoreNone}</option>
            {[1, 2, 3, 4, 5].map((n) => (
              <option key={n} value={n}>
                {T.scoreStars(n)}
              </option>
            ))}
          </select>
        </label>
        <Button data-journal-template onClick={() => patch({ title: T.planTemplateTitle, note: T.planTemplateNote })}>
          {T.planTemplate}
        </Button>
        <Button tone="primary" data-journal-add onClick={add}>
          {t("journal.add")}
        </Button>
      </div>
    </div>
  );
}

/** One entry's card; it redraws only when its entry or the remove action change. */
const EntryCard = memo(function EntryCard({ entry, onRemove }: { entry: JournalEntry; onRemove: (id: number) => void }) {
  useLang();
  const plan = entry.tradePlan;
  const review = entry.tradeReview;
  return (
    <li data-journal-entry={entry.id} className="rounded-md border border-border bg-background p-2 text-xs">
      <div className="flex items-center gap-1.5">
        <span className="font-mono text-muted-foreground">{formatDeskTime(entry.timeMs)}</span>
        {entry.emotion && <span className="rounded bg-accent px-1">{emotionText(entry.emotion)}</span>}
        {isNum(entry.score) && (
          <span data-journal-stars className="text-amber-500">
            {stars(entry.score)}
          </span>
        )}
        <button type="button" data-journal-remove title={t("journal.remove")} aria-label={t("journal.remove")} className="ml-auto rounded p-0.5 text-muted-foreground hover:bg-accent" onClick={() => onRemove(entry.id)}>
          <Trash2 size={13} />
        </button>
      </div>
      {entry.tags.length > 0 && (
        <div className="mt-1 flex flex-wrap gap-1">
          {entry.tags.map((t) => (
            <span key={t} data-tag={t} className="rounded bg-primary/10 px-1 text-[11px] text-primary">
              {tagLabel(t)}
            </span>
          ))}
        </div>
      )}
      {entry.title && <div className="mt-1 font-semibold">{entry.title}</div>}
      {entry.note && <div className="mt-0.5 whitespace-pre-wrap text-muted-foreground">{entry.note}</div>}
      {plan && (
        <div data-journal-plan className="mt-1 flex gap-3">
          <span>
            {T.planRisk} {isNum(plan.riskAmount) ? `$${fmtMoney(plan.riskAmount)}` : T.dash}
          </span>
          <span>
            {T.planShare} {isNum(plan.riskPercent) ? `${plan.riskPercent.toFixed(2)}%` : T.dash}
          </span>
          <span>
            {T.planRatio} {fmtR(plan.rewardRiskRatio)}
          </span>
        </div>
      )}
      {review && (
        <div data-journal-review className="mt-1">
          {T.reviewResult}:{" "}
          {isNum(review.realizedPnl) ? <span className={signTone(review.realizedPnl)}>{fmtSigned(review.realizedPnl)}</span> : T.dash} ·{" "}
          {fmtR(review.rMultiple)}
        </div>
      )}
      {entry.screenshot && (
        <img
          data-journal-screenshot
          src={entry.screenshot}
          alt={T.screenshotAlt}
          className="mt-1 max-h-32 cursor-pointer rounded border border-border"
          onClick={() => {
            const w = window.open();
            if (!w) return;
            const img = w.document.createElement("img");
            img.src = entry.screenshot!;
            w.document.body.appendChild(img);
          }}
        />
      )}
    </li>
  );
});

/** The figures under the list; they redraw only with the entries. */
const Stats = memo(function Stats({ entries }: { entries: readonly JournalEntry[] }) {
  useLang();
  const stats = useMemo(() => journalStats(entries), [entries]);
  return (
    <>
      {stats.emotions && (
        <div data-journal-emotions className="text-xs">
          <div className="font-semibold">{T.emotionStats}</div>
          <div className="mt-0.5 flex flex-wrap gap-2">
            {stats.emotions.map((e) => (
              <span key={e.emotion}>
                {emotionText(e.emotion)} {e.count}
              </span>
            ))}
          </div>
        </div>
      )}
      {stats.overview && (
        <div data-journal-overview className="text-xs">
          <span className="font-semibold">{T.overview}</span>
          {" — "}
          {T.overviewLine(stats.overview.count, stats.overview.averageScore, stats.overview.plans)}
        </div>
      )}
    </>
  );
});

export default function JournalPanel(props: JournalPanelProps) {
  useLang();
  const [query, setQuery] = useState("");
  const shown = useMemo(() => searchEntries(props.entries, query), [props.entries, query]);
  return (
    <div data-journal-panel className="flex h-full min-h-0 flex-col gap-2 text-sm">
      <div className="font-semibold">{`${t("journal.title")} (${props.entries.length})`}</div>
      <DayStrip entries={props.entries} onPick={setQuery} />
      <EntryForm currentTimeMs={props.currentTimeMs} onAdd={props.onAdd} takeScreenshot={props.takeScreenshot} now={props.now} />
      <input data-journal-search className={`${inputClass} w-full`} placeholder={t("journal.searchPlaceholder")} value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul data-journal-list className="min-h-0 flex-1 space-y-1.5 overflow-y-auto">
        {shown.length === 0 ? (
          <li data-journal-empty className="py-4 text-center text-xs text-muted-foreground">
            {query.trim() ? t("journal.noMatch") : t("journal.empty")}
          </li>
        ) : (
          shown.map((e) => <EntryCard key={e.id} entry={e} onRemove={props.onRemove} />)
        )}
      </ul>
      <Stats entries={props.entries} />
    </div>
  );
}
