// The close-review dialog shown when a position closes.
import { Button } from "../../../components/ui/Button";
import { Dialog, Field, inputClass } from "../../../components/ui/Dialog";
import { journalTexts as T, mistakeTagLabels } from "../../../i18n/journal";
import { MISTAKE_TAGS, isNum } from "../../../desk/journal/entries";
import { fmtPrice, fmtR, fmtSigned, type ReviewDraft } from "../../../desk/journal/trades";

export interface CloseReviewModalProps {
  draft: ReviewDraft;
  digits: number;
  busy: boolean;
  onChange(patch: Partial<ReviewDraft>): void;
  onSubmit(): void;
  onClose(): void;
}

type Toggle = "followedEntry" | "followedExit" | "earlyExit" | "emotionIssue";
const TOGGLES: [Toggle, string][] = [
  ["followedEntry", T.followedEntry],
  ["followedExit", T.followedExit],
  ["earlyExit", T.earlyExit],
  ["emotionIssue", T.emotionIssue],
];

function Figure({ label, value, name }: { label: string; value: string; name: string }) {
  return (
    <div data-review-figure={name} className="rounded-md border border-border px-2 py-1">
      <div className="text-[11px] text-muted-foreground">{label}</div>
      <div className="font-mono text-sm">{value}</div>
    </div>
  );
}

export default function CloseReviewModal({ draft, digits, busy, onChange, onSubmit, onClose }: CloseReviewModalProps) {
  const p = draft.position;
  const pnl = isNum(p.realizedPnl) ? fmtSigned(p.realizedPnl) : T.dash;
  const toggleMistake = (id: string) =>
    onChange({ mistakeTags: draft.mistakeTags.includes(id) ? draft.mistakeTags.filter((t) => t !== id) : [...draft.mistakeTags, id] });
  return (
    <Dialog
      name="close-review"
      title={T.reviewTitle(p.id)}
      subtitle={T.reviewSummary(p.side, fmtPrice(p.avgEntryPrice, digits), fmtPrice(p.closePrice, digits), pnl)}
      closeLabel={T.close}
      onClose={onClose}
      footer={
        <>
          <Button data-review-later disabled={busy} onClick={onClose}>
            {T.later}
          </Button>
          <Button tone="primary" data-review-save disabled={busy} onClick={onSubmit}>
            {T.saveReview}
          </Button>
        </>
      }
    >
      <div className="grid grid-cols-4 gap-2">
        <Figure name="r" label={T.actualR} value={fmtR(draft.realizedR)} />
        <Figure name="favorable" label={T.maxFavorable} value={fmtR(draft.maxFavorableR)} />
        <Figure name="adverse" label={T.maxAdverse} value={fmtR(draft.maxAdverseR)} />
        <Figure name="plan" label={T.plan} value={draft.planTitle ? T.planMatched : T.planUnmatched} />
      </div>
      <div className="flex flex-wrap gap-3">
        {TOGGLES.map(([key, label]) => (
          <label key={key} className="flex items-center gap-1">
            <input type="checkbox" data-review-toggle={key} checked={draft[key]} onChange={(e) => onChange({ [key]: e.target.checked })} />
            {label}
          </label>
        ))}
      </div>
      <Field label={T.mistakes}>
        <div className="flex flex-wrap gap-1">
          {MISTAKE_TAGS.map((id) => {
            const on = draft.mistakeTags.includes(id);
            return (
              <button
                key={id}
                type="button"
                data-mistake={id}
                aria-pressed={on}
                onClick={() => toggleMistake(id)}
                className={`rounded-full border px-2 py-0.5 text-xs ${on ? "border-primary bg-primary/15 text-primary" : "border-border text-muted-foreground"}`}
              >
                {mistakeTagLabels[id]}
              </button>
            );
          })}
        </div>
      </Field>
      <Field label={T.reviewScore}>
        <select data-review-score className={inputClass} value={draft.score} onChange={(e) => onChange({ score: Number(e.target.value) })}>
          {[1, 2, 3, 4, 5].map((n) => (
            <option key={n} value={n}>
              {T.reviewStars(n)}
            </option>
          ))}
        </select>
      </Field>
      <Field label={T.lesson}>
        <input
          data-review-lesson
          className={inputClass}
          maxLength={1000}
          placeholder={T.lessonPlaceholder}
          value={draft.lesson}
          onChange={(e) => onChange({ lesson: e.target.value })}
        />
      </Field>
    </Dialog>
  );
}
